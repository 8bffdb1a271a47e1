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

#include "base/text.h"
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

// A run of text events joined and encoded as one text, so that an emoji
// sequence SDL cut between two events (SDL 2's holds 31 bytes) stays whole,
// then cut again into events like the run's first on whole characters.
void push_text_run(const SDL_Event &first, const std::string &text, std::vector<SDL_Event> *events) {
    std::vector<char> encoded(text.size() + 1);
    emoji_input_encode(text.c_str(), encoded.data(), encoded.size());
    const char *rest = encoded.data();
    for (size_t left = std::strlen(rest); left > 0;) {
        SDL_Event e = first;
        const size_t n = left < sizeof e.text.text ? left : utf8_cut_length(rest, sizeof e.text.text - 1);
        std::memcpy(e.text.text, rest, n);
        e.text.text[n] = 0;
        events->push_back(e);
        rest += n;
        left -= n;
    }
}

void clipboard_set(void *, const char *text) {
    std::vector<char> plain(decode_emoji_text_length(text) + 1);
    decode_emoji_text(text, plain.data(), plain.size());
    SDL_SetClipboardText(plain.data());
}

// An event that is one step of the player's: a text typed, a key's press or
// a mouse button's press. ImGui sees key and button states once a frame,
// and takes a frame's text before its keys, so a frame takes one step, and
// each edit a field sees is one step. A run of text events with nothing
// between them is one text, as the desktop cut it. A key's repeat changes
// no state (ImGui repeats a held key itself).
bool is_step(const SDL_Event &e) {
    return e.type == SDL_TEXTINPUT || e.type == SDL_MOUSEBUTTONDOWN || (e.type == SDL_KEYDOWN && !e.key.repeat);
}

}  // namespace

void text_input_take_frame(TextInputWaiting *waiting, std::vector<SDL_Event> *events) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) waiting->push_back(event);
    bool stepped = false, in_text = false;
    SDL_Event first{};
    std::string run;
    // Keys pressed or let go in this frame: a key changes its state once a
    // frame, so that a press and its release are both seen.
    std::vector<SDL_Scancode> keys;
    while (!waiting->empty()) {
        const SDL_Event &e = waiting->front();
        const bool key = e.type == SDL_KEYUP || (e.type == SDL_KEYDOWN && !e.key.repeat);
        const bool text = e.type == SDL_TEXTINPUT;
        if (is_step(e) && stepped && !(text && in_text)) break;
        if (key && std::find(keys.begin(), keys.end(), e.key.keysym.scancode) != keys.end()) break;
        if (key) keys.push_back(e.key.keysym.scancode);
        stepped = stepped || is_step(e);
        if (text) {
            if (!in_text) first = e;
            run += e.text.text;
        } else {
            if (in_text) push_text_run(first, run, events);
            run.clear();
            events->push_back(e);
        }
        in_text = text;
        waiting->pop_front();
    }
    if (in_text) push_text_run(first, run, events);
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
