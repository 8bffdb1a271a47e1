// Process entry: sends standard output and standard error to
// "<executable>.log" when there is nowhere for them to go (a launch from a
// desktop entry), then runs the desktop start-up for this title.
#include "host/desktop_main.h"
#include "host/host_log.h"
#include "runtime/core/runtime.h"
#include "setup/setup_host.h"

int main(int argc, char **argv) {
    host_redirect_output_if_detached();
#ifdef TALVEX_GENERATED_CODE
    setup_set_generated_build(1);
#endif
    return talvex_desktop_main(&kQuorvaneTitle, argc, argv);
}
