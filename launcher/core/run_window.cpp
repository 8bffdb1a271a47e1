// pzr_run_window: the one entry through which the host runs the launcher.
// Before any window it serves the picker self-test and the netplay launch
// record; then it opens the window, imports config.ini, builds the model,
// runs the frame loop, keeps launcher-window.ini, and hands the settings and
// the changed config.ini keys back. Also the boot-timing marks.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "launcher/core/config_exchange.h"
#include "launcher/core/controls.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/mod_view.h"
#include "launcher/core/ui_support.h"
#include "platform/file_dialogs.h"
#include "platform/platform_file.h"
#include "platform/settings_write.h"

extern "C" int unsetenv(const char *);

namespace {

char g_relaunch_path[512];

struct BootTiming {
    int state = 0;  // 0 not yet read, 1 off, 2 on
    double first = 0, previous = 0;
} g_boot;

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

bool selftest_requested() {
    const char *v = std::getenv("PELLORIN_PICKER_SELFTEST");
    return v && *v && std::strcmp(v, "0") && std::strcmp(v, "false");
}

int run_picker_selftest() {
    std::printf("[picker-selftest] native_available=%d\n", platform_dialog_available());
    char path[512] = "";
    int rc = picker_open_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", rc == 1 ? 1 : 0, rc == 1 ? path : "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
    std::fflush(stdout);
    return 2;
}

// The status file answers the match with one JSON line.
void write_status(const char *record_path, bool ok, const char *why) {
    char status_path[1100];
    std::snprintf(status_path, sizeof status_path, "%s.status", record_path);
    std::string line = ok ? "{\"ok\":true}" : "{\"ok\":false,\"why\":\"";
    if (!ok) {
        for (const char *p = why; *p; p++) {
            unsigned char c = (unsigned char)*p;
            if (c < 32) line += ' ';
            else if (c == '"' || c == '\\') line += '\\', line += (char)c;
            else line += (char)c;
        }
        line += "\"}";
    }
    line += '\n';
    platform_write_file_atomic(status_path, line.data(), line.size());
}

// Hands the launch record to the lobby provider and takes the settled
// match; every failure is a sentence in `error`. Returns true on success.
bool settle_launch_record(const LauncherDescriptor *descriptor, const char *record, const char *rom_path,
                          LauncherSettings *settings, NetplayLaunch *launch, char *error, size_t error_size) {
    const NetplayProvider *np = descriptor ? descriptor->netplay_provider : nullptr;
    if (!np || !np->accept_launch_record || !np->get_launch) {
        std::snprintf(error, error_size, "%s",
                      "this build of the game cannot start a match it did not negotiate itself; update the game");
        return false;
    }
    int status = PLATFORM_FILE_OK;
    int fd = platform_open_regular(record, &status);
    if (fd < 0) {
        std::snprintf(error, error_size, "cannot read the launch record %s", record);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > 0x400000) {
        close(fd);
        std::snprintf(error, error_size, "the launch record %s is empty or too large", record);
        return false;
    }
    std::string text((size_t)st.st_size, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    if (got != text.size()) {
        std::snprintf(error, error_size, "cannot read the launch record %s", record);
        return false;
    }
    char refused[512] = "";
    if (np->accept_launch_record(np->context, text.c_str(), refused, (int)sizeof refused) != 0) {
        refused[sizeof refused - 1] = 0;
        std::snprintf(error, error_size, "%s", refused[0] ? refused : "the game refused the launch record");
        return false;
    }
    std::memset(launch, 0, sizeof *launch);
    if (!np->get_launch(np->context, launch) || !launch->valid) {
        const char *code = np->last_error_code ? np->last_error_code(np->context) : nullptr;
        std::snprintf(error, error_size, "the game could not settle the match%s%s", code && *code ? ": " : "",
                      code && *code ? code : "");
        return false;
    }
    ModProviderView mods;
    if (mod_provider_view_of(descriptor->mod_provider, &mods) && mods.clear_for_match &&
        !mods.clear_for_match(mods.context, rom_path ? rom_path : "")) {
        std::snprintf(error, error_size, "%s", "the game's mods could not be cleared for the match");
        return false;
    }
    if (np->finish_launch) np->finish_launch(np->context);
    if (settings) settings->NetplayLaunch = *launch;
    return true;
}

// Returns -1 when no launch record is given, else the action.
int netplay_handoff(const LauncherDescriptor *descriptor, LauncherSettings *settings, const char *rom_path,
                    char *rom_out, size_t rom_out_size) {
    const char *env = std::getenv("RECOMP_NETPLAY_LAUNCH");
    if (!env || !*env) return -1;
    char record[1024];
    std::snprintf(record, sizeof record, "%s", env);
    // Removed before anything could start a child process that inherits it.
    unsetenv("RECOMP_NETPLAY_LAUNCH");
    char error[1200] = "";
    NetplayLaunch launch;
    if (!settle_launch_record(descriptor, record, rom_path, settings, &launch, error, sizeof error)) {
        std::fprintf(stderr, "netplay handoff: %s\n", error);
        write_status(record, false, error);
        return 1;
    }
    if (rom_out && rom_out_size) std::snprintf(rom_out, rom_out_size, "%s", rom_path ? rom_path : "");
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record, launch.session_number,
                 launch.local_seat);
    write_status(record, true, "");
    return 0;
}

std::string window_ini_path(const LauncherDescriptor *descriptor) {
    const char *config = descriptor ? descriptor->config_ini_path : nullptr;
    if (!config || !*config) return "";
    const char *sep = nullptr;
    for (const char *p = config; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    size_t folder = sep ? (size_t)(sep - config + 1) : 0;
    if (folder + 20 > 1024) return "";
    return std::string(config, folder) + "launcher-window.ini";
}

// Reads "logical_width=" / "logical_height=" (200..16384, nothing after the
// number but blanks, tabs, CR or LF); later lines replace earlier ones.
void read_window_ini(const std::string &path, int *width, int *height) {
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path.c_str(), 1u << 16, &data, &size) != PLATFORM_FILE_OK) return;
    int w = 0, h = 0;
    char *cursor = data;
    while (cursor && *cursor) {
        char *line = cursor;
        char *end = std::strchr(cursor, '\n');
        cursor = end ? end + 1 : nullptr;
        if (end) *end = 0;
        int *target = nullptr;
        const char *value = nullptr;
        if (!std::strncmp(line, "logical_width=", 14)) target = &w, value = line + 14;
        else if (!std::strncmp(line, "logical_height=", 15)) target = &h, value = line + 15;
        if (!target) continue;
        char *num_end = nullptr;
        long v = std::strtol(value, &num_end, 10);
        bool valid = num_end != value && *value >= '0' && *value <= '9' && v >= 200 && v <= 16384;
        for (const char *p = num_end; valid && *p; p++)
            if (*p != ' ' && *p != '\t' && *p != '\r') valid = false;
        *target = valid ? (int)v : 0;
    }
    std::free(data);
    if (w && h) {
        *width = w;
        *height = h;
    }
}

void write_window_ini(const std::string &path, int width, int height) {
    if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return;
    char text[128];
    int n = std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                          width, height);
    // The file is written whole at every close: one another copy holds too
    // long is skipped, as an unwritable one is, and no held file is kept.
    int stage = 0;
    if (platform_write_file_atomic_staged(path.c_str(), text, (size_t)n, &stage) != PLATFORM_FILE_OK &&
        stage == PLATFORM_WRITE_HELD)
        platform_drop_held_write(path.c_str());
}

}  // namespace

void launcher_boot_mark(const char *label) {
    if (g_boot.state == 0) {
        const char *v = std::getenv("QZL_BOOT_TIMING");
        g_boot.state = (!v || !*v || v[0] == '0') ? 1 : 2;
        if (g_boot.state == 2) g_boot.first = g_boot.previous = now_ms();
    }
    if (g_boot.state != 2) return;
    double t = now_ms();
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", t - g_boot.previous, t - g_boot.first,
                 label && *label ? label : "?");
    std::fflush(stderr);
    g_boot.previous = t;
}

int launcher_relaunch_path(char *buffer, size_t size) {
    if (!buffer || size == 0 || !g_relaunch_path[0]) return 0;
    std::snprintf(buffer, size, "%s", g_relaunch_path);
    return 1;
}

void launcher_set_host_owns_sdl(int flag) { platform_set_host_owns_sdl(flag); }

int pzr_run_window(const char *title, LauncherSettings *settings, const LauncherDescriptor *descriptor,
                   const char *folder, const char *rom_path, char *rom_out, size_t rom_out_size) {
    (void)folder;
    g_relaunch_path[0] = 0;
    if (selftest_requested()) return run_picker_selftest();
    int handed = netplay_handoff(descriptor, settings, rom_path, rom_out, rom_out_size);
    if (handed >= 0) return handed;

    launcher_boot_mark("pzr:run_window:enter");
    int width = 1100, height = 880;
    std::string ini_path = window_ini_path(descriptor);
    if (!ini_path.empty()) read_window_ini(ini_path, &width, &height);

    PlatformWindow window;
    if (!platform_open(&window, title ? title : "Launcher", width, height)) return 2;
    if (descriptor) platform_set_icon(&window, descriptor->window_icon_path);

    if (!descriptor || !descriptor->launched_in_game) config_ini_import(settings, descriptor);

    // The model is large; keep it off the stack.
    std::unique_ptr<LauncherModel> model(new LauncherModel);
    launcher_model_init(model.get(), settings, descriptor, rom_path);
    model->is_snes_system = descriptor && descriptor->system_display_name &&
                            !strcasecmp(descriptor->system_display_name, "SUPER NINTENDO");
    // Before the game has a window the launcher works out the largest
    // window scale itself, from the display's usable area as the game's
    // window opens within it, so the Window scale row says what the game
    // will use.
    if (!model->window_scale_largest && descriptor && descriptor->window_base_width > 0 &&
        descriptor->window_base_height > 0) {
        int area_w = 0, area_h = 0;
        if (platform_usable_area(&window, &area_w, &area_h))
            model->window_scale_largest = std::max(
                1, std::min(area_w / descriptor->window_base_width, area_h / descriptor->window_base_height));
    }
    controls_load_bindings(model.get(), descriptor ? descriptor->config_ini_path : nullptr,
                           descriptor ? descriptor->keybinds_ini_path : nullptr);
    std::unique_ptr<LauncherSettings> baseline(new LauncherSettings(model->settings));
    launcher_boot_mark("pzr:model+binds_ready");

    LauncherTheme theme;
    launcher_theme_for_system(&theme, descriptor ? descriptor->system_id : nullptr);
    int result = backend_run(&window, model.get(), &theme);

    // A maximised window keeps the size it had before, so the next run
    // does not open at the whole screen's size as its normal size.
    write_window_ini(ini_path, window.normal_width, window.normal_height);
    platform_close(&window);
    launcher_boot_mark("pzr:platform_closed");

    if (model->disc_check_stop) return 4;

    launcher_export_settings(model.get(), settings);
    // Keys another copy held their file too long for during the run (a
    // hotkey captured, a pad profile saved) are written again as it ends.
    ini_write_held();
    config_ini_export(&model->settings, baseline.get(), descriptor);

    if (result != LAUNCHER_ACTION_LAUNCH && result != LAUNCHER_ACTION_RELAUNCH) {
        if (settings) std::memset(&settings->NetplayLaunch, 0, sizeof settings->NetplayLaunch);
        return 1;
    }
    if (rom_out && rom_out_size) {
        const char *effective = launcher_get_effective_rom_path(model.get());
        std::snprintf(rom_out, rom_out_size, "%s",
                      effective && *effective ? effective : rom_path ? rom_path : "");
    }
    if (result == LAUNCHER_ACTION_RELAUNCH) {
        std::snprintf(g_relaunch_path, sizeof g_relaunch_path, "%s", model->prepared_output_path);
        return 3;
    }
    return 0;
}
