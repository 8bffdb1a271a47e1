// Frame runner, console reset and the runtime API: one guest frame under the
// frame guard, the APU kept in step with the master clock (frame-boundary
// sync, port-access catch-up with bounded retries), the frame abort and the
// per-frame developer traces.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>

#include "diagnostics/diagnostics.h"
#include "mods/mod_runtime.h"
#include "platform/platform_file.h"
#include "runtime/apu/apu.h"
#include "runtime/apu/audio_services.h"
#include "runtime/apu/dsp.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/apu/msu1.h"
#include "runtime/apu/sfx.h"
#include "runtime/apu/spc700.h"
#include "runtime/coproc/dsp1.h"
#include "runtime/coproc/sdd1.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu65816.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/diagnostics_hooks.h"
#include "runtime/core/dma.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/cart.h"
#include "runtime/core/joypad.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snapshot_hooks.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_capture.h"
#include "runtime/ppu/ppu_render.h"

// Filled by setjmp in snes_run_frame, so a jump to it is valid only while that call is still on
// the stack.
jmp_buf frame_guard;
// While this is zero, frame_abort_tick ignores the count and the jump buffer, so both must be set
// before it is raised.
uint8_t frame_abort_armed = 0;
uint32_t frame_abort_count = 0;
jmp_buf frame_abort_point;
uint64_t io_access_count = 0;
// Running total that apu_catch_up compares with last_touch_count. console_reset clears both
// together, because clearing this one alone would make the unsigned difference wrap to a huge
// count.
uint64_t apu_touch_count = 0;

namespace {
// The audio ring's read position must stand still this long before wall-clock time drives the APU
// again.
constexpr uint64_t kWallDriveQuietMs = 250;
// Limits one call to 32 * 1024 = 32768 clocks, however long the gap since the previous call was.
constexpr uint64_t kWallDriveMaxMs = 32;
constexpr uint64_t kWallDriveClocksPerMs = 1024;

// Where the APU stands against the master clock across frames.
struct RuntimePacingState {
    uint64_t frame_start_master;
    // Start of the elapsed time in clock-driven mode; frame_start_master does the same for the
    // frame-counted mode. snes_run_frame sets both to the same clock.
    uint64_t frame_start_apu_master;
    // Clock-driven base: the target the previous synced frame ended on, to which this frame's
    // elapsed time is added.
    uint64_t last_boundary_target;
    uint64_t current_target;
    uint64_t last_added;
    // When set, a port access runs the APU to a target clock; when clear, it works off the
    // apu_pending balance.
    uint8_t port_queue_mode;
};

// A per-frame trace of a byte range into a JSON-lines file: the first traced
// frame writes every byte, later ones only the bytes that changed.
struct ByteTrace {
    // Environment variable that holds the output path. It is the one member that
    // runtime_reset_for_test carries over.
    const char *variable;
    FILE *file = nullptr;
    bool resolved = false;
    uint32_t frames = 0;
    // Last written value of every traced byte, allocated together with the file and sized by the
    // first call.
    uint8_t *previous = nullptr;
};

struct FrameRunner {
    const GameInfo *game = nullptr;
    uint32_t frame_counter = 0;
    uint8_t clock_driven = 0;
    RuntimePacingState pacing{};
    uint64_t last_touch_count = 0;
    uint64_t sync_clock = 0;
    double touch_factor = -1.0;  // resolved on first use
    uint64_t ring_read_seen = 0;
    uint64_t ring_changed_ms = 0;
    bool ring_change_seen = false;  // the consumption counter has moved at least once
    uint64_t last_catch_up_ms = 0;
    bool catch_up_started = false;
    // Also makes snes_run_frame skip the boundary sync and the mod tick, and holds back the
    // post-unlock hook.
    uint8_t hidden_mute = 0;
    double output_rate = 0.0;
    PostUnlockHook post_unlock_hook = nullptr;
    FrameDumpHook frame_dump_hook = nullptr;
    SnesCpuImage *reset_image = nullptr;
    // The object is read as an array of pointers; console_reset calls the function held in slot 2.
    void **sound_player = nullptr;
    bool multitap_read = false;
    int fps_switch = -1;
    int fps_count = 0;
    long fps_second = -1;
    bool fps_full_second = false;
    ByteTrace wram_trace{"TALVEX_WRAM_TRACE_FILE"};
    ByteTrace aram_trace{"TALVEX_APURAM_TRACE_FILE"};
    ByteTrace dspreg_trace{"TALVEX_DSPREG_TRACE_FILE"};
    // TALVEX_DSPOUT: raw stereo samples the S-DSP made since the last frame.
    FILE *dsp_out = nullptr;
    bool dsp_out_resolved = false;
    bool dsp_out_primed = false;
    uint32_t dsp_out_counter = 0;
} g_run;

// Kept per thread, so a hook running on one thread does not hold back the hook on another.
thread_local bool t_in_post_unlock = false;

// Counts from its own first call, so that call returns about 0. The steady clock keeps differences
// valid when the system time is changed.
uint64_t process_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

Apu *live_apu() { return g_snes ? g_snes->apu : nullptr; }

// An unset, empty or unknown value leaves both ports as they are; any accepted word sets both of
// them, so "port1" also switches port 2 off.
void apply_multitap_setting() {
    const char *v = std::getenv("SNES_MULTITAP");
    if (!v || !*v) return;
    int port1, port2;
    if (!std::strcmp(v, "off") || !std::strcmp(v, "none") || !std::strcmp(v, "0")) port1 = port2 = 0;
    else if (!std::strcmp(v, "port1") || !std::strcmp(v, "1")) port1 = 1, port2 = 0;
    else if (!std::strcmp(v, "port2") || !std::strcmp(v, "2")) port1 = 0, port2 = 1;
    else if (!std::strcmp(v, "both") || !std::strcmp(v, "8")) port1 = port2 = 1;
    else {
        std::fprintf(stderr,
                     "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) \xE2\x80\x94 ignoring\n", v);
        return;
    }
    joypad_set_multitap(0, port1);
    joypad_set_multitap(1, port2);
    std::fprintf(stderr, "talvex: multitap port1=%d port2=%d (%d seats)\n", port1, port2, joypad_seat_count());
}

// The size must stay the same for a given trace, because the comparison buffer is allocated once.
// The frame number written out counts traced frames, not the runtime's frame counter.
void byte_trace_frame(ByteTrace &t, const uint8_t *bytes, uint32_t size) {
    if (!t.resolved) {
        // Set before the open is tried, so a missing path or a failed open is not tried again
        // every frame.
        t.resolved = true;
        const char *path = std::getenv(t.variable);
        if (path && *path) {
            t.file = platform_create_output_file(path, 1, nullptr);  // never through a link or pipe
            if (t.file) t.previous = static_cast<uint8_t *>(std::calloc(1, size));
            // Without the comparison buffer the file is given up, so an open file implies a valid
            // buffer in the loop below.
            if (t.file && !t.previous) {
                std::fclose(t.file);
                t.file = nullptr;
            }
        }
    }
    if (!t.file || !bytes) return;
    t.frames++;
    for (uint32_t i = 0; i < size; i++) {
        // The count is already 1 on the first traced frame, which therefore writes every byte with
        // an old value of 0.
        if (t.frames > 1 && bytes[i] == t.previous[i]) continue;
        std::fprintf(t.file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", t.frames, i,
                     t.frames > 1 ? t.previous[i] : 0, bytes[i]);
        t.previous[i] = bytes[i];
    }
    if (t.frames % 30 == 0) std::fflush(t.file);
}

// Appends the samples made since the last call as 16-bit left and right pairs. The first call with
// an open file just notes the ring position, so output begins one frame later.
void dsp_out_frame(Apu *apu) {
    if (!g_run.dsp_out_resolved) {
        g_run.dsp_out_resolved = true;
        const char *path = std::getenv("TALVEX_DSPOUT");
        if (path && *path) g_run.dsp_out = platform_create_output_file(path, 0, nullptr);
    }
    if (!g_run.dsp_out || !apu) return;
    uint32_t now = dsp_ring_write_pos(apu->dsp);
    if (g_run.dsp_out_primed) {
        // The ring keeps the last DSP_RING_FRAMES frames; older ones are gone.
        uint32_t count = now - g_run.dsp_out_counter;
        // The unsigned difference stays right when the counter wraps: from 0xFFFFFFFE to 5 it
        // gives 7. A longer gap keeps the newest DSP_RING_FRAMES frames.
        if (count > DSP_RING_FRAMES) count = DSP_RING_FRAMES;
        // Tested with != because a range that crosses the counter's wrap starts above its end.
        for (uint32_t c = now - count; c != now; c++) {
            int16_t left, right;
            dsp_ring_frame_at(apu->dsp, c, &left, &right);
            // Split by hand so that the file holds the low byte first on any host.
            uint8_t bytes[4] = {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8),
                                static_cast<uint8_t>(right), static_cast<uint8_t>(right >> 8)};
            std::fwrite(bytes, 1, 4, g_run.dsp_out);
        }
    }
    g_run.dsp_out_primed = true;
    g_run.dsp_out_counter = now;
}

void developer_traces() {
    if (!g_snes) return;
    byte_trace_frame(g_run.wram_trace, g_snes->wram, 0x2000);
    Apu *apu = g_snes->apu;
    if (apu) {
        byte_trace_frame(g_run.aram_trace, apu->ram, sizeof apu->ram);
        byte_trace_frame(g_run.dspreg_trace, apu->dsp->regs, sizeof apu->dsp->regs);
    }
    dsp_out_frame(apu);
}

// Counts frames per second of system time and reports a second once the next one begins. Started
// at 10.7 s, it drops the count at 11 and prints the first line at 12.
void fps_tick() {
    if (g_run.fps_switch < 0) g_run.fps_switch = std::getenv("TALVEX_FPS") ? 1 : 0;
    if (!g_run.fps_switch) return;
    long second = static_cast<long>(std::time(nullptr));
    if (g_run.fps_second >= 0 && second != g_run.fps_second) {
        // The first second the count ran for was only part of one.
        if (g_run.fps_full_second)
            std::fprintf(stderr, "[fps] %d fps (frame=%d)\n", g_run.fps_count, static_cast<int>(g_run.frame_counter));
        // From here on each count starts at a change of second, so the next report covers a full
        // one.
        g_run.fps_full_second = true;
        g_run.fps_count = 0;
    }
    g_run.fps_second = second;
    g_run.fps_count++;
}

// Brings the APU to the end of the frame just run. snes_run_frame calls it after raising
// frame_counter, so the frame-counted target after the first frame is one full
// APU_CLOCKS_PER_FRAME.
void frame_boundary_sync() {
    Apu *apu = live_apu();
    if (!apu) return;
    // Held for the whole sync because apu_sync_to releases and retakes the lock between its tries.
    emu_lock();
    apu_log_set_phase(1);
    RuntimePacingState &p = g_run.pacing;
    uint64_t target;
    if (g_run.clock_driven) {
        uint64_t elapsed = g_cpu.master_cycles > p.frame_start_apu_master
                               ? g_cpu.master_cycles - p.frame_start_apu_master : 0;
        // Multiplied before dividing to keep the fraction. A frame that took twice
        // SNES_CLOCKS_PER_FRAME adds twice APU_CLOCKS_PER_FRAME.
        target = elapsed * APU_CLOCKS_PER_FRAME / SNES_CLOCKS_PER_FRAME + p.last_boundary_target;
        // A frame that ended early still moves the APU on by one full frame; a longer one keeps
        // its larger share.
        if (target < p.last_boundary_target + APU_CLOCKS_PER_FRAME)
            target = p.last_boundary_target + APU_CLOCKS_PER_FRAME;
        p.last_added = target - p.last_boundary_target;
        // Stored for the next snes_run_frame, which takes it over as its base.
        p.current_target = target;
    } else {
        target = static_cast<uint64_t>(g_run.frame_counter) * APU_CLOCKS_PER_FRAME;
    }
    uint64_t before = apu_clock(apu);
    int ok = apu_sync_to(target);
    uint64_t after = apu_clock(apu);
    apu_stats_add_run_clocks(1, after > before ? after - before : 0);
    if (!ok) std::fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
    apu_log_set_phase(0);
    emu_unlock();
}
}  // namespace

// The pointer is kept, not copied, so the game info must outlive the runtime's use of it. A null
// pointer is accepted and turns the coverage default off. The result is that of msu1_init.
int runtime_attach_game(const GameInfo *info) {
    g_run.game = info;
    runtime_install_diagnostics_hooks();
    set_snapshot_host_extra_hook(nullptr);
    coverage_set_default_flag(info && info->coverage_default);
    return msu1_init();
}

const GameInfo *runtime_game_info(void) { return g_run.game; }

const char *runtime_game_name(void) {
    return (g_run.game && g_run.game->title_id) ? g_run.game->title_id : "unknown";
}

void runtime_set_reset_cpu_image(SnesCpuImage *image) { g_run.reset_image = image; }

void runtime_set_sound_player(void *object) { g_run.sound_player = static_cast<void **>(object); }

// Bit 0 of the flags keeps the cartridge's save memory; without it the memory is zeroed. The
// master clock is not rewound: the frame start, the sync clock and the console clock are all set
// to its current value.
void console_reset(uint32_t flags) {
    runtime_state_epoch_bump();
    g_run.frame_counter = 0;
    RuntimePacingState &p = g_run.pacing;
    p.port_queue_mode = 0;
    p.frame_start_master = g_cpu.master_cycles;
    // The next snes_run_frame replaces this zero start before it runs the game, and takes the zero
    // current_target as its new base.
    p.frame_start_apu_master = p.last_boundary_target = p.current_target = p.last_added = 0;
    io_access_count = apu_touch_count = g_run.last_touch_count = 0;
    g_run.sync_clock = g_cpu.master_cycles;
    sfx_stop_all();
    dram_refresh_set(0, g_cpu.master_cycles);
    // Without a console the counters above are still reset, but the reset hook at the end does not
    // run.
    if (!g_snes) return;
    snes_reset(g_snes, 1);
    g_snes->clock = g_cpu.master_cycles;
    // The designated register block goes back to the power-on values, the
    // same ones a hardware reset leaves (emulation mode, 8-bit registers).
    if (g_run.reset_image) snes_cpu_image_reset(g_run.reset_image);
    ppu_reset(g_snes->ppu);
    if (!(flags & 1) && g_snes->cart && g_snes->cart->sram)
        std::memset(g_snes->cart->sram, 0, g_snes->cart->sram_size);
    // The audio output and the sound player are reset under the emulator lock, so no other holder
    // of it sees one reset without the other.
    emu_lock();
    audio_output_reset();
    if (g_run.sound_player) {
        // Slot 2 is called with the object itself and -1; an empty slot is skipped.
        auto operation = reinterpret_cast<void (*)(void *, int)>(g_run.sound_player[2]);
        if (operation) operation(g_run.sound_player, -1);
    }
    emu_unlock();
    // Runs last and outside the lock, so the hook finds the console already reset and can take the
    // lock itself.
    if (g_run.game && g_run.game->reset_hook) g_run.game->reset_hook();
}

// The frame's start time and activity flag would only be read by compiled
// code; nothing reads them here, so a frame start only empties the call stack
// (which also closes a write-log window that a frame-guard jump left open).
void runtime_reset_frame_timing(void) {
    recomp_stack_clear();
}

uint32_t runtime_frame_counter(void) { return g_run.frame_counter; }
// In frame-counted mode this also moves the APU target, which is the counter times
// APU_CLOCKS_PER_FRAME.
void runtime_set_frame_counter(uint32_t frames) { g_run.frame_counter = frames; }

// Pad 1 sits in the low bits of the input and pad 2 above SNES_INPUT_PAD2_SHIFT. The steps run in
// a fixed order: input, pacing, guest code, traces, frame counter, APU sync, hooks. The result is
// 0 on every path.
int snes_run_frame(uint32_t input) {
    const GameInfo *game = g_run.game;
    // The filter gets a pointer and may change the input. When it returns zero the whole frame is
    // skipped: no guest code, no counter step and no APU sync.
    if (game && game->input_filter && !game->input_filter(&input)) return 0;
    // A pad cannot report both directions of an axis: such a pair reaches
    // the game as neither.
    const uint32_t opposite_pairs[] = {JOY_UP | JOY_DOWN, JOY_LEFT | JOY_RIGHT,
                                       (JOY_UP | JOY_DOWN) << SNES_INPUT_PAD2_SHIFT,
                                       (JOY_LEFT | JOY_RIGHT) << SNES_INPUT_PAD2_SHIFT};
    for (uint32_t both : opposite_pairs)
        if ((input & both) == both) input &= ~both;
    if (!g_run.multitap_read) {
        g_run.multitap_read = true;
        apply_multitap_setting();
    }
    if (g_snes) {
        g_snes->pad1 = static_cast<uint16_t>(input & JOY_BUTTON_MASK);
        g_snes->pad2 = static_cast<uint16_t>((input >> SNES_INPUT_PAD2_SHIFT) & JOY_BUTTON_MASK);
    }
    joypad_set_buttons(0, static_cast<uint16_t>(input & JOY_BUTTON_MASK));
    joypad_set_buttons(1, static_cast<uint16_t>((input >> SNES_INPUT_PAD2_SHIFT) & JOY_BUTTON_MASK));

    RuntimePacingState &p = g_run.pacing;
    p.frame_start_master = p.frame_start_apu_master = g_cpu.master_cycles;
    // A hidden-muted frame skips the sync and leaves current_target alone, so in clock-driven mode
    // its time is not added to the base.
    p.last_boundary_target = p.current_target;
    p.port_queue_mode = 1;
    runtime_reset_frame_timing();

    // Compiled code may leave the frame by jumping back here; nothing with a
    // destructor lives in this frame.
    if (setjmp(frame_guard) == 0) {
        if (game && game->frame_entry) game->frame_entry();
    }
    // Reached whether frame_entry returned or jumped out. The dump sees the counter before its
    // step, so the first frame after a reset is number 0.
    if (g_run.frame_dump_hook && g_snes) g_run.frame_dump_hook(g_run.frame_counter, g_snes->wram);
    developer_traces();

    // Must come before the sync, whose frame-counted target is the end of the frame just run.
    g_run.frame_counter++;
    coverage_frame_tick();
    if (!g_run.hidden_mute) {
        frame_boundary_sync();
        snes_mod_runtime_frame_tick_c();
    }
    fps_tick();
    if (game && game->post_frame_hook) game->post_frame_hook();
    return 0;
}

// One way for the running program: just runtime_reset_for_test clears the flag again.
void apu_set_clock_driven(void) { g_run.clock_driven = 1; }
int apu_clock_driven(void) { return g_run.clock_driven; }
int apu_port_queue_mode(void) { return g_run.pacing.port_queue_mode; }
void apu_set_port_queue_mode(int on) { g_run.pacing.port_queue_mode = on ? 1 : 0; }

// Target for a port access in the middle of a frame. The clock-driven branch has no one-frame
// minimum, unlike the boundary sync, so it grows from the base as the frame proceeds.
uint64_t apu_target_clock(void) {
    const RuntimePacingState &p = g_run.pacing;
    if (g_run.clock_driven) {
        uint64_t elapsed = g_cpu.master_cycles > p.frame_start_apu_master
                               ? g_cpu.master_cycles - p.frame_start_apu_master : 0;
        return elapsed * APU_CLOCKS_PER_FRAME / SNES_CLOCKS_PER_FRAME + p.last_boundary_target;
    }
    uint64_t into_frame = g_cpu.master_cycles > p.frame_start_master ? g_cpu.master_cycles - p.frame_start_master : 0;
    // Keeps a long frame short of the next boundary. With frame_counter at 3 and half a frame
    // elapsed, the target is 3.5 times APU_CLOCKS_PER_FRAME.
    if (into_frame > SNES_CLOCKS_PER_FRAME - 1) into_frame = SNES_CLOCKS_PER_FRAME - 1;
    return static_cast<uint64_t>(g_run.frame_counter) * APU_CLOCKS_PER_FRAME +
           into_frame * APU_CLOCKS_PER_FRAME / SNES_CLOCKS_PER_FRAME;
}

namespace {
// Shared by the lead getter and setter so that both measure against the same point. The
// clock-driven value is the stored one, not a fresh calculation.
uint64_t boundary_target() {
    if (g_run.clock_driven) return g_run.pacing.current_target;
    return static_cast<uint64_t>(g_run.frame_counter) * APU_CLOCKS_PER_FRAME;
}
}  // namespace

// Maps the boundary target into APU time and returns how far the APU is past it, or 0 without a
// time base. With bases 1000 (APU) and 400 (CPU), target 900 maps to 1500, so a clock of 1520
// gives 20.
int32_t runtime_apu_lead(void) {
    Apu *apu = live_apu();
    if (!apu || !apu->queue.time_base_valid) return 0;
    const ApuPortQueue &q = apu->queue;
    int64_t mapped = static_cast<int64_t>(q.apu_time_base + boundary_target() - q.cpu_time_base);
    int64_t lead = static_cast<int64_t>(q.apu_clock) - mapped;
    // Clamped to the 16-bit range although the result type is wider.
    return static_cast<int32_t>(lead < INT16_MIN ? INT16_MIN : lead > INT16_MAX ? INT16_MAX : lead);
}

void runtime_set_apu_lead(int32_t lead) {
    Apu *apu = live_apu();
    if (!apu) return;
    uint64_t clock = apu->queue.apu_clock;
    // Inverse of the getter: clock 1520 and lead 20 give 1500. A lead larger than the clock would
    // wrap below zero, so it becomes 0; a negative lead lands after the clock.
    uint64_t apu_time = lead > 0 && static_cast<uint64_t>(lead) > clock ? 0 : clock - static_cast<int64_t>(lead);
    apu_port_queue_reanchor(apu, boundary_target(), apu_time);
}

void runtime_snapshot_values_get(RuntimeSnapshotValues *v) {
    const RuntimePacingState &p = g_run.pacing;
    *v = RuntimeSnapshotValues{g_run.last_touch_count, p.frame_start_master, p.frame_start_apu_master,
                               p.last_boundary_target, p.current_target, p.last_added};
}

// The frame counter and port_queue_mode are not part of these values, so a caller that needs them
// must restore them separately.
void runtime_snapshot_values_set(const RuntimeSnapshotValues *v) {
    RuntimePacingState &p = g_run.pacing;
    g_run.last_touch_count = v->last_touch_count;
    p.frame_start_master = v->frame_start_master;
    p.frame_start_apu_master = v->frame_start_apu_master;
    p.last_boundary_target = v->last_boundary_target;
    p.current_target = v->current_target;
    p.last_added = v->last_added;
}

// Length of the last synced frame in nominal APU frames, for example 1.5 for one half as long
// again. Frame-counted mode, or no synced frame yet, gives 1.0.
double apu_frame_ratio(void) {
    if (g_run.clock_driven && g_run.pacing.last_added)
        return static_cast<double>(g_run.pacing.last_added) / static_cast<double>(APU_CLOCKS_PER_FRAME);
    return 1.0;
}

// The caller must hold the emulator lock, which is released and retaken between tries, so state
// read before the call may have changed after it. Returns zero when the budget runs out before the
// target is reached.
int apu_sync_to(uint64_t target) {
    Apu *apu = live_apu();
    if (!apu) return 0;
    int ok = apu_run_until(apu, target, APU_CLOCKS_PER_FRAME);
    uint32_t budget = APU_SYNC_BUDGET;
    while (!ok && budget > 0) {
        // Let the audio thread drain samples between tries.
        emu_unlock();
        emu_lock();
        // The last piece is whatever remains, so the unsigned budget ends at exactly 0 instead of
        // wrapping.
        uint32_t chunk = budget < static_cast<uint32_t>(APU_CLOCKS_PER_FRAME) ? budget : static_cast<uint32_t>(APU_CLOCKS_PER_FRAME);
        ok = apu_run_until(apu, target, chunk);
        budget -= chunk;
    }
    return ok;
}

// In queue mode the APU is run straight to the target clock, and the caller must hold the emulator
// lock for apu_sync_to. Otherwise the balance is topped up first and then run, so this access
// already sees the added clocks.
void apu_sync_cpu_port(void) {
    if (!g_run.pacing.port_queue_mode) {
        apu_catch_up();
        if (g_snes) snes_catch_up_apu(g_snes);
        return;
    }
    Apu *apu = live_apu();
    if (!apu) return;
    apu_log_set_phase(1);
    uint64_t before = apu_clock(apu);
    int ok = apu_sync_to(apu_target_clock());
    uint64_t after = apu_clock(apu);
    apu_stats_add_run_clocks(0, after > before ? after - before : 0);
    if (!ok) std::fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
    apu_log_set_phase(0);
}

// Only adds to apu_pending; snes_catch_up_apu does the running. While the interpreter floor runs
// it returns before last_touch_count moves, so those touches are counted by a later call.
void apu_catch_up(void) {
    if (!g_snes || snes_floor_running()) return;
    if (g_run.touch_factor < 0) {
        const char *v = std::getenv("TALVEX_APU_TOUCH_CYCLES");
        double cycles = (v && *v) ? std::strtod(v, nullptr) : 0.0;
        // A setting of 512 gives a factor of 2.0; unset, non-numeric, zero or negative settings
        // give 1.0.
        g_run.touch_factor = cycles > 0 ? cycles / 256.0 : 1.0;
    }
    // At factor 1.0, seven new touches add two clocks.
    g_snes->apu_pending +=
        static_cast<double>(apu_touch_count - g_run.last_touch_count) * g_run.touch_factor * 2.0 / 7.0;
    g_run.last_touch_count = apu_touch_count;
    g_run.sync_clock = g_cpu.master_cycles;

    // Without audio consumption (no device, or a stalled one) the APU is
    // driven by wall-clock time so that polling loops still see it move.
    // Every call remembers its tick, so the drive counts from the last call
    // whatever it did; only the very first call has nothing to count from.
    uint64_t now = process_ms();
    bool first_call = !g_run.catch_up_started;
    g_run.catch_up_started = true;
    if (runahead_active()) {
        g_run.last_catch_up_ms = now;
        return;
    }
    uint64_t read_pos = apu_ring_read_pos(g_snes->apu);
    if (read_pos != g_run.ring_read_seen) {
        g_run.ring_read_seen = read_pos;
        g_run.ring_changed_ms = now;
        g_run.ring_change_seen = true;
    }
    // A read position that moved within the last 250 ms shows that audio is being consumed, so no
    // wall time is added. Until it has moved once, the wall drive works without this wait.
    if (g_run.ring_change_seen && now - g_run.ring_changed_ms < kWallDriveQuietMs) {
        g_run.last_catch_up_ms = now;
        apu_stats_note_catch_up(1, 0);
        return;
    }
    uint64_t added = 0;
    if (!first_call) {
        uint64_t ms = now - g_run.last_catch_up_ms;
        // A gap of 5 ms adds 5120 clocks, while one of 100 ms counts as 32 ms.
        if (ms > kWallDriveMaxMs) ms = kWallDriveMaxMs;
        added = ms * kWallDriveClocksPerMs;
        g_snes->apu_pending += static_cast<double>(added);
    }
    g_run.last_catch_up_ms = now;
    apu_stats_note_catch_up(0, added);
}

// Runs the whole clocks and leaves the fraction for the next call: a balance of 10.75 runs 10 and
// keeps 0.75.
void snes_catch_up_apu(Snes *snes) {
    if (!snes || !snes->apu) return;
    const double cap = static_cast<double>(APU_CATCH_UP_MAX);
    // Anything above the cap is dropped, not carried over, so a long stall cannot build up a
    // backlog.
    if (snes->apu_pending > cap) snes->apu_pending = cap;
    double whole = std::floor(snes->apu_pending);
    uint32_t n = whole > 0 ? static_cast<uint32_t>(whole) : 0;
    apu_log_set_phase(1);
    apu_run_cycles(snes->apu, n);
    apu_log_set_phase(0);
    snes->apu_pending -= n;
    if (snes->apu_pending < 0) snes->apu_pending = 0;
}

uint64_t apu_sync_clock(void) { return g_run.sync_clock; }
void apu_set_sync_clock(uint64_t clock) { g_run.sync_clock = clock; }

// The flag and the APU's own mute change under one lock. Without an APU just the flag is kept.
void audio_set_mute(int on) {
    Apu *apu = live_apu();
    if (!apu) {
        g_run.hidden_mute = on ? 1 : 0;
        return;
    }
    emu_lock();
    g_run.hidden_mute = on ? 1 : 0;
    apu_set_output_mute(apu, on);
    emu_unlock();
}

int audio_hidden_mute(void) { return g_run.hidden_mute; }
double audio_output_rate(void) { return g_run.output_rate; }
void runtime_note_output_rate(double rate) { g_run.output_rate = rate; }

uint64_t snes_dsp_ring_write_pos(void) {
    Apu *apu = live_apu();
    if (!apu) return 0;
    emu_lock();
    uint64_t pos = apu_ring_write_pos(apu);
    emu_unlock();
    return pos;
}

void snes_dsp_ring_set_write_pos(uint64_t counter) {
    Apu *apu = live_apu();
    if (!apu) return;
    emu_lock();
    apu_ring_set_write_pos(apu, counter);
    emu_unlock();
}

void set_post_unlock_hook(PostUnlockHook hook) { g_run.post_unlock_hook = hook; }

// If the hook leads back here on the same thread, the flag ends the nested call. The hook must
// return normally, since a jump out of it would leave the flag set and the hook off for that
// thread.
void run_post_unlock_hook(void) {
    if (!g_run.post_unlock_hook || g_run.hidden_mute || t_in_post_unlock) return;
    t_in_post_unlock = true;
    g_run.post_unlock_hook();
    t_in_post_unlock = false;
}

// Armed with a count of 3, the third tick jumps; a count of 0 jumps on the next tick. The flag
// stays armed after the jump, so the receiver must disarm it or load a new count.
void frame_abort_tick(void) {
    if (!frame_abort_armed) return;
    if (frame_abort_count > 0) frame_abort_count--;
    if (frame_abort_count == 0) longjmp(frame_abort_point, 1);
}

void runtime_set_frame_dump_hook(FrameDumpHook hook) { g_run.frame_dump_hook = hook; }


// Forgets the cached environment settings, so that the next use reads them again. The frame
// counter and pacing values are left alone; console_reset handles those.
void runtime_reset_for_test(void) {
    g_run.touch_factor = -1.0;
    g_run.multitap_read = false;
    g_run.fps_switch = -1;
    g_run.fps_count = 0;
    g_run.fps_second = -1;
    g_run.fps_full_second = false;
    g_run.sound_player = nullptr;
    g_run.catch_up_started = false;
    g_run.ring_changed_ms = 0;
    g_run.ring_change_seen = false;
    g_run.ring_read_seen = 0;
    for (ByteTrace *t : {&g_run.wram_trace, &g_run.aram_trace, &g_run.dspreg_trace}) {
        if (t->file) std::fclose(t->file);
        // Freeing is harmless for a trace that was never opened, because its buffer pointer is
        // null.
        std::free(t->previous);
        *t = ByteTrace{t->variable};
    }
    if (g_run.dsp_out) std::fclose(g_run.dsp_out);
    g_run.dsp_out = nullptr;
    g_run.dsp_out_resolved = g_run.dsp_out_primed = false;
    g_run.clock_driven = 0;
    snes_switches_reset();
    bus_switches_reset();
    dma_diagnostics_reset();
    cpu_core_counters_reset();
    dispatch_counters_reset();
    interp_floor_reset_for_test();
    reg_trace_reset();
    ppu_layer_mask_reset();
    ppu_sprite_env_reset();
    spc_trace_reset();
    dsp1_switches_reset();
    sdd1_diagnostics_reset();
}
