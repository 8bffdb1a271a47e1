// Held notes go at the end of the held file, which only this run writes
// (its later held writes build on it, so the notes stay): appended and
// flushed, a note already there not repeated.
#include "platform/held_notes.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "base/text.h"
#include "platform/platform_file.h"

int platform_note_held_changes(const std::vector<HeldChange> &changes) {
    char name[4096] = "";
    platform_write_held_name(name, sizeof name);
    if (!name[0] || changes.empty()) return 0;
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(name, 16u << 20, &data, &size) != PLATFORM_FILE_OK) return -1;
    const std::string held(data, size);
    std::free(data);
    std::set<std::string> noted;
    for (const std::string &line : split_lines_crlf(held)) {
        HeldChange change;
        long long stamp = 0;
        if (held_change_parse(line, &change, &stamp)) noted.insert(held_change_note(change, 0));
    }
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long stamp = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
    std::string text = !held.empty() && held.back() != '\n' ? "\n" : "";
    int added = 0;
    for (const HeldChange &change : changes) {
        if (!noted.insert(held_change_note(change, 0)).second) continue;
        text += held_change_note(change, stamp) + "\n";
        added++;
    }
    if (!added) return 0;
    const int fd = open(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    const bool ok = done == text.size() && fsync(fd) == 0;
    close(fd);
    return ok ? added : -1;
}
