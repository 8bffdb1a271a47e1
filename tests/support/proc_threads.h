// What a process of a test is doing, read from /proc without a debugger:
// for a wait that gives up, the threads of the program it waited on.
#pragma once

#include <string>
#include <vector>

// The processes whose executable is `exe` (a path as /proc shows it), in
// the order of their ids: a host started from a test's copy of it, the one
// it restarts and the children it forks.
std::vector<int> processes_running(const std::string &exe);

// The parent of a process, 0 when it cannot be read.
int process_parent(int pid);

// One block per thread: its id, name, state, the kernel function it waits
// in and its system call (/proc/<pid>/task/<tid>/stat, wchan, syscall),
// the kernel stack where it can be read, and the user stacks of all
// threads with their function names when eu-stack is installed.
std::string thread_report(int pid);
