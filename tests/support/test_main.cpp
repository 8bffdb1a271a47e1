// The test binary's entry: every test runs in a fresh temporary folder that
// is its working folder and, for the host and the launcher, the executable's
// folder. config.ini, keybinds.ini, rom.cfg, the saves and the reports that a
// test's code reads or writes there are its own, never the ones the player
// of the test host keeps beside the executables in the build folder. A test
// that arranges folders of its own (TempWorkDir, an executable folder of its
// own) does so within this one, and so does the per-user state folder,
// where a report that no other folder takes goes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/workdir.h"
#include "launcher/core/launcher_media.h"
#include "support/test_files.h"

namespace {

// A death test's child started anew (the "threadsafe" style) runs the test
// again in the folder the test binary was started in: it takes its parent's
// folder, named here, and leaves removing it to the parent.
const char kFolderVariable[] = "TALVEX_TEST_OWN_FOLDER";
const char kStateVariable[] = "XDG_STATE_HOME";

class OwnFolders : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) fail("cannot read the working folder");
        start_folder_ = cwd;
        const char *parent = std::getenv(kFolderVariable);
        bool child = !GTEST_FLAG_GET(internal_run_death_test).empty() && parent && *parent;
        folder_ = child ? parent : make_temp_dir("talvex_test_");
        owned_ = !child;
        if (folder_.empty()) fail("cannot make /tmp/talvex_test_XXXXXX");
        if (chdir(folder_.c_str()) != 0) fail("cannot enter " + folder_);
        if (owned_) setenv(kFolderVariable, folder_.c_str(), 1);
        const char *state = std::getenv(kStateVariable);
        had_state_ = state != nullptr;
        if (had_state_) state_ = state;
        setenv(kStateVariable, (folder_ + "/.state").c_str(), 1);
        exe_dir_set_override(folder_.c_str());
        launcher_set_exe_dir_override(folder_.c_str());
    }

    void OnTestEnd(const testing::TestInfo &) override {
        exe_dir_set_override(nullptr);
        launcher_set_exe_dir_override(nullptr);
        if (chdir(start_folder_.c_str()) != 0) fail("cannot go back to " + start_folder_);
        if (had_state_)
            setenv(kStateVariable, state_.c_str(), 1);
        else
            unsetenv(kStateVariable);
        if (!owned_) return;
        unsetenv(kFolderVariable);
        remove_tree(folder_);
    }

    // Without a folder of its own a test would run beside the executable:
    // the process ends instead.
    [[noreturn]] static void fail(const std::string &what) {
        std::fprintf(stderr, "test folders: %s\n", what.c_str());
        std::exit(1);
    }

    std::string start_folder_, folder_, state_;
    bool owned_ = false, had_state_ = false;
};

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new OwnFolders);
    return RUN_ALL_TESTS();
}
