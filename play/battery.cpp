// Battery saves of the cartridge SRAM, with the one-time migration of the
// older file named after the title id. A battery file that is there but
// cannot be read is never replaced by this run's SRAM, which started blank.
#include "play/battery.h"

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool opens(const char *path) {
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Before battery files were named save.srm each title kept "<title id>.srm";
// the first load copies it over once and never deletes it.
void migrate_legacy(const char *path) {
    const GameInfo *g = runtime_game_info();
    if (!g || !g->title_id || !g->title_id[0] || std::strcmp(SAVESTATE_DIR, "saves") != 0 || opens(path)) return;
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
    if (fd >= 0) close(fd);
    else err = errno;
    if (fd >= 0 && !err) {
        // A file shorter than the SRAM is an older or cut save: what it has is used.
        if (got < cart->sram_size) std::fprintf(stderr, "Error reading %s\n", path);
        return;
    }
    g_battery.keep_unread_file = true;
    const char *reason = status == PLATFORM_FILE_NOT_REGULAR ? platform_file_status_text(status) : std::strerror(err);
    std::fprintf(stderr, "Error reading %s: %s; the file is kept and this run's battery save is not written\n", path,
                 reason);
    osd_toast("Battery save unreadable: this run's saves are not kept", 10000);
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
