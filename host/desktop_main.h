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

/* Where the ROM comes from once the launcher decision is made (and the
 * launcher has answered, when it ran). launcher_action is the launcher's
 * answer (0 play, 1 quit, other values continue as if it had not run) and
 * only counts with LAUNCHER_RUN. */
typedef enum RomSource {
    ROM_FROM_CACHE = 0,          /* rom.cfg's path, played without a check */
    ROM_FROM_LAUNCHER = 1,       /* the launcher's path: remembered in rom.cfg, played without a check */
    ROM_CHECKED = 2,             /* the command-line ROM, else the default ROM, else none (null path),
                                  * checked against the known dumps */
    ROM_PLAYER_QUIT = 3,         /* the player quit from the launcher: exit status 0 */
    ROM_LAUNCH_WITHOUT_PATH = 4, /* the launcher said play but named no file: exit status 1 */
} RomSource;
typedef struct RomChoice {
    int source;       /* RomSource */
    const char *path; /* one of the arguments, or null */
} RomChoice;
RomChoice host_rom_choice(int launcher_decision, const char *cached_rom, int launcher_action,
                          const char *launcher_rom, const char *command_line_rom, const char *default_rom);

/* Creates one folder; true when it exists afterwards. */
int host_make_dir(const char *path);

#ifdef __cplusplus
}
#endif

#endif
