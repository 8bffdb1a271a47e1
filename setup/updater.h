/* The start-up update check of an installed copy: reads update.ini beside
 * the executable, asks the release folder for the latest release, accepts it
 * only when its SHA256SUMS is signed by the release key and lists an archive
 * of that version (the version offered and the archive installed are the
 * signed ones, so never older than the running copy), asks the player, and
 * hands the installation to a sh script that runs after the game has exited.
 * The launcher's "Check for updates on start" option reads and writes
 * update.ini through the two callbacks. */
#ifndef TALVEX_SETUP_UPDATER_H
#define TALVEX_SETUP_UPDATER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The boxes of the check; both slots optional (a missing question answers
 * No). The default table shows platform message boxes. */
typedef struct UpdaterUi {
    int (*ask_yes_no)(const char *caption, const char *text); /* 1: Yes */
    void (*warn)(const char *caption, const char *text);
} UpdaterUi;
/* Replaces the table; null restores the default. */
void updater_set_ui(const UpdaterUi *ui);

/* The start-up check with the installed version; returns, or ends the
 * process with status 0 once the updater has started. */
void update_check_on_start(const char *installed_version);

/* Asks the release folder's latest.json (curl, at most 8 s) into work_dir:
 * true with the tag and the first "browser_download_url" ending in
 * "-linux-x64.zip" that fits. */
int update_query_latest_release(const char *release_url, const char *work_dir, char *tag, size_t tag_size,
                                char *archive_url, size_t archive_url_size);

/* The text between the quotes that follow the quoted key (no escapes);
 * *end (optional) receives the closing quote. True when not empty. */
int update_json_string(const char *text, const char *key, char *out, size_t size, const char **end);

/* [Update] CheckOnStart of update.ini beside the executable: 1 unless it is
 * "0"; the setter writes "1" or "0" and keeps the file's other lines. */
int update_get_check_on_start(void);
void update_set_check_on_start(int on);

/* Writes the update script into work_dir and starts it (in a terminal when
 * a display and x-terminal-emulator exist, else detached with its output in
 * the root's "talvex_update.log"). The script waits for this process,
 * downloads the archive within a size and a time limit, installs it only
 * when its SHA-256 is `sha256`, starts root/`exe_name`, and removes work_dir
 * whether the update succeeded or failed. True when it started. */
int update_start_updater(const char *root, const char *archive_url, const char *version, const char *sha256,
                         const char *exe_name, const char *work_dir);

/* The script itself: sh, arguments root, archive address, process id to
 * wait for, version, expected SHA-256, setup executable name, work folder,
 * largest archive in bytes, longest download in seconds. */
const char *update_script_text(void);

#ifdef __cplusplus
}

struct SettingsFormat;
/* update.ini as its reader takes it, for the start that names its held
 * writes. */
const SettingsFormat &update_ini_format();
#endif

#endif
