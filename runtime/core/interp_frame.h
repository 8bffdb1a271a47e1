/* The interpreter-floor frame driver: one guest frame run entirely through
 * the interpreter (NMI at frame start, slices up to vertical blank, IRQs
 * between slices), the deferred picture, and the interrupt entry. */
#ifndef TALVEX_CORE_INTERP_FRAME_H
#define TALVEX_CORE_INTERP_FRAME_H

#ifdef __cplusplus
extern "C" {
#endif

void interp_run_frame(void);
void ppu_only_frame(void);
void interp_frame_reset(void);
int snes_irq_pending(void);

#ifdef __cplusplus
}
#endif

#endif
