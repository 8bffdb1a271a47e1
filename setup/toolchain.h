/* The portable toolchain pack ("rirad-aruva-d1": cmake, clang, Python 3):
 * finding it beside the executable, in the project or in the per-user cache,
 * the environment it gives child processes, resolving the three build tools
 * (falling back to PATH), installing it from a signed release or a zip the
 * user picked, and telling whether a newer pack is published. Which folders
 * are the executable's and the project's is the setup host's to say. */
#ifndef TALVEX_SETUP_TOOLCHAIN_H
#define TALVEX_SETUP_TOOLCHAIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of a setup job: fraction 0..1 (negative leaves the bar), text
 * (null or empty leaves the status line). */
typedef void (*JobProgressFn)(void *user, float fraction, const char *text);

/* `ToolchainEnsureMode`: 0 no download, 1 install, 2 update. */
enum { TOOLCHAIN_NO_DOWNLOAD = 0, TOOLCHAIN_INSTALL = 1, TOOLCHAIN_UPDATE = 2 };

/* The folders searched for a pack besides the cache (either may be null or
 * empty): the executable's folder and the project root. */
void toolchain_set_search_roots(const char *exe_dir, const char *project_root);

/* True with the first pack found for these folders (either may be null or
 * empty): OSTREVO_TOOLCHAIN_DIR, <exe>/toolchain, <project>/toolchain,
 * then each cache candidate. */
int toolchain_find_pack_for(const char *exe_dir, const char *project_root, char *out, size_t size);
/* True with the pack folder: the first pack found for the search roots,
 * when no other user could change it (setup_pack_untrusted). One that could
 * is passed over with a log line, and the build tools do not resolve while
 * it is there: no other pack or tool on PATH takes its place. */
int find_toolchain_pack(char *out, size_t size);
/* True with the pack at the folder, or in its "latest", "offline" or any
 * other subfolder not starting with '.' (unpack work folders ending in
 * ".new" or ".old" are never a pack). */
int find_pack_in_dir(const char *folder, char *out, size_t size);

/* Finds the pack and computes its environment (PATH with the pack's python,
 * python/bin and bin in front, OSTREVO_TOOLCHAIN_DIR, CC, CXX, SDL3_DIR,
 * SDL2_DIR, ZLIB_ROOT, PYTHONNOUSERSITE=1). On the main thread it is also set
 * in the process environment; on any other thread only the list below
 * changes. Without a pack the list is empty and nothing is set. */
void toolchain_activate(void);
/* The null-terminated "NAME=value" list of the last activation, for child
 * processes started from a job thread. Valid until the next activation. */
const char *const *toolchain_child_env(void);

/* True when cmake, python and a C compiler resolve; on failure the message
 * names the missing tool. */
int resolve_build_tools(char *message, size_t size);
/* The results of the last resolve (empty texts when none). */
const char *toolchain_pack_dir(void);
const char *toolchain_cmake_path(void);
const char *toolchain_python_path(void);

/* `toolchain_present_fn`: resolve_build_tools with a scratch message. */
int toolchain_present(void);
/* `toolchain_ensure_fn` (job thread): true when a usable toolchain is in
 * place afterwards. Downloads are checked against the release's signed
 * SHA256SUMS before anything is unpacked. */
int toolchain_ensure(int mode, const char *offline_zip, char *message, size_t size, JobProgressFn progress,
                     void *user);
/* `toolchain_update_available_fn`: true when the published pack's tag is
 * newer than the installed pack's version (both texts filled); a text that
 * ends first is the older one, so 1.2.0 is newer than 1.2. */
int toolchain_update_available(char *installed, size_t installed_size, char *latest, size_t latest_size);

/* Unpacks the zip in this process into "<dest>.new", checks it holds a pack
 * and only then puts it in place of dest; a bad zip leaves dest as it was. */
int extract_toolchain_zip(const char *zip, const char *dest, char *message, size_t size);

/* Creates the folder and every missing parent; failures are left to the
 * caller's next test. */
void make_dirs(const char *path);

#ifdef __cplusplus
}
#endif

#endif
