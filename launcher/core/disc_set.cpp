// Multi-disc sets of disc systems: labels, numbers and chosen paths per
// disc, matching the selected file to its disc, finding missing discs from
// the name of one that is present, and the selected disc's identity as the
// host reports it. A set with no discs makes all of this do nothing.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/media_text.h"
#include "platform/platform_file.h"

namespace {

using media_text::copy;
using media_text::empty;
using media_text::lower;

// A fixed catalogue serial for a disc that nobody identified.
constexpr const char *kFallbackSerial = "SLUS-00000";

// A null model and a set with no discs both fail here, so the functions that start with this check
// need no separate test for either.
bool in_range(const LauncherModel *m, int i) { return m && i >= 0 && i < m->disc_count; }

// The descriptor is closed at once, so the answer holds only for the moment of the call and
// probing many paths leaves none open.
bool opens(const char *path) {
    if (empty(path)) return false;
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The stem of a path: its base name before the last '.', unless that dot
// starts the name; at most 127 characters, A-Z folded.
void stem(const char *path, char out[128]) {
    // "/games/Alpha (Disc 1).cue" gives "alpha (disc 1)"; a name such as ".cue" keeps its dot,
    // since cutting there would leave nothing.
    const char *base = media_text::base_name(path);
    const char *dot = std::strrchr(base, '.');
    size_t n = dot && dot != base ? static_cast<size_t>(dot - base) : std::strlen(base);
    // Leaves the last of the 128 bytes for the terminator. Longer names that agree in their first
    // 127 characters therefore get equal stems.
    if (n > 127) n = 127;
    for (size_t i = 0; i < n; i++) out[i] = lower(base[i]);
    out[n] = 0;
}

}  // namespace

int launcher_get_disc_count(const LauncherModel *model) { return model ? model->disc_count : 0; }

// The made-up label is written into the model's own buffer for this disc, which is why the model
// is not const; labels of different discs do not overwrite each other.
const char *launcher_get_disc_label(LauncherModel *model, int i) {
    if (!in_range(model, i)) return "";
    const DiscSetEntry &entry = model->disc_set[i];
    if (!empty(entry.label)) return entry.label;
    std::snprintf(model->disc_labels[i], sizeof model->disc_labels[i], "Disc %d", launcher_get_disc_number(model, i));
    return model->disc_labels[i];
}

int launcher_get_disc_number(const LauncherModel *model, int i) {
    if (!in_range(model, i)) return 0;
    int number = model->disc_set[i].number;
    // A number below 1 counts as not given, so the disc at index 0 becomes 1 and the one at index
    // 2 becomes 3.
    return number < 1 ? i + 1 : number;
}

const char *launcher_get_disc_path(const LauncherModel *model, int i) {
    if (!in_range(model, i)) return "";
    // A chosen path wins over the set's default, and emptying the chosen one brings the default
    // back.
    if (model->disc_paths[i][0]) return model->disc_paths[i];
    return model->disc_set && model->disc_set[i].default_path ? model->disc_set[i].default_path : "";
}

int launcher_disc_exists(const LauncherModel *model, int i) {
    return in_range(model, i) && opens(launcher_get_disc_path(model, i));
}

int launcher_get_selected_disc(const LauncherModel *model) {
    if (!model || model->disc_count < 1) return -1;
    int s = model->selected_disc;
    // Clamps only the answer and leaves the field alone: a selected index of 5 with three discs
    // reads as 2. launcher_sync_selected_disc instead resets such an index to 0.
    return s < 0 ? 0 : s >= model->disc_count ? model->disc_count - 1 : s;
}

// Taken from the default path even when another file was chosen, so it names the file the set
// itself gives for the disc.
const char *launcher_get_disc_file_name(const LauncherModel *model, int i) {
    if (!in_range(model, i) || empty(model->disc_set[i].default_path)) return "";
    return media_text::base_name(model->disc_set[i].default_path);
}

int launcher_count_present_discs(const LauncherModel *model) {
    int count = 0;
    // Each disc adds 0 or 1 and costs one attempt to open its file.
    for (int i = 0; model && i < model->disc_count; i++) count += launcher_disc_exists(model, i);
    return count;
}

void launcher_select_disc(LauncherModel *model, int i) {
    // Choosing the disc that is already selected does nothing, so its media file is not selected a
    // second time.
    if (!in_range(model, i) || i == model->selected_disc) return;
    model->selected_disc = i;
    char path[512];
    // The getter may return a pointer into the model, which the next call receives for changing,
    // so it is given a local copy.
    copy(path, sizeof path, launcher_get_disc_path(model, i));
    launcher_select_media_file(model, path);
}

// An SBI file is never stored as the disc's path: the host's callback turns it, together with the
// current disc path, into the path to store. Other paths are stored as they come.
void launcher_set_disc_path(LauncherModel *model, int i, const char *path) {
    if (!in_range(model, i)) return;
    char resolved[512] = "";
    if (path_is_sbi(path)) {
        model->sbi_message[0] = 0;
        char current[512];
        copy(current, sizeof current, launcher_get_disc_path(model, i));
        // The callback needs a disc file to work from, so without a current path, or without a
        // callback, only the message is set and the disc keeps its path.
        if (!current[0] || !model->sbi_resolve_cb) {
            copy(model->sbi_message, sizeof model->sbi_message,
                 "Select a supported disc first, then select its matching SBI file.");
            return;
        }
        // When the callback answers 0 the disc keeps its path, and what it wrote to the message
        // stays for display.
        if (!model->sbi_resolve_cb(current, path, resolved, sizeof resolved, model->sbi_message,
                                   sizeof model->sbi_message))
            return;
        // The callback fills both buffers, so their last bytes are set to 0 here before either is
        // read as a string.
        resolved[sizeof resolved - 1] = 0;
        model->sbi_message[sizeof model->sbi_message - 1] = 0;
        path = resolved;
    }
    copy(model->disc_paths[i], sizeof model->disc_paths[i], path);
    // A new path for the selected disc must also become the selected media. It is read back
    // through the getter, so an emptied path selects the default file.
    if (i == model->selected_disc) {
        char selected[512];
        copy(selected, sizeof selected, launcher_get_disc_path(model, i));
        launcher_select_media_file(model, selected);
    }
}

// Folder, extension and letter case do not count: "a/Alpha.cue" and "b/ALPHA.bin" are the same
// medium. Empty paths and empty stems match nothing.
int same_media_file(const char *a, const char *b) {
    if (empty(a) || empty(b)) return 0;
    if (std::strcmp(a, b) == 0) return 1;
    char sa[128], sb[128];
    stem(a, sa);
    stem(b, sb);
    return sa[0] && std::strcmp(sa, sb) == 0;
}

void launcher_sync_selected_disc(LauncherModel *model) {
    if (!model) return;
    if (model->disc_count < 1) {
        // With no discs, index -1 and number 0 stand for "none".
        model->selected_disc = -1;
        model->selected_disc_number = 0;
        return;
    }
    if (model->selected_disc < 0 || model->selected_disc >= model->disc_count) model->selected_disc = 0;
    bool matched = false;
    if (model->rom_path[0]) {
        // The first match wins, so of two discs whose files share a stem the lower index is
        // selected.
        for (int i = 0; i < model->disc_count; i++)
            if (same_media_file(launcher_get_disc_path(model, i), model->rom_path)) {
                model->selected_disc = i;
                matched = true;
                break;
            }
    }
    // A selected file that belongs to no disc is taken as the current disc's path, so that the
    // disc and the running medium agree.
    if (!matched && model->media_selected)
        copy(model->disc_paths[model->selected_disc], sizeof model->disc_paths[0], model->rom_path);
    // Comes last because the match above may have moved the index.
    model->selected_disc_number = launcher_get_disc_number(model, model->selected_disc);
}

// Returns how many places were changed, and 0 also when `out` is too small; in that case `out` has
// no terminator, so read it only after a result above 0. With token "disc", spaced 1, from 1 to 2,
// "Alpha (Disc 1).cue" becomes "Alpha (Disc 2).cue" and the result is 1.
int disc_name_renumber(const char *text, const char *token, int spaced, int from_number, int to_number, char *out,
                       size_t capacity) {
    if (!text || !token || !out || capacity == 0) return 0;
    char pattern[96], replacement[24];
    std::snprintf(pattern, sizeof pattern, "%s%s%d", token, spaced ? " " : "", from_number);
    std::snprintf(replacement, sizeof replacement, "%d", to_number);
    const size_t token_len = std::strlen(token);
    const size_t pattern_len = std::strlen(pattern);
    const size_t keep_len = token_len + (spaced ? 1 : 0);
    size_t used = 0;
    int count = 0;
    for (const char *p = text; *p;) {
        // The token's letters ignoring case, the blank and digits exactly.
        bool match = std::strlen(p) >= pattern_len;
        for (size_t k = 0; match && k < token_len; k++)
            if (lower(p[k]) != lower(token[k])) match = false;
        if (match && std::strncmp(p + token_len, pattern + token_len, pattern_len - token_len) != 0) match = false;
        // "Disc 1" must not match the start of "Disc 12". The length test above ensures that this
        // index is at most the terminator.
        if (match && p[pattern_len] >= '0' && p[pattern_len] <= '9') match = false;
        if (match) {
            size_t need = keep_len + std::strlen(replacement);
            // The ">=" keeps one byte free for the terminator written after the loop.
            if (used + need >= capacity) return 0;
            std::memcpy(out + used, p, keep_len);  // the text's own letters
            std::memcpy(out + used + keep_len, replacement, need - keep_len);
            used += need;
            p += pattern_len;
            count++;
        } else {
            if (used + 1 >= capacity) return 0;
            out[used++] = *p++;
        }
    }
    out[used] = 0;
    return count;
}

// Builds the missing discs' paths from the first disc that is present. The whole path is
// renumbered, so "Disc 1/Alpha Disc 1.cue" is tried as "Disc 2/Alpha Disc 2.cue".
int launcher_autolocate_discs(LauncherModel *model) {
    if (!model || model->disc_count < 2) return 0;
    int anchor = -1;
    for (int i = 0; i < model->disc_count && anchor < 0; i++)
        if (launcher_disc_exists(model, i)) anchor = i;
    if (anchor < 0) return 0;
    char anchor_path[512];
    // A local copy, so the paths set in the loop below cannot change the name that later
    // candidates are built from.
    copy(anchor_path, sizeof anchor_path, launcher_get_disc_path(model, anchor));
    const int c = launcher_get_disc_number(model, anchor);
    int found = 0;
    for (int j = 0; j < model->disc_count; j++) {
        if (j == anchor || launcher_disc_exists(model, j)) continue;
        const int d = launcher_get_disc_number(model, j);
        // With equal numbers the candidate would be the anchor's own file.
        if (c == d) continue;
        bool done = false;
        // For disc 1 the order is "disc 1", "disc1", "cd 1", "cd1"; the first candidate that opens
        // is taken.
        for (const char *token : {"disc", "cd"}) {
            for (int spaced = 1; spaced >= 0 && !done; spaced--) {
                char candidate[512];
                if (disc_name_renumber(anchor_path, token, spaced, c, d, candidate, sizeof candidate) > 0 &&
                    opens(candidate)) {
                    // Goes through the setter so that the media selection follows when the disc
                    // found is the selected one.
                    launcher_set_disc_path(model, j, candidate);
                    found++;
                    done = true;
                }
            }
            if (done) break;
        }
    }
    return found;
}

void launcher_disc_identity(LauncherModel *model) {
    if (!model || !model->profile || !model->profile->disc_media) return;
    // Cleared before the host is asked, so nothing of the previous disc remains when no medium is
    // selected.
    std::memset(&model->disc_identity, 0, sizeof model->disc_identity);
    if (model->disc_identity_cb && model->media_selected) {
        DiscIdentity id;
        std::memset(&id, 0, sizeof id);
        if (model->disc_identity_cb(model->rom_path, &id)) {
            // A blocked disc still has its identity copied below; the block only requests the
            // quit.
            if (id.block_launch) {
                // Ends the launcher's frame loop; the run reports the stop.
                model->disc_check_stop = 1;
                model->requested_action = LAUNCHER_ACTION_QUIT;
            }
            auto &mine = model->disc_identity;
            // The host filled these arrays, so each is terminated before it is copied as a string.
            id.serial[sizeof id.serial - 1] = 0;
            id.region[sizeof id.region - 1] = 0;
            id.info_text[sizeof id.info_text - 1] = 0;
            id.detail_text[sizeof id.detail_text - 1] = 0;
            copy(mine.serial, sizeof mine.serial, id.serial);
            copy(mine.region, sizeof mine.region, id.region);
            mine.iso_header_ok = id.iso_header_ok != 0;
            mine.verdict = id.verdict;
            mine.sbi_state = id.sbi_state;
            mine.track_count = id.track_count;
            mine.tracks_ok = id.tracks_ok;
            copy(mine.info_text, sizeof mine.info_text, id.info_text);
            copy(mine.detail_text, sizeof mine.detail_text, id.detail_text);
            return;
        }
    }
    // Reached when there is no callback or it answered 0: a selected file then gets fixed values,
    // with the region taken from the subtitle if there is one.
    if (model->media_selected) {
        copy(model->disc_identity.serial, sizeof model->disc_identity.serial, kFallbackSerial);
        copy(model->disc_identity.region, sizeof model->disc_identity.region,
             empty(model->subtitle) ? "NTSC-U" : model->subtitle);
        model->disc_identity.iso_header_ok = 1;
        model->disc_identity.verdict = 1;
    }
}
