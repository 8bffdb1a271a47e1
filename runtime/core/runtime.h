/* The runtime's face towards the host and the generated title code: the
 * GameInfo record, attaching a title, console reset, the per-frame runner,
 * APU pacing against the master clock, the frame guard and frame abort. */
#ifndef TALVEX_CORE_RUNTIME_H
#define TALVEX_CORE_RUNTIME_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include "runtime/core/snes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a title gives the runtime: one constant record, supplied by the
 * generated code (or the setup stand-in, or the test title) and attached once
 * with runtime_attach_game before the console is built. Every slot may be
 * null; a null function skips its step. Each slot is 8 bytes wide, so the
 * layout matches the generated code's. The runtime only reads the record. */
typedef struct GameInfo {
    /* Lower-case title id ("quorvane"): names legacy battery saves and slot
     * files; runtime_game_name returns it ("unknown" without a record). */
    const char *title_id;
    const void *reserved0; /* not read */
    /* Runs one guest frame; snes_run_frame calls it under the frame guard. */
    void (*frame_entry)(void);
    /* Renders the frame captured during the last guest frame into the frame
     * buffer; called by the host after each frame (host_frame_hooks). */
    void (*render_entry)(void);
    const void *reserved1; /* not read */
    /* Text put before slot file names ("save"). */
    const char *slot_prefix;
    /* Save states: the title's extra state written behind the console
     * sections, read back with the image's version, and a call after a
     * load succeeded. */
    void (*state_save_extra)(StateStream *stream);
    void (*state_load_extra)(StateStream *stream, uint32_t version);
    void (*state_post_load)(uint32_t version);
    /* Resets the frame entry's own state; the title calls it, the runtime
     * never does. */
    void (*frame_reset_entry)(void);
    /* Called at the end of console_reset. */
    void (*reset_hook)(void);
    uint32_t coverage_default;  /* non-zero: coverage capture defaults to on */
    uint32_t state_min_version; /* lowest save-state version the title accepts */
    /* Snapshots (run-ahead, rewind): the size of the title's extra state (0:
     * no snapshot is possible now), writing it (returns bytes written, 0 on
     * failure) and reading it back (non-zero on success). */
    size_t (*snapshot_extra_size)(void);
    size_t (*snapshot_save_extra)(uint8_t *buffer, size_t capacity);
    int (*snapshot_load_extra)(const uint8_t *buffer, size_t size);
    /* The identity state images must carry; null (or no slot) means images
     * have no identity envelope. */
    const char *(*state_identity)(void);
    /* Non-zero allows loading this image. */
    int (*state_precheck)(const uint8_t *image, size_t size);
    /* Non-zero when a state may be saved or loaded now. */
    int (*state_gate)(void);
    /* Sees the frame's input word before the frame and may change it;
     * returns non-zero to run the frame, zero to skip it. */
    int (*input_filter)(uint32_t *input);
    /* Called at the very end of every frame that ran. */
    void (*post_frame_hook)(void);
} GameInfo;

/* The console constructor: supplied by the title code, never the runtime. */
Snes *SnesInit(const uint8_t *rom, size_t size);

int runtime_attach_game(const GameInfo *info);
const GameInfo *runtime_game_info(void);
const char *runtime_game_name(void);

void console_reset(uint32_t flags); /* bit 0: keep cartridge SRAM */
/* Runs one guest frame. The input word holds pad 1's twelve buttons in bits
 * 0-11 and pad 2's in bits 12-23 (the JOY_ bits of joypad.h), and the
 * connected bits: bit 30 while player 1 has a controller, bit 31 while
 * player 2 has one. The title's input filter sees the whole word; the pads
 * get only their buttons. */
#define SNES_INPUT_PAD2_SHIFT 12
#define SNES_INPUT_P1_CONNECTED (1u << 30)
#define SNES_INPUT_P2_CONNECTED (1u << 31)
int snes_run_frame(uint32_t input);
void runtime_reset_frame_timing(void);
uint32_t runtime_frame_counter(void);
void runtime_set_frame_counter(uint32_t frames);

/* The title's sound-player object (from its descriptor's player hook): an
 * array of pointer-sized fields whose third is the operation that
 * console_reset calls with (object, -1). Null: none. */
void runtime_set_sound_player(void *object);

/* The CPU register block console_reset puts back to its reset values;
 * designated by the console constructor. */
void runtime_set_reset_cpu_image(SnesCpuImage *image);

/* APU pacing. */
enum { APU_CLOCKS_PER_FRAME = 17088, APU_SYNC_BUDGET = 1031488, APU_CATCH_UP_MAX = 10000 };
void apu_set_clock_driven(void);
int apu_clock_driven(void);
int apu_port_queue_mode(void);
void apu_set_port_queue_mode(int on);
uint64_t apu_target_clock(void);
double apu_frame_ratio(void);
int apu_sync_to(uint64_t target);
void apu_sync_cpu_port(void);
void apu_catch_up(void);
void snes_catch_up_apu(Snes *snes);
uint64_t apu_sync_clock(void);
void apu_set_sync_clock(uint64_t clock);

/* How far the APU has run past the target of the last frame boundary (APU
 * clocks), and putting it back there after a state load, so a loaded session
 * gives the APU exactly the clocks the saved one would have. */
int32_t runtime_apu_lead(void);
void runtime_set_apu_lead(int32_t lead);

/* The frame runner's pacing values that a run-ahead snapshot carries. */
typedef struct RuntimeSnapshotValues {
    uint64_t last_touch_count;       /* the APU catch-up's last touch count */
    uint64_t frame_start_master;     /* master clock at the frame's start */
    uint64_t frame_start_apu_master; /* the same for APU targets */
    uint64_t last_boundary_target, current_target, last_added;
} RuntimeSnapshotValues;
void runtime_snapshot_values_get(RuntimeSnapshotValues *values);
void runtime_snapshot_values_set(const RuntimeSnapshotValues *values);

/* Access counters of the compiled-code bus (the catch-up converts touches
 * into APU time). */
extern uint64_t io_access_count;
extern uint64_t apu_touch_count;

void audio_set_mute(int on);
int audio_hidden_mute(void);
double audio_output_rate(void);
void runtime_note_output_rate(double rate); /* the host audio output's rate */
uint64_t snes_dsp_ring_write_pos(void);
void snes_dsp_ring_set_write_pos(uint64_t counter);

typedef void (*PostUnlockHook)(void);
void set_post_unlock_hook(PostUnlockHook hook);
void run_post_unlock_hook(void);

/* Frame guard and frame abort: set-jump buffers; no object with a destructor
 * may live between the guard and a jump to it. */
extern jmp_buf frame_guard;
extern uint8_t frame_abort_armed;
extern uint32_t frame_abort_count;
extern jmp_buf frame_abort_point;
void frame_abort_tick(void);

/* Frame-dump hook (frame counter, WRAM), installed by the diagnostics. */
typedef void (*FrameDumpHook)(uint32_t frame, const uint8_t *wram);
void runtime_set_frame_dump_hook(FrameDumpHook hook);


/* Process state back to its start values for the next test: every runtime
 * module's cached environment switches, diagnostic counters and traces, and
 * the interpreter floor's tables. The console itself is ended separately
 * (console_destroy). The switches are listed in the README. */
void runtime_reset_for_test(void);

#ifdef __cplusplus
}
#endif

#endif
