// Minimal bodies until the host audio output, MSU-1 and sound-effect voices
// are built: there is nothing to reset and MSU-1 stays off. The output rate
// is kept because the frame runner reports it.
#include "runtime/apu/audio_services.h"

#include "runtime/core/runtime.h"

void audio_output_reset(void) {}
void audio_set_output_rate(int rate) {
    if (rate >= 8000 && rate <= 192000) runtime_note_output_rate(rate);
}
int msu1_init(void) { return 0; }
void sfx_stop_all(void) {}
