/* PPU state and registers: the Ppu record (register file, port latches, VRAM,
 * CGRAM, OAM, renderer state, output settings), the $2100-$213F ports, reset,
 * the PPU0 save chunk and the snapshot trailer part. Drawing belongs to the
 * renderer; logging and replaying register writes to ppu_capture. */
#ifndef TALVEX_PPU_PPU_H
#define TALVEX_PPU_PPU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;
typedef struct StateStream StateStream;

enum {
    PPU_VRAM_WORDS = 32768,
    PPU_CGRAM_WORDS = 256,
    PPU_OAM_WORDS = 256,
    PPU_OAM_HIGH_BYTES = 32,
    PPU_LINE_ENTRIES = 800, /* entry 272 + x for x = -272 .. 527 */
    PPU_LINE_ORIGIN = 272,
    PPU_MAX_MARGIN = 272,
    PPU_PLANE_ROWS = 224,
    PPU_PLANE_COLUMNS = 256,
    PPU_BACKDROP_ENTRY = 0x0500,
    PPU0_PAYLOAD_BYTES = 66656,
    PPU0_CHUNK_BYTES = 66664,
};

/* The register file as the CPU last wrote it: exactly the 64-byte register
 * block of the PPU0 chunk (little-endian; offsets pinned below). */
typedef struct PpuRegs {
    uint8_t inidisp;        /* 0  $2100: bit 7 forced blank, bits 0-3 brightness */
    uint8_t obsel;          /* 1  $2101 */
    uint8_t oamaddl;        /* 2  $2102 */
    uint8_t oamaddh;        /* 3  $2103: bit 0 high table, bit 7 priority rotation */
    uint8_t bgmode;         /* 4  $2105 */
    uint8_t mosaic;         /* 5  $2106 */
    uint8_t bgsc[4];        /* 6  $2107-$210A */
    uint16_t char_base;     /* 10 $210B low byte, $210C high byte */
    uint8_t m7sel;          /* 12 $211A */
    uint8_t setini;         /* 13 $2133 */
    uint16_t hofs[4];       /* 14 BG1HOFS-BG4HOFS, 10 bits */
    uint16_t vofs[4];       /* 22 BG1VOFS-BG4VOFS, 10 bits */
    int16_t m7[4];          /* 30 M7A, M7B, M7C, M7D */
    uint16_t m7x, m7y;      /* 38, 40: 13-bit centre */
    uint16_t m7hofs, m7vofs; /* 42, 44: 13-bit scroll */
    uint16_t fixed_colour;  /* 46 BGR555 */
    uint8_t wsel[3];        /* 48 $2123-$2125 W12SEL, W34SEL, WOBJSEL */
    uint8_t reserved;       /* 51 always 0 */
    uint8_t wh[4];          /* 52 $2126-$2129 */
    uint16_t wlog;          /* 56 $212A low byte, $212B high byte */
    uint8_t tm, ts, tmw, tsw; /* 58 $212C-$212F */
    uint8_t cgadsub;        /* 62 $2131 (before CGWSEL in this block) */
    uint8_t cgwsel;         /* 63 $2130 */
} PpuRegs;

/* One scanline of a screen or layer: low byte CGRAM index, bits 8-11 layer id,
 * bits 12-15 priority level; a pixel replaces an entry only when greater. */
typedef struct PpuLineBuffer {
    uint16_t entry[PPU_LINE_ENTRIES];
} PpuLineBuffer;

/* A high-colour sprite record supplied by the title's code (32 bytes). */
typedef struct PpuHicolorSprite {
    int32_t x, y;
    uint16_t width, height;
    uint16_t stride;       /* row stride in pixels */
    uint8_t priority;      /* 0-3 */
    uint8_t colour_math;
    uint8_t order;         /* 0-127 */
    uint8_t spare[3];
    uint32_t depth;        /* never 0 */
    const uint16_t *pixels; /* bit 15 opaque, bits 0-14 BGR555 */
} PpuHicolorSprite;

/* A layer capture rectangle; the sprite one also names a sprite range. */
typedef struct PpuCaptureRect {
    int16_t x0, x1, y0, y1;
    uint8_t flags; /* bit 0: remove the captured pixels from the screen */
    uint8_t first_sprite, sprite_count;
} PpuCaptureRect;

/* Super-sampled mode 7 output (kept across resets; set by the title). */
typedef struct PpuMode7Output {
    uint32_t *buffer;
    uint64_t pitch_bytes;
    uint32_t width;  /* native pixels, 256 + 2 x margin */
    uint32_t lines;
    uint32_t factor; /* samples per native pixel along each axis */
} PpuMode7Output;

/* Per-layer widescreen presentation settings (index 0-3 = BG1-BG4). */
enum { PPU_REMAP_BANDS = 6, PPU_REMAP_ITEMS = 8 };
typedef struct PpuRemapItem {
    int16_t source_x0, source_x1, target_x0, target_x1;
} PpuRemapItem;
typedef struct PpuPresentation {
    uint8_t no_margin_mask, mirror_mask, wrap_mask;
    uint8_t range_start[3][4], range_end[3][4]; /* margin line ranges R0-R2 */
    uint8_t hud_band_line_start[2][4], hud_band_line_end[2][4];
    uint8_t hud_band_x_start[2][4], hud_band_x_end[2][4];
    uint8_t shift_left[4], shift_right[4];
    uint8_t mirror_line_start[2][4], mirror_line_end[2][4];
    uint16_t mirror_x0[2][4], mirror_x1[2][4];
    uint8_t remap_line_start[PPU_REMAP_BANDS][4], remap_line_end[PPU_REMAP_BANDS][4];
    uint8_t remap_count[PPU_REMAP_BANDS][4];
    PpuRemapItem remap_item[PPU_REMAP_BANDS][4][PPU_REMAP_ITEMS];
    uint8_t hook_clip_left[4], hook_clip_right[4];
    uint8_t window_ext_mask;
    uint8_t window_ext_bits; /* bit 0 window 1, bit 1 window 2 */
} PpuPresentation;

typedef void (*PpuPostLayerHook)(Ppu *ppu, int line, int screen, void *context);

/* Lookup tables of the whole-line renderer, derived from CGRAM and the
 * brightness and rebuilt only when the values they were built from change
 * (all zero after reset, so the first line builds them). */
typedef struct PpuComposeCache {
    uint8_t palette_valid, pixel_valid, brightness_valid, addend_valid;
    uint8_t brightness_key;          /* INIDISP brightness of the parts */
    uint16_t cgram_key[PPU_CGRAM_WORDS]; /* CGRAM the palette was built from */
    uint32_t palette[PPU_CGRAM_WORDS];   /* red, green, blue in 10-bit fields */
    uint32_t pixel[PPU_CGRAM_WORDS];     /* palette through the brightness */
    uint32_t addend[PPU_CGRAM_WORDS];    /* what a sub-screen entry adds: index 0 the
                                            fixed colour, others colour + halving */
    uint32_t addend_fixed, addend_half;  /* the fixed colour and halving it was built for */
    uint32_t parts[3][128];              /* brightness table as red, green and blue
                                            parts of an output pixel */
} PpuComposeCache;

/* Which sprites lie on each line (bit n of word n / 64 for sprite n), built
 * from the OAM, OBSEL sizes and sprite interlace it keeps as its key. */
typedef struct PpuSpriteRangeCache {
    uint8_t valid;
    uint8_t obsel_sizes, interlace;
    uint8_t oam_key[2 * PPU_OAM_WORDS + PPU_OAM_HIGH_BYTES]; /* low then high table */
    uint64_t line_sprites[256][2];
} PpuSpriteRangeCache;

/* The PPU record. Who may touch what:
 * - sections 1, 2 and 8 belong to this module (ppu.cpp): other modules read
 *   them (the renderers, the capture, DMA through ppu_vram_address) and
 *   change them only through the ports ppu_read/ppu_write and
 *   ppu_vram_write_word;
 * - sections 3 to 6 are presentation settings the title's code writes
 *   directly (zero after reset means the plain 256-pixel picture);
 * - section 7 is the renderers' private state, apart from the output
 *   settings the host installs with ppu_set_output and the optional title
 *   hooks, which ppu_reset keeps. */
struct Ppu {
    /* 1. Register file (the PPU0 register block). */
    PpuRegs regs;

    /* 2. Port latches and counters (not in the PPU0 chunk). */
    uint16_t vram_addr;       /* $2116/$2117 VMADD as written; read it with ppu_vram_address */
    uint8_t vram_inc_high;    /* VMAIN bit 7: step after the high byte */
    uint8_t vram_remap;       /* VMAIN bits 2-3 */
    uint8_t vram_step;        /* 1, 32 or 128 */
    uint16_t vram_prefetch;
    uint8_t cgram_addr, cgram_toggle, cgram_latch;
    uint8_t oam_addr, oam_high_select, oam_toggle, oam_latch;
    uint8_t time_over, range_over;
    uint8_t scroll_latch;     /* last byte written to any BGnHOFS/BGnVOFS */
    uint8_t hscroll_latch;    /* low 3 bits used */
    uint8_t mosaic_start_line;
    uint8_t m7_latch;
    int32_t m7_origin_x, m7_origin_y; /* per-pixel renderer, per line */
    uint8_t field;            /* interlace field, toggled once per frame */
    uint8_t overscan_latch, interlace_latch;
    uint16_t hcounter_latch, vcounter_latch;
    uint8_t hlatch_toggle, vlatch_toggle, counters_latched;

    /* 3. Widescreen geometry and HUD settings. */
    uint16_t margin_left, margin_right, margin_line; /* each 0..272 */
    uint8_t hud;              /* bit 7 HUD mode, bits 0-6 HUD line count */
    uint8_t hud_left_column, hud_right_column;
    uint8_t band_a_first, band_a_count;
    uint8_t hud_split_line;
    uint8_t band_b_first, band_b_count;
    uint8_t bg3_margin_start_line;
    uint8_t layer_margin_mask;
    uint8_t index_plane_selector;

    /* 4. Optional capture planes (filled only while the selector is set). */
    uint8_t index_plane[PPU_PLANE_ROWS][PPU_PLANE_COLUMNS];
    uint8_t palette_plane[PPU_PLANE_ROWS][PPU_PLANE_COLUMNS];

    /* 5. Per-layer widescreen presentation settings. */
    PpuPresentation presentation;

    /* 6. Sprite settings and tracking. */
    uint8_t sprite_tracking;      /* 1 after reset */
    uint8_t obj_edge_clip;
    uint8_t obj_exempt_mask[16];
    uint8_t obj_wrap_override;
    uint8_t obj_keep_right_mask[16];
    int16_t tracking_line;        /* -1 after reset */
    int16_t sprite_prev_x[128];
    uint32_t sprite_prev_key[128];
    uint8_t sprite_seen[16];
    uint8_t sprite_move_count[128];

    /* 7. Renderer state and host output settings. The pointers here are
     * optional: a null framebuffer means no picture is kept, a null
     * hicolor_list, vram_override, layer plane, mode 7 buffer or
     * post_layer_hook means the feature is off. */
    uint8_t mosaic_key, brightness_key, sprites_on_line;
    uint32_t render_flags;        /* bit 0 whole-line renderer, bit 3 no sprite limits */
    PpuLineBuffer main_line, sub_line, obj_line;
    const PpuHicolorSprite *hicolor_list;
    uint32_t hicolor_count;
    uint16_t hicolor_colour[PPU_LINE_ENTRIES];
    uint64_t hicolor_key[PPU_LINE_ENTRIES];
    PpuLineBuffer capture_line[5]; /* BG1-BG4, sprites */
    PpuCaptureRect capture_rect[5];
    uint32_t fb_pitch_bytes;
    uint32_t *framebuffer;        /* rows of 0x00RRGGBB; line L at (L - 1) x pitch */
    PpuMode7Output m7_output;
    const uint16_t *vram_override;
    uint32_t layer_plane_pitch[4];
    uint32_t obj_plane_pitch;
    uint32_t *layer_plane[4];
    uint32_t *obj_plane;
    uint8_t brightness_table[127];
    uint8_t mosaic_table[256];
    PpuComposeCache compose_cache;
    PpuSpriteRangeCache sprite_range_cache;
    PpuPostLayerHook post_layer_hook; /* after each layer of a line (title code); may be null */
    void *post_layer_context;         /* handed back to post_layer_hook */

    /* 8. Memories, last and contiguous: they are one block of the PPU0 chunk. */
    uint16_t cgram[PPU_CGRAM_WORDS];
    uint16_t oam[PPU_OAM_WORDS];
    uint8_t oam_high[PPU_OAM_HIGH_BYTES];
    uint16_t vram[PPU_VRAM_WORDS];
};

/* The OAM, sprite-tracking and latch bytes a snapshot carries beyond the
 * PPU0 chunk (920 bytes inside the snapshot trailer). */
typedef struct PpuTrailerState {
    uint8_t oam_addr;
    uint8_t oam_high_select;
    uint8_t oam_toggle;
    uint8_t oam_latch;
    int16_t tracking_line;
    int16_t sprite_prev_x[128];
    uint8_t unused[2];
    uint32_t sprite_prev_key[128];
    uint8_t sprite_seen[16];
    uint8_t sprite_move_count[128];
} PpuTrailerState;

#ifdef __cplusplus
static_assert(sizeof(PpuRegs) == 64, "the register file is the 64-byte PPU0 register block");
static_assert(sizeof(PpuTrailerState) == 920, "PpuTrailerState is 920 bytes");
#endif

/* Lifecycle. ppu_create returns a zeroed record (null when out of memory). */
Ppu *ppu_create(void);
void ppu_destroy(Ppu *ppu);
void ppu_reset(Ppu *ppu);

/* CPU side ports $2100-$213F (reg is the low byte of the address). */
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value);
/* count writes of a general DMA to the data ports: byte i comes from
 * src[i * src_step] (src_step 0 repeats one byte) and goes to $21xx with xx
 * regs[(first + i) & 3], each of them $18/$19 (VRAM), $22 (CGRAM) or $04
 * (OAM, then all four). Memories, port addresses, latches, the VRAM
 * observers and the frame capture end as count calls of ppu_write leave
 * them. The source is read byte by byte as the writes go. */
void ppu_write_data_block(Ppu *ppu, const uint8_t regs[4], unsigned first, const uint8_t *src, int src_step,
                          uint32_t count);
/* Compiled-code 16-bit write to $2118: one VRAM word at the remapped port
 * address, then one address step (with VMAIN stepping after the low byte, the
 * two bytes go to two addresses); it does not pass the register path. */
void ppu_vram_write_word(Ppu *ppu, uint16_t value);
/* The VRAM word address as the guest set it ($2116/$2117 VMADD), and after
 * the VMAIN remap (not yet masked to 15 bits). */
uint16_t ppu_vram_address(const Ppu *ppu);
uint16_t ppu_vram_remap(const Ppu *ppu);

/* Frame-start latches, called by the frame driver before each frame. */
uint8_t ppu_latch_frame_start(Ppu *ppu);
void ppu_latch_overscan(Ppu *ppu);

/* Save states (PPU0 chunk) and snapshot trailer part. */
void ppu_serialize(Ppu *ppu, StateStream *stream);
void ppu_snapshot_save(const Ppu *ppu, PpuTrailerState *trailer_part);
void ppu_snapshot_load(Ppu *ppu, const PpuTrailerState *trailer_part);

/* Optional VRAM-write observer (byte address, byte); installed only by the
 * title's code, null otherwise. */
typedef void (*PpuVramWriteObserver)(uint32_t byte_address, uint8_t value);
extern PpuVramWriteObserver ppu_vram_write_observer;

/* Optional note of every VRAM data-port write, without address or value;
 * the host installs its VRAM watch at start-up, null removes it. */
typedef void (*PpuVramWriteNote)(void);
void ppu_set_vram_write_note(PpuVramWriteNote note);

/* The PPU the console core drives (set by the console constructor). */
extern Ppu *g_ppu;

#ifdef __cplusplus
}
#endif

#endif
