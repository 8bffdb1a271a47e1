// The setup wizard's two steps and the busy overlay. The wizard only reads
// the model and calls the job starters and the BIOS flow; whether a step may
// go on is decided in launcher/core (setup_jobs, bios_flow). File requests
// made here are in-wizard: when the built-in browser answers one, the
// wizard shows it in place of its steps.
#include "launcher/pages/setup_wizard.h"

#include <imgui.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/core/bios_flow.h"
#include "launcher/core/file_browser.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/game_file_request.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/platform_window.h"
#include "launcher/core/setup_jobs.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/setup_media.h"
#include "launcher/pages/widgets.h"

#ifndef TALVEX_TOOLCHAIN_PAGE_URL
// The three addresses can be set by the build. They are passed to link(), which makes a label
// clickable only for an http or https address.
#define TALVEX_TOOLCHAIN_PAGE_URL ""
#endif
#ifndef TALVEX_TOOLCHAIN_RELEASES_URL
#define TALVEX_TOOLCHAIN_RELEASES_URL ""
#endif
#ifndef TALVEX_DISC_DUMPER_URL
#define TALVEX_DISC_DUMPER_URL ""
#endif

namespace {

// These names are both the visible titles and the popup IDs, so the open check, the open call and
// the modal must all use the same constant.
const char *const kWizardId = "First-run setup";
const char *const kOverlayId = "Setup progress";
// Takes three bytes in UTF-8, which matters where the shortened status is measured against its
// buffer.
const char *const kEllipsis = "\xE2\x80\xA6";
const char *const kDiscNote =
    "Accepted dumps: a Redump-style .cue with its .bin tracks (a multitrack disc needs every track beside the .cue), "
    "a .chd, or an official re-release .car image. To dump a disc you own, use a disc-dumping tool such as "
    "redumper.";

const char *noun(const LauncherModel *m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }
const char *title_name(const LauncherModel *m) { return m->title && *m->title ? m->title : "this game"; }
bool medium_selected(const LauncherModel *m) { return m->media_selected && m->rom_path[0]; }
// The size text reads "--" while no size is known, so a path alone is not enough here. The OK mark
// and the generate button both rely on this stricter test.
bool medium_sized(const LauncherModel *m) { return medium_selected(m) && std::strcmp(m->media_size_text, "--") != 0; }
bool disc_based(const LauncherModel *m) { return m->profile && m->profile->disc_media; }
// Either callback is enough, with or without progress reporting.
bool has_prepare(const LauncherModel *m) { return m->prepare_progress_fn || m->prepare_fn; }

// Tries the part at each position and ignores case, so "psx" is found in "Sony PSX". The inner
// loop stops at the end of the text and cannot run past it. The unsigned casts are needed because
// toupper is undefined for negative char values.
bool contains_nocase(const char *text, const char *part) {
    size_t n = std::strlen(part);
    for (const char *p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] && std::toupper((unsigned char)p[i]) == std::toupper((unsigned char)part[i])) i++;
        if (i == n) return true;
    }
    return false;
}

void heading(const LauncherTheme *theme, const char *text) {
    ImGui::TextColored(theme_color(theme->accent), "%s", str_or_empty(text));
}

void wrapped(const char *text) {
    // Wrap position 0 breaks lines at the right edge of the window content.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(str_or_empty(text));
    ImGui::PopTextWrapPos();
}

void wrapped_colored(const LauncherColor &colour, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(colour));
    wrapped(text);
    ImGui::PopStyleColor();
}

// Clickable text that opens a web address; without an address it is plain.
void link(const LauncherTheme *theme, const char *label, const char *url) {
    // Only the two web schemes are accepted, compared with case. A null address or any other form
    // leaves dimmed text that does not react to the mouse.
    bool usable = url && (!std::strncmp(url, "https://", 8) || !std::strncmp(url, "http://", 7));
    ImGui::TextColored(theme_color(usable ? theme->accent : theme->text_dim), "%s", str_or_empty(label));
    if (!usable) return;
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Underlines the label along the bottom of its rectangle while hovered. Rectangle, hover
        // and click all refer to the last item, so no other item may come between the text and
        // these calls.
        ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, theme_color_u32(theme->accent));
        ImGui::SetTooltip("%s", str_or_empty(url));
    }
    if (ImGui::IsItemClicked()) platform_open_url(url);
}

void ok_or_needed(const LauncherTheme *theme, bool ok) {
    ImGui::TextColored(theme_color(ok ? theme->ok : theme->warn), "%s", ok ? "OK" : "Needed");
}

// A null or empty path is replaced by the given placeholder. The shortened text is printed at
// once, while the local buffer still exists.
void path_cut(const char *path, const char *empty, float width) {
    char cut[512];
    ImGui::TextUnformatted(str_or_empty(ellipsize_left(path && *path ? path : empty, width, cut, sizeof cut)));
}

// Progress and results are in job_status, problems in job_message. Both can show together, and an
// empty one takes no line.
void status_lines(const LauncherModel *m, const LauncherTheme *theme) {
    if (m->job_status[0]) wrapped_colored(theme->ok, m->job_status);
    if (m->job_message[0]) wrapped_colored(theme->warn, m->job_message);
}

// Only records the action and returns true, so that the step closes its popup; the quitting itself
// happens elsewhere.
bool quit_button(LauncherModel *m) {
    if (!ImGui::Button("Quit", ImVec2(100.0f, 34.0f))) return false;
    m->requested_action = LAUNCHER_ACTION_QUIT;
    return true;
}

// An in-wizard open request.
void request_in_wizard(LauncherModel *m, const char *title, std::vector<std::string> patterns, const char *description,
                       const char *start, std::function<void(const char *)> done) {
    // Null description and start become empty strings, so callers may leave them out. The
    // completion receives null when nothing was picked, and each caller here tests for that.
    FileDialogRequest r;
    r.kind = FILE_DIALOG_OPEN;
    r.title = title;
    r.patterns = std::move(patterns);
    r.description = description ? description : "";
    r.start_folder = start ? start : "";
    r.in_wizard = true;
    r.on_done = std::move(done);
    run_file_dialog(m, std::move(r));
}

// Build-tools step; true when the popup should close.
bool draw_tools_step(LauncherModel *m, const LauncherTheme *theme) {
    // The same step serves a first install and an update. It is an update only when tools are
    // installed, a newer pack is pending and the player has not chosen to keep the current one;
    // the wording, the button label and the Skip button follow from this.
    const bool update = m->tools_present && m->toolchain_update_pending && !m->keep_current_toolchain;
    char text[512];
    heading(theme, update ? "Toolchain update" : "Build tools");
    // Both texts hold exactly one %s for the title; a changed text must keep that.
    std::snprintf(text, sizeof text,
                  update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                           "install for this session, or install from an offline zip."
                         : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                           "(rirad-aruva-d1), or provide a matching zip for offline setup.",
                  title_name(m));
    wrapped(text);
    ImGui::Spacing();
    heading(theme, "1. Portable toolchain");
    wrapped_colored(theme->text_dim,
                    "Automatic download pulls the latest rirad-aruva-d1 release and caches it for reuse across titles "
                    "(no per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a "
                    "release asset from the repo below).");
    // Versions are shown once at least one is known or an update is offered; an unknown one
    // appears as a dash.
    if (update || m->installed_toolchain_version[0] || m->latest_toolchain_version[0]) {
        const char *dash = "—";
        ImGui::TextColored(theme_color(update ? theme->warn : theme->ok), "Installed: %s   Latest: %s",
                           m->installed_toolchain_version[0] ? str_or_empty(m->installed_toolchain_version) : dash,
                           m->latest_toolchain_version[0] ? str_or_empty(m->latest_toolchain_version) : dash);
    }
    ImGui::TextUnformatted("Source / manual download:");
    ImGui::SameLine();
    link(theme, "rirad-aruva-d1 project page", TALVEX_TOOLCHAIN_PAGE_URL);

    // The checkbox needs a bool while the model keeps an int, so the value goes through a local
    // and is written back only on a change. Switching the download on also clears the last problem
    // message.
    bool download = m->auto_download_toolchain != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &download)) {
        m->auto_download_toolchain = download;
        if (download) m->job_message[0] = 0;
    }
    // Reads the field again after the checkbox, so the zip row appears or disappears in the same
    // frame as the click.
    if (!m->auto_download_toolchain) {
        ImGui::Spacing();
        heading(theme, "Toolchain zip");
        ImGui::TextColored(theme_color(theme->text_dim), "Pick a rirad-aruva-d1-*.zip from the toolchain's");
        ImGui::SameLine();
        link(theme, "releases", TALVEX_TOOLCHAIN_RELEASES_URL);
        path_cut(m->offline_toolchain_zip, "(none selected)", 320.0f);
        ImGui::SameLine();
        ok_or_needed(theme, m->offline_toolchain_zip[0] != 0);
        if (ImGui::Button("Browse zip…##tc", ImVec2(128.0f, 32.0f)))
            request_in_wizard(m, "Select rirad-aruva-d1 toolchain zip", {"*.zip"}, "Toolchain zip archives",
                              m->offline_toolchain_zip, [m](const char *path) {
                                  // Nothing picked keeps the earlier zip and its message.
                                  if (!path) return;
                                  // The copy is bounded by the field, so a longer path is cut to
                                  // fit. A new zip also clears the message left by an earlier
                                  // attempt.
                                  std::snprintf(m->offline_toolchain_zip, sizeof m->offline_toolchain_zip, "%s", path);
                                  m->job_message[0] = 0;
                              });
    }
    ImGui::Spacing();
    status_lines(m, theme);

    // Read once, so that BeginDisabled and EndDisabled stay paired even if something drawn in
    // between changed the model.
    bool ready = launcher_toolchain_step_ready(m) != 0;
    if (!ready) ImGui::BeginDisabled();
    bool next = ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140.0f, 34.0f));
    if (!ready) {
        ImGui::EndDisabled();
        ImGui::SetItemTooltip("Enable automatic download or select a toolchain zip");
    }
    if (next && ready) job_start_toolchain(m);
    if (update) {
        ImGui::SameLine();
        // Keeps the installed pack. The Back button of the media step clears this choice again, so
        // the update can be offered once more.
        if (ImGui::Button("Skip for now##tc_skip", ImVec2(140.0f, 34.0f))) launcher_toolchain_keep_current(m);
        ImGui::SetItemTooltip("Keep the installed toolchain for this session.");
    }
    ImGui::SameLine();
    // The Quit button has to be the left operand, since evaluating it is what draws it. A job
    // started above closes the popup and makes way for the busy overlay.
    return quit_button(m) || m->job_busy;
}

// The cases are tested from most to least specific: a BIOS that can be prepared, a BIOS that needs
// a rebuild, a finished build waiting for confirmation, and first setup. A rebuild therefore
// outranks a ready build.
void draw_media_heading(LauncherModel *m, const LauncherTheme *theme, int kind, bool ready, bool needs_rebuild) {
    const bool bios = m->system_uses_bios;
    char head[160], text[640];
    if (needs_rebuild && launcher_can_prepare_bios(m)) {
        std::snprintf(head, sizeof head, "%s", launcher_bios_prepare_title(m));
        std::snprintf(text, sizeof text, "%s", launcher_bios_prepare_explanation(m));
    } else if (needs_rebuild) {
        std::snprintf(head, sizeof head, "Rebuild required for this BIOS");
        std::snprintf(text, sizeof text,
                      "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild "
                      "to compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.",
                      title_name(m));
    } else if (ready) {
        if (bios)
            std::snprintf(head, sizeof head, "Confirm BIOS and %s", noun(m));
        else
            std::snprintf(head, sizeof head, "Confirm %s", noun(m));
        if (kind == 1 && bios)
            std::snprintf(text, sizeof text,
                          "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                          "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                          "were cleared from settings.",
                          title_name(m));
        else if (bios)
            std::snprintf(text, sizeof text,
                          "This build is already ready. Confirm a BIOS image and a playable %s below — previous picks "
                          "were cleared from settings.",
                          noun(m));
        else
            std::snprintf(text, sizeof text,
                          "This build is already ready. Confirm a playable %s below — the previous pick was cleared "
                          "from settings.",
                          noun(m));
    } else {
        std::snprintf(head, sizeof head, "Setup required");
        // Each format takes the title first and the noun second, because one call below serves
        // them all. With no title and no noun set, the last one starts "this game needs a playable
        // ROM". Kind 3 is tested before the general BIOS case, so it gets its own text whether or
        // not a BIOS is used.
        const char *format =
            kind == 1 && bios ? "%s needs a %s to launch. You must legally own the dumps."
            : kind == 2 && bios
                ? "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
                  "must legally own these dumps)."
            : kind == 3 ? "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                          "legally own this dump)."
            : bios ? "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                     "own these dumps)."
                   : "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                     "dump).";
        std::snprintf(text, sizeof text, format, title_name(m), noun(m));
    }
    heading(theme, head);
    wrapped(text);
    ImGui::Spacing();
}

// Kind is the result of system_kind_from_name: 1 and 2 have texts of their own and the rest share
// the general ones. Only kind 1 can do without a file, because OpenBIOS takes its place.
void draw_bios_row(LauncherModel *m, const LauncherTheme *theme, int kind) {
    const char *sub = kind == 2 ? "1. GBA BIOS (required)" : kind == 1 ? "1. PlayStation BIOS (optional)" : "1. BIOS";
    const char *request = kind == 2   ? "Select GBA BIOS (gba_bios.bin)"
                          : kind == 1 ? "Select PlayStation BIOS (SCPH1001.BIN)"
                                      : "Select BIOS file";
    const char *hint = kind == 2 ? "Select your own gba_bios.bin (16 KB, SHA-1 starting 300c20df). Setup packages ship "
                                   "no GBA BIOS."
                       : kind == 1 ? "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                                   : "Browse for a BIOS image required by this console.";
    // For kind 1 an empty BIOS path means that OpenBIOS is in use, so the row names it instead of
    // reporting nothing selected.
    const char *empty = kind == 1 ? "OpenBIOS" : "(none selected)";
    heading(theme, sub);
    wrapped_colored(theme->text_dim, hint);
    ok_or_needed(theme, m->bios_verified);
    ImGui::SameLine();
    path_cut(m->settings.BiosPath, empty, 300.0f);
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120.0f, 32.0f))) pick_bios_file(m, request, true);
    if (kind == 1) {
        ImGui::SameLine();
        // With no path set, OpenBIOS is already active and the button would change nothing, so it
        // is disabled and its tooltip says so.
        bool chosen = m->settings.BiosPath[0] != 0;
        if (!chosen) ImGui::BeginDisabled();
        bool use = ImGui::Button("Use OpenBIOS##setup", ImVec2(128.0f, 32.0f));
        if (!chosen) ImGui::EndDisabled();
        ImGui::SetItemTooltip("%s", chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
        if (use && chosen) launcher_use_openbios(m);
    }
    // The text turns to the warning colour when the BIOS has a warning or still has to be
    // prepared; otherwise it is plain information.
    if (m->bios_status_text[0])
        wrapped_colored(m->bios_warning || m->bios_needs_prepare ? theme->warn : theme->text_dim, m->bios_status_text);
    ImGui::Spacing();
}

void draw_media_row(LauncherModel *m, const LauncherTheme *theme, int kind) {
    // The BIOS row takes number 1 when the system uses one, which moves this row to 2 and the
    // generate block to 3.
    const char *number = m->system_uses_bios ? "2" : "1";
    char text[160];
    const int discs = launcher_get_disc_count(m);
    // A set of two or more discs is handled wholly by the shared rows. The return skips the
    // single-file row, its checklist and the track image warning.
    if (discs >= 2) {
        std::snprintf(text, sizeof text, "%s. Disc images (%d)", number, discs);
        heading(theme, text);
        static const char *const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
        // The count must match the pattern array above, which has six entries.
        draw_setup_disc_rows(m, theme, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", kDiscNote);
        ImGui::Spacing();
        return;
    }
    std::snprintf(text, sizeof text, "%s. %s image", number, noun(m));
    heading(theme, text);
    if (kind == 1) {
        wrapped_colored(theme->text_dim, kDiscNote);
        link(theme, "Open redumper", TALVEX_DISC_DUMPER_URL);
    } else {
        wrapped_colored(theme->text_dim, kind == 2   ? "Select your verified Game Boy Advance ROM (.gba)."
                                         : kind == 3 ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                     : "Select your game ROM file.");
    }
    // A title that accepts only its own dump takes a cartridge file as OK
    // once it is verified; any other file is named (wrong, not recognised).
    bool refused = medium_sized(m) && !disc_based(m) && launcher_media_restricted(m) &&
                   m->media_status != MEDIA_VERIFIED;
    // A known size is required first. A disc then also needs verdict 1 or 2: one with warnings is
    // OK, while 0 (not recognised) and 3 (failed) stay "Needed". A cartridge file passes unless it
    // was refused above.
    bool ok = medium_sized(m) && !refused &&
              !(disc_based(m) && (m->disc_identity.verdict == 0 || m->disc_identity.verdict == 3));
    path_cut(m->rom_path, "(none selected)", 360.0f);
    ImGui::SameLine();
    ok_or_needed(theme, ok);
    // Names the reason next to "Needed", with the longer message, if there is one, in the tooltip
    // of that text.
    if (refused) {
        char verdict[96];
        launcher_rom_status_text(m, verdict, sizeof verdict);
        ImGui::SameLine();
        ImGui::TextColored(theme_color(theme->warn), "- %s", str_or_empty(verdict));
        if (m->media_message[0]) ImGui::SetItemTooltip("%s", str_or_empty(m->media_message));
    }
    char button[96];
    std::snprintf(button, sizeof button, "Browse %s##setup", noun(m));
    if (ImGui::Button(str_or_empty(button), ImVec2(128.0f, 32.0f))) {
        // Reuses the text buffer, whose heading has already been drawn, for the title of the
        // request.
        std::snprintf(text, sizeof text, kind == 1 ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s", noun(m));
        const SystemProfile *p = m->profile;
        // Same choice of patterns as pick_rom_file, but the request is marked as in-wizard, so the
        // built-in browser can appear inside this popup.
        if (m->game_file_patterns && m->game_file_pattern_count > 0)
            pick_game_file(m, text, m->game_file_patterns, m->game_file_pattern_count, m->game_file_description, true);
        else
            pick_game_file(m, text, p ? p->file_patterns : nullptr, p && p->file_patterns ? p->file_pattern_count : 0,
                           p ? p->file_filter_label : nullptr, true);
    }
    if (disc_based(m)) draw_disc_selection_checklist(m, theme, ImGui::GetContentRegionAvail().x);
    if (kind == 1 && medium_selected(m)) {
        const char *dot = std::strrchr(m->rom_path, '.');
        // The length test turns the substring search into an exact match: "game.BIN" ends in four
        // characters and warns, while ".bin2" has five and does not. The file is still accepted;
        // this is advice only.
        if (dot && (contains_nocase(dot, ".bin") || contains_nocase(dot, ".img")) && std::strlen(dot) == 4) {
            char warning[256];
            std::snprintf(warning, sizeof warning,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          dot);
            wrapped_colored(theme->warn, warning);
        }
    }
    ImGui::Spacing();
}

void draw_generate_block(LauncherModel *m, const LauncherTheme *theme, int kind) {
    // Follows on from the media row: 3 after a BIOS row, 2 without one.
    const char *number = m->system_uses_bios ? "3" : "2";
    char text[256];
    // The model's own step label, tooltip and button label each win separately when not empty, so
    // a title can replace one and keep the defaults for the others.
    const char *step = m->setup_step_label && *m->setup_step_label ? m->setup_step_label
                       : kind == 1                                 ? "Generate from disc"
                                                                   : "Convert raw dump (optional)";
    std::snprintf(text, sizeof text, "%s. %s", number, step);
    heading(theme, text);
    wrapped_colored(theme->text_dim,
                    m->setup_button_tooltip && *m->setup_button_tooltip ? m->setup_button_tooltip
                    : kind == 1 ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                  "with the local SDK, then verifies digests against the game identity. Always point "
                                  "Generate at the .cue when one exists."
                                : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                  "here. Output is written next to the game.");
    // Without a label of its own, the button mentions the rebuild only when one is chained after
    // the preparation and a rebuild callback exists.
    const char *label = m->setup_button_label && *m->setup_button_label ? m->setup_button_label
                        : m->chain_rebuild_after_prepare && m->rebuild_fn ? "Generate & rebuild…"
                        : kind == 1                                      ? "Prepare disc…"
                                                                         : "Convert raw dump…";
    // The button label can come from the model, so an ID scope keeps it from clashing with another
    // button of the popup.
    ImGui::PushID("setup_generate");
    // Two ways to get the input: the medium already selected above, which needs a known size
    // before the button works, or a separate file request whose completion starts the job.
    if (m->prepare_uses_selection) {
        bool enabled = medium_sized(m);
        if (!enabled) ImGui::BeginDisabled();
        bool clicked = ImGui::Button(label, ImVec2(240.0f, 32.0f));
        if (!enabled) {
            ImGui::EndDisabled();
            ImGui::SetItemTooltip("Select a verified %s first", noun(m));
        }
        if (clicked && enabled) job_start_prepare(m, m->rom_path);
    } else if (ImGui::Button(label, ImVec2(240.0f, 32.0f))) {
        // Shared by both requests below. It captures the model by pointer, as the answer may come
        // in a later frame, and starts nothing when no file was picked.
        auto start = [m](const char *path) {
            if (path) job_start_prepare(m, path);
        };
        if (kind == 1)
            request_in_wizard(m, "Select disc (.cue/.bin/.car)", {"*.cue", "*.bin", "*.car"},
                              "PlayStation disc (.cue/.bin/.car)", nullptr, start);
        else
            request_in_wizard(m, "Select raw disc dump to convert",
                              {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"}, "Disc dump", nullptr, start);
    }
    ImGui::PopID();
    ImGui::Spacing();
}

// Why the continue button is disabled, in the order the checks are made.
void continue_tooltip(const LauncherModel *m) {
    // The first failing check decides the text, so the player sees one thing to do at a time. If
    // none of these checks fails, no tooltip is set.
    if (!medium_selected(m))
        ImGui::SetItemTooltip("Select a %s first", noun(m));
    else if (m->job_busy)
        ImGui::SetItemTooltip("Wait for the current job to finish");
    else if (m->system_uses_bios && m->bios_needs_prepare)
        ImGui::SetItemTooltip("%s", launcher_can_prepare_bios(m)
                                        ? "Prepare this BIOS first, or switch to OpenBIOS"
                                        : "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    else if (m->system_uses_bios && !m->bios_verified)
        ImGui::SetItemTooltip("BIOS check required");
    else if (m->check_track_layout && disc_based(m) && !m->disc_identity.tracks_ok)
        ImGui::SetItemTooltip("Disc mount / track layout not accepted");
}

// Media step; true when the popup should close.
bool draw_media_step(LauncherModel *m, const LauncherTheme *theme) {
    // The state is read once, before the rows are drawn, and decides the layout for the whole
    // frame. A choice made in a row below therefore changes the heading and the buttons on the
    // next frame.
    const int kind = system_kind_from_name(m->system_display_name);
    const bool ready = launcher_setup_build_ready(m) != 0;
    const bool needs_rebuild = launcher_bios_needs_rebuild(m) != 0;
    // The generate block is for a build that is not ready and has something to prepare it with. It
    // also decides below whether the rebuild buttons are shown.
    const bool generate = !ready && has_prepare(m);
    draw_media_heading(m, theme, kind, ready, needs_rebuild);
    if (m->system_uses_bios) draw_bios_row(m, theme, kind);
    draw_media_row(m, theme, kind);
    if (generate) draw_generate_block(m, theme, kind);
    status_lines(m, theme);
    // A job may have been started by the generate block just drawn. Returning here closes the
    // popup for the overlay and leaves out buttons that must not be pressed while the job runs.
    if (m->job_busy) return true;

    bool close = false;
    if (m->toolchain_step) {
        if (ImGui::Button("Back", ImVec2(100.0f, 34.0f))) {
            // Going back also drops the decision to keep the current tools, since that would hide
            // the update offer, and clears the messages that belong to this step.
            m->setup_wizard_step = 0;
            m->keep_current_toolchain = 0;
            m->job_status[0] = 0;
            m->job_message[0] = 0;
        }
        ImGui::SameLine();
    }
    // When the generate block is on screen it already offers the preparation, so the second set of
    // buttons is left out and the branches below apply.
    if (needs_rebuild && !generate) {
        // Null means the action is available. Any other value disables the button and is shown as
        // its tooltip.
        const char *reason = launcher_generate_unavailable_reason(m);
        const char *label = launcher_can_prepare_bios(m) ? launcher_bios_prepare_label(m) : "Generate & rebuild";
        if (reason) ImGui::BeginDisabled();
        bool clicked = ImGui::Button(label, ImVec2(220.0f, 34.0f));
        if (reason) {
            ImGui::EndDisabled();
            ImGui::SetItemTooltip("%s", str_or_empty(reason));
        }
        if (clicked && !reason) launcher_generate_or_prepare(m);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130.0f, 34.0f))) launcher_use_openbios(m);
        ImGui::SetItemTooltip("Play now with the bundled OpenBIOS (no rebuild).");
        ImGui::SameLine();
    } else if (m->prepare_required) {
        // No button: the step ends by itself once the medium is ready.
        if (launcher_setup_media_ready(m) && m->requested_action != LAUNCHER_ACTION_RELAUNCH) {
            launcher_commit_media_selection(m);
            close = true;
        }
    } else {
        char label[160];
        if (ready && m->system_uses_bios)
            std::snprintf(label, sizeof label, "Confirm BIOS and %s", noun(m));
        else if (ready)
            std::snprintf(label, sizeof label, "Confirm %s", noun(m));
        else
            std::snprintf(label, sizeof label, "Continue to launcher");
        // The same readiness test guards the button and the commit below it. If it fails, the
        // tooltip looks up the first reason.
        bool can = launcher_setup_media_ready(m) != 0;
        if (!can) ImGui::BeginDisabled();
        bool clicked = ImGui::Button(label, ImVec2(220.0f, 34.0f));
        if (!can) {
            ImGui::EndDisabled();
            continue_tooltip(m);
        }
        if (clicked && can) {
            // The selection is committed before the popup closes; closing alone only takes the
            // window down for this frame.
            launcher_commit_media_selection(m);
            close = true;
        }
        ImGui::SameLine();
    }
    // Quit comes first so that it is drawn whatever the other two values are. The SameLine calls
    // in the branches above put it on the same row.
    return quit_button(m) || close || m->job_busy;
}

// Adapts the int flag of the hook table to the bool of pick_bios_file.
void hook_pick_bios_file(LauncherModel *m, const char *title, int in_wizard) { pick_bios_file(m, title, in_wizard != 0); }
// This hook and the next accept a null model and answer 0, so the settings pages can ask before a
// model exists.
int hook_pgo_offered(const LauncherModel *m) { return m && m->pgo_fn; }
int hook_prepare_offered(const LauncherModel *m) { return m && has_prepare(m); }

// The settings pages reach the setup flow through their hook table, which
// starts out empty (constant-initialised); this module fills it before main.
const bool g_settings_hooks_installed = [] {
    // The table is filled by reference, entry by entry. Where the launcher function already has
    // the right signature it is stored directly; the three hook_ functions cover the rest.
    SettingsSetupHooks &h = g_settings_setup_hooks;
    h.pick_bios_file = hook_pick_bios_file;
    h.pgo_offered = hook_pgo_offered;
    h.pgo_confirm_open = launcher_pgo_confirm_open;
    h.can_prepare_bios = launcher_can_prepare_bios;
    h.bios_prepare_explanation = launcher_bios_prepare_explanation;
    h.bios_prepare_label = launcher_bios_prepare_label;
    h.prepare_offered = hook_prepare_offered;
    h.bios_switch_apply = launcher_bios_switch_apply;
    h.bios_switch_cancel = launcher_bios_switch_cancel;
    h.bios_prompt_prepare = launcher_bios_prompt_prepare;
    h.bios_prompt_close = launcher_bios_prompt_close;
    // The value is not used for a decision; it gives the constant an initialiser, and running that
    // initialiser fills the table.
    return true;
}();

}  // namespace

// Returns 1 for PlayStation, 2 for Game Boy Advance, 3 for Super Nintendo and 0 for a null or
// other name. Case is ignored and the words may stand anywhere; the first match wins. The wizard's
// texts and file patterns depend on these numbers.
int system_kind_from_name(const char *name) {
    if (!name) return 0;
    if (contains_nocase(name, "PLAYSTATION") || contains_nocase(name, "PSX") || contains_nocase(name, "PS1")) return 1;
    if (contains_nocase(name, "GAME BOY ADVANCE") || contains_nocase(name, "GBA")) return 2;
    if (contains_nocase(name, "SUPER NINTENDO") || contains_nocase(name, "SNES")) return 3;
    return 0;
}

const char *setup_status_two_lines(const char *text, float wrap_width, char *out, size_t size) {
    // Without a buffer there is nothing to write to, so a constant empty string is returned. In
    // every other case the result is the caller's buffer, ending in a zero.
    if (!out || size == 0) return "";
    out[0] = 0;
    if (!text) return out;
    // Two text lines plus one pixel of tolerance. At a 16 px font the limit is 33: two lines
    // measure 32 and pass, three measure 48 and do not.
    const float limit = ImGui::GetFontSize() * 2.0f + 1.0f;
    if (ImGui::CalcTextSize(str_or_empty(text), nullptr, false, wrap_width).y <= limit) {
        std::snprintf(out, size, "%s", text);
        return out;
    }
    // Grow the prefix one whole UTF-8 character at a time while the prefix
    // with the ellipsis still fits two lines.
    size_t best = 0, len = std::strlen(text);
    std::string trial;
    for (size_t cut = 1; cut <= len; cut++) {
        // A byte of the form 10xxxxxx continues a character, so a cut before it would split one.
        // For a two-byte letter, cut 1 is skipped and cut 2 is tried.
        if (cut < len && ((unsigned char)text[cut] & 0xC0) == 0x80) continue;
        trial.assign(text, cut);
        trial += kEllipsis;
        // The extra byte is for the closing zero. A longer prefix takes no less room, so the first
        // failure ends the search.
        if (trial.size() + 1 > size || ImGui::CalcTextSize(str_or_empty(trial.c_str()), nullptr, false, wrap_width).y > limit) break;
        best = cut;
    }
    std::snprintf(out, size, "%.*s%s", (int)best, text, kEllipsis);
    return out;
}

// Opens its modal when a job is running and the popup is not open yet, then draws the job's title,
// status and progress. It changes nothing in the model.
void draw_setup_busy_overlay(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    if (model->job_busy && !ImGui::IsPopupOpen(kOverlayId)) ImGui::OpenPopup(kOverlayId);
    ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480.0f, 0.0f));
    // When the modal is not shown, EndPopup must not be called, hence the early return.
    if (!ImGui::BeginPopupModal(kOverlayId, nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_AlwaysAutoResize))
        return;
    // The job's own title comes first, then the label of the setup button, then a general word.
    const char *head = model->job_title[0]                                   ? model->job_title
                       : model->setup_button_label && *model->setup_button_label ? model->setup_button_label
                                                                                 : "Setup";
    heading(theme, head);
    char text[256];
    std::snprintf(text, sizeof text, "Please wait — %s is working. Do not close this window.", title_name(model));
    wrapped(text);
    const char *status = model->job_status[0] ? model->job_status : "Working…";
    char cut[300];
    float wrap = ImGui::GetContentRegionAvail().x;
    // The status is cut to two lines so that a long message does not make the window jump in
    // height. If the available width comes out at 1 or less, 440 is used instead.
    setup_status_two_lines(status, wrap > 1.0f ? wrap : 440.0f, cut, sizeof cut);
    // The test runs on the full status, not the shortened one, so a warning phrase that was cut
    // off still colours the text.
    bool alarm = !std::strncmp(status, "WARNING", 7) || std::strstr(status, "Do not close") || std::strstr(status, "DO NOT");
    if (alarm)
        wrapped_colored(theme->warn, cut);
    else
        wrapped(cut);
    // Negative progress means the amount is unknown, and the spinner value moves the bar instead.
    // The empty label keeps a percentage from being printed on it.
    float fraction = model->job_progress >= 0.0f ? model->job_progress : model->job_spinner;
    ImGui::ProgressBar(fraction, ImVec2(-1.0f, 14.0f), "");
    if (model->job_message[0]) wrapped_colored(theme->warn, model->job_message);
    if (!model->job_busy) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_setup_wizard(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    // A PGO or FMV-timing job can run without a setup host: it is polled
    // and shown all the same, or the launcher would stay busy for good.
    const bool wizard = model->setup_host_present && model->setup_wizard_open;
    if (!wizard && !model->job_busy) return;
    // The poll comes before any drawing and can change the job state, so the fields are read again
    // in the next test instead of reusing the value taken above.
    job_poll(model);
    if (model->setup_host_present && model->setup_wizard_open && !model->job_busy) {
        // Also brings the wizard back after a job: the step closed its popup when the job began,
        // and it opens again here while the wizard is still marked open.
        if (!ImGui::IsPopupOpen(kWizardId)) ImGui::OpenPopup(kWizardId);
        const bool browser = browser_armed() && browser_in_wizard();
        const float width = browser ? 720.0f : 640.0f;
        ImGuiViewport *vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                                ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        // Equal minimum and maximum widths fix the width, while the height follows the content up
        // to 92% of the work area: 920 px of 1000.
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, vp->WorkSize.y * 0.92f));
        if (ImGui::BeginPopupModal(kWizardId, nullptr,
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings)) {
            bool close;
            // An in-wizard file request takes the place of the step until it is answered. It never
            // closes the popup by itself, so the player returns to the same step.
            if (browser) {
                draw_file_browser(model, theme, false);
                close = false;
            } else if (model->toolchain_step && model->setup_wizard_step == 0) {
                close = draw_tools_step(model, theme);
            } else {
                close = draw_media_step(model, theme);
            }
            // The open flag is tested again because a step may have cleared it while drawing, for
            // instance through the commit of the selection.
            if (close || !model->setup_wizard_open) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    // Tested after the steps, so a job started in this frame gets its overlay at once, with the
    // wizard popup already closed.
    if (model->job_busy) draw_setup_busy_overlay(model, theme);
}
