/* Child processes of the setup host and the updater: a program started from
 * an argument vector (never a command string or a shell) with an optional
 * working folder, extra environment entries, its output read line by line or
 * written to a file, an optional new session and a time limit; plus the PATH
 * search done in this process. What the lines mean belongs to the caller. */
#ifndef TALVEX_PLATFORM_PROCESS_H
#define TALVEX_PLATFORM_PROCESS_H

#include <signal.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where a child's standard output or standard error goes. */
enum {
    PROCESS_OUT_INHERIT = 0, /* this process's stream */
    PROCESS_OUT_LINES,       /* a pipe read by this process, handed to on_line */
    PROCESS_OUT_FILE,        /* appended to output_file (created 0644 when missing) */
    PROCESS_OUT_NULL         /* /dev/null */
};

/* One line of output: terminated, without its line feed and with carriage
 * returns dropped; stream is 1 (standard output) or 2 (standard error). */
typedef void (*ProcessLineFn)(void *user, int stream, const char *line);

typedef struct ProcessSpec {
    /* Required: argv[0] included, null-terminated. The entries reach the
     * child unchanged, blanks and quotes included. */
    char *const *argv;
    /* Optional program to run; null runs argv[0]. A name without '/' is
     * looked up on the child's PATH (the env list's PATH when it has one). */
    const char *program;
    /* Optional working folder of the child. */
    const char *cwd;
    /* Optional null-terminated "NAME=value" entries added to the inherited
     * environment; an entry replaces an inherited one of the same name. */
    const char *const *env;
    int stdout_mode, stderr_mode; /* PROCESS_OUT_* */
    const char *output_file;      /* for PROCESS_OUT_FILE (both streams may share it) */
    ProcessLineFn on_line;        /* for PROCESS_OUT_LINES; may be null */
    void *user;
    /* Longest line handed to on_line in bytes; the rest up to the line feed is
     * dropped. 0 selects 1023. */
    size_t line_max;
    /* Standard input from /dev/null instead of this process's. */
    int stdin_null;
    /* The child leads a new session (no controlling terminal, own process
     * group), so it outlives this process's terminal and group. */
    int new_session;
    /* 0: wait without limit. Otherwise the child and its process group are
     * killed once this many milliseconds have passed. */
    int timeout_ms;
    /* process_run only: the child gets SIGTERM when the thread that started
     * it ends, which happens at the latest when this process ends (a window
     * closed while the child works must not leave it running). Linux. */
    int stop_with_parent;
} ProcessSpec;

typedef struct ProcessResult {
    int started;      /* the program was found and began to run */
    int start_error;  /* errno of a failed start (ENOENT for a missing program) */
    int exited;       /* ended by exit(); exit_code holds its status */
    int exit_code;
    int signal;       /* the signal that ended it, else 0 */
    int timed_out;    /* killed because timeout_ms passed */
} ProcessResult;

/* Runs the child and waits for it, reading its piped output meanwhile.
 * Returns the exit status, or -1 when it did not start, was killed or ended
 * by a signal (the result record, optional, says which). */
int process_run(const ProcessSpec *spec, ProcessResult *result);

/* Starts the child without waiting for it (the output modes INHERIT, FILE or
 * NULL; LINES and the time limit are not used). Returns 0 with *pid
 * (optional) set, or the errno value of the failed start. */
int process_start_detached(const ProcessSpec *spec, int *pid);

/* The signals this program ignores for itself, so that a write fails where
 * it would end the process: SIGPIPE (a reader gone) and SIGXFSZ (a file
 * size limit). Every child started here or through platform.h gets them back
 * at their default action, as from a shell: a tool in a pipeline relies on
 * SIGPIPE to end once its reader has gone. Async-signal-safe. */
void process_child_default_signals(sigset_t *set);

/* True when `folder` is one whole entry of the ':'-separated list (a
 * trailing '/' on either side is ignored): "/p/bin" is not in "/p/bin2". */
int process_path_list_has(const char *path_list, const char *folder);

/* Finds a program the way the child would: a name with '/' is taken as it
 * stands, else each entry of the ':'-separated list (null: this process's
 * PATH; an empty entry is the current folder) is tried in order. True with
 * the path of the first executable regular file in `out`. */
int process_find_program(const char *name, const char *path_list, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
