// The start's lines about saves kept under a name of their own beside
// save.srm (see battery_kept.h). What a kept save holds is told by its
// bytes, never by its time: one with the same bytes as a save in place (a
// second name a killed exit left, or a backup's copy swapped out) keeps
// nothing that is not kept already.
#include "play/battery_kept.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_file.h"

namespace {

const size_t kMaxKeptBytes = 16u << 20;

struct Save {
    std::string path;
    std::string bytes;
};

// The file's bytes; false with `why` set when it cannot be read, and false
// with `why` empty when nothing is there.
bool bytes_of(const std::string &path, std::string &bytes, std::string &why) {
    char *data = nullptr;
    size_t size = 0;
    const int status = platform_read_regular_file(path.c_str(), kMaxKeptBytes, &data, &size);
    if (status == PLATFORM_FILE_OK)
        bytes.assign(data, size);
    else if (status != PLATFORM_FILE_MISSING)
        why = status == PLATFORM_FILE_FAILED ? std::strerror(errno) : platform_file_status_text(status);
    std::free(data);
    return status == PLATFORM_FILE_OK;
}

// The kept saves of `base`, "<base>.replaced-2" before "<base>.replaced-10".
std::vector<std::string> kept_of(const std::string &base) {
    std::vector<std::string> kept;
    platform_list_kept_files(
        base.c_str(), "replaced",
        [](const char *path, void *list) { static_cast<std::vector<std::string> *>(list)->push_back(path); }, &kept);
    std::sort(kept.begin(), kept.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return kept;
}

// A kept save to remove as a copy of `same`, checked again under save.srm's
// publish lock: another copy's exit sets save.srm aside under that lock and
// then renames its own save there, so a kept save read between the two
// holds the same bytes as save.srm only for that moment.
struct Removal {
    std::string kept, same;
    enum { removed, differs, failed } outcome = differs;
    int err = 0;
};

void remove_if_same(void *context) {
    Removal &r = *static_cast<Removal *>(context);
    std::string kept, same, why;
    if (!bytes_of(r.kept, kept, why) || !bytes_of(r.same, same, why) || kept != same) return;
    if (unlink(r.kept.c_str()) == 0) {
        r.outcome = Removal::removed;
    } else {
        r.outcome = Removal::failed;
        r.err = errno;
    }
}

// Whether the two names lead to one file: a kept save that is save.srm's
// own file is the second name an exit gives save.srm before it puts its own
// save there, with no lock held between the two.
bool one_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int battery_kept_report(const char *save_path, int alone) {
    if (!save_path || !*save_path) return 0;
    const std::string save = save_path;
    const char *slash = std::strrchr(save_path, '/');
    const char *save_name = slash ? slash + 1 : save_path;
    // What a kept save is compared with: save.srm, then each kept save
    // named before it that stays. The backup counts only for the kept
    // copies of a backup: another copy's whole save whose bytes are only at
    // save.srm.bak would go with the next exit's rotation.
    std::vector<Save> in_place;
    auto add_in_place = [&](const std::string &path, size_t at) {
        Save s{path, ""};
        std::string why;
        if (bytes_of(path, s.bytes, why)) in_place.insert(in_place.begin() + (long)at, std::move(s));
    };
    add_in_place(save, 0);
    int count = 0;
    for (const std::string &base : {save, save + ".bak"}) {
        if (base != save) add_in_place(base, in_place.empty() ? 0 : 1);
        for (const std::string &path : kept_of(base)) {
            const char *kept = path.c_str();
            std::string bytes, why;
            const bool read = bytes_of(path, bytes, why);
            // Gone since the listing: nothing is left to name; nor is an
            // empty file, the claim of a move to that free name that a kill
            // left, which holds no save.
            if ((!read && why.empty()) || (read && bytes.empty())) continue;
            count++;
            if (!read) {
                std::fprintf(stderr,
                             "[saves] %s holds a save kept aside when two copies of the game (or the game and another "
                             "program) wrote %s at once; it cannot be read (%s), so it is not compared with the saves "
                             "in place: look at it before you delete it\n",
                             kept, base.c_str(), why.c_str());
                continue;
            }
            const auto same =
                std::find_if(in_place.begin(), in_place.end(), [&](const Save &s) { return s.bytes == bytes; });
            Removal removal{path, same == in_place.end() ? std::string() : same->path};
            // A copy that started while this start held the folder alone
            // (it waited for this one in vain) may be inside its exit's
            // publish: removing is checked again under the publish lock.
            // Nor is one removed that is the file at save.srm itself: the exit
            // that set it aside may be about to put its own save there.
            const bool locked = same != in_place.end() && alone && !one_file(path, same->path) &&
                                platform_under_publish_lock(save_path, remove_if_same, &removal) == PLATFORM_FILE_OK;
            if (same == in_place.end() || (locked && removal.outcome == Removal::differs)) {
                std::fprintf(stderr,
                             "[saves] %s holds a save kept aside when two copies of the game (or the game and another "
                             "program) wrote %s at once; to play it, close every copy of the game and rename it to "
                             "%s (rename the %s there first to keep that one too)\n",
                             kept, base.c_str(), save_path, save_name);
                in_place.push_back(Save{path, std::move(bytes)});
            } else if (!locked) {
                std::fprintf(stderr,
                             "[saves] %s holds the same save as %s, so it can be deleted; it is left as it is while "
                             "another copy of the game may be using the folder\n",
                             kept, same->path.c_str());
            } else if (removal.outcome == Removal::removed) {
                std::fprintf(stderr, "[saves] %s holds the same save as %s; it is removed\n", kept, same->path.c_str());
            } else {
                std::fprintf(stderr,
                             "[saves] %s holds the same save as %s, so it can be deleted; it cannot be removed (%s)\n",
                             kept, same->path.c_str(), std::strerror(removal.err));
            }
        }
    }
    if (count) std::fflush(stderr);
    return count;
}
