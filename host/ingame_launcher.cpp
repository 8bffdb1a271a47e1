// In-game launcher and the settings applier. The guest stays frozen while
// the launcher runs in the host's SDL; afterwards the game window gets its
// OpenGL context back before anything draws. A change the running game
// cannot take restarts the executable from saves/resume.sav, written through
// the state file's .tmp-and-rename path so a crash never leaves half a file.
#include "host/ingame_launcher.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "host/audio_device.h"
#include "host/frame_blend.h"
#include "host/frame_loop.h"
#include "host/gamepad.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/input_keys.h"
#include "host/launcher_bridge.h"
#include "host/overlay_loops.h"
#include "host/title_descriptor.h"
#include "host/video_backend.h"
#include "host/video_present.h"
#include "platform/platform.h"
#include "platform/platform_file.h"
#include "play/rewind.h"
#include "play/runahead.h"
#include "play/savestate.h"
#include "runtime/apu/audio_output.h"

namespace {

const size_t kMaxCompareBytes = 64u << 20;

struct IngameLauncher {
    char title[160] = "";
    char rom[1024] = "";
    char config_path[1024] = "";
    bool has_config_path = false;
    char mod_state_path[1100] = "";
    char resume[1100] = "";
} g_il;

const char *config_path() { return g_il.has_config_path ? g_il.config_path : nullptr; }

// The whole file, or null (absent or unreadable); the caller frees it.
char *read_whole(const char *path, size_t *size) {
    char *data = nullptr;
    *size = 0;
    if (platform_read_regular_file(path, kMaxCompareBytes, &data, size) != PLATFORM_FILE_OK) {
        std::free(data);
        return nullptr;
    }
    return data;
}

// Two files hold the same bytes; a file that cannot be read differs.
bool same_content(const char *a, const char *b) {
    size_t na = 0, nb = 0;
    char *da = read_whole(a, &na), *db = read_whole(b, &nb);
    bool same = da && db && na == nb && std::memcmp(da, db, na) == 0;
    std::free(da);
    std::free(db);
    return same;
}

void clear_selftest_env(const char *name) {
    char key[160];
    std::snprintf(key, sizeof key, "TALVEX_%s", name);
    unsetenv(key);
    const TitleDescriptor *t = host_title();
    if (t && t->env_prefix && *t->env_prefix) {
        std::snprintf(key, sizeof key, "%s_%s", t->env_prefix, name);
        unsetenv(key);
    }
}

// The game window after the launcher: shown, raised, its context current
// again and the swap interval and preset re-applied.
void restore_game_window(SDL_Window *window) {
    if (window) {
        window_show();
        SDL_RaiseWindow(window);
        SDL_ShowCursor((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) ? SDL_DISABLE : SDL_ENABLE);
    }
    SDL_FlushEvent(SDL_QUIT);
    if (g_video_ops.apply_settings) g_video_ops.apply_settings(vsync_mode());
}

}  // namespace

void ingame_launcher_setup(const char *launcher_title, const char *rom_path, const char *config_path,
                           const char *mod_state_path) {
    std::snprintf(g_il.title, sizeof g_il.title, "%s", launcher_title ? launcher_title : "");
    std::snprintf(g_il.rom, sizeof g_il.rom, "%s", rom_path ? rom_path : "");
    g_il.has_config_path = config_path != nullptr;
    std::snprintf(g_il.config_path, sizeof g_il.config_path, "%s", config_path ? config_path : "");
    std::snprintf(g_il.mod_state_path, sizeof g_il.mod_state_path, "%s", mod_state_path ? mod_state_path : "");
}

void host_config_copy(HostConfigCopy *copy) {
    copy->config = g_config;
    std::snprintf(copy->shader, sizeof copy->shader, "%s", g_config.Shader ? g_config.Shader : "");
    copy->config.Shader = copy->shader;
}

void host_apply_settings(const HostConfigCopy *before_copy) {
    const HostConfig &before = before_copy->config;
    HostConfig &now = g_config;
    const TitleDescriptor *t = host_title();
    SDL_Window *window = static_cast<SDL_Window *>(video_window());
    if (now.Fullscreen != before.Fullscreen && window) {
        bool on = now.Fullscreen == 1 || now.Fullscreen == 2;
        SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    }
    bool fullscreen = window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
    const bool left_fullscreen = now.Fullscreen != before.Fullscreen && !fullscreen;
    // A scale picked is applied even where WindowScale held it already: a
    // size step may have left the window at another.
    const bool scale_picked = now.WindowScale != before.WindowScale || launcher_window_scale_picked();
    if (!(now.WindowSize[0] && now.WindowSize[1]) &&
        (scale_picked || now.DisplayAspect != before.DisplayAspect || now.Fullscreen != before.Fullscreen)) {
        if (now.WindowScale) window_scale_set(now.WindowScale > 10 ? 10 : now.WindowScale);
        // A window that is fullscreen, or leaves it now, takes the scale as
        // it leaves fullscreen, at the place it had before.
        if (left_fullscreen || (fullscreen && scale_picked))
            window_scale_on_leaving_fullscreen();
        else if (!fullscreen)
            window_scale_step(0);
    }
    if (left_fullscreen) window_fit_left_fullscreen();
    int interval = vsync_mode();
    gl_video_set_swap_interval(interval);
    if (g_video_ops.apply_settings) g_video_ops.apply_settings(interval);
    if (now.FrameBlend != before.FrameBlend) frame_blend_configure();
    if (now.RunAhead != before.RunAhead) runahead_set_frames(now.RunAhead);
    // The launcher's volume row takes effect at once.
    if (now.Volume != before.Volume) audio_set_gain(audio_gain_for_volume(now.Volume));
    if (t && t->rewind_offered &&
        (now.RewindEnabled != before.RewindEnabled || now.RewindDepth != before.RewindDepth ||
         now.RewindInterval != before.RewindInterval)) {
        rewind_configure(now.RewindEnabled, now.RewindDepth, now.RewindInterval);
        rewind_release();
        rewind_init();
    }
    bool sources_changed = false;
    for (int p = 0; p < 8; p++)
        sources_changed = sources_changed || now.SourceP[p] != before.SourceP[p] ||
                          now.EnableGamepad[p] != before.EnableGamepad[p];
    if (sources_changed) gamepads_reopen();
    // Read again from where start-up found it (the folder of keybinds_path).
    char keybinds[1024];
    std::snprintf(keybinds, sizeof keybinds, "%s", keybinds_path());
    keybinds_init(keybinds);
    overlay_keys_refresh();
    key_map_report_game_keys();
}

void ingame_launcher_run(int *running, const char **exit_reason) {
    host_log("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
    static HostConfigCopy kept;
    host_config_copy(&kept);
    host_set_turbo(0);
    size_t mod_size = 0;
    bool has_mods = g_il.mod_state_path[0] != 0;
    char *mod_before = has_mods ? read_whole(g_il.mod_state_path, &mod_size) : nullptr;

    gamepad_set_overlay_open(1);
    host_audio_pause(1);
    // The quit events pending when the launcher closes are dropped; a quit
    // from outside (the session ending, a kill) that came while it was open
    // still ends the game, whether the launcher saw it or not.
    platform_quit_watch_begin();
    SDL_Window *window = static_cast<SDL_Window *>(video_window());
    if (window) SDL_HideWindow(window);
    launcher_set_host_owns_sdl(1);

    static LauncherSettings settings;
    static LauncherDescriptor descriptor;
    std::memset(&settings, 0, sizeof settings);
    launcher_fill_records(&settings, &descriptor, config_path(), 1);
    char chosen[1024] = "";
    int action = pzr_run_window(g_il.title, &settings, &descriptor, ".", g_il.rom[0] ? g_il.rom : nullptr, chosen,
                                sizeof chosen);
    launcher_set_host_owns_sdl(0);
    host_log("in-game launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(unchanged)");
    if (action != 2) launcher_apply_settings(&settings, config_path());
    restore_game_window(window);
    const bool quit_from_outside = platform_quit_watch_end() != 0;

    if (launcher_quit_requested() || quit_from_outside) {
        // A quit from outside reached the launcher: it ends the game, whose
        // exit writes the saves, as it would with the launcher closed.
        *running = 0;
        *exit_reason = "SDL_QUIT event";
    } else if (action == 1) {
        *running = 0;
        *exit_reason = "player quit from the in-game launcher";
    } else if (action == 0) {
        const HostConfig &before = kept.config;
        const char *change = nullptr;
        bool new_rom = chosen[0] && g_il.rom[0] && std::strcmp(chosen, g_il.rom) != 0;
        bool different_rom = new_rom && !same_content(chosen, g_il.rom);
        if (different_rom) change = "a different ROM";
        else if (g_config.EnableAudio != before.EnableAudio) change = "audio output";
        else if (g_config.OutputMethod != before.OutputMethod || std::strcmp(g_config.Renderer, before.Renderer))
            change = "the renderer";
        else if (g_config.AudioFreq != before.AudioFreq) change = "the audio rate";
        if (!change && has_mods) {
            size_t mod_now_size = 0;
            char *mod_now = read_whole(g_il.mod_state_path, &mod_now_size);
            bool same = (!mod_now && !mod_before) ||
                        (mod_now && mod_before && mod_now_size == mod_size && !std::memcmp(mod_now, mod_before, mod_size));
            std::free(mod_now);
            if (!same) change = "the mods";
        }
        if (!change && env_lookup("INGAME_LAUNCHER_SELFTEST_RESTART")) {
            change = "the self-test";
            clear_selftest_env("INGAME_LAUNCHER_SELFTEST");
            clear_selftest_env("INGAME_LAUNCHER_SELFTEST_RESTART");
        }
        if (!change) {
            host_apply_settings(&kept);
            host_log("in-game launcher CLOSED - settings applied, guest resuming");
            if (env_lookup("INGAME_LAUNCHER_SELFTEST")) screenshot_hotkey();
        } else {
            const char *restart_rom = new_rom ? chosen : g_il.rom;
            if (different_rom) {
                frame_loop_set_restart(nullptr, restart_rom);
                *running = 0;
                *exit_reason = "in-game launcher: restarting to apply a setting";
                host_log("in-game launcher: %s changed, which a running game cannot take; restarting%s", change, "");
            } else {
                char cwd[1024];
                saves_dir_ensure();
                bool saved = getcwd(cwd, sizeof cwd) != nullptr;
                if (saved) std::snprintf(g_il.resume, sizeof g_il.resume, "%s/saves/resume.sav", cwd);
                saved = saved && savestate_write_file(g_il.resume);
                if (saved) {
                    frame_loop_set_restart(g_il.resume, restart_rom);
                    *running = 0;
                    *exit_reason = "in-game launcher: restarting to apply a setting";
                    host_log("in-game launcher: %s changed, which a running game cannot take; restarting%s", change,
                             " from this moment");
                } else {
                    host_log("in-game launcher: %s changed but the game could not be saved to restart; it applies "
                             "next time the game starts",
                             change);
                    host_apply_settings(&kept);
                }
            }
        }
    }

    std::free(mod_before);
    gamepad_set_overlay_open(0);
    audio_flush_output();
    host_audio_pause(host_paused());
    overlay_add_suppressed(overlay_player1_buttons());
    frame_loop_request_resync();
}
