// Rewind ring: arming from the settings and TALVEX_REWIND*, one capture
// every `interval` frames into reused slot buffers, the commit that makes the
// chosen snapshot the newest, and the filmstrip picture. Steady-state
// capture allocates nothing: the image size is measured once per arming and
// each slot buffer keeps an eighth plus 4 KiB of headroom.
#include "play/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "play/overlay_draw.h"
#include "play/savestate.h"

// Keeps recent console states in a circular array and lets one of them be picked and loaded.
// rewind_init must run first, as it allocates the slots; after that rewind_capture fills the slot
// at write_index and attaches the picture last left by rewind_capture_thumbnail. Opening the
// filmstrip stops both captures, so ages counted back from write_index stay fixed while
// rewind_step moves the selection and rewind_draw paints it. rewind_commit or rewind_close ends
// that and lets capture go on. All of them share the one g_rewind record.
RewindRing g_rewind = {-1, 0, 0, 1, 0, 60, 6};

namespace {

const char *env_nonempty(const char *name) {
    const char *v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// A picture scaled from a 128 x 112 thumbnail into (x, y, w, h), alpha
// forced, clipped to the image.
void draw_thumbnail(uint32_t *image, int image_w, int image_h, const uint32_t *thumb, int x, int y, int w, int h) {
    for (int r = 0; r < h; r++) {
        int ty = y + r;
        if (ty < 0 || ty >= image_h) continue;
        // Nearest row: with h = 63 the last row, 62, reads 62 * 112 / 63 = 110, so the index stays
        // below THUMB_HEIGHT.
        const uint32_t *src = thumb + (size_t)(r * THUMB_HEIGHT / h) * THUMB_WIDTH;
        for (int c = 0; c < w; c++) {
            int tx = x + c;
            if (tx < 0 || tx >= image_w) continue;
            image[(size_t)ty * image_w + tx] = src[c * THUMB_WIDTH / w] | 0xFF000000u;
        }
    }
}

}  // namespace

void state_thumb_downsample(uint32_t *thumb, const uint32_t *pixels, int width, int height) {
    for (int i = 0; i < THUMB_HEIGHT; i++) {
        // Multiplying before dividing keeps the rows evenly spread: for height 224, i = 111 reads
        // row 222. A frame smaller than the thumbnail repeats rows and columns.
        const uint32_t *row = pixels + (size_t)(height * i / THUMB_HEIGHT) * width;
        for (int j = 0; j < THUMB_WIDTH; j++) thumb[i * THUMB_WIDTH + j] = row[width * j / THUMB_WIDTH] | 0xFF000000u;
    }
}

// Takes effect at the next rewind_init that arms the ring; one already armed keeps its size. A
// depth or interval of 0 or less leaves the earlier setting.
void rewind_configure(int enabled, int depth, int interval) {
    g_rewind.configured_enable = enabled != 0;
    if (depth > 0) g_rewind.configured_depth = depth;
    if (interval > 0) g_rewind.configured_interval = interval;
}

void rewind_init(void) {
    RewindRing &r = g_rewind;
    if (r.armed) return;
    // Set even when the ring ends up disabled, so further calls do nothing until rewind_release
    // clears it.
    r.armed = 1;
    if (r.configured_enable == 0) r.enabled = 0;
    // The variable can only turn the ring off: "1" does not override a configured 0.
    if (const char *v = std::getenv("TALVEX_REWIND"); v && v[0] == '0') r.enabled = 0;
    // A disabled ring costs nothing: no slots, no log line.
    if (!r.enabled) return;
    const char *depth = env_nonempty("TALVEX_REWIND_DEPTH");
    // Text that is no number reads as 0 and is clamped to 4; an empty variable counts as unset.
    r.depth = depth ? clamp_int(std::atoi(depth), 4, 240) : r.configured_depth > 0 ? r.configured_depth : 60;
    const char *interval = env_nonempty("TALVEX_REWIND_INTERVAL");
    r.interval = interval ? clamp_int(std::atoi(interval), 1, 60)
                          : r.configured_interval > 0 ? r.configured_interval : 6;
    // Zeroed slots have a null image, which tells rewind_capture to allocate and lets
    // rewind_release free slots that were never used.
    r.slots = static_cast<RewindSlot *>(std::calloc((size_t)r.depth, sizeof(RewindSlot)));
    if (!r.slots) {
        std::printf("[snes_rewind] could not allocate %d slots; disabled\n", r.depth);
        r.enabled = 0;
    } else {
        std::printf("[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", r.depth, r.interval,
                    r.interval * r.depth / 60.0);
    }
    std::fflush(stdout);
}

void rewind_release(void) {
    RewindRing &r = g_rewind;
    if (r.slots) {
        // depth must still be the value the slots were allocated with, so nothing may change it
        // before this loop.
        for (int i = 0; i < r.depth; i++) std::free(r.slots[i].image);
        std::free(r.slots);
    }
    r.slots = nullptr;
    r.selection = r.write_index = r.count = r.since_capture = 0;
    r.image_size = 0;
    r.pending_valid = 0;
    // Back to on, so the next rewind_init decides afresh from the configuration and the
    // environment.
    r.enabled = 1;
    r.open = 0;
    r.armed = 0;
}

void rewind_capture(void) {
    RewindRing &r = g_rewind;
    if (!r.enabled || !r.slots || r.open) return;
    if (++r.since_capture < r.interval) return;
    // Restarted before the attempt, so a capture that fails below waits a whole interval for its
    // next try.
    r.since_capture = 0;
    if (!r.image_size) {
        // A null buffer only measures. On 0, as when the game's gate refuses, image_size stays 0
        // and the next due capture measures again.
        size_t size = savestate_serialize(nullptr, 0);
        if (!size) return;
        r.image_size = size;
        std::printf("[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size,
                    (double)r.depth * (double)size / 1048576.0);
        std::fflush(stdout);
    }
    RewindSlot &slot = r.slots[r.write_index];
    if (!slot.image) {
        // For an image of 400000 bytes this is 400000 + 50000 + 4096 = 454096.
        uint64_t capacity = r.image_size + r.image_size / 8 + 4096;
        slot.image = static_cast<uint8_t *>(std::malloc(capacity));
        slot.capacity = slot.image ? capacity : 0;
        if (!slot.image) return;
    }
    size_t used = savestate_serialize(slot.image, slot.capacity);
    if (!used) {
        // The failed write may have spoilt the older image in this slot, so it must not be loaded.
        // write_index stays, and the next due capture tries the same slot.
        slot.valid = 0;
        return;
    }
    slot.used = used;
    slot.valid = 1;
    // The pending picture is not used up: without a newer frame, the next snapshot gets the same
    // one.
    slot.has_thumbnail = r.pending_valid;
    if (r.pending_valid) std::memcpy(slot.thumbnail, r.pending_thumbnail, sizeof slot.thumbnail);
    // Once the ring is full, write_index points at the oldest snapshot, which the next capture
    // overwrites.
    r.write_index = (r.write_index + 1) % r.depth;
    if (r.count < r.depth) r.count++;
}

void rewind_capture_thumbnail(const uint32_t *pixels, int width, int height) {
    RewindRing &r = g_rewind;
    if (!r.enabled || !r.slots || r.open || !pixels || width <= 0 || height <= 0) return;
    state_thumb_downsample(r.pending_thumbnail, pixels, width, height);
    r.pending_valid = 1;
}

int rewind_slot_of_age(int k) {
    const RewindRing &r = g_rewind;
    if (r.depth <= 0) return 0;
    // The remainder keeps the sign of a negative number, hence the second step: depth 60,
    // write_index 2 and k = 4 give -3, then 57.
    return ((r.write_index - k - 1) % r.depth + r.depth) % r.depth;
}

int rewind_open(void) {
    RewindRing &r = g_rewind;
    if (!r.enabled || !r.slots || r.count < 2) return 0;
    r.open = 1;
    r.selection = 0;
    return 1;
}

void rewind_step(int direction) {
    RewindRing &r = g_rewind;
    if (!r.open || direction == 0) return;
    // The selection is an age, so older means adding one. It stops at either end and does not
    // wrap.
    int s = r.selection + (direction < 0 ? 1 : -1);
    r.selection = clamp_int(s, 0, r.count > 0 ? r.count - 1 : 0);
}

int rewind_commit(void) {
    RewindRing &r = g_rewind;
    if (!r.open) return 0;
    // Closed before the checks, so the filmstrip ends and capture resumes even when nothing is
    // loaded.
    r.open = 0;
    if (r.selection < 0 || r.selection >= r.count) return 0;
    const RewindSlot &slot = r.slots[rewind_slot_of_age(r.selection)];
    if (!slot.valid) return 0;
    if (!savestate_load_buffer(slot.image, slot.used)) {
        std::printf("[snes_rewind] snapshot %d refused; staying put\n", r.selection);
        std::fflush(stdout);
        return 0;
    }
    // The loaded snapshot becomes the newest; every newer one is dropped.
    r.count -= r.selection;
    // With write_index 10, count 10 and selection 3, slot 6 was loaded; both become 7, and the
    // next capture overwrites slot 7, the first dropped one.
    r.write_index = ((r.write_index - r.selection) % r.depth + r.depth) % r.depth;
    r.selection = 0;
    r.since_capture = 0;
    return 1;
}

void rewind_close(void) {
    g_rewind.open = 0;
    g_rewind.selection = 0;
}

int rewind_is_open(void) { return g_rewind.open; }

int rewind_draw(const uint32_t **pixels, int *width, int *height) {
    RewindRing &r = g_rewind;
    if (!r.open) {
        *pixels = nullptr;
        *width = *height = 0;
        return 0;
    }
    uint32_t *img = r.image;
    const int W = REWIND_IMAGE_WIDTH, H = REWIND_IMAGE_HEIGHT;
    fill_rect(img, W, H, 0, 0, W, H, 0xe0101014u);
    draw_text(img, W, H, 12, 10, "REWIND", 0xffffd24du, 2);

    // Age of the selection in seconds and tenths, rounded to the tenth.
    double s = (double)r.interval * r.selection / 60.0;
    int whole = (int)s;
    int tenths = (int)((s - whole) * 10.0 + 0.5);
    // Rounding can reach ten tenths: interval 1 and selection 178 give 2.967 s, which must show as
    // 3.0.
    if (tenths >= 10) {
        whole++;
        tenths = 0;
    }
    char age[32];
    int len = std::snprintf(age, sizeof age, "-%d.%dS", whole, tenths);
    // Right-aligned at 500 with 16 pixels per character: "-0.5S" starts at 420.
    draw_text(img, W, H, 500 - 16 * len, 10, age, 0xffe2e5ebu, 2);

    fill_rect(img, W, H, 12, 30, 488, 4, 0xff303030u);
    if (r.count >= 2) {
        // Full at the newest and shrinking with age: count 60 and selection 30 give 488 - 248 =
        // 240. The oldest gives 0, drawn 2 wide to stay visible.
        int lit = 488 - r.selection * 488 / (r.count - 1);
        fill_rect(img, W, H, 12, 30, lit < 2 ? 2 : lit, 4, 0xffe0e0e0u);
    }

    fill_rect(img, W, H, 0, 132, 512, 44, 0xff171b25u);
    draw_button_badge(img, W, H, 12, 145, 'A', 0xff6be06bu);
    draw_text(img, W, H, 36, 150, "SELECT", 0xffe2e5ebu, 1);
    draw_button_badge(img, W, H, 120, 145, 'B', 0xffff6b6bu);
    draw_text(img, W, H, 144, 150, "BACK", 0xffe2e5ebu, 1);
    if (r.keys_line[0]) draw_text(img, W, H, 12, 116, r.keys_line, 0xffb8bdc8u, 1);

    // Six ages around the selection, oldest on the left.
    int first = r.selection - 3;
    // first is the newest age shown, in the rightmost cell. With count 60, selection 59 gives 56,
    // pulled back to 54 so that ages 59 to 54 fill the strip.
    if (first > r.count - 6) first = r.count - 6;
    if (first < 0) first = 0;
    for (int j = 0; j < 6; j++) {
        int a = first + 5 - j;
        // With fewer than six snapshots the cells on the left stay empty.
        if (a >= r.count) continue;
        const RewindSlot &slot = r.slots[rewind_slot_of_age(a)];
        int x = 12 + 78 * j;
        if (slot.has_thumbnail) draw_thumbnail(img, W, H, slot.thumbnail, x, 42, 72, 63);
        else fill_rect(img, W, H, x, 42, 72, 63, 0xff202028u);
        // Drawn after the picture, as the two-pixel band also covers the picture's outermost
        // pixels.
        if (a == r.selection) draw_frame_rect(img, W, H, 11 + 78 * j, 41, 74, 65, 0xffffffffu, 2);
        else draw_frame_rect(img, W, H, 11 + 78 * j, 41, 74, 65, 0xff404048u, 1);
    }
    *pixels = img;
    *width = W;
    *height = H;
    return 1;
}

void rewind_set_keys_line(const char *text) {
    std::snprintf(g_rewind.keys_line, sizeof g_rewind.keys_line, "%s", text ? text : "");
}

void rewind_reset(void) {
    // Must come before depth is changed below, since the release frees depth slots.
    rewind_release();
    g_rewind.keys_line[0] = 0;
    g_rewind.configured_enable = -1;
    g_rewind.configured_depth = g_rewind.configured_interval = 0;
    g_rewind.depth = 60;
    g_rewind.interval = 6;
}
