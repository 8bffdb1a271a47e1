// Fetching release files with curl, shared by the toolchain pack and the
// game's updater: the address of a file in a release folder and one curl run
// started from an argument vector.
#ifndef TALVEX_SETUP_RELEASE_FETCH_H
#define TALVEX_SETUP_RELEASE_FETCH_H

#include <string>
#include <vector>

// `name` inside the release folder `base` (with or without a trailing '/').
std::string release_address(const std::string &base, const char *name);

// Runs curl with the arguments after its name, stdin closed, stopped after
// `timeout_ms` (0: no limit). The exit status; 1 when curl could not start
// or was stopped by the time limit.
int run_curl(const std::vector<std::string> &args, int timeout_ms);

#endif
