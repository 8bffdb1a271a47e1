// Minimal bodies of the diagnostics the console calls, until the diagnostics
// subsystem is built: logs and statistics record nothing and coverage
// capture stays off; frame dumps, screenshots by hotkey and automation
// scripts do nothing.
#include "diagnostics/diagnostics.h"

uint8_t wlog_armed = 0;
uint8_t wlog_addr_ready = 0;
uint8_t wlog_addr_active = 0;

void apu_log_set_phase(int) {}
void apu_log_cpu_port_read(int, uint8_t) {}
void apu_log_cpu_port_write(int, uint8_t) {}
void apu_log_port_deliver(int, uint8_t) {}
void apu_log_spc_port_read(int, uint8_t) {}
void apu_log_spc_port_write(int, uint8_t) {}
void apu_stats_add_run_clocks(int, uint64_t) {}
void apu_stats_note_catch_up(int, uint64_t) {}
void audio_log_dsp_write(uint8_t, uint8_t) {}
void audio_stats_note_consume(uint32_t, uint32_t) {}
void audio_stats_note_priming(uint32_t) {}
void audio_stats_note_underflow(uint32_t, uint32_t) {}
void audio_stats_sample(int16_t, int16_t, int, uint32_t) {}

int coverage_enabled(void) { return 0; }
void coverage_set_default_flag(int) {}
void coverage_set_options(int, int, int) {}
void coverage_frame_tick(void) {}
void coverage_flush_journal(void) {}
uint32_t coverage_next_sequence(void) { return 1; }
void coverage_sample_cpu(uint32_t, uint8_t, uint8_t, uint32_t) {}
void coverage_sample_processor(uint8_t, uint32_t, uint8_t, uint8_t, uint32_t) {}
int coverage_record_fallback_site(uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) { return -1; }
void coverage_write_manifest(const char *) {}

void wlog_write(uint8_t, uint16_t, uint16_t, int) {}
void wlog_addr_init(void) { wlog_addr_ready = 1; }
void wlog_addr_write(uint8_t, uint16_t, uint16_t, int, int) {}

void coverage_journal_append_site(const void *) {}
void coverage_write_execution_share(FILE *) {}
void recomp_report_abandons(FILE *) {}
void recomp_report_stack_balance(FILE *) {}

void framedump_begin(const char *) {}
void framedump_bmp(uint32_t, const uint32_t *, int, int, int) {}
void framedump_video_frame(uint32_t, const Ppu *) {}
int script_load(const char *) { return 0; }
uint32_t script_run_frame(void) { return 0; }
void script_apply_forcepokes(void) {}
int script_finished(void) { return 0; }
int script_timed_out(void) { return 0; }
