// Safe file access: reads that take only regular files and never block on a
// named pipe, replacing writes that never follow a planted temp file and keep
// a linked target's link and permissions, files set aside under names of
// their own, and streamed output files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_file.h"
#include "support/kill_point.h"
#include "support/test_files.h"

namespace {

class PlatformFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_pfile_");
    }
    void TearDown() override {
        remove_tree(dir_);
    }
    std::string at(const std::string &name) const { return dir_ + "/" + name; }
    std::vector<std::string> names() const { return folder_names(dir_); }
    std::string dir_;
};

TEST_F(PlatformFile, ReplacingWritesTheBytesAndLeavesNoTempBehind) {
    mode_t mask = umask(022);
    ASSERT_EQ(platform_write_file_atomic(at("config.ini").c_str(), "one\n", 4), PLATFORM_FILE_OK);
    EXPECT_EQ(read_file(at("config.ini")), "one\n");
    struct stat st;
    ASSERT_EQ(stat(at("config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new file follows the umask
    ASSERT_EQ(chmod(at("config.ini").c_str(), 0640), 0);
    ASSERT_EQ(platform_write_file_atomic(at("config.ini").c_str(), "two", 3), PLATFORM_FILE_OK);
    EXPECT_EQ(read_file(at("config.ini")), "two");
    ASSERT_EQ(stat(at("config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its own
    ASSERT_EQ(chmod(at("config.ini").c_str(), 0040), 0);
    ASSERT_EQ(platform_write_file_atomic(at("config.ini").c_str(), "three", 5), PLATFORM_FILE_OK);
    ASSERT_EQ(stat(at("config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // with read and write for its owner
    EXPECT_EQ(platform_write_file_atomic(at("empty").c_str(), nullptr, 0), PLATFORM_FILE_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"config.ini", "empty"}));
    umask(mask);
}

// Each file set aside takes the first free numbered name and never replaces
// one an earlier run set aside.
TEST_F(PlatformFile, KeepingAsideTakesANameOfItsOwn) {
    write_file(at("save.srm.damaged-2"), "earlier");
    char kept[256];
    const std::vector<std::string> expected = {"damaged-1", "damaged-3", "damaged-4"};
    for (const std::string &tail : expected) {
        write_file(at("save.srm"), tail);
        ASSERT_EQ(platform_keep_aside(at("save.srm").c_str(), "damaged", kept, sizeof kept), PLATFORM_FILE_OK);
        EXPECT_EQ(std::string(kept), at("save.srm." + tail));
        EXPECT_EQ(read_file(kept), tail);
    }
    EXPECT_EQ(read_file(at("save.srm.damaged-2")), "earlier");
    EXPECT_EQ(names(), (std::vector<std::string>{"save.srm.damaged-1", "save.srm.damaged-2", "save.srm.damaged-3",
                                                 "save.srm.damaged-4"}));
    EXPECT_EQ(platform_keep_aside(at("save.srm").c_str(), "damaged", kept, sizeof kept), PLATFORM_FILE_FAILED);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(kept, "");
}

TEST_F(PlatformFile, APlantedTempNameIsNeverWrittenThrough) {
    write_file(at("other"), "precious");
    write_file(at("config.ini"), "old");
    ASSERT_EQ(symlink(at("other").c_str(), at("config.ini.tmp").c_str()), 0);
    mkfifo(at("config.ini.tmp2").c_str(), 0600);
    ASSERT_EQ(platform_write_file_atomic(at("config.ini").c_str(), "new", 3), PLATFORM_FILE_OK);
    EXPECT_EQ(read_file(at("config.ini")), "new");
    EXPECT_EQ(read_file(at("other")), "precious");
    struct stat st;
    ASSERT_EQ(lstat(at("config.ini.tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(PlatformFile, ACrashBeforeTheRenameKeepsTheOldFileAndItsTempIsSweptLater) {
    const std::string target = at("save.srm");
    write_file(target, "old");
    EXPECT_TRUE(killed_at_step("atomic write: temp written",
                               [&] { platform_write_file_atomic(target.c_str(), "new!", 4); }));
    EXPECT_EQ(read_file(target), "old");
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 2u);
    const std::string temp = left[1];
    ASSERT_EQ(temp.rfind("save.srm.tmp-", 0), 0u) << temp;
    EXPECT_EQ(read_file(at(temp)), "new!");

    // Its writer is gone, so no one holds its lock: the next write that
    // lands removes it.
    ASSERT_EQ(platform_write_file_atomic(target.c_str(), "newer", 5), PLATFORM_FILE_OK);
    EXPECT_FALSE(path_exists(at(temp)));

    // Only the target's own temps of an earlier run go, and only regular
    // files: never a link (nor what it points to), a folder, another
    // target's temp or a name of another pattern.
    write_file(at("outside"), "keep");
    ASSERT_EQ(symlink("outside", at("save.srm.tmp-linkAB").c_str()), 0);
    ASSERT_EQ(mkdir(at("save.srm.tmp-folder").c_str(), 0755), 0);
    for (const char *name : {"save.srm.tmp-abc", "save.srm.tmp-abcdefg", "other.srm.tmp-abcdef", "save.srm.tmp"})
        write_file(at(name), "x");
    for (const std::string &name : names()) date_back(at(name));
    ASSERT_EQ(platform_write_file_atomic(target.c_str(), "newest", 6), PLATFORM_FILE_OK);
    EXPECT_EQ(read_file(target), "newest");
    EXPECT_EQ(names(), (std::vector<std::string>{"other.srm.tmp-abcdef", "outside", "save.srm", "save.srm.tmp",
                                                 "save.srm.tmp-abc", "save.srm.tmp-abcdefg", "save.srm.tmp-folder",
                                                 "save.srm.tmp-linkAB"}));
    EXPECT_EQ(read_file(at("outside")), "keep");
}

// A forked writer that stops itself (SIGSTOP) at a step of its replace, for
// another process to write the same file meanwhile.
const char *g_stop_step;
void stop_at_step(const char *step) {
    if (!std::strcmp(step, g_stop_step)) raise(SIGSTOP);
}

pid_t fork_stopped_at(const char *step, const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        g_stop_step = step;
        platform_set_step_hook(stop_at_step);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -1;
    return pid;
}

pid_t fork_body(const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Two processes replace one file while the first is stopped with its temp
// whole, before its publish: the second's write lands, leaves the first's
// temp alone (its lock is held), and the first's later rename wins the file
// with no failure.
TEST_F(PlatformFile, AWriteHeldBeforeItsPublishKeepsItsTempAndWinsTheFileLater) {
    const std::string target = at("save0.sav");
    write_file(target, "old");
    const pid_t first = fork_stopped_at("atomic write: temp written", [&] {
        return platform_write_file_atomic(target.c_str(), "first", 5) == PLATFORM_FILE_OK ? 0 : 1;
    });
    ASSERT_GT(first, 0);
    ASSERT_EQ(platform_write_file_atomic(target.c_str(), "second", 6), PLATFORM_FILE_OK);
    EXPECT_EQ(names().size(), 2u) << "the held write's temp was removed";
    kill(first, SIGCONT);
    EXPECT_EQ(exit_code(first), 0) << "the held write failed";
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(names(), (std::vector<std::string>{"save0.sav"}));
}

// An edit that adds its line to the file as it is when the write runs.
int add_line(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    std::string text = status == PLATFORM_FILE_OK ? std::string(data, size) : "[General]\n";
    text += static_cast<const char *>(context);
    *out = static_cast<char *>(std::malloc(text.size()));
    if (!*out) return -1;
    std::memcpy(*out, text.data(), text.size());
    *out_size = text.size();
    return 1;
}

// Two processes change one settings file, the first held between its read
// and its rename: the second's read comes only after the first's rename, so
// both lines are in the file, with or without a file there at first.
TEST_F(PlatformFile, UpdatesOfTwoProcessesEachKeepTheOthersChange) {
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "the file is there" : "no file yet");
        const std::string target = at("config.ini");
        unlink(target.c_str());
        if (exists) write_file(target, "[General]\n");
        auto update = [&](const char *line) {
            return [&target, line] {
                return platform_update_file_atomic(target.c_str(), 0, add_line, const_cast<char *>(line), nullptr) ==
                               PLATFORM_FILE_OK
                           ? 0
                           : 1;
            };
        };
        const pid_t first = fork_stopped_at("atomic write: checked", update("FrameBlend = 1\n"));
        ASSERT_GT(first, 0);
        const pid_t second = fork_body(update("Volume = 95\n"));
        kill(first, SIGCONT);
        EXPECT_EQ(exit_code(first), 0);
        EXPECT_EQ(exit_code(second), 0);
        EXPECT_EQ(read_file(target), "[General]\nFrameBlend = 1\nVolume = 95\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"config.ini"}));
    }
    {
        // The first process holds the file past the bounded wait: the
        // second's change, made to the file as it stands, is kept whole
        // under a name of its own and said, and the first's then lands.
        SCOPED_TRACE("the other process holds the file too long");
        const std::string target = at("config.ini");
        write_file(target, "[General]\n");
        const pid_t first = fork_stopped_at("atomic write: checked", [&] {
            return platform_update_file_atomic(target.c_str(), 0, add_line, const_cast<char *>("FrameBlend = 1\n"),
                                               nullptr) == PLATFORM_FILE_OK
                       ? 0
                       : 1;
        });
        ASSERT_GT(first, 0);
        // An edit that leaves the bytes as the file holds them has nothing
        // of its own to keep (it waited the holder out).
        auto same = [](void *, int, const char *data, size_t size, char **out, size_t *out_size) {
            *out = static_cast<char *>(std::malloc(size + 1));
            if (size) std::memcpy(*out, data, size);
            *out_size = size;
            return 1;
        };
        EXPECT_EQ(platform_update_file_atomic(target.c_str(), 0, same, nullptr, nullptr), PLATFORM_FILE_OK);
        // The holder holds the same file still: no second wait.
        int stage = 0;
        EXPECT_EQ(platform_update_file_atomic(target.c_str(), 0, add_line, const_cast<char *>("Volume = 95\n"), &stage),
                  PLATFORM_FILE_FAILED);
        EXPECT_EQ(stage, PLATFORM_WRITE_HELD);
        char line[8400];
        platform_write_held_line("config.ini", line, sizeof line);
        EXPECT_STREQ(line, ("config.ini is still held by the other copy of the game that held it too long before; this "
                            "write is kept whole as " + target + ".held-1 without waiting again").c_str());
        // A later held write of the run is made to the file as it stands, as
        // every write is: its writer keeps its baseline while its writes are
        // held, so the edit carries each change the run holds (here the
        // earlier line and the new one), and its bytes replace the run's
        // held file. One that carries a change no more (undone) leaves it
        // out of the held file.
        stage = 0;
        EXPECT_EQ(platform_update_file_atomic(target.c_str(), 0, add_line,
                                              const_cast<char *>("Volume = 95\nFullscreen = 0\n"), &stage),
                  PLATFORM_FILE_FAILED);
        EXPECT_EQ(stage, PLATFORM_WRITE_HELD);
        EXPECT_EQ(read_file(target + ".held-1"), "[General]\nVolume = 95\nFullscreen = 0\n");
        stage = 0;
        EXPECT_EQ(platform_update_file_atomic(target.c_str(), 0, add_line,
                                              const_cast<char *>("Volume = 95\nFullscreen = 1\n"), &stage),
                  PLATFORM_FILE_FAILED);
        EXPECT_EQ(stage, PLATFORM_WRITE_HELD);
        kill(first, SIGCONT);
        EXPECT_EQ(exit_code(first), 0);
        EXPECT_EQ(read_file(target), "[General]\nFrameBlend = 1\n");
        EXPECT_EQ(read_file(target + ".held-1"), "[General]\nVolume = 95\nFullscreen = 1\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"config.ini", "config.ini.held-1"}));
        unlink((target + ".held-1").c_str());
        write_file(target, "[General]\nFrameBlend = 1\nVolume = 95\n");
    }
    // The edit's answers: 0 leaves the file, -1 fails, and a file above the
    // limit is refused before the edit.
    const std::string target = at("config.ini");
    auto keep = [](void *, int, const char *, size_t, char **, size_t *) { return 0; };
    auto refuse = [](void *, int, const char *, size_t, char **, size_t *) { return -1; };
    EXPECT_EQ(platform_update_file_atomic(target.c_str(), 0, keep, nullptr, nullptr), PLATFORM_FILE_OK);
    EXPECT_EQ(platform_update_file_atomic(target.c_str(), 0, refuse, nullptr, nullptr), PLATFORM_FILE_FAILED);
    EXPECT_EQ(platform_update_file_atomic(target.c_str(), 8, add_line, const_cast<char *>("x\n"), nullptr),
              PLATFORM_FILE_TOO_LARGE);
    EXPECT_EQ(read_file(target), "[General]\nFrameBlend = 1\nVolume = 95\n");
}

TEST_F(PlatformFile, ALinkedTargetIsReplacedAndTheLinkStays) {
    mkdir(at("real").c_str(), 0755);
    write_file(at("real/config.ini"), "old");
    ASSERT_EQ(chmod(at("real/config.ini").c_str(), 0600), 0);
    struct Case {
        const char *link;
        const char *points_to;  // relative texts count from the link's folder
        const char *target;
    } cases[] = {
        {"abs.ini", nullptr, "real/config.ini"},
        {"rel.ini", "real/config.ini", "real/config.ini"},
        {"chain.ini", "rel.ini", "real/config.ini"},
        {"dangling.ini", "real/new.ini", "real/new.ini"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        std::string points = c.points_to ? c.points_to : at(c.target);
        ASSERT_EQ(symlink(points.c_str(), at(c.link).c_str()), 0);
        std::string text = std::string("via ") + c.link;
        ASSERT_EQ(platform_write_file_atomic(at(c.link).c_str(), text.data(), text.size()), PLATFORM_FILE_OK);
        struct stat st;
        ASSERT_EQ(lstat(at(c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(read_file(at(c.target)), text);
        ASSERT_EQ(stat(at(c.target).c_str(), &st), 0);
        if (std::string(c.target) == "real/config.ini") {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    ASSERT_EQ(symlink("loop.ini", at("loop.ini").c_str()), 0);
    EXPECT_NE(platform_write_file_atomic(at("loop.ini").c_str(), "x", 1), PLATFORM_FILE_OK);
}

TEST_F(PlatformFile, SpecialFilesAreNeitherReadNorReplaced) {
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    mkdir(at("folder").c_str(), 0755);
    write_file(at("big"), std::string(5000, 'x'));
    struct Case {
        std::string path;
        size_t limit;
        int read_status;
    } cases[] = {
        {at("pipe"), 0, PLATFORM_FILE_NOT_REGULAR},
        {at("folder"), 0, PLATFORM_FILE_NOT_REGULAR},
        {"/dev/zero", 0, PLATFORM_FILE_NOT_REGULAR},
        {at("missing"), 0, PLATFORM_FILE_MISSING},
        {at("big"), 4999, PLATFORM_FILE_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char *data = reinterpret_cast<char *>(1);
        size_t size = 7;
        EXPECT_EQ(platform_read_regular_file(c.path.c_str(), c.limit, &data, &size), c.read_status);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    char *data = nullptr;
    size_t size = 0;
    ASSERT_EQ(platform_read_regular_file(at("big").c_str(), 5000, &data, &size), PLATFORM_FILE_OK);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(data[5000], 0);
    std::free(data);

    EXPECT_EQ(platform_write_file_atomic(at("pipe").c_str(), "x", 1), PLATFORM_FILE_NOT_REGULAR);
    EXPECT_EQ(platform_write_file_atomic(at("folder").c_str(), "x", 1), PLATFORM_FILE_NOT_REGULAR);
    struct stat st;
    ASSERT_EQ(lstat(at("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names(), (std::vector<std::string>{"big", "folder", "pipe"}));
}

TEST_F(PlatformFile, OutputFilesAreCreatedOnlyAsRegularFiles) {
    write_file(at("other"), "precious");
    ASSERT_EQ(symlink(at("other").c_str(), at("trace.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    int status = PLATFORM_FILE_OK;
    EXPECT_EQ(platform_create_output_file(at("trace.txt").c_str(), 0, &status), nullptr);
    EXPECT_EQ(status, PLATFORM_FILE_NOT_REGULAR);
    EXPECT_EQ(platform_create_output_file(at("pipe").c_str(), 1, &status), nullptr);
    EXPECT_EQ(status, PLATFORM_FILE_NOT_REGULAR);
    EXPECT_EQ(read_file(at("other")), "precious");

    write_file(at("out.bin"), "old text");
    FILE *f = platform_create_output_file(at("out.bin").c_str(), 0, &status);
    ASSERT_NE(f, nullptr);
    std::fputs("ab", f);
    std::fclose(f);
    f = platform_create_output_file(at("out.bin").c_str(), 1, nullptr);
    ASSERT_NE(f, nullptr);
    std::fputs("cd", f);
    std::fclose(f);
    EXPECT_EQ(read_file(at("out.bin")), "abcd");
}

}  // namespace
