// The check of a mod resource selection: whether the file or folder the
// player chose fits the manifest's resource (kind, size, ROM digest), with a
// short status text for the mods pages. ROM digests are cached per path and
// taken again only when the file's size or modification time changes.
#pragma once

#include <string>

#include "mods/mod_files.h"

// True when the selection is acceptable; status_out (optional) receives the
// status text ("ROM verified", "File not found", ...).
bool mod_resource_status(const ManifestResource &resource, const std::string &path, std::string *status_out);
