// Copies of the test host run side by side: each in the background in a
// sandbox's folder with an output file of its own, so that several can
// share one saves folder while a test stops, continues or kills them.
#pragma once

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_run.h"

// The environment entries that preload a flock failing with ENOLCK, as on a
// network folder whose lock service is not running.
std::vector<std::string> no_lock_env();

// Where a test starts another copy that this machine's processes must not
// take for one of their own: another pid namespace with its own /proc, or a
// private mount namespace where the boot id, or the machine id and the boot
// id, are another's (two machines of one default host name on a shared
// folder).
enum class Elsewhere { PidNamespace, OtherBoot, OtherMachine };
const std::vector<Elsewhere> &every_elsewhere();
// The name of a test row for it ("another_pid_namespace", ...).
const char *elsewhere_name(Elsewhere where);
void PrintTo(Elsewhere where, std::ostream *out);
// The runner (see HostSandbox::run) that starts a copy there, with the ids
// it binds written in `folder`; empty with `why` set where this machine
// refuses it (no unshare, no rights to make namespaces or mounts, no
// machine id).
std::vector<std::string> elsewhere_runner(Elsewhere where, const std::string &folder, std::string &why);

// The pid a copy stopped by the test host's stop switch gave ("stopped at
// <step>: pid <pid>"), or 0.
int stopped_pid(const std::string &output);

class HostCopy {
public:
    // Runs the sandbox's test host with the guest `rom` and these
    // environment entries (as HostSandbox::run adds them).
    HostCopy(const HostSandbox &box, const std::string &name, std::vector<std::string> env,
             const std::string &rom = "battery_count.sfc");
    // A copy that a failed check left stopped goes on first, so the join
    // does not wait out its time limit.
    ~HostCopy();
    HostCopy(const HostCopy &) = delete;
    HostCopy &operator=(const HostCopy &) = delete;

    std::string output() const;
    // Waits up to two minutes for the text in the output; false when it
    // never came.
    bool wait_for(const std::string &text) const;
    // The pid it gave once stopped (waits as wait_for does), or 0.
    int wait_stopped() const;
    // Its exit status (128 + signal when a signal ended it).
    int finish();

private:
    std::string output_path_;
    int status_ = -1;
    std::thread thread_;
};
