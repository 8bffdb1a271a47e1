// Battery saves of the cartridge SRAM, with the one-time migration of the
// older file named after the title id.
#include "play/battery.h"

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_file.h"
#include "play/file_write_atomic.h"
#include "play/savestate.h"
#include "runtime/core/cart.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

namespace {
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
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return;  // the first run has no battery file yet
    size_t got = 0;
    while (got < cart->sram_size) {
        ssize_t n = read(fd, cart->sram + got, cart->sram_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < cart->sram_size) std::fprintf(stderr, "Error reading %s\n", path);
}

int srm_save(void) {
    Cart *cart = battery_cart();
    if (!cart) return 1;
    saves_dir_ensure();
    char path[128];
    battery_path(path, sizeof path);
    return file_write_atomic(path, cart->sram, cart->sram_size);
}
