// Minimal bodies until the host audio output is built: there is nothing to
// reset. The output rate is kept because the frame runner and the MSU-1
// mixer read it.
#include "runtime/apu/audio_services.h"

#include "runtime/core/runtime.h"

void audio_output_reset(void) {}
void audio_set_output_rate(int rate) {
    if (rate >= 8000 && rate <= 192000) runtime_note_output_rate(rate);
}
