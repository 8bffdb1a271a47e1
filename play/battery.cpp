// Battery saves of the cartridge SRAM, with the one-time migration of the
// older file named after the title id. A battery file that is there but
// cannot be read is never replaced by this run's SRAM, which started blank;
// one of the wrong size is set aside before this run's save can touch it.
#include "play/battery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_file.h"
#include "play/file_write_atomic.h"
#include "play/osd.h"
#include "play/savestate.h"
#include "runtime/core/cart.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

namespace {
// Set by a load that found save.srm but could not read it; the save at
// exit then keeps that file instead of writing over it.
struct BatteryState {
    bool keep_unread_file;
} g_battery;

Cart *battery_cart() {
    Cart *cart = g_snes ? g_snes->cart : nullptr;
    return cart && cart->sram && cart->sram_size ? cart : nullptr;
}

void battery_path(char *path, size_t size) { std::snprintf(path, size, "%s/save.srm", SAVESTATE_DIR); }

// Before battery files were named save.srm each title kept "<title id>.srm";
// the first load copies it over once and never deletes it. Only when
// save.srm is not there at all: one this run cannot read is the player's
// save all the same, never replaced by the older file.
void migrate_legacy(const char *path) {
    const GameInfo *g = runtime_game_info();
    if (!g || !g->title_id || !g->title_id[0] || std::strcmp(SAVESTATE_DIR, "saves") != 0) return;
    struct stat st {};
    if (lstat(path, &st) == 0 || errno != ENOENT) return;
    char legacy[64];
    std::snprintf(legacy, sizeof legacy, "saves/%s.srm", g->title_id);
    if (!std::strcmp(legacy, path)) return;
    char *bytes = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(legacy, SAVESTATE_MAX_BYTES, &bytes, &size) != PLATFORM_FILE_OK) return;
    saves_dir_ensure();
    if (file_write_atomic(path, bytes, size)) std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, path);
    std::free(bytes);
}

const char kUnreadableToast[] = "Battery save unreadable: this run's saves are not kept";

const char *file_name_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Loads "<path>.bak" into the SRAM when it holds exactly the SRAM's size,
// the last whole save; anything else leaves the SRAM as it is.
bool load_whole_backup(Cart *cart, const char *path) {
    std::string backup = std::string(path) + ".bak";
    char *bytes = nullptr;
    size_t size = 0;
    bool whole = platform_read_regular_file(backup.c_str(), (size_t)cart->sram_size + 1, &bytes, &size) ==
                     PLATFORM_FILE_OK &&
                 size == cart->sram_size;
    if (whole) std::memcpy(cart->sram, bytes, size);
    std::free(bytes);
    return whole;
}

// True when a folder stands where the backup goes.
bool backup_is_folder(const char *path) {
    char backup[160];
    std::snprintf(backup, sizeof backup, "%s.bak", path);
    struct stat st {};
    return lstat(backup, &st) == 0 && S_ISDIR(st.st_mode);
}

// A save of another size than the SRAM is cut short or not this
// cartridge's: the file is set aside under a name of its own, so that this
// run's save neither replaces it nor rotates it over the whole backup. When
// the backup holds a whole save it is loaded in its place, so no save built
// from the damaged file ever reaches save.srm and later the backup; without
// one, what the damaged file holds is used as far as it goes. When it cannot
// be moved it stays and is not written over. The toast (one at a time on
// screen) also says when the backup name is a folder.
void keep_wrong_size_aside(Cart *cart, const char *path, long long file_bytes) {
    size_t sram_bytes = cart->sram_size;
    bool from_backup = load_whole_backup(cart, path);
    bool folder = backup_is_folder(path);
    char kept[160];
    std::string toast;
    if (platform_keep_aside(path, "damaged", kept, sizeof kept) == PLATFORM_FILE_OK) {
        if (from_backup)
            std::fprintf(stderr,
                         "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM; it is kept as %s and "
                         "the backup %s.bak was loaded\n",
                         path, file_bytes, sram_bytes, kept, path);
        else
            std::fprintf(stderr,
                         "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM; it is kept as %s and "
                         "the backup %s.bak is left as it is\n",
                         path, file_bytes, sram_bytes, kept, path);
        // The toast has room for 63 characters.
        if (folder) toast = "Battery save damaged, save.srm.bak is a folder: no backup kept";
        else if (from_backup) toast = std::string("Battery save damaged: backup loaded, kept as ") + file_name_of(kept);
        else toast = std::string("Battery save damaged: kept as ") + file_name_of(kept);
        osd_toast(toast.c_str(), 10000);
        return;
    }
    int err = errno;
    g_battery.keep_unread_file = true;
    std::fprintf(stderr,
                 "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM, and cannot be set aside "
                 "(%s); the file is kept and this run's battery save is not written%s%s%s\n",
                 path, file_bytes, sram_bytes, std::strerror(err), from_backup ? "; the backup " : "",
                 from_backup ? path : "", from_backup ? ".bak was loaded" : "");
    osd_toast(kUnreadableToast, 10000);
}

// A folder where the backup goes stops no save, but the save at exit then
// keeps no backup; the player hears it now, while the game shows. A toast
// of a damaged save said so already.
void report_blocked_backup(const char *path, bool toast) {
    if (!backup_is_folder(path)) return;
    std::fprintf(stderr, "%s.bak is a folder: the battery save is written without a backup\n", path);
    if (toast) osd_toast((std::string(file_name_of(path)) + ".bak is a folder: no backup is kept").c_str(), 10000);
}
}  // namespace

void srm_load(void) {
    Cart *cart = battery_cart();
    if (!cart) return;
    char path[128];
    battery_path(path, sizeof path);
    migrate_legacy(path);
    g_battery.keep_unread_file = false;
    int status = PLATFORM_FILE_OK;
    int fd = platform_open_regular(path, &status);
    if (fd < 0 && status == PLATFORM_FILE_MISSING) return;  // the first run has no battery file yet
    int err = 0;
    size_t got = 0;
    while (fd >= 0 && got < cart->sram_size) {
        ssize_t n = read(fd, cart->sram + got, cart->sram_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    struct stat st {};
    long long file_bytes = fd >= 0 && fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : (long long)got;
    if (fd >= 0) close(fd);
    else err = errno;
    if (fd >= 0 && !err) {
        // Both notices at this start: the damaged file and a folder at the
        // backup's name.
        bool wrong_size = got < cart->sram_size || file_bytes != (long long)cart->sram_size;
        if (wrong_size) keep_wrong_size_aside(cart, path, file_bytes);
        report_blocked_backup(path, !wrong_size);
        return;
    }
    g_battery.keep_unread_file = true;
    const char *reason = status == PLATFORM_FILE_NOT_REGULAR ? platform_file_status_text(status) : std::strerror(err);
    std::fprintf(stderr, "Error reading %s: %s; the file is kept and this run's battery save is not written\n", path,
                 reason);
    osd_toast(kUnreadableToast, 10000);
}

int srm_save(void) {
    Cart *cart = battery_cart();
    if (!cart) return 1;
    char path[128];
    battery_path(path, sizeof path);
    if (g_battery.keep_unread_file) {
        std::fprintf(stderr, "Unable to write %s: it could not be read at start and is kept\n", path);
        return 0;
    }
    saves_dir_ensure();
    return file_write_atomic(path, cart->sram, cart->sram_size);
}
