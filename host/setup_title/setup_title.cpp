// The title code of the setup build: no generated game code is linked, so
// the console constructor ends the process with directions to the setup
// road, or with what that road is missing. The title's GameInfo belongs to
// the host's title descriptor.
#include <cstdio>

#include "host/host_env.h"
#include "runtime/core/runtime.h"
#include "setup/setup_host.h"

extern "C" Snes *SnesInit(const uint8_t *, size_t) {
    static char message[2048];
    const char *missing = setup_missing_tree_text();
    std::snprintf(message, sizeof message, "This is a setup build with no recompiled game code.\n%s",
                  *missing ? missing
                           : "Start it with --launcher and use \"Generate & rebuild\" with your own ROM; "
                             "the rebuilt executable in build/ is the playable one.");
    fatal_error(message);
}
