// BIOS choice and check, memory-card slots and controller-pak slots. The
// launcher understands none of these files: the host's callbacks judge and
// describe them, and this file keeps their answers in the model, composes
// the BIOS status and gates Play on it. Systems without them answer trivially.
#include <unistd.h>

#include <cstring>
#include <string>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/media_text.h"
#include "launcher/core/memcard_image.h"
#include "platform/platform_file.h"

namespace {

using media_text::copy;
using media_text::empty;
using media_text::full_path;

// Keeps the host's answers about BIOS files, memory cards and controller paks in the model for the
// pages to read. A setter stores the path and then runs the matching verify or query function,
// which first clears the old answer, so a failed callback leaves "unknown" instead of stale data.
// Choosing a BIOS has one more stage: launcher_select_bios_file asks the host first and then
// rejects the file, takes it, or holds it as pending for the switch prompt. The valid flags have
// to be read before the data they guard.
void set_bios_text(LauncherModel *m, const char *text) { copy(m->bios_status_text, sizeof m->bios_status_text, text); }

bool has_checker(const LauncherModel *m) { return m->bios_check_media_cb || m->bios_check_cb; }

// Asks the host about a BIOS path; true when it answered.
bool ask_host(LauncherModel *m, const char *bios_path, BiosCheckResult *result) {
    // Fields the host does not fill read as 0, and the last message byte is set to 0 after the
    // call in case the host filled the whole buffer.
    std::memset(result, 0, sizeof *result);
    int answer = 0;
    if (m->bios_check_media_cb)
        answer = m->bios_check_media_cb(m->bios_check_ctx, bios_path, m->media_selected ? m->rom_path : "", result);
    else if (m->bios_check_cb)
        answer = m->bios_check_cb(bios_path, result);
    result->message[sizeof result->message - 1] = 0;
    return answer != 0;
}

// Tests only that a regular file opens; the content is not looked at.
bool file_opens(const char *path) {
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool card_index(const LauncherModel *m, int i) { return m && (i == 0 || i == 1); }
// The bound moves with the player count and settings, so a slot that was valid can later be
// refused.
bool pak_index(const LauncherModel *m, int i) { return m && i >= 0 && i < launcher_get_pak_slot_count(m); }

}  // namespace

void launcher_verify_bios(LauncherModel *model) {
    if (!model) return;
    model->bios_status_text[0] = 0;
    // Everything starts at 0, so each branch below that sets nothing leaves the BIOS unverified
    // and Play gated.
    model->bios_verified = model->bios_warning = model->bios_needs_prepare = 0;
    model->bios_replacement_in_use = model->bios_rejected = 0;
    if (!model->system_uses_bios) {
        // A system without a BIOS counts as verified, which lets the gates pass without a special
        // case.
        model->bios_verified = 1;
        return;
    }
    const char *bios = model->settings.BiosPath;
    BiosCheckResult r;
    bool checker = has_checker(model);
    // The result r is filled only when a checker exists, so it may be read only where yes is true.
    bool yes = checker && ask_host(model, bios, &r);
    // An empty path is put to the host too, since a replacement BIOS may serve without any file.
    if (!bios[0]) {
        if (!checker) {
            model->bios_verified = 1;
            set_bios_text(model, "Using OpenBIOS.");
        } else if (!yes) {
            set_bios_text(model, "BIOS verification failed.");
        } else {
            model->bios_replacement_in_use = r.replacement != 0;
            // A replacement is enough even when the file itself is not usable. The needs-prepare
            // answer is not taken over here, as no file is selected that could be prepared.
            model->bios_verified = r.usable || r.replacement;
            model->bios_warning = r.warning != 0;
            if (r.message[0])
                set_bios_text(model, r.message);
            else if ((r.usable || r.replacement) && !model->host_bios_ref)
                set_bios_text(model, "Using OpenBIOS.");
        }
        return;
    }
    if (!checker) {
        // Without a checker, a file that opens is accepted as it is.
        if (file_opens(bios))
            model->bios_verified = 1;
        else
            set_bios_text(model, "BIOS file not found.");
    } else if (yes) {
        model->bios_replacement_in_use = r.replacement != 0;
        model->bios_verified = r.usable || r.replacement;
        model->bios_warning = r.warning != 0;
        model->bios_needs_prepare = r.needs_prepare != 0;
        set_bios_text(model, r.message);
    } else {
        set_bios_text(model, "BIOS verification failed.");
    }
}

void launcher_set_bios_path(LauncherModel *model, const char *path) {
    if (!model) return;
    copy(model->settings.BiosPath, sizeof model->settings.BiosPath, full_path(path).c_str());
    // A direct choice ends any switch in progress; with the flag and both paths cleared, a later
    // restore cannot bring the older BIOS back over it.
    model->bios_switch_active = 0;
    model->bios_previous_path[0] = 0;
    model->bios_pending_path[0] = 0;
    launcher_verify_bios(model);
    launcher_save_remembered_media(model);
}

void launcher_select_bios_file(LauncherModel *model, const char *path) {
    if (!model) return;
    std::string chosen = full_path(path);
    // A longer path is compared, checked and stored as its first 511 characters.
    if (chosen.size() > 511) chosen.resize(511);
    const char *current = model->settings.BiosPath;
    // Letter case names another file here, so paths compare exactly.
    if (!current[0] && chosen.empty()) return;
    // Choosing the BIOS already in use changes nothing and does not ask the host again.
    if (current[0] && !chosen.empty() && chosen == current) return;
    if (!has_checker(model)) {
        launcher_set_bios_path(model, chosen.c_str());
        return;
    }
    BiosCheckResult r;
    if (!ask_host(model, chosen.c_str(), &r)) {
        // Cleared again because the host may have filled part of the result before it gave up.
        // With needs_prepare raised, a file the host could not judge passes the rejection below
        // and becomes a pending switch.
        std::memset(&r, 0, sizeof r);
        copy(r.message, sizeof r.message, "BIOS verification failed.");
        r.needs_prepare = !chosen.empty();
    }
    // Going back to no file is accepted whatever the host said; launcher_set_bios_path asks again
    // and sets the status.
    if (chosen.empty()) {
        launcher_set_bios_path(model, "");
        return;
    }
    // A rejected file leaves the current path and its flags as they were; only the text and
    // bios_rejected change.
    if (!r.usable && !r.needs_prepare) {
        set_bios_text(model, r.message[0] ? r.message : "That file is not a usable BIOS.");
        model->bios_rejected = 1;
        return;
    }
    if (!r.needs_prepare) {
        launcher_set_bios_path(model, chosen.c_str());
        return;
    }
    // Kept apart from the settings until the prompt is answered: launcher_bios_switch_apply takes
    // it from here, and launcher_bios_switch_cancel empties it.
    copy(model->bios_pending_path, sizeof model->bios_pending_path, chosen.c_str());
    set_bios_text(model, r.message[0] ? r.message
                                      : "This retail BIOS is not compiled into the current build. Generate & "
                                        "rebuild to add it (or Use OpenBIOS).");
    if (!model->setup_wizard_open) {
        model->bios_switch_open = 1;
        return;
    }
    // Inside the setup wizard the BIOS is taken at once; the old one stays
    // on record for a restore when the switch fails.
    if (!model->bios_switch_active)
        copy(model->bios_previous_path, sizeof model->bios_previous_path, model->settings.BiosPath);
    // The previous path is recorded by the first switch only. With A in use, picking B and then C
    // ends with C selected and A, not B, as the one to restore.
    copy(model->settings.BiosPath, sizeof model->settings.BiosPath, chosen.c_str());
    model->bios_switch_active = 1;
    // launcher_verify_bios empties the status text, so the message set above is kept and put back
    // when the new check brings none.
    char kept[256];
    copy(kept, sizeof kept, model->bios_status_text);
    launcher_verify_bios(model);
    if (!model->bios_status_text[0]) set_bios_text(model, kept);
}

void launcher_use_openbios(LauncherModel *model) {
    if (!model) return;
    model->bios_prompt_open = 0;
    launcher_select_bios_file(model, "");
}

int launcher_bios_missing(const LauncherModel *model) {
    return model && model->system_uses_bios && !model->bios_replacement_in_use && !model->bios_verified;
}

void launcher_query_memcard(LauncherModel *model, int i) {
    if (!card_index(model, i)) return;
    // The block mask is not cleared, so it means something only while this flag is 1.
    model->memcard_info_valid[i] = 0;
    model->memcard_formatted[i] = 0;
    const char *path = model->settings.MemcardPath[i];
    if (!model->memcard_info_cb || !path[0]) return;
    MemcardInfo info;
    std::memset(&info, 0, sizeof info);
    if (!model->memcard_info_cb(path, &info)) return;
    uint16_t mask = 0;
    // Bit k stands for block k: a card with blocks 0, 2 and 5 in use gives 1 + 4 + 32 = 37.
    for (int k = 0; k < 15; k++)
        if (info.used[k]) mask |= static_cast<uint16_t>(1u << k);
    model->memcard_block_mask[i] = mask;
    model->memcard_info_valid[i] = 1;
    model->memcard_formatted[i] = info.formatted != 0;
}

uint16_t launcher_get_memcard_block_mask(LauncherModel *model, int i) {
    if (!card_index(model, i)) return 0;
    if (model->memcard_info_valid[i]) return model->memcard_block_mask[i];
    // A new card, or one the host could not describe, shows as empty rather than as the preview
    // below.
    if (model->memcard_new[i] || model->memcard_info_cb) return 0;
    if (model->profile && model->profile->memcard_query && model->profile->memcard_query(model, i))
        return model->memcard_block_mask[i];
    // A preview of a card in use, until the host can describe real ones.
    return i == 0 ? 37 : 9;
}

void launcher_create_memcard(LauncherModel *model, int i, const char *path) {
    if (!card_index(model, i) || empty(path)) return;
    // When the image cannot be created, the slot keeps its earlier card.
    if (memcard_create(path) != 0) return;
    copy(model->settings.MemcardPath[i], sizeof model->settings.MemcardPath[i], path);
    model->memcard_new[i] = 0;
    launcher_query_memcard(model, i);
    // Set after the query, so that without an answer from the host the new card still shows no
    // used blocks instead of the preview.
    model->memcard_new[i] = 1;
}

void launcher_set_memcard_path(LauncherModel *model, int i, const char *path) {
    if (!card_index(model, i)) return;
    copy(model->settings.MemcardPath[i], sizeof model->settings.MemcardPath[i], path);
    model->memcard_new[i] = 0;
    launcher_query_memcard(model, i);
}

int launcher_get_pak_slot_count(const LauncherModel *model) {
    if (!model) return 0;
    int n = model->player_count < 1 ? 1 : model->player_count > 8 ? 8 : model->player_count;
    const SystemProfile *p = model->profile;
    // Comparing four bytes includes the closing zero, so an id that only begins with "psx" does
    // not match. Five players without Multitap get two slots here.
    if (model->player_count >= 3 && p && p->id && std::memcmp(p->id, "psx", 4) == 0 && !model->settings.Multitap &&
        n > 2)
        n = 2;
    // The slot limit does not bind a profile with one accessory per player, but the cap of 4 below
    // still does: eight players get four slots.
    if (!(p && p->accessory_per_player) && n > model->pak_slot_limit) n = model->pak_slot_limit;
    return n < 0 ? 0 : n > 4 ? 4 : n;
}

void launcher_query_pak_slot(LauncherModel *model, int i) {
    // Bounded by the four slots themselves and not by the current count, unlike the setters.
    if (!model || i < 0 || i > 3) return;
    std::memset(&model->pak_info[i], 0, sizeof model->pak_info[i]);
    model->pak_info_valid[i] = 0;
    if (!model->pak_info_cb || !model->pak_paths[i][0]) return;
    // Filled as a local copy, so a callback that fails halfway leaves nothing in the model.
    PakInfo info;
    std::memset(&info, 0, sizeof info);
    if (model->pak_info_cb(model->pak_paths[i], model->pak_aux_paths[i][0] ? model->pak_aux_paths[i] : nullptr,
                           &info)) {
        model->pak_info[i] = info;
        model->pak_info_valid[i] = 1;
    }
}

void launcher_set_pak_path(LauncherModel *model, int i, const char *path) {
    if (!pak_index(model, i)) return;
    copy(model->pak_paths[i], sizeof model->pak_paths[i], path);
    // A path turns the slot on even after it was switched off by hand; an empty path leaves the
    // state as it was.
    if (model->pak_paths[i][0]) model->pak_slot_state[i] = 1;
    launcher_query_pak_slot(model, i);
}

void launcher_set_pak_aux_path(LauncherModel *model, int i, const char *path) {
    if (!pak_index(model, i)) return;
    copy(model->pak_aux_paths[i], sizeof model->pak_aux_paths[i], path);
    launcher_query_pak_slot(model, i);
}

void launcher_clear_pak_slot(LauncherModel *model, int i) {
    if (!pak_index(model, i)) return;
    model->pak_paths[i][0] = 0;
    model->pak_aux_paths[i][0] = 0;
    // State 0 follows the path, and with the path now empty the slot reads as off.
    model->pak_slot_state[i] = 0;
    launcher_query_pak_slot(model, i);
}

void launcher_toggle_pak_slot(LauncherModel *model, int i) {
    if (!pak_index(model, i)) return;
    // Switching off stores -1 and not 0, because 0 with a path present would still read as on.
    model->pak_slot_state[i] = launcher_get_pak_slot_state(model, i) ? -1 : 1;
}

int launcher_get_pak_slot_state(const LauncherModel *model, int i) {
    if (!pak_index(model, i)) return 0;
    int state = model->pak_slot_state[i];
    // State 1 is on even without a path, -1 is off even with one, and 0 is on only when a path is
    // set.
    return state == 1 || (state == 0 && model->pak_paths[i][0]);
}
