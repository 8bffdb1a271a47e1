// The title code of the setup build: no generated game code is linked, so
// the console constructor ends the process with directions to the setup
// road. The title's GameInfo belongs to the host's title descriptor.
#include "host/host_env.h"
#include "runtime/core/runtime.h"

extern "C" Snes *SnesInit(const uint8_t *, size_t) {
    fatal_error("This is a setup build with no recompiled game code.\n"
                "Start it with --launcher and use \"Generate & rebuild\" with your own ROM; "
                "the rebuilt executable in build/ is the playable one.");
}
