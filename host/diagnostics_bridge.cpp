// The host's side of the automation scripts: small readers and commands
// handed to the diagnostics layer, which cannot include the host's headers.
#include "host/diagnostics_bridge.h"

#include "diagnostics/diagnostics.h"
#include "host/frame_loop.h"
#include "host/input_keys.h"
#include "host/title_descriptor.h"
#include "host/video_present.h"
#include "play/savestate.h"

namespace {
// The frame about to run: the script step comes before it.
uint32_t next_frame() { return host_frame_counter() + 1; }

const char *renderer_name() { return (video_ppu_flags() & 1u) ? "new" : "reference"; }

void load_state(int slot) {
    savestate_slot(SAVESTATE_LOAD, slot);
    host_after_state_load();
}

// The game area of the PPU's frame: 256 pixels from the widescreen margin on.
int frame_buffer(const uint32_t **pixels, int *pitch_bytes, int *left, int *height) {
    const PpuFrameBuffer *fb = video_frame_buffer();
    if (!fb || !fb->pixels) return 0;
    *pixels = fb->pixels;
    *pitch_bytes = static_cast<int>(fb->pitch_bytes);
    *left = fb->pitch_bytes > 256 * 4 ? (fb->width - 256) / 2 : 0;
    *height = fb->height;
    return 1;
}
}  // namespace

void host_install_diagnostics(void) {
    static const DiagnosticsHostHooks hooks = {next_frame,     button_name_parse, command_dispatch,
                                               renderer_name,  host_set_turbo,    load_state,
                                               host_console_reset, frame_buffer};
    diagnostics_set_host_hooks(&hooks);
}
