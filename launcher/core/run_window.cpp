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
#include <vector>

#include "base/text.h"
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

const char *const kWindowKeys[2] = {"logical_width", "logical_height"};

// Which size a line of launcher-window.ini gives (0 width, 1 height, -1
// none): the key after any blanks, then blanks, '=' and blanks; *value is
// what follows. A hand-written "logical_width = 900" reads as the written
// "logical_width=900" does.
int window_ini_key(const std::string &line, size_t *value) {
    size_t at = line.find_first_not_of(" \t");
    for (int k = 0; k < 2 && at != std::string::npos; k++) {
        const size_t n = std::strlen(kWindowKeys[k]);
        if (line.compare(at, n, kWindowKeys[k])) continue;
        size_t eq = line.find_first_not_of(" \t", at + n);
        if (eq == std::string::npos || line[eq] != '=') continue;
        *value = std::min(line.size(), line.find_first_not_of(" \t", eq + 1));
        return k;
    }
    return -1;
}

// The number a line gives: whole, 200..16384 and followed by nothing but
// blanks, tabs or CR; 0 for any other.
int window_ini_size(const std::string &line, size_t value) {
    const char *text = line.c_str() + value;
    char *num_end = nullptr;
    long v = std::strtol(text, &num_end, 10);
    bool valid = num_end != text && *text >= '0' && *text <= '9' && v >= 200 && v <= 16384;
    for (const char *p = num_end; valid && *p; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r') valid = false;
    return valid ? (int)v : 0;
}

// The file's lines (a byte-order mark in front is no part of the first).
std::vector<std::string> window_ini_lines(const char *data, size_t size) {
    std::string text(data, size);
    if (!text.compare(0, 3, "\xEF\xBB\xBF")) text.erase(0, 3);
    return split_lines(text);
}

// Reads both sizes; later lines of a key replace earlier ones, and an
// invalid one makes that key absent. Other lines (comments) are the
// player's.
void read_window_ini(const std::string &path, int *width, int *height) {
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path.c_str(), 1u << 16, &data, &size) != PLATFORM_FILE_OK) return;
    int got[2] = {0, 0};
    for (const std::string &line : window_ini_lines(data, size)) {
        size_t value = 0;
        const int k = window_ini_key(line, &value);
        if (k >= 0) got[k] = window_ini_size(line, value);
    }
    std::free(data);
    if (got[0] && got[1]) {
        *width = got[0];
        *height = got[1];
    }
}

struct WindowIniEdit {
    int size[2];
    bool resized;  // the player changed the window's size during the run
};

// Puts the sizes into launcher-window.ini as it is (PlatformFileEdit): a
// missing file is written whole; in one that exists, a size goes onto the
// line the reader takes for it only when the player resized the window,
// and a size the file has no line of is added; every other line, a
// byte-order mark and line ends stay. Nothing is written when nothing
// changes.
int edit_window_ini(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    const WindowIniEdit &edit = *static_cast<const WindowIniEdit *>(context);
    std::string text;
    if (status != PLATFORM_FILE_OK) {
        text = "# Launcher dimensions in logical UI units.\n";
        for (int k = 0; k < 2; k++) text += std::string(kWindowKeys[k]) + "=" + std::to_string(edit.size[k]) + "\n";
    } else {
        const bool bom = size >= 3 && !std::memcmp(data, "\xEF\xBB\xBF", 3);
        std::vector<std::string> lines = window_ini_lines(data, size);
        // Added lines end as the file's first line does; its last line keeps
        // the line end it had, or had not.
        const bool crlf = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r';
        const bool ended = size > 0 && data[size - 1] == '\n';
        const size_t file_lines = lines.size();
        size_t taken[2] = {std::string::npos, std::string::npos};
        for (size_t i = 0; i < lines.size(); i++) {
            size_t value = 0;
            const int k = window_ini_key(lines[i], &value);
            if (k >= 0) taken[k] = i;
        }
        for (int k = 0; k < 2; k++) {
            const std::string line = std::string(kWindowKeys[k]) + "=" + std::to_string(edit.size[k]);
            if (taken[k] == std::string::npos) {
                lines.push_back(line + (crlf ? "\r" : ""));
                continue;
            }
            std::string &at = lines[taken[k]];
            size_t value = 0;
            window_ini_key(at, &value);
            if (edit.resized && window_ini_size(at, value) != edit.size[k])
                at = line + (!at.empty() && at.back() == '\r' ? "\r" : "");
        }
        text = bom ? "\xEF\xBB\xBF" : "";
        for (size_t i = 0; i < lines.size(); i++)
            text += lines[i] + (i + 1 < lines.size() || ended || lines.size() > file_lines ? "\n" : "");
        if (text == std::string(data, size)) return 0;
    }
    *out = malloc_copy(text);
    if (!*out) return -1;
    *out_size = text.size();
    return 1;
}

void write_window_ini(const std::string &path, int width, int height, bool resized) {
    if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return;
    WindowIniEdit edit = {{width, height}, resized};
    // An edit another copy holds too long is skipped, as an unwritable one
    // is, and no held file is kept: the size is remembered at the next close.
    int stage = 0;
    if (platform_update_file_atomic(path.c_str(), 1u << 16, edit_window_ini, &edit, &stage) != PLATFORM_FILE_OK &&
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
    // The size the window has before the player can change it (the smallest
    // window may be larger than a remembered size): only a different size at
    // the end is the player's.
    const int opened_width = window.normal_width, opened_height = window.normal_height;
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
    write_window_ini(ini_path, window.normal_width, window.normal_height,
                     window.normal_width != opened_width || window.normal_height != opened_height);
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
