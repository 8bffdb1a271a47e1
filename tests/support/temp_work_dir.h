// A temporary working folder for a test. Apart from test_files so that the
// libFuzzer targets, which build test_files without gtest, stay as they are.
#pragma once

#include <string>

// A fresh folder /tmp/<prefix>XXXXXX that is the working folder while this
// lives; destruction goes back to the previous working folder and removes
// the folder with everything in it. Failing to make or enter it is a fatal
// failure of the running test: as a fixture member, gtest then skips the
// test; elsewhere check HasFatalFailure().
class TempWorkDir {
public:
    explicit TempWorkDir(const std::string &prefix);
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir &) = delete;
    TempWorkDir &operator=(const TempWorkDir &) = delete;
    const std::string &path() const { return dir_; }

private:
    void enter(const std::string &prefix);
    std::string dir_, old_cwd_;
};
