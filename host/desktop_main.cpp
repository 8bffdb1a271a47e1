// Start-up of the desktop runtime, in the fixed order the rest of the host
// relies on: descriptor, titles and rates, command line, working folder,
// configuration, ROM catalogue, launcher decision, ROM resolution, SDL, the
// console, the window and finally the frame loop. Steps whose subsystem is
// not in this build are skipped without side effects.
#include "host/desktop_main.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/audio_device.h"
#include "host/cli.h"
#include "host/config.h"
#include "host/crash_report.h"
#include "host/diagnostics_bridge.h"
#include "host/frame_blend.h"
#include "host/gamepad.h"
#include "host/input_keys.h"
#include "host/frame_loop.h"
#include "host/host_env.h"
#include "host/held_files.h"
#include "host/host_log.h"
#include "host/ingame_launcher.h"
#include "host/launcher_bridge.h"
#include "host/overlay_loops.h"
#include "host/video_backend.h"
#include "host/video_present.h"
#include "host/workdir.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/keybinds_file.h"
#include "launcher/core/pad_binds.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/network_settings.h"
#include "launcher/netplay/launcher_ui.h"
#include "platform/platform.h"
#include "platform/platform_file.h"
#include "play/battery.h"
#include "play/osd.h"
#include "play/runahead.h"
#include "play/savestate.h"
#include "runtime/ppu/ppu_render.h"
#include "diagnostics/diagnostics.h"
#include "base/text.h"
#include "mods/mod_runtime.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/apu/msu1.h"
#include "runtime/core/console.h"
#include "runtime/core/runtime.h"
#include "setup/rebuild.h"
#include "setup/updater.h"
#include "runtime/ppu/ppu.h"

namespace {

const char kDefaultRomHint[] =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";

// ROM images beyond this size are no SNES cartridge; refusing them keeps a
// mistaken multi-gigabyte file from being read into memory.
const long long kMaxRomBytes = 64ll << 20;

struct StartupState {
    const TitleDescriptor *title = nullptr;
    char window_title[128] = "";
    char launcher_title[160] = "";
    int native_width = 256, native_height = 224;
    double simulation_hz = HOST_DEFAULT_SIMULATION_HZ;
    uint32_t window_flags = 0;
    uint8_t window_scale = 2;
    const char *program = nullptr;
    const char *config_path = nullptr;
    char rom_path[1024] = "";
    bool mods_loaded = false;
    char mod_state_path[1100] = "";
    bool rom_identity = false;  // the title's two expected digests parsed
    char remembered_rom[1024] = "";  // rom.cfg's path before this start
    CommandLineOptions cli;
} g_start;

bool is_blank(const char *text) { return !text || !*text; }

// One launcher run: the records filled from the configuration, the window,
// and the edited settings written back unless the window never opened.
// `netplay_match` tells whether the settings came back with an accepted
// netplay launch.
int launcher_run(const char *hint, char *rom_out, size_t size, bool *netplay_match) {
    rom_out[0] = 0;
    LauncherSettings settings;
    LauncherDescriptor descriptor;
    launcher_fill_records(&settings, &descriptor, g_start.config_path, 0);
    int action = pzr_run_window(g_start.launcher_title, &settings, &descriptor, ".", hint, rom_out, size);
    // After a stop by the disc check (4), like a window that never opened
    // (2), config.ini stays exactly as it was.
    if (action != 2 && action != 4) launcher_apply_settings(&settings, g_start.config_path);
    *netplay_match = settings.NetplayLaunch.valid != 0;
    return action;
}

void default_rom(const TitleDescriptor *t, char *out, size_t size) {
    out[0] = 0;
    if (is_blank(t->rom_file_name)) return;
    char beside[1024];
    if (exe_dir_join(t->rom_file_name, beside, sizeof beside) && file_is_readable(beside))
        std::snprintf(out, size, "%s", beside);
    else if (file_is_readable(t->rom_file_name))
        std::snprintf(out, size, "%s", t->rom_file_name);
}

// Reads the resolved ROM whole; null (with a log line and a sentence in
// `why`) when it cannot be used.
uint8_t *load_rom(const char *path, size_t *size, char *why, size_t why_size) {
    *size = 0;
    char *data = nullptr;
    size_t got = 0;
    int status = platform_read_regular_file(path, (size_t)kMaxRomBytes, &data, &got);
    int error = errno;
    if (status == PLATFORM_FILE_OK && got > 0) {
        *size = got;
        return reinterpret_cast<uint8_t *>(data);
    }
    std::free(data);
    if (status == PLATFORM_FILE_TOO_LARGE) {
        struct stat st;
        long long bytes = stat(path, &st) == 0 ? (long long)st.st_size : (long long)got;
        host_log("rom: %s is %lld bytes, not the size of a SNES ROM", path, bytes);
        std::snprintf(why, why_size, "The file is %lld bytes, more than any SNES ROM holds.", bytes);
        return nullptr;
    }
    if (status == PLATFORM_FILE_OK) host_log("rom: %s is 0 bytes, not the size of a SNES ROM", path);
    else if (status == PLATFORM_FILE_NOT_REGULAR || status == PLATFORM_FILE_MISSING)
        host_log("rom: %s is not a readable file", path);
    else if (status == PLATFORM_FILE_FAILED)
        host_log("rom: cannot open %s: %s", path, std::strerror(errno));
    else
        host_log("rom: reading %s failed", path);
    if (!check_rom_file(path, why, why_size))
        std::snprintf(why, why_size, "%s.", status == PLATFORM_FILE_FAILED ? std::strerror(error) : "Reading it failed");
    return nullptr;
}

// A ROM that does not load ends start-up saying which file and why; rom.cfg
// never keeps a path that failed: where it names that path it goes back to
// what it named before this start. A path another copy wrote there since is
// no change of this run and stays.
[[noreturn]] void rom_load_failed(const char *why) {
    if (g_start.remembered_rom[0] && std::strcmp(g_start.remembered_rom, g_start.rom_path) != 0)
        rom_cfg_replace(g_start.rom_path, g_start.remembered_rom);
    else
        rom_cfg_forget(g_start.rom_path);
    char text[1400];
    std::snprintf(text, sizeof text, "unable to load rom: %s: %s", g_start.rom_path, why);
    fatal_error(text);
}

bool valid_debug_port(const char *text) {
    if (!text[0]) return false;
    long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 65535) return false;
    }
    return v >= 1;
}

}  // namespace

int host_launcher_decision(const CommandLineOptions *cli, const char *video_driver, const char *no_launcher_env,
                           int skip_launcher_setting, int cached_rom_opens) {
    if (cli->opt_paused || cli->opt_script || cli->opt_framedump) return LAUNCHER_SKIP;
    if (video_driver && !std::strcmp(video_driver, "dummy")) return LAUNCHER_SKIP;
    if (cli->opt_no_launcher || (no_launcher_env && *no_launcher_env)) return LAUNCHER_SKIP;
    if (cli->opt_launcher) return LAUNCHER_RUN;
    if (cli->opt_rom) return LAUNCHER_SKIP;
    if (skip_launcher_setting && cached_rom_opens) return LAUNCHER_CACHED_ROM;
    return LAUNCHER_RUN;
}

int host_make_dir(const char *path) {
    if (mkdir(path, 0777) == 0) return 1;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Start-up steps. Each returns kContinue, or the exit status that ends
// start-up there.
namespace {

const int kContinue = -1;

// The mods' last error can quote names from the mods folder: printed with
// control bytes shown as '?' so it cannot steer the terminal.
std::string mods_error_text() {
    const char *text = snes_mod_runtime_last_error_c();
    return printable_text(text, text ? std::strlen(text) : 0);
}

// Folder names are anyone's to choose: logged with control bytes as '?'.
std::string shown_path(const char *path) { return printable_text(path, std::strlen(path)); }

// Hooks of the lower layers that the host serves.
void log_diagnostics_line(const char *line) { host_log("%s", line); }

// Screenshots are read back from the OpenGL drawable; a player pressing the
// key under another renderer sees why nothing was saved, and standard error
// names the Renderer line to change (the setting that chooses the renderer).
// A held key's repeats say it again neither in the log nor on the screen.
// The toast of a press that came too soon is gone before the picture is
// read back, so that it never shows in one.
const char kScreenshotTooSoon[] = "No screenshot: one per half second";

int request_screenshot(int repeat) {
    if (g_config.OutputMethod == OUTPUT_OPENGL) {
        osd_toast_dismiss(kScreenshotTooSoon);
        gl_display_request_screenshot();
        return 1;
    }
    if (repeat) return 0;
    if (const char *line = config_renderer_line())
        std::fprintf(stderr, "Screenshots need Renderer = opengl, and this run uses Renderer = %s from %s: write "
                             "Renderer = opengl there\n",
                     g_config.Renderer, line);
    else
        std::fprintf(stderr, "Screenshots need Renderer = opengl, and this run uses Renderer = %s: write Renderer = "
                             "opengl in [Graphics] of %s\n",
                     g_config.Renderer, shown_path(g_start.config_path ? g_start.config_path : "config.ini").c_str());
    osd_toast("No screenshot: needs OpenGL", 3000);
    return 0;
}

// A press too soon after the last picture takes none, and says so; on the
// screen only where no picture waits to be read back, which the toast
// would be drawn into (its flash then shows the press was seen).
void screenshot_skipped(double seconds_after_last) {
    host_log("screenshot: none taken, the press came %.2f s after the last one; one is taken per 0.5 s at most",
             seconds_after_last);
    if (!gl_display_screenshot_pending()) osd_toast(kScreenshotTooSoon, 2000);
}

// Reports go beside the executable from the start: a start refused before
// the working folder moves there leaves nothing where it was run. Where that
// folder takes no files they go to the working folder, with config.ini and
// the saves, whatever the start mode (--config keeps the working folder).
void choose_report_folder() {
    char folder[1024];
    if (exe_dir_writable())
        exe_dir_path(folder, sizeof folder);
    else if (!getcwd(folder, sizeof folder))
        copy_text(folder, ".");
    post_mortem_set_folder(folder);
}

// Checks the descriptor, keeps it and derives the titles, the picture size
// and the rate from it; sets up the buffered streams and the report identity.
int adopt_descriptor(const TitleDescriptor *t) {
    crash_handlers_install();
    platform_quit_on_hangup();
    choose_report_folder();
    if (!t || !t->display_name || !t->game_info) {
        std::fprintf(stderr, "talvex_desktop_main: descriptor needs display_name and game_info\n");
        return 2;
    }
    g_start.title = t;
    host_set_title(t);
    host_env_set_prefix(t->env_prefix);
    ppu_set_vram_write_note(vram_watch_note_write);
    gl_video_set_output_rect_hook(t->output_rect_hook);
    diagnostics_set_log_hook(log_diagnostics_line);
    diagnostics_set_screenshot_hook(request_screenshot, screenshot_skipped);
    launcher_ui_install();

    if (!is_blank(t->window_title))
        std::snprintf(g_start.window_title, sizeof g_start.window_title, "%s", t->window_title);
    else
        std::snprintf(g_start.window_title, sizeof g_start.window_title, "%s (Recompiled)", t->display_name);
    if (!is_blank(t->launcher_title))
        std::snprintf(g_start.launcher_title, sizeof g_start.launcher_title, "%s", t->launcher_title);
    else
        std::snprintf(g_start.launcher_title, sizeof g_start.launcher_title, "%s \xE2\x80\x94 Launcher", t->display_name);
    host_env_set_window_title(g_start.window_title);

    g_start.simulation_hz = t->simulation_hz > 0 ? t->simulation_hz : HOST_DEFAULT_SIMULATION_HZ;
    g_start.native_width = t->native_width >= 1 ? t->native_width : 256;
    g_start.native_height = t->native_height >= 1 ? t->native_height : 224;
    g_start.window_flags = SDL_WINDOW_RESIZABLE;
    config_set_default_text(t->default_config_text, t->alt_hotkeys);

    // Fully buffered streams replace the unbuffered ones main may have set
    // for a log file.
    static char out_buffer[4096], err_buffer[4096];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
    host_report_set_build(t->display_name, t->version ? t->version : "dev");
    return kContinue;
}

// Parses the command line into g_start.cli; --help ends start-up with 0.
int parse_command_line(int argc, char **argv) {
    g_start.program = (argc > 0 && argv[0]) ? argv[0] : nullptr;
    if (!cli_parse(&argc, argv, &g_start.cli)) return 2;
    if (g_start.cli.opt_help) {
        // The answer goes where the caller looks, not into the log file.
        FILE *out = host_given_stdout();
        print_usage_to(out, g_start.program, nullptr);
        std::fflush(out);
        return 0;
    }
    if (!cli_check_unknown(argc, argv, g_start.program, nullptr)) return 2;
    return kContinue;
}

// Without --config the working folder moves beside the executable (when it
// can) and a config.ini is found or created there. In every mode the log
// names the folder that receives the reports.
void settle_working_folder() {
    if (!g_start.cli.opt_config) {
        int anchored = anchor_to_exe_dir();
        workdir_find_or_create_config(anchored);
        char cwd[1024];
        bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
        host_log("config dir anchored: %s (exe-dir anchor: %s)", have_cwd ? shown_path(cwd).c_str() : "(unknown)",
                 anchored ? "ok" : "declined");
        // The executable's folder takes no files: reports join config and saves.
        if (!anchored && have_cwd) post_mortem_set_folder(cwd);
    }
    host_log("post_mortem: reports go to %s", shown_path(post_mortem_folder()).c_str());
}

// Reads the configuration, rewrites it when the parser migrated a setting,
// logs the settings start-up depends on and hands over the coverage choices.
void read_configuration(const TitleDescriptor *t) {
    const CommandLineOptions &cli = g_start.cli;
    if (t->alt_hotkeys) key_map_alt_hotkeys();
    if (t->ingame_launcher) key_map_default_open_launcher();
    input_set_player_count(t->player_count);
    config_set_player_count(t->player_count);
    config_load(cli.opt_config);
    key_map_apply_defaults();
    g_start.config_path = cli.opt_config;
    if (t->rewind_offered) config_enable_rewind_rows();
    if (t->pre_start_hook) {
        t->pre_start_hook();
        config_take_title_defaults();
    }
    renderer_note_output_method();

    if (config_volume_keys_migrated()) {
        host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
        WriteConfigFile(g_start.config_path);
    }
    if (config_deadzone_migrated()) {
        host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
                 3277);
        WriteConfigFile(g_start.config_path);
    }
    host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
             g_config.OutputMethod, g_config.NewRenderer, g_config.WindowScale, g_config.Fullscreen,
             g_config.EnableAudio, g_config.AudioFreq, g_config.AudioSamples);
    audio_apply_volume();
    if (env_lookup("KEYMAP_DUMP")) key_map_dump();
    pad_gestures_init(t->ingame_launcher);
    coverage_set_options(cli.opt_expose_coverage || g_config.ExposeCoverageMod, g_config.CoverageCapture,
                         cli.opt_coverage_capture);
}

// Hands the known-dump list to the mods subsystem and, for a title with a
// catalogue id, loads the preloaded mods.
void prepare_mods(const TitleDescriptor *t) {
    try {
        title_known_dumps_build();
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
    int dump_count = 0;
    const KnownDump *dumps = title_known_dumps(&dump_count);
    snes_mod_runtime_set_rom_catalog_c(dumps, dump_count);

    if (is_blank(t->catalog_id)) return;
    char root[1024] = "mods/preloaded";
    if (!g_start.cli.opt_config && !exe_dir_join("mods/preloaded", root, sizeof root)) return;
    g_start.mods_loaded = snes_mod_runtime_initialize_c(root, t->catalog_id, t->rom_sha256 ? t->rom_sha256 : "") != 0;
    launcher_bridge_set_mods_loaded(g_start.mods_loaded);
    if (g_start.mods_loaded)
        std::snprintf(g_start.mod_state_path, sizeof g_start.mod_state_path, "%s/state.toml", root);
    else
        std::fprintf(stderr, "mods: unavailable: %s\n", mods_error_text().c_str());
}

// Names the held writes that runs left beside the settings files this
// start reads: config.ini where it was read, the files the launcher and
// the update check keep beside the executable, and the mods' state. A held
// file no start names would never be found by the player.
void report_held_files() {
    held_files_report(g_start.config_path ? g_start.config_path : "config.ini", &config_ini_format());
    // rom.cfg's writes note nothing: its held files are told by their lines.
    const SettingsFormat pads = pad_binds_format(&pad_binds_psx_spec);
    const struct {
        const char *name;
        const SettingsFormat *format;
    } files[] = {{"keybinds.ini", &keybinds_settings_format()},
                 {"input.ini", &pads},
                 {"rom.cfg", nullptr},
                 {"moderation.ini", &moderation_file_format()},
                 {"update.ini", &update_ini_format()},
                 {network_settings_path(), &network_settings_format()}};
    for (const auto &file : files) {
        char path[1024];
        if (exe_dir_join(file.name, path, sizeof path)) held_files_report(path, file.format);
    }
    if (g_start.mod_state_path[0]) held_files_report(g_start.mod_state_path, nullptr);
}

// The title's expected digests, parsed once. The ROM check and the launcher
// use them only when both are well formed: digests that do not parse would
// refuse every dump, so the check is switched off and the log says why.
void parse_rom_identity(const TitleDescriptor *t) {
    uint8_t sha256[32];
    uint32_t crc32 = 0;
    g_start.rom_identity = descriptor_parse_rom_identity(sha256, &crc32) != 0;
    if (g_start.rom_identity || (is_blank(t->rom_sha256) && is_blank(t->rom_crc32))) return;
    host_log("rom identity: the title's digests do not parse, so ROM verification is off (SHA-256 \"%.72s\" and "
             "CRC-32 \"%.16s\" need 64 and 8 hex digits)",
             t->rom_sha256 ? t->rom_sha256 : "", t->rom_crc32 ? t->rom_crc32 : "");
}

// Settles g_start.rom_path: the launcher decision, the launcher when it
// runs, then host_rom_choice says whether a path is played as it is or
// checked against the known dumps first.
int resolve_rom(const TitleDescriptor *t) {
    const CommandLineOptions &cli = g_start.cli;
    char default_rom_path[1024] = "";
    if (!cli.opt_rom) default_rom(t, default_rom_path, sizeof default_rom_path);

    rom_cfg_read(g_start.remembered_rom, sizeof g_start.remembered_rom);
    char cached[1024] = "";
    bool cached_ok = g_config.SkipLauncher && rom_cfg_read(cached, sizeof cached) && file_is_readable(cached);
    int decision = host_launcher_decision(&cli, std::getenv("SDL_VIDEODRIVER"), std::getenv("TALVEX_NO_LAUNCHER"),
                                          g_config.SkipLauncher, cached_ok);
    int action = -1;
    bool netplay_match = false;
    char chosen[1024] = "";
    if (decision == LAUNCHER_RUN) {
        host_log("launcher: opening GUI");
        // The ROM the launcher starts with: a command-line ROM only when
        // --launcher forced the launcher, else the default ROM, else rom.cfg.
        char remembered[1024] = "";
        const char *hint = cli.opt_launcher && cli.opt_rom ? cli.opt_rom
                           : default_rom_path[0]                ? default_rom_path
                           : rom_cfg_read(remembered, sizeof remembered) ? remembered
                                                                         : nullptr;
        action = launcher_run(hint, chosen, sizeof chosen, &netplay_match);
        host_log("launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(none)");
        // Relaunch after code generation: the rebuild helper or the rebuilt
        // game takes over and this process ends with the start's status.
        if (action == 3) return setup_relaunch(chosen);
    }

    RomChoice choice = host_rom_choice(decision, cached, action, chosen, cli.opt_rom, default_rom_path);
    switch (choice.source) {
    case ROM_PLAYER_QUIT:
        host_log("exit: player quit from the launcher");
        return 0;
    case ROM_LAUNCH_WITHOUT_PATH:
        std::fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n",
                     netplay_match ? " (netplay match)" : "");
        return 1;
    case ROM_FROM_CACHE:
        host_log("launcher skipped (SkipLauncher=1, cached rom)");
        std::snprintf(g_start.rom_path, sizeof g_start.rom_path, "%s", choice.path);
        return kContinue;
    case ROM_FROM_LAUNCHER:
        rom_cfg_write(choice.path);
        std::snprintf(g_start.rom_path, sizeof g_start.rom_path, "%s", choice.path);
        return kContinue;
    default:
        break;
    }
    RomCheckRequest request{};
    request.expected_sha256 = g_start.rom_identity ? t->rom_sha256 : nullptr;
    request.known_dumps = title_known_dumps(&request.known_dump_count);
    request.game_name = t->display_name;
    request.note = is_blank(t->rom_hint) ? kDefaultRomHint : t->rom_hint;
    char *vector[3] = {const_cast<char *>(g_start.program ? g_start.program : "<game>"), const_cast<char *>(choice.path),
                       nullptr};
    if (!rom_resolve_with_check(choice.path ? 2 : 1, vector, g_start.rom_path, sizeof g_start.rom_path, &request)) {
        print_usage(g_start.program, nullptr);
        std::fprintf(stderr, "\nYou must legally own a copy of %s.\n", t->display_name);
        return 1;
    }
    return kContinue;
}

// Logs the resolved ROM and lets the mods accept their plan for it.
int commit_rom() {
    host_log("rom resolved: %s", g_start.rom_path);
    if (g_start.mods_loaded && !snes_mod_runtime_commit_c(g_start.rom_path)) {
        std::fprintf(stderr, "mods: plan rejected: %s\n", mods_error_text().c_str());
        return 1;
    }
    // TALVEX_DEBUG_PORT is validated only; nothing listens on it.
    if (const char *port = std::getenv("TALVEX_DEBUG_PORT"); port && *port && !valid_debug_port(port))
        std::fprintf(stderr, "[main] Ignoring invalid TALVEX_DEBUG_PORT='%s'\n", port);
    return kContinue;
}

// Brings out-of-range output settings back to usable values before SDL
// sees them and derives the window flags and scale.
void correct_output_settings() {
    gamepads_reset();
    if (g_config.Fullscreen == 1 || g_config.Fullscreen == 2) g_start.window_flags |= SDL_WINDOW_FULLSCREEN;
    g_start.window_scale = (uint8_t)config_window_scale();
    if (g_config.AudioFreq < 11025 || g_config.AudioFreq > 48000) g_config.AudioFreq = 44100;
    if (g_config.AudioChannels != 1 && g_config.AudioChannels != 2) g_config.AudioChannels = 2;
    if (g_config.AudioSamples == 0 || (g_config.AudioSamples & (g_config.AudioSamples - 1)))
        g_config.AudioSamples = 2048;
    video_set_ppu_flags((g_config.NewRenderer ? (uint32_t)PPU_RENDER_WHOLE_LINE : 0u) |
                        (g_config.NoSpriteLimits ? (uint32_t)PPU_RENDER_NO_SPRITE_LIMITS : 0u));
    window_scale_set(g_start.window_scale);
}

int start_sdl() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        host_log("SDL_Init FAILED: %s", SDL_GetError());
        std::printf("Failed to init SDL: %s\n", SDL_GetError());
        return 1;
    }
    if (g_config.EnableAudio) host_audio_start();
    const char *vd = SDL_GetCurrentVideoDriver(), *ad = SDL_GetCurrentAudioDriver();
    host_log("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");
    // Found by the executable's real folder, as the launcher finds it: the
    // program name may be relative to the folder the start left.
    char keybinds[1024];
    keybinds_init(exe_dir_join("keybinds.ini", keybinds, sizeof keybinds) ? keybinds : nullptr);
    overlay_keys_refresh();
    key_map_report_game_keys();
    return kContinue;
}

// Reads the ROM and builds the console from it; a ROM that cannot be used
// ends the process through fatal_error. The caller owns the returned bytes.
uint8_t *create_console(const TitleDescriptor *t) {
    size_t rom_size = 0;
    char why[512] = "";
    uint8_t *rom = load_rom(g_start.rom_path, &rom_size, why, sizeof why);
    if (!rom) rom_load_failed(why);
    host_log("rom loaded: %u bytes", (unsigned)rom_size);
    if (t->rom_loaded_hook) t->rom_loaded_hook(rom, rom_size);
    runtime_attach_game(t->game_info);
    msu1_set_rom_path(g_start.rom_path);
    Snes *snes = SnesInit(rom, rom_size);
    host_log("SnesInit: %s", snes ? "ok" : "FAILED");
    if (!snes) rom_load_failed(console_last_error()[0] ? console_last_error() : "The console cannot be built from it.");
    if (g_start.mods_loaded) snes_mod_runtime_activate_plugins_c();
    frame_blend_configure();
    runahead_set_frames(g_config.RunAhead);
    runahead_from_env();  // the variable wins over the setting
    return rom;
}

// The config file as a path the player can use wherever the program was
// started from.
std::string config_file_shown() {
    char config[1024];
    if (!path_make_absolute(g_start.config_path ? g_start.config_path : "config.ini", config, sizeof config))
        std::snprintf(config, sizeof config, "config.ini");
    return shown_path(config);
}

// A window or video output that cannot be made under another renderer
// (a video driver without OpenGL, such as SDL's dummy one, or no working
// GPU driver) may still be drawn by SDL's software renderer: the player
// is told where to choose it, at the line that chose this one when a line
// did.
void say_software_renderer() {
    if (g_config.OutputMethod == OUTPUT_SDL_SOFTWARE) return;
    std::string where = "the [Graphics] section of " + config_file_shown();
    if (const char *line = config_renderer_line()) {
        const std::string origin = line;
        const size_t colon = origin.rfind(':');
        char file[1024];
        if (colon != std::string::npos && path_make_absolute(origin.substr(0, colon).c_str(), file, sizeof file))
            where = "place of Renderer = " + std::string(g_config.Renderer) + " at " + shown_path(file) +
                    origin.substr(colon);
    }
    std::printf("To draw with SDL's software renderer instead, set Renderer = software in %s\n", where.c_str());
}

// The window at the configured size, or the native size (through the
// title's size hooks) times the window scale, brought within the display's
// usable area; the frame is fitted once the window shows.
SDL_Window *create_window() {
    int width = 0, height = 0;
    window_open_size((int)g_config.WindowSize[0], (int)g_config.WindowSize[1], g_start.window_scale, &width, &height);
    // Made hidden: it shows once the video output has started on it (SDL's
    // own show would wait without end for a window manager that never maps
    // it).
    SDL_Window *window = SDL_CreateWindow(g_start.window_title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          width, height, g_start.window_flags | SDL_WINDOW_HIDDEN);
    if (!window) {
        host_log("SDL_CreateWindow FAILED: %s", SDL_GetError());
        std::printf("Failed to create window: %s\n", SDL_GetError());
        say_software_renderer();
        return nullptr;
    }
    window_hit_test_install(window);
    video_set_window(window);
    host_log("window created: %dx%d flags=0x%x", width, height, g_start.window_flags);
    return window;
}

void log_savestate_line(const char *line) { host_log("%s", line); }

// The states kept beside slot files are named, then the Autosave slot and
// the state the in-game launcher's restart left are loaded; the restart's
// file is deleted only once it has loaded.
void load_start_states() {
    savestate_set_log_hook(log_savestate_line);
    savestate_name_kept_states();
    if (g_config.Autosave) {
        savestate_autosave_start();
        host_after_state_load();
    }
    const char *resume = g_start.cli.opt_resume_state;
    if (!resume) return;
    if (savestate_load_file(resume)) {
        host_after_state_load();
        host_log("resume state %s: %s", "loaded", resume);
        std::remove(resume);
    } else {
        host_log("resume state %s: %s", "FAILED to load (kept)", resume);
    }
}

// The emulator lock, the title's SPC player, the audio device, the PPU's
// output, the saves folder with the battery save and the start-up states.
// A device that does not open ends start-up through fatal_error.
void prepare_play(const TitleDescriptor *t) {
    if (!emu_lock_create()) fatal_error("No mutex");
    // The player object's third pointer-sized field is its start function.
    if (t->spc_player_hook) {
        if (void **player = static_cast<void **>(t->spc_player_hook())) {
            auto start = reinterpret_cast<void (*)(void *)>(player[2]);
            if (start) start(player);
            runtime_set_sound_player(player);
            host_log("SPC player initialized");
        }
    }
    if (!g_config.EnableAudio) {
        host_log("audio disabled in config");
    } else if (!host_audio_open()) {
        // The player sees why, as for a ROM that does not load, and how to
        // play without sound; the status stays 1.
        char text[1600];
        std::snprintf(text, sizeof text,
                      "%s\n\nTo play without sound, set EnableAudio = false in the [Sound] section of %s.",
                      host_audio_failure(), config_file_shown().c_str());
        fatal_error(text);
    }
    video_sync_geometry();
    host_make_dir("saves");
    srm_load();
    selftest_pad_attach();
    gamepads_open_all();
    load_start_states();

    host_install_diagnostics();
    const CommandLineOptions &cli = g_start.cli;
    if (cli.opt_script) script_load(cli.opt_script);
    if (cli.opt_framedump) framedump_begin(cli.opt_framedump);
}

// The renderer choice and the backend it installs; its window flags join
// the window's. The renderer this run uses in place of the one the file
// names (a name no renderer has, one a shader overrules) is no change of
// the player's: the file keeps its line, unless the run changed the row
// itself (a launcher choice a held write kept).
void choose_video_output() {
    const bool pending = config_row_pending("Graphics", "Renderer");
    renderer_apply_choice(renderer_choice_index());
    if (!pending) config_row_unchanged("Graphics", "Renderer");
    g_start.window_flags |= video_backend_install();
}

// The backend's init on the new window.
int start_video_output(SDL_Window *window) {
    if (!g_video_ops.init || !g_video_ops.init(window)) {
        host_log("renderer init FAILED (output_method=%d)", g_config.OutputMethod);
        say_software_renderer();
        return 1;
    }
    host_log("renderer initialized: %s", video_backend_name());
    // An SDL renderer may make the window anew (as an OpenGL window, the
    // software one for its surface too), which the window manager places
    // again: the window shows now, and the fit runs on the window the
    // player sees.
    window_show();
    window_fit_shown();
    return kContinue;
}

// Developer switches and settings read just before the loop: the FPS
// counter.
void show_start_overlays() {
    const char *fps = env_lookup("OSD_FPS");
    if ((fps && std::atoi(fps) != 0) || g_config.DisplayPerfInTitle) osd_set_fps_visible(1);
    input_load_interpolation();
}

}  // namespace

RomChoice host_rom_choice(int launcher_decision, const char *cached_rom, int launcher_action,
                          const char *launcher_rom, const char *command_line_rom, const char *default_rom) {
    if (launcher_decision == LAUNCHER_CACHED_ROM) return RomChoice{ROM_FROM_CACHE, cached_rom};
    if (launcher_decision == LAUNCHER_RUN) {
        if (launcher_action == 1) return RomChoice{ROM_PLAYER_QUIT, nullptr};
        if (launcher_action == 0) {
            if (is_blank(launcher_rom)) return RomChoice{ROM_LAUNCH_WITHOUT_PATH, nullptr};
            return RomChoice{ROM_FROM_LAUNCHER, launcher_rom};
        }
    }
    if (command_line_rom) return RomChoice{ROM_CHECKED, command_line_rom};
    return RomChoice{ROM_CHECKED, is_blank(default_rom) ? nullptr : default_rom};
}

int32_t talvex_desktop_main(const TitleDescriptor *t, int argc, char **argv) {
    int status = adopt_descriptor(t);
    if (status == kContinue) status = parse_command_line(argc, argv);
    if (status != kContinue) return status;
    settle_working_folder();
    read_configuration(t);
    prepare_mods(t);
    report_held_files();
    parse_rom_identity(t);
    status = resolve_rom(t);
    if (status == kContinue) status = commit_rom();
    if (status != kContinue) return status;

    correct_output_settings();
    status = start_sdl();
    if (status != kContinue) return status;
    choose_video_output();
    uint8_t *rom = create_console(t);
    SDL_Window *window = create_window();
    status = window ? start_video_output(window) : 1;
    if (status != kContinue) {
        std::free(rom);
        return status;
    }
    prepare_play(t);
    show_start_overlays();
    overlays_start(t->rewind_offered);
    ingame_launcher_setup(g_start.launcher_title, g_start.rom_path, g_start.config_path,
                          g_start.mod_state_path);

    apu_set_clock_driven();
    // --paused: no frame runs before the Pause command.
    if (g_start.cli.opt_paused) host_set_paused(1);
    host_log("entering main loop");
    FrameLoopSetup setup{};
    setup.simulation_hz = g_start.simulation_hz;
    setup.window = window;
    setup.config_path = g_start.config_path;
    status = frame_loop_run(&setup);
    std::free(rom);
    return status;
}
