/* Post-mortem reports and the crash handlers. Every exit leaves
 * last_run_report.json in the report folder (reason, build, system and
 * module facts, the host log's last lines, the emulated CPU, the
 * recompiled-call stack and a stack walk of every thread); crashes and
 * fatal errors also keep a timestamped copy, and crashes an ELF core file
 * (crash_report_<time>_<pid>.json, crash_minidump_<time>_<pid>.dmp). A report not written whole (a full disk) is
 * removed and written whole to the next folder that takes it: the working
 * folder, the per-user state folder ($XDG_STATE_HOME/talvex, else
 * ~/.local/state/talvex), then the user's own folder "talvex-<uid>" in the
 * temporary folder ($TMPDIR, else /tmp). The crash path allocates nothing,
 * takes no lock it cannot give up on and writes through write(2); the
 * threads and the core come from the crash walker process
 * (host/crash_walker.h). */
#ifndef TALVEX_HOST_CRASH_REPORT_H
#define TALVEX_HOST_CRASH_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A fault caught by the fault handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE). */
typedef struct CrashFault {
    int signal;
    uintptr_t pc;         /* faulting instruction */
    uintptr_t fault_addr; /* si_addr */
    int access;           /* 0 read, 1 write, 2 execute, -1 unknown */
    const void *context;  /* the handler's ucontext_t, or null */
} CrashFault;

/* Installs, in this order: SIGABRT to crash_signal_handler, the fault
 * signals to crash_exception_filter (both on an alternate stack), and
 * post_mortem_at_exit at exit; SIGXFSZ and SIGPIPE are ignored, so a write
 * past a file size limit or to a closed pipe fails instead of ending the
 * process. Prepares what the crash path needs later (the build id, the
 * stream for the diagnostics sections, the fallback folders). */
void crash_handlers_install(void);

/* Writes last_run_report.json; reason "atexit", "signal" or "seh"; fault
 * null except for "seh". Crash reasons and a recorded fatal text keep a
 * crash_report_<time>_<pid>.json copy; crash reasons also write the core
 * file crash_minidump_<time>_<pid>.dmp (time: the crash's UTC second as
 * "%Y%m%d_%H%M%S"). Both are new files: a name already taken gets "-2",
 * "-3"... instead, so no other process's file is ever cut.
 * Takes at most about 5 s, however the other threads behave. */
void post_mortem_write(const char *reason, const CrashFault *fault);
void post_mortem_at_exit(void);

/* The folder that receives the report, its copies and the core file (a
 * trailing "/" is dropped); the working folder until this is called. A
 * folder whose paths would not fit is ignored. */
void post_mortem_set_folder(const char *folder);
const char *post_mortem_folder(void);

/* Prints the emulated CPU registers to standard error. */
void crash_print_cpu_state(void);

/* The crash drill: the 120th call with TALVEX_CRASH_TEST set fires it;
 * "die" ends through the fatal-error path, anything else faults. */
void crash_test_tick(void);


#ifdef __cplusplus
}
#endif

#endif
