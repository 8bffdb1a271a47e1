// Minimal frame driver until the interpreter floor is built: a frame only
// advances the console by one frame of master clocks.
#include "runtime/core/interp_frame.h"

#include "runtime/core/snes.h"

void interp_run_frame(void) {
    if (!g_snes) return;
    g_cpu.master_cycles += SNES_CLOCKS_PER_FRAME;
    snes_run_to_clock(g_snes, g_cpu.master_cycles);
}
void ppu_only_frame(void) {}
void interp_frame_reset(void) {}
int snes_irq_pending(void) { return 0; }
