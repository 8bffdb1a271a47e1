// Held notes go at the end of the held file, which only this run writes
// (its later held writes carry them over): appended and flushed, each a
// change the last note of its key does not say yet. Where the held write
// of one writer left out what other writers of the same file in this run
// keep held there (its bytes are made to the file as it stands), their
// changes are put back into it first, so the held file holds every held
// change of the run.
#include "platform/held_notes.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "platform/platform_file.h"
#include "platform/platform_file_internal.h"

namespace {

bool read_held(const std::string &name, std::string &held) {
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(name.c_str(), 16u << 20, &data, &size) != PLATFORM_FILE_OK) return false;
    held.assign(data, size);
    std::free(data);
    return true;
}

std::string note_lines(const std::string &held, const std::vector<HeldChange> &due) {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long stamp = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
    std::string text = !held.empty() && held.back() != '\n' ? "\n" : "";
    for (const HeldChange &change : due) text += held_change_note(change, stamp) + "\n";
    return text;
}

int append_notes(const std::string &name, const std::string &held, const std::vector<HeldChange> &due) {
    if (due.empty()) return 0;
    const std::string text = note_lines(held, due);
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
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

}  // namespace

int platform_note_held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                               const std::vector<SettingsRow> &mine, bool shared) {
    char name[4096] = "";
    platform_write_held_name(name, sizeof name);
    if (!name[0]) return 0;
    std::string held;
    if (!read_held(name, held)) return -1;
    const std::vector<std::string> lines = split_lines_crlf(held);
    const std::vector<HeldChange> due = held_notes_due(lines, format, base, mine, shared);
    const std::vector<HeldChange> others = held_changes_of_others(lines, format, base, mine, shared);
    if (others.empty()) return append_notes(name, held, due);
    // The held file is this run's own, named "<target>.held-N" beside the
    // file it keeps a write of: replaced whole, as a held write replaces it.
    const std::string text = held_changes_applied(format, held, others);
    if (text == held) return append_notes(name, held, due);
    const std::string own = name;
    const std::string target = own.substr(0, own.rfind(".held-"));
    if (platform_file_posix::keep_held_bytes(target, text + note_lines(text, due)) != PLATFORM_FILE_OK) return -1;
    return (int)due.size();
}

int platform_note_held_published(const char *path, const SettingsFormat &format, const std::vector<SettingsRow> &base,
                                 const std::vector<SettingsRow> &mine, bool shared) {
    std::string target;
    if (!path || !*path || !platform_file_posix::resolve_links(path, target)) return 0;
    const std::string own = platform_file_posix::held_own_file(target);
    std::string held;
    if (own.empty() || !read_held(own, held)) return 0;
    return append_notes(own, held, held_published_due(split_lines_crlf(held), format, base, mine, shared));
}
