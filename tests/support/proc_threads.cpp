// Reads a process's threads from /proc for the report of a wait that gave
// up; eu-stack, when installed, adds the user stacks.
#include "support/proc_threads.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/test_files.h"

namespace {

// /proc/<pid>/cmdline ends each argument with a NUL; only those at the end are dropped, so the
// ones between arguments stay in the text.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// Lists process or thread ids, depending on the folder; a folder that cannot be opened gives an
// empty list.
std::vector<int> numbered_entries(const std::string &folder) {
    std::vector<int> ids;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            char *end = nullptr;
            long id = std::strtol(e->d_name, &end, 10);
            // The whole name must be a positive number: "self" parses as 0 and is left out, as are
            // "." and "..".
            if (id > 0 && end && !*end) ids.push_back((int)id);
        }
        closedir(d);
    }
    // readdir promises no order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The name and state fields of a stat line: the name is in parentheses
// and may itself hold spaces and parentheses.
std::string name_and_state(const std::string &stat) {
    // Searching for the last ")" copes with names that hold one: "7 (a) b) S 1" gives "a) b state
    // S". The state letter stands two places after that parenthesis.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return "?";
    return stat.substr(open + 1, close - open - 1) + " state " + stat[close + 2];
}

// Reads until the command closes its output, then reaps it with pclose; the text is empty when the
// command could not be started.
std::string command_output(const std::string &command) {
    std::string text;
    if (FILE *p = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) text.append(chunk, n);
        pclose(p);
    }
    return text;
}

}  // namespace

std::vector<int> processes_running(const std::string &exe) {
    std::vector<int> found;
    for (int pid : numbered_entries("/proc")) {
        char target[4096];
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        // readlink adds no terminator, so the length n bounds the string. A process that has
        // ended, or whose link may not be read, gives -1 and is passed over.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && exe == std::string(target, (size_t)n)) found.push_back(pid);
    }
    return found;
}

int process_parent(int pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties the match to the start of a line; the 6 added below is the length
    // of "\nPPid:", and atoi skips the white space before the number.
    const size_t at = status.find("\nPPid:");
    return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 6);
}

std::string thread_report(int pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string report = "process " + std::to_string(pid) + ": " + trimmed(read_file(base + "/cmdline")) + "\n";
    for (int tid : numbered_entries(base + "/task")) {
        const std::string task = base + "/task/" + std::to_string(tid);
        report += "  thread " + std::to_string(tid) + " " + name_and_state(read_file(task + "/stat")) + ", wchan " +
                  trimmed(read_file(task + "/wchan")) + ", syscall " + trimmed(read_file(task + "/syscall")) + "\n";
        std::string kernel = trimmed(read_file(task + "/stack"));
        // Indents the further stack lines under their thread. Each newline becomes five
        // characters, and stepping by 5 moves past the newline just inserted, which would
        // otherwise be found again without end.
        for (size_t at = 0; (at = kernel.find('\n', at)) != std::string::npos; at += 5) kernel.replace(at, 1, "\n    ");
        if (!kernel.empty()) report += "    " + kernel + "\n";
    }
    // eu-stack is optional, so it is looked up first; the timeout keeps a stuck one from holding
    // up the report, and its error output lands in the report too.
    if (std::system("command -v eu-stack > /dev/null 2>&1") == 0)
        report += command_output("timeout 60 eu-stack -p " + std::to_string(pid) + " 2>&1");
    return report;
}
