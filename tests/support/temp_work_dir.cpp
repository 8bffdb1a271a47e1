// A temporary working folder for a test.
#include "support/temp_work_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_files.h"

TempWorkDir::TempWorkDir(const std::string &prefix) { enter(prefix); }

// Fatal checks need a function returning void, which a constructor is not.
void TempWorkDir::enter(const std::string &prefix) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    dir_ = make_temp_dir(prefix);
    ASSERT_FALSE(dir_.empty()) << "cannot make /tmp/" << prefix << "XXXXXX";
    ASSERT_EQ(chdir(dir_.c_str()), 0) << dir_;
    old_cwd_ = cwd;
}

TempWorkDir::~TempWorkDir() {
    if (!old_cwd_.empty()) {
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0) << old_cwd_;
    }
    remove_tree(dir_);
}
