/* The desktop runtime's start-up: from the title descriptor and the command
 * line to the first pass of the frame loop. Every step logs through
 * host_log, so the host log reads as a start-up transcript. */
#ifndef TALVEX_HOST_DESKTOP_MAIN_H
#define TALVEX_HOST_DESKTOP_MAIN_H

#include <stdint.h>

#include "host/title_descriptor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exit status: 0 normal end (also --help and quitting from the launcher),
 * 1 start-up failure, 2 rejected descriptor or command line. */
int32_t talvex_desktop_main(const TitleDescriptor *title, int argc, char **argv);

/* The launcher decision of start-up. LAUNCHER_CACHED_ROM: SkipLauncher is on
 * and rom.cfg names a file that opens, which is played without a check. */
enum { LAUNCHER_SKIP = 0, LAUNCHER_RUN = 1, LAUNCHER_CACHED_ROM = 2 };
typedef struct CommandLineOptions CommandLineOptions;
int host_launcher_decision(const CommandLineOptions *cli, const char *video_driver, const char *no_launcher_env,
                           int skip_launcher_setting, int cached_rom_opens);

/* Creates one folder; true when it exists afterwards. */
int host_make_dir(const char *path);

#ifdef __cplusplus
}
#endif

#endif
