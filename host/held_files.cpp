// The start's lines about held settings writes: a held file holds the whole
// file as one run wanted it, written while another copy of the game held
// the file too long, so what it adds is told line by line against the file
// as it is now (with the section each line stands in).
#include "host/held_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform_file.h"

namespace {

const size_t kMaxHeldBytes = 16u << 20;
const size_t kLinesShown = 6;

// The file's lines; an empty `why` when it was read, else why it cannot be.
std::vector<std::string> lines_of(const char *path, std::string *why = nullptr) {
    char *data = nullptr;
    size_t size = 0;
    std::vector<std::string> lines;
    const int status = platform_read_regular_file(path, kMaxHeldBytes, &data, &size);
    if (status == PLATFORM_FILE_OK) lines = split_lines_crlf(std::string(data, size));
    else if (why) *why = status == PLATFORM_FILE_FAILED ? std::strerror(errno) : platform_file_status_text(status);
    std::free(data);
    return lines;
}

bool is_blank(const std::string &line) { return line.find_first_not_of(" \t") == std::string::npos; }

bool is_section(const std::string &line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '[';
}

// The held file's lines the file lacks, each after its section; `why`
// says why the held file cannot be read (then nothing is known of it).
std::vector<std::string> lines_added(const char *held, const char *path, std::string *why) {
    std::set<std::string> have;
    for (const std::string &line : lines_of(path)) have.insert(line);
    std::vector<std::string> added;
    std::string section;
    for (const std::string &line : lines_of(held, why)) {
        if (is_section(line)) {
            section = line;
            continue;
        }
        if (is_blank(line) || have.count(line)) continue;
        added.push_back(section.empty() ? line : section + " " + line);
    }
    return added;
}

struct Report {
    const char *path;
};

void say_held(const char *held, void *context) {
    const char *path = static_cast<Report *>(context)->path;
    std::string why;
    const std::vector<std::string> added = lines_added(held, path, &why);
    if (!why.empty()) {
        // What it holds is unknown: never called deletable.
        std::fprintf(stderr,
                     "[held] %s holds a write of %s that another copy of the game held too long; it cannot be read "
                     "(%s), so it is not compared with %s: look at it before you delete it\n",
                     held, path, why.c_str(), path);
        return;
    }
    if (added.empty()) {
        std::fprintf(stderr,
                     "[held] %s holds a write of %s that another copy of the game held too long; it holds nothing %s "
                     "lacks now, so it can be deleted\n",
                     held, path, path);
        return;
    }
    std::string shown;
    for (size_t i = 0; i < added.size() && i < kLinesShown; i++) shown += (i ? "; \"" : "\"") + added[i] + "\"";
    if (added.size() > kLinesShown) shown += " and " + std::to_string(added.size() - kLinesShown) + " more";
    std::fprintf(stderr,
                 "[held] %s holds a write of %s that another copy of the game held too long, with %zu line%s %s "
                 "lacks: %s. To use it, copy those lines into %s (or, with no copy of the game running, rename it to "
                 "%s); then delete it\n",
                 held, path, added.size(), added.size() == 1 ? "" : "s", path, shown.c_str(), path, path);
}

}  // namespace

int held_files_report(const char *path) {
    if (!path || !*path) return 0;
    Report report = {path};
    const int count = platform_list_held_files(path, say_held, &report);
    if (count) std::fflush(stderr);
    return count;
}
