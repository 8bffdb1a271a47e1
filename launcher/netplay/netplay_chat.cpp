// The chat panel shared by the server chat and the lobby chat, the
// right-click player menu, the "Ignored & Blocked" and "Report Message"
// dialogs, and handing the blocked account ids to the provider. Chat lines
// are peers' texts: drawn unformatted, never a format, id or path.
#include "launcher/netplay/netplay.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/widgets.h"

namespace {

// Pairs the code handed to the provider with the label shown in the combo. Position in the table
// matters, since model->report_reason is an index into it.
struct ReportReason {
    const char *code, *label;
};
// Seven entries, indices 0 to 6. The range check and the combo loop in draw_report_message_dialog
// spell out 6 and 7, so adding or removing a reason means changing both there.
const ReportReason kReasons[] = {{"harassment", "Harassment"},     {"hate_speech", "Hate speech"},
                                 {"threats", "Threats"},           {"sexual_content", "Sexual content"},
                                 {"spam", "Spam"},                 {"cheating_claim", "Cheating claim"},
                                 {"other", "Something else"}};

// Includes the terminating zero, hence 255 bytes of text; at three bytes a glyph that is 85 emoji.
const size_t kChatShownBytes = 256;

// What the provider was last given, kept for the whole process so that sync_blocked_ids can tell a
// changed list from an unchanged one.
struct BlockedSync {
    char last[10496];
    // Kept apart from the text because an empty list is a valid one: last starts out empty too, so
    // comparing texts alone would never send a first empty list.
    bool sent = false;
} g_sync;

// Trims blanks (spaces, tabs, line ends) from both ends, in place.
char *strip(char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
    // For "  hi \n" the pointer has moved past two blanks, n starts at 4 and the loop cuts it to
    // 2, leaving "hi". An all-blank text arrives here with n at 0 and comes back empty.
    size_t n = std::strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
    // Points into the caller's buffer, possibly past its start, so it lives only as long as that
    // buffer.
    return s;
}

}  // namespace

// Rebuilds the joined list on each call but hands it over only when it differs from the last one
// sent or after the connection was seen down, so repeated calls cause no repeated sends.
void sync_blocked_ids(LauncherModel *model) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np || !np->set_blocked_ids) return;
    // A provider without is_connected counts as disconnected, so it is never sent a list.
    if (!np->is_connected || !np->is_connected(np->context)) {
        g_sync.sent = false;  // sent again after every reconnect
        return;
    }
    // Sized from g_sync.last so that the whole-buffer copy below stays within both arrays.
    char ids[sizeof g_sync.last];
    moderation_blocked_ids(ids, sizeof ids);
    if (g_sync.sent && !std::strcmp(ids, g_sync.last)) return;
    np->set_blocked_ids(np->context, ids);
    std::memcpy(g_sync.last, ids, sizeof ids);
    g_sync.sent = true;
}

// Hangs the menu on the item drawn just before the call, so the caller must draw the player's name
// immediately ahead of it. A null or empty message_id leaves out the report entry.
void draw_player_menu(LauncherModel *model, const LauncherTheme *theme, const char *account_id, const char *name,
                      const char *message_id) {
    if (!model || model->netplay_mode != NETPLAY_MODE_ONLINE) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    const char *shown = name && *name ? name : "Player";
    char encoded[160];
    encode_emoji_text(shown, encoded, sizeof encoded);
    text_colored(theme->text_dim, encoded);
    ImGui::Separator();
    if (!account_id || !*account_id) {
        text_colored(theme->text_dim, "Signed-out players cannot be ignored:");
        text_colored(theme->text_dim, "there is no account to remember.");
    } else {
        // Read once per frame and used by both entries. Ignore toggles 0 and 1 and is greyed out
        // at 2; Block turns 0 or 1 into 2, and 2 into 0, so unblocking does not bring back an
        // earlier ignore.
        int s = moderation_state(account_id);
        if (ImGui::MenuItem("Ignore Player", nullptr, s != 0, s != 2))
            moderation_set(account_id, name, s == 0 ? MODERATION_IGNORED : MODERATION_NONE);
        ImGui::SetItemTooltip("%s", s == 2 ? "Already blocked, which includes this"
                                           : "Hide their chat. They can still be in your lobby.");
        if (ImGui::MenuItem("Block Player", nullptr, s == 2))
            moderation_set(account_id, name, s == 2 ? MODERATION_NONE : MODERATION_BLOCKED);
        ImGui::SetItemTooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
        const NetplayProvider *np = netplay_provider_of(model);
        if (message_id && *message_id && np && np->report_message) {
            ImGui::Separator();
            if (ImGui::MenuItem("Report Message...")) {
                // The dialog is drawn from the model in later frames, when the chat line may no
                // longer be there, so id and name are copied. Reason, note and error are cleared
                // so nothing carries over from an earlier report.
                netplay_copy_text(model->report_message_id, sizeof model->report_message_id, message_id);
                netplay_copy_text(model->report_name, sizeof model->report_name, shown);
                model->report_reason = 0;
                model->report_note[0] = 0;
                model->report_error[0] = 0;
                model->report_open = 1;
            }
            ImGui::SetItemTooltip("Send this line to the server's moderation queue. The server records what IT "
                                  "relayed, not text from here.");
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Moderation list...")) model->moderation_list_open = 1;
    }
    ImGui::EndPopup();
}

// Draws the log, then the input row. The caller owns input, scroll and focus and must keep them
// between frames: scroll holds the last sequence number seen, and focus asks for the keyboard
// once.
void draw_chat_panel(LauncherModel *model, const LauncherTheme *theme, const ChatChannel *channel, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char *input, size_t input_size, int *scroll, unsigned char *focus) {
    if (!model || !channel || !input || !input_size || !scroll || !focus) return;
    // Both chats use the same inner widget names, so the caller's id keeps their state apart.
    ImGui::PushID(id);
    text_colored(theme->header, title);
    ImGui::Spacing();
    // Leaves room for the input row: with 400 free and a frame height of 23 the log gets 367. It
    // never drops below 80, even in a very short window.
    float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f));
    ImGui::BeginChild("##chat_log", ImVec2(0.0f, log_h), true);
    ImGui::PushTextWrapPos(0.0f);
    int count = channel->count ? channel->count(channel->context) : 0;
    int last_sequence = *scroll;
    bool any = false;
    for (int i = 0; i < count && channel->get; i++) {
        ChatLine line;
        std::memset(&line, 0, sizeof line);
        if (!channel->get(channel->context, i, &line)) continue;
        // The texts come from the provider, so each array is terminated here before it is read as
        // a string.
        line.author_name[sizeof line.author_name - 1] = 0;
        line.message_id[sizeof line.message_id - 1] = 0;
        line.author_account_id[sizeof line.author_account_id - 1] = 0;
        line.text[sizeof line.text - 1] = 0;
        // Taken before the moderation check, so a hidden line still counts as seen.
        last_sequence = line.sequence;
        char text[512];
        encode_emoji_text(line.text, text, sizeof text);
        if (line.system) {
            text_colored(theme->text_dim, text);
            any = true;
            continue;
        }
        // System lines were handled above and own lines are exempt, so only other players' lines
        // can be hidden. Ignored and blocked both count as listed.
        if (!line.own && moderation_is_listed(line.author_account_id)) continue;
        any = true;
        char name[160];
        encode_emoji_text(line.author_name[0] ? line.author_name : "?", name, sizeof name);
        // Every line opens its menu under the same popup name; the index gives each its own id.
        ImGui::PushID(i);
        text_colored(line.own ? theme->ok : theme->accent, name);
        if (!line.own) draw_player_menu(model, theme, line.author_account_id, line.author_name, line.message_id);
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextUnformatted(str_or_empty(text));
        ImGui::PopID();
    }
    // Also shown when lines exist but all of them are hidden.
    if (!any) text_colored(theme->text_dim, empty_text);
    // Compares for difference, not for greater, so a sequence that starts over also scrolls to the
    // end. With no lines the value equals *scroll and nothing moves.
    if (last_sequence != *scroll) {
        ImGui::SetScrollHereY(1.0f);
        *scroll = last_sequence;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80.0f);
    // Applies to the next widget, so it must come directly before the text box; cleared at once so
    // that it does not take the keyboard every frame.
    if (*focus) {
        ImGui::SetKeyboardFocusHere();
        *focus = 0;
    }
    // The box shows up to 255 bytes, where an emoji is one glyph of three;
    // the input buffer holds their text.
    bool submit = emoji_input_text_shown("##chat_edit", hint, input, input_size, kChatShownBytes,
                                         ImGuiInputTextFlags_EnterReturnsTrue);
    // Enter ends editing, so the box asks for the keyboard back on the next frame.
    if (submit) *focus = 1;
    ImGui::SameLine();
    if (ImGui::Button("Send", ImVec2(72.0f, 0.0f))) submit = true;
    if (submit) {
        // Trimming works on a copy, so the player's text stays as typed if sending fails. A blank
        // message is neither sent nor cleared.
        char typed[1024];
        netplay_copy_text(typed, sizeof typed, input);
        char *message = strip(typed);
        if (*message) {
            // A channel without send takes the failure path: the status line shows failure_text
            // and the input is kept.
            int status = channel->send ? channel->send(channel->context, message) : -1;
            if (status != 0)
                netplay_set_status(model, failure_text);
            else
                input[0] = 0;
        }
    }
    ImGui::PopID();
}

void draw_moderation_list_dialog(LauncherModel *model, const LauncherTheme *theme) {
    const char *title = "Ignored & Blocked";
    if (!begin_centered_modal(title, model->moderation_list_open, 520.0f)) return;
    if (moderation_count() > 0) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 490.0f);
        ImGui::TextUnformatted("Names are only labels -- the list follows the account, so renaming does not escape it.");
        ImGui::PopTextWrapPos();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableHeadersRow();
            // The count is read again on each pass, and every row is fetched as local copies of
            // its texts.
            for (int i = 0; i < moderation_count(); i++) {
                char id[40], label[64];
                int state = 0;
                if (!moderation_get(i, id, sizeof id, label, sizeof label, &state)) continue;
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                char encoded[160];
                encode_emoji_text(label[0] ? label : "(unknown)", encoded, sizeof encoded);
                ImGui::TextUnformatted(encoded);
                ImGui::TableSetColumnIndex(1);
                if (state == MODERATION_BLOCKED)
                    text_colored(theme->warn, "Blocked");
                else
                    text_colored(theme->text_dim, "Ignored");
                ImGui::TableSetColumnIndex(2);
                bool removed = ImGui::Button("Remove", ImVec2(84.0f, 0.0f));
                ImGui::PopID();
                // Acted on after PopID, so leaving the loop keeps the id stack balanced; EndTable
                // still runs. The remaining rows are drawn again next frame.
                if (removed) {
                    moderation_set(id, "", MODERATION_NONE);
                    break;  // the list changed under the table
                }
            }
            ImGui::EndTable();
        }
    } else {
        ImGui::TextUnformatted("Nobody is ignored or blocked.");
        ImGui::TextUnformatted("Right-click a player's name to add one.");
    }
    // Clears the flag before end_modal reads it, so closing takes effect in this frame.
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) model->moderation_list_open = 0;
    end_modal(model->moderation_list_open);
}

void draw_report_message_dialog(LauncherModel *model, const LauncherTheme *theme) {
    const char *title = "Report Message";
    if (!begin_centered_modal(title, model->report_open, 520.0f)) return;
    ImGui::TextUnformatted("Reporting a message from");
    ImGui::SameLine();
    char encoded[160];
    encode_emoji_text(model->report_name, encoded, sizeof encoded);
    ImGui::TextUnformatted(encoded);
    // The value indexes kReasons directly below, so anything outside 0 to 6 falls back to the
    // first reason.
    if (model->report_reason < 0 || model->report_reason > 6) model->report_reason = 0;
    ImGui::TextUnformatted("Reason");
    ImGui::SetNextItemWidth(260.0f);
    if (ImGui::BeginCombo("##report_reason", kReasons[model->report_reason].label)) {
        for (int i = 0; i < 7; i++)
            if (ImGui::Selectable(kReasons[i].label, i == model->report_reason)) model->report_reason = i;
        ImGui::EndCombo();
    }
    ImGui::TextUnformatted("Anything to add (optional)");
    ImGui::SetNextItemWidth(460.0f);
    emoji_input_text("##report_note", "What happened, in a sentence", model->report_note, sizeof model->report_note);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted("The server already has the message and records its own copy, along with a little of the "
                           "conversation around it. Nothing is sent from here except the reason and your note.");
    ImGui::PopTextWrapPos();
    if (model->report_error[0]) text_colored(theme->warn, model->report_error);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) model->report_open = 0;
    ImGui::SameLine();
    const NetplayProvider *np = netplay_provider_of(model);
    // Also guards the call below: a disabled button never reports a click, so np and
    // report_message are not touched when either is null.
    bool can_send = np && np->report_message && model->report_message_id[0];
    if (!can_send) ImGui::BeginDisabled();
    if (ImGui::Button("Send Report", ImVec2(150.0f, 0.0f))) {
        // The provider takes an array of ids with a count; this dialog passes exactly one.
        const char *ids[1] = {model->report_message_id};
        // Sends the reason's code, not its label. On failure the dialog stays open with reason and
        // note intact, so the player can try again.
        if (np->report_message(np->context, ids, 1, kReasons[model->report_reason].code, model->report_note) != 0) {
            netplay_copy_text(model->report_error, sizeof model->report_error,
                              "Could not send the report. Are you still connected?");
        } else {
            model->report_open = 0;
            netplay_set_status(model, "Report sent to the moderation queue.");
        }
    }
    if (!can_send) ImGui::EndDisabled();
    end_modal(model->report_open);
}

// Drops the remembered list and the sent flag, so the next sync while connected sends again.
void netplay_chat_reset_for_test() { g_sync = BlockedSync{}; }
