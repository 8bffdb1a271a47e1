/* Shared inside platform/ by the POSIX file modules: the atomic writer
 * (platform_file_posix.cpp) and the parts it publishes through, each in a
 * file of its own (writer marks, save temps, the publish lock, held files,
 * free names, the exchange). Nothing outside platform/ includes this. */
#ifndef TALVEX_PLATFORM_FILE_INTERNAL_H
#define TALVEX_PLATFORM_FILE_INTERNAL_H

#include <sys/types.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

namespace platform_file_posix {

/* platform_file_posix.cpp: paths and errors. */
int status_from_errno(int err);
// Whether `path` names no file at all (null or empty): then errno is ENOENT
// and `status` PLATFORM_FILE_MISSING, as an open of a missing file reports.
bool no_path(const char *path, int &status);
std::string folder_of(const std::string &path);
bool resolve_links(const char *path, std::string &out);

/* writer_mark_posix.cpp: temp names and who wrote them. */
extern const char kTempLetters[];
void unique_suffix(char out[7]);
std::string writer_mark();
const char *noted_writer_mark();
bool parse_temp_rest(const char *rest, std::string &digest, std::string &mark);
int writer_state(const char *temp); /* PLATFORM_WRITER_* */
bool parse_writer_mark(const std::string &mark, std::string &place, long &pid, unsigned long long &start);
int mark_state(const std::string &mark); /* PLATFORM_WRITER_* */

/* save_temps_posix.cpp: leftovers of other writes and the digest of a file. */
int remove_temp_leftovers(const std::string &target);
// The digest of nothing there, which an empty file has too: a save is never
// empty, and an empty file at a save's name is a free name's claim.
extern const char kNoFileDigest[];
bool digest_of(const char *path, char digest[17]);
bool digest_of_fd(int fd, char digest[17]);

/* publish_lock_posix.cpp: a new temp's lock and the publish lock. */
int lock_new_temp(int fd, const char *temp);

// The publish lock of a file: the lock of the file at its name, so no file
// is added beside it. `exists` false: nothing was there, and the publish
// takes the name only while it is free.
// Where the file system takes no flock, the lock is the name's lock folder
// (`dir`, see lock_dir_take) and `fd` the file found at the name, held open
// so that it is known by that descriptor.
struct PublishLock {
    int fd = -1;
    bool exists = false;
    std::string dir;
};

enum PublishLockResult { PUBLISH_LOCKED, PUBLISH_NO_LOCK, PUBLISH_TIMED_OUT, PUBLISH_FAILED };

bool wait_for_lock(const struct timespec &start);
bool leads_to(const std::string &path, int fd);
int lock_named(const std::string &path, int fd);
void publish_unlock(PublishLock &lock);
int publish_lock_take(const std::string &target, PublishLock &lock);

/* lock_dir_posix.cpp: a name's lock where the file system takes no flock. */
// Takes the lock folder "<name>.lock" (LOCKED, `held` its path; again by
// the thread that holds it: each take is let go once), waiting at most the
// lock wait for a process that holds it (TIMED_OUT, EWOULDBLOCK; with
// `wait_key`, a holder this run waited for in vain already is not waited
// for again). NO_LOCK where none can be had: no writer mark, a folder that
// takes no new entry, or something at the name that this program did not
// make, which stays as it is.
int lock_dir_take(const std::string &name, std::string &held, const std::string *wait_key);
void lock_dir_release(std::string &held);
// Whether a flock in `folder` was refused in this process already: its
// locks are lock folders, and no lock file is made there to find it out.
bool flock_refused_in(const std::string &folder);
void note_flock_refused(const std::string &folder);

/* held_files_posix.cpp: what this run knows of targets held too long. */
extern thread_local bool t_held_waited;
// A step run under a publish lock that waited for it in vain hands that
// wait on to the publish of the same write that follows, which then does not
// wait again and says it waited (platform_under_publish_lock).
extern thread_local bool t_held_wait_handed;
extern thread_local std::string t_held_temp;
bool held_still_locked(const std::string &target, const struct stat &st);
void held_set_locked(const std::string &target, const struct stat *st);
std::string held_own_file(const std::string &target);
void held_set_own(const std::string &target, const std::string &own, int fd);

/* platform_file_posix.cpp: replaces this run's own held file of `target`
 * with the bytes, as a held write keeps its bytes (PLATFORM_FILE_OK once
 * they are kept). */
int keep_held_bytes(const std::string &target, const std::string &bytes);

/* free_name_posix.cpp: a move that never replaces. */
int move_without_replacing(const char *path, const char *name);

/* exchange_posix.cpp: a save's publish without a lock, and the file its
 * step checked (platform_save_check). */
// The file a save's publish step last checked: noted, and the file there,
// held open from the look to the decision on what an exchange swaps out (an
// open file's inode number is never another file's meanwhile); -1 when
// nothing readable was there. A write made inside another's step (a
// backup's copy) leaves the outer write's as it found it.
struct CheckedFile {
    bool noted = false;
    int fd = -1;
};
extern thread_local CheckedFile t_checked;
void checked_forget();
void checked_note_at(const std::string &target);
// Whether the file at `path` (not followed) is the file open as `fd`, which
// its caller holds open, so its inode number names no other file.
bool is_open_file(int fd, const char *path);
int swap_without_lock(const std::string &temp, const std::string &target, const char *began_from);
void keep_swapped_out(const std::string &out, const std::string &target);
// Takes this run's claim (open as `claim`) off the name `at`, where another
// copy may have put a file of its own since: see exchange_posix.cpp.
void take_claim_back(const char *at, int claim, const char *name);

}  // namespace platform_file_posix

#endif
