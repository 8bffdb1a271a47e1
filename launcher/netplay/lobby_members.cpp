// The seat tables of the lobby room: one row per seat with the drag handle
// and drop target for moving players, the slot, the name with the player
// menu and the memory-card toggle, the status with its tooltip, the latency
// and the host's kick button. Peer names are drawn unformatted.
#include "launcher/netplay/lobby_room.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/core/emoji.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/netplay.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/widgets.h"

namespace {

// The row height, the drop area, the drag handle and the centring of text and of the kick box all
// work from this value. Below kKickSize, the kick box would start above its row.
const float kRowHeight = 42.0f;
const float kKickSize = 34.0f;
const char *const kDash = "\xE2\x80\x94";
const char *const kBoot = "\xF0\x9F\xA5\xBE";
// Pairs the drag source with the drop target in draw_lobby_member_row. ImGui hands over a payload
// only when the two tags match, so drags of other kinds are ignored.
const char *const kPayload = "NETPLAY_MEMBER_SLOT";

void peer_text(const LauncherColor &c, const char *text) {
    char encoded[192];
    encode_emoji_text(text ? text : "", encoded, sizeof encoded);
    text_colored(c, encoded);
}

// Moves the cursor of the current cell so a text line sits centred in the
// row that starts at row_top.
void centre_text_in_row(float row_top, float text_height) {
    // row_top must be in window coordinates, as GetCursorPos returns them. Text 20 high in a row
    // starting at 100 goes to 100 + (42 - 20) * 0.5 = 111.
    ImGui::SetCursorPosY(row_top + (kRowHeight - text_height) * 0.5f);
}

// The word for the drag preview. A host who also spectates reads "Host", since that flag is tested
// first; the status cell uses the fuller rules of draw_status.
const char *status_word(const LobbyMember &m) {
    if (m.host) return "Host";
    if (m.spectator) return "Watching";
    return "Connected";
}

// Three strokes, 4 apart around the centre. They go straight to the draw list, so the invisible
// button submitted before stays ImGui's last item and the hover and drag calls after this still
// refer to it.
void draw_handle_lines(ImVec2 min, ImVec2 max, ImU32 colour) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
    for (int i = -1; i <= 1; i++)
        dl->AddLine(ImVec2(cx - 7.0f, cy + 4.0f * i), ImVec2(cx + 7.0f, cy + 4.0f * i), colour, 1.5f);
}

// Takes screen coordinates, as the item rectangle gives them. A glyph 20 wide in a box from 100 to
// 134 starts at (100 + 134 - 20) * 0.5 = 107.
void draw_emoji_centred(const char *glyph_text, ImVec2 min, ImVec2 max, ImU32 colour) {
    const char *shown = str_or_empty(glyph_text);
    ImVec2 size = ImGui::CalcTextSize(shown);
    ImGui::GetWindowDrawList()->AddText(
        ImVec2((min.x + max.x - size.x) * 0.5f, (min.y + max.y - size.y) * 0.5f), colour, shown);
}

void draw_status(const LauncherTheme *theme, const LauncherModel *model, const LobbySeatTable *table,
                 const LobbyMember &m, bool taken) {
    if (!taken) {
        text_colored(theme->text_dim, "Waiting");
        return;
    }
    bool ready_colour_ok = m.game_selected != 0;
    // The first match wins: a member lacking both mods and files reads "Needs mods", and a watcher
    // reads "Watching" whatever is missing. The missing flags affect the word only once mods_known
    // is set.
    if (m.host)
        text_colored(theme->ok, "Host");
    else if (table->spectator)
        text_colored(theme->text_dim, "Watching");
    else if (m.mods_known && m.missing_mods)
        text_colored(theme->warn, "Needs mods");
    else if (m.mods_known && m.missing_files)
        text_colored(theme->warn, "Needs files");
    else if (ready_colour_ok)
        text_colored(theme->ok, "Connected");
    else
        text_colored(theme->warn, "Not ready");

    std::string tip;
    auto add = [&tip](const std::string &line) {
        if (!tip.empty()) tip += "\n";
        tip += line;
    };
    if (!m.host) {
        if (!table->spectator && !m.game_selected && !m.missing_mods && !m.missing_files)
            add("Has not selected their copy of the game yet.");
        if (table->spectator) add("Runs the match in sync. Its controllers do not reach the game.");
        if (m.mods_known && m.missing_files && !m.missing_mods)
            add("Has to select: " + lobby_mod_names(model, m.mod_ids));
    }
    if (m.bios_reported)
        add(std::string("BIOS: ") + (m.uses_openbios ? "OpenBIOS" : "SCPH-1001") +
            (m.has_retail_bios ? "" : " (no SCPH dump)"));
    // Attaches to the last item, the status word, so no other item may be submitted in between.
    // The "%s" keeps a percent sign in a mod name from being read as a format.
    if (!tip.empty()) ImGui::SetItemTooltip("%s", str_or_empty(tip.c_str()));
}

// Draws a live kick button, or a box of the same size whose tooltip gives the reason there is
// none, so the column keeps its shape. The box is 34 high in a row of 42, so it starts 4 below
// row_top.
void draw_kick_cell(LauncherModel *, const LauncherTheme *theme, const NetplayProvider *np,
                    const LobbySeatTable *table, const LobbyMember &m, bool taken, int seat, bool is_host,
                    float row_top) {
    ImGui::SetCursorPosY(row_top + (kRowHeight - kKickSize) * 0.5f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - kKickSize) * 0.5f);
    char boot[16];
    encode_emoji_text(kBoot, boot, sizeof boot);
    if (is_host && taken && !m.host && np->kick_member) {
        // The provider gets the seat number, not the row within this table. The label has no
        // visible text, so the glyph is painted over the button afterwards.
        if (ImGui::Button("##kick", ImVec2(kKickSize, kKickSize))) np->kick_member(np->context, seat);
        draw_emoji_centred(boot, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), theme_color_u32(theme->text));
        ImGui::SetItemTooltip("Kick player");
        return;
    }
    ImGui::Dummy(ImVec2(kKickSize, kKickSize));
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(min, max, theme_color_u32(theme->border), 4.0f);
    draw_emoji_centred(boot, min, max, theme_color_u32(theme->text, 0.35f));
    // Tested in order. "Kick unavailable" is left for one case: the host looks at a seated guest,
    // but the provider has no kick_member.
    const char *why = !is_host          ? "Only the host can kick"
                      : taken && m.host ? "Cannot kick the host"
                      : taken           ? "Kick unavailable"
                      : table->spectator ? "Open seat"
                                         : "Open slot";
    ImGui::SetItemTooltip("%s", str_or_empty(why));
}

}  // namespace

// Draws rows from first_row up to but not including end_row, cut off at the table's row count, so
// a caller can spread one seat table over several ImGui tables. With 8 rows, a range of 4 to 10
// draws rows 4 to 7. first_row is used as an index and must not be negative.
void draw_lobby_member_table(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np,
                             const LobbyView *view, const char *table_id, const char *header, int table_index,
                             int first_row, int end_row) {
    LobbySeatTable tables[2];
    int count = lobby_seat_tables(view, tables);
    if (table_index < 0 || table_index >= count) return;
    const LobbySeatTable &table = tables[table_index];
    if (header && *header) text_colored(theme->text_dim, header);
    // No vertical cell padding: rows are exactly one row height.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0.0f));
    // EndTable must not be called when BeginTable returns false, but the padding pushed above
    // still has to be popped.
    if (!ImGui::BeginTable(table_id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(table.spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
    float text_height = ImGui::GetTextLineHeight();
    for (int row = first_row; row < end_row && row < table.rows; row++) {
        // Scopes the ids by seat number, so labels that repeat from row to row, such as "##kick",
        // stay distinct.
        ImGui::PushID(table.first_seat + row);
        draw_lobby_member_row(model, theme, np, &table, row, tables, count, view->is_host != 0, text_height);
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// Must run between BeginTable and EndTable. The row-wide drop area is submitted first and allows
// overlap, so the handle, menu and buttons placed on top of it can still take the mouse.
void draw_lobby_member_row(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np,
                           const LobbySeatTable *table, int row, const LobbySeatTable *tables, int table_count,
                           bool is_host, float text_height) {
    const LobbyMember &m = table->members[row];
    const bool taken = table->taken[row] != 0;
    // Drags and provider calls use this number. With first_seat 4, row 1 is seat 5, while its slot
    // label shows the prefix and 2.
    const int seat = table->first_seat + row;
    ImGui::TableNextRow(0, kRowHeight);
    ImGui::TableSetColumnIndex(0);
    // Saved because the selectable moves the cursor on. The handle returns to this spot, and the
    // other cells centre from its y.
    ImVec2 cell = ImGui::GetCursorPos();
    float row_top = cell.y;

    // The whole row takes a dragged row's seat number.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0.0f, kRowHeight));
    // The target belongs to the selectable just submitted. Accepting with default flags yields a
    // payload when the mouse is released, not while it hovers, so one drop is applied once.
    if (ImGui::BeginDragDropTarget()) {
        const ImGuiPayload *payload = ImGui::AcceptDragDropPayload(kPayload);
        if (payload && payload->DataSize == (int)sizeof(int32_t)) {
            int32_t source = 0;
            std::memcpy(&source, payload->Data, sizeof source);
            lobby_apply_drop(model, np, source, seat, tables, table_count, is_host);
        }
        ImGui::EndDragDropTarget();
    }

    // Drag handle.
    ImGui::SetCursorPos(cell);
    // The host can drag any occupied row if the provider can move members; other players can drag
    // just their own, if it can take or swap seats. A fixed row still gets its button, so the
    // layout does not change.
    bool draggable = taken && ((is_host && np->move_member) || (m.is_local && (np->take_seat || np->request_seat_swap)));
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28.0f, kRowHeight));
    draw_handle_lines(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                      theme_color_u32(draggable ? theme->text_dim : theme->border));
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource()) {
            int32_t payload = seat;
            // ImGui copies the payload, so a local variable will do. The items submitted up to
            // EndDragDropSource form the preview that follows the mouse.
            ImGui::SetDragDropPayload(kPayload, &payload, sizeof payload);
            char slot[16];
            std::snprintf(slot, sizeof slot, "%s%d", table->prefix, row + 1);
            ImGui::TextUnformatted(str_or_empty(slot));
            ImGui::SameLine();
            peer_text(theme->text, m.name);
            ImGui::SameLine();
            text_colored(theme->text_dim, status_word(m));
            ImGui::EndDragDropSource();
        }
    }

    // Slot.
    ImGui::TableSetColumnIndex(1);
    centre_text_in_row(row_top, text_height);
    char slot[16];
    std::snprintf(slot, sizeof slot, "%s%d", table->prefix, row + 1);
    ImGui::TextUnformatted(str_or_empty(slot));

    // Name.
    ImGui::TableSetColumnIndex(2);
    centre_text_in_row(row_top, text_height);
    if (taken) {
        draw_country_flag(theme, m.country);
        peer_text(theme->text, m.name);
        if (!m.is_local) draw_player_menu(model, theme, m.account_id, m.name, nullptr);
        int memcard = local_memcard_state(model);
        // The toggle belongs to seat 1 of a player table, the member its texts call P2. A local
        // card state other than 0 or 1 hides it.
        if (!table->spectator && seat == 1 && np->set_memcard_offer && (memcard == 0 || memcard == 1)) {
            ImGui::SameLine();
            draw_lobby_memcard_toggle(model, theme, np, &m, is_host);
        }
    } else {
        text_colored(theme->text_dim, table->spectator ? "Open seat" : "Open slot");
    }

    // Status.
    ImGui::TableSetColumnIndex(3);
    centre_text_in_row(row_top, text_height);
    draw_status(theme, model, table, m, taken);

    // Latency.
    ImGui::TableSetColumnIndex(4);
    centre_text_in_row(row_top, text_height);
    // A negative round trip counts as unknown, while 0 is drawn as "0 ms".
    if (!taken || m.is_local || m.rtt_ms < 0) {
        text_colored(theme->text_dim, kDash);
    } else {
        char latency[24];
        std::snprintf(latency, sizeof latency, "%d ms", m.rtt_ms);
        ImGui::TextUnformatted(latency);
    }

    // Kick.
    ImGui::TableSetColumnIndex(5);
    draw_kick_cell(model, theme, np, table, m, taken, seat, is_host, row_top);
}

void draw_lobby_memcard_toggle(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np,
                               const LobbyMember *member, bool is_host) {
    if (!model || !np || !member) return;
    void *ctx = np->context;
    const LobbyMember &m = *member;
    // A provider without the policy hook counts as allowing guest cards.
    bool allowed = !np->get_memcard_policy || np->get_memcard_policy(ctx) != 0;
    bool lit = m.can_bring_memcard && m.has_memcard && m.offers_memcard && allowed;
    bool own = m.is_local != 0;
    // Members can flip their own offer when they have a card to bring. The host can act on
    // another's card only through the policy: off while it is lit, on again while the policy is
    // off. A card that is allowed but not offered ignores the host's click.
    bool clickable = (own && m.can_bring_memcard && m.has_memcard) || (is_host && (lit || !allowed));

    ImVec2 size(26.0f, 18.0f);
    float line_h = ImGui::GetTextLineHeight();
    ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::SetCursorPosY(cursor.y + (line_h - size.y) * 0.5f);
    // Submitted even when not clickable, so hovering still shows the tooltip; the click itself is
    // dropped.
    bool clicked = ImGui::InvisibleButton("##p2_memcard", size) && clickable;
    bool hovered = ImGui::IsItemHovered();
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();

    // A card outline with a notched top-right corner.
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float notch = 5.0f;
    // Clockwise from the top left, with the cut corner as two points. AddConvexPolyFilled needs a
    // convex outline in order.
    ImVec2 shape[5] = {min, ImVec2(max.x - notch, min.y), ImVec2(max.x, min.y + notch), max, ImVec2(min.x, max.y)};
    if (lit) {
        dl->AddConvexPolyFilled(shape, 5, theme_color_u32(theme->accent, hovered ? 0.55f : 0.35f));
        dl->AddPolyline(shape, 5, theme_color_u32(theme->accent), ImDrawFlags_Closed, 1.0f);
    } else {
        const LauncherColor &outline = hovered && clickable                           ? theme->text
                                       : m.has_memcard || (!allowed && m.can_bring_memcard) ? theme->text_dim
                                                                                          : theme->border;
        dl->AddPolyline(shape, 5, theme_color_u32(outline), ImDrawFlags_Closed, 1.0f);
    }

    const char *click_tail = clickable ? "\nClick to turn it off." : "";
    char tip[512];
    if (lit) {
        std::snprintf(tip, sizeof tip,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      m.name, click_tail);
    } else if (!allowed) {
        if (m.can_bring_memcard)
            std::snprintf(tip, sizeof tip,
                          "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                          "choices only.%s",
                          is_host ? "\nClick to allow P2's card." : "");
        else
            std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", m.name);
    } else if (!m.can_bring_memcard) {
        std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", m.name);
    } else if (!m.has_memcard) {
        if (own)
            std::snprintf(tip, sizeof tip, "%s",
                          "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the "
                          "match.");
        else
            std::snprintf(tip, sizeof tip, "%s has no slot-1 memory card to bring.", m.name);
    } else if (own) {
        std::snprintf(tip, sizeof tip, "%s",
                      "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for "
                      "games like Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on.");
    } else {
        std::snprintf(tip, sizeof tip, "%s has a memory card but has not offered it. Only %s can turn\nthat on.",
                      m.name, m.name);
    }
    ImGui::SetItemTooltip("%s", str_or_empty(tip));

    if (!clicked) return;
    if (own) {
        // The own case comes first, so hosts at their own card flip the offer, not the policy. The
        // last value reverses the present offer: 1 for a card not yet offered, 0 for an offered
        // one.
        if (np->set_memcard_offer) np->set_memcard_offer(ctx, local_memcard_state(model) > 0 ? 1 : 0, m.offers_memcard ? 0 : 1);
    } else if (is_host && np->set_memcard_policy) {
        // With the icon unlit, a host's click gets this far only while the policy is off, so 1
        // turns it back on.
        np->set_memcard_policy(ctx, lit ? 0 : 1);
    }
}
