// The desktop frame loop and its shutdown. Pacing keeps the guest at the
// title's rate (60.098811862 Hz by default) against the wall clock and,
// when the title asks for it, paces presents separately at the display's
// rate. Switches are read once per run, never per frame.
#include "host/frame_loop.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hashes.h"
#include "diagnostics/diagnostics.h"
#include "host/audio_device.h"
#include "host/config.h"
#include "host/crash_report.h"
#include "host/frame_blend.h"
#include "host/gamepad.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/host_profile.h"
#include "host/input_keys.h"
#include "host/overlay_loops.h"
#include "host/video_backend.h"
#include "host/video_present.h"
#include "platform/x11_window.h"
#include "launcher/core/config_exchange.h"
#include "play/battery.h"
#include "play/battery_watch.h"
#include "play/osd.h"
#include "play/rewind.h"
#include "play/runahead.h"
#include "play/savestate.h"
#include "play/state_menu.h"
#include "runtime/apu/audio_output.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/core/joypad.h"
#include "host/title_descriptor.h"
#include "platform/platform.h"
#include "platform/platform_file.h"
#include "runtime/core/runtime.h"

namespace {

struct LoopSwitches {
    bool read = false;
    uint32_t run_frames = 0;
    const char *state_trace = nullptr;
    uint32_t state_trace_start = 1;
    bool host_profile = false;
    uint32_t profile_start = 1;
    const char *frame_timing = nullptr;
    long volume_demo = -1;
};

struct LoopState {
    bool resync = false;
    bool paused = false;  // set by the Pause command; the loop simulates nothing while it holds
    bool turbo = false;
    uint32_t frame_counter = 0;
    double present_blend = 1.0;
    LoopSwitches sw;
} g_loop;

uint32_t parse_u32(const char *text, uint32_t fallback) {
    if (!text) return fallback;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || errno) return fallback;
    return (uint32_t)v;
}

void read_switches() {
    LoopSwitches &s = g_loop.sw;
    if (s.read) return;
    s.read = true;
    s.run_frames = parse_u32(env_lookup("RUN_FRAMES"), 0);
    s.state_trace = env_lookup("STATE_TRACE");
    s.state_trace_start = parse_u32(env_lookup("STATE_TRACE_START_FRAME"), 1);
    const char *profile = env_lookup("HOST_PROFILE");
    s.frame_timing = env_lookup("FRAME_TIMING");
    s.host_profile = (profile && std::atoi(profile) != 0) || s.frame_timing;
    const char *demo = env_lookup("VOLUME_DEMO");
    s.volume_demo = demo ? std::strtol(demo, nullptr, 10) : -1;
    s.profile_start = parse_u32(env_lookup("HOST_PROFILE_START_FRAME"), 1);
    if (s.profile_start == 0) s.profile_start = 1;
}

struct Restart {
    bool requested = false;
    char resume_state[1024] = "";
    char rom[1024] = "";
} g_restart;

double display_refresh(SDL_Window *window) {
    if (!window) return 0.0;
    SDL_DisplayMode mode;
    int index = SDL_GetWindowDisplayIndex(window);
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0 || mode.refresh_rate <= 0) return 60.0;
    return mode.refresh_rate;
}

}  // namespace

// ---------------------------------------------------------------- pacer

void frame_pacer_init(FramePacer *p, double now, double simulation_hz, double display_hz) {
    p->next_simulation = p->next_present = now;
    p->simulation_hz = (std::isfinite(simulation_hz) && simulation_hz > 0) ? simulation_hz : HOST_DEFAULT_SIMULATION_HZ;
    p->display_hz = (std::isfinite(display_hz) && display_hz > 0) ? display_hz : 60.0;
    p->simulations = p->presents = p->missed_periods = 0;
}

int frame_pacer_sim_due(const FramePacer *p, double now) { return now >= p->next_simulation; }
int frame_pacer_present_due(const FramePacer *p, double now) { return now >= p->next_present; }

void frame_pacer_advance_sim(FramePacer *p, double now, int allow_catch_up, double guest_periods) {
    p->next_simulation += guest_periods / p->simulation_hz;
    if (!allow_catch_up && p->next_simulation < now) p->next_simulation = now + 1.0 / p->simulation_hz;
    p->simulations++;
}

void frame_pacer_advance_present(FramePacer *p, double now) {
    double period = 1.0 / p->display_hz;
    double late = now - p->next_present;
    if (!(late > 0)) late = 0;
    double missed = std::floor(late / period);
    p->missed_periods += (uint64_t)missed;
    p->presents++;
    p->next_present += (missed + 1) * period;
}

double frame_pacer_next_deadline(const FramePacer *p) {
    if (std::isnan(p->next_present)) return p->next_simulation;
    return p->next_present < p->next_simulation ? p->next_present : p->next_simulation;
}

double frame_pacer_blend_alpha(const FramePacer *p, double now) {
    double a = 1.0 - (p->next_simulation - now) * p->simulation_hz;
    if (std::isnan(a)) return 1.0;
    return a < 0 ? 0 : a > 1 ? 1 : a;
}

double host_time_seconds(void) {
    return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency();
}

double process_cpu_seconds(void) { return platform_process_cpu_seconds(); }

void frame_loop_request_resync(void) { g_loop.resync = true; }
void host_set_paused(int paused) { g_loop.paused = paused != 0; }
int host_paused(void) { return g_loop.paused; }
void host_set_turbo(int on) { g_loop.turbo = on != 0; }
uint32_t host_frame_counter(void) { return g_loop.frame_counter; }
double host_present_blend(void) { return g_loop.present_blend; }
void frame_loop_switches_reset(void) { g_loop.sw = LoopSwitches{}; }

void frame_loop_set_restart(const char *resume_state, const char *rom) {
    g_restart.requested = true;
    std::snprintf(g_restart.resume_state, sizeof g_restart.resume_state, "%s", resume_state ? resume_state : "");
    std::snprintf(g_restart.rom, sizeof g_restart.rom, "%s", rom ? rom : "");
}

int relaunch_self(int argc, char **argv) {
    char exe[1024];
    if (!platform_exe_path(exe, sizeof exe)) {
        std::fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
        return 0;
    }
    std::vector<char *> args;
    args.push_back(exe);
    for (int i = 0; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    int rc = platform_spawn_detached(exe, args.data());
    if (rc != 0) {
        std::fprintf(stderr, "[relaunch] posix_spawn failed (%d): %s\n", rc, exe);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- loop

namespace {

// One run of the loop: what the passes share and the shutdown reports.
struct LoopRun {
    const TitleDescriptor *title = nullptr;
    SDL_Window *window = nullptr;
    double sim_hz = HOST_DEFAULT_SIMULATION_HZ;
    double display_hz = HOST_DEFAULT_SIMULATION_HZ;
    double next_rate_check = 0;
    FramePacer pacer{};
    bool running = true;
    const char *exit_reason = "loop ended";
    FILE *trace = nullptr;
    double start = 0, cpu_start = 0;
    uint64_t presentations = 0, profile_presentations = 0;
    bool profiling = false;
    bool was_paused = true;  // so the first pass resumes the audio device
    bool borderless = false;
    uint16_t keybinds_words[8] = {};  // players 3-8 from keybinds.ini
};

void stage_add(LoopRun &, HostStage s, double seconds, uint32_t frame) { host_profile_add(s, seconds, frame); }

// The title's present rate for the window's display, else the simulation
// rate.
double present_rate(const LoopRun &run) {
    if (run.title && run.title->present_rate_hook) {
        double r = run.title->present_rate_hook(display_refresh(run.window));
        if (r > 0) return r;
    }
    return run.sim_hz;
}

// What the exit keeps of the run, once: changed settings, the keys the
// launcher set while another copy held their file too long, and the
// battery save.
struct RunFiles {
    const char *config_path = nullptr;
    bool kept = false;
} g_run_files;

void keep_run_files() {
    if (g_run_files.kept) return;
    g_run_files.kept = true;
    if (g_config.settings_dirty) WriteConfigFile(g_run_files.config_path);
    ini_write_held();
    battery_watch_end(srm_save());
}

// The display went away under the game (a logout): the process ends now,
// and keeps what the exit would.
void keep_run_files_on_display_lost() {
    host_log("exit: the display's connection broke; the game ends once it keeps its settings and battery save");
    keep_run_files();
}

// Opens the STATE_TRACE file, takes the start clocks and starts the pacer.
void begin_run(LoopRun &run, const FrameLoopSetup *setup) {
    const LoopSwitches &sw = g_loop.sw;
    run.title = host_title();
    run.window = static_cast<SDL_Window *>(setup->window);
    run.sim_hz = setup->simulation_hz;
    g_run_files = RunFiles{setup->config_path, false};
    x11_window_on_display_lost(run.window, keep_run_files_on_display_lost);
    if (sw.state_trace) {
        run.trace = platform_create_output_file(sw.state_trace, 0, nullptr);  // never through a link or pipe
        if (!run.trace) host_log("STATE_TRACE: cannot open %s", sw.state_trace);
    }
    g_loop.frame_counter = 0;
    runahead_set_capture_hook(runahead_capture_frame, &g_loop.frame_counter);
    if (sw.frame_timing && !frame_timing_alloc()) host_log("FRAME_TIMING: no memory for the timing rows");
    run.start = host_time_seconds();
    run.cpu_start = process_cpu_seconds();
    run.display_hz = present_rate(run);
    frame_pacer_init(&run.pacer, run.start, run.sim_hz, run.display_hz);
    run.next_rate_check = run.start;
}

// Drains SDL's events (a quit event ends the loop), then lets the window
// fit look at the window again.
void pump_events(LoopRun &run, uint32_t frame_number) {
    double t0 = host_time_seconds();
    SDL_Event ev;
    platform_post_hangup_quit();
    // The modifiers as each event found them: SDL's own state is already
    // past every event this pump takes, so a Ctrl let go right after a
    // wheel notch would hide the Ctrl the notch was rolled with.
    SDL_Keymod mods = SDL_GetModState();
    while (SDL_PollEvent(&ev)) {
        if (gamepad_event(&ev)) continue;
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) mods = (SDL_Keymod)ev.key.keysym.mod;
        switch (ev.type) {
        case SDL_QUIT:
            run.running = false;
            run.exit_reason = "SDL_QUIT event";
            break;
        case SDL_KEYDOWN:
            key_event_down(ev.key.keysym.sym, ev.key.keysym.mod, 1, ev.key.repeat);
            break;
        case SDL_KEYUP:
            if (uint16_t command = key_binding_lookup(ev.key.keysym.sym, ev.key.keysym.mod))
                command_dispatch(command, 0);
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Shift + double click flips the window border.
            if (ev.button.button == SDL_BUTTON_LEFT && ev.button.clicks == 2 && run.window &&
                !(SDL_GetWindowFlags(run.window) & SDL_WINDOW_FULLSCREEN) && (mods & KMOD_SHIFT)) {
                run.borderless = !run.borderless;
                SDL_SetWindowBordered(run.window, run.borderless ? SDL_FALSE : SDL_TRUE);
            }
            break;
        case SDL_MOUSEWHEEL:
            if ((mods & KMOD_CTRL) && ev.wheel.y) window_scale_step(ev.wheel.y > 0 ? 1 : -1);
            break;
        default:
            break;
        }
    }
    window_fit_frame();
    stage_add(run, HOST_STAGE_EVENT_PUMP, host_time_seconds() - t0, frame_number);
}

// Every 0.25 s the display rate is asked again; a new rate restarts the
// present deadline. A pending re-synchronisation restarts the pacer.
void refresh_pacer(LoopRun &run, double now) {
    if (now >= run.next_rate_check) {
        run.next_rate_check = now + 0.25;
        double rate = present_rate(run);
        if (rate != run.display_hz) {
            run.display_hz = rate;
            run.pacer.display_hz = rate;
            run.pacer.next_present = now;
        }
    }
    if (g_loop.resync) {
        frame_pacer_init(&run.pacer, now, run.sim_hz, run.display_hz);
        g_loop.resync = false;
    }
}

// Shows the frame (again, when no guest frame ran since) and moves the
// present deadline.
void present(LoopRun &run, double now, bool blend) {
    g_loop.present_blend = blend && run.display_hz != run.sim_hz ? frame_pacer_blend_alpha(&run.pacer, now) : 1.0;
    present_frame();
    run.presentations++;
    if (run.profiling) run.profile_presentations++;
    frame_pacer_advance_present(&run.pacer, now);
}

// The guest frame is not due yet: with present pacing, a due present shows
// the last frame again; then the thread sleeps to the next deadline in whole
// milliseconds less half a millisecond of margin.
void wait_for_deadline(LoopRun &run, double now, bool present_pacing, uint32_t frame_number) {
    double deadline = run.pacer.next_simulation;
    if (present_pacing) {
        if (frame_pacer_present_due(&run.pacer, now)) present(run, now, true);
        deadline = frame_pacer_next_deadline(&run.pacer);
    }
    double wait_start = host_time_seconds();
    for (double t = wait_start; t < deadline; t = host_time_seconds()) {
        double remaining_ms = (deadline - t) * 1000.0;
        SDL_Delay(remaining_ms > 1.5 ? (Uint32)(remaining_ms - 0.5) : 0);
    }
    stage_add(run, HOST_STAGE_DEADLINE_WAIT, host_time_seconds() - wait_start, frame_number);
}

// Keyboard players read keybinds.ini; so does player 1 as a gamepad player
// while no pad is assigned to it, so that a player without a pad is never
// left without input; a pad plugged in later takes the player over. Only
// player 1: the other players' default keys are the same keys.
bool player_on_keyboard(int p) {
    return g_config.SourceP[p] == 1 || (p == 0 && g_config.SourceP[0] == 2 && !gamepad_connected(0));
}

// Keyboard players get their keybinds.ini words: players 1 and 2 share
// the keyboard word, with the buttons their [KeyMap] keys hold, players 3
// and up go to their seats with their command words; the keys of a hotkey
// chord, its modifier keys too, stay out until released. Returns the
// button word of players 1 and 2.
uint32_t read_keyboard(LoopRun &run) {
    const uint8_t *keys = input_pad_keyboard_state(SDL_GetKeyboardState(nullptr));
    uint32_t word = 0;
    if (player_on_keyboard(0)) word |= keybinds_pad_word(keys, 1) | input_command_word(0);
    if (player_on_keyboard(1))
        word |= (uint32_t)(keybinds_pad_word(keys, 2) | input_command_word(1)) << SNES_INPUT_PAD2_SHIFT;
    input_set_keyboard_word(word);
    int seats = config_player_count();
    for (int p = 2; p < seats && p < 8; p++) {
        run.keybinds_words[p] = player_on_keyboard(p) ? keybinds_pad_word(keys, p + 1) : 0;
        input_set_pad(p, (uint16_t)(run.keybinds_words[p] | input_command_word(p) | gamepad_pad_word(p)));
    }
    // The pad gestures see the whole unfiltered word (keyboard, commands,
    // gamepads and player 1's stick).
    uint32_t keyboard = input_keyboard_word() & (JOY_BUTTON_MASK | JOY_BUTTON_MASK << SNES_INPUT_PAD2_SHIFT);
    uint32_t buttons = keyboard | gamepad_buttons12(keyboard);
    pad_gestures_check(buttons & JOY_BUTTON_MASK);
    return buttons;
}

// Runs one guest frame (directly, or through run-ahead unless turbo is on)
// with the title's hooks around it and counts it. Returns the new frame
// counter; `ahead` tells whether run-ahead ran the frame and its hooks.
uint32_t run_guest_frame(LoopRun &run, uint32_t frame_number, bool pacing, bool &ahead, uint32_t buttons,
                         uint32_t script_input) {
    uint32_t input = buttons;
    if (player_on_keyboard(0) || gamepad_connected(0)) input |= SNES_INPUT_P1_CONNECTED;
    if (player_on_keyboard(1) || gamepad_connected(1)) input |= SNES_INPUT_P2_CONNECTED;
    input |= script_input;

    double guest_start = host_time_seconds();
    if (run.title && run.title->pre_frame_hook) run.title->pre_frame_hook();
    // The back-pressure wait runs when this frame releases the emulator lock.
    emu_lock_set_pace_thread(pacing && host_audio_is_open());
    ahead = !g_loop.turbo && runahead_frame(input);
    if (!ahead) snes_run_frame(input);
    script_apply_forcepokes();
    osd_fps_tick();
    double guest_end = host_time_seconds();
    stage_add(run, HOST_STAGE_GUEST, guest_end - guest_start, frame_number);

    const uint32_t frames = ++g_loop.frame_counter;
    if (run.title && run.title->frame_stats_hook) {
        FrameStats stats{frames, guest_end - run.start, host_time_seconds() - guest_start,
                         (uint32_t)host_audio_rate()};
        run.title->frame_stats_hook(&stats);
    }
    stage_add(run, HOST_STAGE_GAME_HOOK, host_time_seconds() - guest_end, frame_number);
    if (frames == 1) host_log("first frame simulated");
    if (frames % 3600 == 0) host_log("heartbeat: frame=%u", frames);
    battery_watch_poll(frames);
    return frames;
}

// STATE_TRACE line: frame, WRAM CRC-32 and the CPU registers.
void trace_state(LoopRun &run, uint32_t frames, uint32_t frame_number) {
    if (!run.trace || frames < g_loop.sw.state_trace_start) return;
    double trace_start = host_time_seconds();
    uint32_t crc = (g_snes && g_snes->wram) ? crc32(g_snes->wram, SNES_WRAM_SIZE) : 0;
    std::fprintf(run.trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frames, crc, g_cpu.A, g_cpu.X,
                 g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB, g_cpu.P);
    stage_add(run, HOST_STAGE_STATE_TRACE, host_time_seconds() - trace_start, frame_number);
}

// VOLUME_DEMO: once, at its frame, the volume steps down by 5 and the bar
// shows it. The switch disarms itself: a pass that waits for the frame's
// deadline, or a paused one, sees the same frame number again.
void volume_demo() {
    g_loop.sw.volume_demo = -1;
    int volume = g_config.Volume - 5;
    g_config.Volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
    g_config.settings_dirty = 1;
    audio_set_gain(audio_gain_for_volume(g_config.Volume));
    osd_show_volume(g_config.Volume);
}

// One pass of the loop: events, pause, pacing, then (when the frame is due)
// the guest frame, its hooks and the present.
void run_pass(LoopRun &run) {
    const LoopSwitches &sw = g_loop.sw;
    uint32_t frame_number = g_loop.frame_counter + 1;
    if (sw.host_profile && !run.profiling && frame_number >= sw.profile_start) {
        run.profiling = true;
        host_profile_start(host_time_seconds());
    }
    // An Autosave file the game declined at start loads once the game takes
    // a state, before this pass's input: a state loaded or saved in the same
    // pass (a hotkey, the browser, a script) comes after it and stays.
    if (g_config.Autosave && savestate_autosave_retry()) host_after_state_load();
    overlay_epoch_check();
    crash_test_tick();
    pump_events(run, frame_number);
    if (!run.running) return;
    if (sw.volume_demo >= 0 && frame_number == (uint32_t)sw.volume_demo) volume_demo();

    if (g_loop.paused != run.was_paused) {
        run.was_paused = g_loop.paused;
        host_audio_pause(g_loop.paused);
    }

    // A pending overlay request is served even while paused.
    if (g_loop.paused && !input_request_pending(INPUT_REQUEST_STATE_MENU) &&
        !input_request_pending(INPUT_REQUEST_REWIND) && !input_request_pending(INPUT_REQUEST_LAUNCHER)) {
        frame_pacer_init(&run.pacer, host_time_seconds(), run.sim_hz, run.display_hz);
        SDL_Delay(16);
        return;
    }

    // Two clock reads far apart mean the process was stopped (a debugger, a
    // suspended laptop): start pacing afresh instead of catching up.
    double a = host_time_seconds(), b = host_time_seconds();
    if (b - a > 0.05) g_loop.resync = true;

    bool pacing = !g_loop.turbo && !g_config.DisableFrameDelay;
    bool present_pacing =
        pacing && run.title && run.title->present_rate_hook && run.title->present_rate_hook(0) > 0;
    double now = host_time_seconds();
    refresh_pacer(run, now);
    if (pacing && !frame_pacer_sim_due(&run.pacer, now)) {
        wait_for_deadline(run, now, present_pacing, frame_number);
        return;
    }

    // The self-test pad steps only on a pass that runs its frame: stepped on
    // a pass still waiting for the frame, its release would reach the next
    // pump before any frame saw the press.
    selftest_pad_frame(frame_number);

    // Buttons: those still held since an overlay closed stay out of the
    // game until released.
    uint32_t held = read_keyboard(run);
    overlay_selftest_loadat(frame_number);
    uint32_t buttons = overlay_filter_buttons(state_menu_filter_held(held));
    overlay_selftest(frame_number);
    int overlay_running = run.running;
    const char *overlay_reason = "SDL_QUIT event";
    bool overlay_ran = overlay_pass(&overlay_running, &overlay_reason, buttons);
    if (!overlay_running) {
        run.running = false;
        run.exit_reason = overlay_reason;
    }
    if (overlay_ran || g_loop.paused) return;

    // The automation script's step: its buttons (and the pads it uses) join
    // the input; once it has finished, the loop ends before the frame runs.
    uint32_t script_input = script_run_frame();
    const uint32_t pads = script_pad_usage();
    script_input |= ((pads & 1) ? SNES_INPUT_P1_CONNECTED : 0u) | ((pads & 2) ? SNES_INPUT_P2_CONNECTED : 0u);
    if (script_finished()) {
        run.running = false;
        run.exit_reason = script_timed_out() ? "script until timed out" : "script quit";
        return;
    }

    bool ahead = false;
    const uint32_t frames = run_guest_frame(run, frame_number, pacing, ahead, buttons, script_input);

    // Turbo draws and shows one frame in 16.
    bool render_skip = g_loop.turbo && (frames % 16) != 0;
    snes_set_render_skip(g_snes, render_skip);
    osd_set_turbo(g_loop.turbo);

    double raster_start = host_time_seconds();
    if (!ahead) host_frame_hooks(frames);
    if (const PpuFrameBuffer *fb = video_frame_buffer(); fb && fb->pixels) {
        state_menu_capture_thumbnail(fb->pixels, fb->width, fb->height);
        rewind_capture_thumbnail(fb->pixels, fb->width, fb->height);
    }
    rewind_capture();
    emu_lock_set_pace_thread(0);
    stage_add(run, HOST_STAGE_RASTER_CAPTURE, host_time_seconds() - raster_start, frame_number);
    trace_state(run, frames, frame_number);

    now = host_time_seconds();
    if (!pacing) {
        frame_pacer_init(&run.pacer, now, run.sim_hz, run.display_hz);
    } else {
        bool catch_up = run.title && run.title->catch_up_hook && run.title->catch_up_hook() != 0;
        frame_pacer_advance_sim(&run.pacer, now, catch_up, apu_frame_ratio());
    }

    // The last frame of a RUN_FRAMES budget is always shown.
    bool last_frame = sw.run_frames && frames >= sw.run_frames;
    if (!render_skip && (!present_pacing || last_frame || frame_pacer_present_due(&run.pacer, now)))
        present(run, now, present_pacing);
    if (last_frame) {
        run.running = false;
        run.exit_reason = "RUN_FRAMES reached";
    }
}

// The exit, totals and profile lines of the host log.
void report_statistics(const LoopRun &run, double end, double cpu_end) {
    const uint32_t frames = g_loop.frame_counter;
    double seconds = end - run.start;
    host_log("exit: %s after %u frames", run.exit_reason, frames);
    host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", frames,
             (unsigned long long)run.presentations, seconds);
    double cpu = (run.cpu_start < 0 || cpu_end < 0 || cpu_end < run.cpu_start) ? -1.0 : cpu_end - run.cpu_start;
    host_log("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", seconds,
             seconds > 0 ? frames / seconds : 0.0, cpu);
    if (!run.profiling) return;
    host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", g_loop.sw.profile_start, frames,
             end - host_profile_start_time(), (unsigned)run.profile_presentations);
    for (int s = 0; s < HOST_STAGE_COUNT; s++) {
        const HostProfileStage &t = *host_profile_stage(s);
        host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                 host_stage_name(s), t.count, t.total * 1000.0, t.count ? t.total * 1000.0 / t.count : 0.0,
                 t.max * 1000.0, t.max_frame);
    }
}

// The in-game launcher's restart: the executable again with the resume
// state and the ROM it chose.
void relaunch_if_requested(const FrameLoopSetup *setup) {
    if (!g_restart.requested) return;
    std::vector<char *> args;
    args.push_back(const_cast<char *>("--no-launcher"));
    if (setup->config_path) {
        args.push_back(const_cast<char *>("--config"));
        args.push_back(const_cast<char *>(setup->config_path));
    }
    if (g_restart.resume_state[0]) {
        args.push_back(const_cast<char *>("--resume-state"));
        args.push_back(g_restart.resume_state);
    }
    args.push_back(const_cast<char *>("--rom"));
    args.push_back(g_restart.rom);
    if (relaunch_self((int)args.size(), args.data())) host_log("in-game launcher: restarted");
    else host_log("in-game launcher: restart FAILED; start the game again");
}

// Statistics, changed settings, the title's shutdown hook, SDL, relaunch.
void shut_down(LoopRun &run, const FrameLoopSetup *setup) {
    double end = host_time_seconds();
    double cpu_end = process_cpu_seconds();
    if (run.trace) std::fclose(run.trace);
    if (g_loop.sw.frame_timing && frame_timing_enabled() && !frame_timing_write(g_loop.sw.frame_timing))
        host_log("could not write frame timing file: %s", g_loop.sw.frame_timing);
    report_statistics(run, end, cpu_end);
    // The browser shows slot 0 as SLOT 01: its picture is this state's.
    if (g_config.Autosave) state_slot_save(0);
    keep_run_files();
    rewind_release();
    runahead_free();
    frame_blend_release();
    if (run.title && run.title->shutdown_hook) run.title->shutdown_hook();
    host_audio_close();
    if (g_video_ops.shutdown) g_video_ops.shutdown();
    if (run.window) SDL_DestroyWindow(run.window);
    SDL_Quit();
    relaunch_if_requested(setup);
}

}  // namespace

int frame_loop_run(const FrameLoopSetup *setup) {
    read_switches();
    LoopRun run;
    begin_run(run, setup);
    while (run.running) run_pass(run);
    shut_down(run, setup);
    return script_finished() && script_timed_out() ? 3 : 0;
}
