/* ELF core files of a stopped process, in the layout the kernel writes
 * (notes with every thread's registers, the process, its auxiliary vector
 * and mapped files, then memory segments), so that gdb and eu-stack open
 * them with the executable. Used by the crash walker while it holds the
 * threads stopped; the threads' registers come from the walker. */
#ifndef TALVEX_HOST_WALKER_CORE_FILE_H
#define TALVEX_HOST_WALKER_CORE_FILE_H

#include <sys/types.h>
#include <sys/user.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreThread {
    pid_t tid;
    int signal; /* the signal it stopped for (the crash signal), else 0 */
    struct user_regs_struct regs;
    struct user_fpregs_struct fpregs;
    int have_fpregs;
} CoreThread;

/* Writes the core of process pid to fd (from offset 0), reading memory
 * through mem_fd (/proc/<pid>/mem). The first thread is the one the
 * debugger shows first. Memory: anonymous and writable mappings and every
 * thread's stack, the first page of mapped ELF files, no device mappings;
 * a stack from a little below its stack pointer; a mapping above 256 MiB
 * is left out unless it holds a stack. Pages of zeros become holes. False when a write failed or the monotonic time
 * passed deadline_ms (crash_walk_now_ms). */
int crash_core_write(int fd, pid_t pid, int mem_fd, const CoreThread *threads, int count, long long deadline_ms);

#ifdef __cplusplus
}
#endif

#endif
