/* Whether save.srm is still the file this run's start left there. Another
 * program (a sync tool, a second copy of the game on the same saves folder)
 * may put a whole save of its own in its place while the game runs; the
 * exit's write must not rotate that save to .bak, where the next exit drops
 * it. The start remembers the file and marks the saves folder as in use, the
 * frame loop asks now and then so the player hears of a replacement while
 * the window is open, and the exit sets a replaced file aside before it
 * writes. The battery module calls the start and the exit steps. */
#ifndef TALVEX_PLAY_BATTERY_WATCH_H
#define TALVEX_PLAY_BATTERY_WATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* First of the start, before any save file is read: takes the saves
 * folder's lock (a PlatformFolderLock value) and remembers save.srm as the
 * start finds it, for the start's own writes. A start that shares the
 * lock with another running copy of the game leaves the temp files earlier
 * writes left to a start that holds it alone. When another copy holds it, a
 * line and a toast say so, and the start waits a few seconds at most for
 * the other copy's start to end (it may then find itself alone); where the
 * folder takes no lock, a line and a toast say the game cannot tell. */
int battery_watch_lock(const char *save_path);
/* At the end of the start, after anything it wrote to save.srm: remembers
 * what the start left there (the size and the digest of its bytes, never
 * its times; `left_digest` as platform_file_digest gives it, all "0" for
 * nothing there): the file it found, or the save it wrote. Never what
 * save.srm holds by then, which another copy whose start went on beside
 * this one may have written. Shares the folder's lock, which the start
 * held alone when it was alone. */
void battery_watch_start(const char *save_path, const char *left_digest, long long left_bytes);
/* Once every 60 frames: the first time save.srm is no longer the file the
 * start left, a line and a toast say it is kept at exit. A share of the
 * folder's lock that the start could not get is taken here. */
void battery_watch_poll(uint32_t frame);
/* What the exit's write may do with save.srm. */
typedef enum BatteryWatchExit {
    BATTERY_WATCH_SAME_FILE = 0, /* the file the start left (or none): the usual rotation */
    BATTERY_WATCH_KEPT_ASIDE,    /* another program's save, kept under a name of its own: replace
                                    save.srm without rotating it to .bak */
    BATTERY_WATCH_NOT_WRITTEN    /* another program's save that cannot be kept: write nothing */
} BatteryWatchExit;
/* Before every write of save.srm takes its name (the start's and the
 * exit's, the last step before the rename; the exit's once before it
 * writes too): a save.srm that is no longer the file the start found or
 * left (or the one a first call kept), or, for a write whose temp file's
 * name records the digest `follows` (optional), one that holds other bytes
 * than the write began from, gets a second name "<path>.replaced-N" (never
 * over anything there; moved there where the file system has no second
 * names), with a line naming it once the write ends (battery_watch_say_kept). */
int battery_watch_keep_replaced(const char *follows);
/* Once a write that called battery_watch_keep_replaced has ended
 * (written: it succeeded): the line naming where the other save is kept,
 * which says the battery save is written as save.srm only when it is. */
void battery_watch_say_kept(int written);
/* After the exit's write (saved: it succeeded; its line of a kept save is
 * said first): for a write that failed,
 * the folder is put back as it was (the second name removed, or a moved
 * file back at save.srm's free name), and the saves folder is no longer in
 * use by this run. */
void battery_watch_end(int saved);

#ifdef __cplusplus
}
#endif

#endif
