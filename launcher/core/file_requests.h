// Requests for a file or a folder: every page builds a FileDialogRequest and
// hands it to run_file_dialog, which asks the desktop's native dialog and
// passes the chosen path (or null) to the completion. After an open dialog
// the chosen file must match the request's patterns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/core/launcher_model.h"

enum FileDialogKind { FILE_DIALOG_OPEN = 0, FILE_DIALOG_SAVE = 1, FILE_DIALOG_FOLDER = 2 };

struct FileDialogRequest {
    int kind = FILE_DIALOG_OPEN;
    std::string title;                   // empty: the kind's default title
    std::vector<std::string> patterns;   // empty: no filter
    std::string description;
    std::string start_folder;
    std::function<void(const char *path)> on_done;  // chosen path, or null
    bool in_wizard = false;
};

// Set when a native dialog could not run; the game card then names its
// picker as the built-in one.
extern bool native_picker_failed;

void run_file_dialog(LauncherModel *model, FileDialogRequest request);
void request_open_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                       const char *description, std::function<void(const char *)> on_done);
void request_save_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                       const char *description, std::function<void(const char *)> on_done);
void request_select_folder(LauncherModel *model, const char *title, std::function<void(const char *)> on_done);

// 1 chosen (and accepted), 0 cancelled or refused, -1 no buffer; -2 when the
// native dialog cannot run; -3 when its answer is longer than the buffer
// holds (the warning with the limit is shown, the buffer left empty).
int picker_open_file(const char *title, const char *const *patterns, int count, const char *description, char *buffer,
                     size_t size);
int picker_save_file(const char *title, const char *const *patterns, int count, const char *description, char *buffer,
                     size_t size);
int picker_select_folder(const char *title, const char *start_folder, char *buffer, size_t size);
// 1 when the file does not match the patterns: the warning is shown and the
// path emptied.
int picker_filter_refuses(const char *title, const char *const *patterns, int count, char *path);
