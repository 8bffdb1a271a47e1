/* The setup host: finds the project tree (sources, code generator script,
 * build folder) around the executable and fills the launcher descriptor's
 * setup fields with texts, flags and the job callbacks. Owns the one
 * process-wide setup state that the toolchain, code generation and rebuild
 * modules share; the launcher's wizard and job thread only call back. */
#ifndef TALVEX_SETUP_SETUP_HOST_H
#define TALVEX_SETUP_SETUP_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes one setup host; every text may be null or empty for its default. */
typedef struct SetupHostDescriptor {
    const char *display_name;      /* "Game"; kept up to 127 bytes */
    const char *project_root_env;  /* "TALVEX_PROJECT_ROOT" */
    const char *build_dir_env;     /* "TALVEX_BUILD_DIR" */
    const char *force_setup_env;   /* "TALVEX_FORCE_SETUP" */
    const char *generator_script;  /* "talvex/talvex_cli.py", relative to the root */
    const char *project_marker;    /* "recomp/bank00.cfg": with the script, marks a root */
    const char *cfg_dir;           /* --cfg-dir, "recomp" */
    const char *out_dir;           /* --out-dir, "src/gen" */
    const char *funcs_h;           /* --funcs-h; null "recomp/funcs.h", empty: not passed */
    const char *generated_marker;  /* "src/gen/dispatch_v2.c" */
    const char *build_dir_name;    /* "build", when build_dir_env is unset */
    const char *target;            /* build target; required */
    const char *exe_name;          /* file name of the rebuilt executable; required */
    const char *expected_crc32;    /* --expected-crc32, left out when null */
    const char *expected_sha256;   /* --expected-sha256, left out when null */
    int32_t cfg_roots;             /* non-zero adds --cfg-roots */
    const char *rebuild_tooltip;
    const char *generate_tooltip;
} SetupHostDescriptor;

enum { SETUP_ERROR_RING = 6 };

/* The process-wide setup state, refilled by every setup_host_install. */
typedef struct SetupHostState {
    const SetupHostDescriptor *host;
    int project_available; /* root found and callbacks installed */
    int rebuild_pending;   /* a rebuild helper was written and awaits the relaunch */
    int generated_build;   /* this executable carries generated game code */
    char display_name[128];
    char cfg_dir[256], out_dir[256], funcs_h[256], target[256], exe_name[256];
    int pass_funcs_h;
    int cfg_roots;
    char project_root[1024];
    char script_path[1100], exe_dir[1100], build_dir[1100], rebuilt_exe[1100], helper_path[1100];
    /* The rebuild log and what the code generator's output left in it. */
    char log_path[1400];
    FILE *log;
    char hint[240];
    char error_ring[SETUP_ERROR_RING][200];
    int ring_count; /* lines held, oldest first from ring_first */
    int ring_first;
    char missing_tree[1600]; /* setup_missing_tree_text */
    char passed_over[1500];  /* why the search passed over a found tree, for that text */
} SetupHostState;

SetupHostState *setup_host_state(void);

/* Tells the setup host whether this executable links generated game code;
 * the executable's entry calls it before start-up. */
void setup_set_generated_build(int generated);

/* One line for the player of a setup build without the project tree: what
 * was looked for and where, and that the setup wizard needs it. Empty when
 * the tree was found or this executable carries game code. Searches on the
 * first call when no host record was installed yet. */
const char *setup_missing_tree_text(void);

/* Builds this title's host record (display name `title`, target and
 * executable name the running executable's file name, --cfg-roots) and
 * installs it. Nothing happens for a null descriptor or an unknown
 * executable name. May end the process when a rebuilt game takes over. */
void setup_host_attach(LauncherDescriptor *descriptor, const char *title);

/* Fills the state and the descriptor's setup fields from the host record;
 * without a project tree the descriptor keeps no setup field. */
void setup_host_install(LauncherDescriptor *descriptor, const SetupHostDescriptor *host);

/* True with the project root (resolved): the folder named by the root
 * variable, else the executable's folder or one of its seven nearest
 * ancestors (never the current folder), when it is one whose tree no other
 * user can change: the tree, its script and marker, every folder above
 * them, its build folder, the toolchain pack it would take and wherever
 * their links lead belong to this user or root, and only a sticky folder
 * above them may be writable by others. The chosen tree is logged, and so
 * is why a named one was passed over. */
int find_project_root(char *out, size_t size);

/* Whether the toolchain pack at the folder could be changed by another
 * user, by the project tree's rule (the pack, every folder above it,
 * everything below it and wherever its links lead), for tools working in
 * the project root and build folder of the state: 1 with the reason in
 * `why` ("the toolchain pack ... cannot be trusted: ..."), else 0. */
int setup_pack_untrusted(const char *pack, char *why, size_t size);

/* True when the folder holds the generator script and the project marker. */
int is_project_root(const char *folder);

/* Folder, '/' (left out after an empty folder or a trailing '/') and name;
 * false when the result does not fit. */
int path_join(char *out, size_t size, const char *folder, const char *name);

#ifdef __cplusplus
}
#endif

#endif
