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

/* Recompiled-call shadow stack (64 names kept; depth may exceed 64). */
enum { RECOMP_STACK_MAX = 64 };
void recomp_stack_push(const char *name);
void recomp_stack_leave(void);
void recomp_stack_clear(void); /* frame start: depth 0, overflow and abandon marks cleared */
int recomp_stack_depth(void);
const char *recomp_stack_entry(int index); /* 0 outermost; null outside the kept range */
const char *recomp_stack_current(void);    /* "(none)" when nothing runs */
void recomp_stack_print(void);

/* APU port log and audio statistics. */
void apu_log_set_phase(int phase);
void apu_log_cpu_port_read(int port, uint8_t value);
void apu_log_cpu_port_write(int port, uint8_t value);
void apu_log_port_deliver(int port, uint8_t value);
void apu_log_spc_port_read(int port, uint8_t value);
void apu_log_spc_port_write(int port, uint8_t value);
void apu_stats_add_run_clocks(int frame_end, uint64_t apu_clocks);
void apu_stats_note_catch_up(int audio_flowing, uint64_t apu_clocks_added);
void audio_log_dsp_write(uint8_t reg, uint8_t value);
void audio_stats_note_consume(uint32_t frames_taken, uint32_t frames_left);
void audio_stats_note_priming(uint32_t ring_fill);
void audio_stats_note_underflow(uint32_t ring_fill, uint32_t frames_missing);
void audio_stats_sample(int16_t left, int16_t right, int dropped, uint32_t ring_fill);

/* Coverage capture. */
int coverage_enabled(void);
void coverage_set_default_flag(int on);
void coverage_set_options(int user_flag, int configured_capture, int launch_capture);
void coverage_frame_tick(void);
void coverage_flush_journal(void);
uint32_t coverage_next_sequence(void);
void coverage_sample_cpu(uint32_t pc, uint8_t mx, uint8_t e, uint32_t cycles);
void coverage_sample_processor(uint8_t processor, uint32_t pc, uint8_t mx, uint8_t e, uint32_t cycles);
int coverage_record_fallback_site(uint32_t site_pc, uint32_t target_pc, uint8_t mode_bits, uint32_t kind,
                                  uint32_t count);
void coverage_write_manifest(const char *title_name);

void coverage_journal_append_site(const void *record);
void coverage_write_execution_share(FILE *report);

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
/* The Screenshot command: at most one request per 0.5 s, handed to the hook
 * the host installs (the OpenGL output saves the next presented frame). */
void screenshot_hotkey(void);
typedef void (*ScreenshotRequestHook)(void);
void diagnostics_set_screenshot_hook(ScreenshotRequestHook hook);

/* Frame dumps (the --framedump folder). */
void framedump_begin(const char *folder);
void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height);
typedef struct Ppu Ppu;
void framedump_video_frame(uint32_t frame, const Ppu *ppu);

/* Automation scripts. */
int script_load(const char *path);
uint32_t script_run_frame(void);
void script_apply_forcepokes(void);
int script_finished(void);
int script_timed_out(void);

/* Write logs of the compiled-code bus. */
extern uint8_t wlog_armed;      /* the per-call write log is armed for the running routine */
extern uint8_t wlog_addr_ready;  /* the address write log's settings have been read */
extern uint8_t wlog_addr_active; /* ... and name a watched range */
void wlog_write(uint8_t bank, uint16_t address, uint16_t value, int size);
void wlog_addr_init(void);
void wlog_addr_write(uint8_t bank, uint16_t address, uint16_t value, int size, int site);

#ifdef __cplusplus
}
#endif

#endif
