// Pieces shown for the other consoles the launcher serves: the "system"
// panel (BIOS choice and the FMV optimisation offer), the "solar" panel, the
// input devices a player can choose, and the two BIOS prompts. The setup
// flow's calls go through g_settings_setup_hooks, each slot null-tested.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/core/controls.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/widgets.h"

// Draws its panels and prompts anew each frame from the LauncherModel and hands choices to
// launcher_ setters, controls_ calls or these hooks, which start out null. What must outlive a
// frame sits in the model or, for the two solar text editors, in file-level variables. A BIOS
// prompt is driven by an open flag in the model: the flag opens the popup, a button's callback is
// expected to clear it, and the popup closes once it reads zero. The device list is rebuilt on
// each draw, and a pick is first assigned to the player and then, on some consoles, applied to the
// controls.
SettingsSetupHooks g_settings_setup_hooks = {};

namespace {

// A model without a profile or profile id matches no console, so the console-specific branches are
// skipped.
bool profile_is(const LauncherModel *model, const char *id) {
    return model->profile && model->profile->id && !std::strcmp(model->profile->id, id);
}

void dim(const LauncherTheme *theme, const char *text) {
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(text));
}

void dim_wrapped(const LauncherTheme *theme, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->text_dim));
    ImGui::TextWrapped("%s", str_or_empty(text));
    ImGui::PopStyleColor();
}

// Moves the cursor so that an item of the given width ends at the right
// edge, on the same line.
void right_align(float width) {
    // Zero spacing puts the cursor right at the end of the previous item, so the room measured
    // next is what that item left.
    ImGui::SameLine(0.0f, 0.0f);
    // With 300 left and a width of 96 the cursor moves by 204. With only 80 left it stays put,
    // since a negative move would draw over the previous item.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
}

// The button is still the last item on return, so a tooltip set straight afterwards belongs to it,
// enabled or not.
bool button_enabled(const char *label, ImVec2 size, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    bool clicked = ImGui::Button(str_or_empty(label), size);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

void draw_psx_bios_actions(LauncherModel *model, const LauncherTheme *theme) {
    // An empty BiosPath stands for OpenBIOS, which is why the button passes an empty string and is
    // disabled when the path is already empty.
    bool set = model->settings.BiosPath[0] != 0;
    if (button_enabled("Use OpenBIOS", ImVec2(0.0f, 34.0f), set)) launcher_select_bios_file(model, "");
    ImGui::SetItemTooltip("%s", set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    const SettingsSetupHooks &h = g_settings_setup_hooks;
    // A hook left null counts as no offer, and the panel then ends after the OpenBIOS button.
    if (!(h.pgo_offered && h.pgo_offered(model))) return;
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    dim_wrapped(theme, "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                       "rollback netplay \xE2\x80\x94 each peer may optimize independently.");
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // A disc counts only with a path, the selected mark and a size text other than "--".
    bool medium = model->rom_path[0] && model->media_selected && std::strcmp(model->media_size_text, "--") != 0;
    bool enabled = medium && !model->job_busy;
    if (button_enabled("Optimize FMV Playback", ImVec2(0.0f, 34.0f), enabled) && h.pgo_confirm_open)
        h.pgo_confirm_open(model);
    // When disabled, a running job is named before a missing disc, so with both the user reads
    // about the job.
    if (enabled)
        ImGui::SetItemTooltip("%s", "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                                    "existing generated C (no setup wizard).");
    else
        ImGui::SetItemTooltip("%s", model->job_busy ? "A build job is already running." : "Select a disc image first.");
}

// One editable text row of the solar panel: the value with "Edit", or the
// field with "Save" and "Cancel" while its editor is open.
struct SolarEditor {
    // Outlives the frame, so the field stays open until Save, Enter or Cancel.
    bool open;
    // The limit passed to the text field and to snprintf is the size of the setting's array, not
    // of this buffer, so a setting edited this way must not be longer than 16 bytes.
    char buffer[16];
};
SolarEditor g_postal, g_country;

// Draws one of two states: the open editor, which returns early, or the stored value with its Edit
// button. Typed text stays in the editor's buffer and reaches the model through store only on
// saving.
void draw_solar_text_row(LauncherModel *model, const LauncherTheme *theme, const char *label, SolarEditor &editor,
                         size_t size, const char *field_id, float min_width, const char *save, const char *cancel,
                         const char *edit, const char *value, const char *empty_text,
                         void (*store)(LauncherModel *, const char *)) {
    label_same_line(label, theme, 0.0f);
    if (editor.open) {
        // Keeps space for two buttons of 78 and the two gaps: with 300 available and a gap of 6
        // the field gets 300 - 156 - 12 = 132. Below min_width the field stops shrinking.
        float width = std::max(min_width, ImGui::GetContentRegionAvail().x - 156.0f - 2.0f * theme->gap_small);
        ImGui::SetNextItemWidth(width);
        // With EnterReturnsTrue the field reports true on Enter rather than on each keystroke, so
        // Enter acts like the Save button.
        bool enter = emoji_input_text(field_id, nullptr, editor.buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0.0f, theme->gap_small);
        if (ImGui::Button(save, ImVec2(78.0f, 28.0f)) || enter) {
            store(model, editor.buffer);
            editor.open = false;
        }
        ImGui::SameLine(0.0f, theme->gap_small);
        // The buffer can keep the abandoned text, because Edit overwrites it with the stored value
        // before the field opens again.
        if (ImGui::Button(cancel, ImVec2(78.0f, 28.0f))) editor.open = false;
        return;
    }
    if (*value)
        ImGui::TextColored(theme_color(theme->text), "%s", str_or_empty(value));
    else
        dim(theme, empty_text);
    right_align(78.0f);
    if (ImGui::Button(edit, ImVec2(78.0f, 28.0f))) {
        // Runs once, on the click, so the field starts from the stored value and later frames do
        // not overwrite what is being typed.
        std::snprintf(editor.buffer, size, "%s", value);
        editor.open = true;
    }
}

// One row of the device combo. For a remembered pad that is not plugged in, instance_id is 0 or
// the number the model kept for the player.
struct DeviceEntry {
    char guid[40];
    char name[64];
    int32_t instance_id;
    bool connected;
};

// Holds at most 32 devices, one for each GUID. The first entry for a GUID wins, so the order of
// the add calls decides which name and connection state is shown.
struct DeviceList {
    DeviceEntry rows[32];
    int count = 0;
    void add(const char *guid, const char *name, int32_t id, bool connected) {
        // An entry without a GUID is dropped, since the GUID is what finds duplicates and marks
        // the selected row; entries beyond 32 are dropped too.
        if (count >= 32 || !guid || !*guid) return;
        for (int i = 0; i < count; i++)
            if (!std::strcmp(rows[i].guid, guid)) return;
        DeviceEntry &e = rows[count++];
        std::snprintf(e.guid, sizeof e.guid, "%s", guid);
        // A missing name, an empty one and the plain "Gamepad" are all shown as "Controller".
        std::snprintf(e.name, sizeof e.name, "%s", name && *name && std::strcmp(name, "Gamepad") ? name : "Controller");
        e.instance_id = id;
        e.connected = connected;
    }
};

// Returns the first match, so of two connected pads with one GUID the later is not found. The
// pointer leads into the caller's array and is null when nothing matches.
const LauncherGamepadInfo *connected_with_guid(const LauncherGamepadInfo *pads, int count, const char *guid) {
    for (int i = 0; i < count; i++)
        if (pads[i].guid[0] && !std::strcmp(pads[i].guid, guid)) return &pads[i];
    return nullptr;
}

// Looks only at active players, at most 8, whose source is 2, the gamepad. A pad still stored for
// a player beyond the active count does not block anyone.
bool taken_by_other(const LauncherModel *model, int player, const char *guid) {
    int players = launcher_active_player_count(model);
    for (int k = 0; k < players && k < 8; k++)
        if (k != player && model->settings.Source[k] == 2 && model->settings.Guid[k][0] &&
            !std::strcmp(model->settings.Guid[k], guid))
            return true;
    return false;
}

// Lists each connected pad separately, without merging by GUID, so two identical pads can go to
// different players.
void draw_nes_pads(LauncherModel *model, int p, const LauncherGamepadInfo *pads, int count) {
    const LauncherSettings &s = model->settings;
    for (int i = 0; i < count; i++) {
        const LauncherGamepadInfo &pad = pads[i];
        // PadIndex holds the pad's id plus one, leaving 0 for "no index": pad id 0 matches a
        // stored 1. The GUID is compared only when the index is 0, so with an index set an
        // identical second pad is not marked as well.
        bool selected = s.Source[p] == 2 && ((s.PadIndex[p] != 0 && s.PadIndex[p] == (int32_t)pad.id + 1) ||
                                             (s.PadIndex[p] == 0 && s.Guid[p][0] && pad.guid[0] && !std::strcmp(s.Guid[p], pad.guid)));
        ImGui::PushID(i);
        if (ImGui::Selectable(str_or_empty(pad.name), selected))
            launcher_assign_player_device(model, p, 2, (int)pad.id, pad.name, pad.guid);
        ImGui::PopID();
    }
    if (count == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable("(no gamepad connected)", false);
        ImGui::EndDisabled();
    }
}

// The two BIOS prompts share one shape: a wrapped explanation, the selected
// path, the status line, then generate, "Use OpenBIOS" and "Cancel".
struct BiosPrompt {
    // Points into the model, so draw_bios_prompt sees a change made by a button's callback within
    // the same frame.
    const uint8_t *open_flag;
    const char *title;
    float wrap;
    const char *fixed_text;  // null: the generic switch text or the host's explanation
    const char *selection_label, *selection_empty, *path;
    // May be null, as it is copied from a hook; the button then does nothing. The next two are
    // called without a test and must be set.
    void (*generate)(LauncherModel *);
    void (*use_openbios)(LauncherModel *);
    void (*cancel)(LauncherModel *);
};

// The prompts' own closing when the setup flow installed no answer.
void close_switch_prompt(LauncherModel *model) {
    model->bios_switch_open = 0;
    // Drops the path that was waiting for an answer, so that it is not shown as the selection
    // later.
    model->bios_pending_path[0] = 0;
}

// An installed hook replaces the built-in closing entirely, so the hook itself has to clear
// bios_switch_open or the prompt stays up.
void cancel_switch(LauncherModel *model) {
    if (g_settings_setup_hooks.bios_switch_cancel)
        g_settings_setup_hooks.bios_switch_cancel(model);
    else
        close_switch_prompt(model);
}

void switch_to_openbios(LauncherModel *model) {
    // The pending switch is dropped first, so it is no longer waiting when the empty path selects
    // OpenBIOS.
    cancel_switch(model);
    launcher_select_bios_file(model, "");
}

// Follows the same rule as cancel_switch: an installed hook is responsible for clearing
// bios_prompt_open.
void close_not_ready(LauncherModel *model) {
    if (g_settings_setup_hooks.bios_prompt_close)
        g_settings_setup_hooks.bios_prompt_close(model);
    else
        model->bios_prompt_open = 0;
}

// Needs a call on each frame while the prompt may show, because the same function opens, draws and
// closes the popup.
void draw_bios_prompt(LauncherModel *model, const LauncherTheme *theme, const BiosPrompt &prompt) {
    // The test avoids reopening a popup that is already up. The title is also the popup's id, so
    // both prompts need different titles.
    if (*prompt.open_flag && !ImGui::IsPopupOpen(prompt.title)) ImGui::OpenPopup(prompt.title);
    ImGuiViewport *vp = ImGui::GetMainViewport();
    // The pivot of one half centres the window on that point. The position applies only when the
    // popup appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // ImGui wants EndPopup only after a true result, so this return must come before anything is
    // pushed.
    if (!ImGui::BeginPopupModal(str_or_empty(prompt.title), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const SettingsSetupHooks &h = g_settings_setup_hooks;
    bool can_prepare = h.can_prepare_bios && h.can_prepare_bios(model);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + prompt.wrap);
    const char *explanation = prompt.fixed_text;
    // The text is chosen in order: the prompt's own, then the host's when it can prepare this BIOS
    // and has an explanation, then the generic one.
    if (!explanation)
        explanation = can_prepare && h.bios_prepare_explanation
                          ? str_or_empty(h.bios_prepare_explanation(model))
                          : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
                            "emit its BIOS C and rebuild the game binary with your current disc and toolchain. "
                            "OpenBIOS switches never need this \xE2\x80\x94 use Use OpenBIOS instead.";
    ImGui::TextUnformatted(str_or_empty(explanation));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (*prompt.path) {
        dim(theme, prompt.selection_label);
        ImGui::SameLine();
        ImGui::TextUnformatted(str_or_empty(prompt.path));
    } else {
        dim(theme, prompt.selection_empty);
    }
    if (model->bios_status_text[0]) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->warn));
        ImGui::TextUnformatted(str_or_empty(model->bios_status_text));
        ImGui::PopStyleColor();
    }
    // Ends the wrapping started above, so it covers the texts and not the button row.
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    bool prepare_callback = h.prepare_offered && h.prepare_offered(model);
    // A host that can prepare the BIOS is enough by itself; the other way needs both a disc path
    // and the prepare offer. With the offer but no disc the button is disabled and its tooltip
    // asks for a disc.
    bool enabled = can_prepare || (model->rom_path[0] && prepare_callback);
    const char *label = can_prepare && h.bios_prepare_label ? str_or_empty(h.bios_prepare_label(model))
                                                            : "Generate & rebuild\xE2\x80\xA6";
    if (button_enabled(label, ImVec2(200.0f, 32.0f), enabled) && prompt.generate) prompt.generate(model);
    if (!enabled)
        ImGui::SetItemTooltip("%s", prepare_callback ? "Select a disc image first"
                                                     : "Generate is unavailable (project/SDK not found).\nLaunch from "
                                                       "Fennick, or run the game from its source tree (src/current).");
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS", ImVec2(130.0f, 32.0f))) prompt.use_openbios(model);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 32.0f))) prompt.cancel(model);
    // Read after the buttons, so a callback that clears the flag closes the popup in this frame.
    // Without this the popup would stay, since clearing the flag alone does not close it.
    if (!*prompt.open_flag) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

// The BIOS row shows the path or a text for the empty choice, with Browse at the right edge. The
// actions below it depend on the profile and on whether a path is set.
void draw_system_section(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    draw_section_header("SYSTEM");
    // Stays pushed until the end of the function, so a return added in between would have to pop
    // it first.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
    bool gba = profile_is(model, "gba"), psx = profile_is(model, "psx");
    const char *browse_title = gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file";
    const char *bios = model->settings.BiosPath;
    float row_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    dim(theme, "BIOS");
    ImGui::SameLine(0.0f, theme->gap);
    float text_x = ImGui::GetCursorPosX();
    char shown[512];
    // Leaves room for the 96 wide Browse button and a small gap: with 400 available and a gap of 6
    // the text gets 298. It is never given less than 50.
    float width = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96.0f - theme->gap_small);
    // An empty path reads as a missing requirement on gba, and as OpenBIOS on the other profiles.
    ellipsize_left(*bios ? bios : gba ? "Retail GBA BIOS required" : "OpenBIOS", width, shown, sizeof shown);
    ImGui::TextColored(theme_color(*bios ? theme->text : theme->text_dim), "%s", str_or_empty(shown));
    right_align(96.0f);
    if (ImGui::Button("Browse##bios", ImVec2(96.0f, 34.0f)) && g_settings_setup_hooks.pick_bios_file)
        g_settings_setup_hooks.pick_bios_file(model, browse_title, 0);
    // The psx actions show even without a path, because the FMV offer among them does not depend
    // on one. Elsewhere the only action is Clear, which needs a path to remove.
    if (psx || *bios) {
        // Lines the buttons up with the path text instead of the "BIOS" label: a row at 20 with
        // its text at 70 indents by 50. Unindent must take back the same amount.
        float indent = text_x - row_x;
        ImGui::Indent(indent);
        if (psx) {
            draw_psx_bios_actions(model, theme);
        } else {
            if (ImGui::Button("Clear##bios", ImVec2(0.0f, 34.0f))) launcher_select_bios_file(model, "");
            ImGui::SetItemTooltip("%s", gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                                            : "Stop using this BIOS and go back to the one included with this build.");
        }
        ImGui::Unindent(indent);
    }
    ImGui::PopStyleVar();
}

// Two modes share the panel: a fixed level with its slider, or live readings with postal code,
// country and full-sun strength.
void draw_solar_sensor_settings(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    LauncherSettings &s = model->settings;
    draw_section_header("SOLAR SENSOR");
    label_same_line("Light source", theme, 0.0f);
    // Right-aligns the pair of buttons, 96 + 96 = 192 plus the gap between them.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 192.0f - theme->gap_small));
    // Copied before the buttons, so both check marks show the same state even when a click changes
    // the setting between them.
    bool fixed = s.SolarFixed != 0;
    if (ImGui::Button(fixed ? "Live" : "Live \xE2\x9C\x93", ImVec2(96.0f, 28.0f))) launcher_set_solar_fixed(model, 0);
    ImGui::SetItemTooltip("Read the current sunlight where you are.");
    ImGui::SameLine(0.0f, theme->gap_small);
    if (ImGui::Button(fixed ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96.0f, 28.0f))) launcher_set_solar_fixed(model, 1);
    ImGui::SetItemTooltip("Hold a chosen level. Makes no network request.");
    // Reads the setting again rather than the copy above, so a click on either button can change
    // the rows within the same frame.
    if (s.SolarFixed) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        label_same_line("Level", theme, 0.0f);
        right_align(200.0f);
        int level = s.SolarLevel;
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_set_solar_level(model, level);
        // The live rows are not drawn in fixed mode. An editor left open keeps its state and shows
        // again when live mode returns.
        return;
    }
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    draw_solar_text_row(model, theme, "Postal code", g_postal, sizeof s.SolarPostalCode, "##solarzip", 80.0f, "Save",
                        "Cancel", "Edit", s.SolarPostalCode, "(not set \xE2\x80\x94 sensor stays dark)",
                        launcher_set_solar_postal_code);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // ImGui hides what follows "##" but uses it for the id. Both editors can be open at once, so
    // this row's buttons need ids different from those of the postal code row.
    draw_solar_text_row(model, theme, "Country", g_country, sizeof s.SolarCountry, "##solarcc", 60.0f, "Save##cc",
                        "Cancel##cc", "Edit##cc", s.SolarCountry, "us", launcher_set_solar_country);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    label_same_line("Full sun", theme, 0.0f);
    right_align(200.0f);
    // A stored value below 1 is shown as 900 and is written back only if the user moves the
    // slider.
    int watts = s.SolarFullSun < 1 ? 900 : s.SolarFullSun;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderInt("##solarfullsun", &watts, 300, 1200, "%d W/m\xC2\xB2")) launcher_set_solar_full_sun(model, watts);
    if (ImGui::IsItemHovered() && ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal))
        ImGui::SetTooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}

// Offers no device, the keyboard, then gamepads, for a player counted from 0 to 7. In Source 0
// means none, 1 the keyboard and 2 a gamepad.
void draw_controller_device_combo(LauncherModel *model, int p) {
    if (!model || p < 0 || p > 7) return;
    const LauncherSettings &s = model->settings;
    bool psx = profile_is(model, "psx");
    if (ImGui::Selectable("None", s.Source[p] == 0)) {
        launcher_assign_player_device(model, p, 0, 0, nullptr, nullptr);
        // Comes after the assignment so that the refresh works from the new device; the branches
        // below keep the same order.
        if (psx) controls_refresh_all_players(model);
    }
    // The mouse can only go with the first player; other players, and profiles without mouse play,
    // get the plain keyboard row.
    if (!model->mouse_play_offered || p != 0) {
        if (ImGui::Selectable("Keyboard", s.Source[p] == 1)) {
            launcher_assign_player_device(model, p, 1, 0, nullptr, nullptr);
            if (psx) controls_refresh_all_players(model);
        }
    } else {
        if (ImGui::Selectable("Keyboard + Mouse", s.Source[0] == 1 && s.KeyboardMouse)) launcher_assign_keyboard_mouse(model, 1);
        if (ImGui::Selectable("Keyboard", s.Source[0] == 1 && !s.KeyboardMouse)) launcher_assign_keyboard_mouse(model, 0);
    }
    const LauncherGamepadInfo *pads = nullptr;
    int count = launcher_gamepads_connected(&pads);
    // NES players choose among the connected pads alone, so the merged list below is not built for
    // them.
    if (profile_is(model, "nes")) return draw_nes_pads(model, p, pads, count);

    DeviceList list;
    if (psx) {
        // Known psx pads go in first, so that their names win over the plain connected entries and
        // unplugged ones can still be chosen.
        int known = controls_psx_known_pad_count(model);
        for (int i = 0; i < known && list.count < 32; i++) {
            char guid[40] = "", name[64] = "";
            if (!controls_psx_known_pad_at(model, i, guid, sizeof guid, name, sizeof name) || !guid[0]) continue;
            const LauncherGamepadInfo *pad = connected_with_guid(pads, count, guid);
            // A custom name is kept. Otherwise the connected pad's own name replaces the
            // remembered one, unless it is empty or just "Gamepad".
            if (pad && !controls_psx_pad_name_is_custom(model, guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad"))
                std::snprintf(name, sizeof name, "%s", pad->name);
            list.add(guid, name, pad ? (int32_t)pad->id : 0, pad != nullptr);
        }
        // Adds the player's current pad even if it is neither known nor connected, so the
        // selection stays visible; add ignores it when the GUID is already listed.
        if (s.Source[p] == 2 && s.Guid[p][0]) {
            const LauncherGamepadInfo *pad = connected_with_guid(pads, count, s.Guid[p]);
            list.add(s.Guid[p], model->pad_name[p], pad ? (int32_t)pad->id : model->pad_instance[p], pad != nullptr);
        }
    }
    // On psx this adds only pads whose GUID is not listed yet; on other profiles it is the whole
    // list. Two connected pads with one GUID share a row.
    for (int i = 0; i < count; i++) list.add(pads[i].guid, pads[i].name, (int32_t)pads[i].id, true);

    for (int i = 0; i < list.count; i++) {
        const DeviceEntry &e = list.rows[i];
        bool taken = taken_by_other(model, p, e.guid);
        char label[96];
        // A name has at most 63 characters and the suffix adds 15, so the label of 78 fits the
        // buffer.
        std::snprintf(label, sizeof label, "%s%s", e.name, e.connected ? "" : " (disconnected)");
        // The row number keeps ids apart when two devices have the same name.
        ImGui::PushID(i);
        if (taken) ImGui::BeginDisabled();
        bool chosen = ImGui::Selectable(str_or_empty(label), s.Source[p] == 2 && !std::strcmp(s.Guid[p], e.guid));
        if (taken) ImGui::EndDisabled();
        ImGui::PopID();
        if (!chosen || taken) continue;
        launcher_assign_player_device(model, p, 2, e.instance_id, e.name, e.guid);
        // psx and snes first apply the chosen pad to the player and then refresh all players, n64
        // only refreshes, and other profiles stop at the assignment.
        if (psx) {
            controls_apply_psx_pad(model, p);
            controls_refresh_all_players(model);
        } else if (profile_is(model, "n64")) {
            controls_refresh_all_players(model);
        } else if (profile_is(model, "snes")) {
            // This call counts players from 1, so player index 0 is passed as 1.
            controls_apply_snes_pad(model, p + 1);
            controls_refresh_all_players(model);
        }
    }
    if (list.count == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable("(no gamepad connected)", false);
        ImGui::EndDisabled();
    }
}

void draw_bios_switch_prompt(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    // The null text selects the host's or the generic explanation. The hook is read on each call,
    // so one installed later takes effect at the next draw.
    BiosPrompt prompt{&model->bios_switch_open, "Switch BIOS?", 420.0f, nullptr, "Selected:", "Selected: OpenBIOS", model->bios_pending_path,
                      g_settings_setup_hooks.bios_switch_apply, switch_to_openbios, cancel_switch};
    draw_bios_prompt(model, theme, prompt);
}

void draw_bios_not_ready_prompt(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    // Shows the stored BiosPath rather than a pending one, because here the BIOS is already
    // selected. The prompt stays up while bios_prompt_open is set, so an answer has to clear that
    // flag.
    BiosPrompt prompt{&model->bios_prompt_open, "BIOS not ready to Play", 440.0f,
                      "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                      "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                      "current selection.",
                      "Current selection:", "Current selection: OpenBIOS", model->settings.BiosPath,
                      g_settings_setup_hooks.bios_prompt_prepare, launcher_use_openbios, close_not_ready};
    draw_bios_prompt(model, theme, prompt);
}
