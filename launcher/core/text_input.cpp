// SDL text events and the clipboard, converted at the edge between the
// desktop (real emoji) and ImGui (glyph codes, which typed and pasted text
// carries as stand-ins; see emoji_field.h). Encoding never lengthens a
// text, so an event's encoded text fits its own array.
#include "launcher/core/text_input.h"

#include <SDL.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"

namespace {

// The encoded clipboard text handed to ImGui; it stays valid until the next read.
std::string g_pasted;

const char *clipboard_get(void *) {
    char *text = SDL_GetClipboardText();
    std::vector<char> encoded(text ? SDL_strlen(text) + 1 : 1);
    emoji_input_encode(text, encoded.data(), encoded.size());
    SDL_free(text);
    g_pasted = encoded.data();
    return g_pasted.c_str();
}

void clipboard_set(void *, const char *text) {
    std::vector<char> plain(decode_emoji_text_length(text) + 1);
    decode_emoji_text(text, plain.data(), plain.size());
    SDL_SetClipboardText(plain.data());
}

}  // namespace

void text_input_encode_event(SDL_Event *event) {
    if (!event || event->type != SDL_TEXTINPUT) return;
    char encoded[sizeof event->text.text];
    emoji_input_encode(event->text.text, encoded, sizeof encoded);
    SDL_memcpy(event->text.text, encoded, sizeof encoded);
}

void text_input_use_clipboard() {
    ImGuiIO &io = ImGui::GetIO();
    io.GetClipboardTextFn = clipboard_get;
    io.SetClipboardTextFn = clipboard_set;
    io.ClipboardUserData = nullptr;
}
