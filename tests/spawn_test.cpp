// The test process runner: each child starts in its own working folder
// while the test process keeps its folder, also with threads spawning at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/spawn.h"
#include "support/test_files.h"

namespace {

std::string current_folder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string real_path(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : "";
}

// Spawns `pwd -P` in the folder again and again; the count of runs whose
// child printed another folder, or did not run.
int wrong_folders(const std::string &folder, int runs) {
    int wrong = 0;
    for (int i = 0; i < runs; i++) {
        SpawnRequest request;
        request.exe = "/bin/sh";
        request.args = {"-c", "pwd -P"};
        request.cwd = folder;
        request.out_path = folder + "/cwd.txt";
        if (spawn_and_wait(request).status != 0 || read_file(folder + "/cwd.txt") != real_path(folder) + "\n") wrong++;
    }
    return wrong;
}

TEST(Spawn, ChildrenStartInTheirFolderWhileThreadsSpawnAtOnce) {
    const std::string a = make_temp_dir("talvex_spawn_a"), b = make_temp_dir("talvex_spawn_b");
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string before = current_folder();
    int wrong_a = 0, wrong_b = 0;
    std::thread other([&] { wrong_b = wrong_folders(b, 60); });
    wrong_a = wrong_folders(a, 60);
    other.join();
    EXPECT_EQ(wrong_a, 0);
    EXPECT_EQ(wrong_b, 0);
    EXPECT_EQ(current_folder(), before);

    // A folder that does not exist: the child never starts.
    SpawnRequest request;
    request.exe = "/bin/sh";
    request.args = {"-c", "true"};
    request.cwd = a + "/missing";
    request.out_path = a + "/out.txt";
    EXPECT_EQ(spawn_and_wait(request).status, -1);
    EXPECT_EQ(current_folder(), before);
    remove_tree(a);
    remove_tree(b);
}

}  // namespace
