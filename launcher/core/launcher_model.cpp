// Building the launcher model from the host's records, and the model
// operations for pages, the two confirmations and the settings hand-back.
// Media selection, the controls model and the console profiles are reached
// through their own modules.
#include "launcher/core/launcher_model.h"

#include "base/text.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/netplay_model.h"
#include "launcher/core/save_files.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Linear scan that gives false when n is 0 or less. The count is passed by hand, so the literal
// counts at the call sites must change together with their lists.
bool in_set(int v, const int *set, int n) {
    for (int i = 0; i < n; i++)
        if (set[i] == v) return true;
    return false;
}

const int kRewindDepths[] = {50, 100, 150, 200};
// 30 is on the interval ring the settings page cycles through, so a stored
// 30 is kept rather than turned back into 15.
const int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};

// A value missing from its list is replaced by the default, not moved to the nearest entry: a
// depth of 120 becomes 50, not 100, and an interval of 10 becomes 15. Both model start and the
// restore of defaults come through here.
void normalise_rewind(LauncherSettings *s) {
    if (!in_set(s->RewindDepth, kRewindDepths, 4)) s->RewindDepth = 50;
    if (!in_set(s->RewindInterval, kRewindIntervals, 6)) s->RewindInterval = 15;
}

void copy_setup_host(LauncherModel *m, const LauncherDescriptor *d);

// Relies on the model having been zeroed first: a field skipped by one of the conditions stays
// null or 0, which reads as not offered. Strings, tables and callbacks are taken over as pointers,
// so what the descriptor points to must outlive the model.
void copy_descriptor(LauncherModel *m, const LauncherDescriptor *d) {
    m->title = d->title ? d->title : "Unknown Game";
    m->subtitle = d->subtitle ? d->subtitle : "";
    m->system_display_name = d->system_display_name;
    m->remembered_rom_file = d->remembered_rom_file;
    m->media_noun = d->media_noun ? d->media_noun : "ROM";
    m->box_art_path = d->box_art_path;
    m->credits_text = d->credits_text;
    m->rom_hint = d->rom_hint;
    m->artwork_root = d->artwork_root;
    // Table and count are set together, so a non-null known_dumps comes with a count of at least
    // 1.
    if (d->known_dumps && d->known_dump_count >= 1) {
        m->known_dumps = d->known_dumps;
        m->known_dump_count = d->known_dump_count;
    }
    m->name_media_cb = d->name_media_cb;
    m->name_media_ctx = d->name_media_ctx;
    // The title's own digests, when they parsed, are the accepted ones.
    m->has_accepted_crc32 = d->identity_present != 0;
    // The checksum is copied even when identity_present is 0, so it counts only together with
    // has_accepted_crc32.
    m->accepted_crc32 = d->expected_crc32;
    // The descriptor's single SHA-256 is viewed as a table of one 32-byte row, the shape
    // accepted_sha256 has. Without a present identity the table stays null and its count 0.
    if (d->identity_present && d->expected_sha256) {
        m->accepted_sha256 = reinterpret_cast<const uint8_t(*)[32]>(d->expected_sha256);
        m->accepted_sha256_count = 1;
    }
    m->msu1_patch_path = d->msu1_patch_path;
    m->patch_cache_dir = d->patch_cache_dir;
    m->patched_rom_expected_sha1 = d->patched_rom_expected_sha1;
    m->pak_slot_limit = clamp_int(d->pak_slot_limit, 0, 4);
    // The disc set runs while entries have a default path, at most 8.
    if (d->disc_set) {
        // Counting stops at the first entry without a path, so later entries are dropped: paths at
        // 0, 1 and 3 give a count of 2. The bounds are tested before the entry is read.
        int n = 0;
        while (n < 8 && n < d->disc_set_count && d->disc_set[n].default_path && d->disc_set[n].default_path[0]) n++;
        // With no usable entry both fields stay zero, and launcher_model_init then sets
        // selected_disc to -1.
        if (n > 0) {
            m->disc_set = d->disc_set;
            m->disc_count = n;
        }
    }
    m->disc_identity_cb = d->disc_identity_cb;
    m->sbi_resolve_cb = d->sbi_resolve_cb;
    m->memcard_info_cb = d->memcard_info_cb;
    m->pak_info_cb = d->pak_info_cb;
    m->bios_check_cb = d->bios_check_cb;
    m->bios_check_media_cb = d->bios_check_media_cb;
    m->bios_check_ctx = d->bios_check_ctx;
    m->host_bios_ref = d->host_bios_ref;
    m->host_persists_media = d->host_persists_media != 0;
    m->persist_media_cb = d->persist_media_cb;
    m->persist_disc_set_cb = d->persist_disc_set_cb;
    m->persist_ctx = d->persist_ctx;

    m->msu1_offered = d->msu1_offered != 0;
    m->battery_save_path = d->battery_save_path;
    m->battery_save_offered = d->battery_save_path != nullptr;
    // An empty name is stored as null here and for the text file below, so a null test is enough
    // to tell that there is none.
    m->password_file = d->password_file && *d->password_file ? d->password_file : nullptr;
    m->password_text_file = d->password_text_file && *d->password_text_file ? d->password_text_file : nullptr;
    // A size below 1 counts as not given and becomes 2048; an offset below 1 becomes 0.
    m->password_min_size = d->password_min_size < 1 ? 2048 : d->password_min_size;
    m->password_offset = d->password_offset < 1 ? 0 : d->password_offset;
    m->solar_offered = d->solar_offered != 0;
    m->launched_in_game = d->launched_in_game != 0;
    m->window_scale_largest = d->window_scale_largest > 0 ? d->window_scale_largest : 0;
    m->ingame_launcher_offered = d->ingame_launcher_offered != 0;
    m->setup_host_present = d->setup_host_present != 0;

    m->controller_type_choice = d->controller_type_choice != 0;
    m->per_port_controller_types = d->per_port_controller_types != 0;
    // This is the one type that assign_controller_types writes to all eight ports when the title
    // has no per-port choice.
    m->multitap_mode = clamp_int(d->default_controller_type, 0, 2);
    m->aspect_mask = d->aspect_mask;
    m->window_size_row = d->window_size_row != 0;
    m->renderer_row = d->renderer_row != 0;
    m->internal_resolution_row = d->internal_resolution_row != 0;
    m->antialiasing_row = d->antialiasing_row != 0;
    m->texture_filter_row = d->texture_filter_row != 0;
    m->screen_model_row = d->screen_model_row != 0;
    m->presentation_target_row = d->presentation_target_row != 0;
    m->rewind_offered = d->rewind_offered != 0;
    m->vsync_row = d->vsync_row != 0;
    m->fmv_filter_row = d->fmv_filter_row != 0;
    m->system_uses_bios = d->bios_required != 0;
    m->deadzone_steps_of_5 = d->deadzone_steps_of_5 != 0;
    m->frame_blend_row = d->frame_blend_row != 0;
    m->run_ahead_row = d->run_ahead_row != 0;
    m->shader_presets_offered = d->shader_presets_offered != 0;
    m->rom_patch_offered = d->rom_patch_offered != 0;
    m->assist_tools_offered = d->assist_tools_offered != 0;
    m->gyro_offered = d->gyro_offered != 0;
    m->sharp_filter_row = d->sharp_filter_row != 0;
    m->mouse_play_offered = d->mouse_play_offered != 0;
    m->display_aspect_row = d->display_aspect_row != 0;
    m->integer_scaling_offered = d->integer_scaling_row != 0;
    m->hd_textures_offered = d->hd_textures_row != 0;
    m->fullscreen_aspect_lock_offered = d->fullscreen_aspect_lock_offered != 0;
    for (int i = 0; d->extra_input_names && i < d->extra_input_count; i++)
        if (d->extra_input_names[i] && !std::strcmp(d->extra_input_names[i], "Virtual Stylus"))
            m->virtual_stylus_offered = 1;
    // A non-null aspect_names implies a count of at least 1. clamp_options depends on that, since
    // it clamps to aspect_count - 1; the screen layouts and languages below keep the same rule.
    if (d->aspect_names && d->aspect_count > 0) {
        m->aspect_names = d->aspect_names;
        m->aspect_count = d->aspect_count;
    }
    m->aspect_label = d->aspect_label;
    m->aspect_help = d->aspect_help;
    // Three cases come out of this, and clamp_options treats each apart: with ids the stored id
    // picks the renderer, with names alone the stored index does, and with neither the index is
    // only 0 or 1.
    if (d->renderer_ids) {
        // With ids the count is the host's, even below 1 (no choice then).
        m->renderer_ids = d->renderer_ids;
        m->renderer_names = d->renderer_names;
        m->renderer_count = d->renderer_count < 1 ? 0 : d->renderer_count;
    } else if (d->renderer_names && d->renderer_count > 0) {
        m->renderer_names = d->renderer_names;
        m->renderer_count = d->renderer_count;
    }
    m->renderer_hint = d->renderer_hint;
    // Names, ids and count are taken together or not at all, so clamp_options may read the first
    // id whenever the id table is set. The texture filters below follow the same rule.
    if (d->internal_resolution_names && d->internal_resolution_ids && d->internal_resolution_count > 0) {
        m->internal_resolution_names = d->internal_resolution_names;
        m->internal_resolution_ids = d->internal_resolution_ids;
        m->internal_resolution_count = d->internal_resolution_count;
    }
    m->internal_resolution_hint = d->internal_resolution_hint;
    if (d->texture_filter_names && d->texture_filter_ids && d->texture_filter_count > 0) {
        m->texture_filter_names = d->texture_filter_names;
        m->texture_filter_ids = d->texture_filter_ids;
        m->texture_filter_count = d->texture_filter_count;
    }
    if (d->screen_layouts && d->screen_layout_count > 0) {
        m->screen_layouts = d->screen_layouts;
        m->screen_layout_count = d->screen_layout_count;
    }
    if (d->languages && d->language_count > 0) {
        m->languages = d->languages;
        m->language_count = d->language_count;
    }
    // The minimum is settled first because the maximum is raised to it, which keeps the range from
    // turning inside out. A descriptor with minimum 0 and maximum 1 ends up as 2 to 2.
    m->fast_forward_min = d->fast_forward_min < 1 ? 2 : d->fast_forward_min;
    m->fast_forward_max = d->fast_forward_max < m->fast_forward_min ? m->fast_forward_min : d->fast_forward_max;
    m->fast_forward_scale = d->fast_forward_scale >= 1 && d->fast_forward_scale <= 1000 ? d->fast_forward_scale : 1;
    m->extra_option_label = d->extra_option_label;
    m->extra_option_help = d->extra_option_help;
    m->extra_option_get = d->extra_option_get;
    m->extra_option_set = d->extra_option_set;

    m->netplay_provider = d->netplay_provider;
    // The flag alone is not enough: without a provider netplay stays off, and the view sizes below
    // are then not taken either.
    m->netplay_enabled = d->netplay_enabled != 0 && d->netplay_provider != nullptr;
    m->mod_provider = d->mod_provider;
    m->page_callback = d->netplay_page_notice;
    // The view sizes are the provider's, so they count only with netplay on.
    if (m->netplay_enabled && d->netplay_view_sizes) {
        m->netplay_view_sizes = d->netplay_view_sizes;
        m->netplay_view_size_count = clamp_int(d->netplay_view_size_count, 0, 16);
    }

    // Zero means the host gave no number and becomes 2; other values are clamped, so -3 becomes 1
    // and 12 becomes 8. launcher_model_init may lower the result further to the profile's maximum.
    m->player_count = d->player_count == 0 ? 2 : clamp_int(d->player_count, 1, 8);
    copy_setup_host(m, d);
}

// The setup host's callbacks, texts and flags, only when the descriptor says
// a setup host is present; the PGO and FMV-timing jobs are copied whatever
// it says.
void copy_setup_host(LauncherModel *m, const LauncherDescriptor *d) {
    m->pgo_fn = d->pgo_fn;
    m->pgo_progress_text = d->pgo_progress_text;
    m->pgo_done_text = d->pgo_done_text;
    m->fmv_timing_fn = d->fmv_timing_fn;
    m->fmv_progress_text = d->fmv_progress_text;
    m->fmv_done_text = d->fmv_done_text;
    // List and count are kept in step: if either is unusable, the list is null and the count 0.
    // The BIOS patterns below work the same way.
    m->game_file_patterns = d->game_file_patterns && d->game_file_pattern_count > 0 ? d->game_file_patterns : nullptr;
    m->game_file_pattern_count = m->game_file_patterns ? d->game_file_pattern_count : 0;
    m->game_file_description = d->game_file_description;
    m->bios_patterns = d->bios_patterns && d->bios_pattern_count > 0 ? d->bios_patterns : nullptr;
    m->bios_pattern_count = m->bios_patterns ? d->bios_pattern_count : 0;
    m->bios_description = d->bios_description;
    m->bios_file_name = d->bios_file_name && *d->bios_file_name ? d->bios_file_name : nullptr;
    m->check_track_layout = d->check_track_layout != 0;
    m->setup_missing_text = d->setup_missing_text && *d->setup_missing_text ? d->setup_missing_text : nullptr;
    // The file patterns, BIOS names, track-layout flag and setup_missing_text above are also
    // copied without a setup host. Everything below then stays null or 0 from the cleared model.
    if (!d->setup_host_present) return;
    m->prepare_fn = d->prepare_fn;
    m->prepare_progress_fn = d->prepare_progress_fn;
    m->rebuild_fn = d->rebuild_fn;
    m->bios_prepare_fn = d->bios_prepare_fn;
    m->toolchain_present_fn = d->toolchain_present_fn;
    m->toolchain_ensure_fn = d->toolchain_ensure_fn;
    m->toolchain_update_available_fn = d->toolchain_update_available_fn;
    m->toolchain_status_text_fn = d->toolchain_status_text_fn;
    m->setup_button_label = d->setup_button_label;
    m->setup_button_tooltip = d->setup_button_tooltip;
    m->setup_step_label = d->setup_step_label;
    m->prepare_progress_text = d->prepare_progress_text;
    m->prepare_done_text = d->prepare_done_text;
    m->rebuild_progress_text = d->rebuild_progress_text;
    m->rebuild_done_text = d->rebuild_done_text;
    m->bios_prepare_title = d->bios_prepare_title;
    m->bios_prepare_explanation = d->bios_prepare_explanation;
    m->bios_prepare_label = d->bios_prepare_label;
    m->bios_prepare_progress_text = d->bios_prepare_progress_text;
    m->bios_ready_text = d->bios_ready_text;
    m->chain_rebuild_after_prepare = d->chain_rebuild_after_prepare != 0;
    m->restart_after_build = d->restart_after_build != 0;
    m->prepare_uses_selection = d->prepare_uses_selection != 0;
    m->toolchain_step = d->toolchain_step != 0;
    m->prepare_required = d->prepare_required != 0;
}

// Opens the setup wizard at start when the host asks for it, no readable
// medium is selected, or a BIOS system has no usable BIOS; then asks the
// toolchain callbacks where the wizard starts.
void open_setup_wizard_at_start(LauncherModel *m, const LauncherDescriptor *d) {
    // Reads the results of the media selection and the BIOS check, so both must have run before.
    // Without a setup host the wizard stays closed, as launcher_model_init left it.
    if (!m->setup_host_present) return;
    // A size text of "--" counts as a file that could not be read, so a path that is set but has
    // no measured size still opens the wizard.
    bool no_medium = !m->media_selected || !m->rom_path[0] || !std::strcmp(m->media_size_text, "--");
    // A BIOS that only needs preparing does not count as missing and does not open the wizard by
    // itself.
    bool bios_missing = m->system_uses_bios && !m->bios_verified && !m->bios_needs_prepare;
    m->setup_wizard_open = (d && d->setup_open_wizard) || no_medium || bios_missing;
    // Without a toolchain step the wizard begins at step 1, and tools_present keeps the 1 set by
    // launcher_model_init.
    if (!m->toolchain_step) {
        m->setup_wizard_step = 1;
        return;
    }
    // A missing callback counts as tools not present. The update query runs only when the tools
    // are there; otherwise the host's status text, if it gives one, goes to job_status.
    m->tools_present = m->toolchain_present_fn && m->toolchain_present_fn() != 0;
    if (m->tools_present) {
        if (m->toolchain_update_available_fn)
            m->toolchain_update_pending =
                m->toolchain_update_available_fn(m->installed_toolchain_version, sizeof m->installed_toolchain_version,
                                                 m->latest_toolchain_version,
                                                 sizeof m->latest_toolchain_version) != 0;
    } else if (m->toolchain_status_text_fn) {
        const char *text = m->toolchain_status_text_fn();
        if (text) std::snprintf(m->job_status, sizeof m->job_status, "%s", text);
    }
    // Step 0 is chosen only for an open wizard whose tools are absent or have an update pending.
    // Tools present with an update pending give 0; tools present and current give 1, as does a
    // closed wizard.
    bool done = !m->setup_wizard_open || (m->tools_present && !m->toolchain_update_pending);
    m->setup_wizard_step = done ? 1 : 0;
}

// Brings the host's settings into the ranges the title offers. It needs the row flags and limits
// set by copy_descriptor, so it must run after that and after the settings have been copied in.
void normalise_settings(LauncherModel *m) {
    LauncherSettings *s = &m->settings;
    // Without view sizes the count is 0, so any stored index falls back to 0.
    if (s->NetplayViewSize < 0 || s->NetplayViewSize >= m->netplay_view_size_count) s->NetplayViewSize = 0;
    // A title without rewind keeps the host's [Rewind] values untouched, so
    // the hand-back never writes invented ones over them.
    if (m->rewind_offered) normalise_rewind(s);
    // A patch can be enabled only with a path. A title that offers no patching loses both flag and
    // path, so the exported settings carry neither.
    if (m->rom_patch_offered) {
        s->PatchEnabled = (s->PatchEnabled && s->PatchPath[0]) ? 1 : 0;
    } else {
        s->PatchEnabled = 0;
        std::memset(s->PatchPath, 0, sizeof s->PatchPath);
    }
    // These three and NetplayLaunch below always start empty, whatever the host's record held, so
    // nothing from an earlier launch is taken for a result of this one.
    std::memset(s->patch_source_path, 0, sizeof s->patch_source_path);
    std::memset(s->PatchedSha1, 0, sizeof s->PatchedSha1);
    std::memset(s->patch_output_crc32, 0, sizeof s->patch_output_crc32);
    s->FastForwardToggle = s->FastForwardToggle ? 1 : 0;
    // A speed below 1 counts as unset and takes the minimum; others are clamped. With a range of 2
    // to 8, 0 gives 2 and 20 gives 8.
    int speed = s->FastForwardSpeed < 1 ? m->fast_forward_min : s->FastForwardSpeed;
    s->FastForwardSpeed = clamp_int(speed, m->fast_forward_min, m->fast_forward_max);
    if (m->sharp_filter_row) {
        s->LinearFiltering = s->LinearFiltering ? 1 : 0;
        s->SharpFiltering = s->SharpFiltering ? 1 : 0;
        // The two filters exclude each other, and linear wins when both are stored as on.
        if (s->LinearFiltering) s->SharpFiltering = 0;
    }
    if (m->frame_blend_row) s->FrameBlend = s->FrameBlend ? 1 : 0;
    if (m->run_ahead_row) s->RunAhead = clamp_int(s->RunAhead, 0, 4);
    std::memset(&s->NetplayLaunch, 0, sizeof s->NetplayLaunch);
}

void clamp_options(LauncherModel *m) {
    LauncherSettings *s = &m->settings;
    // A title with its own aspect names is limited by their count; the mask is looked at only when
    // there are no names. With neither, the stored value is left alone.
    if (m->aspect_names) {
        s->DisplayAspect = clamp_int(s->DisplayAspect, 0, m->aspect_count - 1);
    } else if (m->aspect_mask) {
        // Bit v of the mask allows aspect v. The loop steps down from the stored value to the
        // nearest allowed one and accepts 0 without testing its bit: mask 3 with a stored 2 gives
        // 1, and mask 4 with a stored 1 gives 0.
        int v = clamp_int(s->DisplayAspect, 0, 2);
        while (v > 0 && !(m->aspect_mask & (1 << v))) v--;
        s->DisplayAspect = v;
    }
    s->ScreenLayout = m->screen_layouts ? clamp_int(s->ScreenLayout, 0, m->screen_layout_count - 1) : 0;
    if (m->window_size_row) {
        static const int widths[] = {960, 1280, 1600, 1920};
        if (!in_set(s->WindowWidthOption, widths, 4)) s->WindowWidthOption = 960;
    }
    if (m->internal_resolution_row) {
        s->Supersampling = clamp_int(s->Supersampling, 1, 4);
        if (m->internal_resolution_ids &&
            !in_set(s->InternalResolution, m->internal_resolution_ids, m->internal_resolution_count))
            s->InternalResolution = m->internal_resolution_ids[0];
    }
    if (m->screen_model_row) s->ScreenModel = clamp_int(s->ScreenModel, 0, launcher_screen_model_count(m) - 1);
    if (m->texture_filter_row) {
        // With ids the stored value must be one of them, or the first is taken. Without ids the
        // setting is a plain switch, and any nonzero value becomes 1.
        if (m->texture_filter_ids) {
            if (!in_set(s->TextureFilter, m->texture_filter_ids, m->texture_filter_count))
                s->TextureFilter = m->texture_filter_ids[0];
        } else {
            s->TextureFilter = s->TextureFilter ? 1 : 0;
        }
    }
    if (m->presentation_target_row) {
        static const int targets[] = {0, 90, 120, 144, 165, 240};
        if (!in_set(s->PresentationTarget, targets, 6)) s->PresentationTarget = 0;
    }
    if (m->fmv_filter_row && (s->FmvFilter < 1 || s->FmvFilter > 4)) s->FmvFilter = 4;
    if (m->vsync_row && (s->VSync < LAUNCHER_VSYNC_ON || s->VSync > LAUNCHER_VSYNC_ADAPTIVE))
        s->VSync = LAUNCHER_VSYNC_ON;
    if (m->languages) s->Language = clamp_int(s->Language, 0, m->language_count - 1);
    if (m->renderer_row && m->renderer_ids) {
        // The stored id picks the entry, in any case as settings values are
        // read; an unknown or empty one the first.
        s->RendererIndex = 0;
        for (int i = 0; i < m->renderer_count; i++)
            if (m->renderer_ids[i] && !strcasecmp(m->renderer_ids[i], s->Renderer)) {
                s->RendererIndex = i;
                break;
            }
        const char *id = m->renderer_count > 0 ? m->renderer_ids[s->RendererIndex] : nullptr;
        // Writes the chosen id back in the host's own spelling, so the stored text and
        // RendererIndex agree. With an empty id list the text is cleared and the index stays 0.
        std::snprintf(s->Renderer, sizeof s->Renderer, "%s", id ? id : "");
    }
    if (m->renderer_row && !m->renderer_ids && !m->renderer_names) s->RendererIndex = s->RendererIndex ? 1 : 0;
    // An index within the names is kept. One outside goes to the entry called "OpenGL" in any
    // letter case, or to the first entry when there is none.
    if (m->renderer_row && !m->renderer_ids && m->renderer_names && (s->RendererIndex < 0 || s->RendererIndex >= m->renderer_count)) {
        s->RendererIndex = 0;
        for (int i = 0; i < m->renderer_count; i++)
            if (m->renderer_names[i] && !strcasecmp(m->renderer_names[i], "OpenGL")) {
                s->RendererIndex = i;
                break;
            }
    }
    if (m->deadzone_steps_of_5) {
        int dz = clamp_int(s->Deadzone[0], 0, 50);
        // Rounds down to a step of 5 after clamping, so 37 becomes 35 and 63 becomes 50. The
        // second entry always follows the first.
        s->Deadzone[0] = dz - dz % 5;
        s->Deadzone[1] = s->Deadzone[0];
    }
    if (m->mouse_play_offered) {
        // A sensitivity of 0 or less marks mouse settings that were never filled in, so the whole
        // default set is written, including player 1's switch to the keyboard source. Otherwise
        // only the sensitivity is clamped, to 0.01 to 0.5, and the other choices stay.
        if (s->MouseSensitivity <= 0.0f) {
            s->Source[0] = 1;
            s->KeyboardMouse = 1;
            s->MouseSensitivity = 0.06f;
            s->MouseInvertY = 1;
            s->MouseButtonAction[0] = 0;
            s->MouseButtonAction[1] = 2;
            s->MouseButtonAction[2] = -1;
        } else {
            s->MouseSensitivity = s->MouseSensitivity < 0.01f ? 0.01f : s->MouseSensitivity > 0.5f ? 0.5f : s->MouseSensitivity;
        }
    }
    // A value not above zero counts as unset and becomes 1. Others are clamped, so 0.1 becomes
    // 0.25 and 9 becomes 4.
    if (m->gyro_offered)
        s->GyroSensitivity = s->GyroSensitivity > 0.0f
                                 ? (s->GyroSensitivity < 0.25f ? 0.25f : s->GyroSensitivity > 4.0f ? 4.0f : s->GyroSensitivity)
                                 : 1.0f;
}

void assign_controller_types(LauncherModel *m) {
    // Needs model->profile, so it runs after the profile lookup. Titles without a controller
    // choice keep the stored port types untouched.
    if (!m->controller_type_choice) return;
    const SystemProfile *p = m->profile;
    LauncherSettings *s = &m->settings;
    for (int i = 0; i < 8; i++) {
        if (!m->per_port_controller_types) {
            s->PortDeviceType[i] = m->multitap_mode;
            continue;
        }
        // With a profile list, a stored type it does not contain is replaced by the list's first
        // entry.
        if (p && p->controller_types && p->controller_type_count > 0) {
            bool known = false;
            for (int t = 0; t < p->controller_type_count; t++)
                if (p->controller_types[t].type_id == s->PortDeviceType[i]) known = true;
            if (!known) s->PortDeviceType[i] = p->controller_types[0].type_id;
        } else {
            // Without a profile list, 0 becomes 1, and a port whose source is 1 gets type 2
            // whatever was stored. The second test comes last so that it wins.
            if (s->PortDeviceType[i] == 0) s->PortDeviceType[i] = 1;
            if (s->Source[i] == 1) s->PortDeviceType[i] = 2;
        }
    }
}

// Player 1's default keys until the controls model reads the real
// bindings; every other label set starts unbound and the hotkeys empty.
void default_binding_labels(LauncherModel *m) {
    static const char *const kDefaultKeys[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                                 "S",  "A",    "D",    "C",     "Enter", "RShift"};
    // Without a profile 12 actions are labelled. With a profile of 16 buttons, player 1 gets the
    // 12 default keys and actions 12 to 15 read as unbound; the test against 12 in the loop keeps
    // the read inside the key table.
    int actions = m->profile ? clamp_int(m->profile->button_count, 0, LAUNCHER_LABEL_ACTIONS) : 12;
    for (int p = 0; p < 8; p++)
        for (int a = 0; a < actions; a++) {
            copy_text(m->key_labels[p][a], p == 0 && a < 12 ? kDefaultKeys[a] : "(unbound)");
            copy_text(m->alt_key_labels[p][a], "(unbound)");
            copy_text(m->pad_labels[p][a], "(unbound)");
        }
    for (char *label : m->hotkey_labels) label[0] = 0;
}

// Once per process: the launcher shows and takes paths as UTF-8, so under
// a locale with another character set, file names holding non-ASCII
// characters are other bytes than the ones typed or shown.
void warn_non_utf8_locale() {
    static bool checked = false;
    if (checked) return;
    checked = true;
    char charset[64];
    platform_locale_charset(charset, sizeof charset);
    // Both common spellings are accepted in any letter case. Another character set only leads to a
    // message, and the model is built as usual.
    if (strcasecmp(charset, "UTF-8") && strcasecmp(charset, "UTF8"))
        std::fprintf(stderr,
                     "[launcher] locale character set is %s, not UTF-8; paths with non-ASCII characters may not "
                     "open\n",
                     charset);
}

bool is_netplay_page(int page) {
    return page == LAUNCHER_PAGE_NETPLAY || page == LAUNCHER_PAGE_LOBBY || page == LAUNCHER_PAGE_NETPLAY_MODE ||
           page == LAUNCHER_PAGE_SIGNIN;
}

// The descriptor's default assist bindings become the model's defaults and
// fill the entries the settings leave unbound; without them the settings'
// bindings are the defaults.
void copy_assist_bindings(LauncherModel *model, const LauncherDescriptor *d) {
    // Without names the count is 0, and it never exceeds 8, the number of entries handled in the
    // loop below.
    int count = d && d->assist_binding_names ? d->assist_binding_count : 0;
    model->assist_binding_count = count < 0 ? 0 : count > 8 ? 8 : count;
    model->assist_binding_names = model->assist_binding_count ? d->assist_binding_names : nullptr;
    model->zapper_offered = d && d->zapper_offered;
    LauncherSettings &s = model->settings;
    for (int i = 0; i < 8; i++) {
        // The descriptor's array holds 16 values: keys in 0 to 7, pads in 8 to 15, so entry 2 has
        // its key at 2 and its pad at 10. A setting of 0 counts as unbound and is filled only for
        // entries below the binding count.
        if (d && d->assist_default_bindings) {
            model->assist_default_keys[i] = d->assist_default_bindings[i];
            model->assist_default_pads[i] = d->assist_default_bindings[8 + i];
            if (i < model->assist_binding_count && s.AssistKeyBindings[i] == 0) s.AssistKeyBindings[i] = model->assist_default_keys[i];
            if (i < model->assist_binding_count && s.AssistPadBindings[i] == 0) s.AssistPadBindings[i] = model->assist_default_pads[i];
        } else {
            model->assist_default_keys[i] = s.AssistKeyBindings[i];
            model->assist_default_pads[i] = s.AssistPadBindings[i];
        }
    }
}

}  // namespace

// The order of steps matters: the descriptor sets the limits, the settings are copied and fitted
// to them, the profile then decides player count and controller types, and only after the media
// and BIOS checks can the setup wizard decide whether to open.
void launcher_model_init(LauncherModel *model, const LauncherSettings *settings, const LauncherDescriptor *descriptor,
                         const char *rom_path) {
    if (!model) return;
    // Clearing raw bytes works only while LauncherModel stays plain data; a member with a
    // constructor would be broken by it. Null settings therefore mean all zeros, which the steps
    // below turn into usable values.
    std::memset(model, 0, sizeof *model);
    warn_non_utf8_locale();
    if (descriptor) {
        copy_descriptor(model, descriptor);
    } else {
        model->title = "Unknown Game";
        model->subtitle = "";
        model->media_noun = "ROM";
        model->player_count = 2;
    }
    model->selected_disc = model->disc_count > 0 ? 0 : -1;
    if (settings) model->settings = *settings;
    // The host shows a padless gamepad player 1 on the keyboard that plays
    // for it; config.ini's SourceP1, read after the host filled the record,
    // must not turn the card back to a gamepad that is not there. A player
    // who names its own pad keeps it, shown as not connected.
    if (descriptor && descriptor->player1_keyboard_stand_in && model->settings.Source[0] == 2 &&
        !model->settings.Guid[0][0])
        model->settings.Source[0] = 1;
    normalise_settings(model);

    // Runs after the settings are in place, because it fills their unbound entries or takes them
    // as the defaults.
    copy_assist_bindings(model, descriptor);

    // The defaults are copied as the host gave them; launcher_restore_default_settings fits the
    // rewind and run-ahead values when they are used.
    if (descriptor && descriptor->default_settings) {
        model->default_settings = *descriptor->default_settings;
        model->has_default_settings = 1;
    }
    if (!model->fullscreen_aspect_lock_offered) model->settings.FullscreenAspectLock = 0;
    else model->settings.FullscreenAspectLock = model->settings.FullscreenAspectLock != 0;
    // Negative values are kept as they are; 0 and above all become 1.
    for (int card = 0; card < 2; card++)
        if (model->settings.MemcardEnabled[card] >= 0) model->settings.MemcardEnabled[card] = 1;

    model->profile = system_profile_for_name(descriptor);
    // The profile can only lower the number: a maximum of 4 turns 8 players into 4 but leaves 2
    // alone.
    if (model->profile && model->profile->max_players > 0 && model->player_count > model->profile->max_players)
        model->player_count = model->profile->max_players < 1 ? 1 : model->profile->max_players;

    netplay_model_init(model);
    assign_controller_types(model);
    clamp_options(model);

    // The controller paks of the players who can have one.
    for (int slot = 0; slot < launcher_get_pak_slot_count(model); slot++) launcher_query_pak_slot(model, slot);

    // The remembered ROM wins over the caller's path unless nothing is
    // remembered or the host keeps its own path.
    char remembered[1024] = "";
    // Here the remembered file is not consulted at all, and the selection is marked as locked once
    // the host's own path has been selected.
    if (descriptor && descriptor->keep_host_rom_path) {
        launcher_select_media_file(model, rom_path);
        model->selection_locked = 1;
    } else if (launcher_read_remembered_rom(descriptor, rom_path, remembered, sizeof remembered)) {
        launcher_select_media_file(model, remembered);
    } else {
        launcher_select_media_file(model, rom_path);
    }
    launcher_query_memcard(model, 0);
    launcher_query_memcard(model, 1);
    launcher_load_password(model);

    model->page = LAUNCHER_PAGE_DASHBOARD;
    model->requested_action = 0;
    model->controller_player = 0;
    model->setup_wizard_open = 0;
    model->tools_present = 1;
    model->toolchain_update_pending = 0;
    model->job_progress = -1.0f;
    model->status_text[0] = 0;
    model->assist_chord_entry = -1;
    // Dropping these callbacks lets a null test stand for the missing toolchain step.
    if (!model->toolchain_step) {
        model->toolchain_present_fn = nullptr;
        model->toolchain_ensure_fn = nullptr;
        model->toolchain_update_available_fn = nullptr;
    }
    // Must come before open_setup_wizard_at_start, which reads bios_verified and
    // bios_needs_prepare.
    launcher_verify_bios(model);
    netplay_model_start(model, descriptor);
    open_setup_wizard_at_start(model, descriptor);
    default_binding_labels(model);
}

// Copies the whole settings record to the caller. With null settings nothing is handed back, but
// the remembered ROM is still saved.
void launcher_export_settings(LauncherModel *model, LauncherSettings *settings) {
    if (!model) return;
    if (settings) *settings = model->settings;
    launcher_save_remembered_rom(model);
}

// Tells the host once when netplay is entered and once when it is left. Going from dashboard to
// netplay, lobby and back calls the callback with 1 and the netplay page, not at all for the
// lobby, then with 0 and 0. Only the dashboard ends netplay; other pages leave it active.
void launcher_set_page(LauncherModel *model, int page) {
    if (!model || page < 0 || page > LAUNCHER_PAGE_SIGNIN) return;
    if (model->netplay_enabled && is_netplay_page(page) && !model->netplay_page_active) {
        // The flag is set before the callback, and model->page changes only at the end, so during
        // the call the model still shows the page being left.
        model->netplay_page_active = 1;
        if (model->page_callback) model->page_callback(1, page);
    } else if (page == LAUNCHER_PAGE_DASHBOARD && model->netplay_page_active) {
        model->netplay_page_active = 0;
        if (model->page_callback) model->page_callback(0, 0);
    }
    // Cleared only on a real move away from the netplay page; setting that page again keeps it.
    if (model->page == LAUNCHER_PAGE_NETPLAY && page != LAUNCHER_PAGE_NETPLAY) model->opened_on_lobby_browser = 0;
    model->page = page;
}

int launcher_has_default_settings(const LauncherModel *model) { return model && model->has_default_settings; }

// Only raises the question, and only if the host gave defaults. The settings stay unchanged until
// launcher_restore_default_settings is called.
void launcher_request_restore_defaults(LauncherModel *model) {
    if (model && model->has_default_settings) model->restore_defaults_prompt = 1;
}

void launcher_cancel_restore_defaults(LauncherModel *model) {
    if (model) model->restore_defaults_prompt = 0;
}

// Replaces the entire settings record, not just what the current page shows, and closes the
// prompt. The stored defaults stay in the model, so this can be repeated.
void launcher_restore_default_settings(LauncherModel *model) {
    if (!model || !model->has_default_settings) return;
    model->settings = model->default_settings;
    if (model->rewind_offered) normalise_rewind(&model->settings);
    model->settings.RunAhead = clamp_int(model->settings.RunAhead, 0, 4);
    model->restore_defaults_prompt = 0;
}

// Switching off takes effect at once, while switching on only opens the prompt: SkipLauncher stays
// 0 until launcher_confirm_skip_launcher sets it, and a cancel leaves it there.
void launcher_toggle_skip_launcher(LauncherModel *model) {
    if (!model) return;
    if (model->settings.SkipLauncher)
        model->settings.SkipLauncher = 0;
    else
        model->skip_launcher_prompt = 1;
}

void launcher_confirm_skip_launcher(LauncherModel *model) {
    if (!model) return;
    model->settings.SkipLauncher = 1;
    model->skip_launcher_prompt = 0;
}

void launcher_cancel_skip_launcher(LauncherModel *model) {
    if (model) model->skip_launcher_prompt = 0;
}
