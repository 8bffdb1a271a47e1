/* The descriptors through which this process holds a lock (the saves
 * folder's, a save's temp file's). Such a lock belongs to the open file, so
 * a process forked from this one would hold it too for as long as it lives
 * (an error box left up after its parent was killed); a forked child closes
 * every registered descriptor at once, which drops its share only: the
 * parent keeps its locks. */
#ifndef TALVEX_PLATFORM_HELD_LOCKS_H
#define TALVEX_PLATFORM_HELD_LOCKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers a descriptor that holds a lock. */
void platform_held_lock_add(int fd);
/* Unregisters it and closes it, which drops the lock. */
void platform_held_lock_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
