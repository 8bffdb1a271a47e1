// Copies of the test host let go one step at a time: each runs with the
// stop switch at every step of a crash-safe replace (TALVEX_TEST_STOP_EVERY),
// and the test continues, kills or waits for one copy while every other is
// stopped or ended, so an order of their steps is the test's choice and the
// same order gives the same run.
#pragma once

#include <string>
#include <vector>

#include "tests/support/host_run.h"

class StepCopy {
public:
    // Starts nothing yet: `rom` is the guest, `env` its environment entries
    // (as HostSandbox::run adds them; the stop switch is added).
    StepCopy(const HostSandbox &box, const std::string &name, const std::string &rom, std::vector<std::string> env);
    // A copy still running or stopped is killed.
    ~StepCopy();
    StepCopy(const StepCopy &) = delete;
    StepCopy &operator=(const StepCopy &) = delete;

    // Starts it and waits until it stops at its first step or ends; false
    // when it could not start or neither came within two minutes.
    bool start();
    // Lets it go to its next step (or its end) and waits for that.
    bool step();
    // The two halves of step, so that several copies are let go at once
    // (continued one right after the other) before the test waits for each.
    bool release();
    bool settle() { return wait(); }
    // Steps until it stops at `step` (its `nth` passing from now) or ends;
    // true when it stopped there.
    bool run_until(const std::string &step, int nth = 1);
    // Runs it to its end.
    bool run_to_end();
    // Kills it (SIGKILL) where it is stopped.
    void kill_now();

    bool started() const { return pid_ > 0; }
    bool stopped() const { return stopped_; }
    bool ended() const { return ended_; }
    int status() const { return status_; }  // 128 + signal when one ended it
    int pid() const { return pid_; }
    const std::string &at() const { return at_; }  // the step it is stopped at
    std::string output() const;

private:
    bool wait();

    std::string exe_, dir_, rom_, output_path_;
    std::vector<std::string> env_;
    int pid_ = -1;
    bool stopped_ = false, ended_ = false;
    int status_ = -1;
    std::string at_;
};
