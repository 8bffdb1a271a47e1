/* Starting the crash walker (host/crash_walk.h) from the report writer and
 * collecting what it writes, with a time limit on every wait: a walker
 * that hangs or dies costs the report its threads, never the report. The
 * start is async-signal-safe (pipes, a raw clone, execve), so the crash
 * handlers use it as they are. */
#ifndef TALVEX_HOST_CRASH_WALKER_H
#define TALVEX_HOST_CRASH_WALKER_H

#include <sys/types.h>

#include "host/crash_walk.h"
#include "host/report_writer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One walk in progress. */
typedef struct CrashWalker {
    pid_t pid;
    int sock;
    int threads_fd;
    int wants_core;
    int threads_waited;      /* the wait for the thread elements is over */
    int threads_done;        /* every thread element came */
    unsigned long long threads_bytes;
    long long start_ms;
    pid_t walked[CRASH_WALK_MAX_THREADS]; /* the threads whose elements came */
    int walked_count;
} CrashWalker;

/* Finds the walker program: CRASH_WALKER_NAME beside the executable, else
 * the one of the build tree. Called at install time (it reads links);
 * without it a walk uses the build tree's. */
void crash_walker_locate(void);

/* Starts a walk of every thread of this process. context is the calling
 * thread's ucontext_t: the signal's, or one the caller captured with
 * getcontext in a frame that stays live until crash_walker_finish.
 * core_fd: an open file for the core, or -1. False when no walker runs. */
int crash_walker_start(CrashWalker *walk, const void *context, int signal, int core_fd);

/* Waits at most until 4 s after the start for the thread elements and
 * appends them to w (each "\n    {...}", comma-separated): all of them,
 * or the ones finished by then. A later call (the report written again in
 * another folder) appends the same ones without waiting. False when none
 * came. */
int crash_walker_copy_threads(CrashWalker *walk, ReportWriter *w);

/* Appends the calling thread's element from the registers the start took,
 * without frames, when the walker's elements (copied already) do not hold
 * it: the report always has the crashing thread. after_elements: elements
 * stand before it. True when it wrote one. */
int crash_walker_write_caller(CrashWalker *walk, ReportWriter *w, int after_elements);

/* The threads of this process that have no element in the report (the
 * walker could not stop or read them in time), at most `most`; their count.
 * Read from /proc with plain system calls, as a crash handler may. */
int crash_walker_skipped(const CrashWalker *walk, pid_t *tids, int most);

/* Waits at most until 4.8 s after the start for the core, then ends the
 * walker (killing it if it still runs). True when the core was written;
 * otherwise why_no_core says why not (a fixed text). */
int crash_walker_finish(CrashWalker *walk, const char **why_no_core);

#ifdef __cplusplus
}
#endif

#endif
