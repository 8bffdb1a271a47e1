/* The per-line renderer entry the frame driver calls while it replays a
 * captured frame. */
#ifndef TALVEX_PPU_PPU_RENDER_H
#define TALVEX_PPU_PPU_RENDER_H

#include "runtime/ppu/ppu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Draws visible line 1-224 into frame-buffer row line - 1. */
void ppu_run_line(Ppu *ppu, int line);

#ifdef __cplusplus
}
#endif

#endif
