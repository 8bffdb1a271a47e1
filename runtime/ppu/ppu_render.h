/* The picture renderer: the per-line entry the frame driver calls while it
 * replays a captured frame, the whole-line and per-pixel renderers, layers,
 * sprites, windows and the host's output and margin settings. */
#ifndef TALVEX_PPU_PPU_RENDER_H
#define TALVEX_PPU_PPU_RENDER_H

#include "runtime/ppu/ppu.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PPU_RENDER_WHOLE_LINE = 1u << 0, /* renderer flags bit 0 */
    PPU_RENDER_NO_SPRITE_LIMITS = 1u << 3,
    PPU_SPANS_MAX = 12,
};

/* A line cut into spans by the window logic: span i runs from edge[i] to
 * edge[i + 1]; bit i of inside is set when it lies inside the window. */
typedef struct PpuSpans {
    int16_t edge[PPU_SPANS_MAX + 1];
    int16_t offset[PPU_SPANS_MAX]; /* x shift at which a span samples its layer */
    int count;
    uint32_t inside;
} PpuSpans;

/* --- Line driver and colour math --- */
/* Line 0 does the frame-start work; lines 1-224 draw frame-buffer row line - 1. */
void ppu_run_line(Ppu *ppu, int line);
void ppu_render_line(Ppu *ppu, int line, int draw);
void ppu_compose_line(Ppu *ppu, int line);
void ppu_build_mosaic_table(Ppu *ppu);
void ppu_clear_sub_line(Ppu *ppu);
int ppu_hud_band_layer(const Ppu *ppu, int line);
/* Rebuilds the brightness table when INIDISP's brightness changed. */
void ppu_refresh_brightness(Ppu *ppu);
/* Rebuilds the mosaic row table when the mosaic size changed. */
void ppu_refresh_mosaic(Ppu *ppu);

/* --- Output settings, margins and windows --- */
void ppu_set_output(Ppu *ppu, uint32_t *frame_buffer, uint32_t pitch_bytes, uint32_t renderer_flags);
void ppu_set_extra_width(Ppu *ppu, uint16_t width);
void ppu_reset_margin_settings(Ppu *ppu);
/* The process-wide layer mask (TALVEX_LAYER_MASK, read on the first
 * ppu_set_output); the reset entry lets tests read the variable again. */
uint8_t ppu_layer_mask(void);
void ppu_layer_mask_reset(void);
int ppu_layer_margin(const Ppu *ppu, int layer, int line, int requested);
void ppu_window_spans(PpuSpans *spans, const Ppu *ppu, int layer, int line, int left_request, int right_request);
void ppu_split_span(PpuSpans *spans, int x);
int ppu_hud_band_spans(const Ppu *ppu, int layer, int line, PpuSpans *spans);
/* The span list a BG layer is drawn over on this line (window or extents,
 * HUD bands, margin shifts). */
void ppu_layer_spans(PpuSpans *spans, const Ppu *ppu, int layer, int line, int screen);
/* Margin shifts of the 2-bpp and 4-bpp renderers, and the BG3 HUD spans of
 * the 2-bpp renderer. */
void ppu_apply_margin_shifts(const Ppu *ppu, int layer, PpuSpans *spans);
void ppu_bg3_hud_spans(const Ppu *ppu, int line, PpuSpans *spans);
int ppu_layer_remap_band(const Ppu *ppu, int layer, int line);
int ppu_layer_mirror_band(const Ppu *ppu, int layer, int line);
/* 1 when the layer's margins are filled by post-processing on this line. */
int ppu_layer_needs_post(const Ppu *ppu, int layer, int line);
void ppu_post_process_layer(Ppu *ppu, int layer, int line, const PpuLineBuffer *source, PpuLineBuffer *target);
PpuLineBuffer *ppu_layer_line_buffer(Ppu *ppu, int line, int screen, int layer);
void ppu_merge_layer_line(Ppu *ppu, int line, int screen, int layer, PpuLineBuffer *buffer);
void ppu_write_layer_plane(Ppu *ppu, int layer, int line);
void ppu_clear_layer_planes(Ppu *ppu, int line);
void ppu_write_sprite_plane(Ppu *ppu, int line);

/* --- Background layers --- */
void ppu_draw_bg_layers(Ppu *ppu, int line, int screen);
void ppu_capture_index_planes(Ppu *ppu, int line, int screen, int layer);

/* --- Sprites --- */
int ppu_evaluate_sprites(Ppu *ppu, int line);
int ppu_sprite_x(const Ppu *ppu, int word_index);
int ppu_sprite_hud_x(const Ppu *ppu, int word_index, int y, int x);
int ppu_draw_hicolor_sprites(const PpuHicolorSprite *list, uint32_t count, int line, int origin, int width,
                             int rotation_base, PpuLineBuffer *sprite_line, uint16_t *hicolor_line,
                             uint64_t *key_line);
void ppu_draw_sprites_to_screen(Ppu *ppu, int line, int screen, int copy);
void ppu_track_sprites(Ppu *ppu, int line);
void ppu_reset_sprite_tracking(Ppu *ppu);
/* Lets tests read TALVEX_WS_OBJ_EDGE_CLIP again. */
void ppu_sprite_env_reset(void);

/* --- Super-sampled mode 7 output --- */
/* The mode 7 mapping of one line in floating point: plane position of
 * output x (x = 0 at the origin), its step per x (a, c) and per sub-row
 * (b, d), with the flips folded in. */
typedef struct PpuMode7Matrix {
    double origin_x, origin_y;
    double step_a, step_b, step_c, step_d;
} PpuMode7Matrix;
void ppu_mode7_float_matrix(PpuMode7Matrix *out, const int16_t m7[4], uint16_t m7x, uint16_t m7y, uint16_t m7hofs,
                            uint16_t m7vofs, uint8_t m7sel, int line);
/* Fills the output rows of line 1..224 when Ppu.m7_output is set. */
void ppu_mode7_supersample_line(Ppu *ppu, int line);
/* One pixel of the compose: main colour (CGRAM or the high-colour sprite
 * pixel), clip, prevent, add or subtract, halving, brightness; 0x00RRGGBB. */
uint32_t ppu_colour_math_pixel(const Ppu *ppu, uint16_t main_entry, uint16_t sub_entry, int inside_colour_window,
                               int x);
/* The sub-screen colour (BGR555) of an entry, high-colour sprites included. */
uint32_t ppu_sub_colour(const Ppu *ppu, uint16_t entry, int x);

/* --- Per-pixel renderer --- */
void ppu_render_line_per_pixel(Ppu *ppu, int line);
uint32_t ppu_pixel(Ppu *ppu, int x, int line);
int ppu_layer_pixel(Ppu *ppu, int x, int line, int screen, int *red, int *green, int *blue);
int ppu_bg_pixel(const Ppu *ppu, int sx, int y, int layer, int priority);
uint16_t ppu_opt_entry(const Ppu *ppu, int column, int row);
int ppu_window_state(const Ppu *ppu, int layer, int x);

#ifdef __cplusplus
}
#endif

#endif
