// The test build of the host: this title's descriptor with a launcher hook
// that tests steer through the environment. TALVEX_TEST_SYSTEM=<id> gives
// the launcher another console's defaults; TALVEX_TEST_SOLAR=1 offers a
// cartridge solar sensor (a Game Boy Advance host's); TALVEX_TEST_DEFAULTS=1 a
// defaults record for "Restore Defaults"; TALVEX_TEST_PREP=slow|ok|fail a
// mod provider that declares preparation support and reports 0.5 every
// 20 ms (fail ends with "fake failure"); TALVEX_TEST_PLAYERS=N N players;
// TALVEX_TEST_NETPLAY=<scenario> a scenario-driven lobby provider
// (tests/support/fake_netplay.h). Crash-report tests: TALVEX_TEST_AUDIO=crash
// faults in the 30th audio callback (a crash on the audio thread), =hold
// keeps the audio thread inside its first callback for good (so that a
// report finds it in this program's code rather than asleep in SDL);
// TALVEX_TEST_ABORT=N aborts before the N-th guest frame. TALVEX_TEST_PAD=1
// attaches a virtual game controller before the launcher opens, and each
// padbutton press of the launcher's debug script presses that button on it
// for one frame, so what polls the pad's state sees the press too;
// TALVEX_TEST_PAD=hold makes each press hold its button down until the next
// press of that button lets it go, as a player's press lasts several frames.
// TALVEX_TEST_STATE_GATE=N gives the title a state gate that takes no state
// before the N-th guest frame (as a title that takes none while it boots).
// TALVEX_TEST_KILL=N ends the process with SIGKILL before the N-th guest
// frame, as kill -9 or a power cut would (1: right after the start's steps).
// TALVEX_TEST_KILL_AT=<step> ends it so when a crash-safe replace first
// reaches that step ("keep previous: copied": between the exit's two
// renames of the battery save), the battery save's start included.
// TALVEX_TEST_KILL_STEP=<step> ends the process with SIGKILL at the first
// passing of that step of a crash-safe replace ("atomic write: temp
// created", ... see platform_file.h) once guest frames run, so a write made
// during play is cut at a chosen moment. TALVEX_TEST_STOP_STEP=<step> stops
// it there instead (SIGSTOP, as Ctrl+Z or a stalled drive would), after a
// line "stopped at <step>: pid <pid>" so a test can go on with SIGCONT
// ("post mortem: report begun" is a step of the exit's report, halfway
// through its text);
// TALVEX_TEST_STOP_AT=<step> stops it so from the start on, as KILL_AT
// kills, and may be given with STOP_STEP. Each of the four takes "<step>@N" for the N-th passing instead of
// the first (the second "atomic write: temp created" of the exit's write is
// its backup's copy). TALVEX_TEST_STOP_EVERY=1 stops it so at every passing
// of every step from the start on, so a test can let copies go one step at
// a time in an order of its choosing.
// TALVEX_TEST_KEY=<frame>:<keys>
// (such as 5:Shift+F1) puts that key's press and release in SDL's queue
// before the frame, where the frame loop's next event pump finds them as it
// finds a player's; with TALVEX_TEST_KEY_FRAMES=<n> before each of n frames
// from there on, as a player pressing again and again. TALVEX_TEST_PUT=<frame>:rename|write:<from>:<to> does
// what another program would to a file while the game runs, before the
// frame: renames <from> over <to>, or writes <from>'s bytes into <to> in
// place. TALVEX_TEST_WAIT=<frame>:<path> holds the game before that frame
// until the file exists (at most two minutes; a line "[test] holding before
// frame <frame> until <path> exists" says it is held), so a test can start
// another copy meanwhile. These four work alongside the switches above.
// TALVEX_TEST_SHOW_WAIT_MS=<ms> makes the show of the game's window and of
// the launcher's wait that long for the window manager, and ask again that
// often once it gave up.
// TALVEX_TEST_EXE_DIR=<folder> makes that folder stand for the executable's
// for config.ini, keybinds.ini, rom.cfg, the saves and the reports, so that a
// run where the test host is built leaves its player's files there alone;
// the launcher still finds its fonts and pictures beside the executable.
// TALVEX_TEST_TEXT_FIT=1 reports every text drawn cut at its window's or
// widget's edge, TALVEX_TEST_TEXT_GLYPHS=1 every text drawn with a character
// ImGui cannot hold (title/text_fit_probe.cpp). TALVEX_TEST_PRESENT_HZ=<rate>
// gives the title a present rate apart from its simulation rate, as a title
// that paces its presents to the display does.
// The launcher's debug script takes five more commands here:
// "waitfile:<path>" holds the script until that file exists (saying
// "[dbg] waiting for <path>" once), so a test can run something else at a
// known point of the launcher's run; "move:X,Y" moves the pointer to (X, Y)
// in the window without a click; "chord:Ctrl+v" (names as TALVEX_TEST_KEY
// takes them) presses the key with its modifiers held and lets it go the
// next frame, as a player's keyboard does; "clip:<text>" puts the text on
// the clipboard, as another program's copy does; "mark:<name>" starts a new
// part of the text-fit probe's reports and text log (title/text_fit_probe.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/text.h"
#include "host/desktop_main.h"
#include "host/host_log.h"
#include "host/launcher_bridge.h"
#include "host/title_descriptor.h"
#include "host/video_present.h"
#include "host/workdir.h"
#include "launcher/core/dbg_script.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/mod_view.h"
#include "launcher/core/platform_window.h"
#include "mods/mod_provider.h"
#include "platform/platform_file.h"
#include "runtime/apu/audio_output.h"
#include "runtime/core/runtime.h"
#include "tests/support/fake_netplay.h"
#include "tests/title/text_fit_probe.h"

#include <SDL.h>

namespace {

LauncherSettings g_defaults;

enum class PrepMode { Slow, Ok, Fail };
PrepMode g_mode = PrepMode::Ok;

// A provider table with only the preparation slots: the pages that read
// the rest find every other slot empty.
ModProvider g_fake_provider;

int fake_commit(void *, const char *path) {
    std::fprintf(stderr, "[test-prep] commit %s\n", path);
    return g_mode != PrepMode::Fail;
}

int fake_commit_with_progress(void *, const char *path, PrepProgressFn progress, void *job) {
    std::fprintf(stderr, "[test-prep] preparing %s\n", path);
    int steps = g_mode == PrepMode::Slow ? 3000 : 5;  // slow: a minute unless canceled
    for (int i = 0; i < steps; i++) {
        if (!progress(job, 0.5f, "Fake preparation step")) {
            // A provider takes a moment to wind down after a cancel.
            std::this_thread::sleep_for(std::chrono::milliseconds(g_mode == PrepMode::Slow ? 1500 : 0));
            std::fprintf(stderr, "[test-prep] canceled\n");
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "[test-prep] finished\n");
    return g_mode != PrepMode::Fail;
}

const char *fake_error(void *) { return "fake failure"; }

// The virtual pad of TALVEX_TEST_PAD, its instance, and in hold mode the
// buttons held down.
struct TestPad {
    SDL_Joystick *stick = nullptr;
    SDL_JoystickID instance = -1;
    bool hold = false;
    bool held[SDL_CONTROLLER_BUTTON_MAX] = {};
} g_pad;

// The debug script's presses name their own instance. The virtual button goes down
// with the script's press and up as soon as SDL reports it down: the state
// read during that frame stays pressed until the next update. In hold mode
// the script's press toggles the button instead.
int mirror_script_presses(void *, SDL_Event *e) {
    if (e->type != SDL_CONTROLLERBUTTONDOWN || e->cbutton.button >= SDL_CONTROLLER_BUTTON_MAX) return 1;
    bool &held = g_pad.held[e->cbutton.button];
    if (e->cbutton.which == kDbgPadInstance) {
        held = g_pad.hold ? !held : true;
        SDL_JoystickSetVirtualButton(g_pad.stick, e->cbutton.button, held);
    } else if (e->cbutton.which == g_pad.instance && !g_pad.hold) {
        held = false;
        SDL_JoystickSetVirtualButton(g_pad.stick, e->cbutton.button, 0);
    }
    return 1;
}

void attach_test_pad() {
    // An offscreen window never has the keyboard focus, and SDL drops pad
    // presses while no window of the program has it.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (g_pad.stick || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index >= 0) g_pad.stick = SDL_JoystickOpen(index);
    if (!g_pad.stick) {
        std::fprintf(stderr, "[test-pad] no virtual pad: %s\n", SDL_GetError());
        return;
    }
    g_pad.instance = SDL_JoystickInstanceID(g_pad.stick);
    SDL_AddEventWatch(mirror_script_presses, nullptr);
}

void test_launcher_hook(LauncherDescriptor *d) {
    const char *pad = std::getenv("TALVEX_TEST_PAD");
    if (pad && (!std::strcmp(pad, "1") || !std::strcmp(pad, "hold"))) {
        g_pad.hold = !std::strcmp(pad, "hold");
        attach_test_pad();
    }
    if (const char *players = std::getenv("TALVEX_TEST_PLAYERS")) d->player_count = std::atoi(players);
    if (const char *system = std::getenv("TALVEX_TEST_SYSTEM")) launcher_descriptor_set_system(system, d);
    const char *solar = std::getenv("TALVEX_TEST_SOLAR");
    if (solar && !std::strcmp(solar, "1")) d->solar_offered = 1;
    const char *defaults = std::getenv("TALVEX_TEST_DEFAULTS");
    if (defaults && !std::strcmp(defaults, "1")) {
        launcher_fill_records(&g_defaults, nullptr, d->config_ini_path, 0);
        g_defaults.AudioFreq = 44100;
        g_defaults.Volume = 80;
        g_defaults.VSync = LAUNCHER_VSYNC_OFF;
        g_defaults.FrameBlend = 1;
        g_defaults.RunAhead = 9;
        d->default_settings = &g_defaults;
    }
    if (const char *scenario = std::getenv("TALVEX_TEST_NETPLAY")) {
        if (const NetplayProvider *np = fake_netplay_load(scenario)) {
            d->netplay_provider = np;
            d->netplay_enabled = 1;
        }
    }
    if (const char *prep = std::getenv("TALVEX_TEST_PREP")) {
        g_mode = !std::strcmp(prep, "slow") ? PrepMode::Slow : !std::strcmp(prep, "fail") ? PrepMode::Fail : PrepMode::Ok;
        g_fake_provider.commit = fake_commit;
        g_fake_provider.commit_with_progress = fake_commit_with_progress;
        g_fake_provider.error = fake_error;
        g_fake_provider.prepare_supported = 1;
        d->mod_provider = &g_fake_provider;
    }
}

std::atomic<int> g_audio_calls{0};
int g_abort_frame = 0, g_frames = 0;

// The undefined-behaviour checker must let the store reach the fault handler.
__attribute__((noinline, no_sanitize("undefined"))) void audio_thread_fault() {
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int *>(address) = 2;
}

__attribute__((noinline)) void audio_thread_hold() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

__attribute__((noinline)) void abort_before_frame() {
    if (g_abort_frame && ++g_frames == g_abort_frame) std::abort();
}

int g_kill_frame = 0;

double g_present_hz = 0;
double fixed_present_rate(double) { return g_present_hz; }

void kill_before_frame() {
    if (++g_frames == g_kill_frame) raise(SIGKILL);
}

int g_gate_frame = 0, g_gate_frames = 0;
GameInfo g_gated_info;

void count_gated_frame() { ++g_gate_frames; }
int gate_takes_state() { return g_gate_frames + 1 >= g_gate_frame; }

// "<step>" or "<step>@N": the N-th passing of that step of a crash-safe
// replace. Only that passing acts.
struct StepAction {
    std::string step;
    int nth = 0;  // 0: none
    int passed = 0;

    void set(const char *text) {
        std::string t = text ? text : "";
        const size_t at = t.rfind('@');
        nth = at != std::string::npos && at > 0 ? std::atoi(t.c_str() + at + 1) : 1;
        step = at != std::string::npos && at > 0 ? t.substr(0, at) : t;
        if (step.empty()) nth = 0;
    }
    bool armed() const { return nth > 0; }
    bool reached(const char *passing) { return armed() && step == passing && ++passed == nth; }
};

// The switches that act before chosen frames, alongside the one above
// that owns the title's pre-frame hook.
struct FrameActions {
    void (*chained)() = nullptr;
    int frames = 0;
    StepAction kill_step;
    StepAction stop_step;
    StepAction stop_from_start;  // TALVEX_TEST_STOP_AT, alongside a stop once frames run
    bool stop_every = false;     // TALVEX_TEST_STOP_EVERY
    int key_frame = 0;
    int key_frames = 1;  // TALVEX_TEST_KEY_FRAMES: pressed before this many frames in a row
    SDL_Keycode key = SDLK_UNKNOWN;
    Uint16 key_modifiers = 0;
    int put_frame = 0;
    bool put_rename = false;
    std::string put_from, put_to;
    int wait_frame = 0;
    std::string wait_path;
} g_actions;

void kill_at_step(const char *step) {
    if (g_actions.kill_step.reached(step)) raise(SIGKILL);
    // Only the chosen passing stops, as only it kills: a write that passes
    // the step again (a backup's copy) goes on after SIGCONT. The stop of
    // TALVEX_TEST_STOP_STEP counts passings once frames run only, where the
    // hook is on from the start for TALVEX_TEST_STOP_AT.
    if (g_actions.stop_every || g_actions.stop_from_start.reached(step) ||
        (g_actions.frames > 0 && g_actions.stop_step.reached(step))) {
        std::fprintf(stderr, "stopped at %s: pid %d\n", step, (int)getpid());
        std::fflush(stderr);
        raise(SIGSTOP);
    }
}

// "Shift+F1": modifiers, then SDL's name of the key.
bool parse_key(const char *text, SDL_Keycode *key, Uint16 *modifiers) {
    std::string rest = text;
    *modifiers = 0;
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus > 0; rest.erase(0, plus + 1)) {
        std::string m = rest.substr(0, plus);
        if (m == "Shift") *modifiers |= KMOD_LSHIFT;
        else if (m == "Ctrl") *modifiers |= KMOD_LCTRL;
        else if (m == "Alt") *modifiers |= KMOD_LALT;
        else return false;
    }
    *key = SDL_GetKeyFromName(rest.c_str());
    return *key != SDLK_UNKNOWN;
}

void push_key(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = g_actions.key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(g_actions.key);
    e.key.keysym.mod = g_actions.key_modifiers;
    SDL_PushEvent(&e);
}

void put_file() {
    if (g_actions.put_rename) {
        if (std::rename(g_actions.put_from.c_str(), g_actions.put_to.c_str()) != 0)
            std::fprintf(stderr, "[test-put] cannot rename %s\n", g_actions.put_from.c_str());
        return;
    }
    char *data = nullptr;
    size_t size = 0;
    int fd = -1;
    if (platform_read_regular_file(g_actions.put_from.c_str(), 0, &data, &size) == PLATFORM_FILE_OK)
        fd = open(g_actions.put_to.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
    if (fd < 0 || write(fd, data, size) != (ssize_t)size)
        std::fprintf(stderr, "[test-put] cannot write %s\n", g_actions.put_to.c_str());
    if (fd >= 0) close(fd);
    std::free(data);
}

void wait_for_file() {
    std::fprintf(stderr, "[test] holding before frame %d until %s exists\n", g_actions.wait_frame,
                 g_actions.wait_path.c_str());
    std::fflush(stderr);
    for (int tries = 0; tries < 12000 && access(g_actions.wait_path.c_str(), F_OK) != 0; tries++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void act_before_frame() {
    if (g_actions.chained) g_actions.chained();
    const int frame = ++g_actions.frames;
    if (frame == 1 && (g_actions.kill_step.armed() || g_actions.stop_step.armed()))
        platform_set_step_hook(kill_at_step);
    if (g_actions.key_frame && frame >= g_actions.key_frame && frame < g_actions.key_frame + g_actions.key_frames) {
        push_key(SDL_KEYDOWN);
        push_key(SDL_KEYUP);
    }
    if (frame == g_actions.put_frame) put_file();
    if (frame == g_actions.wait_frame) wait_for_file();
}

// <frame>:<rest>; false when the text has no frame number before a colon.
bool split_frame(const char *text, int *frame, std::string *rest) {
    const char *colon = text ? std::strchr(text, ':') : nullptr;
    if (!colon || colon == text) return false;
    *frame = std::atoi(text);
    *rest = colon + 1;
    return *frame > 0;
}

// True when one of the four switches is set (and well formed).
bool read_frame_actions() {
    std::string rest;
    if (const char *step = std::getenv("TALVEX_TEST_KILL_STEP")) g_actions.kill_step.set(step);
    if (const char *step = std::getenv("TALVEX_TEST_STOP_STEP")) g_actions.stop_step.set(step);
    if (split_frame(std::getenv("TALVEX_TEST_KEY"), &g_actions.key_frame, &rest) &&
        !parse_key(rest.c_str(), &g_actions.key, &g_actions.key_modifiers))
        g_actions.key_frame = 0;
    if (const char *times = std::getenv("TALVEX_TEST_KEY_FRAMES")) g_actions.key_frames = std::max(1, std::atoi(times));
    if (split_frame(std::getenv("TALVEX_TEST_PUT"), &g_actions.put_frame, &rest)) {
        size_t how = rest.find(':'), from = how == std::string::npos ? how : rest.find(':', how + 1);
        g_actions.put_rename = rest.compare(0, how, "rename") == 0;
        if (from == std::string::npos) {
            g_actions.put_frame = 0;
        } else {
            g_actions.put_from = rest.substr(how + 1, from - how - 1);
            g_actions.put_to = rest.substr(from + 1);
        }
    }
    if (split_frame(std::getenv("TALVEX_TEST_WAIT"), &g_actions.wait_frame, &rest)) g_actions.wait_path = rest;
    return g_actions.kill_step.armed() || g_actions.stop_step.armed() || g_actions.key_frame || g_actions.put_frame ||
           g_actions.wait_frame;
}

// The debug script's test commands (see the top of this file).
// One key event of the "keys:" command, its modifiers its own.
void push_key_event(PlatformWindow *window, Uint32 type, SDL_Keycode key, Uint16 modifiers) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window && window->window ? SDL_GetWindowID(window->window) : 0;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = modifiers;
    SDL_PushEvent(&e);
}

// "keys:": several steps at once, as a keyboard's events gather while a
// frame is slow to come. Items joined by '|': 't' and a text typed, 'c' and
// the clipboard's text, 'k' and a key ("Shift+Home") pressed and let go with
// its modifiers' keys held around it. SDL's modifier state is the keyboard's
// after them all.
void push_keys(PlatformWindow *window, const std::string &items) {
    for (size_t at = 0; at <= items.size();) {
        size_t end = items.find('|', at);
        if (end == std::string::npos) end = items.size();
        const std::string item = items.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const std::string rest = item.substr(1);
        if (item[0] == 'c') {
            SDL_SetClipboardText(rest.c_str());
        } else if (item[0] == 't') {
            SDL_Event e{};
            e.type = SDL_TEXTINPUT;
            e.text.windowID = window && window->window ? SDL_GetWindowID(window->window) : 0;
            for (size_t pos = 0; pos < rest.size();) {
                // What is left goes whole when it fits; a longer text is cut
                // at a character's start within the event's room.
                const size_t left = rest.size() - pos;
                const size_t n =
                    left < sizeof e.text.text ? left : utf8_cut_length(rest.c_str() + pos, sizeof e.text.text - 1);
                std::memcpy(e.text.text, rest.data() + pos, n);
                e.text.text[n] = 0;
                SDL_PushEvent(&e);
                pos += n ? n : rest.size();
            }
        } else {
            SDL_Keycode key = SDLK_UNKNOWN;
            Uint16 modifiers = 0;
            if (!parse_key(rest.c_str(), &key, &modifiers)) {
                std::fprintf(stderr, "[dbg] unknown key: %s\n", rest.c_str());
                continue;
            }
            const SDL_Keycode held = modifiers & KMOD_SHIFT ? SDLK_LSHIFT
                                     : modifiers & KMOD_CTRL ? SDLK_LCTRL
                                     : modifiers & KMOD_ALT  ? SDLK_LALT
                                                             : SDLK_UNKNOWN;
            if (held != SDLK_UNKNOWN) push_key_event(window, SDL_KEYDOWN, held, modifiers);
            push_key_event(window, SDL_KEYDOWN, key, modifiers);
            push_key_event(window, SDL_KEYUP, key, modifiers);
            if (held != SDLK_UNKNOWN) push_key_event(window, SDL_KEYUP, held, 0);
        }
    }
    SDL_SetModState(KMOD_NONE);
}

bool test_script_command(PlatformWindow *window, const char *cmd, bool again, bool *hold) {
    if (!std::strncmp(cmd, "keys:", 5)) {
        push_keys(window, cmd + 5);
        return true;
    }
    if (!std::strncmp(cmd, "waitfile:", 9)) {
        *hold = access(cmd + 9, F_OK) != 0;
        if (*hold && !again) {
            std::fprintf(stderr, "[dbg] waiting for %s\n", cmd + 9);
            std::fflush(stderr);
        }
        return true;
    }
    if (!std::strncmp(cmd, "chord:", 6)) {
        // SDL's key state is the keyboard's: the modifiers are down from the
        // key's press to its release, and ImGui reads them with each.
        SDL_Keycode key = SDLK_UNKNOWN;
        Uint16 modifiers = 0;
        if (!parse_key(cmd + 6, &key, &modifiers)) {
            std::fprintf(stderr, "[dbg] unknown chord: %s\n", cmd + 6);
            return true;
        }
        SDL_Event e{};
        e.type = again ? SDL_KEYUP : SDL_KEYDOWN;
        e.key.windowID = window && window->window ? SDL_GetWindowID(window->window) : 0;
        e.key.state = again ? SDL_RELEASED : SDL_PRESSED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.mod = again ? 0 : modifiers;
        SDL_SetModState(again ? KMOD_NONE : (SDL_Keymod)modifiers);
        SDL_PushEvent(&e);
        *hold = !again;
        return true;
    }
    if (!std::strncmp(cmd, "mark:", 5)) {
        text_fit_probe_mark(cmd + 5);
        return true;
    }
    if (!std::strncmp(cmd, "clip:", 5)) {
        if (SDL_SetClipboardText(cmd + 5) != 0) std::fprintf(stderr, "[dbg] clipboard: %s\n", SDL_GetError());
        return true;
    }
    float x = 0, y = 0;
    if (!std::strncmp(cmd, "move:", 5)) {
        if (std::sscanf(cmd + 5, "%f,%f", &x, &y) == 2) dbg_push_pointer_move(window, x, y);
        return true;
    }
    return false;
}

}  // namespace

extern "C" void __real_audio_stream_callback(void *userdata, uint8_t *stream, int len);

extern "C" void __wrap_audio_stream_callback(void *userdata, uint8_t *stream, int len) {
    static const char *mode = std::getenv("TALVEX_TEST_AUDIO");
    if (mode && !std::strcmp(mode, "hold")) audio_thread_hold();
    if (mode && !std::strcmp(mode, "crash") && ++g_audio_calls == 30) audio_thread_fault();
    __real_audio_stream_callback(userdata, stream, len);
}

int main(int argc, char **argv) {
    host_redirect_output_if_detached();
    dbg_script_set_test_commands(test_script_command);
    if (const char *folder = std::getenv("TALVEX_TEST_EXE_DIR")) {
        exe_dir_set_override(folder);
        launcher_set_exe_dir_override(folder);
    }
    // A test whose other copy is stopped for good need not wait the whole
    // time for that copy's locks.
    if (const char *ms = std::getenv("TALVEX_TEST_LOCK_WAIT_MS")) platform_set_lock_wait_ms(std::atoi(ms));
    // Nor the whole waits for a window manager that is held stopped.
    if (const char *ms = std::getenv("TALVEX_TEST_SHOW_WAIT_MS")) {
        window_set_show_waits_ms(std::atoi(ms), std::atoi(ms));
        platform_set_show_waits_ms(std::atoi(ms), std::atoi(ms));
    }
    const char *kill_at = std::getenv("TALVEX_TEST_KILL_AT"), *stop_at = std::getenv("TALVEX_TEST_STOP_AT");
    const char *stop_every = std::getenv("TALVEX_TEST_STOP_EVERY");
    g_actions.stop_every = stop_every && !std::strcmp(stop_every, "1");
    if (kill_at || stop_at || g_actions.stop_every) {
        if (kill_at) g_actions.kill_step.set(kill_at);
        if (stop_at) g_actions.stop_from_start.set(stop_at);
        platform_set_step_hook(kill_at_step);
    }
    static TitleDescriptor title = kQuorvaneTitle;
    title.launcher_hook = test_launcher_hook;
    if (const char *frame = std::getenv("TALVEX_TEST_ABORT")) {
        g_abort_frame = std::atoi(frame);
        title.pre_frame_hook = abort_before_frame;
    } else if (const char *frame = std::getenv("TALVEX_TEST_KILL")) {
        g_kill_frame = std::atoi(frame);
        title.pre_frame_hook = kill_before_frame;
    } else if (const char *gate = std::getenv("TALVEX_TEST_STATE_GATE")) {
        g_gate_frame = std::atoi(gate);
        g_gated_info = *title.game_info;
        g_gated_info.state_gate = gate_takes_state;
        title.game_info = &g_gated_info;
        title.pre_frame_hook = count_gated_frame;
    }
    if (const char *hz = std::getenv("TALVEX_TEST_PRESENT_HZ")) {
        g_present_hz = std::atof(hz);
        title.present_rate_hook = fixed_present_rate;
    }
    if (read_frame_actions()) {
        g_actions.chained = title.pre_frame_hook;
        title.pre_frame_hook = act_before_frame;
    }
    return talvex_desktop_main(&title, argc, argv);
}
