// Controllers card, player slots and accessory cards. Only the selected
// tab persists (process-wide); everything else is read from the model each
// frame and changed through the player-input and accessory operations.
#include "launcher/pages/controllers_card.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/panels.h"
#include "launcher/pages/widgets.h"

// Draws the player tabs, the selected player's slot panel and the accessory cards with ImGui, from
// the model and in immediate mode. draw_controllers_card limits the player count, repairs the
// shared tab index, then draws the tabs, the panel and, when the slot's accessory row has a card
// function, that card beside or below the panel. draw_tpak_panel lays out the same cards as a
// grid. Clicks go out through launcher calls, and file choices come back later through callbacks.
// This table joins the parts: its function pointer decides whether a slot gets a card.
const AccessoryKind accessory_kinds[2] = {{0, "None", nullptr}, {1, "Transfer Pak", draw_tpak_cartridge_card}};

namespace {

// Counts from 0. controllers_select_player stores its argument unchecked, so this can be out of
// range until draw_controllers_card resets it to 0 before using it as an index.
int g_selected_player_tab = 0;

// The result points into the given path and lives only as long as it does. Both separators count,
// so "roms\a.gb" gives "a.gb"; null gives an empty string.
const char *base_name(const char *path) {
    const char *name = path ? path : "";
    for (const char *c = name; *c; c++)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

// Must be true before the controller_types array is read; it covers a missing profile, a missing
// array and a zero count.
bool has_type_list(const LauncherModel *m) {
    return m->profile && m->profile->controller_types && m->profile->controller_type_count > 0;
}

// Leaves four colours on the ImGui style stack, so each caller has to pop exactly four after its
// button.
void push_button_colours(const LauncherColor &normal, const LauncherColor &hover, const LauncherColor &active,
                         const LauncherColor &text) {
    ImGui::PushStyleColor(ImGuiCol_Button, theme_color(normal));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme_color(hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme_color(active));
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(text));
}

const LauncherTexture *pad_picture(const LauncherModel *m, int player) {
    const LauncherTextureSet &t = g_launcher_textures;
    const SystemProfile *p = m->profile;
    // A keyboard on a system without a type list is shown as the digital pad whatever port type is
    // stored. This matches draw_stick_mode_combo, which disables "Analog" in the same case.
    bool keyboard_without_types = m->settings.Source[player] == 1 && !has_type_list(m);
    if (p && p->pad_image_analog && (m->settings.PortDeviceType[player] == 2 || keyboard_without_types))
        return &t.pad_digital;
    if (p && p->pad_image_analog) return &t.pad_analog;
    return &t.pad;
}

// The seat (from 0) of this player in the netplay session: the settled
// launch's seat, else the seat of the lobby member with the local name (its
// index when the seat is unknown), else 0.
int local_netplay_seat(const LauncherModel *model) {
    const NetplayProvider *np = model->netplay_provider;
    if (!np) return 0;
    NetplayLaunch launch;
    // Zeroed first, so a provider that leaves the struct untouched reads as having no valid
    // launch.
    std::memset(&launch, 0, sizeof launch);
    if (np->get_launch) np->get_launch(np->context, &launch);
    if (launch.valid && launch.local_seat >= 0)
        return launch.local_seat;
    const char *name = model->settings.PlayerName;
    if (!*name && np->get_default_player_name) name = np->get_default_player_name(np->context);
    if (!name) name = "";
    // Stops here without a name, because an empty one would match a lobby member whose name is
    // empty too.
    if (!*name || !np->member_count || !np->get_member) return 0;
    int count = np->member_count(np->context);
    for (int i = 0; i < count; i++) {
        LobbyMember member;
        std::memset(&member, 0, sizeof member);
        if (!np->get_member(np->context, i, &member)) continue;
        // Forces a terminator so that strcmp cannot run past the array. The first matching member
        // wins when two share a name.
        member.name[sizeof member.name - 1] = 0;
        if (!std::strcmp(member.name, name)) return member.seat >= 0 ? member.seat : i;
    }
    return 0;
}

}  // namespace

// Points into the static table and is never null, so callers read label and card without a check.
const AccessoryKind *accessory_kind_of_slot(const LauncherModel *model, int slot) {
    int state = launcher_get_pak_slot_state(model, slot);
    return state == 1 ? &accessory_kinds[1] : &accessory_kinds[0];
}

void draw_player_tabs(LauncherModel *model, const LauncherTheme *theme, int players) {
    float avail = ImGui::GetContentRegionAvail().x;
    // Shares the row after the 4-pixel gaps, capped at 120. With 400 pixels, four players get (400
    // - 12) / 4 = 97 each, while two would get 198 and are held to 120. The division needs players
    // to be at least 1.
    float w = std::min(120.0f, (avail - 4.0f * (players - 1)) / players);
    for (int i = 0; i < players; i++) {
        if (i) ImGui::SameLine(0.0f, 4.0f);
        bool selected = i == g_selected_player_tab;
        bool has_source = model->settings.Source[i] != 0;
        if (selected)
            push_button_colours(theme->accent, theme->accent, theme->accent, theme->on_accent);
        else
            push_button_colours(theme->button, theme->button_hover, theme->accent,
                                has_source ? theme->text : theme->text_dim);
        char label[48];
        // ImGui builds the ID from the part starting at "###", so the button's identity depends on
        // the index and not on the visible text.
        std::snprintf(label, sizeof label, "%s %d###ptab%d", "PLAYER", i + 1, i);
        if (ImGui::Button(str_or_empty(label), ImVec2(w, 30.0f))) g_selected_player_tab = i;
        ImGui::PopStyleColor(4);
    }
}

void draw_stick_mode_combo(LauncherModel *model, const LauncherTheme *theme, int player, float width) {
    // Keeps the index within the eight entries used for the per-player settings arrays.
    int p = clamp_int(player, 0, 7);
    struct Option {
        int id;
        const char *label;
    } options[8];
    int n = 0;
    if (has_type_list(model)) {
        // The local array holds eight options, so types after the eighth are not offered.
        for (int i = 0; i < model->profile->controller_type_count && n < 8; i++)
            options[n++] = {model->profile->controller_types[i].type_id, model->profile->controller_types[i].label};
    } else {
        options[n++] = {1, "Analog"};
        options[n++] = {2, "D-Pad"};
    }
    bool keyboard_without_types = model->settings.Source[p] == 1 && !has_type_list(model);
    // n is never 0 here: a type list has at least one entry and the fallback adds two. A width of
    // 204 with two options gives 100 each.
    float w = (width - 4.0f * (n - 1)) / n;
    ImGui::PushID("stick_mode");
    for (int i = 0; i < n; i++) {
        if (i) ImGui::SameLine(0.0f, 4.0f);
        // The index in the ID stack keeps two options with the same label apart.
        ImGui::PushID(i);
        if (keyboard_without_types && options[i].id == 1) {
            push_button_colours(theme->button, theme->button, theme->button, theme->text_dim);
            // This branch never calls launcher_set_port_type, so "Analog" cannot be chosen for a
            // keyboard when there is no type list. It still pushes four colours, as the shared pop
            // below expects.
            ImGui::BeginDisabled();
            ImGui::Button(options[i].label, ImVec2(w, 28.0f));
            ImGui::EndDisabled();
        } else {
            bool on = model->settings.PortDeviceType[p] == options[i].id;
            if (on)
                push_button_colours(theme->accent, theme->accent, theme->accent, theme->on_accent);
            else
                push_button_colours(theme->button, theme->button_hover, theme->accent, theme->text);
            if (ImGui::Button(options[i].label, ImVec2(w, 28.0f))) launcher_set_port_type(model, p, options[i].id);
        }
        ImGui::PopStyleColor(4);
        ImGui::PopID();
    }
    ImGui::PopID();
}

void draw_pak_kind_combo(LauncherModel *model, int slot, float width) {
    ImGui::PushID("pak");
    // Read once before the list is drawn. The model only offers a toggle, so both entries compare
    // against this value: picking the current entry does nothing, and at most one toggle happens
    // per frame.
    bool on = launcher_get_pak_slot_state(model, slot) == 1;
    const AccessoryKind *kind = accessory_kind_of_slot(model, slot);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", kind->label)) {
        if (ImGui::Selectable("None", !on) && on) launcher_toggle_pak_slot(model, slot);
        if (ImGui::Selectable("Transfer Pak", on) && !on) launcher_toggle_pak_slot(model, slot);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

// Nests two children: a transparent outer one that fixes the width and a bordered inner one that
// grows with its content. The slot number in both names lets draw_tpak_panel draw several in one
// window.
void draw_player_pak_child(LauncherModel *model, const LauncherTheme *theme, int slot, float width) {
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "pk%d", slot);
    std::snprintf(inner, sizeof inner, "pak%d", slot);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChildCompat(outer, ImVec2(width, 0.0f), ImGuiChildFlags_AutoResizeY);
    // The background colour is taken when the child begins, so popping it here leaves the inner
    // child with the normal one.
    ImGui::PopStyleColor();
    const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
    ImGui::BeginChildCompat(inner, ImVec2(0.0f, 0.0f), flags);
    ImGui::PushID(slot);
    const AccessoryKind *kind = accessory_kind_of_slot(model, slot);
    draw_player_header(slot, kind->label);
    if (kind->card) kind->card(model, theme, slot);
    ImGui::PopID();
    // Children close in reverse order, and each end call repeats the name and flags of its begin
    // call.
    ImGui::EndChildCompat(inner, flags);
    ImGui::EndChildCompat(outer, ImGuiChildFlags_AutoResizeY);
}

void player_slot_title(const LauncherModel *model, int player, char *out, size_t size) {
    // Seats count from 0 and titles from 1, so a local seat of 2 shows "PLAYER 3 / NETPLAY" on the
    // first panel. Other players keep their own number.
    if (player == 0 && model->netplay_enabled)
        std::snprintf(out, size, "%s %d / %s", "PLAYER", local_netplay_seat(model) + 1, "NETPLAY");
    else
        std::snprintf(out, size, "%s %d", "PLAYER", player + 1);
}

void draw_player_slot_panel(LauncherModel *model, const LauncherTheme *theme, int player, float width) {
    int p = clamp_int(player, 0, 7);
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
    ImGui::BeginChildCompat(id, ImVec2(width, 0.0f), flags);
    ImGui::PushID(p);
    char title[64];
    player_slot_title(model, p, title, sizeof title);
    draw_section_header(title);

    const LauncherTexture *picture = pad_picture(model, p);
    float avail = ImGui::GetContentRegionAvail().x;
    // Width the picture will cover in a 120 by 78 box, needed to centre it. A 400 by 200 texture
    // scales by min(0.3, 0.39) to 120 wide, a 200 by 200 one by 0.39 to 78. Without a usable
    // texture the full 120 is assumed.
    float pic_w = 120.0f;
    if (picture->id && picture->width > 0 && picture->height > 0)
        pic_w = picture->width * std::min(120.0f / picture->width, 78.0f / picture->height);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - pic_w) * 0.5f));
    draw_image_fit(*picture, 120.0f, 78.0f);
    // ImGui has already added the item spacing below the picture, so subtracting it makes this
    // spacer end 6 pixels below, provided the spacing is no larger than 6.
    ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));

    if (model->controller_type_choice && model->per_port_controller_types) {
        draw_stick_mode_combo(model, theme, p, ImGui::GetContentRegionAvail().x);
        ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
    }
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::BeginCombo("##src", str_or_empty(launcher_player_source_label(model, p)))) {
        draw_controller_device_combo(model, p);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));

    float row_w = ImGui::GetContentRegionAvail().x;
    // Two halves and one gap fill the row: 208 pixels with a gap of 8 give 100 each.
    float half = row_w * 0.5f - theme->gap_small * 0.5f;
    if (ImGui::Button("Configure", ImVec2(half, 32.0f))) launcher_open_controller_page(model, p);
    ImGui::SameLine(0.0f, theme->gap_small);
    ImVec2 status = ImGui::GetCursorScreenPos();
    const char *word = launcher_player_status_label(model, p);
    // The dot and its colour depend on this exact word, so a change to the label in
    // launcher_player_status_label has to be made here as well.
    bool connected = !std::strcmp(word, "connected");
    ImVec2 word_size = ImGui::CalcTextSize(str_or_empty(word));
    // Dot of 10, space of 8, then the word; this is why the text below starts at x + 18. The group
    // is centred in its half, and 16 is the middle of the 32-pixel row.
    float group_w = 10.0f + 8.0f + word_size.x;
    float x = status.x + std::max(0.0f, (half - group_w) * 0.5f), cy = status.y + 16.0f;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (connected)
        dl->AddCircleFilled(ImVec2(x + 5.0f, cy), 5.0f, theme_color_u32(theme->ok));
    else
        dl->AddCircle(ImVec2(x + 5.0f, cy), 5.0f, theme_color_u32(theme->text_dim), 0, 1.5f);
    dl->AddText(ImVec2(x + 18.0f, cy - word_size.y * 0.5f), theme_color_u32(connected ? theme->ok : theme->text_dim),
                word);
    // Drawing through the draw list does not move the cursor, so this reserves the area the status
    // covers.
    ImGui::Dummy(ImVec2(half, 32.0f));

    // The player index doubles as the accessory slot index, so players beyond the slot count get
    // no accessory choice.
    if (p < launcher_get_pak_slot_count(model)) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
        draw_pak_kind_combo(model, p, ImGui::GetContentRegionAvail().x);
    }
    ImGui::PopID();
    ImGui::EndChildCompat(id, flags);
}

int controllers_selected_player(void) { return g_selected_player_tab; }
void controllers_select_player(int player) { g_selected_player_tab = player; }

void draw_controllers_card(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme || model->accessory_panel_mode) return;
    // The lower bound keeps the tab width division valid; the upper one matches the 0 to 7 clamp
    // in the slot panel.
    int players = std::clamp(launcher_active_player_count(model), 1, 8);
    if (g_selected_player_tab < 0 || g_selected_player_tab >= players) g_selected_player_tab = 0;
    // Taken before the tabs are drawn, so a click on a tab changes the panel from the next frame
    // on.
    int p = g_selected_player_tab;
    if (players > 1) {
        draw_player_tabs(model, theme, players);
        ImGui::Dummy(ImVec2(0.0f, theme->gap_small - ImGui::GetStyle().ItemSpacing.y));
    }
    float w = ImGui::GetContentRegionAvail().x;
    bool has_slot = p < launcher_get_pak_slot_count(model);
    // Side by side needs at least 300 pixels for each half: with a gap of 16, a width of 616
    // splits into 300 and 300, and 615 stacks them.
    bool split = has_slot && w >= theme->gap + 600.0f;
    // Depends on the slot existing, not on a card being shown, so the panel keeps its width when
    // the accessory is switched on or off.
    float panel_w = split ? (w - theme->gap) / 2.0f : w;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChildCompat("pc", ImVec2(panel_w, 0.0f), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    draw_player_slot_panel(model, theme, p, ImGui::GetContentRegionAvail().x);
    ImGui::EndChildCompat("pc", ImGuiChildFlags_AutoResizeY);
    // The kind is looked up after the panel is drawn, because the combo inside it may just have
    // toggled the slot.
    if (has_slot && accessory_kind_of_slot(model, p)->card) {
        if (split)
            ImGui::SameLine(0.0f, theme->gap);
        else
            ImGui::Dummy(ImVec2(0.0f, theme->gap - ImGui::GetStyle().ItemSpacing.y));
        draw_player_pak_child(model, theme, p, panel_w);
    }
}

void draw_controller_panel(LauncherModel *model, const LauncherTheme *theme) { draw_controllers_card(model, theme); }

void draw_tpak_panel(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    // At most four cards are collected, the same limit that draw_tpak_cartridge_card accepts.
    int slots[4], n = 0;
    int count = launcher_get_pak_slot_count(model);
    for (int i = 0; i < count && n < 4; i++)
        if (accessory_kind_of_slot(model, i)->card) slots[n++] = i;
    if (!n) return;
    float w = ImGui::GetContentRegionAvail().x, gap = theme->gap;
    // Columns of at least 300 pixels that fit, where c columns need c - 1 gaps. With 700 pixels
    // and a gap of 16, 716 / 316 gives 2, and each card is 342 wide. The result is at least 1, and
    // no more than n, so that fewer cards share the whole row.
    int c = std::min(n, std::max(1, (int)std::floor((w + gap) / (300.0f + gap))));
    float card_w = (w - (c - 1) * gap) / c;
    if (card_w < 1.0f) card_w = w;
    for (int i = 0; i < n; i++) {
        // The first card of each later row gets a vertical spacer; the others continue the current
        // line.
        if (i % c != 0)
            ImGui::SameLine(0.0f, gap);
        else if (i > 0)
            ImGui::Dummy(ImVec2(0.0f, gap - ImGui::GetStyle().ItemSpacing.y));
        draw_player_pak_child(model, theme, slots[i], card_w);
    }
}

void draw_tpak_cartridge_card(LauncherModel *model, const LauncherTheme *theme, int slot) {
    // Guards the per-slot model arrays indexed below.
    if (slot < 0 || slot > 3) return;
    const LauncherTextureSet &t = g_launcher_textures;
    float d = std::min(420.0f, ImGui::GetContentRegionAvail().x);
    // Width of the column right of the picture, which starts 100 pixels in. A card of 420 leaves
    // 320; a narrow one still gets 80, even if that runs past the card.
    float g = std::max(80.0f, d - 100.0f);
    // The card is placed by absolute offsets from this corner, since the picture and the text
    // column stand side by side.
    ImVec2 top = ImGui::GetCursorPos();
    draw_image_fit(t.tpak_empty, 88.0f, 112.0f);
    bool has_pak = model->pak_paths[slot][0] != 0;
    bool valid = has_pak && model->pak_info_valid[slot];
    const PakInfo &info = model->pak_info[slot];
    // Values outside 1 to 4, or info that is not valid, select picture 0, which keeps the texture
    // index in range.
    int colour = valid && info.cart_colour >= 1 && info.cart_colour <= 4 ? info.cart_colour : 0;
    float col_x = top.x + 100.0f;
    ImGui::SetCursorPos(ImVec2(col_x, top.y));
    draw_image_fit(t.carts[colour], 28.0f, 28.0f);
    char text[160];
    ImGui::SetCursorPos(ImVec2(col_x + 32.0f, top.y + 2.0f));
    if (!has_pak) {
        ImGui::TextColored(theme_color(theme->text_dim), "%s", "Empty");
    } else {
        // Without a valid title the file name stands in for it.
        const char *title = valid && info.cart_title[0] ? info.cart_title : base_name(model->pak_paths[slot]);
        char title_copy[128];
        utf8_copy_chars(title, 127, title_copy, sizeof title_copy);
        ImGui::TextUnformatted(str_or_empty(ellipsize_left(title_copy, g - 32.0f, text, 128)));
    }
    ImGui::SetCursorPos(ImVec2(col_x + 32.0f, top.y + 2.0f + ImGui::GetFontSize() + 4.0f));
    // When the save has a name but no ID, the shorter format ignores the extra argument, which
    // printf permits. The precisions cap the fields at 31 and 15 bytes, and the escaped bytes are
    // a UTF-8 middle dot.
    char line[160];
    if (!has_pak)
        std::snprintf(line, sizeof line, "%s", "No cartridge");
    else if (valid && info.save_name[0])
        std::snprintf(line, sizeof line, info.save_id[0] ? "%.31s  \xC2\xB7  ID %.15s" : "%.31s", info.save_name,
                      info.save_id);
    else
        std::snprintf(line, sizeof line, "%s", "No save data");
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(ellipsize_left(line, g - 32.0f, text, 128)));
    ImGui::SetCursorPos(ImVec2(col_x, top.y + 48.0f));
    // The callback holds the model pointer and a copy of the slot, so the model must still exist
    // when the dialog answers. A null path leaves the slot unchanged.
    if (ImGui::Button(has_pak ? "Change cartridge..." : "Insert cartridge...", ImVec2(g, 28.0f)))
        request_open_file(model, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                          [model, slot](const char *path) {
                              if (path) launcher_set_pak_path(model, slot, path);
                          });
    if (has_pak) {
        ImGui::SetCursorPos(ImVec2(col_x, top.y + 80.0f));
        if (ImGui::Button("Remove", ImVec2(g, 26.0f))) {
            launcher_clear_pak_slot(model, slot);
            // The slot stays switched on, now empty.
            if (launcher_get_pak_slot_state(model, slot) != 1) launcher_toggle_pak_slot(model, slot);
        }
    }
    // Returns to the left edge below both columns: the picture box ends at 112 and the "Remove"
    // button at 80 + 26 = 106.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 122.0f));
    // Uses the value read at the top, so the save section is still drawn in the frame where
    // "Remove" was clicked.
    if (!has_pak) return;
    ImGui::TextColored(theme_color(theme->text_dim), "%s", "Battery save");
    const char *aux = model->pak_aux_paths[slot];
    ImGui::TextUnformatted(
        str_or_empty(ellipsize_left(*aux ? base_name(aux) : "Default (runtime chooses)", d, text, 160)));
    float bw = (d - theme->gap_small) / 2.0f;
    if (ImGui::Button("Browse save...", ImVec2(bw, 26.0f)))
        request_open_file(model, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                          [model, slot](const char *path) {
                              if (path) launcher_set_pak_aux_path(model, slot, path);
                          });
    ImGui::SameLine(0.0f, theme->gap_small);
    // Stores an empty path, which the label above shows as the default.
    if (ImGui::Button("Use default", ImVec2(bw, 26.0f))) launcher_set_pak_aux_path(model, slot, "");
}
