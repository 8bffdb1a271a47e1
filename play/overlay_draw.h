/* Software drawing for the host's overlays (save-state browser, rewind
 * filmstrip, on-screen display) into small ARGB images: rectangles, a
 * filled circle, button badges, text in two 8x8 fonts, and three scaling
 * blits, one of which blends by alpha. Every call clips each pixel to the
 * image; colours are 0xAARRGGBB and stored as given except in the alpha
 * blit. */
#ifndef TALVEX_PLAY_OVERLAY_DRAW_H
#define TALVEX_PLAY_OVERLAY_DRAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverlayImage {
    uint32_t *pixels;  /* rows exactly width pixels apart */
    int width;
    int height;
} OverlayImage;

/* Glyphs 32..126, 8 bytes each (one per row from the top, bit 0 leftmost).
 * The upper-case font is the first 59 glyphs (32..90) of the same table. */
extern const uint8_t kFontAscii8x8[95 * 8];
extern const uint8_t *const kFontUpper8x8;

void fill_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
void draw_rect_outline(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
/* Bands of the given thickness: top and bottom across x..x+w-1, then left
 * and right down y..y+h-1 (the rewind filmstrip's selection frame). */
void draw_frame_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour,
                     int thickness);
void fill_circle(uint32_t *pixels, int width, int height, int cx, int cy, int radius, uint32_t colour);
void draw_button_badge(uint32_t *pixels, int width, int height, int x, int y, char letter, uint32_t colour);
/* Upper-case font; a..z draw as A..Z, anything outside 32..90 as '?'. */
void draw_glyph(uint32_t *pixels, int width, int height, int x, int y, char c, uint32_t colour, int scale);
void draw_text(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour,
               int scale);
/* First 64 characters in the ASCII font at twice the size, at pixel
 * (2 x, 2 y); characters outside 32..126 draw as '?'. */
void draw_text_2x(uint32_t *pixels, int width, int height, int half_x, int half_y, const char *text,
                  uint32_t colour);

/* Nearest-neighbour scaling of the source into (x, y, w, h) of the
 * destination: alpha 0 skipped, 255 copied, else blended (opaque result). */
void blit_scaled_alpha(uint32_t *dst, int dst_pitch_bytes, int dst_width, int dst_height, const uint32_t *src,
                       int src_width, int src_height, int x, int y, int w, int h);
/* The largest centred rectangle with the source's aspect, then the above. */
void blit_fit_alpha(uint32_t *dst, int dst_pitch_bytes, int dst_width, int dst_height, const uint32_t *src,
                    int src_width, int src_height);
/* Nearest-neighbour scaling over the whole destination, without alpha. */
void blit_scaled_nearest(uint32_t *dst, int dst_pitch_bytes, int dst_width, int dst_height, const uint32_t *src,
                         int src_pitch_bytes, int src_width, int src_height);

#ifdef __cplusplus
}
#endif

#endif
