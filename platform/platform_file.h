/* Safe file access for every layer that reads settings, ROMs and saves or
 * writes files that must survive a crash. Reading opens only regular files
 * and never blocks on a named pipe or device; replacing a file goes through
 * an exclusive temp file beside the real target and a rename, so a crash
 * leaves the old or the new file, never a partial one. Messages are the
 * caller's: these functions return a status and leave errno set. */
#ifndef TALVEX_PLATFORM_PLATFORM_FILE_H
#define TALVEX_PLATFORM_PLATFORM_FILE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PlatformFileStatus {
    PLATFORM_FILE_OK = 0,
    PLATFORM_FILE_MISSING,      /* nothing at the path (or a folder on it is missing) */
    PLATFORM_FILE_NOT_REGULAR,  /* a folder, named pipe, device or socket */
    PLATFORM_FILE_TOO_LARGE,    /* larger than the caller's limit */
    PLATFORM_FILE_FAILED,       /* any other system error; errno says which */
    PLATFORM_FILE_NO_MEMORY,
    PLATFORM_FILE_READ_FAILED   /* opened, but reading failed part-way */
} PlatformFileStatus;

/* A short English reason for the status ("not a regular file", ...). */
const char *platform_file_status_text(int status);

/* Opens the path read-only when it is a regular file (links are followed).
 * The open itself never blocks: a named pipe or device is opened with
 * O_NONBLOCK, seen by fstat and closed again. Returns the descriptor, or -1
 * with *status (optional) saying why. */
int platform_open_regular(const char *path, int *status);

/* Reads a regular file whole into a malloc'd buffer with a NUL after the
 * last byte (the caller frees it). A file above max_bytes (0: no limit) is
 * refused from its size before anything is read. */
int platform_read_regular_file(const char *path, size_t max_bytes, char **data, size_t *size);

/* Replaces the file at `path` with the bytes: a new temp file with a unique
 * name beside the target is created exclusively (never through an existing
 * file or link), written, flushed to disk, renamed over the target, and the
 * folder is flushed. When `path` is a symbolic link the file it points to is
 * replaced, so the link stays a link; an existing target keeps its
 * permissions, with read and write for its owner added. A target that
 * exists but is no regular file is left alone (PLATFORM_FILE_NOT_REGULAR).
 * On failure the old file is untouched.
 *
 * The rule every replace keeps, with any number of copies of the program
 * writing one file: a write's temp file is its own, its lock held from its
 * creation until its rename or removal, and nothing removes or moves a temp
 * whose lock it cannot take. The publish (the caller's last step and the
 * rename it guards) happens under the publish lock of the file: the lock of
 * the file at the target's name, taken after a short, bounded wait and
 * checked to be still the file at that name; where nothing is there yet,
 * the temp takes the name only while it is free (a rename that never
 * replaces), and one that meets a file put there meanwhile starts the
 * publish again under that file's lock. So a later publish of the file by
 * another copy lands after this one, never between its check and its
 * rename. A publish that cannot have the lock in time is not renamed blind:
 * the new bytes stay whole under a name of their own, "<target>.held-N",
 * whose lock the writer keeps while it runs and which no write of another
 * run removes (a start removes one whose changes have all reached the file,
 * under that lock: platform_remove_held_file) (a save's write: at their temp
 * name, locked while this process lives, for the next start to judge)
 * (PLATFORM_WRITE_HELD, platform_write_held_line says where); a later held
 * write of the same run replaces its own held file with bytes that carry
 * its change too, and does not wait again while the file it waited for in
 * vain is locked still. Where the file system takes no lock
 * at all the publish goes on without one, and a temp is decided by its
 * writer instead: every temp's name carries its writer's mark (the machine
 * by its machine id and boot id, the pid namespace, the process id and the
 * process's start time), and a temp whose writer is known to be gone is
 * taken as if its lock had been, which only a run on the same machine, boot
 * and pid namespace can know; one from another machine, boot or pid
 * namespace, of a writer that still runs, or named without a mark that
 * parses (an older build's, a damaged name) stays. Temp files of this target that
 * earlier writes left are removed once the new file is in place, each only
 * when it is taken so (a write that fails leaves them), so one that a
 * killed run had finished whole is never lost before newer bytes have the
 * name, and a running write's temp is never touched.
 *
 * Each step a file system may refuse has a path that keeps the file:
 * - No lock at all (flock fails other than for a holder): the publish goes
 *   on without one, temps decided by their writer's mark as above. A save's
 *   publish (platform_write_save_atomic) then swaps its file with the one
 *   at the name in one exchange rename and keeps what it swapped out as
 *   "<target>.replaced-N" (platform_write_take_replaced_line says so)
 *   unless that is the file its step's last check read (the identity taken
 *   in the same look as the bytes, platform_save_check; a step that checks
 *   nothing: the file at the name right before the exchange) or holds the
 *   bytes the write began from: a save another copy put there after the
 *   check is never taken for the file checked. Where the file system has
 *   no exchange rename either, the
 *   rename is a plain one, as any other file's publish without a lock is,
 *   and another copy's file put at the name between the check and the
 *   rename is lost; right after the rename a line says when another
 *   copy's write of the file is under way (its rename may drop this save)
 *   or when this save's file was already replaced so
 *   (platform_write_take_replaced_line).
 * - No rename that refuses to replace (renameat2 RENAME_NOREPLACE fails
 *   with EINVAL or ENOSYS): a free name is taken by a hard link and the
 *   temp's name removed, which never replaces either.
 * - No hard links either (link fails with EPERM, EOPNOTSUPP or ENOSYS): a
 *   free name is taken by a plain rename under the free name's lock, the
 *   lock of "<name>.lock" (a file its holder made and removes before it
 *   lets go; a file found there that no process holds is never taken for
 *   it nor removed), which every move to a free name there takes around its
 *   look and its rename, so a name another copy took meanwhile is seen
 *   taken and the publish starts again under that file's lock. One held
 *   too long keeps the bytes whole as the publish lock's wait does. Without
 *   locks as well, or where that name holds a file of another's, the name
 *   is claimed by an empty file made there only while it is free and the
 *   file takes the claim's place in one exchange rename, which never
 *   replaces another copy's file; a file another copy's exchange put there
 *   over the claim comes out in its place and is kept as
 *   "<name>.replaced-N" as above. Without an exchange rename too, or where
 *   no claim can be made (no room left), the look and the rename are one
 *   right after the other, unguarded.
 * - Keeping a previous file under a second name (platform_keep_previous_file,
 *   platform_link_aside) where the file system has none: a copy, or a move
 *   to a free name as above, which the caller puts back where a later step
 *   of its write fails. */
int platform_write_file_atomic(const char *path, const void *data, size_t size);

/* The step a replace failed at, for callers whose messages tell them apart. */
typedef enum PlatformWriteStage {
    PLATFORM_WRITE_CREATE = 1, /* the temp file could not be created */
    PLATFORM_WRITE_FILL,       /* writing, flushing or closing the temp file failed */
    PLATFORM_WRITE_PUBLISH,    /* the target cannot be replaced: no regular file, a link loop, or the rename */
    PLATFORM_WRITE_ABANDONED,  /* the caller's step before the rename said no */
    PLATFORM_WRITE_HELD        /* another process held the publish lock too long: the bytes are kept whole */
} PlatformWriteStage;

/* platform_write_file_atomic that also sets *stage (optional) on failure;
 * errno then holds the error of that step. */
int platform_write_file_atomic_staged(const char *path, const void *data, size_t size, int *stage);

/* The step a caller takes once the new bytes are whole on disk and before
 * they take the target's name (keeping the previous file as a backup, say).
 * Zero abandons the replace: the temp file is removed and the target is left
 * as it is, with errno as the step left it. */
typedef int (*PlatformBeforePublish)(void *context);

/* platform_write_file_atomic_staged with that step (optional). A write that
 * fails before it never reaches it, so whatever the step would change stays
 * as it was. */
int platform_write_file_atomic_then(const char *path, const void *data, size_t size, int *stage,
                                    PlatformBeforePublish before_publish, void *context);

/* Runs `step(context)` under the publish lock of `path` (links resolved),
 * the lock every publish of the file takes, so no other copy's publish of
 * it is between its check and its rename meanwhile. PLATFORM_FILE_OK once
 * the step ran; else PLATFORM_FILE_FAILED without running it, errno
 * EWOULDBLOCK where another process held the lock past the lock wait and
 * ENOLCK where the file system takes no lock. */
int platform_under_publish_lock(const char *path, void (*step)(void *context), void *context);

/* Removes the temp files that replaces of `path` (through its links) left
 * in an earlier run and whose lock it takes, as every replace of it does
 * once it is done. Returns the number removed. */
int platform_remove_atomic_leftovers(const char *path);

/* The step a save's write takes once the new bytes are whole on disk and
 * before they take the target's name, told the digest its temp file's name
 * records (what the target held when the write began). Zero abandons the
 * replace as PlatformBeforePublish does. */
typedef int (*PlatformSavePublishStep)(void *context, const char *follows);

/* platform_write_file_atomic_then for a save whose killed writes a later
 * start judges by what the files hold: the temp file is named
 * "<target>.tmp-<digest>-<writer>-XXXXXX" (<writer> the mark above), where
 * <digest> is platform_file_digest of
 * what the target held when the write began, so the temp tells which file
 * it was written to replace however its time was stamped or copied. Its
 * lock tells a start a temp that a running write still owns from one a
 * killed write left (platform_take_save_temp); it removes no temp file of
 * an earlier write: they are the caller's to decide. The step runs under
 * the file's publish lock, so what it checks still holds at the rename. */
int platform_write_save_atomic(const char *path, const void *data, size_t size, int *stage,
                               PlatformSavePublishStep before_publish, void *context);

/* Reads the file at `path` as it is now (status PLATFORM_FILE_OK, or
 * PLATFORM_FILE_MISSING with no bytes), lets `edit` make the new bytes from
 * it, and replaces the file with them as platform_write_file_atomic does,
 * the read, the edit and the rename all under the lock every replace of
 * that file takes, so no other copy's write lands between them. `edit`
 * returns 1 with *out (malloc'd, freed here) and *out_size set, 0 to leave
 * the file as it is (the call is then PLATFORM_FILE_OK), -1 to fail. A file
 * above max_bytes (0: no limit) is PLATFORM_FILE_TOO_LARGE. Where the lock
 * cannot be had in time the edit is made to the file as it stands, or to
 * this run's own held file of it when an earlier held write left one (so
 * that file keeps every held change of the run), and kept whole as
 * "<target>.held-N" (PLATFORM_FILE_FAILED, *stage (optional)
 * PLATFORM_WRITE_HELD, also when the held file holds the edit already);
 * *stage says the failed step as for platform_write_file_atomic_staged. */
typedef int (*PlatformFileEdit)(void *context, int status, const char *data, size_t size, char **out,
                                size_t *out_size);
int platform_update_file_atomic(const char *path, size_t max_bytes, PlatformFileEdit edit, void *context,
                                int *stage);

/* The line that says where the last write of this thread that ended with
 * PLATFORM_WRITE_HELD kept its bytes whole ("<target>.held-N", or a save's
 * temp file, locked for the rest of the run): "<path> is being written by
 * another copy of the game, which holds it too long; this write is kept
 * whole as <held>"; one that did not wait, the holder having held the file
 * too long before: "<path> is still held by the other copy of the game that
 * held it too long before; this write is kept whole as <held> without
 * waiting again". */
void platform_write_held_line(const char *path, char *out, size_t size);

/* The name alone that platform_write_held_line gives ("" when no write of
 * this thread was held). */
void platform_write_held_name(char *out, size_t size);
/* The line for the first file that a save's publish without a lock swapped
 * out of its name and kept since the last call (see
 * platform_write_file_atomic): "<target> was written by another copy of the
 * game while this write took its place; that file is kept as <kept>", or
 * for a plain rename there that another copy's may have dropped or did
 * drop. 0 (out untouched) when there is none. */
int platform_write_take_replaced_line(char *out, size_t size);
/* Calls `each` with the path of every file that held writes of `path`
 * (links followed) kept beside it, "<target>.held-N" (regular files only),
 * in no set order. Returns how many there are. */
int platform_list_held_files(const char *path, void (*each)(const char *held, void *context), void *context);

/* Removes a held file under its own lock, which its writer holds for as
 * long as it runs: only when no running copy holds it and `judge`, given
 * the held file's bytes read under that lock, returns nonzero.
 * PLATFORM_HELD_REMOVED, PLATFORM_HELD_KEPT (judged to stay),
 * PLATFORM_HELD_RUNNING (its writer still runs) or PLATFORM_HELD_UNKNOWN
 * (errno set: the file system takes no lock, or the file cannot be read or
 * removed); the file stays in all but the first. */
enum { PLATFORM_HELD_UNKNOWN = -2, PLATFORM_HELD_RUNNING = -1, PLATFORM_HELD_KEPT = 0, PLATFORM_HELD_REMOVED = 1 };
int platform_remove_held_file(const char *held, int (*judge)(void *context, const char *data, size_t size),
                              void *context);
/* Calls `each` with the path of every regular file "<path>.<tag>-N" (N
 * letters and digits, as platform_keep_aside names it) beside `path`, and,
 * where `path` is a link, beside the file it leads to too, in no set order.
 * Returns how many there are. */
int platform_list_kept_files(const char *path, const char *tag, void (*each)(const char *kept, void *context),
                             void *context);

/* Sixteen lowercase hex digits naming the bytes of the file at `path`
 * (links followed): all "0" when nothing is there, or an empty file (a
 * free name's claim, no save). 0 (and all "f", which names no file) when
 * what is there cannot be read. */
int platform_file_digest(const char *path, char digest[17]);

/* A temp file that a save's write of `path` left. */
typedef struct PlatformSaveTemp {
    char path[4096];
    char follows[17]; /* the digest of the file it was to replace; empty for a name without one */
} PlatformSaveTemp;

/* Calls `each` for every temp file of writes of `path` (links followed)
 * beside the file: every regular file whose name begins "<target>.tmp-",
 * named by platform_write_save_atomic, by a plain replace
 * ("<target>.tmp-<writer>-XXXXXX"), as older builds named them (without
 * the writer, or "<target>.tmp-XXXXXX" for a save's), or damaged, however
 * many there are; a digest or writer's mark that does not parse counts as
 * none. Returns how many were found. */
int platform_list_save_temps(const char *path, void (*each)(const PlatformSaveTemp *temp, void *context),
                             void *context);

/* What taking a save's temp file found. */
typedef enum PlatformTempLock {
    PLATFORM_TEMP_TAKEN = 0, /* no running write owns it: the caller holds its lock now */
    PLATFORM_TEMP_BUSY,      /* a running write (of this program or another copy) holds its lock, or
                                runs still where the file system takes no lock */
    PLATFORM_TEMP_NO_LOCK,   /* the file system takes no lock there and the temp's writer is of another
                                machine, boot or pid namespace, or unmarked: no one here can tell */
    PLATFORM_TEMP_GONE,      /* nothing at the name any more, or no regular file */
    PLATFORM_TEMP_UNREADABLE /* it cannot be opened for reading; errno says why */
} PlatformTempLock;

/* Opens the temp file at `path` (never through a link) and takes its lock
 * without waiting. With TAKEN, *fd is open for reading and holds the lock
 * until platform_release_save_temp: meanwhile no write can own the file,
 * and the caller may read, rename or remove it. Where the file system takes
 * no lock, a temp whose writer (the mark in its name) is known to be gone
 * is TAKEN too, with no lock held: no write owns it. */
int platform_take_save_temp(const char *path, int *fd);
void platform_release_save_temp(int fd);

/* Makes `backup` hold what `path` holds now: a second name for the same
 * file where the file system allows it (under a temp name first), else a
 * copy written as above. An old backup is replaced in one rename, never
 * removed first, so a crash leaves the old backup or the new one; a backup
 * that is the same file already is left. True when `path` holds no file
 * (nothing there, or a link to nothing: nothing to keep), also when the
 * file left the name while it was being kept (another copy set it aside
 * meanwhile). False with errno set when what is there is no regular file
 * or cannot be read, or when the backup name does not take it (a folder
 * there: EISDIR); the old backup is then left as it was, and `path` is
 * never touched. */
int platform_keep_previous_file(const char *path, const char *backup);

/* Which side stopped platform_keep_previous_file_staged. */
typedef enum PlatformKeepStage {
    PLATFORM_KEEP_TARGET = 1, /* what is at `path` cannot be kept: no regular file, or unreadable */
    PLATFORM_KEEP_BACKUP      /* the file was read, but the backup name does not take it (a folder there) */
} PlatformKeepStage;

/* platform_keep_previous_file that also sets *stage (optional) on failure,
 * so a caller can tell a file it must not replace from a backup it cannot
 * make. */
int platform_keep_previous_file_staged(const char *path, const char *backup, int *stage);

/* platform_keep_previous_file_staged that always gives `backup` its own
 * copy of the bytes (with the file's permissions), never a second name of
 * the same file: a change made in place to one of the two never reaches
 * the other, at any step of a replace. */
int platform_copy_previous_file_staged(const char *path, const char *backup, int *stage);

/* Renames the file `path` names (its links followed) to `backup`, replacing
 * what is there, in one rename: the backup of a file whose copy finds no
 * room. The file's own name goes to `moved` (optional, moved_size bytes) so
 * that it can be put back. PLATFORM_FILE_OK, else PLATFORM_FILE_FAILED with
 * errno set (EXDEV for a link that leads to another file system), and
 * nothing moved. */
int platform_move_previous_file(const char *path, const char *backup, char *moved, size_t moved_size);

/* Renames `path` to `name` only while nothing is at `name`: a file another
 * program put there meanwhile is never replaced. PLATFORM_FILE_OK, else
 * PLATFORM_FILE_FAILED with errno set (EEXIST: the name is taken). */
int platform_move_to_free_name(const char *path, const char *name);

/* Moves what is at `path` to the first free name "<path>.<tag>-N" (N from
 * 1; six random letters once 99999 is taken too) without ever replacing
 * anything there, so a file set aside by one run is never written over by
 * the next; a name another copy is moving a file to (its free name's lock
 * held past the wait) counts as taken. The name used goes to `kept` (cut to
 * kept_size). PLATFORM_FILE_OK, else PLATFORM_FILE_FAILED with errno set. */
int platform_keep_aside(const char *path, const char *tag, char *kept, size_t kept_size);
/* The same under "<base>.<tag>-N" instead (a temp file of base's set aside
 * under base's own line of names). */
int platform_keep_aside_as(const char *path, const char *base, const char *tag, char *kept, size_t kept_size);
/* The same with a second name instead of a move: the file (a link at `path`
 * followed) keeps its name and gains "<path>.<tag>-N". Fails where the file
 * system has no second names. */
int platform_link_aside(const char *path, const char *tag, char *kept, size_t kept_size);

/* Finds a mount point (another file system, or a bind mount of a folder or
 * file) at `path` or below it, looked at without following links. 1 with
 * the first one found in `point` (cut to point_size), the path as given
 * followed by the names below it; 0 when there is none. */
int platform_find_mount_point(const char *path, char *point, size_t point_size);

/* Removes what is at `path` with everything below it; a link is removed as
 * a link and what it points to is never touched. It never crosses a mount
 * point: when `path` is or holds one, nothing is removed and the mount
 * point goes to `point` (optional, cut to point_size; empty otherwise).
 * PLATFORM_FILE_OK when nothing is left there (nothing there counts);
 * else PLATFORM_FILE_FAILED with errno set (EBUSY for a mount point), and
 * what could be removed is gone. Every recursive delete of the program
 * goes through this. */
int platform_remove_tree(const char *path, char *point, size_t point_size);

/* Told of a leftover that is kept because it is or holds a mount point. */
typedef void (*PlatformLeftoverKept)(const char *leftover, const char *mount_point);

/* Removes what interrupted writes of an earlier run left in `folder`: the
 * entries whose name is `prefix` followed by a rest that `rest_ok` accepts
 * (null: only the empty rest), that are regular files (folders = 0) or
 * folders (folders = 1, removed with all they hold as platform_remove_tree
 * removes), never anything reached through a link, and only those last
 * changed before this process started, so a write of this run is never
 * touched. A leftover that is or holds a mount point is kept whole, and
 * `kept` (optional) is told. Returns the number removed. */
int platform_remove_leftovers(const char *folder, const char *prefix, int folders, int (*rest_ok)(const char *rest),
                              PlatformLeftoverKept kept);

/* How long a write or a start waits for another copy's lock of the same
 * file or folder before it goes on without it: long enough for a publish or
 * a start on a slow drive, short of waiting out a stopped process. 5000 ms
 * unless set; tests whose other copy is stopped for good set it shorter. */
void platform_set_lock_wait_ms(int ms);
int platform_lock_wait_ms(void);

/* Steps of a crash-safe replace at which a crash leaves something the next
 * run has to cope with: "atomic write: temp created" (nothing written yet),
 * "atomic write: temp filled" (written, not yet flushed), "atomic write:
 * temp written" (flushed), "atomic write: checked" (the publish lock held
 * and the caller's last step done, right before the rename), "atomic
 * write: renamed" (in place, the folder not yet flushed), "keep
 * previous: linked", "free name: seen free" (a plain rename to a free
 * name about to be made under that name's lock) and "keep aside: named"
 * (a file set aside has its name of its own). The hook is null
 * in normal runs; tests set it to end the process at a chosen step. */
typedef void (*PlatformStepHook)(const char *step);
void platform_set_step_hook(PlatformStepHook hook);
void platform_step(const char *step);

/* Opens an output file that is written as it goes (traces, sound dumps,
 * reports): created or truncated (append: appended to), never through a
 * symbolic link and never a named pipe or device, and the open never blocks
 * (PLATFORM_FILE_NOT_REGULAR for any of those). Null with *status (optional)
 * on failure. */
FILE *platform_create_output_file(const char *path, int append, int *status);

/* The same open as a descriptor, with nothing allocated on the way, so that
 * a crash handler may use it. -1 with *status (optional) on failure. */
int platform_create_output_fd(const char *path, int append, int *status);

/* Creates a new output file that no other process has open: "<stem><ext>",
 * or where anything stands at that name already (a file, a link, a folder)
 * "<stem>-2<ext>", "-3" and so on, from *serial on (1: the name without
 * "-N"), at most 100 names. It is created exclusively, so a second picture
 * or report of one second (of this process or another copy) never cuts the
 * first, and nothing is written through a link. The name used goes to
 * `path` and its number to *serial. Nothing is allocated, so a crash
 * handler may call it. The descriptor, or -1 with errno set (EEXIST: every
 * name tried was taken) and the last name tried in `path`. */
int platform_create_free_name_fd(const char *stem, const char *ext, int *serial, char *path, size_t size);
/* The same as a stream for writing, from the name without "-N" on. */
FILE *platform_create_free_name_file(const char *stem, const char *ext, char *path, size_t size);

/* A replace of a file that copies of the program may each write at one
 * moment and that must never be seen cut (the run report), with nothing
 * allocated and no lock waited for, so that a crash handler may use it.
 * platform_begin_replace_fd refuses what is no regular file at `path` (a
 * link, pipe or device: PLATFORM_FILE_NOT_REGULAR, as
 * platform_create_output_fd refuses it); else it creates the temp file
 * "<path>.tmp-<writer>-XXXXXX" beside it exclusively, takes its lock (a
 * later replace removes the temp only when it can take that lock: a killed
 * write's) and gives its name in `temp`. platform_end_replace_fd then,
 * when `written` is non-zero, flushes the temp and renames it over `path`,
 * so the last writer's file stands there whole; a temp not written whole,
 * or whose rename failed, is removed. The descriptor is closed either way.
 * 1 when the file is in place; else 0 with errno set (the caller's errno
 * when `written` is 0). The writer's mark in the name needs
 * platform_note_writer_mark once in the process beforehand, outside any
 * handler; without it the temp has a name without the mark. */
int platform_begin_replace_fd(const char *path, char *temp, size_t temp_size, int *status);
int platform_end_replace_fd(int fd, const char *temp, const char *path, int written);
void platform_note_writer_mark(void);

/* The writer's mark of this process as temps' names carry it (without the
 * dash after it), "" where it cannot be had or does not fit `size`, so
 * that a file other than a temp (a log) can name its writers too. */
void platform_writer_mark(char *out, size_t size);

/* Whether the writer a mark names still runs, judged as a temp's writer is:
 * known only on the same machine, boot and pid namespace. */
enum { PLATFORM_WRITER_UNKNOWN = 0, PLATFORM_WRITER_RUNS, PLATFORM_WRITER_GONE };
int platform_writer_state(const char *mark);

/* Ends a file opened with platform_create_output_file that must exist whole
 * or not at all (a picture): flushes and closes it, and removes it when
 * `written` is 0 or the flush or close fails (a full disk). 1 when the file
 * is whole; else 0 with errno saying why. */
int platform_finish_output_file(FILE *f, const char *path, int written);

/* Why one of the two opens above failed, from its status and errno: the
 * refusal of a link, pipe or device, else the system's error text. */
const char *platform_output_failure_text(int status);

#ifdef __cplusplus
}
#endif

#endif
