// Game file requests: the start file, the patterns and the completion that
// selects the chosen file; a cancelled request changes nothing.
#include "launcher/core/game_file_request.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// Prepares the request for a game file and ties its answer to the model. build_game_file_request
// fills in everything except the completion; pick_game_file adds that and runs the request. This
// check accepts regular files and, as stat follows links, links to them; null, empty and missing
// paths and folders fail it.
bool is_regular_file(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void build_game_file_request(FileDialogRequest *request, LauncherModel *model, const char *title,
                             const char *const *patterns, int count, const char *description, bool in_wizard) {
    if (!request) return;
    *request = FileDialogRequest{};
    request->kind = FILE_DIALOG_OPEN;
    request->title = title && *title ? title : "Select game file";
    for (int i = 0; patterns && i < count; i++)
        if (patterns[i]) request->patterns.push_back(patterns[i]);
    request->description = description ? description : "";
    const char *hint = std::getenv("RECOMP_DISC_HINT");
    // The model's own file wins over the environment's hint; if neither is an existing file, the
    // start stays empty.
    if (model && is_regular_file(model->rom_path))
        request->start_folder = model->rom_path;
    else if (is_regular_file(hint))
        request->start_folder = hint;
    request->in_wizard = in_wizard;
}

void pick_game_file(LauncherModel *model, const char *title, const char *const *patterns, int count,
                    const char *description, bool in_wizard) {
    FileDialogRequest request;
    build_game_file_request(&request, model, title, patterns, count, description, in_wizard);
    // Holds the bare model pointer, and the built-in browser may answer many frames later, so the
    // model must outlive the request.
    request.on_done = [model](const char *path) {
        if (path && model) launcher_select_media_file(model, path);
    };
    run_file_dialog(model, std::move(request));
}
