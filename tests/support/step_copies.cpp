// Copies of the test host let go one step at a time (see step_copies.h).
#include "tests/support/step_copies.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/spawn.h"
#include "support/test_files.h"

StepCopy::StepCopy(const HostSandbox &box, const std::string &name, const std::string &rom,
                   std::vector<std::string> env)
    : exe_(box.executable()), dir_(box.dir()), rom_(rom), output_path_(box.dir() + "/." + name + "_output"),
      env_(std::move(env)) {
    // environment_for keeps the first entry of each key, so a TALVEX_TEST_STOP_EVERY already in
    // the caller's entries wins over this one.
    env_.push_back("TALVEX_TEST_STOP_EVERY=1");
}

StepCopy::~StepCopy() {
    // Once wait() has seen the end, the pid is reaped and may belong to another process, so
    // nothing is sent to it.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string StepCopy::output() const { return read_file(output_path_); }

bool StepCopy::start() {
    SpawnRequest request;
    request.exe = exe_;
    request.args = {"--rom", guest_rom(rom_)};
    request.env = env_;
    request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
    request.cwd = dir_;
    request.out_path = output_path_;
    pid_ = spawn_start(request);
    return pid_ > 0 && wait();
}

// Waits for the copy to stop or end: each stop follows a line "stopped at
// <step>: pid <pid>", written and flushed before it, which names the step.
bool StepCopy::wait() {
    // Half a millisecond: 240000 tries sleep for 120 seconds in all.
    const struct timespec pause = {0, 500 * 1000};
    for (long tries = 0; tries < 240000; tries++) {
        siginfo_t info{};
        if (waitid(P_PID, (id_t)pid_, &info, WEXITED | WSTOPPED | WNOHANG) != 0) return false;
        // With WNOHANG, waitid also returns 0 when nothing has changed; si_pid then stays 0.
        if (info.si_pid == 0) {
            nanosleep(&pause, nullptr);
            continue;
        }
        if (info.si_code == CLD_STOPPED) {
            stopped_ = true;
            const std::string text = output();
            // The output keeps the lines of earlier stops, so the last one counts. "stopped at "
            // is 11 characters: "stopped at rename: pid 7" gives "rename".
            const size_t line = text.rfind("stopped at ");
            const size_t end = line == std::string::npos ? line : text.find(": pid ", line);
            at_ = end == std::string::npos ? "" : text.substr(line + 11, end - line - 11);
            return true;
        }
        stopped_ = false;
        ended_ = true;
        at_.clear();
        // For a signal, si_status is its number: SIGKILL (9) gives 137.
        status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return true;
    }
    return false;
}

bool StepCopy::release() {
    // A second release is refused until wait() has seen the next stop.
    if (!stopped_ || ended_) return false;
    stopped_ = false;
    kill(pid_, SIGCONT);
    return true;
}

bool StepCopy::step() { return release() && wait(); }

// Steps before it compares, so a copy already at `step_name` must reach it again to count.
bool StepCopy::run_until(const std::string &step_name, int nth) {
    while (!ended_) {
        if (!step()) return false;
        if (stopped_ && at_ == step_name && --nth == 0) return true;
    }
    return false;
}

bool StepCopy::run_to_end() {
    while (!ended_)
        if (!step()) return false;
    return true;
}

void StepCopy::kill_now() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    kill(pid_, SIGCONT);
    // Reaps the copy and records its end, which the destructor relies on.
    wait();
}
