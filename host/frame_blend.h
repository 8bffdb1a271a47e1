/* The frame blender: each shown frame is the per-byte average of the new
 * frame and the previous one (a cheap interlace/flicker smoother). It keeps
 * the last unblended frame (the history) and the frame that frame was
 * averaged with, so that a frame shown again shows the same pair; the
 * history is dropped on state loads, resets and when modal overlays close. */
#ifndef TALVEX_HOST_FRAME_BLEND_H
#define TALVEX_HOST_FRAME_BLEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrameBlender {
    uint32_t *pixels;       /* the last frame, unblended */
    uint64_t capacity;      /* pixels, of each buffer */
    int32_t width;
    int32_t height;
    int32_t has_previous;
    uint32_t *pair_pixels;  /* the frame the last blend averaged it with */
    int32_t has_pair;       /* the last apply blended */
} FrameBlender;

FrameBlender *frame_blend_create(void);
void frame_blend_destroy(FrameBlender *blender);
void frame_blend_reset(FrameBlender *blender);
/* Blends the frame in place with the stored one and stores the new frame;
 * true when a blend took place. */
int frame_blend_apply(FrameBlender *blender, uint32_t *pixels, int width, int height, int pitch_bytes);
/* The same frame shown again: blended with the frame the last apply
 * averaged it with, the history unchanged; false (the frame left as it
 * is) when the last apply did not blend. */
int frame_blend_peek(FrameBlender *blender, uint32_t *pixels, int width, int height, int pitch_bytes);

/* The process-wide blender of the presentation path. */
FrameBlender *frame_blend_instance(void);
/* Creates the blender when FrameBlend is on (switching it off when that
 * fails), drops the history and clears the blend marker. */
void frame_blend_configure(void);
/* Drops the history and clears the blend marker (state loads, resets). */
void frame_blend_drop_history(void);
/* The host frame number whose frame was last blended (0 = none). */
uint32_t frame_blend_marker(void);
void frame_blend_set_marker(uint32_t frame);
/* Destroys the process-wide blender (shutdown). */
void frame_blend_release(void);

#ifdef __cplusplus
}
#endif

#endif
