// Held notes go at the end of the held file, which only this run writes
// (its later held writes carry them over): appended and flushed, each a
// change the last note of its key does not say yet.
#include "platform/held_notes.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "platform/platform_file.h"

int platform_note_held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                               const std::vector<SettingsRow> &mine) {
    char name[4096] = "";
    platform_write_held_name(name, sizeof name);
    if (!name[0]) return 0;
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(name, 16u << 20, &data, &size) != PLATFORM_FILE_OK) return -1;
    const std::string held(data, size);
    std::free(data);
    const std::vector<HeldChange> due = held_notes_due(split_lines_crlf(held), format, base, mine);
    if (due.empty()) return 0;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long stamp = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
    std::string text = !held.empty() && held.back() != '\n' ? "\n" : "";
    for (const HeldChange &change : due) text += held_change_note(change, stamp) + "\n";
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
    return ok ? (int)due.size() : -1;
}
