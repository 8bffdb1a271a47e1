// Process entry: sends standard output and standard error to
// "<executable>.log" when there is nowhere for them to go (a launch from a
// desktop entry), then runs the desktop start-up for this title.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "host/desktop_main.h"
#include "platform/platform.h"
#include "runtime/core/runtime.h"
#include "setup/setup_host.h"

static void redirect_streams_to_log(void) {
    char path[1024];
    if (!platform_exe_path(path, sizeof path) || std::strlen(path) > 255) return;
    // Only the file name's extension is replaced: a dot in a folder name
    // (".local/bin") must not cut the path.
    char *slash = std::strrchr(path, '/');
    char *dot = std::strrchr(slash ? slash : path, '.');
    if (dot && dot != slash + 1) *dot = 0;
    std::strcat(path, ".log");
    if (!std::freopen(path, "w", stderr)) return;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // One open file for both streams, so their lines share one offset.
    std::fflush(stdout);
    if (dup2(fileno(stderr), fileno(stdout)) >= 0) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

int main(int argc, char **argv) {
    if (platform_stderr_detached()) redirect_streams_to_log();
#ifdef TALVEX_GENERATED_CODE
    setup_set_generated_build(1);
#endif
    return talvex_desktop_main(&kQuorvaneTitle, argc, argv);
}
