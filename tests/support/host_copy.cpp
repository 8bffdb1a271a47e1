// Background copies of the test host for the tests of copies that share a
// saves folder.
#include "tests/support/host_copy.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "support/spawn.h"
#include "support/test_files.h"

int stopped_pid(const std::string &output) {
    size_t line = output.find("stopped at ");
    size_t at = line == std::string::npos ? line : output.find(": pid ", line);
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 6);
}

HostCopy::HostCopy(const HostSandbox &box, const std::string &name, std::vector<std::string> env,
                   const std::string &rom)
    : output_path_(box.dir() + "/." + name + "_output") {
    SpawnRequest request;
    request.exe = box.executable();
    request.args = {"--rom", guest_rom(rom)};
    request.env = std::move(env);
    request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
    request.cwd = box.dir();
    request.out_path = output_path_;
    request.timeout_seconds = 300;
    thread_ = std::thread([this, request] { status_ = spawn_and_wait(request).status; });
}

HostCopy::~HostCopy() {
    if (thread_.joinable())
        if (int pid = stopped_pid(output())) kill(pid, SIGCONT);
    finish();
}

std::string HostCopy::output() const { return read_file(output_path_); }

bool HostCopy::wait_for(const std::string &text) const {
    for (int tries = 0; tries < 2400; tries++) {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int HostCopy::wait_stopped() const { return wait_for("stopped at ") ? stopped_pid(output()) : 0; }

int HostCopy::finish() {
    if (thread_.joinable()) thread_.join();
    return status_;
}
