// Background copies of the test host for the tests of copies that share a
// saves folder.
#include "tests/support/host_copy.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/spawn.h"
#include "support/test_files.h"

// Starts test hosts on background threads and builds command prefixes that make a host appear to
// run on another machine, another boot or in another pid namespace. elsewhere_runner hands out a
// prefix only after a probe program has run through it with status 0. A HostCopy blocks its thread
// in spawn_and_wait while the test follows the copy through its output file: wait_for polls that
// file and stopped_pid takes the pid from it. finish joins the thread before it reads the status
// that the thread wrote.
std::vector<std::string> no_lock_env() {
    return {"LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_lock_shim.so",
            "TALVEX_SHIM_FLOCK_ERRNO=ENOLCK", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

const std::vector<Elsewhere> &every_elsewhere() {
    static const std::vector<Elsewhere> all = {Elsewhere::PidNamespace, Elsewhere::OtherBoot, Elsewhere::OtherMachine};
    return all;
}

const char *elsewhere_name(Elsewhere where) {
    switch (where) {
    case Elsewhere::PidNamespace: return "another_pid_namespace";
    case Elsewhere::OtherBoot: return "another_boot_id";
    case Elsewhere::OtherMachine: return "another_machine_id_and_boot_id";
    }
    return "";
}

void PrintTo(Elsewhere where, std::ostream *out) { *out << elsewhere_name(where); }

std::vector<std::string> elsewhere_runner(Elsewhere where, const std::string &folder, std::string &why) {
    const std::string unshare = "/usr/bin/unshare";
    why.clear();
    if (access(unshare.c_str(), X_OK) != 0) {
        why = "no " + unshare + " to make a namespace";
        return {};
    }
    std::vector<std::string> runner;
    if (where == Elsewhere::PidNamespace) {
        // unshare itself stays in the old pid namespace and only its children enter the new one,
        // hence --fork. --mount-proc gives them a /proc that matches, and --kill-child ends the
        // child when unshare dies.
        runner = {unshare, "--pid", "--fork", "--kill-child", "--mount-proc"};
    } else {
        // The binds are made in a mount namespace of the copy's own, so no
        // other process of the machine sees them; the mount runs without a
        // preloaded shim the copy is given.
        std::string binds;
        std::vector<std::string> files;
        auto bind = [&](const std::string &id, const std::string &over) {
            const std::string file = folder + "/." + std::to_string(files.size()) + "_id";
            write_file(file, id + "\n");
            files.push_back(file);
            // The count already includes this file, so it is the file's positional parameter in
            // the script: the first bind reads "$1", the second "$2".
            binds += "LD_PRELOAD= mount --bind \"$" + std::to_string(files.size()) + "\" " + over + " && ";
        };
        bind("0c0ffee0-1234-4abc-8def-0123456789ab", "/proc/sys/kernel/random/boot_id");
        if (where == Elsewhere::OtherMachine) {
            const char *machine_id = access("/etc/machine-id", F_OK) == 0                ? "/etc/machine-id"
                                     : access("/var/lib/dbus/machine-id", F_OK) == 0 ? "/var/lib/dbus/machine-id"
                                                                                       : nullptr;
            if (!machine_id) {
                why = "this machine has no machine id to stand another's in for";
                return {};
            }
            bind("0123456789abcdef0123456789abcdef", machine_id);
        }
        // The final "sh" becomes $0, the id files follow from $1, and the caller appends the
        // program after them. With two binds, "shift 2" leaves just the program and its arguments
        // in "$@". The && chain keeps the program from starting under the real ids when a mount
        // fails.
        runner = {unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                  binds + "shift " + std::to_string(files.size()) + " && exec \"$@\"", "sh"};
        runner.insert(runner.end(), files.begin(), files.end());
    }
    // Tried once with a program that does nothing.
    SpawnRequest probe;
    // The probe goes through the whole prefix, so a refused namespace or a failed mount shows up
    // here as a nonzero status, with its message in the probe's output for `why`.
    probe.exe = runner[0];
    probe.args.assign(runner.begin() + 1, runner.end());
    probe.args.push_back("/bin/true");
    probe.out_path = folder + "/.elsewhere_probe";
    probe.timeout_seconds = 60;
    if (spawn_and_wait(probe).status != 0) {
        why = std::string("this machine refuses to start a program in ") + elsewhere_name(where) + ": " +
              read_file(probe.out_path);
        return {};
    }
    return runner;
}

int stopped_pid(const std::string &output) {
    size_t line = output.find("stopped at ");
    size_t at = line == std::string::npos ? line : output.find(": pid ", line);
    // The 6 skips ": pid ", so "stopped at save: pid 42" gives 42. Without either marker the
    // result is 0.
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
    // The request is captured by value because the constructor returns while the thread still uses
    // it. The thread writes status_ through `this`, so the object must outlive it, and the
    // destructor's join ensures that.
    thread_ = std::thread([this, request] { status_ = spawn_and_wait(request).status; });
}

HostCopy::~HostCopy() {
    // A joinable thread means finish has not run yet. After a join the copy has ended and its pid
    // may belong to another process, so no signal is sent then.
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
    // The join makes the thread's write to status_ visible here. A second call finds nothing to
    // join and returns the same status.
    if (thread_.joinable()) thread_.join();
    return status_;
}
