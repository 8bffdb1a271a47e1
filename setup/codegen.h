/* The code generation run: the external Python generator started over the
 * chosen ROM with JSON progress on its standard output, its lines turned into
 * job progress and the rebuild log, and its failures into one message with
 * the lines that explain them. Runs on the launcher's job thread. */
#ifndef TALVEX_SETUP_CODEGEN_H
#define TALVEX_SETUP_CODEGEN_H

#include <stddef.h>

#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The prepare callback: generates the sources for the ROM; true on success
 * with the ROM path in `output`. */
int codegen_generate(const char *rom_path, char *output, size_t output_size, char *message, size_t message_size,
                     JobProgressFn progress, void *user);

/* Runs the generator and reads its output; true on exit status 0. */
int run_codegen(const char *rom_path, JobProgressFn progress, void *user, char *message, size_t message_size);

/* Handles one output line: JSON progress, log and error events, or plain
 * log text. */
void codegen_progress_line(const char *line, JobProgressFn progress, void *user);

/* Echoes a tool's output line to standard error and the rebuild log, and
 * keeps hints and lines that look like errors. */
void build_log_line(const char *line);

/* "<tool> failed (exit N)." with the hint, the two newest error lines and
 * the log path; also prints the failure report to standard error. */
void format_tool_failure(char *message, size_t size, const char *tool, int status);

#ifdef __cplusplus
}
#endif

#endif
