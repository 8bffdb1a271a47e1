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

/* Creates one folder; true when it exists afterwards. */
int host_make_dir(const char *path);

#ifdef __cplusplus
}
#endif

#endif
