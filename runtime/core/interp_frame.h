/* The interpreter-floor frame driver: one guest frame run entirely through
 * the interpreter (NMI at frame start, slices up to vertical blank, IRQs
 * between slices), the deferred picture, and the interrupt entry. */
#ifndef TALVEX_CORE_INTERP_FRAME_H
#define TALVEX_CORE_INTERP_FRAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StateStream StateStream;

void interp_run_frame(void);
void ppu_only_frame(void);
void interp_frame_reset(void);
void cpu_interrupt_entry(uint16_t vector, uint64_t deadline);
int snes_irq_pending(void);

/* Where the interpreted program continues (0 before RESET) and whether it
 * waits at WAI for an IRQ. */
uint32_t interp_frame_pc(void);

/* The driver's resume point and the live CPU registers, which no console
 * section carries: titles save them in their extra state so that a state
 * load or snapshot restore resumes the program where it was saved.
 * 64 bytes: magic "FLR1", floor_frame_pc, floor_wait_irq, the CpuState
 * registers and flag bytes, the DRAM-refresh remainder and base (at 34 and 36,
 * the base relative to master_cycles), the APU's lead past the last frame
 * boundary (38), cpu_cycles, master_cycles, floor_master_cycles.
 * A load refuses a foreign magic, an unknown entry mode or a clock above
 * 2^62, masks the rest to what the CPU can hold (emulation mode: stack in
 * page 1) and sets the console clock to master_cycles. */
enum { INTERP_FRAME_STATE_SIZE = 64 };
void interp_frame_state_save_load(StateStream *stream);
/* The same block in the shapes of the title's state and snapshot hooks. */
void interp_frame_state_save_extra(StateStream *stream);
void interp_frame_state_load_extra(StateStream *stream, uint32_t version);
size_t interp_frame_snapshot_size(void);
size_t interp_frame_snapshot_save(uint8_t *buffer, size_t capacity);
int interp_frame_snapshot_load(const uint8_t *buffer, size_t size);

typedef struct GameInfo GameInfo;
/* Points a title's frame, render and frame-reset entries at this driver and
 * its state and snapshot hooks at the block above: the GameInfo of a title
 * that runs every frame in the interpreter floor. */
void interp_frame_fill_game_info(GameInfo *info);

#ifdef __cplusplus
}
#endif

#endif
