// Launcher text fields with emoji. Each U+FFFC in the input that reaches a
// field's character filter takes the next entry of one queue: the glyph code
// it stands for, or U+FFFC for a U+FFFC that was typed as such. ImGui
// filters typed characters in order and the pasted text right after them,
// so the queue's order is the input's order. Every field encodes its text
// again on each edit, whatever frames its pieces came in.
#include "launcher/core/emoji_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "launcher/core/emoji.h"

namespace {

const uint32_t kStandIn = 0xFFFC;  // OBJECT REPLACEMENT CHARACTER

std::deque<uint32_t> g_queued;

// One field while it is drawn: the caller's own callback (called for the
// events it asked for) and the room of the caller's buffer.
struct Field {
    int (*callback)(ImGuiInputTextCallbackData *);
    void *user;
    int flags;
    ImGuiID id;
    size_t size;
};

// The field being drawn, which a paste read from the clipboard goes into.
const Field *g_drawn = nullptr;

// Plain bytes of the field's text without its selection, which typed or
// pasted text replaces.
size_t kept_plain_bytes(const Field &field) {
    const ImGuiInputTextState *state = ImGui::GetInputTextState(field.id);
    if (!state) return 0;
    int lo = std::min(state->Stb.select_start, state->Stb.select_end);
    int hi = std::max(state->Stb.select_start, state->Stb.select_end);
    size_t total = 0;
    for (int i = 0; i < state->CurLenW; i++)
        if (i < lo || i >= hi) total += emoji_plain_bytes(state->TextW[i]);
    return total;
}

int field_callback(ImGuiInputTextCallbackData *data) {
    const Field *field = static_cast<const Field *>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        if (data->EventChar == kStandIn && !g_queued.empty()) {
            data->EventChar = (ImWchar)g_queued.front();
            g_queued.pop_front();
        }
        // ImGui counts a glyph as its three encoded bytes; the buffer keeps
        // the sequence's plain text. Typed characters are inserted one by
        // one, so the field's text is current at each; a paste was measured
        // whole when it was read.
        if (kept_plain_bytes(*field) + emoji_plain_bytes(data->EventChar) >= field->size) return 1;
    }
    // Every edit encodes the field's text again, so pieces of one emoji
    // sequence that came in apart (a joiner and the next emoji a frame
    // later) become its one glyph.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) emoji_input_edit_callback(data);
    if (!field->callback || !(data->EventFlag & field->flags)) return 0;
    data->UserData = field->user;
    return field->callback(data);
}

}  // namespace

bool emoji_input_text(const char *id, const char *hint, char *buffer, size_t size, int flags,
                      int (*callback)(ImGuiInputTextCallbackData *), void *user) {
    return emoji_input_text_shown(id, hint, buffer, size, size, flags, callback, user);
}

bool emoji_input_text_shown(const char *id, const char *hint, char *buffer, size_t size, size_t shown_size, int flags,
                            int (*callback)(ImGuiInputTextCallbackData *), void *user) {
    std::vector<char> encoded(shown_size ? shown_size : 1);
    encode_emoji_text(buffer, encoded.data(), encoded.size());
    Field field{callback, user, callback ? flags : 0, ImGui::GetID(id), size};
    g_drawn = &field;
    bool answer = ImGui::InputTextWithHint(id, hint, encoded.data(), shown_size,
                                           flags | ImGuiInputTextFlags_CallbackCharFilter |
                                               ImGuiInputTextFlags_CallbackEdit,
                                           field_callback, &field);
    g_drawn = nullptr;
    if (ImGui::IsItemEdited()) decode_emoji_text(encoded.data(), buffer, size);
    return answer;
}

bool emoji_input_takes(const char *text) {
    if (!g_drawn || !text) return true;
    // What the field's filter keeps: single-line fields drop control
    // characters.
    size_t length = std::strlen(text), bytes = 0;
    for (size_t pos = 0; pos < length;) {
        size_t used = 0;
        uint32_t c = utf8_decode_one(text + pos, length - pos, &used);
        if (c >= 0x20) bytes += used ? used : 1;
        pos += used ? used : 1;
    }
    return kept_plain_bytes(*g_drawn) + bytes < g_drawn->size;
}

void emoji_input_encode(const char *text, char *buffer, size_t size) {
    encode_emoji_text(text, buffer, size);
    size_t length = std::strlen(buffer);
    for (size_t pos = 0; pos < length;) {
        size_t used = 0;
        uint32_t c = utf8_decode_one(buffer + pos, length - pos, &used);
        if (emoji_is_glyph_code(c) || c == kStandIn) {
            g_queued.push_back(c);
            utf8_encode_one(kStandIn, buffer + pos, used);
        }
        pos += used ? used : 1;
    }
}

void emoji_input_forget() { g_queued.clear(); }
