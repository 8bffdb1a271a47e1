// Setup host attach: the project tree search (and the trees it passes over
// because another user could have planted or changed them), the
// descriptor's setup fields with their defaults, the wizard flags of both
// builds, and the hand-off of the real setup executable to a rebuilt game in
// the build folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "setup/codegen.h"
#include "setup/rebuild.h"
#include "setup/setup_host.h"
#include "support/setup_tree.h"
#include "support/spawn.h"
#include "support/test_files.h"

namespace {

class SetupHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = real_path(make_temp_dir("talvex_setup_host_"));
        root_ = dir_ + "/T";
        make_project_tree(root_);
        env_.set("TALVEX_PROJECT_ROOT", root_);
        env_.set("TALVEX_BUILD_DIR", nullptr);
        env_.set("TALVEX_FORCE_SETUP", nullptr);
        env_.set("TALVEX_NO_HANDOFF", "1");
        host_ = SetupHostDescriptor{};
        host_.display_name = "Quorvane";
        host_.target = "talvex";
        host_.exe_name = "talvex";
        host_.cfg_roots = 1;
    }
    void TearDown() override {
        setup_set_generated_build(0);
        setup_host_state()->host = nullptr;  // host_ ends with the fixture
        remove_tree(dir_);
    }
    LauncherDescriptor install() {
        LauncherDescriptor d{};
        setup_host_install(&d, &host_);
        return d;
    }
    std::string dir_, root_;
    EnvGuard env_;
    SetupHostDescriptor host_;
};

TEST_F(SetupHost, AProjectTreeFillsTheSetupFields) {
    LauncherDescriptor d = install();
    const SetupHostState &s = *setup_host_state();
    EXPECT_TRUE(s.project_available);
    EXPECT_EQ(std::string(s.project_root), root_);
    EXPECT_EQ(std::string(s.script_path), root_ + "/talvex/talvex_cli.py");
    EXPECT_EQ(std::string(s.build_dir), root_ + "/build");
    EXPECT_EQ(std::string(s.rebuilt_exe), root_ + "/build/talvex");
    EXPECT_EQ(d.setup_host_present, 1);
    EXPECT_EQ(d.prepare_progress_fn, &codegen_generate);
    EXPECT_EQ(d.rebuild_fn, &codegen_rebuild);
    EXPECT_NE(d.toolchain_present_fn, nullptr);
    EXPECT_NE(d.toolchain_ensure_fn, nullptr);
    EXPECT_NE(d.toolchain_update_available_fn, nullptr);
    EXPECT_STREQ(d.setup_button_label, "Generate & rebuild…");
    EXPECT_STREQ(d.setup_step_label, "Generate C sources & rebuild");
    EXPECT_STREQ(d.prepare_progress_text, "Generating sources…");
    EXPECT_STREQ(d.prepare_done_text, "Sources ready — building…");
    EXPECT_STREQ(d.rebuild_progress_text, "Scheduling rebuild…");
    EXPECT_STREQ(d.rebuild_done_text, "Exiting for rebuild — a console will finish the build…");
    EXPECT_NE(std::string(d.setup_button_tooltip).find("then quits and rebuilds via a helper"), std::string::npos);
    EXPECT_EQ(d.chain_rebuild_after_prepare, 1);
    EXPECT_EQ(d.restart_after_build, 1);
    EXPECT_EQ(d.prepare_uses_selection, 1);
    EXPECT_EQ(d.toolchain_step, 1);
    EXPECT_EQ(d.setup_open_wizard, 1);  // the setup build always opens the wizard
    EXPECT_EQ(d.prepare_required, 1);
}

TEST_F(SetupHost, BuildFolderChoices) {
    const std::string absolute = dir_ + "/elsewhere/out";
    const std::string too_long = dir_ + "/" + std::string(1100, 'b');
    struct Case {
        const char *name;
        const char *build_env;
        const char *build_dir_name;
        std::string expected_exe;  // empty: no rebuild possible
    } cases[] = {
        {"default", nullptr, nullptr, root_ + "/build/talvex"},
        {"empty variable", "", nullptr, root_ + "/build/talvex"},
        {"absolute variable", absolute.c_str(), nullptr, absolute + "/talvex"},
        {"own folder name", nullptr, "out", root_ + "/out/talvex"},
        {"too long", too_long.c_str(), nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        env.set("TALVEX_BUILD_DIR", c.build_env);
        host_.build_dir_name = c.build_dir_name;
        LauncherDescriptor d = install();
        EXPECT_EQ(std::string(setup_host_state()->rebuilt_exe), c.expected_exe);
        if (c.expected_exe.empty()) {
            EXPECT_STREQ(d.setup_button_label, "Generate sources…");
            EXPECT_STREQ(d.prepare_done_text, "Sources generated. Rebuild manually, then relaunch.");
            EXPECT_NE(std::string(d.setup_button_tooltip).find("CMake/build dir not found"), std::string::npos);
            EXPECT_EQ(d.rebuild_fn, nullptr);
            EXPECT_EQ(d.chain_rebuild_after_prepare, 0);
            EXPECT_EQ(d.rebuild_done_text, nullptr);
        } else {
            EXPECT_STREQ(d.setup_button_label, "Generate & rebuild…");
        }
        EXPECT_EQ(d.setup_host_present, 1);
    }
}

TEST_F(SetupHost, WithoutAProjectTreeTheDescriptorStaysEmpty) {
    struct Case {
        const char *name;
        const char *remove;  // the file taken away from the tree
    } cases[] = {{"no generator script", "/talvex/talvex_cli.py"}, {"no project marker", "/recomp/bank00.cfg"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_project_tree(root_);
        std::remove((root_ + c.remove).c_str());
        LauncherDescriptor d = install();
        // The setup build says, in one line, what it looked for and where.
        ASSERT_NE(d.setup_missing_text, nullptr);
        std::string line = d.setup_missing_text;
        for (const std::string &part :
             {std::string("talvex/talvex_cli.py with recomp/bank00.cfg"),
              std::string(setup_host_state()->exe_dir) + " or the 7 folders above it", std::string("TALVEX_PROJECT_ROOT"),
              std::string("The setup wizard needs the code generator's project tree")})
            EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        LauncherDescriptor empty{};
        d.setup_missing_text = nullptr;
        EXPECT_EQ(std::memcmp(&d, &empty, sizeof d), 0);
        EXPECT_FALSE(setup_host_state()->project_available);
    }
    // Without a project the generate job refuses at once.
    char out[512], message[256];
    EXPECT_FALSE(codegen_generate("rom.sfc", out, sizeof out, message, sizeof message, nullptr, nullptr));
    EXPECT_STREQ(message, "Local codegen tools are not available.");
    EXPECT_FALSE(codegen_rebuild(nullptr, out, sizeof out, message, sizeof message, nullptr, nullptr));
    EXPECT_STREQ(message, "Project tree is not available.");
    // A build with game code has nothing to say; nor has a found tree.
    setup_set_generated_build(1);
    EXPECT_EQ(install().setup_missing_text, nullptr);
    setup_set_generated_build(0);
    make_project_tree(root_);
    EXPECT_EQ(install().setup_missing_text, nullptr);
    EXPECT_STREQ(setup_missing_tree_text(), "");
}

TEST_F(SetupHost, TheRootIsSearchedUpwardFromTheExecutableOnly) {
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    // A root variable naming a folder without the script is ignored.
    env_.set("TALVEX_PROJECT_ROOT", dir_);
    // A tree in the folder the program is started from is never taken.
    std::string planted = dir_ + "/planted";
    make_project_tree(planted);
    ASSERT_EQ(chdir(planted.c_str()), 0);
    struct Case {
        std::string exe_dir;
        bool found;
    } cases[] = {
        {root_, true},
        {root_ + "/a/b/c/d/e/f/g", true},     // seven levels below
        {root_ + "/a/b/c/d/e/f/g/h", false},  // eight levels below
        {dir_, false},
        {"", false},                          // executable folder unknown
    };
    SetupHostState &s = *setup_host_state();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exe_dir);
        if (!c.exe_dir.empty()) make_folders(c.exe_dir);
        std::snprintf(s.exe_dir, sizeof s.exe_dir, "%s", c.exe_dir.c_str());
        char out[1024];
        testing::internal::CaptureStderr();
        EXPECT_EQ(find_project_root(out, sizeof out), c.found);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.found) {
            EXPECT_EQ(std::string(out), root_);
            EXPECT_EQ(log, "talvex-codegen: project tree " + root_ + " (found above the executable)\n");
        } else {
            EXPECT_EQ(log, "");
        }
    }
    env_.set("TALVEX_PROJECT_ROOT", root_);
    char out[1024];
    testing::internal::CaptureStderr();
    EXPECT_TRUE(find_project_root(out, sizeof out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "talvex-codegen: project tree " + root_ + " (named by TALVEX_PROJECT_ROOT)\n");
    ASSERT_EQ(chdir(saved), 0);
}

// Gives the entry an access list (or a folder its default one) as setfacl
// would: the owner rwx, the owning group and others r-x, one named user
// (tag 2) or group (tag 8) rwx, and the mask.
bool set_access_list(const std::string &path, uint16_t tag, uint32_t id, uint16_t mask,
                     const char *attribute = "system.posix_acl_access") {
    const uint32_t none = 0xffffffffu;
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{1, 7, none},       {tag == 2 ? tag : uint16_t(0), 7, id},
                   {4, 5, none},       {tag == 8 ? tag : uint16_t(0), 7, id},
                   {0x10, mask, none}, {0x20, 5, none}};
    std::string bytes = {2, 0, 0, 0};
    for (const Entry &e : entries) {
        if (!e.tag) continue;
        for (uint32_t v : {uint32_t(e.tag | e.perm << 16), e.id})
            for (int i = 0; i < 4; i++) bytes += static_cast<char>(v >> (8 * i));
    }
    return setxattr(path.c_str(), attribute, bytes.data(), bytes.size(), 0) == 0;
}

// A group that another user has as primary group and that lists no
// members (daemon's on Debian): only the user database tells it is shared.
gid_t primary_group_of_another_user() {
    gid_t found = 0;
    setpwent();
    for (struct passwd *u; !found && (u = getpwent()) != nullptr;) {
        struct group *g = u->pw_uid != 0 && u->pw_gid != 0 ? getgrgid(u->pw_gid) : nullptr;
        if (g && !g->gr_mem[0]) found = u->pw_gid;
    }
    endpwent();
    return found;
}

const uid_t kOther = 65534;

// One row of the project tree search's trust check: what a case changes in
// its folder (B) holding a tree (B/T), and the reason the tree the player is
// told of is passed over ({B} and {T} stand for the folders; empty: the tree
// is taken). A row that needs what the machine may lack checks it first.
struct TreeCase {
    const char *what;
    enum Need { nothing, access_lists, shared_primary_group } need = nothing;
    const char *exe = "T/build";  // the setup executable's folder, below B
    bool named = false;           // TALVEX_PROJECT_ROOT names the tree
    const char *build_dir = "";   // TALVEX_BUILD_DIR
    const char *env = "";         // one more "NAME=value" for the program, when not empty
    std::function<void(const std::string &base)> change;
    const char *noted = "{T}";
    const char *reason = "";
};

void PrintTo(const TreeCase &c, std::ostream *out) { *out << c.what; }

void make_tree_link(const std::string &target, const std::string &link) {
    make_folders(link.substr(0, link.rfind('/')));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// A toolchain pack at the folder: its cmake and its Python.
void make_pack(const std::string &folder) {
    make_folders(folder + "/bin");
    make_folders(folder + "/python/bin");
    write_script(folder + "/bin/cmake", "exit 0\n");
    write_script(folder + "/python/bin/python3", "exit 0\n");
}

const TreeCase kTreeCases[] = {
    {.what = "world-writable root",
     .change = [](const std::string &b) { chmod((b + "/T").c_str(), 01777); },
     .reason = "{T} is writable by other users"},
    {.what = "planted script",
     .change = [](const std::string &b) { lchown((b + "/T/talvex/talvex_cli.py").c_str(), kOther, -1); },
     .reason = "{T}/talvex/talvex_cli.py belongs to another user (uid 65534)"},
    {.what = "root of another user",
     .change = [](const std::string &b) { lchown((b + "/T").c_str(), kOther, -1); },
     .reason = "{T} belongs to another user (uid 65534)"},
    {.what = "marker folder open to a shared group",
     .change =
         [](const std::string &b) {
             lchown((b + "/T/recomp").c_str(), -1, kOther);
             chmod((b + "/T/recomp").c_str(), 0775);
         },
     .reason = "{T}/recomp is writable by other users"},
    {.what = "open folder above",
     .change = [](const std::string &b) { chmod(b.c_str(), 0777); },
     .reason = "{B} is writable by other users"},
    {.what = "sticky shared folder above", .change = [](const std::string &b) { chmod(b.c_str(), 01777); }},
    // The planted tree is passed over first, and the own tree above it for
    // the open folder in its build output.
    {.what = "planted tree in an own one's build output",
     .exe = "T/build/sub/build",
     .change =
         [](const std::string &b) {
             make_project_tree(b + "/T/build/sub");
             chmod((b + "/T/build/sub").c_str(), 01777);
         },
     .noted = "{T}/build/sub",
     .reason = "{T}/build/sub is writable by other users"},
    {.what = "module of the script's package open to a shared group",
     .change =
         [](const std::string &b) {
             write_file(b + "/T/talvex/codegen_lib.py", "x = 1\n");
             lchown((b + "/T/talvex/codegen_lib.py").c_str(), -1, kOther);
             chmod((b + "/T/talvex/codegen_lib.py").c_str(), 0664);
         },
     .reason = "{T}/talvex/codegen_lib.py is writable by other users"},
    {.what = "__pycache__ of another user",
     .change =
         [](const std::string &b) {
             make_folders(b + "/T/talvex/__pycache__");
             lchown((b + "/T/talvex/__pycache__").c_str(), kOther, -1);
         },
     .reason = "{T}/talvex/__pycache__ belongs to another user (uid 65534)"},
    {.what = "source the build compiles, open to all",
     .change =
         [](const std::string &b) {
             make_folders(b + "/T/src");
             write_file(b + "/T/src/main.c", "int main(void) { return 0; }\n");
             chmod((b + "/T/src/main.c").c_str(), 0666);
         },
     .reason = "{T}/src/main.c is writable by other users"},
    // A link out of the tree is held to the tree's rule where it leads.
    {.what = "link to an own folder outside the tree",
     .change =
         [](const std::string &b) {
             make_folders(b + "/elsewhere");
             make_tree_link(b + "/elsewhere", b + "/T/src");
         }},
    {.what = "link to an outside folder open to others",
     .change =
         [](const std::string &b) {
             make_folders(b + "/elsewhere");
             chmod((b + "/elsewhere").c_str(), 0777);
             make_tree_link(b + "/elsewhere", b + "/T/src");
         },
     .reason = "{B}/elsewhere is writable by other users"},
    {.what = "link to an outside folder holding a file of another user",
     .change =
         [](const std::string &b) {
             make_folders(b + "/elsewhere/lib");
             write_file(b + "/elsewhere/lib/lib.c", "\n");
             lchown((b + "/elsewhere/lib/lib.c").c_str(), kOther, -1);
             make_tree_link(b + "/elsewhere", b + "/T/src");
         },
     .reason = "{B}/elsewhere/lib/lib.c belongs to another user (uid 65534)"},
    {.what = "links that lead in a loop",
     .change =
         [](const std::string &b) {
             make_folders(b + "/elsewhere");
             make_tree_link(b + "/elsewhere", b + "/T/src");
             make_tree_link(b + "/T", b + "/elsewhere/back");
         }},
    // The program works in its own folder, T/build, where the link leads to
    // the own T/x; for the generator and the rebuild, which work in T, it
    // leads to the open B/x.
    {.what = "link through the working folder of the process",
     .change =
         [](const std::string &b) {
             make_folders(b + "/T/x");
             make_folders(b + "/x");
             chmod((b + "/x").c_str(), 0777);
             make_tree_link("/proc/self/cwd/../x", b + "/T/src/lib");
         },
     .reason = "{B}/x is writable by other users"},
    {.what = "link to the program this process runs",
     .change = [](const std::string &b) { make_tree_link("/proc/self/exe", b + "/T/src/tool"); },
     .reason = "{T}/src/tool leads through /proc/{PID}/exe, which is another place for every process"},
    {.what = "access list granting another user",
     .need = TreeCase::access_lists,
     .change = [](const std::string &b) { EXPECT_TRUE(set_access_list(b + "/T/recomp", 2, kOther, 7)); },
     .reason = "{T}/recomp is writable by other users"},
    {.what = "access list granting another group",
     .need = TreeCase::access_lists,
     .change = [](const std::string &b) { EXPECT_TRUE(set_access_list(b + "/T/talvex", 8, kOther, 7)); },
     .reason = "{T}/talvex is writable by other users"},
    {.what = "access list whose mask withholds writing",
     .need = TreeCase::access_lists,
     .change = [](const std::string &b) { EXPECT_TRUE(set_access_list(b + "/T/recomp", 2, kOther, 5)); }},
    {.what = "default access list granting another user where sources are generated",
     .need = TreeCase::access_lists,
     .change =
         [](const std::string &b) {
             make_folders(b + "/T/src/gen");
             EXPECT_TRUE(set_access_list(b + "/T/src/gen", 2, kOther, 7, "system.posix_acl_default"));
         },
     .reason = "{T}/src/gen gives other users write access to what is made in it"},
    // Run with that group as its own: only the user database says it is shared.
    {.what = "own group that is another user's primary group",
     .need = TreeCase::shared_primary_group,
     .change =
         [](const std::string &b) {
             lchown((b + "/T/recomp").c_str(), -1, primary_group_of_another_user());
             chmod((b + "/T/recomp").c_str(), 0775);
         },
     .reason = "{T}/recomp is writable by other users"},
    {.what = "folders nested deeper than the walk goes",
     .change =
         [](const std::string &b) {
             std::string folder = b + "/T/src";
             for (int level = 0; level < 32; level++) folder += "/d";
             make_folders(folder);
         },
     .reason = "{T} nests folders deeper than 32 levels"},
    // Hidden folders are walked like the others, but for .git, which
    // neither the generator nor the build reads.
    {.what = "CMake module in a hidden folder the project includes",
     .change =
         [](const std::string &b) {
             write_file(b + "/T/CMakeLists.txt", "include(.cmake/Helpers.cmake)\n");
             make_folders(b + "/T/.cmake");
             write_file(b + "/T/.cmake/Helpers.cmake", "\n");
             chmod((b + "/T/.cmake/Helpers.cmake").c_str(), 0666);
         },
     .reason = "{T}/.cmake/Helpers.cmake is writable by other users"},
    {.what = "file in a hidden folder of the script's package",
     .change =
         [](const std::string &b) {
             make_folders(b + "/T/talvex/.venv/lib");
             write_file(b + "/T/talvex/.venv/lib/site.py", "\n");
             chmod((b + "/T/talvex/.venv/lib/site.py").c_str(), 0666);
         },
     .reason = "{T}/talvex/.venv/lib/site.py is writable by other users"},
    {.what = "open folder in .git",
     .change =
         [](const std::string &b) {
             make_folders(b + "/T/.git/objects");
             chmod((b + "/T/.git/objects").c_str(), 0777);
         }},
    {.what = "CMakeFiles open to all",
     .change =
         [](const std::string &b) {
             make_folders(b + "/T/build/CMakeFiles");
             chmod((b + "/T/build/CMakeFiles").c_str(), 0777);
         },
     .reason = "{T}/build/CMakeFiles is writable by other users"},
    {.what = "CMakeCache.txt open to all",
     .change =
         [](const std::string &b) {
             write_file(b + "/T/build/CMakeCache.txt", "\n");
             chmod((b + "/T/build/CMakeCache.txt").c_str(), 0666);
         },
     .reason = "{T}/build/CMakeCache.txt is writable by other users"},
    {.what = "build.ninja of another user",
     .change =
         [](const std::string &b) {
             write_file(b + "/T/build/build.ninja", "\n");
             lchown((b + "/T/build/build.ninja").c_str(), kOther, -1);
         },
     .reason = "{T}/build/build.ninja belongs to another user (uid 65534)"},
    {.what = "named build folder outside the tree, open to others",
     .build_dir = "{B}/out",
     .change =
         [](const std::string &b) {
             make_folders(b + "/out");
             chmod((b + "/out").c_str(), 0777);
         },
     .reason = "{B}/out is writable by other users"},
    {.what = "named build folder still to be made in an open folder",
     .build_dir = "{B}/open/out",
     .change =
         [](const std::string &b) {
             make_folders(b + "/open");
             chmod((b + "/open").c_str(), 01777);
         },
     .reason = "{B}/open is writable by other users"},
    // The program writes the rebuild script and log into a relative build
    // folder from its own working folder, T/build; the rebuild builds from T.
    {.what = "relative named build folder open to others from the working folder",
     .build_dir = "../../out",
     .change =
         [](const std::string &b) {
             make_folders(b + "/out");
             chmod((b + "/out").c_str(), 0777);
         },
     .reason = "{B}/out is writable by other users"},
    {.what = "own named build folder outside the tree",
     .build_dir = "{B}/out",
     .change = [](const std::string &b) { make_folders(b + "/out"); }},
    // A tree named by the variable is checked the same way.
    {.what = "named tree others may write",
     .exe = "bin",
     .named = true,
     .change = [](const std::string &b) { chmod((b + "/T/recomp").c_str(), 0777); },
     .reason = "{T}/recomp is writable by other users"},
    {.what = "named own tree", .exe = "bin", .named = true, .change = [](const std::string &) {}},
    // The toolchain pack the setup would take runs the generator and the
    // build: it is held to the tree's rule wherever it is found.
    {.what = "own toolchain pack beside the executable",
     .exe = "bin",
     .named = true,
     .change = [](const std::string &b) { make_pack(b + "/bin/toolchain"); }},
    {.what = "toolchain pack beside the executable whose cmake is open to all",
     .exe = "bin",
     .named = true,
     .change =
         [](const std::string &b) {
             make_pack(b + "/bin/toolchain");
             chmod((b + "/bin/toolchain/bin/cmake").c_str(), 0777);
         },
     .reason = "the toolchain pack {B}/bin/toolchain cannot be trusted: {B}/bin/toolchain/bin/cmake is writable by "
               "other users"},
    {.what = "toolchain pack named by OSTREVO_TOOLCHAIN_DIR whose Python is open to all",
     .env = "OSTREVO_TOOLCHAIN_DIR={B}/pack",
     .change =
         [](const std::string &b) {
             make_pack(b + "/pack");
             chmod((b + "/pack/python/bin/python3").c_str(), 0777);
         },
     .reason = "the toolchain pack {B}/pack cannot be trusted: {B}/pack/python/bin/python3 is writable by other "
               "users"},
    {.what = "toolchain pack in the cache holding a folder of another user",
     .env = "OSTREVO_TOOLCHAIN_CACHE={B}/cache",
     .change =
         [](const std::string &b) {
             make_pack(b + "/cache/latest");
             lchown((b + "/cache/latest/python").c_str(), kOther, -1);
         },
     .reason = "the toolchain pack {B}/cache/latest cannot be trusted: {B}/cache/latest/python belongs to another "
               "user (uid 65534)"},
};

std::string fill_in(std::string text, const std::string &base) {
    for (const auto &[mark, path] : {std::pair<std::string, std::string>{"{T}", base + "/T"}, {"{B}", base}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), path);
    return text;
}

// Whether the text holds the pattern, where "{PID}" stands for a process id.
bool holds(const std::string &text, const std::string &pattern) {
    size_t mark = pattern.find("{PID}");
    if (mark == std::string::npos) return text.find(pattern) != std::string::npos;
    const std::string head = pattern.substr(0, mark), tail = pattern.substr(mark + 5);
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        size_t digits = at + head.size(), end = text.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits && text.compare(end, tail.size(), tail) == 0) return true;
    }
    return false;
}

class SetupHostTree : public SetupHost, public testing::WithParamInterface<TreeCase> {};

// The real setup executable in the case's tree (or beside it), started with
// a ROM: it ends with the dashboard's line. A tree that another user owns
// or can change (its folder, the script, the marker or a folder above them,
// anything below the root that the generator runs or the build compiles,
// hidden folders included, the build folder the rebuild works in and the
// toolchain pack it would take, through the mode, the group's members or an
// access list, and wherever its links lead) is passed over with the reason;
// a sticky shared folder above an own tree is fine, and so is .git.
TEST_P(SetupHostTree, ATreeAnotherUserCouldChangeIsPassedOver) {
    const TreeCase &c = GetParam();
    std::vector<std::string> command;
    if (c.need == TreeCase::access_lists) {
        make_folders(dir_ + "/probe");
        if (!set_access_list(dir_ + "/probe", 2, kOther, 7))
            GTEST_SKIP() << "the file system of " << dir_ << " keeps no access lists: " << std::strerror(errno);
    } else if (c.need == TreeCase::shared_primary_group) {
        gid_t primary = primary_group_of_another_user();
        if (primary == 0) GTEST_SKIP() << "no other user has a primary group that lists no members";
        command = {"/usr/bin/setpriv", "--regid=" + std::to_string(primary), "--clear-groups"};
    }
    const std::string base = dir_ + "/case", tree = base + "/T";
    make_project_tree(tree);
    const std::string exe_dir = base + "/" + c.exe;
    make_folders(exe_dir);
    ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/talvex", exe_dir + "/talvex"));
    chmod(base.c_str(), 0755);
    c.change(base);
    const std::string rom = std::string(TALVEX_GUEST_DIR) + "/host_frame_counter.sfc";
    command.insert(command.end(), {exe_dir + "/talvex", rom});
    SpawnRequest request;
    request.exe = command[0];
    request.args.assign(command.begin() + 1, command.end());
    request.env = {"TALVEX_PROJECT_ROOT=" + (c.named ? tree : std::string()), "TALVEX_NO_HANDOFF=1",
                   "TALVEX_BUILD_DIR=" + fill_in(c.build_dir, base)};
    if (*c.env) request.env.push_back(fill_in(c.env, base));
    request.cwd = base;
    request.out_path = dir_ + "/out.txt";
    request.timeout_seconds = 60;
    SpawnResult result = spawn_and_wait(request);
    EXPECT_EQ(result.status, 1);
    std::string out = read_file(dir_ + "/out.txt");
    std::string reason = fill_in(c.reason, base);
    if (reason.empty()) {
        EXPECT_NE(out.find("Start it with --launcher"), std::string::npos) << out;
        if (c.named) {
            EXPECT_NE(out.find("talvex-codegen: project tree " + tree + " (named by TALVEX_PROJECT_ROOT)\n"),
                      std::string::npos)
                << out;
        }
        return;
    }
    EXPECT_TRUE(holds(out, "in " + exe_dir + " or the 7 folders above it (or TALVEX_PROJECT_ROOT). Passed over " +
                               fill_in(c.noted, base) + ": " + reason + ".\n"))
        << reason << "\n" << out;
    if (c.named) {
        EXPECT_TRUE(holds(out, "talvex-codegen: passed over the project tree " + tree +
                                   " named by TALVEX_PROJECT_ROOT: " + reason + "\n"))
            << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupHostTree, testing::ValuesIn(kTreeCases),
                         [](const testing::TestParamInfo<TreeCase> &info) {
                             std::string name = info.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(SetupHost, PathJoin) {
    struct Case {
        const char *folder, *name, *expected;
    } cases[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}, {"/", "b", "/b"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char out[16];
        EXPECT_TRUE(path_join(out, sizeof out, c.folder, c.name));
        EXPECT_STREQ(out, c.expected);
    }
    char small[4];
    EXPECT_FALSE(path_join(small, sizeof small, "ab", "c"));
}

TEST_F(SetupHost, TheGameBuildOpensTheWizardOnlyWhenSetupIsNeeded) {
    setup_set_generated_build(1);
    make_folders(root_ + "/src/gen");
    struct Case {
        const char *name;
        bool marker;
        const char *force;
        int expected;
    } cases[] = {
        {"generated sources present", true, nullptr, 0},
        {"generated sources gone", false, nullptr, 1},
        {"setup forced", true, "1", 1},
        {"force switch off", true, "0", 0},
        {"force switch empty", true, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.marker)
            write_file(root_ + "/src/gen/dispatch_v2.c", "");
        else
            std::remove((root_ + "/src/gen/dispatch_v2.c").c_str());
        EnvGuard env;
        env.set("TALVEX_FORCE_SETUP", c.force);
        LauncherDescriptor d = install();
        EXPECT_EQ(d.setup_open_wizard, c.expected);
        EXPECT_EQ(d.prepare_required, c.expected);
    }
}

// The real setup executable, copied into a project tree, meets a rebuilt
// game in the build folder.
class SetupHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = real_path(make_temp_dir("talvex_handoff_"));
        root_ = dir_ + "/T";
        make_project_tree(root_);
        make_folders(root_ + "/build");
        make_folders(dir_ + "/elsewhere");
        write_script(root_ + "/build/talvex", "{ echo \"args:$*\"; echo \"cwd:$(pwd)\"; "
                                              "echo \"handoff:$TALVEX_SETUP_HANDOFF\"; echo end; } > '" +
                                                  dir_ + "/game.log'\n");
    }
    void TearDown() override { remove_tree(dir_); }
    // Runs the setup executable at `exe` with --launcher from another folder.
    std::vector<std::string> run_setup(const std::string &exe) {
        make_folders(exe.substr(0, exe.rfind('/')));
        std::filesystem::copy_file(std::string(TALVEX_BINARY_DIR) + "/talvex", exe,
                                   std::filesystem::copy_options::overwrite_existing);
        // The copy is dated an hour before the rebuilt game (the usual order:
        // setup build, then rebuild) or, after an update, an hour after it.
        struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + (newer_setup_ ? 3600 : -3600), 0}};
        utimensat(AT_FDCWD, exe.c_str(), times, 0);
        char *argv[] = {(char *)exe.c_str(), (char *)"--launcher", nullptr};
        // A video driver that does not exist: the launcher runs (the dummy
        // driver would skip it) but its window cannot open.
        const char *env[] = {"SDL_VIDEODRIVER=talvex-none", "SDL_AUDIODRIVER=dummy", "DISPLAY=", "WAYLAND_DISPLAY=",
                             "TALVEX_NO_LAUNCHER=", "TALVEX_PROJECT_ROOT=", "TALVEX_BUILD_DIR=",
                             "TALVEX_NO_HANDOFF=", "TALVEX_SETUP_HANDOFF=", nullptr};
        std::vector<std::string> lines;
        ProcessSpec spec{};
        spec.argv = argv;
        std::string cwd = dir_ + "/elsewhere";
        spec.cwd = cwd.c_str();
        spec.env = env;
        spec.stdin_null = 1;
        spec.stdout_mode = spec.stderr_mode = PROCESS_OUT_LINES;
        spec.on_line = [](void *user, int, const char *line) {
            static_cast<std::vector<std::string> *>(user)->push_back(line);
        };
        spec.user = &lines;
        spec.timeout_ms = 60000;
        ProcessResult r;
        status_ = process_run(&spec, &r);
        EXPECT_FALSE(r.timed_out);
        return lines;
    }
    static bool has(const std::vector<std::string> &lines, const std::string &text) {
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string dir_, root_;
    bool newer_setup_ = false;
    int status_ = -1;
};

TEST_F(SetupHandoff, TheSetupBuildStartsTheRebuiltGame) {
    std::vector<std::string> lines = run_setup(root_ + "/out/bin/talvex");
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(has(lines, "talvex-codegen: this is the setup build; the rebuilt game is " + root_ +
                               "/build/talvex — starting it instead"));
    ASSERT_TRUE(wait_for_file(dir_ + "/game.log", "end", 10));
    EXPECT_EQ(read_file(dir_ + "/game.log"), "args:--launcher\ncwd:" + root_ + "\nhandoff:1\nend\n");
}

TEST_F(SetupHandoff, ANewerSetupBuildOnlyWarns) {
    newer_setup_ = true;
    std::vector<std::string> lines = run_setup(root_ + "/out/bin/talvex");
    EXPECT_TRUE(has(lines, "talvex-codegen: " + root_ +
                               "/out/bin/talvex is newer than the rebuilt game in build/ — rebuild before playing"));
    EXPECT_FALSE(has(lines, "starting it instead"));
    EXPECT_FALSE(path_exists(dir_ + "/game.log"));
}

TEST_F(SetupHandoff, ARootNineLevelsUpIsNotFound) {
    std::vector<std::string> lines = run_setup(root_ + "/1/2/3/4/5/6/7/8/9/talvex");
    EXPECT_FALSE(has(lines, "talvex-codegen:"));
    EXPECT_FALSE(path_exists(dir_ + "/game.log"));
}

}  // namespace
