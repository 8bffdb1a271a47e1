/* Deferred rebuild and relaunch: the rebuild job writes a shell script into
 * the build folder; after the launcher has closed, the relaunch starts it and
 * ends this process; the script waits for the process to be gone, configures
 * and builds the project and starts the rebuilt game with --launcher. Also
 * the hand-off from the setup build to a rebuilt game that already exists. */
#ifndef TALVEX_SETUP_REBUILD_H
#define TALVEX_SETUP_REBUILD_H

#include <stddef.h>

#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rebuild callback: true when the helper is written, with its path in
 * `output`; the input path is not used. */
int codegen_rebuild(const char *input, char *output, size_t output_size, char *message, size_t message_size,
                    JobProgressFn progress, void *user);

/* Writes "recomp_deferred_rebuild.sh" into the build folder. */
int write_deferred_rebuild_helper(char *message, size_t size);

/* After the launcher returned the relaunch action: remembers the ROM in
 * rom.cfg and starts the pending rebuild (or the relaunch path itself with
 * --launcher). Returns the exit status for the desktop main: 0 when it
 * started, 1 without a relaunch path or when the start failed. */
int setup_relaunch(const char *rom_path);

/* setup_relaunch with the launcher's relaunch path given (null or empty:
 * none). */
int setup_relaunch_with(const char *relaunch_path, const char *rom_path);

/* Starts the rebuilt game instead of this setup build and ends the process,
 * unless a hand-off is switched off or already happened, there is no rebuilt
 * game, this process is it, or this executable is newer than it (then a
 * warning says to rebuild). Returns when it does not hand off. */
void setup_handoff_to_rebuilt(void);

#ifdef __cplusplus
}
#endif

#endif
