// File requests over the platform's zenity/kdialog layer. A dialog that
// cannot run (no program, no display) marks native_picker_failed and hands
// the request to the built-in browser, which answers it later. An answer
// longer than the chosen-path buffer is said (with the limit) and counts as
// a cancel: the desktop dialog ran, so it stays the one asked.
#include "launcher/core/file_requests.h"

#include "launcher/core/file_browser.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/file_dialogs.h"
#include "platform/platform.h"

// Turns a FileDialogRequest into one desktop dialog and one answer. The request_ helpers fill in a
// request and pass it to run_file_dialog, which chooses a picker by kind; all three pickers go
// through native, which reduces the platform's result to chosen, cancelled, too long or cannot
// run. When the dialog cannot run, the whole request moves on to the built-in browser; otherwise
// the completion is called before run_file_dialog returns. The flag is recorded but not consulted
// here, so each request tries the desktop first.
bool native_picker_failed = false;

namespace {

const int kCannotRun = -2;
const int kTooLong = -3;
// Shared by every request: the path handed to a completion points in here and is overwritten by
// the next dialog, so a completion that keeps the path must copy it. It holds 511 characters and
// the ending zero.
char g_chosen[512];

const char *default_title(int kind) {
    return kind == FILE_DIALOG_SAVE ? "Save file" : kind == FILE_DIALOG_FOLDER ? "Select folder" : "Select file";
}

int native(int kind, const char *title, const char *const *patterns, int count, const char *description,
           const char *start, char *buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    // Emptied before the call, so a cancel or a failure cannot leave the path of an earlier dialog
    // behind.
    buffer[0] = 0;
    int rc = platform_file_dialog(kind, title, patterns, count, description, start, buffer, size);
    // Tested before the general negative check below, so that an overlong answer is not mistaken
    // for a dialog that could not run, which would open the browser as a second picker.
    if (rc == PLATFORM_DIALOG_TOO_LONG) {
        char text[256];
        platform_dialog_too_long_text(size, text, sizeof text);
        platform_message_box(PLATFORM_BOX_WARNING, title && *title ? title : default_title(kind), text);
        std::fprintf(stderr, "[launcher] %s\n", text);
        return kTooLong;
    }
    if (rc < 0) return kCannotRun;
    // A reported success with an empty path counts as a cancel, so a result of 1 means there is a
    // path to use.
    return rc == 1 && buffer[0] ? 1 : 0;
}

}  // namespace

// Accepts the path when any one pattern fits, and also when there is no filter or no path. Just
// three pattern forms can accept: "*", "*.*" and "*.ext"; null entries are skipped.
int picker_filter_refuses(const char *title, const char *const *patterns, int count, char *path) {
    if (!patterns || count < 1 || !path || !*path) return 0;
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    // Searched in the name after the last slash, so a dot in a folder does not count: "/a.b/disc"
    // has no extension and passes only with a match-all pattern.
    const char *dot = std::strrchr(name, '.');
    for (int i = 0; i < count; i++) {
        const char *pattern = patterns[i];
        if (!pattern) continue;
        if (!std::strcmp(pattern, "*") || !std::strcmp(pattern, "*.*")) return 0;
        // Skipping the star leaves the extension with its dot: "*.cue" becomes ".cue", which
        // equals the ".CUE" of "Disc.CUE" because case is ignored. Only the last extension counts,
        // so "a.tar.gz" is compared as ".gz".
        if (pattern[0] == '*' && pattern[1] == '.' && dot && !strcasecmp(pattern + 1, dot)) return 0;
    }
    platform_message_box(PLATFORM_BOX_WARNING, title && *title ? title : "Select file",
                         "That file type is not allowed for this picker.\nPlease choose a file matching the filter "
                         "(for PlayStation discs, select the .cue sheet).");
    std::fprintf(stderr, "[launcher] refused %s: that file type is not allowed for this picker\n", path);
    path[0] = 0;
    return 1;
}

int picker_open_file(const char *title, const char *const *patterns, int count, const char *description, char *buffer,
                     size_t size) {
    int rc = native(PLATFORM_DIALOG_OPEN, title, patterns, count, description, nullptr, buffer, size);
    if (rc != 1) return rc;
    return picker_filter_refuses(title, patterns, count, buffer) ? 0 : 1;
}

// The patterns are only passed to the dialog; unlike an opened file, the chosen name is not
// checked against them afterwards.
int picker_save_file(const char *title, const char *const *patterns, int count, const char *description, char *buffer,
                     size_t size) {
    return native(PLATFORM_DIALOG_SAVE, title, patterns, count, description, nullptr, buffer, size);
}

int picker_select_folder(const char *title, const char *start_folder, char *buffer, size_t size) {
    return native(PLATFORM_DIALOG_FOLDER, title, nullptr, 0, nullptr, start_folder, buffer, size);
}

void run_file_dialog(LauncherModel *model, FileDialogRequest request) {
    std::vector<const char *> patterns;
    for (const std::string &p : request.patterns) patterns.push_back(p.c_str());
    // The title, description and patterns are borrowed from the request's strings, so the request
    // must stay whole until the picker has returned.
    const char *title = request.title.empty() ? default_title(request.kind) : request.title.c_str();
    const char *description = request.description.empty() ? nullptr : request.description.c_str();
    int count = (int)patterns.size();
    int rc;
    if (request.kind == FILE_DIALOG_SAVE)
        rc = picker_save_file(title, patterns.data(), count, description, g_chosen, sizeof g_chosen);
    else if (request.kind == FILE_DIALOG_FOLDER)
        rc = picker_select_folder(title, request.start_folder.empty() ? nullptr : request.start_folder.c_str(), g_chosen,
                                  sizeof g_chosen);
    else
        rc = picker_open_file(title, patterns.data(), count, description, g_chosen, sizeof g_chosen);
    if (rc == kTooLong) rc = 0;  // said already; the completion sees a cancel
    if (rc != 1 && rc != 0) {
        native_picker_failed = true;
        // The completion travels with the request and is not called here; the browser calls it
        // when the user finishes there.
        open_builtin_picker(model, std::move(request));
        return;
    }
    if (request.on_done) request.on_done(rc == 1 ? g_chosen : nullptr);
}

void request_open_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                       const char *description, std::function<void(const char *)> on_done) {
    FileDialogRequest r;
    r.kind = FILE_DIALOG_OPEN;
    r.title = title ? title : "";
    r.patterns = std::move(patterns);
    r.description = description ? description : "";
    r.on_done = std::move(on_done);
    run_file_dialog(model, std::move(r));
}

void request_save_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                       const char *description, std::function<void(const char *)> on_done) {
    FileDialogRequest r;
    r.kind = FILE_DIALOG_SAVE;
    r.title = title ? title : "";
    r.patterns = std::move(patterns);
    r.description = description ? description : "";
    r.on_done = std::move(on_done);
    run_file_dialog(model, std::move(r));
}

void request_select_folder(LauncherModel *model, const char *title, std::function<void(const char *)> on_done) {
    FileDialogRequest r;
    r.kind = FILE_DIALOG_FOLDER;
    r.title = title ? title : "";
    r.on_done = std::move(on_done);
    run_file_dialog(model, std::move(r));
}
