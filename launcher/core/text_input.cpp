// SDL text events and the clipboard, converted at the edge between the
// desktop (real emoji) and ImGui (glyph codes, which typed and pasted text
// carries as stand-ins; see emoji_field.h).
#include "launcher/core/text_input.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"

namespace {

// The encoded clipboard text handed to ImGui; it stays valid until the next read.
std::string g_pasted;

// The end of the typed text that may still grow into one emoji sequence
// (emoji_open_tail_length), with the text event it came in and the field
// that was taking text then (0: none yet). It goes ahead of the next text;
// it is let go alone only where the field's input ends.
std::string g_held;
SDL_Event g_held_event;
ImGuiID g_held_field = 0;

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

// The joined text of a run of text events, encoded and cut into events like
// the run's first on whole characters. A sequence let go unfinished leaves
// out the characters above U+FFFF that no glyph stands for (its open tags,
// a lone regional indicator): ImGui keeps 16-bit characters and would show
// U+FFFD for each.
void push_text_run(const SDL_Event &first, const std::string &text, std::vector<SDL_Event> *events,
                   bool unfinished = false) {
    if (text.empty()) return;
    std::vector<char> encoded(text.size() + 1);
    emoji_input_encode(text.c_str(), encoded.data(), encoded.size());
    if (unfinished) {
        const size_t length = std::strlen(encoded.data());
        size_t out = 0;
        for (size_t at = 0; at < length;) {
            size_t used = 0;
            const uint32_t c = utf8_decode_one(encoded.data() + at, length - at, &used);
            if (!used) used = 1;
            if (c <= 0xFFFF) {
                std::memmove(encoded.data() + out, encoded.data() + at, used);
                out += used;
            }
            at += used;
        }
        encoded[out] = 0;
    }
    const char *rest = encoded.data();
    size_t left = SDL_strlen(rest);
    while (left > 0) {
        SDL_Event e = first;
        size_t n = left < sizeof e.text.text ? left : utf8_cut_length(rest, sizeof e.text.text - 1);
        SDL_memcpy(e.text.text, rest, n);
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

// Whether an event leaves a field's input going, so that an unfinished
// sequence waits across it for its next piece: the keys pressed and
// released while typing it (key-by-key input and code-point entry put
// them between the pieces), pointer movement and the wheel, an input
// method's composition, and window news other than losing the keyboard.
// Return, Tab and Escape end the input (send, next field, close), as do a
// click, a pad and everything else.
bool keeps_input_going(const SDL_Event &event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        switch (event.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_RETURN2:
        case SDLK_KP_ENTER:
        case SDLK_TAB:
        case SDLK_ESCAPE:
            return false;
        default:
            return true;
        }
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_TEXTEDITING:
    case SDL_KEYMAPCHANGED:
        return true;
    case SDL_WINDOWEVENT:
        return event.window.event != SDL_WINDOWEVENT_FOCUS_LOST && event.window.event != SDL_WINDOWEVENT_CLOSE &&
               event.window.event != SDL_WINDOWEVENT_HIDDEN && event.window.event != SDL_WINDOWEVENT_MINIMIZED;
    default:
        return false;
    }
}

// The run's text up to its open end, which stays in the run.
void push_finished_text(const SDL_Event &first, std::string *run, std::vector<SDL_Event> *events) {
    const size_t open = emoji_open_tail_length(run->data(), run->size());
    push_text_run(first, run->substr(0, run->size() - open), events);
    run->erase(0, run->size() - open);
}

// Lets the whole run go: its open end alone, as far as ImGui can keep it.
void let_go(const SDL_Event &first, std::string *run, std::vector<SDL_Event> *events) {
    push_finished_text(first, run, events);
    push_text_run(first, *run, events, true);
    run->clear();
}

// The text field taking typed text now (as the last frame left it), 0 when
// none.
ImGuiID field_taking_text() {
    if (!ImGui::GetCurrentContext()) return 0;
    const ImGuiID id = ImGui::GetActiveID();
    return id && ImGui::GetInputTextState(id) ? id : 0;
}

}  // namespace

void text_input_poll_events(std::vector<SDL_Event> *events) {
    SDL_Event event, first = g_held_event;
    std::string run;
    run.swap(g_held);
    // The field it was held for closed or lost the keyboard meanwhile.
    const ImGuiID field = field_taking_text();
    if (g_held_field && field != g_held_field) let_go(first, &run, events);
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_TEXTINPUT) {
            if (run.empty()) first = event;
            run += event.text.text;
            continue;
        }
        // Key-by-key input and code-point entry send a sequence's pieces a
        // frame or more apart, with keys in between: an end that the next
        // piece may complete waits for it until the field's input ends.
        if (keeps_input_going(event))
            push_finished_text(first, &run, events);
        else
            let_go(first, &run, events);
        events->push_back(event);
    }
    push_finished_text(first, &run, events);
    g_held = run;
    g_held_event = first;
    g_held_field = run.empty() ? 0 : field;
}

void text_input_use_clipboard() {
    ImGuiIO &io = ImGui::GetIO();
    io.GetClipboardTextFn = clipboard_get;
    io.SetClipboardTextFn = clipboard_set;
    io.ClipboardUserData = nullptr;
}
