// update-check: runs the start-up update check the way the game does, from
// wherever the executable is copied to, with the boxes answered by the
// UPDATE_CHECK_ANSWER variable ("yes", else No) and printed to standard
// output. "--set-check 0|1" flips the launcher option first, as a footer
// click does. Without arguments it does nothing (the updater starts the
// installed executable at its end).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_file.h"
#include "setup/updater.h"

namespace {

int ask(const char *caption, const char *text) {
    std::printf("box: %s\n%s\n", caption, text);
    const char *answer = std::getenv("UPDATE_CHECK_ANSWER");
    return answer && std::strcmp(answer, "yes") == 0;
}

void warn(const char *caption, const char *text) { std::printf("warning: %s: %s\n", caption, text); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 0;
    // A test's short wait for a settings file another copy holds.
    if (const char *ms = std::getenv("TALVEX_TEST_LOCK_WAIT_MS")) platform_set_lock_wait_ms(std::atoi(ms));
    const UpdaterUi ui = {ask, warn};
    updater_set_ui(&ui);
    int next = 1;
    if (argc >= 3 && std::strcmp(argv[1], "--set-check") == 0) {
        update_set_check_on_start(std::atoi(argv[2]));
        next = 3;
    }
    if (next < argc) update_check_on_start(argv[next]);
    std::printf("check on start: %d\n", update_get_check_on_start());
    std::fflush(stdout);
    return 0;
}
