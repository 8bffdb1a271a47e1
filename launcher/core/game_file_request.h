// The requests that ask the user for a game file: built with the model's
// current file (or RECOMP_DISC_HINT) as the place to start, answered by the
// native dialog or the built-in browser, and completed by selecting the
// chosen file as the medium.
#pragma once

#include "launcher/core/file_requests.h"

void build_game_file_request(FileDialogRequest *request, LauncherModel *model, const char *title,
                             const char *const *patterns, int count, const char *description, bool in_wizard);
void pick_game_file(LauncherModel *model, const char *title, const char *const *patterns, int count,
                    const char *description, bool in_wizard);
