// The remembered-path files rom.cfg, disc.cfg and bios.cfg: one path per
// line, read from the working folder and then beside the executable, and
// written to both (and beside the rebuilt executable). Remembering nothing
// deletes the file. Every failure is silent: a path that does not open
// simply does not count.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/remembered_path.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/media_text.h"
#include "platform/platform.h"
#include "platform/platform_file.h"

namespace {

using media_text::copy;
using media_text::empty;

constexpr size_t kMaxLine = 1023;
constexpr size_t kMaxTarget = 1100;

std::string g_exe_dir_override;
bool g_exe_dir_overridden = false;

bool opens(const char *path) {
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The path a remembered-path file names (remembered_path_line): the line as
// written where it opens, else without the blanks it ends in.
bool first_line(const std::string &file, std::string *line) {
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(file.c_str(), 1 << 20, &data, &size) != PLATFORM_FILE_OK) return false;
    const RememberedPathLine named = remembered_path_line(data, size);
    std::free(data);
    *line = named.written == named.trimmed || opens(named.written.c_str()) ? named.written : named.trimmed;
    if (line->size() > kMaxLine) line->clear();  // a longer line is no path of ours, not a cut one
    return true;
}

bool try_file(const std::string &file, char *out, size_t capacity) {
    std::string line;
    if (file.size() > kMaxLine || !first_line(file, &line) || line.empty() || !opens(line.c_str())) return false;
    // Cut to fit, the path would name another file: too long is unusable.
    if (line.size() >= capacity) return false;
    copy(out, capacity, line.c_str());
    return true;
}

// Whether the file remembers `full` already: its line, as the readers take
// it, names that path. Writing it again would change only how the file
// spells the path (a relative one, a byte-order mark, CRLF), not what it
// remembers.
bool remembers(const std::string &file, const std::string &full) {
    std::string line;
    return first_line(file, &line) && !line.empty() && media_text::full_path(line.c_str()) == full;
}

bool has_separator(const char *name) { return std::strchr(name, '/') || std::strchr(name, '\\'); }

// A name resolved against the executable's folder: a name with a folder
// part stands as it is.
std::string beside_exe(const char *folder, const char *name) {
    if (has_separator(name) || !*folder) return name;
    return std::string(folder) + "/" + name;
}

bool last_component_is(const char *name, const char *file) {
    return media_text::equal_ignoring_case(media_text::base_name(name), file);
}

const char *remembered_name(const char *configured) { return empty(configured) ? "rom.cfg" : configured; }

}  // namespace

void launcher_set_exe_dir_override(const char *folder) {
    g_exe_dir_overridden = folder != nullptr;
    g_exe_dir_override = folder ? folder : "";
}

int launcher_exe_dir(char *out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    std::string dir;
    if (g_exe_dir_overridden) {
        dir = g_exe_dir_override;
    } else {
        char exe[4096];
        if (!platform_exe_path(exe, sizeof exe)) return 0;
        const char *slash = std::strrchr(exe, '/');
        if (!slash) return 0;
        dir.assign(exe, slash - exe);
    }
    if (dir.size() >= capacity) return 0;
    copy(out, capacity, dir.c_str());
    return 1;
}

int read_remembered_path(const char *name, char *out, size_t capacity) {
    if (empty(name) || !out || capacity == 0) return 0;
    if (try_file(name, out, capacity)) return 1;
    char dir[1024];
    if (launcher_exe_dir(dir, sizeof dir) && try_file(beside_exe(dir, name), out, capacity)) return 1;
    return 0;
}

void write_remembered_path(const char *folder, const char *name, const char *content) {
    if (empty(name)) return;
    std::string target = name;
    if (!empty(folder)) {
        size_t n = std::strlen(folder);
        bool sep = folder[n - 1] == '/' || folder[n - 1] == '\\';
        target = std::string(folder) + (sep ? "" : "/") + name;
    }
    if (target.size() >= kMaxTarget) return;
    if (!empty(content)) {
        std::string text = std::string(content) + "\n";
        platform_write_file_atomic(target.c_str(), text.data(), text.size());
    } else {
        unlink(target.c_str());
    }
}

int launcher_read_remembered_rom(const LauncherDescriptor *descriptor, const char *current_path, char *out,
                                 size_t capacity) {
    if (out && capacity) out[0] = 0;
    if (!out || capacity == 0) return 0;
    const char *name = remembered_name(descriptor ? descriptor->remembered_rom_file : nullptr);
    if (!empty(current_path) && opens(current_path)) return 0;
    if (read_remembered_path(name, out, capacity)) return 1;
    if (!last_component_is(name, "rom.cfg") && read_remembered_path("rom.cfg", out, capacity)) return 1;
    if (!last_component_is(name, "disc.cfg") && read_remembered_path("disc.cfg", out, capacity)) return 1;
    return 0;
}

void launcher_save_remembered_rom(LauncherModel *model) {
    if (!model || model->setup_host_present || model->disc_count >= 2) return;
    if (model->profile && model->profile->disc_media) return;
    if (!model->media_selected || !model->rom_path[0] || !opens(model->rom_path)) return;
    bool restricted = model->has_accepted_crc32 || (model->accepted_sha256 && model->accepted_sha256_count > 0) ||
                      (model->accepted_sha1 && model->accepted_sha1_count > 0) || launcher_has_supported_dump(model);
    if (restricted && !launcher_rom_verified(model)) return;
    std::string full = media_text::full_path(model->rom_path);
    if (full.empty() || full.size() > kMaxLine) return;
    const char *name = remembered_name(model->remembered_rom_file);
    if (!remembers(name, full)) write_remembered_path(nullptr, name, full.c_str());
    char dir[1024];
    if (launcher_exe_dir(dir, sizeof dir)) {
        std::string target = beside_exe(dir, name);
        if (target.size() < kMaxTarget && !remembers(target, full))
            write_remembered_path(nullptr, target.c_str(), full.c_str());
    }
}

void launcher_save_remembered_media(LauncherModel *model) {
    if (!model) return;
    const char *game = model->rom_path;
    const char *bios = model->system_uses_bios ? model->settings.BiosPath : "";
    std::string discs = game;
    const int count = model->disc_count;
    if (count >= 2) {
        std::string joined;
        bool complete = true, any_opens = false;
        for (int i = 0; i < count; i++) {
            const char *path = launcher_get_disc_path(model, i);
            if (joined.size() + std::strlen(path) + 2 > 4159) {
                complete = false;
                break;
            }
            if (i) joined += "\n";
            joined += path;
            if (!any_opens && *path && opens(path)) any_opens = true;
        }
        if (complete && any_opens) discs = joined;
    }
    if (!model->host_persists_media) {
        std::string folders[3];
        int n = 0;
        folders[n++] = "";
        char dir[1024];
        if (launcher_exe_dir(dir, sizeof dir)) folders[n++] = dir;
        // Beside the rebuilt executable, so it starts with the same media.
        const char *built = model->prepared_output_path;
        const char *cut = nullptr;
        for (const char *p = built; *p; p++)
            if (*p == '/' || *p == '\\') cut = p;
        if (cut && cut > built && cut - built < 1024) folders[n++] = std::string(built, cut - built);
        for (int i = 0; i < n; i++) {
            const char *folder = folders[i].empty() ? nullptr : folders[i].c_str();
            write_remembered_path(folder, "rom.cfg", game);
            write_remembered_path(folder, "disc.cfg", discs.c_str());
            write_remembered_path(folder, "bios.cfg", bios);
        }
    }
    if (count >= 2 && model->persist_disc_set_cb) {
        const char *paths[8];
        int shown = count < 8 ? count : 8;
        for (int i = 0; i < shown; i++) paths[i] = launcher_get_disc_path(model, i);
        model->persist_disc_set_cb(model->persist_ctx, paths, shown, bios);
    } else if (model->persist_media_cb) {
        model->persist_media_cb(model->persist_ctx, game, bios);
    }
}
