// Opening a folder in the system's file manager: the file URI of a path and
// SDL's URL opener, shared by the pages' "Folder" and "Open folder" buttons.
#pragma once

#include <string>

// The file: URI of a path: normalised lexically, '\' as '/', a network path
// kept as "//host/...", and every byte other than letters, digits, "-._~/"
// (and a drive letter's ':') percent-encoded.
std::string file_uri_from_path(const std::string &path);

// Hands the URI to the system's opener; false with SDL's error text (or
// "The system folder opener failed." when it gives none).
bool launcher_open_url(const char *uri, std::string *error);
