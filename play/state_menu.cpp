// Save-state browser: gesture and input handling with key repeat, saving
// with a thumbnail beside the state file, loading, and the 512 x 448
// picture with the states kept beside each slot's file. Thumbnails and kept
// states are read again at every opening, lazily at the first draw; a
// thumbnail that cannot be read or written only leaves its entry without a
// picture.
#include "play/state_menu.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/byte_reader.h"
#include "platform/platform_file.h"
#include "play/osd.h"
#include "play/overlay_draw.h"
#include "play/savestate.h"

// Holds the browser's whole state in one global, which the input handlers change and the drawing
// code turns into pixels. Handlers do not draw: they set redraw, and state_menu_frame repaints at
// the next request. Successful saves end in write_slot_thumbnail, which stores the picture and
// reloads the thumbnail table. Gesture and input calls share last_buttons for finding new presses,
// so one pad word given to both in turn counts as new just for the first.
StateMenu g_state_menu;

namespace {

const uint32_t kOpenGesture = JOY_SELECT | JOY_R;
const int kToastMs = 2000;

void set_status(const char *text) {
    std::snprintf(g_state_menu.status, sizeof g_state_menu.status, "%s", text);
    g_state_menu.redraw = 1;
}

// A length of size or more means the path was cut off, so it is refused; a cut path could name
// another file.
bool slot_path(int entry, char *path, size_t size) {
    int n = savestate_slot_path(entry, path, size);
    return n > 0 && (size_t)n < size;
}

// Written whole through the atomic writer: a crash keeps the previous
// thumbnail, and a device or folder at the name is never written into.
bool thumb_write(const char *state_path, const uint32_t *pixels) {
    char path[1100];
    std::snprintf(path, sizeof path, "%s.thumb", state_path);
    static uint8_t bytes[12 + THUMB_WIDTH * THUMB_HEIGHT * 4];
    std::memcpy(bytes, "STHB", 4);
    le_put32(bytes + 4, THUMB_WIDTH);
    le_put32(bytes + 8, THUMB_HEIGHT);
    for (int i = 0; i < THUMB_WIDTH * THUMB_HEIGHT; i++) le_put32(bytes + 12 + i * 4, pixels[i]);
    return platform_write_file_atomic(path, bytes, sizeof bytes) == PLATFORM_FILE_OK;
}

// slot_format must hold one integer conversion, filled with entry + 1, so entry 0 prints as 01
// under %02d.
void format_slot(char *out, size_t size, const char *slot_format, const char *quick_text, int entry) {
    if (entry == SAVESTATE_QUICK_SLOT) std::snprintf(out, size, "%s", quick_text);
    else std::snprintf(out, size, slot_format, entry + 1);
}

// The slot toasts name a slot by the number the player sees (the browser's
// SLOT 01 and the F1 key are slot 1), the quick slot by name.
void toast_saved(int entry) {
    if (entry == SAVESTATE_QUICK_SLOT) osd_toast("Quick state saved", kToastMs);
    else osd_toast_slot_saved(entry + 1);
}

void toast_empty(int entry) {
    if (entry == SAVESTATE_QUICK_SLOT) osd_toast("Quick slot is empty", kToastMs);
    else osd_toast_slot_empty(entry + 1);
}

void toast_loaded(int entry) {
    if (entry == SAVESTATE_QUICK_SLOT) osd_toast("Quick state loaded", kToastMs);
    else osd_toast_slot_loaded(entry + 1);
}

void toast_failed(const char *slot_format, const char *quick_text, int entry) {
    char text[48];
    if (entry == SAVESTATE_QUICK_SLOT) std::snprintf(text, sizeof text, "%s", quick_text);
    else std::snprintf(text, sizeof text, slot_format, entry + 1);
    osd_toast(text, kToastMs);
}

// The name of a state kept beside its slot's file, without the folder.
const char *kept_name() {
    const char *kept = savestate_kept_path(), *slash = std::strrchr(kept, '/');
    return slash ? slash + 1 : kept;
}

// A save kept beside the slot's file because another copy of the game held
// it too long: the toast says where it is, for longer than a slot toast (the
// start names it again with the way to play it).
void toast_kept(int entry) {
    char text[64];
    if (entry == SAVESTATE_QUICK_SLOT) std::snprintf(text, sizeof text, "Quick state kept as %s", kept_name());
    else std::snprintf(text, sizeof text, "Slot %d kept as %s", entry + 1, kept_name());
    osd_toast(text, 10000);
}

// Takes one kept state per call; context points to the entry number. The count is raised before
// the return, so the first call alone stores a name and later ones only add to the count.
void collect_kept(const char *path, void *context) {
    const int entry = *static_cast<int *>(context);
    StateMenu &m = g_state_menu;
    if (m.kept_count[entry]++) return;
    const char *slash = std::strrchr(path, '/');
    std::snprintf(m.kept_first[entry], sizeof m.kept_first[entry], "%s", slash ? slash + 1 : path);
}

// The thumbnail beside a slot's state file that was just written: the frame
// source's picture when it renders one, else the last frame the loop
// captured. Entries past the browser's thirteen get none.
void write_slot_thumbnail(int entry, const char *state_path) {
    StateMenu &m = g_state_menu;
    int w = 0, h = 0;
    // The size the source reports is checked before that many pixels are read from capture, and
    // the product is taken in 64 bits so that large sides cannot overflow an int. If a test fails,
    // pending_thumbnail keeps the last captured picture.
    if (m.frame_source && m.frame_source(m.capture, STATE_MENU_CAPTURE_PIXELS, &w, &h) && w > 0 && h > 0 &&
        (long long)w * h <= STATE_MENU_CAPTURE_PIXELS) {
        state_thumb_downsample(m.pending_thumbnail, m.capture, w, h);
        m.pending_valid = 1;
    }
    if (entry <= SAVESTATE_QUICK_SLOT && m.pending_valid) thumb_write(state_path, m.pending_thumbnail);
    state_thumb_load_all();
    m.redraw = 1;
}

}  // namespace

int state_thumb_read(const char *path, uint32_t *pixels) {
    // Read through the regular-file reader: a pipe or device planted at the
    // thumbnail's name must not stall the menu or be read without end.
    const size_t need = 12 + (size_t)THUMB_WIDTH * THUMB_HEIGHT * 4;
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path, 1u << 20, &data, &size) != PLATFORM_FILE_OK) return 0;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
    // The length is tested first, so the header and pixel reads stay inside the data. Bytes after
    // the last pixel are accepted, and pixels is left untouched when a test fails.
    bool ok = size >= need && !std::memcmp(bytes, "STHB", 4) && le_get32(bytes + 4) == THUMB_WIDTH &&
              le_get32(bytes + 8) == THUMB_HEIGHT;
    if (ok)
        for (int i = 0; i < THUMB_WIDTH * THUMB_HEIGHT; i++) pixels[i] = le_get32(bytes + 12 + i * 4);
    std::free(data);
    return ok ? 1 : 0;
}

// Opens on the call where both buttons become held together, whichever went down first. After
// opening, last_buttons still contains the gesture, so state_menu_input does not take the same
// hold as a request to close.
int state_menu_open_on_gesture(uint32_t pad_word) {
    StateMenu &m = g_state_menu;
    uint32_t previous = m.last_buttons;
    m.last_buttons = pad_word;
    if (m.open) return 0;
    if ((pad_word & kOpenGesture) != kOpenGesture || (previous & kOpenGesture) == kOpenGesture) return 0;
    state_menu_open();
    return 1;
}

void state_menu_open(void) {
    StateMenu &m = g_state_menu;
    if (m.open) return;
    m.open = 1;
    m.status[0] = 0;
    m.thumbnails_loaded = 0;
    m.repeat_direction = 0;
    m.redraw = 1;
}

// Remembers the buttons last seen as down, so state_menu_filter_held can hide the press that
// closed the browser. That works because state_menu_input stores the new pad word before it
// closes.
void state_menu_close(void) {
    StateMenu &m = g_state_menu;
    m.close_mask = m.last_buttons;
    m.open = 0;
    m.repeat_direction = 0;
    m.status[0] = 0;
    m.redraw = 1;
}

uint32_t state_menu_filter_held(uint32_t pad_word) {
    StateMenu &m = g_state_menu;
    // The mask can only lose bits: with B down at closing, B is hidden while it stays down, the
    // first word without B clears its bit, and the next press of B passes through.
    m.close_mask &= pad_word;
    return pad_word & ~m.close_mask;
}

int state_menu_is_open(void) { return g_state_menu.open; }

void state_menu_move(int step) {
    StateMenu &m = g_state_menu;
    // C++ keeps the sign in a remainder, so 13 is added before the second one: from entry 0 a step
    // of -1 gives -1, then 12, and from 12 a step of 1 gives 0.
    m.selected = ((m.selected + step) % STATE_MENU_ENTRIES + STATE_MENU_ENTRIES) % STATE_MENU_ENTRIES;
    m.status[0] = 0;
    m.redraw = 1;
}

// Acts on at most one thing per call, in the order close, load, save, move. Buttons act when newly
// pressed, while a held direction moves at once, again after 350 ms and then every 90 ms: a hold
// from tick 1000 moves at 1000, 1350 and 1440 if calls arrive on those ticks. The pad word is
// stored even while closed.
void state_menu_input(uint32_t pad_word, uint32_t tick_ms) {
    StateMenu &m = g_state_menu;
    uint32_t previous = m.last_buttons;
    m.last_buttons = pad_word;
    if (!m.open) return;
    uint32_t pressed = pad_word & ~previous;
    if (((pressed & kOpenGesture) && (pad_word & kOpenGesture) == kOpenGesture) || (pressed & JOY_B)) {
        state_menu_close();
        return;
    }
    if (pressed & JOY_A) {
        state_menu_activate(0);
        return;
    }
    if (pressed & JOY_X) {
        state_menu_activate(1);
        return;
    }
    int direction = (pad_word & JOY_DOWN) ? 1 : (pad_word & JOY_UP) ? -1 : 0;
    if (!direction) {
        m.repeat_direction = 0;
        return;
    }
    if (direction == m.repeat_direction) {
        // Signed difference: the tick may wrap.
        if ((int32_t)(tick_ms - m.next_repeat_tick) >= 0) {
            state_menu_move(direction);
            // Counted from this call and not from the missed deadline, so a long pause gives one
            // move instead of a burst.
            m.next_repeat_tick = tick_ms + 90;
        }
        return;
    }
    state_menu_move(direction);
    m.repeat_direction = (int8_t)direction;
    m.next_repeat_tick = tick_ms + 350;
}

void state_menu_key(int32_t keycode, int repeat) {
    StateMenu &m = g_state_menu;
    if (!m.open || repeat) return;
    int select = -1;
    if (keycode == SDLK_ESCAPE || keycode == SDLK_BACKSPACE) {
        state_menu_close();
        return;
    }
    // The SDL codes for 1 to 9 are consecutive, so key 3 gives entry 2, which is SLOT 03. These
    // keys move the selection only; nothing is loaded or saved here.
    if (keycode >= SDLK_1 && keycode <= SDLK_9) select = keycode - SDLK_1;
    else if (keycode == SDLK_0) select = 9;
    else if (keycode == SDLK_MINUS) select = 10;
    else if (keycode == SDLK_EQUALS) select = 11;
    else if (keycode == SDLK_q) select = 12;
    if (select < 0) return;
    m.selected = select;
    m.status[0] = 0;
    m.redraw = 1;
}

// The returned pointer leads into g_state_menu.image, so the next redraw changes the pixels under
// a caller that kept it. A slot file changed on disk does not show until something sets redraw.
int state_menu_frame(const uint32_t **pixels, int *width, int *height) {
    StateMenu &m = g_state_menu;
    if (!m.open) {
        *pixels = nullptr;
        *width = *height = 0;
        return 0;
    }
    if (m.redraw) state_menu_draw();
    *pixels = m.image;
    *width = STATE_MENU_WIDTH;
    *height = STATE_MENU_HEIGHT;
    return 1;
}

void state_menu_capture_thumbnail(const uint32_t *pixels, int width, int height) {
    StateMenu &m = g_state_menu;
    // Frames are ignored while the browser is open, so pending_thumbnail keeps the last picture
    // captured before it opened.
    if (m.open || !pixels || width <= 0 || height <= 0) return;
    state_thumb_downsample(m.pending_thumbnail, pixels, width, height);
    m.pending_valid = 1;
}

void state_menu_set_frame_source(StateMenuFrameSource source) { g_state_menu.frame_source = source; }

int state_menu_save_slot(int entry) {
    saves_dir_ensure();
    char path[1024];
    if (!slot_path(entry, path, sizeof path) || !savestate_write_file(path)) return 0;
    write_slot_thumbnail(entry, path);
    return 1;
}

int state_slot_save(int slot) {
    char path[1024];
    if (!slot_path(slot, path, sizeof path) || !savestate_slot(SAVESTATE_SAVE, slot)) return 0;
    write_slot_thumbnail(slot, path);
    return 1;
}

int state_slot_hotkey(int save, int slot) {
    if (save) {
        if (!state_slot_save(slot)) {
            // A failed save with a non-empty kept path means the state went to a file beside the
            // slot, so the toast names it; the result is still 0 because the slot itself was not
            // written.
            if (savestate_kept_path()[0]) toast_kept(slot);
            else toast_failed("Slot %d save failed", "Quick save failed", slot);
            return 0;
        }
        toast_saved(slot);
        return 1;
    }
    if (!state_slot_exists(slot)) {
        toast_empty(slot);
        return 0;
    }
    if (!savestate_slot(SAVESTATE_LOAD, slot)) {
        toast_failed("Slot %d load failed", "Quick load failed", slot);
        return 0;
    }
    toast_loaded(slot);
    return 1;
}

int state_slot_exists(int entry) {
    char path[1024];
    struct stat st;
    return slot_path(entry, path, sizeof path) && stat(path, &st) == 0 && st.st_size > 0;
}

// Saves to the selected entry or loads from it. A successful load closes the browser and so
// reports only by toast; the other outcomes leave it open with a status line.
void state_menu_activate(int save) {
    StateMenu &m = g_state_menu;
    const int entry = m.selected;
    char text[48];
    saves_dir_ensure();
    if (save) {
        if (state_menu_save_slot(entry)) {
            format_slot(text, sizeof text, "SAVED SLOT %02d", "QUICK STATE SAVED", entry);
            toast_saved(entry);
        } else if (savestate_kept_path()[0]) {
            if (entry == SAVESTATE_QUICK_SLOT) std::snprintf(text, sizeof text, "QUICK STATE KEPT AS %s", kept_name());
            else std::snprintf(text, sizeof text, "SLOT %02d KEPT AS %s", entry + 1, kept_name());
            // The cast matters: toupper is undefined for negative values other than EOF, which a
            // plain char can hold when a file name has bytes above 127.
            for (char *c = text; *c; c++) *c = (char)std::toupper((unsigned char)*c);
            toast_kept(entry);
            // A successful save reloads the table while writing its thumbnail; this path wrote
            // none, so it must reload here for the HELD line to appear.
            state_thumb_load_all();
        } else {
            format_slot(text, sizeof text, "SAVE FAILED: SLOT %02d", "QUICK SAVE FAILED", entry);
        }
        set_status(text);
        return;
    }
    if (!state_slot_exists(entry)) {
        format_slot(text, sizeof text, "SLOT %02d IS EMPTY", "QUICK SLOT IS EMPTY", entry);
        set_status(text);
        toast_empty(entry);
        return;
    }
    char path[1024];
    if (slot_path(entry, path, sizeof path) && savestate_load_file(path)) {
        state_menu_close();
        toast_loaded(entry);
        return;
    }
    format_slot(text, sizeof text, "LOAD FAILED: SLOT %02d", "QUICK LOAD FAILED", entry);
    set_status(text);
}

void state_thumb_load_all(void) {
    StateMenu &m = g_state_menu;
    for (int i = 0; i < STATE_MENU_ENTRIES; i++) {
        char path[1024], thumb[1100];
        // This and the count are cleared before the path test, so a skipped entry shows nothing
        // stale. The count must also be zero for collect_kept to store a first name.
        m.thumbnail_valid[i] = 0;
        m.kept_count[i] = 0;
        if (!slot_path(i, path, sizeof path)) continue;
        std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
        m.thumbnail_valid[i] = state_thumb_read(thumb, m.thumbnails[i]);
        int entry = i;
        savestate_slot_kept_states(i, collect_kept, &entry);
    }
    m.thumbnails_loaded = 1;
}

void state_menu_draw(void) {
    StateMenu &m = g_state_menu;
    uint32_t *img = m.image;
    const int W = STATE_MENU_WIDTH, H = STATE_MENU_HEIGHT;
    fill_rect(img, W, H, 0, 0, W, H, 0xff0f1118u);
    fill_rect(img, W, H, 0, 0, 512, 40, 0xff171b25u);
    draw_text(img, W, H, 20, 12, "SAVE STATES", 0xffffd24du, 2);
    draw_text(img, W, H, 384, 16, "SELECT+R MENU", 0xffb8bdc8u, 1);
    if (!m.thumbnails_loaded) state_thumb_load_all();

    // The selection sits in the middle row where it can. Entry 5 gives rows 4 to 6 and the text
    // 05-07 / 13; entry 12 gives 11, cut to 10, so the last window holds entries 10 to 12.
    int first = m.selected - 1;
    if (first < 0) first = 0;
    if (first > 10) first = 10;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, STATE_MENU_ENTRIES);
    draw_text(img, W, H, 20, 42, text, 0xff7f8796u, 1);

    for (int k = 0; k < 3; k++) {
        const int entry = first + k, t = k * 112;
        const bool selected = entry == m.selected;
        fill_rect(img, W, H, 20, t + 52, 472, 106, selected ? 0xff2b2830u : 0xff191d27u);
        draw_rect_outline(img, W, H, 20, t + 52, 472, 106, selected ? 0xffffd24du : 0xff303746u);
        format_slot(text, sizeof text, "SLOT %02d", "QUICK", entry);
        draw_text(img, W, H, 32, t + 66, text, selected ? 0xffffd24du : 0xffe2e5ebu, 1);
        const bool exists = state_slot_exists(entry);
        if (m.thumbnail_valid[entry]) {
            const uint32_t *thumb = m.thumbnails[entry];
            for (int r = 0; r < 100; r++)
                for (int c = 0; c < 116; c++) {
                    int x = 108 + c, y = t + 55 + r;
                    // Nearest-pixel scaling from 128 x 112 to 116 x 100: row 99 reads source row
                    // 110 and column 115 reads source column 126, so no index leaves the
                    // thumbnail. The alpha bits are forced on, so stored alpha has no effect.
                    if (y < H) img[y * W + x] = thumb[(r * 112 / 100) * THUMB_WIDTH + c * 128 / 116] | 0xFF000000u;
                }
            draw_rect_outline(img, W, H, 108, t + 55, 116, 100, 0xff3a4352u);
        } else {
            fill_rect(img, W, H, 108, t + 55, 116, 100, 0xff242a35u);
            draw_rect_outline(img, W, H, 108, t + 55, 116, 100, 0xff3a4352u);
            draw_text(img, W, H, 142, t + 98, exists ? "SAVED" : "NEW", exists ? 0xff9aa3b2u : 0xff707887u, 1);
        }
        char date[32] = "NEW SLOT";
        char path[1024];
        struct stat st;
        // The file can vanish between the two checks, in which case the date stays NEW SLOT. A
        // time that cannot be converted or formatted shows SAVED.
        if (exists && slot_path(entry, path, sizeof path) && stat(path, &st) == 0) {
            struct tm local;
            time_t when = st.st_mtime;
            if (!localtime_r(&when, &local) || !std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local))
                std::snprintf(date, sizeof date, "SAVED");
        }
        draw_text(img, W, H, 242, t + 94, date, selected ? 0xffffffffu : 0xffb2b8c2u, 1);
        if (m.kept_count[entry] > 0) {
            // The states kept beside the slot's file, which the start names
            // with the way to play them.
            if (m.kept_count[entry] > 1)
                std::snprintf(text, sizeof text, "HELD: %s +%d", m.kept_first[entry], m.kept_count[entry] - 1);
            else
                std::snprintf(text, sizeof text, "HELD: %s", m.kept_first[entry]);
            draw_text(img, W, H, 242, t + 112, text, 0xffffd24du, 1);
        }
        if (selected) draw_text(img, W, H, 420, t + 136, "SELECT", 0xffffd24du, 1);
    }

    fill_rect(img, W, H, 0, 388, 512, 60, 0xff171b25u);
    draw_button_badge(img, W, H, 20, 398, 'A', 0xff6be06bu);
    draw_text(img, W, H, 44, 402, "LOAD", 0xffe2e5ebu, 1);
    draw_button_badge(img, W, H, 116, 398, 'X', 0xff5fa8ffu);
    draw_text(img, W, H, 140, 402, "SAVE", 0xffe2e5ebu, 1);
    draw_button_badge(img, W, H, 212, 398, 'B', 0xffff6b6bu);
    draw_text(img, W, H, 236, 402, "BACK", 0xffe2e5ebu, 1);
    draw_text(img, W, H, 316, 402, "UP DOWN SLOT", 0xff7f8796u, 1);
    if (m.keys_line[0]) draw_text(img, W, H, 20, 422, m.keys_line, 0xffb8bdc8u, 1);
    if (m.status[0]) draw_text(img, W, H, 20, 436, m.status, 0xffffd24du, 1);
    m.redraw = 0;
}

void state_menu_set_keys_line(const char *text) {
    std::snprintf(g_state_menu.keys_line, sizeof g_state_menu.keys_line, "%s", text ? text : "");
    g_state_menu.redraw = 1;
}

void state_menu_reset(void) {
    // The frame source is carried over the wipe, since otherwise later saves would fall back to
    // captured frames.
    StateMenuFrameSource source = g_state_menu.frame_source;
    std::memset(&g_state_menu, 0, sizeof g_state_menu);
    g_state_menu.frame_source = source;
}
