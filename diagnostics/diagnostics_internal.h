/* Shared inside the diagnostics: the installed runtime hooks, the report
 * line writer, and the per-call write log's window, which the recompiled-call
 * stack opens and closes. */
#ifndef TALVEX_DIAGNOSTICS_INTERNAL_H
#define TALVEX_DIAGNOSTICS_INTERNAL_H

#include "diagnostics/diagnostics.h"

/* The installed hooks (all null until the runtime installs them). */
const DiagnosticsRuntimeHooks &diag_hooks();
int32_t diag_frame();
void diag_registers(DiagnosticsRegisters *out);
const char *diag_game_name(); /* the title id, "unknown" without the hook */

/* A line for the host log (dropped without a log hook). */
#ifdef __GNUC__
__attribute__((format(printf, 1, 2)))
#endif
void diagnostics_log(const char *format, ...);

/* Per-call write log: reads TALVEX_WLOG once; true while the log is open and
 * has calls left. */
bool wlog_call_allowed();
void wlog_begin_call(const char *name);
void wlog_end_call();

/* Coverage: each half back to its start (coverage_reset runs both). */
void coverage_capture_reset();
void coverage_records_reset();

#endif
