// Generated typing in the launcher's text fields, in process: each field of
// the six that take typed text (its id, room and flags as the pages draw
// it) over SDL's queue, the launcher's text input (text_input_poll_events)
// and ImGui's SDL back end, one event group a frame as a player's keyboard
// sends them. Random mixes of text pieces (emoji sequences cut at random
// points, flags, tags, regional indicators, joiners, combining marks),
// editing keys, shortcuts, pastes, modifier presses, pad events and pointer
// moves are checked after every step against a plain text field given the
// same keys: what the field holds (and hands to the page) and what it shows
// is the model's text, never U+FFFD for a code point typed, and its cursor
// and selection are the model's. Which code points the font draws as one
// glyph (where the cursor keys stop) comes from the emoji list, as a plain
// field takes it from its font. The seed is printed; TALVEX_GEN_CASES and
// TALVEX_GEN_SEED ask for more cases or one seed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/text_input.h"
#include "support/offscreen_imgui.h"
#include "support/typing_model.h"

namespace {

// One field as its page draws it.
struct FieldSpec {
    const char *name, *id;
    size_t size, shown_size;
    int flags;
    const char *had;  // its text when the player comes to it
};

const FieldSpec kFields[] = {
    {"player name", "##player_name", 64, 64, ImGuiInputTextFlags_EnterReturnsTrue, ""},
    {"server chat", "##chat_edit", 1024, 256, ImGuiInputTextFlags_EnterReturnsTrue, ""},
    {"lobby name", "##host_lobby_name", 96, 96, 0, "Ann's Lobby"},
    {"lobby password", "##host_password", 64, 64, ImGuiInputTextFlags_Password, ""},
    {"lobby chat", "##lobby_chat_edit", 1024, 256, ImGuiInputTextFlags_EnterReturnsTrue, ""},
    {"Join Direct address", "##join_host", 64, 64, 0, ""},
};

// The field in an offscreen launcher window, fed through SDL's queue.
class FieldRig {
public:
    // Each rig's field is new to ImGui (its id under the serial number).
    FieldRig(const FieldSpec &spec, int serial) : spec_(spec), serial_(serial) {
        std::snprintf(buffer_, sizeof buffer_, "%s", spec.had);
    }
    // One launcher frame: the queued events through the launcher's text
    // input and ImGui's back end (a key released in the frame it was
    // pressed waits for the next, as the launcher does), then the field.
    void frame() {
        emoji_input_forget();
        std::vector<SDL_Event> events, later;
        text_input_poll_events(&events);
        std::set<SDL_Scancode> down;
        for (SDL_Event &e : events) {
            if (e.type == SDL_KEYUP && down.count(e.key.keysym.scancode)) {
                later.push_back(e);
                continue;
            }
            if (e.type == SDL_KEYDOWN) down.insert(e.key.keysym.scancode);
            ImGui_ImplSDL2_ProcessEvent(&e);
        }
        for (SDL_Event &e : later) SDL_PushEvent(&e);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("##typing", nullptr, ImGuiWindowFlags_NoDecoration);
        if (focus_) ImGui::SetKeyboardFocusHere();
        focus_ = false;
        ImGui::PushID(serial_);
        emoji_input_text_shown(spec_.id, nullptr, buffer_, spec_.size, spec_.shown_size, spec_.flags);
        ImGui::PopID();
        ImGui::End();
        ImGui::Render();
    }
    // Takes the keyboard with the cursor after the field's text, as a click
    // past its end does (a field taken by code has its text selected).
    void focus() {
        focus_ = true;
        frame();
        frame();
        key(SDLK_END, 0);
    }
    // Plays one step: its events, a frame apart where a keyboard puts
    // frames between them.
    void play(const TypingStep &step) {
        SDL_Event e{};
        switch (step.kind) {
        case TypingStep::Text:
            e.type = SDL_TEXTINPUT;
            for (size_t at = 0; at < step.text.size();) {
                const size_t n = std::min(step.text.size() - at, sizeof e.text.text - 1);
                std::snprintf(e.text.text, sizeof e.text.text, "%s", step.text.substr(at, n).c_str());
                SDL_PushEvent(&e);
                at += n;
            }
            frame();
            return;
        case TypingStep::Key:
        case TypingStep::Paste:
            if (step.kind == TypingStep::Paste) SDL_SetClipboardText(step.text.c_str());
            key(step.key, step.modifiers);
            return;
        case TypingStep::Modifier:
            key(SDLK_LSHIFT, KMOD_LSHIFT);
            return;
        case TypingStep::Pad:
            if (step.button >= 0) {
                e.type = SDL_CONTROLLERBUTTONDOWN;
                e.cbutton.button = (Uint8)step.button;
                e.cbutton.state = SDL_PRESSED;
                SDL_PushEvent(&e);
                e.type = SDL_CONTROLLERBUTTONUP;
                e.cbutton.state = SDL_RELEASED;
            } else {
                e.type = SDL_CONTROLLERAXISMOTION;
                e.caxis.axis = (Uint8)step.axis;
                e.caxis.value = (Sint16)step.value;
            }
            SDL_PushEvent(&e);
            frame();
            return;
        case TypingStep::Pointer:
            e.type = SDL_MOUSEMOTION;
            e.motion.x = step.x;
            e.motion.y = step.y;
            SDL_PushEvent(&e);
            frame();
            return;
        case TypingStep::Frames:
            for (int i = 0; i < step.value; i++) frame();
            return;
        }
    }
    // What the page reads from the field.
    std::string held() const { return buffer_; }
    // What the field shows: ImGui's own text of the active field.
    std::vector<ImWchar> shown() const {
        const ImGuiInputTextState &state = GImGui->InputTextState;
        return std::vector<ImWchar>(state.TextW.Data, state.TextW.Data + state.CurLenW);
    }
    int cursor() const { return GImGui->InputTextState.Stb.cursor; }
    // The selection's ends in order; the cursor twice without one.
    std::pair<int, int> selection() const {
        const ImGuiInputTextState &state = GImGui->InputTextState;
        if (state.Stb.select_start == state.Stb.select_end) return {state.Stb.cursor, state.Stb.cursor};
        return {std::min(state.Stb.select_start, state.Stb.select_end),
                std::max(state.Stb.select_start, state.Stb.select_end)};
    }

private:
    // Presses a key with the modifiers held and lets it go the next frame.
    void key(SDL_Keycode code, Uint16 modifiers) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = code;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
        e.key.keysym.mod = modifiers;
        SDL_SetModState((SDL_Keymod)modifiers);
        SDL_PushEvent(&e);
        frame();
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        e.key.keysym.mod = 0;
        SDL_SetModState(KMOD_NONE);
        SDL_PushEvent(&e);
        frame();
    }

    const FieldSpec &spec_;
    int serial_;
    char buffer_[1024];
    bool focus_ = false;
};

// The shown text in UTF-8, its glyph codes as they are.
std::string utf8_of(const std::vector<ImWchar> &text) {
    std::vector<char> out(text.size() * 3 + 1);
    std::vector<ImWchar> z(text);
    z.push_back(0);
    ImTextStrToUtf8(out.data(), (int)out.size(), z.data(), nullptr);
    return out.data();
}

TEST(LauncherTextTyping, EveryFieldActsAsAPlainTextFieldGivenTheSameKeys) {
    ASSERT_TRUE(emoji_backend_available());
    OffscreenImGui gl("typing", 600, 200);
    ASSERT_TRUE(gl.open());
    emoji_reset_for_test();
    emoji_set_size_for_test(18);
    text_input_use_clipboard();
    const size_t cases = typing_count_from_env("TALVEX_GEN_CASES", 60);
    const uint64_t seed = typing_count_from_env("TALVEX_GEN_SEED", std::random_device{}());
    std::printf("[typing] seed %llu, %zu cases per field (TALVEX_GEN_SEED, TALVEX_GEN_CASES)\n",
                (unsigned long long)seed, cases);
    size_t failures = 0;
    int serial = 0;
    for (const FieldSpec &spec : kFields) {
        std::mt19937_64 random(seed);
        for (size_t n = 0; n < cases && failures < 3; n++) {
            const TypingCase c = typing_case_generate(random, spec.size, spec.had, 24);
            SCOPED_TRACE(std::string(spec.name) + ", case " + std::to_string(n) + " of seed " + std::to_string(seed));
            FieldRig rig(spec, serial++);
            rig.focus();
            TypingModel model(spec.had);
            for (size_t i = 0; i < c.steps.size(); i++) {
                const TypingStep &step = c.steps[i];
                rig.play(step);
                model.apply(step);
                const std::string shown = utf8_of(rig.shown());
                std::vector<char> plain(shown.size() * 8 + 64);
                decode_emoji_text(shown.c_str(), plain.data(), plain.size());
                const std::string steps = typing_case_describe(c, i + 1);
                bool ok = true;
                ok &= rig.held() == model.text();
                ok &= std::string(plain.data()) == model.text();
                ok &= shown.find("\xEF\xBF\xBD") == std::string::npos;
                ok &= rig.cursor() == model.cursor_units();
                ok &= rig.selection() == model.selection_units();
                if (!ok) {
                    ADD_FAILURE() << "after " << steps << "\n  field holds " << typing_describe(rig.held())
                                  << "\n  field shows " << typing_describe(plain.data()) << " ("
                                  << rig.shown().size() << " characters)"
                                  << "\n  plain field " << typing_describe(model.text()) << "\n  cursor "
                                  << rig.cursor() << " selection " << rig.selection().first << ".."
                                  << rig.selection().second << ", plain field " << model.cursor_units() << " "
                                  << model.selection_units().first << ".." << model.selection_units().second;
                    failures++;
                    break;
                }
            }
        }
    }
    emoji_reset_for_test();
}

}  // namespace
