// Toolchain pack lookup, environment, tool resolution, installation and the
// update test. The process environment is only written on the main thread;
// a job thread keeps the pack's variables in a list that its children get.
// Downloads come from a release folder (latest.json, the pack zip,
// SHA256SUMS and its signature) and are verified before they are unpacked.
#include "setup/toolchain.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/zip_archive.h"
#include "platform/file_digest.h"
#include "platform/platform_file.h"
#include "platform/process.h"
#include "setup/json_field.h"
#include "setup/release_fetch.h"
#include "setup/release_verify.h"
#include "setup/setup_host.h"

#ifndef TALVEX_TOOLCHAIN_RELEASE_URL
#define TALVEX_TOOLCHAIN_RELEASE_URL ""
#endif
#ifndef TALVEX_TOOLCHAIN_KEY
#define TALVEX_TOOLCHAIN_KEY ""
#endif

namespace {

constexpr const char *kPackName = "rirad-aruva-d1";
constexpr const char *kPackAsset = "rirad-aruva-d1-linux-x64.zip";
constexpr size_t kPackDirBytes = 1100, kToolPathBytes = 512, kCacheBytes = 1400, kPathVarBytes = 8191;

struct ToolchainState {
    std::string exe_dir, project_root;
    std::string pack_dir, cmake_path, python_path;
    std::string refused;                   // why the pack found was passed over, else empty
    std::vector<std::string> env;          // "NAME=value" of the last activation
    std::vector<const char *> env_list;    // env as a null-terminated list
};

ToolchainState &state() {
    static ToolchainState s;
    return s;
}

void set_message(char *message, size_t size, const char *format, ...) {
    if (!message || !size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, size, format, args);
    va_end(args);
}

// The one join rule of the setup paths: no '/' after an empty folder or one
// that already ends in a separator.
std::string join(const std::string &folder, const char *name) {
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
    return folder + "/" + name;
}

bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char *env_value(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool on_main_thread() { return gettid() == getpid(); }

// Unpack work folders: never taken for a pack.
bool is_work_folder(const std::string &name) {
    auto ends = [&](const char *suffix) {
        size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return ends(".new") || ends(".old");
}

// The pack at the folder, or up to `depth` folder levels below it.
bool find_pack(const std::string &folder, int depth, std::string &out) {
    if (!is_folder(folder)) return false;
    if (is_file(join(folder, "bin/cmake"))) {
        out = folder;
        return true;
    }
    if (depth == 0) return false;
    // "<name>.old" stands in while a pack swap that a crash cut short left
    // no folder at the name itself.
    for (const char *preferred : {"latest", "offline"}) {
        std::string candidate = join(folder, preferred);
        if (!is_folder(candidate)) candidate += ".old";
        if (find_pack(candidate, depth - 1, out)) return true;
    }
    DIR *dir = opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || is_work_folder(name) || name == "latest" || name == "offline") continue;
        if (find_pack(join(folder, name.c_str()), depth - 1, out)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Cache folder candidates in order; the first is the toolchain cache.
std::vector<std::string> cache_candidates() {
    std::vector<std::string> out;
    auto add = [&](const char *base, const char *tail) {
        if (!base) return;
        std::string path = tail ? join(base, tail) : std::string(base);
        if (path.size() < kCacheBytes) out.push_back(path);
    };
    std::string pack_tail = std::string("toolchains/") + kPackName;
    std::string data_tail = std::string("ostrevo/toolchains/") + kPackName;
    std::string home_tail = std::string(".local/share/ostrevo/toolchains/") + kPackName;
    add(env_value("OSTREVO_TOOLCHAIN_CACHE"), nullptr);
    add(env_value("OSTREVO_DATA_HOME"), pack_tail.c_str());
    add(env_value("LOCALAPPDATA"), data_tail.c_str());
    add(env_value("XDG_DATA_HOME"), data_tail.c_str());
    add(env_value("HOME"), home_tail.c_str());
    return out;
}

// PATH as the pack's children see it: the list's value after an activation.
std::string effective_path() {
    for (const std::string &e : state().env)
        if (e.compare(0, 5, "PATH=") == 0) return e.substr(5);
    const char *p = std::getenv("PATH");
    return p ? p : "";
}

bool find_on_path(const char *name, std::string &out) {
    char found[kToolPathBytes];
    std::string path = effective_path();
    if (!process_find_program(name, path.c_str(), found, sizeof found)) return false;
    out = found;
    return true;
}

bool copy_out(const std::string &text, char *out, size_t size) {
    if (!out || text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

std::string setting(const char *name, const char *built_in) {
    const char *v = env_value(name);
    return v ? v : built_in;
}

// Fetches one address to a file; the curl exit status (0 on success).
int download_to(const std::string &address, const std::string &destination) {
    unlink(destination.c_str());
    int status = run_curl({"-fsSL", "--retry", "3", "--retry-delay", "2", "-o", destination, address}, 0);
    if (status == 0 && !is_file(destination)) status = 1;
    return status;
}

// Downloads the pack zip of the release with its signed list into dl/;
// true with the zip verified in place.
bool download_release_pack(const std::string &cache, std::string &zip, char *message, size_t size) {
    std::string base = setting("OSTREVO_TOOLCHAIN_RELEASE_URL", TALVEX_TOOLCHAIN_RELEASE_URL);
    std::string key = setting("OSTREVO_TOOLCHAIN_KEY", TALVEX_TOOLCHAIN_KEY);
    if (base.empty()) {
        set_message(message, size, "No toolchain release address is configured (set OSTREVO_TOOLCHAIN_RELEASE_URL).");
        return false;
    }
    if (key.empty()) {
        set_message(message, size, "No toolchain release key is configured (set OSTREVO_TOOLCHAIN_KEY).");
        return false;
    }
    std::string dl = join(cache, "dl");
    make_dirs(dl.c_str());
    zip = join(dl, kPackAsset);
    std::string sums = join(dl, "SHA256SUMS"), signature = join(dl, "SHA256SUMS.sig");
    int status = download_to(release_address(base, "SHA256SUMS"), sums);
    if (status == 0) status = download_to(release_address(base, "SHA256SUMS.sig"), signature);
    if (status == 0) status = download_to(release_address(base, kPackAsset), zip);
    if (status != 0) {
        unlink(sums.c_str());
        unlink(signature.c_str());
        set_message(message, size,
                    "Toolchain download failed (curl exit %d). Check your network, or pick a rirad-aruva-d1 zip you "
                    "downloaded.",
                    status);
        return false;
    }
    char listed[65], actual[65];
    bool verified = release_signed_digest(sums.c_str(), signature.c_str(), key.c_str(), kPackAsset, listed) &&
                    platform_file_sha256_hex(zip.c_str(), actual) && std::strcmp(listed, actual) == 0;
    unlink(sums.c_str());
    unlink(signature.c_str());
    if (!verified) {
        unlink(zip.c_str());
        std::fprintf(stderr, "talvex-codegen: the toolchain download does not match its signed SHA256SUMS\n");
        set_message(message, size, "Toolchain download failed verification (signature or SHA-256 mismatch).");
        return false;
    }
    return true;
}

// A pack kept as "<folder>.old" by a swap that a crash cut short takes its
// place again when the folder itself is gone.
void restore_kept_pack(const std::string &target) {
    struct stat st;
    std::string old = target + ".old";
    if (lstat(target.c_str(), &st) != 0 && errno == ENOENT && is_folder(old)) rename(old.c_str(), target.c_str());
    if (lstat(target.c_str(), &st) == 0) platform_remove_tree(old.c_str(), nullptr, 0);
}

// Puts the unpacked pack at `staging` in the place of `target`, so that the
// folder holds the old pack or the new one at every moment: one exchange of
// the two names, then the old pack (now at `staging`) is deleted. Where the
// file system cannot exchange names, the old pack is renamed to
// "<target>.old" first, which the pack search takes while `target` is
// missing.
bool swap_in_pack(const std::string &staging, const std::string &target) {
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        platform_step("toolchain: packs exchanged");
        platform_remove_tree(staging.c_str(), nullptr, 0);
        return true;
    }
    if (errno == ENOENT && rename(staging.c_str(), target.c_str()) == 0) return true;  // no old pack
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    std::string old = target + ".old";
    platform_remove_tree(old.c_str(), nullptr, 0);
    if (rename(target.c_str(), old.c_str()) != 0) return false;
    platform_step("toolchain: old pack kept aside");
    if (rename(staging.c_str(), target.c_str()) != 0) {
        rename(old.c_str(), target.c_str());
        return false;
    }
    platform_remove_tree(old.c_str(), nullptr, 0);
    return true;
}

// A pack version is dotted decimal numbers after at most one leading 'v'
// or 'V' ("v2", "1.2.0.1"); a text with anything else ("1.3-rc1", "1..2")
// is no version and offers nothing.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool pack_version_text(const char *text) {
    const char *p = text + (*text == 'v' || *text == 'V');
    for (;;) {
        if (!is_digit(*p)) return false;
        while (is_digit(*p)) p++;
        if (!*p) return true;
        if (*p++ != '.') return false;
    }
}

// Compares the numbers at `a` and `b` as digit runs of any length (no
// overflow) and moves both past them.
int pack_number_order(const char *&a, const char *&b) {
    while (*a == '0' && is_digit(a[1])) a++;
    while (*b == '0' && is_digit(b[1])) b++;
    size_t na = 0, nb = 0;
    while (is_digit(a[na])) na++;
    while (is_digit(b[nb])) nb++;
    int order = na != nb ? (na < nb ? -1 : 1) : std::strncmp(a, b, na);
    a += na;
    b += nb;
    return order;
}

// Pack versions compare number by number, and a longer text is the newer
// pack when the shorter one ends first: 1.2.0 is newer than 1.2.
bool pack_version_newer(const char *installed, const char *latest) {
    if (!pack_version_text(installed) || !pack_version_text(latest)) return false;
    const char *a = installed + (*installed == 'v' || *installed == 'V');
    const char *b = latest + (*latest == 'v' || *latest == 'V');
    while (*a && *b) {
        int order = pack_number_order(a, b);
        if (order != 0) return order < 0;
        a += *a == '.';
        b += *b == '.';
    }
    return !*a && *b;
}

void report(JobProgressFn progress, void *user, float fraction, const char *text) {
    if (progress) progress(user, fraction, text);
}

}  // namespace

void toolchain_set_search_roots(const char *exe_dir, const char *project_root) {
    state().exe_dir = exe_dir ? exe_dir : "";
    state().project_root = project_root ? project_root : "";
}

int find_pack_in_dir(const char *folder, char *out, size_t size) {
    std::string found;
    return folder && *folder && find_pack(folder, 2, found) && copy_out(found, out, size);
}

int toolchain_find_pack_for(const char *exe_dir, const char *project_root, char *out, size_t size) {
    std::vector<std::string> folders;
    if (const char *dir = env_value("OSTREVO_TOOLCHAIN_DIR")) folders.push_back(dir);
    if (exe_dir && *exe_dir) folders.push_back(join(exe_dir, "toolchain"));
    if (project_root && *project_root) folders.push_back(join(project_root, "toolchain"));
    for (const std::string &c : cache_candidates()) folders.push_back(c);
    for (const std::string &f : folders) {
        std::string found;
        if (find_pack(f, 2, found) && found.size() < kPackDirBytes) return copy_out(found, out, size);
    }
    return 0;
}

int find_toolchain_pack(char *out, size_t size) {
    ToolchainState &s = state();
    char found[kPackDirBytes], why[1600];
    if (!toolchain_find_pack_for(s.exe_dir.c_str(), s.project_root.c_str(), found, sizeof found)) {
        s.refused.clear();
        return 0;
    }
    // The pack found is the one the player set up: one that another user
    // could change is never run, and no other pack or tool takes its place.
    if (setup_pack_untrusted(found, why, sizeof why)) {
        if (s.refused != why) std::fprintf(stderr, "talvex-codegen: passed over %s\n", why);
        s.refused = why;
        return 0;
    }
    s.refused.clear();
    return copy_out(found, out, size);
}

void toolchain_activate(void) {
    ToolchainState &s = state();
    s.pack_dir.clear();
    s.env.clear();
    s.env_list.assign(1, nullptr);
    char pack[kPackDirBytes];
    if (!find_toolchain_pack(pack, sizeof pack)) return;
    s.pack_dir = pack;

    // Each folder goes in front unless PATH already has it as a whole entry,
    // so the order ends as python, python/bin, bin, then the old PATH.
    const char *old = std::getenv("PATH");
    std::string path = old ? old : "";
    std::string folders[] = {join(pack, "bin"), join(pack, "python/bin"), join(pack, "python")};
    for (int i = 0; i < 3; i++) {
        if (i > 0 && !is_folder(folders[i])) continue;
        if (process_path_list_has(path.c_str(), folders[i].c_str())) continue;
        std::string longer = path.empty() ? folders[i] : folders[i] + ":" + path;
        if (longer.size() <= kPathVarBytes) path = longer;
    }
    s.env.push_back("PATH=" + path);
    s.env.push_back(std::string("OSTREVO_TOOLCHAIN_DIR=") + pack);
    if (is_file(join(pack, "bin/clang"))) s.env.push_back("CC=" + join(pack, "bin/clang"));
    if (is_file(join(pack, "bin/clang++"))) s.env.push_back("CXX=" + join(pack, "bin/clang++"));
    // CMake's package folders of SDL: SDL 3 as packs ship it, SDL 2 as this
    // game builds against.
    if (is_folder(join(pack, "deps/lib/cmake/SDL3"))) s.env.push_back("SDL3_DIR=" + join(pack, "deps/lib/cmake/SDL3"));
    if (is_folder(join(pack, "deps/lib/cmake/SDL2"))) s.env.push_back("SDL2_DIR=" + join(pack, "deps/lib/cmake/SDL2"));
    if (is_file(join(pack, "deps/include/zlib.h"))) s.env.push_back("ZLIB_ROOT=" + join(pack, "deps"));
    s.env.push_back("PYTHONNOUSERSITE=1");

    s.env_list.clear();
    for (const std::string &e : s.env) s.env_list.push_back(e.c_str());
    s.env_list.push_back(nullptr);
    // setenv is not safe while another thread may read the environment: the
    // job thread's children get the list instead.
    if (on_main_thread()) {
        for (const std::string &e : s.env) {
            size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
    }
}

const char *const *toolchain_child_env(void) {
    if (state().env_list.empty()) state().env_list.assign(1, nullptr);
    return state().env_list.data();
}

const char *toolchain_pack_dir(void) { return state().pack_dir.c_str(); }
const char *toolchain_cmake_path(void) { return state().cmake_path.c_str(); }
const char *toolchain_python_path(void) { return state().python_path.c_str(); }

int resolve_build_tools(char *message, size_t size) {
    ToolchainState &s = state();
    toolchain_activate();
    s.cmake_path.clear();
    s.python_path.clear();
    if (!s.refused.empty()) {
        // "The toolchain pack ... cannot be trusted: ...".
        set_message(message, size, "T%s.", s.refused.c_str() + 1);
        return 0;
    }
    const std::string &pack = s.pack_dir;
    if (!pack.empty()) {
        s.cmake_path = join(pack, "bin/cmake");
        for (const char *candidate : {"python/bin/python3", "python/python3"}) {
            if (is_file(join(pack, candidate))) {
                s.python_path = join(pack, candidate);
                break;
            }
        }
    } else {
        const char *cmake = env_value("CMAKE");
        if (cmake && is_file(cmake)) {
            s.cmake_path = cmake;
        } else if (!find_on_path("cmake", s.cmake_path)) {
            set_message(message, size, "cmake was not found (no toolchain pack, none on PATH).");
            return 0;
        }
    }
    if (s.python_path.empty()) {
        const char *python = env_value("PYTHON");
        if (python && is_file(python)) {
            s.python_path = python;
        } else if (!find_on_path("python3", s.python_path) && !find_on_path("python", s.python_path)) {
            set_message(message, size, "python3 was not found (no toolchain pack, none on PATH).");
            return 0;
        }
    }
    if (s.cmake_path.size() >= kToolPathBytes || s.python_path.size() >= kToolPathBytes) {
        set_message(message, size, "The build tool paths are too long.");
        s.cmake_path.clear();
        s.python_path.clear();
        return 0;
    }
    std::string compiler;
    if (!(!pack.empty() && is_file(join(pack, "bin/clang"))) && !find_on_path("cc", compiler) &&
        !find_on_path("clang", compiler) && !find_on_path("gcc", compiler)) {
        set_message(message, size, "No C compiler found (toolchain pack incomplete?).");
        return 0;
    }
    return 1;
}

int toolchain_present(void) {
    char scratch[256];
    return resolve_build_tools(scratch, sizeof scratch);
}

int toolchain_ensure(int mode, const char *offline_zip, char *message, size_t size, JobProgressFn progress,
                     void *user) {
    char resolve_message[256] = "";
    if (mode != TOOLCHAIN_UPDATE && resolve_build_tools(resolve_message, sizeof resolve_message)) return 1;

    std::vector<std::string> caches = cache_candidates();
    std::string cache = caches.empty() ? std::string() : caches[0];
    if (!cache.empty()) make_dirs(cache.c_str());
    if (cache.empty() || !is_folder(cache)) {
        set_message(message, size, "No writable toolchain cache (set OSTREVO_TOOLCHAIN_CACHE).");
        return 0;
    }
    if (offline_zip && *offline_zip) {
        // A zip the player picked is the player's choice: not verified.
        report(progress, user, 0.05f, "Installing toolchain from zip…");
        if (!extract_toolchain_zip(offline_zip, join(cache, "offline").c_str(), message, size)) return 0;
    } else if (mode == TOOLCHAIN_NO_DOWNLOAD) {
        set_message(message, size,
                    "No portable toolchain found. Enable download, pick a rirad-aruva-d1 zip, or set "
                    "OSTREVO_TOOLCHAIN_DIR. (%s)",
                    resolve_message);
        return 0;
    } else {
        report(progress, user, 0.05f,
               mode == TOOLCHAIN_UPDATE ? "Downloading toolchain update…"
                                        : "Downloading portable cmake/clang (this is large; one time per machine)…");
        std::string zip;
        if (!download_release_pack(cache, zip, message, size)) return 0;
        report(progress, user, 0.70f, "Unpacking toolchain…");
        if (!extract_toolchain_zip(zip.c_str(), join(cache, "latest").c_str(), message, size)) return 0;
        unlink(zip.c_str());
    }
    report(progress, user, 0.95f, "Checking toolchain…");
    if (!resolve_build_tools(resolve_message, sizeof resolve_message)) {
        set_message(message, size, "Toolchain installed but unusable: %s", resolve_message);
        return 0;
    }
    report(progress, user, 1.0f, "Toolchain ready");
    return 1;
}

int toolchain_update_available(char *installed, size_t installed_size, char *latest, size_t latest_size) {
    if (installed && installed_size) installed[0] = '\0';
    if (latest && latest_size) latest[0] = '\0';
    toolchain_activate();
    const std::string pack = state().pack_dir;
    if (pack.empty()) return 0;
    char *text = nullptr;
    size_t length = 0;
    if (platform_read_regular_file(join(pack, "ostrevo-toolchain.json").c_str(), 4095, &text, &length) !=
        PLATFORM_FILE_OK)
        return 0;
    char version[64];
    bool have_version = json_string_field(text, "version", version, sizeof version);
    std::free(text);
    std::vector<std::string> caches = cache_candidates();
    std::string base = setting("OSTREVO_TOOLCHAIN_RELEASE_URL", TALVEX_TOOLCHAIN_RELEASE_URL);
    if (!have_version || caches.empty() || base.empty()) return 0;
    copy_out(version, installed, installed_size);

    std::string dl = join(caches[0], "dl");
    make_dirs(dl.c_str());
    std::string answer = join(dl, "latest.json");
    unlink(answer.c_str());
    // curl's own limits bound the wait; the process limit only guards a hang.
    int status = run_curl({"-fsSL", "--connect-timeout", "5", "--max-time", "15", "-o", answer,
                           release_address(base, "latest.json")},
                          20000);
    if (status != 0) return 0;
    text = nullptr;
    int read = platform_read_regular_file(answer.c_str(), 8191, &text, &length);
    unlink(answer.c_str());
    char tag[64];
    bool have_tag = read == PLATFORM_FILE_OK && json_string_field(text, "tag_name", tag, sizeof tag);
    std::free(text);
    if (!have_tag) return 0;
    copy_out(tag, latest, latest_size);
    return pack_version_newer(version, tag);
}

int extract_toolchain_zip(const char *zip, const char *dest, char *message, size_t size) {
    if (!zip || !is_file(zip)) {
        set_message(message, size, "Toolchain zip not found: %s", zip ? zip : "");
        return 0;
    }
    std::string target = dest, staging = target + ".new";
    restore_kept_pack(target);
    platform_remove_tree(staging.c_str(), nullptr, 0);
    ZipLimits limits;
    limits.max_entries = 65535;
    limits.max_expanded_bytes = 16ull << 30;
    limits.max_directory_bytes = 64ull << 20;
    std::string error, found;
    if (!zip_extract_file(zip, staging, limits, error)) {
        platform_remove_tree(staging.c_str(), nullptr, 0);
        set_message(message, size, "Failed to extract the toolchain zip (%s).", error.c_str());
        return 0;
    }
    if (!find_pack(staging, 1, found)) {
        platform_remove_tree(staging.c_str(), nullptr, 0);
        set_message(message, size, "The zip did not contain a rirad-aruva-d1 pack (no bin/cmake).");
        return 0;
    }
    if (!swap_in_pack(staging, target)) {
        platform_remove_tree(staging.c_str(), nullptr, 0);
        set_message(message, size, "Cannot replace the toolchain folder %s.", target.c_str());
        return 0;
    }
    return 1;
}

void make_dirs(const char *path) {
    if (!path) return;
    size_t length = std::strlen(path);
    if (length == 0 || length >= kCacheBytes) return;
    std::string prefix(path);
    for (size_t i = 1; i < length; i++) {
        if (prefix[i] == '/' || prefix[i] == '\\') mkdir(prefix.substr(0, i).c_str(), 0755);
    }
    mkdir(path, 0755);
}
