// Minimal bodies of the diagnostics the console calls, until the diagnostics
// subsystem is built: coverage capture stays off.
#include "diagnostics/diagnostics.h"

// Answers the coverage calls with constants or empty bodies, so callers get steady results and no
// file is written; what it keeps are two flags, both zero until set.
static int g_mod_request;
static int g_user_flag;

int coverage_enabled(void) { return 0; }
void coverage_set_default_flag(int) {}
// Folds a nonzero value to 1, so coverage_user_flag returns 0 or 1; the other two options are
// ignored.
void coverage_set_options(int user_flag, int, int) { g_user_flag = user_flag != 0; }
void coverage_set_mod_request(int on) { g_mod_request = on != 0; }
int coverage_user_flag(void) { return g_user_flag; }
const char *coverage_source_word(void) { return "default"; }
void coverage_frame_tick(void) {}
void coverage_flush_journal(void) {}
uint32_t coverage_next_sequence(void) { return 1; }
void coverage_sample_cpu(uint32_t, uint8_t, uint8_t, uint32_t) {}
void coverage_sample_processor(uint8_t, uint32_t, uint8_t, uint8_t, uint32_t) {}
int coverage_record_fallback_site(uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) { return -1; }
void coverage_write_manifest(const char *) {}

void coverage_journal_append_site(const void *) {}
void coverage_write_execution_share(FILE *) {}
