// File helpers shared by the tests.
#include "support/test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<uint8_t> read_file_bytes_or_empty(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// stat follows links, so a link whose target is gone counts as missing.
bool path_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string make_temp_dir(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer with
    // its own ending zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

std::string make_memory_dir(const std::string &prefix) {
    std::string pattern = "/dev/shm/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    // Where no folder can be made in /dev/shm, one in /tmp serves instead.
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : make_temp_dir(prefix);
}

std::vector<std::string> folder_names(const std::string &path) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms throw nothing: a missing or unreadable folder gives an empty list, and
    // an error midway ends it early.
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting makes listings comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::string &path) {
    namespace fs = std::filesystem;
    // make_temp_dir returns an empty path on failure, and a caller may hand it on to here.
    if (path.empty()) return;
    std::error_code ec;
    // Tests make folders read-only on purpose; give write access back first.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator yields a folder before it opens it, so the access given in the body is there in
    // time for the descent.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

bool chown_tree(const std::string &path, uid_t uid, gid_t gid) {
    // lchown and lstat act on a link itself, so a link to a folder changes owner but is not
    // descended into.
    bool ok = lchown(path.c_str(), uid, gid) == 0;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ok;
    // The recursive call stands left of `&&`, so one failure does not keep the remaining entries
    // from being changed.
    for (const std::string &name : folder_names(path)) ok = chown_tree(path + "/" + name, uid, gid) && ok;
    return ok;
}

namespace {

// At most the first `bytes` of the file: a listing names a file by its head,
// and the folders listed may hold a copy of a 50 MB executable.
std::string read_file_head(const std::string &path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(&head[0], (std::streamsize)bytes);
    // Cut to what was read: a two-byte file gives two bytes, an unopened one none.
    head.resize((size_t)std::max<std::streamsize>(in.gcount(), 0));
    return head;
}

}  // namespace

// One line for each entry, in name order: a file "a.sav" holding "hi" with mode 0644 and owner
// 1000 gives "a.sav 2 0644 uid=1000 68 69".
std::string folder_listing(const std::string &folder) {
    std::string out;
    for (const std::string &name : folder_names(folder)) {
        struct stat st {};
        std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0) continue;
        char line[256];
        std::snprintf(line, sizeof line, "%s %lld %04o uid=%u", name.c_str(), (long long)st.st_size,
                      (unsigned)(st.st_mode & 07777), (unsigned)st.st_uid);
        out += line;
        if (S_ISDIR(st.st_mode))
            out += " (folder)";
        else {
            std::string bytes = read_file_head(path, 4);
            for (char c : bytes) {
                // Without the uint8_t cast, a negative char would be widened with its sign and
                // print as eight digits.
                std::snprintf(line, sizeof line, " %02x", (unsigned)(uint8_t)c);
                out += line;
            }
        }
        out += "\n";
    }
    return out;
}

// True when `name` follows a slash and is not merely the start of a longer name: "game" is found
// in "/tmp/game.sfc", but not in "/tmp/game2" or "/tmp/game-old". The search goes on past such a
// near match.
bool names_file(const std::string &outputs, const std::string &name) {
    for (size_t at = outputs.find("/" + name); at != std::string::npos; at = outputs.find("/" + name, at + 1)) {
        // A name at the very end of the text counts as followed by a line end, so it matches.
        const char next = at + 1 + name.size() < outputs.size() ? outputs[at + 1 + name.size()] : '\n';
        if (!std::isalnum((unsigned char)next) && next != '-') return true;
    }
    return false;
}
