// The writer's mark in a temp's name and the temp's random letters: who
// wrote a temp, and whether that writer still runs, where the file system
// takes no lock to tell. What a temp is taken for is the save temps' part.
#include "platform/platform_file_internal.h"

#include <errno.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_file.h"

namespace platform_file_posix {

const char kTempLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Six random letters for a temp name; the clock and pid stand in when the
// kernel's generator is unavailable (O_EXCL keeps even a guessed name safe).
void unique_suffix(char out[7]) {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != (ssize_t)sizeof bytes) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long mix = (unsigned long)ts.tv_nsec * 2654435761u ^ (unsigned long)getpid() ^ (unsigned long)ts.tv_sec;
        for (unsigned char &b : bytes) b = (unsigned char)(mix >>= 5);
    }
    for (int i = 0; i < 6; i++) out[i] = kTempLetters[bytes[i] % (sizeof kTempLetters - 1)];
    out[6] = 0;
}

// The six letters unique_suffix makes.
int is_temp_suffix(const char *rest) {
    return std::strlen(rest) == 6 && std::strspn(rest, kTempLetters) == 6;
}

// The writer's mark in a temp's name, so that where the file system takes
// no lock a later run can still tell whether the temp's writer runs:
// "<machine>.<pidns>.<pid>.<start>", sixteen hex digits naming the machine
// in its boot (its machine id with its boot id), the inode of the writing
// process's pid namespace in hex, the process's id there and its start time
// (clock ticks after boot, which tell a process from a later one given the
// same id). A writer is judged only from the same machine, boot and pid
// namespace: anywhere else its process id names another process or none
// (another machine on a shared folder, whatever its host name; a
// container), and an earlier boot of this machine cannot be told from
// another machine that was given the same machine id. Empty where any of
// them cannot be read, or where /proc is not of this process's own pid
// namespace (its process ids are then not the ones the mark would give): the
// temp then has a name without a mark, which no run can decide.
unsigned long long fnv(const char *text, size_t size) {
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++) hash = (hash ^ (unsigned char)text[i]) * 1099511628211ull;
    return hash;
}

const char kHexDigits[] = "0123456789abcdef";

// True when `text` is 1 to `most` characters of `set`.
bool made_of(const std::string &text, const char *set, size_t most) {
    return !text.empty() && text.size() <= most && std::strspn(text.c_str(), set) == text.size();
}

// The first line of a small file of the system, or "".
std::string first_line(const char *path) {
    char *text = nullptr;
    size_t size = 0;
    std::string line;
    if (platform_read_regular_file(path, 4096, &text, &size) == PLATFORM_FILE_OK)
        line.assign(text, std::strcspn(text, "\n"));
    std::free(text);
    return line;
}

// Where this process's ids hold, as a mark's first two parts: "<machine and
// boot>.<pid namespace>" (see fnv above). False where any cannot be had.
bool writer_place(std::string &place) {
    auto is_machine_id = [](const std::string &id) {
        return id.size() == 32 && made_of(id, "0123456789abcdefABCDEF", 32);
    };
    std::string machine = first_line("/etc/machine-id");
    if (!is_machine_id(machine)) machine = first_line("/var/lib/dbus/machine-id");
    const std::string boot = first_line("/proc/sys/kernel/random/boot_id");
    if (!is_machine_id(machine) || boot.empty()) return false;
    struct stat ns;
    char self[32];
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    if (n <= 0 || stat("/proc/self/ns/pid", &ns) != 0) return false;
    self[n] = 0;
    if (std::strtol(self, nullptr, 10) != (long)getpid()) return false;
    const std::string both = machine + "\n" + boot;
    char text[48];
    std::snprintf(text, sizeof text, "%016llx.%llx", fnv(both.data(), both.size()), (unsigned long long)ns.st_ino);
    place = text;
    return true;
}

enum ProcessStart { PROCESS_RUNS, PROCESS_GONE, PROCESS_UNKNOWN };

// The start time of process `pid` of this pid namespace: GONE when no such
// process runs, UNKNOWN when /proc does not say (one that /proc hides from
// this user still runs).
int process_start(long pid, unsigned long long &start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char *stat_text = nullptr;
    size_t size = 0;
    const int status = platform_read_regular_file(path, 4096, &stat_text, &size);
    if (status == PLATFORM_FILE_MISSING)
        return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM) ? PROCESS_UNKNOWN : PROCESS_GONE;
    if (status != PLATFORM_FILE_OK) return PROCESS_UNKNOWN;
    // The fields after the command name in parentheses (which may hold
    // spaces): the state is the third field, the start time the 22nd.
    const char *field = std::strrchr(stat_text, ')');
    int found = PROCESS_UNKNOWN;
    for (int n = 2; field && *field; n++) {
        field = std::strchr(field + 1, ' ');
        if (!field) break;
        if (n == 21) {
            char *end = nullptr;
            start = std::strtoull(field + 1, &end, 10);
            if (end != field + 1) found = PROCESS_RUNS;
            break;
        }
    }
    std::free(stat_text);
    return found;
}

// This process's mark followed by a dash, or "" (see fnv above).
std::string writer_mark() {
    std::string place;
    unsigned long long start = 0;
    const long pid = (long)getpid();
    if (!writer_place(place) || process_start(pid, start) != PROCESS_RUNS) return "";
    return place + "." + std::to_string(pid) + "." + std::to_string(start) + "-";
}

// The dot-separated fields of a writer's mark.
std::vector<std::string> mark_fields(const std::string &mark) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t dot; (dot = mark.find('.', at)) != std::string::npos; at = dot + 1)
        fields.push_back(mark.substr(at, dot - at));
    fields.push_back(mark.substr(at));
    return fields;
}

// The parts of a writer's mark: where its ids hold (as writer_place gives
// it), the process id and its start time. False for anything else: a mark
// damaged or cut short, or an older build's.
bool parse_writer_mark(const std::string &mark, std::string &place, long &pid, unsigned long long &start) {
    const std::vector<std::string> fields = mark_fields(mark);
    if (fields.size() != 4 || fields[0].size() != 16 || !made_of(fields[0], kHexDigits, 16) ||
        !made_of(fields[1], kHexDigits, 16) || !made_of(fields[2], "0123456789", 9) ||
        !made_of(fields[3], "0123456789", 19))
        return false;
    place = fields[0] + "." + fields[1];
    pid = std::strtol(fields[2].c_str(), nullptr, 10);
    start = std::strtoull(fields[3].c_str(), nullptr, 10);
    return pid > 0;
}

// An older build's mark, "<host><boot>.<pid>.<start>", which named the
// machine by its host name: its temp is still one of the target's, but no
// run can decide its writer.
bool is_older_mark(const std::string &mark) {
    const std::vector<std::string> fields = mark_fields(mark);
    return fields.size() == 3 && fields[0].size() == 16 && made_of(fields[0], kHexDigits, 16) &&
           made_of(fields[1], "0123456789", 19) && made_of(fields[2], "0123456789", 19);
}

// Splits what follows "<target>.tmp-" in a temp's name into the digest of
// the file it was to replace and its writer's mark, each empty where the
// name holds none that parses: "<digest>-<mark>-XXXXXX" as a save's write
// names it, "<mark>-XXXXXX" as any other does, "<digest>-XXXXXX" and
// "XXXXXX" as older builds did (or with an older build's mark, which counts
// as none). True for those names; false for any other (a name cut short or
// changed), whose digest and mark are taken as far as they parse: a mark
// that does not parse counts as none, so where the file system takes no
// lock no run can decide that temp's writer.
bool parse_temp_rest(const char *rest, std::string &digest, std::string &mark) {
    digest.clear();
    mark.clear();
    std::vector<std::string> parts;
    const char *at = rest;
    for (const char *dash; (dash = std::strchr(at, '-')); at = dash + 1) parts.emplace_back(at, dash);
    if (!parts.empty() && parts.front().size() == 16 && made_of(parts.front(), kHexDigits, 16)) {
        digest = parts.front();
        parts.erase(parts.begin());
    }
    std::string place;
    long pid = 0;
    unsigned long long start = 0;
    if (parts.size() == 1 && parse_writer_mark(parts.front(), place, pid, start)) mark = parts.front();
    const bool marked = parts.empty() || !mark.empty() || (parts.size() == 1 && is_older_mark(parts.front()));
    return is_temp_suffix(at) && marked;
}

// Whether the writer a mark names still runs. Only where machine, boot and
// pid namespace are all the mark's is its process looked at: it is gone
// when no process of its id and start time runs now. Unknown anywhere
// else, and for a mark that does not parse.
int mark_state(const std::string &mark) {
    std::string marked, here;
    long pid = 0;
    unsigned long long start = 0, now = 0;
    if (!parse_writer_mark(mark, marked, pid, start) || !writer_place(here) || marked != here)
        return PLATFORM_WRITER_UNKNOWN;
    const int running = process_start(pid, now);
    if (running == PROCESS_UNKNOWN) return PLATFORM_WRITER_UNKNOWN;
    return running == PROCESS_RUNS && now == start ? PLATFORM_WRITER_RUNS : PLATFORM_WRITER_GONE;
}

// Whether the writer a temp's name marks still runs (mark_state); unknown
// for a name without a mark.
int writer_state(const char *temp) {
    const char *name = std::strrchr(temp, '/');
    name = name ? name + 1 : temp;
    const char *tmp = nullptr;
    for (const char *at = std::strstr(name, ".tmp-"); at; at = std::strstr(at + 1, ".tmp-")) tmp = at;
    if (!tmp) return PLATFORM_WRITER_UNKNOWN;
    std::string digest, mark;
    parse_temp_rest(tmp + 5, digest, mark);
    return mark_state(mark);
}

// This process's writer mark, noted outside any handler for the replaces
// that allocate nothing; a forked child has another process id and so no
// mark of its own here.
namespace {
struct NotedMark {
    long pid = 0;
    char text[160] = "";
} g_noted_mark;
}  // namespace

const char *noted_writer_mark() { return g_noted_mark.pid == (long)getpid() ? g_noted_mark.text : ""; }

}  // namespace platform_file_posix

using namespace platform_file_posix;

void platform_note_writer_mark(void) {
    const std::string mark = writer_mark();
    if (mark.size() >= sizeof g_noted_mark.text) return;
    std::memcpy(g_noted_mark.text, mark.c_str(), mark.size() + 1);
    g_noted_mark.pid = (long)getpid();
}

void platform_writer_mark(char *out, size_t size) {
    if (!out || !size) return;
    std::string mark = writer_mark();
    if (!mark.empty()) mark.pop_back();  // the dash that follows it in a temp's name
    std::snprintf(out, size, "%s", mark.size() < size ? mark.c_str() : "");
}

int platform_writer_state(const char *mark) { return mark_state(mark ? mark : ""); }
