/* Interrupts held back after a general DMA. An IRQ or NMI that falls due
 * while a general DMA halts the CPU is serviced only once the CPU's
 * interrupt poll, late in an instruction, sees it: one more instruction runs
 * after a DMA begun at the low byte of a word write (whose high-byte write is
 * still to come), and after a byte write one more instruction of three or
 * more cycles, else two. An IRQ also waits for an instruction that began with
 * I clear, so one that a CLI unmasks comes after the next instruction. The
 * $420B write arms the hold; the interpreter floor steps it at each
 * instruction boundary and asks it before servicing an interrupt. */
#ifndef TALVEX_CORE_DMA_HOLD_H
#define TALVEX_CORE_DMA_HOLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DmaHold {
    uint8_t active;      /* armed, or an interrupt still held */
    uint8_t armed;       /* a DMA with an interrupt due ran; the next boundary starts the count */
    uint8_t irq, nmi;    /* held back */
    uint8_t armed_irq, armed_nmi;
    uint8_t word_write;  /* a word write to $420B is under way */
    uint8_t armed_word;  /* the armed DMA began at the low byte of a word write */
    uint8_t i_before;    /* I as the instruction after the last boundary began */
    uint8_t poll_at;     /* CPU cycles after the DMA from which the poll sees the interrupt */
    uint32_t elapsed;    /* CPU cycles since the DMA's instruction ended */
    uint64_t mark;       /* the CPU cycle count at the last boundary */
} DmaHold;

extern DmaHold g_dma_hold;

/* From the $420B write: the interrupts that fell due during its DMA. */
void dma_hold_arm(int irq, int nmi);
/* Around the low-byte write of a word written to $420B. */
void dma_hold_word_write(int on);
/* At an instruction boundary while active: cpu_cycles is the CPU's cycle
 * count, flag_i the I flag now, irq_pending whether an IRQ is still due. */
void dma_hold_boundary(uint64_t cpu_cycles, uint8_t flag_i, int irq_pending);
void dma_hold_clear(void);

#ifdef __cplusplus
}
#endif

#endif
