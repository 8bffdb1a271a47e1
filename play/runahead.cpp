// Run-ahead over in-memory snapshots. The snapshot buffer is allocated at the
// bound of snapshot_size and reused every frame; run-ahead turns itself off
// after a failed rollback, after 120 consecutive refusals by the title, or
// when the host installed no capture hook.
#include "play/runahead.h"

#include <cstdio>
#include <cstdlib>

#include "play/snapshot.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snapshot_hooks.h"
#include "runtime/core/snes.h"

namespace {
// Lets the console run past the frame it will keep, shows the result and returns to the kept
// frame. runahead_frame does this in one call, with the count, the hook and the buffer held in
// g_ahead. The hook must be installed before the first such call, or the count drops to 0. A
// return of 0 means that no frame was run, so the caller still has to run it.
constexpr int kMaxFrames = 4;
constexpr int kRefusalLimit = 120;

struct Runahead {
    int frames = 0;
    RunaheadCaptureHook hook = nullptr;
    void *context = nullptr;
    uint8_t *buffer = nullptr;
    size_t buffer_size = 0;
    int refusals = 0;
    bool said_once = false;  // shared by the two "disabling"/"running normally" lines
} g_ahead;

// Changes of the count go through here, so the snapshot hooks learn whether run-ahead is on.
void set_frames(int frames) {
    g_ahead.frames = frames;
    snapshot_hooks_set_runahead(frames > 0);
}

void present(int show) {
    if (g_ahead.hook) g_ahead.hook(g_ahead.context, show);
}
}  // namespace

void runahead_set_frames(int frames) {
    if (frames < 0) frames = 0;
    if (frames > kMaxFrames) frames = kMaxFrames;
    if (frames == g_ahead.frames) return;
    set_frames(frames);
    std::fprintf(stderr, "[runahead] %d frame(s)%s\n", frames, frames ? "" : " (off)");
}

void runahead_from_env(void) {
    const char *v = std::getenv("TALVEX_RUNAHEAD");
    if (v && *v) runahead_set_frames(std::atoi(v));
}

int runahead_get_frames(void) { return g_ahead.frames; }
int runahead_is_active(void) { return g_ahead.frames >= 1 && g_snes != nullptr; }

void runahead_set_capture_hook(RunaheadCaptureHook hook, void *context) {
    g_ahead.hook = hook;
    g_ahead.context = context;
}

int runahead_frame(uint32_t input) {
    if (g_ahead.frames <= 0 || !g_snes) return 0;
    if (!g_ahead.hook) {
        if (!g_ahead.said_once) {
            g_ahead.said_once = true;
            std::fprintf(stderr, "[runahead] host provided no frame capture; disabling run-ahead\n");
        }
        set_frames(0);
        return 0;
    }
    // The frame that is kept: the rollback returns to the state right after it.
    snes_run_frame(input);
    const GameInfo *g = runtime_game_info();
    if (g && g->snapshot_extra_size && g->snapshot_extra_size() == 0) {
        // The game cannot be captured at this point, so the frame is shown as it is. One frame
        // that gets past this test sets the count back to 0.
        if (++g_ahead.refusals >= kRefusalLimit) {
            std::fprintf(stderr, "[runahead] this build cannot rewind the game's execution position; disabling "
                                 "run-ahead\n");
            set_frames(0);
        }
        present(1);
        return 1;
    }
    g_ahead.refusals = 0;
    size_t n = snapshot_size();
    if (n && n != SIZE_MAX && (!g_ahead.buffer || g_ahead.buffer_size < n)) {
        // When realloc fails the old buffer is still valid and owned here; the size test below
        // then falls back to a normal frame.
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(g_ahead.buffer, n));
        if (grown) {
            g_ahead.buffer = grown;
            g_ahead.buffer_size = n;
            std::fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", n);
        }
    }
    if (!n || n == SIZE_MAX || !g_ahead.buffer || g_ahead.buffer_size < n) {
        if (!g_ahead.said_once) {
            g_ahead.said_once = true;
            std::fprintf(stderr, "[runahead] no snapshot buffer; running normally\n");
        }
        present(1);
        return 1;
    }
    present(0);
    size_t size = snapshot_save(g_ahead.buffer, g_ahead.buffer_size);
    if (!size) {
        present(1);
        return 1;
    }
    // Read before the hidden frames change them, and put back by hand afterwards, whether or not
    // the rollback succeeds.
    uint32_t frame_counter = runtime_frame_counter();
    uint8_t render_skip = g_snes->render_skip;
    uint64_t ring = snes_dsp_ring_write_pos();
    audio_set_mute(1);
    for (int i = 1; i <= g_ahead.frames; i++) {
        // With 3 frames, the first two skip drawing and the third draws.
        g_snes->render_skip = i < g_ahead.frames ? 1 : 0;
        snes_run_frame(input);
    }
    // Restored before the hook runs, and again after the load, whatever value the load leaves.
    g_snes->render_skip = render_skip;
    present(1);
    snes_dsp_ring_set_write_pos(ring);  // the hidden frames' sound is dropped
    if (!snapshot_load(g_ahead.buffer, size)) {
        std::fprintf(stderr,
                     "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
                     g_ahead.frames);
        // The console stays ahead in this case, but the counter, render_skip and the sound are
        // still restored below.
        set_frames(0);
    }
    runtime_set_frame_counter(frame_counter);
    g_snes->render_skip = render_skip;
    audio_set_mute(0);
    return 1;
}

void runahead_free(void) {
    // The count and the hook stay, so a later runahead_frame allocates the buffer anew.
    std::free(g_ahead.buffer);
    g_ahead.buffer = nullptr;
    g_ahead.buffer_size = 0;
}
