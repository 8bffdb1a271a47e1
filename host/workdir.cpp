// Working folder and ROM choice for the desktop start-up. The working folder
// is the executable's folder when it can be written, so config.ini and the
// saves stay beside the game; the ROM comes from the command line, the
// title's default file, rom.cfg or the file dialog, in that order.
#include "host/workdir.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/remembered_path.h"
#include "base/text.h"
#include "host/config.h"
#include "romid/rom_identify.h"
#include "platform/file_dialogs.h"
#include "platform/platform.h"
#include "platform/platform_file.h"

namespace {
// The folder a test set in place of the executable's.
struct ExeDirOverride {
    bool set = false;
    std::string folder;
} g_exe_dir_override;

bool is_dot_folder(const char *dir) { return !std::strcmp(dir, ".") || !std::strcmp(dir, "./") || !std::strcmp(dir, ".\\"); }

bool copy_fits(char *buffer, size_t size, const char *text) {
    size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(buffer, text, n + 1);
    return true;
}

}  // namespace

// Without an expected digest the identity check accepts without opening the
// file; this still turns away a path that cannot be a ROM at all (a stale
// rom.cfg, a folder, an empty file) before the console is built from it.
int check_rom_file(const char *path, char *message, size_t size) {
    struct stat st;
    if (stat(path, &st) != 0) {
        std::snprintf(message, size, "The file does not exist or cannot be opened.");
        return 4;
    }
    if (S_ISDIR(st.st_mode)) {
        std::snprintf(message, size, "This is a folder, not a ROM file.");
        return 4;
    }
    if (!S_ISREG(st.st_mode)) {
        std::snprintf(message, size, "This is not a regular file.");
        return 4;
    }
    if (!file_is_readable(path)) {
        std::snprintf(message, size, "The file cannot be opened for reading.");
        return 4;
    }
    if (st.st_size == 0) {
        std::snprintf(message, size, "The file is empty (0 bytes).");
        return 4;
    }
    return 0;
}

int module_file_path(char *buffer, size_t size) { return platform_exe_path(buffer, size); }

void exe_dir_set_override(const char *folder) {
    g_exe_dir_override.set = folder != nullptr;
    g_exe_dir_override.folder = folder ? folder : "";
}

void exe_dir_path(char *buffer, size_t size) {
    char path[1024];
    const char *slash = nullptr;
    if (g_exe_dir_override.set) {
        // The folder gets the trailing separator the executable's folder
        // has; one that does not fit stands for an unknown folder, as a cut
        // one would name another.
        std::string folder = g_exe_dir_override.folder;
        if (!folder.empty() && folder.back() != '/') folder += '/';
        if (!folder.empty() && folder.size() < sizeof path) {
            std::memcpy(path, folder.c_str(), folder.size() + 1);
            slash = path + folder.size() - 1;
        }
    } else if (platform_exe_path(path, sizeof path)) {
        slash = std::strrchr(path, '/');
        if (const char *back = std::strrchr(path, '\\'); back && (!slash || back > slash)) slash = back;
    }
    if (!slash) {
        std::snprintf(buffer, size, "./");
        return;
    }
    size_t n = (size_t)(slash - path) + 1;
    if (n >= size) n = size - 1;
    std::memcpy(buffer, path, n);
    buffer[n] = 0;
}

int exe_dir_join(const char *name, char *buffer, size_t size) {
    if (!name || !*name || !buffer || !size) return 0;
    char dir[1024];
    exe_dir_path(dir, sizeof dir);
    if (is_dot_folder(dir)) return 0;
    int n = std::snprintf(buffer, size, "%s%s", dir, name);
    return n >= 0 && (size_t)n < size;
}

int exe_base_name(char *buffer, size_t size) {
    char path[1024];
    if (!platform_exe_path(path, sizeof path)) return 0;
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t n = std::strlen(base);
    if (n > 4 && !strcasecmp(base + n - 4, ".exe")) n -= 4;
    if (n == 0 || n >= size) return 0;
    std::memcpy(buffer, base, n);
    buffer[n] = 0;
    return 1;
}

int path_make_absolute(const char *path, char *buffer, size_t size) {
    if (!path || !*path) return 0;
    char full[1024];
    if (path[0] == '/') {
        if (!copy_fits(full, sizeof full, path)) return 0;
    } else {
        char cwd[1024];
        if (!getcwd(cwd, sizeof cwd)) return 0;
        while (path[0] == '.' && path[1] == '/') path += 2;
        int n = std::snprintf(full, sizeof full, "%s/%s", std::strcmp(cwd, "/") ? cwd : "", path);
        if (n < 0 || (size_t)n >= sizeof full) return 0;
    }
    return copy_fits(buffer, size, full);
}

// A new file can be made in the folder, given with its trailing separator.
// Each process probes with a name of its own, ".talvex_write_probe-<pid>"
// (the next free "-N" after it where a file stands there already), made
// exclusively, so no link planted there is written through and no pipe
// opened, and removes only that file: copies of the game that start
// together never take or remove each other's probe, and a probe that a
// crash left behind (or an older build's, of one fixed name, which may be a
// running copy's) is left alone and never in the way.
static bool folder_takes_files(const char *dir) {
    char stem[1024], probe[1024];
    int n = std::snprintf(stem, sizeof stem, "%s.talvex_write_probe-%ld", dir, (long)getpid());
    if (n < 0 || (size_t)n >= sizeof stem) return false;
    int serial = 1;
    int fd = platform_create_free_name_fd(stem, "", &serial, probe, sizeof probe);
    if (fd < 0) return false;
    close(fd);
    platform_step("write probe: made");
    unlink(probe);
    return true;
}

int exe_dir_writable(void) {
    char dir[1024];
    exe_dir_path(dir, sizeof dir);
    return !is_dot_folder(dir) && folder_takes_files(dir);
}

int anchor_to_exe_dir(void) {
    char dir[1024];
    exe_dir_path(dir, sizeof dir);
    if (is_dot_folder(dir)) return 0;
    // The install folder's name is anyone's to choose: printed with its
    // control bytes shown as '?'.
    std::string shown = printable_text(dir, std::strlen(dir));
    if (!folder_takes_files(dir)) {
        std::fprintf(
            stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
            shown.c_str());
        return 0;
    }
    if (chdir(dir) != 0) {
        std::fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", shown.c_str());
        return 0;
    }
    std::fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", shown.c_str());
    return 1;
}

// Something already stands at the path (even one that does not open, such as
// a link to a missing drive or a file without read permission): the default
// text must not replace the user's own file.
static bool path_taken(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

void workdir_find_or_create_config(int anchored) {
    if (!anchored) {
        char dir[4064];
        if (getcwd(dir, sizeof dir)) {
            for (int level = 0; level < 3; level++) {
                char candidate[4096 + 16];
                std::snprintf(candidate, sizeof candidate, "%s/config.ini", dir);
                if (file_is_readable(candidate)) {
                    if (level > 0) {
                        std::printf("Found config.ini in %s\n", dir);
                        if (chdir(dir[0] ? dir : "/") != 0) {}
                    }
                    break;
                }
                char *cut = std::strrchr(dir, '/');
                if (char *back = std::strrchr(dir, '\\'); back && (!cut || back > cut)) cut = back;
                if (!cut) break;
                *cut = 0;
            }
        }
    }
    if (file_is_readable("config.ini")) return;
    if (path_taken("config.ini")) {
        std::fprintf(stderr, "Warning: config.ini exists but cannot be read; keeping it and using the defaults\n");
        return;
    }
    const char *text = build_default_config_text();
    if (host_write_file_replacing("config.ini", text, std::strlen(text))) {
        std::printf("[config.ini] Generated config.ini in the anchored directory\n");
        return;
    }
    // The executable's real folder, never one taken from the program name:
    // a name relative to the folder the start began in names another folder
    // once the working folder has moved.
    char dir[1024], path[1024 + 16];
    exe_dir_path(dir, sizeof dir);
    size_t folder = std::strlen(dir);
    // "<folder>/config.ini" and its terminator must fit; the folder is
    // written without its trailing separator.
    if (is_dot_folder(dir) || folder + 11 > sizeof dir) return;
    dir[folder - 1] = 0;
    std::snprintf(path, sizeof path, "%s/config.ini", dir);
    if (host_write_file_replacing(path, text, std::strlen(text))) {
        std::printf("[config.ini] Generated %s\n", path);
        if (chdir(dir[0] ? dir : "/") != 0) std::fprintf(stderr, "Warning: could not chdir to %s\n", dir);
    } else {
        std::fprintf(stderr, "Warning: could not write default config.ini to %s\n", path);
    }
}

// ---------------------------------------------------------------- rom.cfg

static void rom_cfg_path(char *buffer, size_t size) {
    if (!exe_dir_join("rom.cfg", buffer, size)) std::snprintf(buffer, size, "rom.cfg");
}

// rom.cfg holds one path; anything far larger is no rom.cfg of ours.
static const size_t kRomCfgMaxBytes = 64 * 1024;

// The path rom.cfg names (remembered_path_line): the line as written where
// it names a readable file, else without the blanks it ends in.
static std::string rom_cfg_path_of(const char *text, size_t length) {
    const RememberedPathLine line = remembered_path_line(text, length);
    if (line.written == line.trimmed || file_is_readable(line.written.c_str())) return line.written;
    return line.trimmed;
}

int rom_cfg_read(char *buffer, size_t size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    char path[1024];
    rom_cfg_path(path, sizeof path);
    char *text = nullptr;
    size_t length = 0;
    int status = platform_read_regular_file(path, kRomCfgMaxBytes, &text, &length);
    if (status == PLATFORM_FILE_NOT_REGULAR || status == PLATFORM_FILE_TOO_LARGE)
        std::fprintf(stderr, "[Launcher] Warning: %s is ignored: %s\n", path, platform_file_status_text(status));
    if (status != PLATFORM_FILE_OK) return 0;
    const std::string named = rom_cfg_path_of(text, std::strlen(text));  // a NUL ends what is read
    std::free(text);
    if (named.size() > size - 1) {
        // A cut path would name another file: a path too long for this
        // build is no remembered ROM at all.
        std::fprintf(stderr, "[Launcher] Warning: %s is ignored: its path is longer than %zu bytes\n", path, size - 1);
        return 0;
    }
    std::memcpy(buffer, named.c_str(), named.size() + 1);
    return !named.empty();
}

int rom_cfg_forget(const char *rom_path) {
    char named[1024];
    if (!rom_path || !rom_cfg_read(named, sizeof named) || std::strcmp(named, rom_path) != 0) return 0;
    char path[1024];
    rom_cfg_path(path, sizeof path);
    return std::remove(path) == 0;
}

// Whether rom.cfg's text names this path on its first line.
static bool rom_cfg_names(const char *text, size_t length, const char *rom_path) {
    return rom_cfg_path_of(text, length) == rom_path;
}

struct RomCfgSwap {
    const char *from, *to;
};

// rom.cfg gets `to` only while it still names `from` (PlatformFileEdit).
static int rom_cfg_swap(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    const RomCfgSwap *swap = static_cast<const RomCfgSwap *>(context);
    if (status != PLATFORM_FILE_OK || !rom_cfg_names(data, size, swap->from)) return 0;
    *out = malloc_copy(std::string(swap->to) + "\n");
    if (!*out) return -1;
    *out_size = std::strlen(*out);
    return 1;
}

// A write of rom.cfg that another copy held too long keeps its line under a
// name of its own, and says so.
static int rom_cfg_written(const char *path, int status, int stage) {
    if (status == PLATFORM_FILE_OK) return 1;
    if (stage == PLATFORM_WRITE_HELD) {
        char held[8400];
        platform_write_held_line(path, held, sizeof held);
        std::fprintf(stderr, "[Launcher] %s\n", held);
    }
    return 0;
}

int rom_cfg_replace(const char *from, const char *to) {
    char path[1024];
    rom_cfg_path(path, sizeof path);
    RomCfgSwap swap = {from, to};
    int stage = 0;
    const int status = platform_update_file_atomic(path, kRomCfgMaxBytes, rom_cfg_swap, &swap, &stage);
    return rom_cfg_written(path, status, stage);
}

int rom_cfg_write(const char *rom_path) {
    char path[1024];
    rom_cfg_path(path, sizeof path);
    std::string text = std::string(rom_path) + "\n";
    // Most starts play the ROM rom.cfg already names: the crash-safe rewrite
    // (a flush to disk) is skipped when the file holds exactly this text.
    char *old = nullptr;
    size_t old_length = 0;
    bool same = platform_read_regular_file(path, kRomCfgMaxBytes, &old, &old_length) == PLATFORM_FILE_OK &&
                old_length == text.size() && std::memcmp(old, text.data(), old_length) == 0;
    std::free(old);
    if (same) return 1;
    int stage = 0;
    const int status = platform_write_file_atomic_staged(path, text.data(), text.size(), &stage);
    return rom_cfg_written(path, status, stage);
}

int file_is_readable(const char *path) {
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int rom_pick_file(char *buffer, size_t size) {
    return platform_pick_file("Select SNES ROM", "SNES ROMs (*.sfc;*.smc)", "*.sfc *.smc", buffer, size);
}

// ---------------------------------------------------------------- resolution

int rom_check_candidate(const char *path, int explicit_choice, void *context) {
    const RomCheckRequest *request = static_cast<const RomCheckRequest *>(context);
    char message[1536];
    int status;
    if (request && request->expected_sha256 && request->expected_sha256[0]) {
        const char *game = request->game_name && request->game_name[0] ? request->game_name : "This game";
        status = rom_identify_file(path, request->known_dumps, request->known_dump_count, request->expected_sha256,
                                   game, request->note, nullptr, message, sizeof message);
    } else {
        status = check_rom_file(path, message, sizeof message);
    }
    if (status == 0) return 1;
    static const char *const kWords[] = {"", "Wrong ROM", "ROM not recognized", "Archive, not a ROM", "ROM unreadable"};
    const char *word = kWords[status];
    std::fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", word, path, message);
    if (explicit_choice) {
        std::fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
        return 1;
    }
    if (!(status == 4 && !file_is_readable(path))) {
        char box[1700];
        std::snprintf(box, sizeof box, "%s\n\nPlease select the correct ROM file.", message);
        platform_message_box(PLATFORM_BOX_WARNING, word, box);
    }
    return 0;
}

int rom_resolve(int argc, char **argv, char *buffer, size_t size, RomCheckFn check, void *context) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a || !a[0] || a[0] == '-') continue;
        if (std::strlen(a) >= size) {
            // Cut, the path would name another file (and be remembered so):
            // it is refused with the reason.
            std::fprintf(stderr, "[Launcher] ROM path is too long (%zu bytes; at most %zu): '%.120s...'\n",
                         std::strlen(a), size - 1, a);
            return 0;
        }
        if (!path_make_absolute(a, buffer, size)) std::snprintf(buffer, size, "%s", a);
        if (!check(buffer, 1, context)) return 0;
        rom_cfg_write(buffer);
        std::printf("[Launcher] ROM: %s\n", buffer);
        return 1;
    }
    rom_cfg_read(buffer, size);
    int picked = 0;
    while (buffer[0] || (picked = rom_pick_file(buffer, size)) == 1) {
        if (check(buffer, 0, context)) {
            rom_cfg_write(buffer);
            std::printf("[Launcher] ROM: %s\n", buffer);
            return 1;
        }
        buffer[0] = 0;
    }
    // A path too long to keep would name another file once cut: it is
    // refused with the limit, and the dialog is not asked again (it would
    // give the same answer).
    if (picked == PLATFORM_DIALOG_TOO_LONG) {
        char text[256];
        platform_dialog_too_long_text(size, text, sizeof text);
        std::fprintf(stderr, "[Launcher] %s\n", text);
        platform_message_box(PLATFORM_BOX_WARNING, "Select SNES ROM", text);
    }
    std::fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
    buffer[0] = 0;
    return 0;
}

int rom_resolve_with_check(int argc, char **argv, char *buffer, size_t size, const RomCheckRequest *request) {
    return rom_resolve(argc, argv, buffer, size, rom_check_candidate, (void *)request);
}
