/* What the crash reporter and the crash walker (host/walker, the program
 * talvex-crash-walker) say to each other. The walker is a short-lived
 * process the reporter starts to read the threads of the process that
 * started it: it stops every other thread with ptrace, walks each stack
 * with libdwfl (symbols, source file and line), writes the report's thread
 * elements, optionally writes an ELF core file, and lets the threads go.
 * Walking from outside is what makes other threads readable at all, and it
 * keeps the allocating, file-reading work out of the crashed process. */
#ifndef TALVEX_HOST_CRASH_WALK_H
#define TALVEX_HOST_CRASH_WALK_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/types.h>
#include <sys/user.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The walker's program file, found beside the executable; argv[1] is the
 * socket's descriptor. */
#define CRASH_WALKER_NAME "talvex-crash-walker"

/* What the reporting process sends over the socket. The walker answers
 * with CrashWalkStatus records: 'E' after each thread element written to
 * threads_fd (the bytes written so far), 'T' after the last, then 'D'
 * (core written) or 'F' (core failed) when a core was asked for. The
 * crashing thread's element comes first, written before the other threads
 * are stopped: one that is slow to stop costs the report none of it. */
typedef struct CrashWalkRequest {
    uint32_t magic; /* CRASH_WALK_MAGIC */
    pid_t pid;
    pid_t caller_tid;      /* the reporting thread, walked from caller_regs */
    int signal;            /* the crash signal, 0 for an exit */
    int threads_fd;        /* receives the "threads" array elements */
    int core_fd;           /* -1: no core file */
    int32_t core_time_ms;  /* the core's time limit from the walker's start */
    int have_fpregs;
    struct user_regs_struct caller_regs;
    struct user_fpregs_struct caller_fpregs;
} CrashWalkRequest;

typedef struct CrashWalkStatus {
    char kind;
    char pad[3];
    int32_t tid;    /* 'E': the thread whose element was just written */
    uint64_t bytes; /* 'E' and 'T': length of the elements in threads_fd */
} CrashWalkStatus;

enum { CRASH_WALK_MAGIC = 0x4b4c4157u, CRASH_WALK_FRAMES = 24, CRASH_WALK_MAX_THREADS = 512 };

/* A thread's name as the kernel keeps it, "" when it cannot be read; plain
 * system calls, as a crash handler may make. */
static inline void crash_walk_thread_name(pid_t pid, pid_t tid, char *out, size_t size) {
    char name[64];
    out[0] = 0;
    snprintf(name, sizeof name, "/proc/%d/task/%d/comm", (int)pid, (int)tid);
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = read(fd, out, size - 1);
    close(fd);
    out[n > 0 ? n : 0] = 0;
    if (n > 0 && out[n - 1] == '\n') out[n - 1] = 0;
}

/* Monotonic milliseconds, the clock of every time limit of the walk. */
static inline long long crash_walk_now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

#ifdef __cplusplus
}
#endif

#endif
