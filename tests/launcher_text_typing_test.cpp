// Generated typing in the launcher's text fields, in process, through the
// launcher's own frame loop (backend_run): each field of the six that take
// typed text (its id, room and flags as the pages draw it) is drawn by the
// loop's page, and the steps' events go into SDL's queue as a keyboard puts
// them there, several of them at once where the steps came together, for
// the loop to read. Random mixes of text pieces (code points from every
// plane, emoji sequences cut at random points, flags, tags, regional
// indicators, joiners, combining marks), editing keys, shortcuts, pastes,
// modifier presses, pad events and pointer moves are checked after every
// step against a plain text field given the same keys: what the field holds
// (and hands to the page) and what it shows is the model's text, never
// U+FFFD for a code point typed, and its cursor and selection are the
// model's, on the grapheme cluster bounds ICU gives. Typing past a field's
// room keeps the clusters that fit, each whole. The seed is printed;
// TALVEX_GEN_CASES and TALVEX_GEN_SEED ask for more cases or one seed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/platform_window.h"
#include "launcher/core/ui_support.h"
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

// The event after a step's own, which the page takes: every event before it
// has reached ImGui by the frame that brings it.
const Sint32 kStepDone = 0x7e57;

void push_key(SDL_Keycode key, Uint16 modifiers, Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = modifiers;
    SDL_PushEvent(&e);
}

// A key pressed and let go with its modifiers held around it, as a keyboard
// sends them.
void push_chord(SDL_Keycode key, Uint16 modifiers) {
    const SDL_Keycode held = modifiers & KMOD_SHIFT ? SDLK_LSHIFT : modifiers & KMOD_CTRL ? SDLK_LCTRL : 0;
    if (held) push_key(held, modifiers, SDL_KEYDOWN);
    push_key(key, modifiers, SDL_KEYDOWN);
    push_key(key, modifiers, SDL_KEYUP);
    if (held) push_key(held, 0, SDL_KEYUP);
}

void push_step(const TypingStep &step) {
    SDL_Event e{};
    switch (step.kind) {
    case TypingStep::Text:
        // SDL cuts a long text into events of 31 bytes on whole characters.
        e.type = SDL_TEXTINPUT;
        for (size_t at = 0; at < step.text.size();) {
            size_t n = std::min(step.text.size() - at, sizeof e.text.text - 1);
            while (at + n < step.text.size() && ((unsigned char)step.text[at + n] & 0xC0) == 0x80) n--;
            std::snprintf(e.text.text, sizeof e.text.text, "%s", step.text.substr(at, n).c_str());
            SDL_PushEvent(&e);
            at += n;
        }
        return;
    case TypingStep::Paste:
        SDL_SetClipboardText(step.text.c_str());
        push_chord(step.key, step.modifiers);
        return;
    case TypingStep::Key: push_chord(step.key, step.modifiers); return;
    case TypingStep::Modifier: push_chord(SDLK_LSHIFT, KMOD_LSHIFT); return;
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
        return;
    case TypingStep::Pointer:
        e.type = SDL_MOUSEMOTION;
        e.motion.x = step.x;
        e.motion.y = step.y;
        SDL_PushEvent(&e);
        return;
    case TypingStep::Frames: return;
    }
}

// The shown text in UTF-8, its glyph codes as they are.
std::string utf8_of(const ImWchar *text, int count) {
    std::vector<char> out((size_t)count * 3 + 1);
    std::vector<ImWchar> z(text, text + count);
    z.push_back(0);
    ImTextStrToUtf8(out.data(), (int)out.size(), z.data(), nullptr);
    return out.data();
}

// Code points of the plain text that the first `count` shown characters
// stand for.
size_t plain_length(const ImWchar *text, int count) {
    const std::string shown = utf8_of(text, count);
    std::vector<char> plain(shown.size() * 8 + 64);
    decode_emoji_text(shown.c_str(), plain.data(), plain.size());
    return typing_codes(plain.data()).size();
}

// Plays the cases field by field in one launcher run: the page draws the
// field of the case being played and, in the frame that brings a step's
// end, checks it and sends the next steps.
struct Player {
    uint64_t seed = 0;
    size_t cases = 0, field = 0, case_index = 0, step = 0, failures = 0;
    int serial = 0, focus_frames = 0, idle_frames = 0;
    bool step_done = false;
    std::mt19937_64 random;
    TypingCase current;
    std::unique_ptr<TypingModel> model;
    char buffer[1024] = {};

    void begin_case() {
        const FieldSpec &spec = kFields[field];
        // Typing passes the room where the field keeps what it shows; in a
        // chat (whose glyphs take less room shown than as text) it stays
        // within the shown room.
        const size_t room = std::min(spec.size, spec.shown_size);
        current = typing_case_generate(random, room, spec.had, 24, spec.size == spec.shown_size);
        model = std::make_unique<TypingModel>(spec.had, false, room);
        std::snprintf(buffer, sizeof buffer, "%s", spec.had);
        serial++;
        step = 0;
        focus_frames = 2;
    }
    // Sends the steps that come together from the next one, and the end.
    void send() {
        const size_t first = step;
        do {
            push_step(current.steps[step]);
            model->apply(current.steps[step]);
            step++;
        } while (step < current.steps.size() && current.steps[step].same_frame);
        idle_frames = current.steps[first].kind == TypingStep::Frames ? current.steps[first].value : 0;
        if (!idle_frames) push_done();
    }
    static void push_done() {
        SDL_Event e{};
        e.type = SDL_USEREVENT;
        e.user.code = kStepDone;
        SDL_PushEvent(&e);
    }
    // The field against the model after the steps sent so far.
    bool check() {
        const ImGuiInputTextState &state = GImGui->InputTextState;
        const std::string shown = utf8_of(state.TextW.Data, state.CurLenW);
        std::vector<char> plain(shown.size() * 8 + 64);
        decode_emoji_text(shown.c_str(), plain.data(), plain.size());
        auto at = [&](int units) { return plain_length(state.TextW.Data, units); };
        const int lo = std::min(state.Stb.select_start, state.Stb.select_end);
        const int hi = std::max(state.Stb.select_start, state.Stb.select_end);
        const std::pair<size_t, size_t> selection =
            lo == hi ? std::make_pair(at(state.Stb.cursor), at(state.Stb.cursor)) : std::make_pair(at(lo), at(hi));
        bool ok = std::string(buffer) == model->text() && std::string(plain.data()) == model->text() &&
                  shown.find("\xEF\xBF\xBD") == std::string::npos && at(state.Stb.cursor) == model->cursor() &&
                  selection == model->selection();
        if (!ok) {
            ADD_FAILURE() << kFields[field].name << ", case " << case_index << " of seed " << seed << ", after "
                          << typing_case_describe(current, step) << "\n  field holds " << typing_describe(buffer)
                          << "\n  field shows " << typing_describe(plain.data()) << "\n  plain field "
                          << typing_describe(model->text()) << "\n  cursor " << at(state.Stb.cursor) << " selection "
                          << selection.first << ".." << selection.second << ", plain field " << model->cursor()
                          << " " << model->selection().first << ".." << model->selection().second;
            failures++;
        }
        return ok;
    }
    // After the field is drawn: the case's next move. True once every case
    // was played.
    bool after_frame() {
        if (focus_frames > 0) {
            // Two frames to take the keyboard (a field taken by code has its
            // text selected), then End, as a click past the text's end.
            if (--focus_frames == 0) {
                push_chord(SDLK_END, 0);
                push_done();
            }
            return false;
        }
        if (idle_frames > 0 && --idle_frames == 0) push_done();
        if (!step_done) return false;
        step_done = false;
        const bool ok = step == 0 || check();
        if (ok && step < current.steps.size()) {
            send();
            return false;
        }
        if (++case_index == cases || failures >= 3) {
            case_index = 0;
            if (++field == std::size(kFields) || failures >= 3) return true;
            random.seed(seed);
        }
        begin_case();
        return false;
    }
} g_player;

void draw_frame(LauncherModel *model, const LauncherTheme *, float, float) {
    const FieldSpec &spec = kFields[g_player.field];
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 200));
    ImGui::Begin("##typing", nullptr, ImGuiWindowFlags_NoDecoration);
    if (g_player.focus_frames == 2) ImGui::SetKeyboardFocusHere();
    ImGui::PushID(g_player.serial);
    emoji_input_text_shown(spec.id, nullptr, g_player.buffer, spec.size, spec.shown_size, spec.flags);
    ImGui::PopID();
    ImGui::End();
    if (g_player.after_frame()) model->requested_action = LAUNCHER_ACTION_QUIT;
}

bool take_event(LauncherModel *, const SDL_Event *event) {
    if (event->type != SDL_USEREVENT || event->user.code != kStepDone) return false;
    g_player.step_done = true;
    return true;
}

TEST(LauncherTextTyping, EveryFieldActsAsAPlainTextFieldGivenTheSameKeys) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    // A script's frames run back to back; this one only waits while the
    // page plays the cases.
    setenv("QZL_SCRIPT", "wait:2000000000", 1);
    ASSERT_TRUE(emoji_backend_available());
    PlatformWindow window{};
    ASSERT_TRUE(platform_open(&window, "typing", 600, 200));
    LauncherTheme theme{};
    launcher_theme_default(&theme);
    std::unique_ptr<LauncherModel> model(new LauncherModel{});
    emoji_reset_for_test();
    g_player.cases = typing_count_from_env("TALVEX_GEN_CASES", 4);
    g_player.seed = typing_count_from_env("TALVEX_GEN_SEED", std::random_device{}());
    std::printf("[typing] seed %llu, %zu cases per field (TALVEX_GEN_SEED, TALVEX_GEN_CASES)\n",
                (unsigned long long)g_player.seed, g_player.cases);
    g_player.random.seed(g_player.seed);
    g_player.begin_case();
    static const LauncherPageOps kOps = {draw_frame, take_event, nullptr, nullptr};
    backend_set_page_ops(&kOps);
    backend_run(&window, model.get(), &theme);
    backend_set_page_ops(nullptr);
    platform_close(&window);
    EXPECT_EQ(g_player.field, std::size(kFields)) << "the run ended before every field was played";
    emoji_reset_for_test();
}

}  // namespace
