// Minimal capture body until the frame capture is built.
#include "runtime/ppu/ppu_capture.h"

void ppu_capture_swap(void) {}
void ppu_capture_reset(void) {}
void ppu_capture_cpu_register(uint16_t, uint16_t, uint8_t) {}
void reg_trace_cpu_write(uint16_t, uint8_t) {}
