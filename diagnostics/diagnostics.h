/* What the console core, the APU and the host use of the developer
 * diagnostics: the recompiled-call stack, the APU port log and audio
 * statistics, coverage capture and the write logs. Every operation only
 * records or reports; none changes emulation state. */
#ifndef TALVEX_DIAGNOSTICS_DIAGNOSTICS_H
#define TALVEX_DIAGNOSTICS_DIAGNOSTICS_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;

/* What the frame and state dumps read of the console, through the runtime
 * hooks below. */
typedef struct DiagnosticsPpuView {
    const uint16_t *vram;    /* 32768 words */
    const uint16_t *cgram;   /* 256 words */
    const uint16_t *oam;     /* 256 words */
    const uint8_t *oam_high; /* 32 bytes */
    uint32_t inidisp, obsel, bgmode, mosaic, bgsc[4], bg_tile_adr;
    uint32_t hscroll[4], vscroll[4], m7sel, setini;
    int32_t m7matrix[8];
    uint32_t fixed_color, windowsel, wbgobjlog, window[4];
    uint32_t tm, ts, tmw, tsw, cgwsel, cgadsub;
} DiagnosticsPpuView;
typedef struct DiagnosticsDmaView {
    uint32_t mode, indirect, from_b, b_address, a_bank, a_address, indirect_bank, size, hdma_active;
} DiagnosticsDmaView;
typedef struct DiagnosticsConsoleView {
    uint8_t *wram;           /* 131072 bytes; automation scripts write into it */
    const Ppu *ppu;          /* null without one */
    const uint8_t *sram;     /* null without cartridge SRAM */
    uint32_t sram_size;
    int superfx;             /* a SuperFX cartridge */
    int has_dma;
    DiagnosticsDmaView dma[8];
    uint32_t hdmaen_last;
    uint64_t master_clock;
    uint32_t vpos, hpos;
    uint32_t layer_mask;     /* the PPU layer mask */
} DiagnosticsConsoleView;
typedef struct DiagnosticsRegWrite {
    uint32_t frame;
    int16_t line;    /* -1: during the previous frame's vertical blank */
    uint16_t address;
    uint8_t value;
    uint8_t source;  /* 0 cpu, 1 dma, 2 hdma, 3 replay */
} DiagnosticsRegWrite;
typedef struct DiagnosticsGsuRun {
    uint64_t start_master, stop_master; /* stop 0 while running */
    uint32_t pc24;
} DiagnosticsGsuRun;

/* What the diagnostics read of the running console, installed by the
 * runtime when a title is attached. Every slot may be null; a missing one
 * reads as zero (or, for print_recent, prints nothing). */
typedef struct DiagnosticsRegisters {
    uint16_t a, x, y, s, d;
    uint8_t db, pb;
    uint8_t flag_m, flag_x; /* bit 0 */
} DiagnosticsRegisters;
typedef struct DiagnosticsExecution {
    uint64_t interp_insns, interp_cycles; /* the interpreter floor's totals */
    uint64_t cpu_cycles, master_cycles;   /* the guest CPU's counters */
} DiagnosticsExecution;
/* One routine of the interpreter floor's work-RAM table. */
typedef struct DiagnosticsRamRoutine {
    uint32_t entry_pc24, first_caller;
    uint8_t entry;            /* bit 1 M, bit 0 X, bit 2 E */
    uint8_t nondeterministic; /* its bytes changed between entries */
    uint16_t likely_length;   /* 0: not determined */
    uint32_t hash;            /* FNV-1a of the first 512 bytes */
    uint64_t hits;
    int32_t first_frame;
    const uint8_t *bytes;     /* the first 512 bytes */
} DiagnosticsRamRoutine;
typedef struct DiagnosticsRuntimeHooks {
    int32_t (*frame)(void);                        /* the console frame counter */
    void (*registers)(DiagnosticsRegisters *out);  /* the guest CPU registers now */
    uint32_t (*interp_pc)(void);                   /* the interpreter floor's 24-bit PC */
    uint8_t (*read_byte)(uint8_t bank, uint16_t address);   /* guest bus reads */
    uint16_t (*read_word)(uint8_t bank, uint16_t address);
    void (*print_recent)(int count, FILE *stream); /* the floor's recent history (write-log halt) */
    void (*lock)(void);                            /* the emulator lock */
    void (*unlock)(void);
    /* The dumps: the console's state now, a PPU's memories and registers
     * (non-zero when filled), the frame's PPU register writes (evicted set
     * when the trace had already overwritten some), the last SuperFX runs
     * oldest first, and installing the per-frame WRAM callback. */
    int (*console_view)(DiagnosticsConsoleView *out);
    int (*ppu_view)(const Ppu *ppu, DiagnosticsPpuView *out);
    uint32_t (*reg_trace)(uint32_t frame, DiagnosticsRegWrite *out, uint32_t capacity, int *evicted);
    int (*gsu_runs)(DiagnosticsGsuRun *out, int max);
    void (*set_frame_dump_hook)(void (*hook)(uint32_t frame, const uint8_t *wram));
    /* The coverage capture: the title id that names captures, the execution
     * totals, and the floor's work-RAM routines by index (zero past the last;
     * the overflow counter filled either way). */
    const char *(*game_name)(void);
    void (*execution)(DiagnosticsExecution *out);
    int (*ram_routine)(int index, DiagnosticsRamRoutine *out, uint64_t *overflow);
} DiagnosticsRuntimeHooks;
void diagnostics_set_runtime_hooks(const DiagnosticsRuntimeHooks *hooks);

/* Recompiled-call shadow stack: 64 names kept, depth capped at 64; a push
 * the cap refuses still becomes the current name. */
enum { RECOMP_STACK_MAX = 64 };
void recomp_stack_push(const char *name);
const char *recomp_stack_pop(void); /* returns the new current name */
void recomp_stack_leave(void);      /* the dispatcher's pop */
void recomp_stack_clear(void);      /* frame start: empty, and the write-log window closed */
int recomp_stack_depth(void);
const char *recomp_stack_entry(int index); /* 0 outermost; null outside the stack */
const char *recomp_stack_current(void);    /* "(none)" when nothing runs; null after a null push */
void recomp_stack_print(void);             /* to standard error, innermost first */
/* The same lines handed one at a time to a writer (the crash handlers'
 * signal-safe output); the text is only valid during the call. */
void recomp_stack_print_lines(void (*line)(const char *text));

/* APU port log: every port access that matters, in a ring of 65536. */
typedef struct ApuPortLogEntry {
    uint64_t sample;  /* produced-sample counter at the event */
    int32_t frame;    /* console frame number */
    uint16_t scanline, hclock; /* from the annotator; 0 without one */
    uint8_t kind;     /* APU_EVENT_* */
    uint8_t port;     /* 0-3 */
    uint8_t value;
    uint8_t zero;
} ApuPortLogEntry;
enum {
    APU_PORT_LOG_ENTRIES = 65536,
    APU_EVENT_DSP_WRITE = 1,
    APU_EVENT_DROP_RUN = 2,
    APU_EVENT_CONSUME = 3,
    APU_EVENT_CPU_WRITE = 4,   /* cpu_wr */
    APU_EVENT_SPC_READ = 5,    /* spc_rd */
    APU_EVENT_SPC_WRITE = 6,   /* spc_wr */
    APU_EVENT_CPU_READ = 7,    /* cpu_rd */
    APU_EVENT_CPU_DELIVER = 8, /* cpu_ap */
};
/* Fills scanline and hclock of a new entry from (value, counter). */
typedef void (*ApuPortAnnotator)(uint16_t *scanline, uint16_t *hclock, uint8_t value, uint64_t counter);
void apu_log_set_annotator(ApuPortAnnotator annotator);
void apu_port_log_push(uint8_t kind, int port, uint8_t value);
void apu_log_set_phase(int phase); /* 1 while the S-CPU side runs the APU */
void apu_log_cpu_port_read(int port, uint8_t value);
void apu_log_cpu_port_write(int port, uint8_t value);
void apu_log_port_deliver(int port, uint8_t value);
void apu_log_spc_port_read(int port, uint8_t value);
/* The same as count calls of apu_log_spc_port_read(port, value). */
void apu_log_spc_port_read_repeat(int port, uint8_t value, uint64_t count);
void apu_log_spc_port_write(int port, uint8_t value);
/* Copies the entries from counter start (or the oldest kept) up to the
 * newest, at most max, under the emulator lock; returns how many. */
int apu_log_copy_events(uint64_t start, int max, ApuPortLogEntry *out, uint64_t *first_out, uint64_t *next_out);

/* Audio statistics: counters of the produced and consumed samples, written
 * as one row a second when TALVEX_AUDIO_STATS asks for them. */
void apu_stats_add_run_clocks(int frame_end, uint64_t apu_clocks);
void apu_stats_note_catch_up(int audio_flowing, uint64_t apu_clocks_added);
uint8_t audio_log_dsp_write(uint8_t reg, uint8_t value); /* returns the phase tag */
void audio_stats_note_consume(uint32_t frames_taken, uint32_t frames_left);
void audio_stats_note_priming(uint32_t ring_fill);
void audio_stats_note_underflow(uint32_t ring_fill, uint32_t frames_missing);
void audio_stats_sample(int16_t left, int16_t right, int dropped, uint32_t ring_fill);
uint64_t audio_stats_tick_ms(void);
/* Every ring and counter back to empty, the destination undecided (tests). */
void apu_log_reset(void);

/* Coverage capture: while on, where execution fell back to the interpreter
 * floor and what the floor ran, kept in fixed tables and written as an
 * export (one JSON object rewritten whole at each checkpoint) and a journal
 * (one JSON line per newly found fallback site). Off unless the title's
 * record, the Coverage Capture mod, config.ini, the environment or the
 * command line switches it on. Everything runs on the emulation thread. */
void coverage_set_options(int expose, int config_value, int launch_value); /* values -1 unset, 0 off, 1 on */
void coverage_set_default_flag(int on);
/* The built-in Coverage Capture mod's state (the mod runtime). */
void coverage_set_mod_request(int on);
int coverage_enabled(void);
/* ExposeCoverageMod or --expose-coverage-mod: the mods provider lists the
 * built-in package while it is set. */
int coverage_user_flag(void);
/* What decided the switch: "default", "mod", "config", "environment",
 * "journal environment" or "launch". */
const char *coverage_source_word(void);

/* The capture's identity, supplied by the title's generated code (texts are
 * copied, cut to their field). Without a rom_sha256 no checkpoint is written. */
void coverage_set_rom_sha256(const char *text);
void coverage_set_module_id(const char *text);         /* default "main" */
void coverage_set_program_digest(const char *text);
void coverage_set_generation_digest(const char *text);
void coverage_set_mapper(const char *text);            /* default "unknown" */
int coverage_has_rom_identity(void);
/* The generated code's tier-hit counter, read at each checkpoint (null: 0). */
void coverage_set_tier_hits_counter(const uint32_t *counter);
/* Run when capture switches from on to off. */
void coverage_set_capture_off_hook(void (*hook)(void));

/* Files. The title names the capture ("unknown" when null). */
void coverage_open_capture(const char *title);
const char *coverage_export_path(const char *title);  /* "" after a failed opening */
FILE *coverage_open_journal(const char *title);       /* null while off or after an error */
void coverage_flush_journal(void);
void coverage_close_journal(void);
int coverage_error_flag(void);
uint64_t coverage_next_sequence(void);
/* Once per frame (and from the floor every 16,384 samples): the journal is
 * flushed when the wall-clock second changed, a checkpoint written when more
 * than 4 s passed since the last one. */
void coverage_frame_tick(void);
void coverage_write_manifest(const char *title);
void coverage_write_checkpoint(const char *export_path, const char *title);
/* The common header of the export ("coverage") and journal rows
 * ("discovery"); leaves the JSON object open. */
void coverage_write_header(FILE *stream, const char *title, const char *kind);
/* The crash report's "execution_share" line, whether or not capture is on. */
void coverage_write_execution_share(FILE *report);

/* Records. A fallback site: one distinct place where execution left
 * recompiled code for the interpreter floor. The completed, yielded and bail
 * counters belong to the title's generated code, which reaches a record by
 * the index coverage_record_fallback_site returns. */
enum {
    COVERAGE_SITE_INDIRECT_GOTO = 1,
    COVERAGE_SITE_BANK_MISS = 2,
    COVERAGE_SITE_CALL_GAP = 3,
    COVERAGE_SITE_GOTO_GAP = 4, /* any other kind: indirect dispatch */
    COVERAGE_JOURNALED_PENDING = 1,  /* journal_flags bit 0 */
    COVERAGE_JOURNALED_OBSERVED = 8, /* journal_flags bit 3 */
};
typedef struct FallbackSite {
    uint32_t site_pc24;   /* where execution left recompiled code */
    uint32_t target_pc24; /* the address it tried to reach */
    uint8_t entry;        /* bit 1 M, bit 0 X, bit 2 E */
    uint8_t site_kind;    /* COVERAGE_SITE_* */
    uint64_t completed_hits, observed_hits, yielded_hits, pending_hits;
    uint64_t sequence;    /* the capture's event sequence at the latest observation or report */
    uint32_t journal_flags;
    const char *fallback_reason; /* a static text */
    uint64_t bail_hits;
    int32_t first_frame, last_frame;
} FallbackSite;
/* The resolver the title's generated code may install; its texts must
 * outlive the capture. */
typedef const char *(*CoverageReasonResolver)(uint32_t target_pc24, uint8_t entry, const FallbackSite *records,
                                              int count);
void coverage_set_reason_resolver(CoverageReasonResolver resolver);
const char *coverage_fallback_reason(uint32_t target_pc24, uint8_t entry, const FallbackSite *records, int count);

/* One interpreted instruction (main CPU, or processor 1 for the SA-1). */
void coverage_sample_cpu(uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles);
void coverage_sample_processor(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles);
/* Finds or adds the record; mode < 0 is a pending report (counted, sequenced
 * and journaled once). Returns the record's index, or -1 while off or
 * without room. */
int coverage_record_fallback_site(uint32_t site_pc24, uint32_t target_pc24, uint8_t entry, uint8_t site_kind,
                                  int mode);
/* The record at an index, null outside the table; valid until the next new
 * record. */
FallbackSite *coverage_fallback_site(int index);
void coverage_write_costs(FILE *stream);
void coverage_write_discoveries(FILE *stream, const char *indent);
void coverage_write_site(FILE *stream, const FallbackSite *record);
void coverage_journal_append_site(const FallbackSite *record);
typedef struct CoverageCounters {
    int32_t distinct_sites;
    uint64_t overflowed_tuples, journal_write_failures, dropped_cost_samples;
} CoverageCounters;
void coverage_counters(CoverageCounters *out);
/* Switch, capture, identity and tables back to their start (tests). */
void coverage_reset(void);

/* Crash-report sections of the recompiled-call bookkeeping. */
void recomp_report_abandons(FILE *report);
void recomp_report_stack_balance(FILE *report);

/* Where report lines of the diagnostics go: the host installs its log at
 * start-up; without a hook the lines are dropped. */
typedef void (*DiagnosticsLogHook)(const char *line);
void diagnostics_set_log_hook(DiagnosticsLogHook hook);

/* Pictures: a 32-bit BMP with rows top-down (54-byte header, negative
 * height) of width x height pixels from a buffer of pitch width x 4, and a
 * binary PPM of 0x00RRGGBB pixels. Neither does anything when the file does
 * not open (the PPM writer reports it through the log hook). */
void bmp_write(const char *path, const uint32_t *pixels, int width, int height);
void screenshot_write_ppm(const char *path, const uint32_t *pixels, int pitch_bytes, int width, int height,
                          uint32_t frame, int announce);
/* The Screenshot command: at most one picture per 0.5 s, asked of the hook
 * the host installs (the OpenGL output saves the next presented frame),
 * which answers 0 where the output takes no picture at all (and tells a
 * press why). A press sooner than 0.5 s after the last picture goes to the
 * skip hook with its seconds after it, so that the player hears why it
 * took nothing. The held key's auto-repeats (screenshot_hotkey_repeat) take
 * a picture when one is due and are otherwise silent: a repeat is no
 * press, and the press before it has said what there was to say. */
void screenshot_hotkey(void);
void screenshot_hotkey_repeat(void);
typedef int (*ScreenshotRequestHook)(int repeat);
typedef void (*ScreenshotSkipHook)(double seconds_after_last);
void diagnostics_set_screenshot_hook(ScreenshotRequestHook hook, ScreenshotSkipHook skipped);

/* Frame dumps (the --framedump folder): WRAM and its CRC-32 for every frame
 * of the range; with TALVEX_FRAMEDUMP_PIXELS the presented picture, with
 * TALVEX_FRAMEDUMP_VIDEO also VRAM, CGRAM and the PPU registers. */
void framedump_begin(const char *folder);
void framedump_wram_json(const char *path, uint32_t frame, const uint8_t *wram);
void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height);
void framedump_video_frame(uint32_t frame, const Ppu *ppu);

/* State dump: one set of files "<folder>/<stem>.<suffix>" for the current
 * frame (the frame buffer's 256-pixel game area from the left offset on).
 * Returns 0, or -1 when a file failed. */
int state_dump(const char *folder, const char *stem, const uint32_t *frame_buffer, int pitch_bytes, int left,
               int height, uint32_t frame);
FILE *state_dump_open(const char *folder, const char *stem, const char *suffix, const char *mode);

/* What the automation scripts ask of the host, installed at start-up. */
typedef struct DiagnosticsHostHooks {
    uint32_t (*frame)(void);                        /* the host's frame number */
    uint32_t (*button_parse)(const char *names);    /* pad mask of button names */
    void (*command)(uint16_t command, int pressed); /* a host command */
    const char *(*renderer_name)(void);             /* "new" or "reference" */
    void (*set_turbo)(int on);
    void (*load_state)(int slot);                   /* load a slot and its follow-up */
    void (*console_reset)(void);
    /* The frame buffer for state dumps; zero without one. */
    int (*frame_buffer)(const uint32_t **pixels, int *pitch_bytes, int *left, int *height);
} DiagnosticsHostHooks;
void diagnostics_set_host_hooks(const DiagnosticsHostHooks *hooks);

/* Automation scripts (--script). The host calls script_run_frame before
 * every frame, adds the returned buttons and the pad-usage bits (bit 0 pad
 * 1, bit 1 pad 2) to the input, ends the run when script_finished says so
 * (script_timed_out: with failure) and calls script_apply_forcepokes after
 * the guest frame. */
int script_load(const char *path);
/* The same from a script's text already in memory (name is for messages);
 * any earlier script and its forcepokes are dropped first. */
int script_load_text(const char *name, const char *text, size_t size);
uint32_t script_run_frame(void);
void script_apply_forcepokes(void);
int script_finished(void);
int script_timed_out(void);
uint32_t script_pad_usage(void);

/* Write logs of the guest bus writes, called before each write lands. The
 * bus reads these flags on every write, so they are plain bytes of one
 * record; only this module writes them. */
typedef struct WriteLogFlags {
    uint8_t armed;       /* the per-call write log's window is writing */
    uint8_t addr_ready;  /* the address write log's settings have been read */
    uint8_t addr_active; /* ... and its file is open */
} WriteLogFlags;
extern WriteLogFlags g_wlog;
void wlog_write(uint8_t bank, uint16_t address, uint16_t value, int size);
void wlog_addr_init(void);
/* site: what made the write (printed as " via=..."), or null. */
void wlog_addr_write(uint8_t bank, uint16_t address, uint16_t value, int size, const char *site);
/* Both logs closed and their settings undecided again (tests). */
void wlog_reset(void);

#ifdef __cplusplus
}
#endif

#endif
