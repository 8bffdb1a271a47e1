// SDL text events and the clipboard, converted at the edge between the
// desktop (real emoji) and ImGui (glyph codes, which typed and pasted text
// carries as stand-ins; see emoji_field.h).
#include "launcher/core/text_input.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"

namespace {

// The encoded clipboard text handed to ImGui; it stays valid until the next read.
std::string g_pasted;

const char *clipboard_get(void *) {
    char *text = SDL_GetClipboardText();
    g_pasted.clear();
    // A paste the field cannot take whole reads as empty, which ImGui
    // ignores, and queues no glyph codes.
    if (emoji_input_takes(text)) {
        std::vector<char> encoded(text ? SDL_strlen(text) + 1 : 1);
        emoji_input_encode(text, encoded.data(), encoded.size());
        g_pasted = encoded.data();
    }
    SDL_free(text);
    return g_pasted.c_str();
}

// A text event encoded: glyph codes and their stand-ins take no more bytes
// than what they stand for, so the encoded text fits the event.
void push_text(const SDL_Event &typed, std::vector<SDL_Event> *events) {
    SDL_Event e = typed;
    emoji_input_encode(typed.text.text, e.text.text, sizeof e.text.text);
    if (e.text.text[0]) events->push_back(e);
}

void clipboard_set(void *, const char *text) {
    std::vector<char> plain(decode_emoji_text_length(text) + 1);
    decode_emoji_text(text, plain.data(), plain.size());
    SDL_SetClipboardText(plain.data());
}

}  // namespace

namespace {

// An event that is one step of the player's: a text typed, or a key or
// mouse button state, which ImGui sees once a frame (and it takes a
// frame's text before its keys). A frame takes one step, so that each edit
// a field sees is one step; a key's repeat changes no state (ImGui repeats
// a held key itself).
bool is_step(const SDL_Event &e) {
    switch (e.type) {
    case SDL_KEYDOWN: return !e.key.repeat;
    case SDL_TEXTINPUT:
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONDOWN: return true;
    default: return false;
    }
}

}  // namespace

void text_input_take_frame(TextInputWaiting *waiting, std::vector<SDL_Event> *events) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) waiting->push_back(event);
    bool stepped = false;
    while (!waiting->empty()) {
        const SDL_Event &e = waiting->front();
        if (is_step(e) && stepped) break;
        stepped = stepped || is_step(e);
        if (e.type == SDL_TEXTINPUT) push_text(e, events);
        else events->push_back(e);
        waiting->pop_front();
    }
}

void text_input_process_event(const SDL_Event &event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
    ImGuiIO &io = ImGui::GetIO();
    const Uint16 mod = event.key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}

void text_input_use_clipboard() {
    ImGuiIO &io = ImGui::GetIO();
    io.GetClipboardTextFn = clipboard_get;
    io.SetClipboardTextFn = clipboard_set;
    io.ClipboardUserData = nullptr;
}
