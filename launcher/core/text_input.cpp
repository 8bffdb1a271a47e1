// SDL text events and the clipboard, converted at the edge between the
// desktop (real emoji) and ImGui (glyph codes, which typed and pasted text
// carries as stand-ins; see emoji_field.h).
#include "launcher/core/text_input.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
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

// An event that is one step of the player's: a text typed, a key's press or
// a mouse button's press. ImGui sees key and button states once a frame,
// and takes a frame's text before its keys, so a frame takes one step, and
// each edit a field sees is one step. A key's repeat changes no state
// (ImGui repeats a held key itself).
bool is_step(const SDL_Event &e) {
    return e.type == SDL_TEXTINPUT || e.type == SDL_MOUSEBUTTONDOWN || (e.type == SDL_KEYDOWN && !e.key.repeat);
}

}  // namespace

void text_input_take_frame(TextInputWaiting *waiting, std::vector<SDL_Event> *events) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) waiting->push_back(event);
    bool stepped = false;
    // Keys pressed or let go in this frame: a key changes its state once a
    // frame, so that a press and its release are both seen.
    std::vector<SDL_Scancode> keys;
    while (!waiting->empty()) {
        const SDL_Event &e = waiting->front();
        const bool key = e.type == SDL_KEYUP || (e.type == SDL_KEYDOWN && !e.key.repeat);
        if (is_step(e) && stepped) break;
        if (key && std::find(keys.begin(), keys.end(), e.key.keysym.scancode) != keys.end()) break;
        if (key) keys.push_back(e.key.keysym.scancode);
        stepped = stepped || is_step(e);
        if (e.type == SDL_TEXTINPUT) push_text(e, events);
        else events->push_back(e);
        waiting->pop_front();
    }
}

bool text_input_steps_waiting(const TextInputWaiting &waiting) {
    return std::any_of(waiting.begin(), waiting.end(), is_step);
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
