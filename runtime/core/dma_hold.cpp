// The interrupt hold after a general DMA: a small count of CPU cycles from
// the end of the DMA's instruction to the interrupt poll of each later one.
#include "runtime/core/dma_hold.h"

DmaHold g_dma_hold;

namespace {
// The poll of an instruction falls at the start of its last cycle. After a
// byte write the DMA ends the instruction; after a word write the high
// byte's write cycle still follows it, which brings the poll one cycle closer.
constexpr uint8_t kPollAfterByteWrite = 2;
constexpr uint8_t kPollAfterWordWrite = 1;
}  // namespace

void dma_hold_arm(int irq, int nmi) {
    if (!irq && !nmi) return;
    g_dma_hold.armed = 1;
    g_dma_hold.armed_irq = irq ? 1 : 0;
    g_dma_hold.armed_nmi = nmi ? 1 : 0;
    g_dma_hold.armed_word = g_dma_hold.word_write;
    g_dma_hold.active = 1;
}

void dma_hold_word_write(int on) { g_dma_hold.word_write = on ? 1 : 0; }

void dma_hold_boundary(uint64_t cpu_cycles, uint8_t flag_i, int irq_pending) {
    DmaHold &h = g_dma_hold;
    if (h.armed) {
        // Right after the instruction that ran the DMA: the count starts here.
        h.armed = 0;
        h.irq = h.armed_irq;
        h.nmi = h.armed_nmi;
        h.poll_at = h.armed_word ? kPollAfterWordWrite : kPollAfterByteWrite;
        h.elapsed = 0;
    } else {
        const uint64_t cycles = cpu_cycles - h.mark;
        const bool seen = h.elapsed + cycles > h.poll_at;  // the poll came at elapsed + cycles - 1
        h.elapsed = cycles > UINT32_MAX - h.elapsed ? UINT32_MAX : h.elapsed + static_cast<uint32_t>(cycles);
        if (seen) {
            h.nmi = 0;
            // The poll read I before the instruction changed it: an IRQ goes
            // once an instruction began and ended with I clear.
            if (!h.i_before && !flag_i) h.irq = 0;
        }
        if (!irq_pending) h.irq = 0;
    }
    h.mark = cpu_cycles;
    h.i_before = flag_i;
    h.active = h.irq || h.nmi;
}

void dma_hold_clear(void) {
    uint8_t word_write = g_dma_hold.word_write;
    g_dma_hold = DmaHold{};
    g_dma_hold.word_write = word_write;
}
