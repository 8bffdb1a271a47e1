/* A mark that one running process uses a folder: an advisory lock on the
 * folder itself, so no file is left in it, and the kernel drops the lock when
 * the process ends however it ends, so a killed run never leaves a stale one.
 * No child process keeps it (see held_locks.h). What a caller does when
 * another process holds it is the caller's. */
#ifndef TALVEX_PLATFORM_FOLDER_LOCK_H
#define TALVEX_PLATFORM_FOLDER_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PlatformFolderLock {
    PLATFORM_FOLDER_LOCK_HELD = 0, /* no other running process uses it: this one holds it alone */
    PLATFORM_FOLDER_LOCK_BUSY,     /* another running process uses it; this one shares it with that one */
    PLATFORM_FOLDER_LOCK_UNKNOWN   /* no lock can be taken there (no folder, no right, no lock support) */
} PlatformFolderLock;

/* Takes the folder's lock without waiting and keeps it until
 * platform_folder_unlock or the end of the process: alone (HELD) when no
 * other process holds it, else shared with the ones that do (BUSY), so a
 * process that starts while this one runs is told BUSY too. A process that
 * holds it alone at this moment leaves this one without a share for now
 * (see platform_folder_wait). Taking it again while this process holds it
 * says what the first taking said. */
int platform_folder_lock(const char *folder);
/* After a BUSY taking: waits at most `ms` milliseconds for what another
 * process does alone to end, then holds the lock alone (HELD: the others
 * have ended meanwhile) or shares it (BUSY); BUSY too when the time ran
 * out, and platform_folder_join then takes the share later. */
int platform_folder_wait(int ms);
/* After what a process may do only alone (a start that tidies the folder):
 * keeps the lock, shared, so other processes can join it and are told
 * BUSY. */
void platform_folder_share(void);
/* Takes the share a process that holds the folder without one could not get
 * so far, without waiting; nothing when it has one. */
void platform_folder_join(void);
/* Whether another process holds the lock of the folder this process holds
 * now (another copy of the program uses it): 1 yes, 0 no, -1 when this
 * process holds none or the system does not say. */
int platform_folder_others(void);
/* Drops the lock this process holds, if any, so a process it starts next
 * finds the folder free. */
void platform_folder_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
