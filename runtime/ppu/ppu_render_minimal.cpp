// Minimal line renderer until the picture renderer is built: draws nothing.
#include "runtime/ppu/ppu_render.h"

void ppu_run_line(Ppu *, int) {}
