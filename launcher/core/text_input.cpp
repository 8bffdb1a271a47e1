// SDL text events and the clipboard, converted at the edge between the
// desktop (real emoji) and ImGui (glyph codes, which typed and pasted text
// carries as stand-ins; see emoji_field.h).
#include "launcher/core/text_input.h"

#include <SDL.h>
#include <imgui.h>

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

// The joined text of a run of text events, encoded and cut into events like
// the run's first on whole characters.
void push_text_run(const SDL_Event &first, const std::string &text, std::vector<SDL_Event> *events) {
    if (text.empty()) return;
    std::vector<char> encoded(text.size() + 1);
    emoji_input_encode(text.c_str(), encoded.data(), encoded.size());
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

}  // namespace

void text_input_poll_events(std::vector<SDL_Event> *events) {
    SDL_Event event, first{};
    std::string run;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_TEXTINPUT) {
            if (run.empty()) first = event;
            run += event.text.text;
            continue;
        }
        push_text_run(first, run, events);
        run.clear();
        events->push_back(event);
    }
    push_text_run(first, run, events);
}

void text_input_use_clipboard() {
    ImGuiIO &io = ImGui::GetIO();
    io.GetClipboardTextFn = clipboard_get;
    io.SetClipboardTextFn = clipboard_set;
    io.ClipboardUserData = nullptr;
}
