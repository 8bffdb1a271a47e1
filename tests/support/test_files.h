// File helpers shared by the tests: whole-file reads and writes, and a
// temporary folder per test that is removed with everything in it.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <string>
#include <vector>

// The whole file as text; empty when it cannot be read.
std::string read_file(const std::string &path);
// The whole file as bytes; empty when it cannot be read.
std::vector<uint8_t> read_file_bytes_or_empty(const std::string &path);
// Creates or replaces the file with exactly these bytes.
void write_file(const std::string &path, const std::string &text);
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
bool path_exists(const std::string &path);

// A fresh folder /tmp/<prefix>XXXXXX; empty when none could be made.
std::string make_temp_dir(const std::string &prefix);
// A fresh folder in memory (/dev/shm) where there is one, else as
// make_temp_dir: in-process runs of many durable writes, whose syncs then
// cost nothing.
std::string make_memory_dir(const std::string &prefix);
// The names in a folder (no "." or ".."), sorted; empty when it cannot be read.
std::vector<std::string> folder_names(const std::string &path);
// Removes the folder and everything below it, read-only entries included.
void remove_tree(const std::string &path);
// Gives the folder (or file) and everything below it to the user and
// group, links as links; false when any entry could not be given.
bool chown_tree(const std::string &path, uid_t uid, gid_t gid);
// Each entry of a folder as "name size mode uid=N" and its first four bytes
// in hex (" (folder)" for a folder), one a line, for before-and-after
// listings of what a run left.
std::string folder_listing(const std::string &folder);
// True when a line of the output gives the file `name` (as a path's last
// part, not the start of a longer name).
bool names_file(const std::string &outputs, const std::string &name);
