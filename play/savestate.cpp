// Save-state images: the console sections in order, the header and its
// version rules, the two-pass load (a dry run over the whole image, the title's
// extra state included, before anything live is written), image files written
// beside the target and renamed into place, the slot names, and the states
// kept beside a slot's file when another copy held it too long.
#include "play/savestate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/state_stream.h"
#include "platform/platform_file.h"
#include "play/file_write_atomic.h"
#include "play/osd.h"
#include "play/state_guard.h"
#include "runtime/apu/apu.h"
#include "runtime/apu/audio_services.h"
#include "runtime/apu/dsp.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/apu/sfx.h"
#include "runtime/core/cart.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/joypad.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_render.h"

namespace {
struct SavestateModule {
    bool snapshot_mode = false;
    SavestateLogHook log_hook = nullptr;
    DspRingSnapshot ring{};  // the sample ring kept across a snapshot load
    const char *load_error = nullptr;  // why the last load failed; null: it loaded or found no file
    char load_error_text[96] = "";
    // The failure in the fewest words, for a toast (which shows 31 characters).
    const char *load_brief = nullptr;
    char load_brief_text[32] = "";
    bool load_declined = false;  // the last failure was the game's "not now", not the file's fault
    unsigned held_slots = 0;     // slots whose file this run does not write over (bit per slot)
    bool autosave_waits = false; // the Autosave file waits for the game to take a state
    char kept_path[160] = "";    // where the last save's state was kept, when another copy held its file
} g_save;

// Records why a load failed and returns its result.
int load_failed(const char *why, const char *brief) {
    g_save.load_error = why;
    g_save.load_brief = brief;
    g_save.load_declined = false;
    return 0;
}

// A load the game declines at this moment (its state gate, no console yet):
// the file is not at fault.
int load_declined(const char *why) {
    g_save.load_error = why;
    g_save.load_declined = true;
    return 0;
}

void autosave_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void autosave_log(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (g_save.log_hook) g_save.log_hook(line);
    else std::fprintf(stderr, "%s\n", line);
}

// A state loaded or saved while the Autosave file waits ends the wait:
// loaded after it, the file would undo that state. The file is no longer
// held either, so the exit saves this run over it, as after any run.
void autosave_wait_ends(const char *what) {
    if (!g_save.autosave_waits) return;
    g_save.autosave_waits = false;
    savestate_hold_slot(0, 0);
    char path[128];
    savestate_slot_path(0, path, sizeof path);
    autosave_log("autosave: %s is left unloaded: a state was %s while it waited; the exit saves this run's state over it",
                 path, what);
}

const uint8_t kPpuHead[8] = {'P', 'P', 'U', '0', PPU0_PAYLOAD_BYTES & 0xFF, (PPU0_PAYLOAD_BYTES >> 8) & 0xFF,
                             (PPU0_PAYLOAD_BYTES >> 16) & 0xFF, (PPU0_PAYLOAD_BYTES >> 24) & 0xFF};

const char *image_magic() {
    return g_snes && cart_is_dsp1(g_snes->cart) ? "SLP1" : "SLTR";
}

const char *title_identity(const GameInfo *g) { return (g && g->state_identity) ? g->state_identity() : nullptr; }

bool gate_refuses(const GameInfo *g) { return g && g->state_gate && !g->state_gate(); }

bool ppu_head_next(StateStream *s) {
    uint8_t head[8];
    return s->read_at && s->read_at(s, 0, head, 8) && std::memcmp(head, kPpuHead, 8) == 0;
}

// Everything the real load will read, walked over a scratch console record
// with measuring streams, which never write into the shared chip records.
// `cart` stands in for the console's cartridge when given; `left_over`
// (when given) says whether the walk ended before the image did.
bool dry_run(const GameInfo *g, const uint8_t *bytes, uint64_t length, uint32_t version, const Cart *cart = nullptr,
             bool *left_over = nullptr) {
    SnesCpuImage image = *g_snes->cpu_image;
    Dma dma = *g_snes->dma;
    Snes scratch = *g_snes;
    Cart cart_copy{};
    if (cart) {
        cart_copy = *cart;
        scratch.cart = &cart_copy;
    }
    scratch.cpu_image = &image;
    scratch.dma = &dma;

    // First pass: the sections before the PPU chunk must end where its head
    // starts, whichever DMA form the image carries.
    StateMeasureStream first;
    state_stream_measure_bytes(&first, bytes, length);
    snes_cpu_image_save_load(&image, &first.stream);
    apu_serialize(scratch.apu, &first.stream);
    dma_save_load(&dma, &first.stream);
    if (first.stream.error || !ppu_head_next(&first.stream)) return false;

    image = *g_snes->cpu_image;
    dma = *g_snes->dma;
    StateMeasureStream full;
    state_stream_measure_bytes(&full, bytes, length);
    snes_save_load(&scratch, &full.stream);
    if (!full.stream.error && full.stream.position < length && g && g->state_load_extra)
        g->state_load_extra(&full.stream, version);
    if (left_over) *left_over = full.stream.position < length;
    return !full.stream.error;
}

// Whether the image is the whole state of a cartridge with another amount
// of battery RAM (another game's, such as the Autosave of a game played
// before from the same folder): read with that amount, it ends exactly
// where the image ends.
bool fits_another_cartridge(const GameInfo *g, const uint8_t *bytes, uint64_t length, uint32_t version) {
    static uint8_t stand_in;  // measuring streams never write: any address serves as the RAM
    Cart other = *g_snes->cart;
    const uint32_t own = g_snes->cart->sram ? g_snes->cart->sram_size : 0;
    for (uint32_t size = 0; size <= (1u << 20); size = size ? size * 2 : 1024) {
        if (size == own) continue;
        other.sram = size ? &stand_in : nullptr;
        other.sram_size = size;
        bool left_over = true;
        if (dry_run(g, bytes, length, version, &other, &left_over) && !left_over) return true;
    }
    return false;
}

// The bytes of a state file; empty when it cannot be read (or holds none).
std::string state_bytes(const char *path) {
    char *data = nullptr;
    size_t size = 0;
    std::string bytes;
    if (platform_read_regular_file(path, SAVESTATE_MAX_BYTES, &data, &size) == PLATFORM_FILE_OK)
        bytes.assign(data, size);
    std::free(data);
    return bytes;
}

// The temp files a save of the state file at `path` left when the game was
// ended inside it (a kill, a power cut), each taken once no running write
// owns it: the image it holds, whole or cut short, is a state the player
// asked for, so it is kept beside the file as "<path>.unfinished-N" and
// named, never removed unread. An empty one, or one whose bytes are the
// file's already, holds nothing more and goes. False when one that holds a
// state could not be kept aside: it stays at its name, and is named.
bool keep_unfinished_states(const char *path) {
    std::vector<std::string> temps;
    platform_list_save_temps(
        path, [](const PlatformSaveTemp *temp, void *found) {
            static_cast<std::vector<std::string> *>(found)->push_back(temp->path);
        },
        &temps);
    if (temps.empty()) return true;
    const std::string current = state_bytes(path);
    bool all_kept = true;
    for (const std::string &temp : temps) {
        int fd = -1;
        if (platform_take_save_temp(temp.c_str(), &fd) != PLATFORM_TEMP_TAKEN) continue;
        const std::string bytes = state_bytes(temp.c_str());
        char kept[160];
        if (bytes.empty() || bytes == current) {
            unlink(temp.c_str());
        } else if (platform_keep_aside_as(temp.c_str(), path, "unfinished", kept, sizeof kept) == PLATFORM_FILE_OK) {
            autosave_log("savestate: %s holds a state whose save the game was ended in; it is kept as %s",
                         temp.c_str(), kept);
        } else {
            autosave_log("savestate: %s holds a state whose save the game was ended in; it cannot be kept under "
                         "a name of its own (%s) and stays where it is",
                         temp.c_str(), std::strerror(errno));
            all_kept = false;
        }
        platform_release_save_temp(fd);
    }
    return all_kept;
}

// A failed write never costs the previous file: the image goes to a new file
// beside the target that is renamed over it once it is on disk. What an
// earlier save of it left is kept first (its write's sweep would remove it).
bool write_replacing(const char *path, const uint8_t *data, size_t size, bool report) {
    // A write clears the temps earlier saves left: with one still there
    // that holds a state, this save is not written.
    if (!keep_unfinished_states(path)) {
        if (report) std::printf("Save write error: %s: a state an earlier save left beside it would be lost\n", path);
        return false;
    }
    int stage = 0;
    if (platform_write_file_atomic_staged(path, data, size, &stage) == PLATFORM_FILE_OK) return true;
    if (stage == PLATFORM_WRITE_HELD) {
        file_write_say_held(path);
        platform_write_held_name(g_save.kept_path, sizeof g_save.kept_path);
    } else if (report) {
        std::printf("Save write error: %s\n", path);
    }
    return false;
}

bool read_image_file(const char *path, uint8_t **data, size_t *size) {
    char *bytes = nullptr;
    int status = platform_read_regular_file(path, SAVESTATE_MAX_BYTES, &bytes, size);
    if (status != PLATFORM_FILE_OK || *size == 0) {
        int err = errno;
        std::free(bytes);
        if (status == PLATFORM_FILE_MISSING) g_save.load_error = nullptr, g_save.load_declined = false;  // no state yet
        else if (status == PLATFORM_FILE_OK) load_failed("the file is empty", "empty");
        else if (status == PLATFORM_FILE_FAILED || status == PLATFORM_FILE_READ_FAILED)
            load_failed(std::strerror(err), "unreadable");
        else
            load_failed(platform_file_status_text(status), status == PLATFORM_FILE_NOT_REGULAR ? "not a file"
                                                           : status == PLATFORM_FILE_TOO_LARGE ? "too large"
                                                                                               : "unreadable");
        return false;
    }
    *data = reinterpret_cast<uint8_t *>(bytes);
    return true;
}
}  // namespace

void snes_save_load(Snes *snes, StateStream *s) {
    uint32_t version = s->saving ? static_cast<uint32_t>(STATE_VERSION_CURRENT) : snes_get_state_version();
    // Only a stream that moves bytes into the record applies what it reads.
    auto applying = [s] { return !s->saving && s->base && !s->error; };

    snes_cpu_image_save_load(snes->cpu_image, s);
    apu_serialize(snes->apu, s);
    // Versions 6 and 7 may carry the older DMA form, which goes with the
    // older 40-byte timing block.
    uint8_t head[8];
    bool older = !s->saving && version < 8 && s->read_at &&
                 s->read_at(s, DMA_SECTION_LEGACY_BYTES, head, 8) && std::memcmp(head, kPpuHead, 8) == 0;
    dma_save_load(snes->dma, s);
    if (older && applying()) dma_set_hdma_pending(snes->dma, 0);
    ppu_serialize(snes->ppu, s);
    cart_save_load(snes->cart, s);
    if (version > 5) {
        if (older) snes_timing_load_legacy40(snes, s);
        else snes_timing_save_load(snes, s);
    }
    state_transfer(s, snes->wram, SNES_WRAM_SIZE);
    uint32_t port = snes->wram_port_addr;
    state_u32(s, &port);
    if (applying()) snes->wram_port_addr = port & (SNES_WRAM_SIZE - 1);

    uint8_t strobe = snes->joy_strobe, serial1 = snes->joy_serial1, serial2 = snes->joy_serial2;
    uint16_t latch1 = snes->joy_latch1, latch2 = snes->joy_latch2;
    if (version >= 7) {
        state_u8(s, &strobe);
        state_u8(s, &serial1);
        state_u8(s, &serial2);
        state_u16(s, &latch1);
        state_u16(s, &latch2);
    } else {
        strobe = serial1 = serial2 = 0;
        latch1 = latch2 = 0;
    }
    if (applying()) {
        snes->joy_strobe = strobe & 1;
        snes->joy_serial1 = serial1;
        snes->joy_serial2 = serial2;
        snes->joy_latch1 = latch1;
        snes->joy_latch2 = latch2;
    }
    if (version >= 8) joypad_save_load(s);
    uint8_t nmi = snes->nmi_flag;
    if (version >= 10) state_u8(s, &nmi);
    else nmi = 0;
    if (applying()) {
        snes->nmi_flag = nmi ? 1 : 0;
        SnesCpuImage *c = snes->cpu_image;
        uint8_t *flags[] = {&c->C, &c->Z, &c->V, &c->N, &c->I, &c->D_flag, &c->X_flag, &c->M};
        for (uint8_t *f : flags) *f &= 1;
    }
    snes->cpu_image->E = 0;
}

size_t savestate_serialize(uint8_t *buffer, size_t capacity) {
    const GameInfo *g = runtime_game_info();
    if (!g_snes || gate_refuses(g)) return 0;
    const char *identity = title_identity(g);
    uint64_t offset = 0;
    if (identity) {
        if (!state_guard_id_valid(identity)) return 0;
        offset = STATE_GUARD_HEAD_BYTES;
        if (buffer && capacity < offset) return 0;
    }
    StateStream s;
    state_stream_buffer(&s, buffer, capacity, 1);
    s.position = offset;
    uint8_t header[SAVESTATE_HEADER_BYTES];
    std::memcpy(header, image_magic(), 4);
    le_put32(header + 4, STATE_VERSION_CURRENT);
    state_transfer(&s, header, sizeof header);
    emu_lock();
    snes_set_state_version(STATE_VERSION_CURRENT);
    snes_save_load(g_snes, &s);
    if (g && g->state_save_extra) g->state_save_extra(&s);
    emu_unlock();
    if (s.error) return 0;  // the after-load hook sees only a state that loaded whole
    if (identity) return static_cast<size_t>(state_guard_wrap(buffer, capacity, s.position - offset, identity));
    return static_cast<size_t>(s.position);
}

int savestate_write_file(const char *path) {
    g_save.kept_path[0] = 0;
    const GameInfo *g = runtime_game_info();
    if (gate_refuses(g) || !path || !path[0]) return 0;
    // With an identity the envelope needs the whole image first; a failure
    // is then silent, as the callers report it.
    bool report = title_identity(g) == nullptr;
    size_t size = savestate_serialize(nullptr, 0);
    uint8_t *image = size ? static_cast<uint8_t *>(std::malloc(size)) : nullptr;
    bool ok = image && savestate_serialize(image, size) == size && write_replacing(path, image, size, report);
    if (!image && report) std::printf("Save write error: %s\n", path);
    std::free(image);
    if (ok) autosave_wait_ends("saved");
    return ok;
}

int savestate_load_buffer(const uint8_t *image, size_t size) {
    const GameInfo *g = runtime_game_info();
    if (!image) return load_failed("there is no image", "missing");
    if (!g_snes) return load_declined("there is no console yet");
    if (size > SAVESTATE_MAX_BYTES) return load_failed(platform_file_status_text(PLATFORM_FILE_TOO_LARGE), "too large");
    if (gate_refuses(g)) return load_declined("the game takes no state now");
    const uint8_t *payload = nullptr;
    uint64_t length = 0;
    if (!state_guard_unwrap(image, size, title_identity(g), &payload, &length))
        return load_failed("not a state of this game, or damaged", "unrecognised");
    if (length < SAVESTATE_HEADER_BYTES || std::memcmp(payload, image_magic(), 4) != 0)
        return load_failed("not a save state of this cartridge", "for another cartridge");
    uint32_t version = le_get32(payload + 4);
    if (version < STATE_VERSION_OLDEST || version > STATE_VERSION_CURRENT || (g && version < g->state_min_version)) {
        std::snprintf(g_save.load_error_text, sizeof g_save.load_error_text,
                      "its version %u is not one this build loads", version);
        std::snprintf(g_save.load_brief_text, sizeof g_save.load_brief_text, "version %u unsupported", version);
        return load_failed(g_save.load_error_text, g_save.load_brief_text);
    }
    if (g && g->state_precheck && !g->state_precheck(payload, static_cast<size_t>(length)))
        return load_failed("the game's own check refused it", "refused by the game");

    const uint8_t *bytes = payload + SAVESTATE_HEADER_BYTES;
    uint64_t body = length - SAVESTATE_HEADER_BYTES;
    emu_lock();
    uint32_t version_before = snes_get_state_version();
    snes_set_state_version(version);
    // An image of another cartridge's layout (another game's) may also
    // read as this one's with bytes left over; a snapshot carries its
    // trailer after the image.
    bool left_over = false;
    const bool fits = dry_run(g, bytes, body, version, nullptr, &left_over);
    const bool other = (!fits || left_over) && !g_save.snapshot_mode && fits_another_cartridge(g, bytes, body, version);
    if (!fits || other) {
        snes_set_state_version(version_before);
        emu_unlock();
        if (other) return load_failed("it is a state of another game", "of another game");
        return load_failed("it is cut short or damaged", "damaged");
    }
    Dsp *dsp = g_snes->apu ? g_snes->apu->dsp : nullptr;
    if (g_save.snapshot_mode && dsp) dsp_ring_save(dsp, &g_save.ring);
    StateStream s;
    state_stream_buffer(&s, const_cast<uint8_t *>(bytes), body, 0);
    snes_save_load(g_snes, &s);
    if (!s.error && s.position < body && g && g->state_load_extra) g->state_load_extra(&s, version);
    if (g_save.snapshot_mode) {
        if (dsp) dsp_ring_restore(dsp, &g_save.ring);
    } else if (!s.error) {
        audio_output_reset();
    }
    snes_set_state_version(version_before);
    emu_unlock();
    if (s.error) return load_failed("it is cut short or damaged", "damaged");

    g_snes->clock = g_cpu.master_cycles;
    cart_clocks_loaded(g_snes->cart, g_snes->clock);
    if (!g_save.snapshot_mode) {
        sfx_stop_all();
        ppu_reset_sprite_tracking(g_snes->ppu);
    }
    if (g && g->state_post_load) g->state_post_load(version);
    runtime_state_epoch_bump();
    g_save.load_error = nullptr;
    g_save.load_declined = false;
    if (!g_save.snapshot_mode) autosave_wait_ends("loaded");  // run-ahead's rollbacks are no one's choice
    return 1;
}

int savestate_load_file(const char *path) {
    if (gate_refuses(runtime_game_info())) return load_declined("the game takes no state now");
    uint8_t *image = nullptr;
    size_t size = 0;
    if (!read_image_file(path, &image, &size)) return 0;
    int ok = savestate_load_buffer(image, size);
    std::free(image);
    return ok;
}

int savestate_slot_path(int slot, char *buffer, size_t length) {
    const GameInfo *g = runtime_game_info();
    const char *prefix = g ? g->slot_prefix : nullptr;
    const char *id = g ? g->title_id : nullptr;
    const char *dir = SAVESTATE_DIR;
    char scratch[1];
    if (!buffer || !length) buffer = scratch, length = 1;
    if (slot == SAVESTATE_QUICK_SLOT) {
        if (prefix && prefix[0]) return std::snprintf(buffer, length, "%s/%squick.sav", dir, prefix);
        if (id && id[0]) return std::snprintf(buffer, length, "%s/%s_quick.sav", dir, id);
        return std::snprintf(buffer, length, "%s/quick.sav", dir);
    }
    if (prefix && prefix[0]) return std::snprintf(buffer, length, "%s/%s%d.sav", dir, prefix, slot);
    if (id && id[0]) return std::snprintf(buffer, length, "%s/%s_save%d.sav", dir, id, slot);
    return std::snprintf(buffer, length, "%s/save%d.sav", dir, slot);
}

void saves_dir_ensure(void) {
    const char *dir = SAVESTATE_DIR;
    if (!std::strncmp(dir, "saves/", 6) || !std::strncmp(dir, "saves\\", 6)) mkdir("saves", 0755);
    mkdir(dir, 0755);  // an existing folder is fine
}

int savestate_slot(SaveStateMode mode, int slot) {
    g_save.kept_path[0] = 0;
    saves_dir_ensure();
    char path[128];
    // The folder, the title's prefix and id are the build's own short texts.
    int length = savestate_slot_path(slot, path, sizeof path);
    assert(length > 0 && (size_t)length < sizeof path);
    (void)length;
    bool saving = mode == SAVESTATE_SAVE;
    // Numbered from 1, as the toasts and the browser number the slots.
    if (slot == SAVESTATE_QUICK_SLOT)
        std::printf("*** %s the quick slot: %s\n", saving ? "Saving" : "Loading", path);
    else
        std::printf("*** %s slot %d: %s\n", saving ? "Saving" : "Loading", slot + 1, path);
    std::fflush(stdout);
    if (g_save.log_hook) {
        char line[160];
        std::snprintf(line, sizeof line, "savestate %s: %s", saving ? "save" : "load", path);
        g_save.log_hook(line);
    }
    if (saving && savestate_slot_held(slot)) {
        if (g_save.log_hook) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "savestate save: %s was neither loaded nor set aside in this run; it is kept and this "
                          "run's state is not written over it",
                          path);
            g_save.log_hook(line);
        }
        return 0;
    }
    if (saving) return savestate_write_file(path);
    return savestate_load_file(path);
}

namespace {
// After a failed load of the Autosave file: a state the game declines now
// waits where it is; one that does not load is set aside under a name of
// its own, so the save at exit does not write over it, and the player is
// told why. One that can be neither loaded nor set aside is held: this run
// does not write over it.
void autosave_not_loaded(bool at_start) {
    const char *error = savestate_load_error();
    if (!error) {
        g_save.autosave_waits = false;
        savestate_hold_slot(0, 0);
        return;  // no state saved yet
    }
    char why[96], path[128], kept[160];
    std::snprintf(why, sizeof why, "%s", error);
    savestate_slot_path(0, path, sizeof path);
    if (g_save.load_declined) {
        savestate_hold_slot(0, 1);
        if (at_start)
            autosave_log("autosave: %s is not loaded yet: %s; it is left as it is and loaded once the game takes a state",
                         path, why);
        g_save.autosave_waits = true;
        return;
    }
    g_save.autosave_waits = false;
    // The toast shows 31 characters: what went wrong comes first, then where
    // the file is, which the log line gives whole.
    std::string toast = std::string("Autosave ") + g_save.load_brief + ": ";
    if (platform_keep_aside(path, "not-loaded", kept, sizeof kept) == PLATFORM_FILE_OK) {
        savestate_hold_slot(0, 0);
        autosave_log("autosave: %s could not be loaded: %s; it is kept as %s", path, why, kept);
        const char *slash = std::strrchr(kept, '/');
        toast.append("kept as ").append(slash ? slash + 1 : kept);
    } else {
        savestate_hold_slot(0, 1);
        autosave_log("autosave: %s could not be loaded: %s; it cannot be set aside: %s; it is not written over at exit",
                     path, why, std::strerror(errno));
        toast.append("left as it is");
    }
    osd_toast(toast.c_str(), 10000);
}
}  // namespace

int savestate_autosave_start(void) {
    g_save.autosave_waits = false;
    savestate_hold_slot(0, 0);
    if (savestate_slot(SAVESTATE_LOAD, 0)) return 1;
    autosave_not_loaded(true);
    return 0;
}

int savestate_autosave_retry(void) {
    if (!g_save.autosave_waits || !g_snes || gate_refuses(runtime_game_info())) return 0;
    g_save.autosave_waits = false;  // this load is the file's own, not one that ends its wait
    if (savestate_slot(SAVESTATE_LOAD, 0)) {
        savestate_hold_slot(0, 0);
        char path[128];
        savestate_slot_path(0, path, sizeof path);
        autosave_log("autosave: %s loaded once the game took a state", path);
        return 1;
    }
    autosave_not_loaded(false);
    return 0;
}

namespace {

// The states kept beside a slot's file: those kept while another copy held
// it ("<file>.held-N"), then those a save the game was ended in left
// ("<file>.unfinished-N"), each in the order of their numbers.
std::vector<std::pair<long, std::string>> kept_states(int slot) {
    std::vector<std::pair<long, std::string>> found;
    char path[128];
    if (savestate_slot_path(slot, path, sizeof path) >= (int)sizeof path) return found;
    const char *slash = std::strrchr(path, '/');
    const std::string folder(path, slash ? slash - path : 0), file = slash ? slash + 1 : path;
    for (const char *tag : {".held-", ".unfinished-"}) {
        const std::string prefix = file + tag;
        const size_t first = found.size();
        DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
        if (!dir) return found;
        while (struct dirent *e = readdir(dir)) {
            const char *rest = e->d_name + prefix.size();
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || !*rest || *rest == '0' ||
                std::strspn(rest, "0123456789") != std::strlen(rest) || std::strlen(rest) > 9)
                continue;
            const std::string kept = folder + "/" + e->d_name;
            struct stat st;
            if (lstat(kept.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.emplace_back(std::atol(rest), kept);
        }
        closedir(dir);
        std::sort(found.begin() + first, found.end());
    }
    return found;
}

// A numbered slot of the browser from `first` on with nothing at its
// state's or its thumbnail's name, -1 when there is none: a kept state
// renamed there is played from it.
int free_browser_slot(int first) {
    for (int slot = first; slot < SAVESTATE_QUICK_SLOT; slot++) {
        char path[128];
        savestate_slot_path(slot, path, sizeof path);
        const std::string thumb = std::string(path) + ".thumb";
        struct stat st;
        if (lstat(path, &st) != 0 && errno == ENOENT && lstat(thumb.c_str(), &st) != 0 && errno == ENOENT)
            return slot;
    }
    return -1;
}

}  // namespace

const char *savestate_kept_path(void) { return g_save.kept_path; }

int savestate_slot_kept_states(int slot, void (*each)(const char *path, void *context), void *context) {
    const auto found = kept_states(slot);
    if (each)
        for (const auto &kept : found) each(kept.second.c_str(), context);
    return (int)found.size();
}

// A kept state is the whole state of a save that another copy held the
// slot's file too long to take, or the state of a save the game was ended
// in (kept first from its temp file, see keep_unfinished_states): it is no older or newer than the slot's
// file by any measure the folder holds, so the start loads neither in its
// place but names each, with the way to play it. One whose bytes are the
// slot's file's, or another kept state's, is that state twice, and only the
// second copy goes. No lock guards the removal: a kept state is whole at
// its name from the moment it has one and nothing writes it again; a
// copy's save landing on the slot meanwhile replaces the slot's state as
// it would after the removal.
void savestate_name_kept_states(void) {
    int offered = 0;  // each kept state named is offered a free slot of its own
    for (int slot = 0; slot < 20; slot++) {
        char path[128];
        savestate_slot_path(slot, path, sizeof path);
        keep_unfinished_states(path);
        const auto found = kept_states(slot);
        if (found.empty()) continue;
        char which[32];
        if (slot == SAVESTATE_QUICK_SLOT) std::snprintf(which, sizeof which, "the quick slot");
        else std::snprintf(which, sizeof which, "slot %d", slot + 1);
        std::vector<std::pair<std::string, std::string>> states = {{path, state_bytes(path)}};
        for (const auto &kept : found) {
            const bool unfinished = kept.second.find(".unfinished-") != std::string::npos;
            const char *name = kept.second.c_str();
            const std::string bytes = state_bytes(name);
            const std::string *same = nullptr;
            for (const auto &state : states)
                if (!bytes.empty() && state.second == bytes) same = &state.first;
            if (same) {
                if (unlink(name) == 0)
                    autosave_log("savestate: %s holds the same state as %s; it is removed", name, same->c_str());
                continue;
            }
            states.emplace_back(kept.second, bytes);
            // Two lines: a log line keeps 191 characters.
            if (unfinished)
                autosave_log("savestate: %s holds a state of %s whose save the game was ended in (it may be cut short)",
                             name, which);
            else
                autosave_log("savestate: %s holds a state of %s kept there while another copy of the game held %s",
                             name, which, path);
            const int free_slot = free_browser_slot(offered);
            if (free_slot >= 0) {
                offered = free_slot + 1;
                char free_path[128];
                savestate_slot_path(free_slot, free_path, sizeof free_path);
                autosave_log("savestate: to play %s, rename it to %s (a free slot) and load SLOT %02d in the "
                             "save-state browser",
                             name, free_path, free_slot + 1);
            } else {
                autosave_log("savestate: to play %s, rename it over the state of a slot you no longer need and load "
                             "that slot in the save-state browser",
                             name);
            }
        }
    }
}

void savestate_hold_slot(int slot, int held) {
    if (slot < 0 || slot >= 32) return;
    if (held) g_save.held_slots |= 1u << slot;
    else g_save.held_slots &= ~(1u << slot);
}

int savestate_slot_held(int slot) { return slot >= 0 && slot < 32 && (g_save.held_slots >> slot & 1u); }

const char *savestate_load_error(void) { return g_save.load_error; }
int savestate_load_was_declined(void) { return g_save.load_error && g_save.load_declined; }
void savestate_set_snapshot_mode(int on) { g_save.snapshot_mode = on != 0; }
void savestate_set_log_hook(SavestateLogHook hook) { g_save.log_hook = hook; }
