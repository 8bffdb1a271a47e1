// Setup host attach: the project tree search, the host record with its
// defaults, and the descriptor's setup fields. The hand-off to a rebuilt game
// and the rebuild itself live in rebuild.cpp, the generator run in codegen.cpp.
#include "setup/setup_host.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "setup/codegen.h"
#include "setup/rebuild.h"
#include "setup/toolchain.h"

namespace {

SetupHostState g_state;

const char *or_default(const char *text, const char *fallback) { return text && *text ? text : fallback; }

bool is_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The folder above: the text before the last component, trailing '/'
// removed; "." for a bare name, "/" above a top-level folder.
void parent_folder(const char *folder, char *out, size_t size) {
    size_t n = std::strlen(folder);
    while (n > 1 && folder[n - 1] == '/') n--;
    while (n > 0 && folder[n - 1] != '/') n--;
    if (n == 0) {
        std::snprintf(out, size, ".");
        return;
    }
    while (n > 1 && folder[n - 1] == '/') n--;
    std::snprintf(out, size, "%.*s", static_cast<int>(n), folder);
}

// Which groups may hold users other than this one, asked once per search:
// any group but this user's own primary group, and that one too when it
// lists another member or is another user's primary group.
std::map<gid_t, bool> g_shared_groups;

bool group_has_others(gid_t gid) {
    if (gid != getegid()) return true;
    auto known = g_shared_groups.find(gid);
    if (known != g_shared_groups.end()) return known->second;
    bool shared = true;
    struct group *g = getgrgid(gid);
    struct passwd *me = getpwuid(geteuid());
    if (g && me) {
        std::string name = me->pw_name;
        shared = false;
        for (char **member = g->gr_mem; *member && !shared; member++) shared = name != *member;
        setpwent();
        for (struct passwd *user; !shared && (user = getpwent()) != nullptr;)
            shared = user->pw_gid == gid && user->pw_uid != geteuid();
        endpwent();
    }
    g_shared_groups[gid] = shared;
    return shared;
}

// An access list as the kernel stores it: a version word, then (tag,
// permissions, id) records. Tags and the write bit of that format:
enum : uint16_t {
    kAclUser = 0x02,
    kAclGroupObj = 0x04,
    kAclGroup = 0x08,
    kAclMask = 0x10,
    kAclOther = 0x20,
    kAclWrite = 2
};

struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};

// The entry's access list ("system.posix_acl_access") or a folder's default
// one ("system.posix_acl_default"); false when it cannot be read, and no
// list at all is an empty one.
bool read_acl(const char *path, const char *attribute, std::vector<AclEntry> &entries) {
    entries.clear();
    ssize_t size = lgetxattr(path, attribute, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    size = lgetxattr(path, attribute, bytes.data(), bytes.size());
    if (size < 4 || (size - 4) % 8 != 0) return false;
    for (ssize_t at = 4; at < size; at += 8) {
        const unsigned char *e = bytes.data() + at;
        entries.push_back({static_cast<uint16_t>(e[0] | e[1] << 8), static_cast<uint16_t>(e[2] | e[3] << 8),
                           static_cast<uint32_t>(e[4] | e[5] << 8 | e[6] << 16 | static_cast<uint32_t>(e[7]) << 24)});
    }
    return true;
}

// Whether the list lets a user other than this one (or root) write: a named
// user, a group that holds others (`group` owns the entry), or everyone
// else. The mask limits the named entries and the owning group's.
bool acl_grants_others(const std::vector<AclEntry> &acl, gid_t group) {
    uint16_t mask = 0xffff;  // no mask: the rights as listed
    for (const AclEntry &e : acl)
        if (e.tag == kAclMask) mask = e.perm;
    for (const AclEntry &e : acl) {
        if (e.tag == kAclOther && (e.perm & kAclWrite)) return true;
        if (!(e.perm & mask & kAclWrite)) continue;
        if ((e.tag == kAclUser && e.id != geteuid() && e.id != 0) ||
            (e.tag == kAclGroupObj && group_has_others(group)) || (e.tag == kAclGroup && group_has_others(e.id)))
            return true;
    }
    return false;
}

// Whether a user other than this one (or root) may write the entry: through
// the others' bits, its group, or a user or group its access list names.
// With an access list the group bits of the mode are the list's mask, and
// the owning group's own rights are in the list. An unreadable list counts
// as a grant.
bool others_can_write(const char *path, const struct stat &st) {
    if (st.st_mode & S_IWOTH) return true;
    std::vector<AclEntry> acl;
    if (!read_acl(path, "system.posix_acl_access", acl)) return true;
    if (acl.empty()) return (st.st_mode & S_IWGRP) && group_has_others(st.st_gid);
    return acl_grants_others(acl, st.st_gid);
}

// Whether what is made in the folder (the generated sources, __pycache__,
// the build's files) gets write access for others from the folder's default
// access list. A new entry's group is this user's, or the folder's when the
// folder has the set-group-ID bit.
bool others_can_write_new(const char *path, const struct stat &st) {
    if (!S_ISDIR(st.st_mode)) return false;
    std::vector<AclEntry> acl;
    if (!read_acl(path, "system.posix_acl_default", acl)) return true;
    return acl_grants_others(acl, st.st_mode & S_ISGID ? st.st_gid : getegid());
}

// Why the entry cannot be trusted, or empty: it belongs to another user,
// another user may write it (a sticky folder, where nobody can rename or
// delete what this user or root owns, only when `sticky_will_do`), or it
// passes write access on to what is made in it. A link's own bits mean
// nothing; where it leads is checked apart.
std::string untrusted_entry(const std::string &path, const struct stat &st, bool sticky_will_do) {
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (S_ISLNK(st.st_mode)) return "";
    if (sticky_will_do && (st.st_mode & S_ISVTX)) return "";
    if (others_can_write(path.c_str(), st)) return path + " is writable by other users";
    if (!sticky_will_do && others_can_write_new(path.c_str(), st))
        return path + " gives other users write access to what is made in it";
    return "";
}

// Why the path (resolved) cannot be trusted, or empty when it can: it and
// every folder above it must be trusted entries. Above `strict_from` bytes
// of the path a sticky folder others may write is accepted (as /tmp); from
// there on it is not, as anyone could add what the tree is missing.
std::string untrusted_path(const std::string &path, size_t strict_from) {
    for (size_t end = 0;;) {
        std::string prefix = end == 0 ? std::string("/") : path.substr(0, end);
        struct stat st;
        if (lstat(prefix.c_str(), &st) != 0) return prefix + " cannot be read";
        std::string reason = untrusted_entry(prefix, st, prefix.size() < strict_from);
        if (!reason.empty() || end == path.size()) return reason;
        end = path.find('/', end + 1);
        if (end == std::string::npos) end = path.size();
    }
}

bool inside(const std::string &path, const std::string &root) {
    return !root.empty() && (path == root || path.compare(0, root.size() + 1, root + "/") == 0);
}

bool all_digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Where the absolute path leads for a process working in `cwd` (resolved),
// or why it cannot be told. Links are followed as the kernel would, but a
// link inside a /proc/<pid> folder leads somewhere that depends on the
// process following it: this process's own cwd link stands for `cwd` (and
// `through_cwd` is set), any other (exe, root, fd, another process's cwd)
// is refused. With `allow_missing` the names from the first one not there
// on are taken as they stand (a folder still to be made).
std::string resolve_for(const std::string &path, const std::string &cwd, std::string &out, bool &through_cwd,
                        bool allow_missing = false) {
    std::vector<std::string> todo;  // names still to walk, the next one last
    auto push_names = [&todo](const std::string &text) {
        for (size_t end = text.size(); end != std::string::npos && end > 0;) {
            size_t slash = text.rfind('/', end - 1);
            size_t from = slash == std::string::npos ? 0 : slash + 1;
            todo.push_back(text.substr(from, end - from));
            end = slash;
        }
    };
    push_names(path);
    const std::string own = "/proc/" + std::to_string(static_cast<long>(getpid()));
    std::string done;  // resolved so far; empty for "/"
    for (int links = 0; !todo.empty();) {
        std::string name = todo.back();
        todo.pop_back();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            done.erase(done.empty() ? 0 : done.rfind('/'));
            continue;
        }
        std::string next = done + "/" + name;
        struct stat st;
        bool there = lstat(next.c_str(), &st) == 0;
        if (!there && !allow_missing) return path + " cannot be resolved";
        if (!there || !S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        size_t pid_end = done.find('/', 6);
        if (done.compare(0, 6, "/proc/") == 0 &&
            all_digits(done.substr(6, pid_end == std::string::npos ? pid_end : pid_end - 6))) {
            bool own_folder = done == own || (inside(done, own + "/task") && all_digits(done.substr(own.size() + 6)));
            if (!(own_folder && name == "cwd"))
                return path + " leads through " + next + ", which is another place for every process";
            through_cwd = true;
            done = cwd == "/" ? "" : cwd;
            continue;
        }
        char text[PATH_MAX];
        ssize_t n = readlink(next.c_str(), text, sizeof text);
        if (++links > 40 || n <= 0 || n >= static_cast<ssize_t>(sizeof text)) return path + " cannot be resolved";
        if (text[0] == '/') done.clear();
        push_names(std::string(text, static_cast<size_t>(n)));
    }
    out = done.empty() ? "/" : done;
    return "";
}

// Bounds of the walk below a tree's root, so that a huge or deeply nested
// tree is refused rather than walked for long.
constexpr size_t kTreeMostEntries = 100000;
constexpr int kTreeDeepest = 32;

// One trust check: the resolved project root and build folder (where the
// generator and the rebuild script work, and where the build tool does),
// the folder walked (the root, or a toolchain pack), the folders still to
// walk with their depth, and those already queued, as links may lead to one
// folder twice or in a loop.
struct TreeCheck {
    std::string root, build, top;
    std::vector<std::pair<std::string, int>> folders;
    std::set<std::string> queued;
    size_t entries = 0;
};

std::string queue_walk(TreeCheck &c, const std::string &folder, int depth) {
    if (!c.queued.insert(folder).second) return "";
    if (depth > kTreeDeepest) return c.top + " nests folders deeper than " + std::to_string(kTreeDeepest) + " levels";
    c.folders.push_back({folder, depth});
    return "";
}

// Why the link at `path` (depth `depth` below the root) cannot be trusted,
// or empty. Where it leads, for the processes the setup starts, is held to
// the tree's rule: inside the tree like the tree, outside it like a tree of
// its own; a folder it leads to is walked as well.
std::string untrusted_link(TreeCheck &c, const std::string &path, int depth) {
    std::string target;
    bool through_cwd = false;
    std::string reason = resolve_for(path, c.root, target, through_cwd);
    std::vector<std::string> targets = {target};
    if (reason.empty() && through_cwd && c.build != c.root) {
        reason = resolve_for(path, c.build, target, through_cwd);
        targets.push_back(target);
    }
    for (const std::string &t : targets) {
        if (!reason.empty()) break;
        reason = untrusted_path(t, inside(t, c.root) ? c.root.size() : t.size());
        struct stat st;
        if (reason.empty() && stat(t.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) reason = queue_walk(c, t, depth + 1);
    }
    return reason;
}

// Why something in the queued folders cannot be trusted, or empty: every
// entry is trusted, every link leads to a trusted place, and every folder
// is walked, hidden ones too (a CMake module or a Python package may lie in
// one), except .git, which neither the generator nor the build reads: it is
// only checked as an entry unless a link leads there.
std::string untrusted_below(TreeCheck &c) {
    while (!c.folders.empty()) {
        auto [folder, depth] = c.folders.back();
        c.folders.pop_back();
        DIR *dir = opendir(folder.c_str());
        if (!dir) return folder + " cannot be read";
        std::string reason;
        for (struct dirent *e; reason.empty() && (e = readdir(dir)) != nullptr;) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string path = folder + "/" + e->d_name;
            struct stat st;
            if (++c.entries > kTreeMostEntries)
                reason = c.top + " holds more than " + std::to_string(kTreeMostEntries) + " entries to check";
            else if (lstat(path.c_str(), &st) != 0)
                reason = path + " cannot be read";
            else
                reason = untrusted_entry(path, st, false);
            if (!reason.empty()) break;
            if (S_ISLNK(st.st_mode))
                reason = untrusted_link(c, path, depth);
            else if (S_ISDIR(st.st_mode) && std::strcmp(e->d_name, ".git") != 0)
                reason = queue_walk(c, path, depth + 1);
        }
        closedir(dir);
        if (!reason.empty()) return reason;
    }
    return "";
}

// The same for the script or the marker of the tree: its folder as the
// generator finds it, the entry itself, and where the entry leads when it is
// a link.
std::string untrusted_file(TreeCheck &c, const std::string &file) {
    size_t slash = file.rfind('/');
    std::string folder;
    bool through_cwd = false;
    std::string reason = resolve_for(file.substr(0, slash), c.root, folder, through_cwd);
    if (!reason.empty()) return reason;
    std::string entry = (folder == "/" ? "" : folder) + file.substr(slash);
    reason = untrusted_path(entry, inside(folder, c.root) ? c.root.size() : folder.size());
    struct stat st;
    if (reason.empty() && lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) reason = untrusted_link(c, entry, 0);
    return reason;
}

// The build folder `text` (relative to `base` when relative) as the
// processes working in the project root find it: walked like the tree when
// it is there, else the nearest folder above it that is, where it will be
// made, must be one no other user can write.
std::string untrusted_build_folder(TreeCheck &c, const std::string &text, const std::string &base) {
    std::string folder;
    bool through_cwd = false;
    std::string reason = resolve_for(text[0] == '/' ? text : base + "/" + text, c.root, folder, through_cwd, true);
    if (!reason.empty()) return reason;
    if (c.build.empty()) c.build = folder;
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0) {
        reason = untrusted_path(folder, inside(folder, c.root) ? c.root.size() : folder.size());
        return reason.empty() ? queue_walk(c, folder, 0) : reason;
    }
    while (folder != "/" && lstat(folder.c_str(), &st) != 0) folder.erase(std::max<size_t>(folder.rfind('/'), 1));
    return untrusted_path(folder, folder.size());
}

// Why the toolchain pack at the folder cannot be trusted, or empty: its
// cmake builds and its Python runs the generator, so it is held to the
// tree's rule wherever it lies, the folders above it included, and walked
// whole (with a walk of its own, in `c`, whose root and build folder say
// where its tools work).
std::string untrusted_pack(TreeCheck &c, const std::string &pack) {
    char real[PATH_MAX];
    std::string reason;
    if (!realpath(pack.c_str(), real)) {
        reason = pack + " cannot be resolved";
    } else {
        c.top = real;
        reason = untrusted_path(c.top, inside(c.top, c.root) ? c.root.size() : c.top.size());
        if (reason.empty()) reason = queue_walk(c, c.top, 0);
        if (reason.empty()) reason = untrusted_below(c);
    }
    return reason.empty() ? "" : "the toolchain pack " + pack + " cannot be trusted: " + reason;
}

// Why the project tree at the folder is passed over (its generator script
// would run as this user and its build compiles what the tree holds), or
// empty when it is trusted, with the resolved root in `resolved`. The build
// folder is checked wherever it lies: the rebuild runs cmake --build there;
// and so is the toolchain pack the setup would take for this tree.
std::string untrusted_tree(const char *folder, std::string &resolved) {
    char real[PATH_MAX];
    if (!realpath(folder, real)) return std::string(folder) + " cannot be resolved";
    TreeCheck c;
    c.root = c.top = resolved = real;
    g_shared_groups.clear();
    std::string reason = untrusted_path(c.root, c.root.size());
    // The rebuild script works in the root; this process writes the log and
    // the script from its own working folder, so a relative folder named by
    // the variable is checked from both.
    const SetupHostDescriptor *h = g_state.host;
    const char *named = std::getenv(or_default(h ? h->build_dir_env : nullptr, "TALVEX_BUILD_DIR"));
    std::string build =
        named && *named ? named : c.root + "/" + or_default(h ? h->build_dir_name : nullptr, "build");
    if (reason.empty()) reason = untrusted_build_folder(c, build, c.root);
    if (reason.empty() && named && *named && build[0] != '/') {
        char here[PATH_MAX];
        reason = getcwd(here, sizeof here) ? untrusted_build_folder(c, build, here) : "the working folder cannot be read";
    }
    for (const char *name : {or_default(h ? h->generator_script : nullptr, "talvex/talvex_cli.py"),
                             or_default(h ? h->project_marker : nullptr, "recomp/bank00.cfg")}) {
        if (!reason.empty()) break;
        reason = untrusted_file(c, c.root + "/" + name);
    }
    if (reason.empty()) reason = queue_walk(c, c.root, 0);
    if (reason.empty()) reason = untrusted_below(c);
    char pack[1100];
    if (reason.empty() && toolchain_find_pack_for(g_state.exe_dir, c.root.c_str(), pack, sizeof pack)) {
        TreeCheck p;
        p.root = c.root;
        p.build = c.build;
        reason = untrusted_pack(p, pack);
    }
    return reason;
}

// Takes the project tree at the folder, with its resolved path in `out`,
// when no other user can change it; else notes why it was passed over (the
// player is told of the first such tree) and returns that.
std::string take_tree(const char *folder, char *out, size_t size) {
    std::string resolved;
    std::string reason = untrusted_tree(folder, resolved);
    if (reason.empty() && resolved.size() >= size) reason = resolved + " is too long";
    if (reason.empty()) {
        std::snprintf(out, size, "%s", resolved.c_str());
        return "";
    }
    if (!g_state.passed_over[0])
        std::snprintf(g_state.passed_over, sizeof g_state.passed_over, "Passed over %s: %s.", folder, reason.c_str());
    return reason;
}

// Tests the folder and up to seven of its ancestors; a tree that is passed
// over leaves the search going on above it.
bool search_up(const char *start, char *out, size_t size) {
    char folder[1024];
    if (std::strlen(start) >= sizeof folder) return false;
    std::snprintf(folder, sizeof folder, "%s", start);
    for (int level = 0; level < 8; level++) {
        if (is_project_root(folder) && take_tree(folder, out, size).empty()) return true;
        char parent[1100];
        parent_folder(folder, parent, sizeof parent);
        size_t n = std::strlen(parent);
        if (std::strcmp(parent, folder) == 0 || n >= sizeof folder) return false;
        std::memcpy(folder, parent, n + 1);
    }
    return false;
}

const char kRebuildTooltip[] =
    "Regenerates sources with the local talvex SDK, then quits and rebuilds via a helper so the running .exe "
    "is not locked. You must legally own this ROM.";
const char kGenerateTooltip[] =
    "Regenerates sources with the local talvex SDK. CMake/build dir not found — rebuild manually with cmake "
    "--build, then relaunch.";

// Says what the search looked for and where; only the setup build, which
// cannot play without generated code, needs to say it.
void note_missing_tree(SetupHostState &s) {
    s.missing_tree[0] = 0;
    if (s.generated_build) return;
    const SetupHostDescriptor *h = s.host;
    std::string line = std::string("The setup wizard needs the code generator's project tree: no ") +
                       or_default(h ? h->generator_script : nullptr, "talvex/talvex_cli.py") + " with " +
                       or_default(h ? h->project_marker : nullptr, "recomp/bank00.cfg") + " in " +
                       (s.exe_dir[0] ? s.exe_dir : "the executable's folder") + " or the 7 folders above it (or " +
                       or_default(h ? h->project_root_env : nullptr, "TALVEX_PROJECT_ROOT") + ").";
    if (s.passed_over[0]) line += std::string(" ") + s.passed_over;
    std::snprintf(s.missing_tree, sizeof s.missing_tree, "%s", line.c_str());
}

// The rebuild log belongs to its build folder: a log opened for another
// folder is closed, and the next generate run opens this folder's.
void keep_log_of(const char *build_dir) {
    SetupHostState &s = g_state;
    char log_path[1400];
    if (s.log && (!build_dir[0] || !path_join(log_path, sizeof log_path, build_dir, "talvex_rebuild.log") ||
                  std::strcmp(log_path, s.log_path) != 0)) {
        std::fclose(s.log);
        s.log = nullptr;
        s.log_path[0] = 0;
    }
}

}  // namespace

SetupHostState *setup_host_state(void) { return &g_state; }

const char *setup_missing_tree_text(void) {
    SetupHostState &s = g_state;
    if (!s.host) {
        // No launcher ran: search the way setup_host_install would.
        char exe[1100], root[1024];
        s.exe_dir[0] = 0;
        if (platform_exe_path(exe, sizeof exe)) parent_folder(exe, s.exe_dir, sizeof s.exe_dir);
        if (find_project_root(root, sizeof root)) return "";
        note_missing_tree(s);
    }
    return s.missing_tree;
}

void setup_set_generated_build(int generated) { g_state.generated_build = generated != 0; }

int setup_pack_untrusted(const char *pack, char *why, size_t size) {
    if (why && size) why[0] = 0;
    if (!pack || !*pack) return 0;
    TreeCheck c;
    c.root = g_state.project_root;
    bool through_cwd = false;
    if (!c.root.empty() && g_state.build_dir[0]) {
        std::string build = g_state.build_dir;
        resolve_for(build[0] == '/' ? build : c.root + "/" + build, c.root, c.build, through_cwd, true);
    }
    g_shared_groups.clear();
    std::string reason = untrusted_pack(c, pack);
    if (reason.empty()) return 0;
    if (why && size) std::snprintf(why, size, "%s", reason.c_str());
    return 1;
}

int path_join(char *out, size_t size, const char *folder, const char *name) {
    if (!out || size == 0) return 0;
    if (!folder) folder = "";
    if (!name) name = "";
    size_t n = std::strlen(folder);
    const char *separator = n == 0 || folder[n - 1] == '/' || folder[n - 1] == '\\' ? "" : "/";
    int written = std::snprintf(out, size, "%s%s%s", folder, separator, name);
    if (written < 0 || static_cast<size_t>(written) >= size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int is_project_root(const char *folder) {
    if (!folder || !*folder) return 0;
    const SetupHostDescriptor *h = g_state.host;
    char path[1100];
    if (!path_join(path, sizeof path, folder, or_default(h ? h->generator_script : nullptr, "talvex/talvex_cli.py")) ||
        !is_file(path))
        return 0;
    return path_join(path, sizeof path, folder, or_default(h ? h->project_marker : nullptr, "recomp/bank00.cfg")) &&
           is_file(path);
}

int find_project_root(char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    g_state.passed_over[0] = 0;
    const SetupHostDescriptor *h = g_state.host;
    const char *variable = or_default(h ? h->project_root_env : nullptr, "TALVEX_PROJECT_ROOT");
    const char *named = std::getenv(variable);
    // Only a tree nobody else can change, named or found: the tree decides
    // which generator script runs and what the rebuild compiles.
    if (named && *named && is_project_root(named)) {
        std::string reason = take_tree(named, out, size);
        if (reason.empty()) {
            std::fprintf(stderr, "talvex-codegen: project tree %s (named by %s)\n", out, variable);
            return 1;
        }
        std::fprintf(stderr, "talvex-codegen: passed over the project tree %s named by %s: %s\n", named, variable,
                     reason.c_str());
    }
    // Else only the executable's own folder and those above it.
    if (g_state.exe_dir[0] && search_up(g_state.exe_dir, out, size)) {
        std::fprintf(stderr, "talvex-codegen: project tree %s (found above the executable)\n", out);
        return 1;
    }
    return 0;
}

void setup_host_install(LauncherDescriptor *d, const SetupHostDescriptor *h) {
    if (!d || !h || !h->target || !h->exe_name) return;
    SetupHostState &s = g_state;
    s.project_root[0] = s.script_path[0] = 0;
    s.build_dir[0] = s.rebuilt_exe[0] = s.helper_path[0] = 0;
    s.host = h;
    s.missing_tree[0] = 0;
    s.project_available = 0;
    s.rebuild_pending = 0;

    std::snprintf(s.display_name, sizeof s.display_name, "%s", or_default(h->display_name, "Game"));
    std::snprintf(s.cfg_dir, sizeof s.cfg_dir, "%s", or_default(h->cfg_dir, "recomp"));
    std::snprintf(s.out_dir, sizeof s.out_dir, "%s", or_default(h->out_dir, "src/gen"));
    s.pass_funcs_h = !h->funcs_h || *h->funcs_h;
    std::snprintf(s.funcs_h, sizeof s.funcs_h, "%s", h->funcs_h ? h->funcs_h : "recomp/funcs.h");
    std::snprintf(s.target, sizeof s.target, "%s", h->target);
    std::snprintf(s.exe_name, sizeof s.exe_name, "%s", h->exe_name);
    s.cfg_roots = h->cfg_roots != 0;

    char exe[1100];
    s.exe_dir[0] = 0;
    if (platform_exe_path(exe, sizeof exe)) parent_folder(exe, s.exe_dir, sizeof s.exe_dir);

    if (!find_project_root(s.project_root, sizeof s.project_root) ||
        !path_join(s.script_path, sizeof s.script_path, s.project_root,
                   or_default(h->generator_script, "talvex/talvex_cli.py")) ||
        !is_file(s.script_path)) {
        s.project_root[0] = s.script_path[0] = 0;
        keep_log_of("");
        note_missing_tree(s);
        d->setup_missing_text = s.missing_tree[0] ? s.missing_tree : nullptr;
        return;
    }
    // Resolving exports the toolchain pack's environment for every child.
    toolchain_set_search_roots(s.exe_dir, s.project_root);
    char scratch[256];
    resolve_build_tools(scratch, sizeof scratch);

    d->setup_host_present = 1;
    d->toolchain_present_fn = toolchain_present;
    d->toolchain_ensure_fn = toolchain_ensure;
    d->toolchain_update_available_fn = toolchain_update_available;
    d->prepare_progress_fn = codegen_generate;
    d->setup_step_label = "Generate C sources & rebuild";
    d->prepare_progress_text = "Generating sources…";
    d->prepare_done_text = "Sources ready — building…";
    d->toolchain_step = 1;
    d->prepare_uses_selection = 1;
    s.project_available = 1;

    const char *named_build = std::getenv(or_default(h->build_dir_env, "TALVEX_BUILD_DIR"));
    bool fits = named_build && *named_build
                    ? std::strlen(named_build) < sizeof s.build_dir &&
                          std::snprintf(s.build_dir, sizeof s.build_dir, "%s", named_build) > 0
                    : path_join(s.build_dir, sizeof s.build_dir, s.project_root, or_default(h->build_dir_name, "build"));
    fits = fits && path_join(s.rebuilt_exe, sizeof s.rebuilt_exe, s.build_dir, h->exe_name);
    if (fits) {
        d->setup_button_label = "Generate & rebuild…";
        d->chain_rebuild_after_prepare = 1;
        d->restart_after_build = 1;
        d->rebuild_progress_text = "Scheduling rebuild…";
        d->rebuild_done_text = "Exiting for rebuild — a console will finish the build…";
        d->rebuild_fn = codegen_rebuild;
        d->setup_button_tooltip = or_default(h->rebuild_tooltip, kRebuildTooltip);
    } else {
        s.build_dir[0] = s.rebuilt_exe[0] = 0;
        d->setup_button_label = "Generate sources…";
        d->prepare_done_text = "Sources generated. Rebuild manually, then relaunch.";
        d->setup_button_tooltip = or_default(h->generate_tooltip, kGenerateTooltip);
    }
    keep_log_of(s.build_dir);
    if (fits) setup_handoff_to_rebuilt();

    // The setup build always starts in the wizard; a build with game code
    // only when setup is forced or the generated sources are gone.
    bool wanted = !s.generated_build;
    if (!wanted) {
        const char *force = std::getenv(or_default(h->force_setup_env, "TALVEX_FORCE_SETUP"));
        char marker[1100];
        wanted = (force && *force && *force != '0') ||
                 !path_join(marker, sizeof marker, s.project_root,
                            or_default(h->generated_marker, "src/gen/dispatch_v2.c")) ||
                 !is_file(marker);
    }
    d->setup_open_wizard = wanted;
    d->prepare_required = wanted;
}

void setup_host_attach(LauncherDescriptor *d, const char *title) {
    if (!d) return;
    char exe[1100];
    if (!platform_exe_path(exe, sizeof exe)) return;
    const char *slash = std::strrchr(exe, '/');
    const char *file_name = slash ? slash + 1 : exe;
    static char base[256];
    // The name is the build target and the rebuilt executable's name: one
    // that does not fit would name another target, so it offers no setup.
    size_t n = std::strlen(file_name);
    if (n >= sizeof base) return;
    std::memcpy(base, file_name, n + 1);
    if (n > 4 && strcasecmp(base + n - 4, ".exe") == 0) base[n - 4] = 0;
    if (!base[0]) return;
    static char name[128];
    std::snprintf(name, sizeof name, "%s", title ? title : "");
    static SetupHostDescriptor host;
    host = SetupHostDescriptor{};
    host.display_name = name;
    host.target = base;
    host.exe_name = base;
    host.cfg_roots = 1;
    setup_host_install(d, &host);
}
