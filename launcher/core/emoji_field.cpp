// Launcher text fields with emoji. Each U+FFFC in the input that reaches a
// field's character filter takes the next entry of one queue: the glyph code
// it stands for, or U+FFFC for a U+FFFC that was typed as such. ImGui
// filters typed characters in order and the pasted text right after them,
// so the queue's order is the input's order.
#include "launcher/core/emoji_field.h"

#include <imgui.h>

#include <cstring>
#include <deque>
#include <vector>

#include "launcher/core/emoji.h"

namespace {

const uint32_t kStandIn = 0xFFFC;  // OBJECT REPLACEMENT CHARACTER

std::deque<uint32_t> g_queued;

// The caller's own callback, called for the events it asked for.
struct FieldCallback {
    int (*callback)(ImGuiInputTextCallbackData *);
    void *user;
    int flags;
};

int field_callback(ImGuiInputTextCallbackData *data) {
    const FieldCallback *caller = static_cast<const FieldCallback *>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter && data->EventChar == kStandIn && !g_queued.empty()) {
        data->EventChar = (ImWchar)g_queued.front();
        g_queued.pop_front();
    }
    if (!caller->callback || !(data->EventFlag & caller->flags)) return 0;
    data->UserData = caller->user;
    return caller->callback(data);
}

}  // namespace

bool emoji_input_text(const char *id, const char *hint, char *buffer, size_t size, int flags,
                      int (*callback)(ImGuiInputTextCallbackData *), void *user) {
    // Encoding never lengthens a text, so the encoded form fits the size.
    std::vector<char> encoded(size ? size : 1);
    encode_emoji_text(buffer, encoded.data(), encoded.size());
    FieldCallback caller{callback, user, callback ? flags : 0};
    bool answer = ImGui::InputTextWithHint(id, hint, encoded.data(), size,
                                           flags | ImGuiInputTextFlags_CallbackCharFilter, field_callback, &caller);
    if (ImGui::IsItemEdited()) decode_emoji_text(encoded.data(), buffer, size);
    return answer;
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
