// Copies of the test host run side by side: each in the background in a
// sandbox's folder with an output file of its own, so that several can
// share one saves folder while a test stops, continues or kills them.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_run.h"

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
