/* Wide-tilemap cache: remembers every tilemap word the game writes for BG1
 * and BG2 at its place in a 4096 x 512-tile world map, so the widescreen
 * margins can show tiles the game has already overwritten or not yet
 * written in VRAM; a repeating row pattern and a fill entry back it up.
 * The title's code fills the two control records and supplies the buffers;
 * nothing in the runtime enables them. */
#ifndef TALVEX_PPU_WIDETILE_H
#define TALVEX_PPU_WIDETILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    WIDETILE_WORLD_COLUMNS = 4096,
    WIDETILE_WORLD_ROWS = 512,
    WIDETILE_PATTERN_ROWS = 32,
};

typedef struct WidetilePatternRow {
    uint8_t valid;
    uint8_t origin_column; /* the on-screen origin column the period was found for */
    uint8_t period;        /* 4, 8 or 16; 0: the row does not repeat */
} WidetilePatternRow;

/* Control record of one layer (0 = BG1, 1 = BG2), filled by the title. */
typedef struct WidetileControl {
    uint8_t enabled;
    uint8_t wide64;           /* the tilemap is two 32-column screens (2048 words) */
    uint8_t pattern_fallback; /* use the row-pattern fallback */
    int32_t scroll_direction; /* only its sign is used */
    uint8_t tile_shift;       /* log2 of the tile size; 0 means 3 */
    uint32_t world_x_origin;  /* world pixel of native x = 0 */
    uint32_t world_y_origin;  /* world pixel of the top of the tilemap window */
    int32_t reference_vscroll; /* the BGnVOFS matching world_y_origin */
    uint16_t tilemap_base;    /* VRAM word address */
    uint16_t *world_map;      /* 4096 x 512 entries, row-major */
    uint8_t *valid_bits;      /* bit e & 7 of byte e / 8 per world-map entry */
    uint8_t *written_clear_bits; /* optional: bit cleared whenever the entry is written */
    int32_t fill_plus_one;    /* fill entry + 1; 0: no fill */
    uint8_t row_anchor;       /* world rows start at the reference scroll's fine bits */
    int32_t frame_stamp_enable;
    uint8_t *frame_stamps;    /* optional: console frame counter (low byte) per write */
    const uint16_t *pattern_tilemap; /* 32,768 words, addressed like VRAM */
    WidetilePatternRow pattern_cache[WIDETILE_PATTERN_ROWS];
} WidetileControl;

/* The two control records (layer 0 or 1; null otherwise). */
WidetileControl *widetile_control(int layer);

/* Every VRAM data-port write: the word address and the whole new word. */
void widetile_capture_vram_write(uint16_t word_address, uint16_t word);
/* Whether widetile_capture_vram_write keeps anything: a layer enabled with
 * a world map. */
int widetile_capturing_vram(void);
/* Layer 0 or 1 enabled with the pattern fallback or a world map. */
int widetile_layer_enabled(int layer);
/* The tilemap entry for a margin pixel at native x of layer row y (layer
 * coordinates, with the vertical scroll), given the layer's horizontal scroll,
 * the tilemap word address and the VRAM entry found there. */
uint16_t widetile_lookup(int layer, int x, int y, int scroll_x, uint16_t tilemap_address, uint16_t vram_entry);
/* As widetile_lookup; *from_world is set when the world map supplied it. */
uint16_t widetile_lookup_source(int layer, int x, int y, int scroll_x, uint16_t tilemap_address,
                                uint16_t vram_entry, int *from_world);
uint32_t widetile_world_x_origin(int layer);
int32_t widetile_reference_vscroll(int layer);
/* The reference vertical scroll with the row anchor, else the world Y origin. */
int32_t widetile_row_origin(int layer);

/* Per-thread switch: non-zero keeps the renderers on this thread from
 * consulting the cache. */
void widetile_set_thread_bypass(int bypass);
int widetile_thread_bypass(void);

#ifdef __cplusplus
}
#endif

#endif
