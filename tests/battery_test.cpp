// Battery saves: save.srm holds the SRAM exactly, a second save keeps the
// first as save.srm.bak, the title-id file of older versions is copied over
// once, a short file leaves the rest of the SRAM alone and is set aside, and
// a cartridge without SRAM touches no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "play/battery.h"
#include "play/file_write_atomic.h"
#include "play/osd.h"
#include "runtime/core/cart.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "support/kill_point.h"
#include "support/temp_work_dir.h"
#include "support/test_console.h"
#include "support/test_files.h"

namespace {

class Battery : public testing::Test {
protected:
    void TearDown() override { reset_runtime_for_test(); }
    static std::vector<std::string> listing(const std::string &folder) { return folder_names(folder); }
    Cart *boot(const char *guest) {
        Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path(guest)));
        return snes ? snes->cart : nullptr;
    }
    TempWorkDir work_{"talvex_battery_"};
};

TEST_F(Battery, AtomicWriteKeepsThePreviousFile) {
    EXPECT_FALSE(file_write_atomic(nullptr, "x", 1));
    EXPECT_FALSE(file_write_atomic("", "x", 1));
    EXPECT_FALSE(file_write_atomic("f.bin", nullptr, 1));
    ASSERT_TRUE(file_write_atomic("f.bin", "first", 5));
    ASSERT_TRUE(file_write_atomic("f.bin", "second", 6));
    EXPECT_EQ(read_file_bytes_or_empty("f.bin"), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(read_file_bytes_or_empty("f.bin.bak"), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(listing("."), std::vector<std::string>({"f.bin", "f.bin.bak"}));
    ASSERT_TRUE(file_write_atomic("f.bin", "third", 5));
    EXPECT_EQ(read_file_bytes_or_empty("f.bin.bak").size(), 6u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file_write_atomic("missing/f.bin", "x", 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Unable to write missing/f.bin: ") + std::strerror(ENOENT) + "\n");
    // A backup that cannot be made costs the backup, not the new file.
    std::remove("f.bin.bak");
    mkdir("f.bin.bak", 0755);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(file_write_atomic("f.bin", "fourth", 6));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Unable to rotate f.bin to f.bin.bak: ") +
                                                          std::strerror(EISDIR) +
                                                          "; the new file is written without a backup\n");
    EXPECT_EQ(read_file_bytes_or_empty("f.bin"), std::vector<uint8_t>({'f', 'o', 'u', 'r', 't', 'h'}));
}

// A save killed at any step before the new file takes save.srm's name
// leaves save.srm as it was and a whole backup: the new bytes are whole on
// disk before the previous file is kept, and the backup is a copy of its
// own, never a second name of save.srm.
TEST_F(Battery, AKilledSaveLeavesAWholeSaveAndAWholeBackup) {
    Cart *cart = boot("state_loop");
    ASSERT_TRUE(cart);
    mkdir("saves", 0755);
    const std::vector<uint8_t> backup(cart->sram_size, 0xBB), current(cart->sram_size, 0xCC);
    struct Case {
        const char *step;
        const std::vector<uint8_t> &save_after, &backup_after;
    } cases[] = {
        {"atomic write: temp written", current, backup},
        {"keep previous: copied", current, current},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        write_bytes("saves/save.srm", current);
        write_bytes("saves/save.srm.bak", backup);
        std::memset(cart->sram, 0xDD, cart->sram_size);
        ASSERT_TRUE(killed_at_step(c.step, [] { srm_save(); }));
        EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm"), c.save_after);
        EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.bak"), c.backup_after);
        struct stat save_st {}, backup_st{};
        ASSERT_EQ(stat("saves/save.srm", &save_st), 0);
        ASSERT_EQ(stat("saves/save.srm.bak", &backup_st), 0);
        EXPECT_NE(save_st.st_ino, backup_st.st_ino) << "save.srm.bak is a second name of save.srm";
    }
    // The next start decides what the killed writes left, whatever their
    // times: both were written to replace the save.srm there with the same
    // bytes, so one is loaded and put in its place and the other, a second
    // copy of that save, goes without a word.
    const std::vector<uint8_t> killed_save(cart->sram_size, 0xDD);
    std::memset(cart->sram, 0, cart->sram_size);
    testing::internal::CaptureStderr();
    srm_load();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("made to replace another save.srm"), std::string::npos) << said;
    EXPECT_EQ(std::vector<uint8_t>(cart->sram, cart->sram + cart->sram_size), killed_save);
    EXPECT_EQ(listing("saves"), std::vector<std::string>({"save.srm", "save.srm.bak"}));
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm"), killed_save);
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.bak"), current);
}

// A start killed while it puts the backup's save in a cut save.srm's place
// (the new file whole, not yet named) leaves the cut file where it was and
// the backup's save whole beside it, which the next start loads and puts in
// place, setting the cut file aside only then.
TEST_F(Battery, AStartKilledWhileItMendsTheFolderLeavesTheBackupToLoad) {
    Cart *cart = boot("state_loop");
    ASSERT_TRUE(cart);
    mkdir("saves", 0755);
    const std::vector<uint8_t> backup(cart->sram_size, 0xBB), cut(100, 0x11);
    write_bytes("saves/save.srm", cut);
    write_bytes("saves/save.srm.bak", backup);
    ASSERT_TRUE(killed_at_step("atomic write: temp written", [] { srm_load(); }));
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm"), cut);
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.bak"), backup);
    for (const std::string &name : listing("saves")) date_back("saves/" + name);
    std::memset(cart->sram, 0, cart->sram_size);
    testing::internal::CaptureStderr();
    srm_load();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("Error reading saves/save.srm: it holds 100 bytes, not the 8192 of the battery RAM; it is "
                         "kept as saves/save.srm.damaged-1 and the whole save that an unfinished write left, "
                         "saves/save.srm.tmp-",
                         0),
              0u)
        << said;
    EXPECT_STREQ(g_osd.toast_text, "save.srm damaged, newer loaded: kept as save.srm.damaged-1");
    EXPECT_EQ(std::vector<uint8_t>(cart->sram, cart->sram + cart->sram_size), backup);
    EXPECT_EQ(listing("saves"), std::vector<std::string>({"save.srm", "save.srm.bak", "save.srm.damaged-1"}));
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm"), backup);
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.damaged-1"), cut);
    // The exit's save keeps the backup's save as the backup.
    ASSERT_TRUE(srm_save());
    EXPECT_EQ(listing("saves"), std::vector<std::string>({"save.srm", "save.srm.bak", "save.srm.damaged-1"}));
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.bak"), backup);
}

TEST_F(Battery, SaveWritesTheSramAndASecondSaveKeepsABackup) {
    Cart *cart = boot("state_loop");
    ASSERT_TRUE(cart && cart->sram_size == 8192);
    snes_run_frame(0);
    ASSERT_EQ(cart->sram[0], 0x5A);
    ASSERT_TRUE(srm_save());
    std::vector<uint8_t> first = read_file_bytes_or_empty("saves/save.srm");
    ASSERT_EQ(first.size(), 8192u);
    EXPECT_EQ(first[0], 0x5A);
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    ASSERT_TRUE(srm_save());
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.bak"), first);
    EXPECT_EQ(listing("saves"), std::vector<std::string>({"save.srm", "save.srm.bak"}));

    // Loaded into a fresh console before its first frame.
    std::vector<uint8_t> saved = read_file_bytes_or_empty("saves/save.srm");
    cart = boot("state_loop");
    srm_load();
    EXPECT_EQ(std::vector<uint8_t>(cart->sram, cart->sram + cart->sram_size), saved);
}

TEST_F(Battery, LegacyFileIsCopiedOnceAndKept) {
    Cart *cart = boot("state_loop");
    ASSERT_TRUE(cart);
    mkdir("saves", 0755);
    std::vector<uint8_t> legacy(8192, 0x33);
    std::string legacy_path = std::string("saves/") + runtime_game_info()->title_id + ".srm";
    write_bytes(legacy_path, legacy);
    testing::internal::CaptureStderr();
    srm_load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[saves] migrated legacy " + legacy_path + " -> saves/save.srm\n");
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm"), legacy);
    EXPECT_EQ(read_file_bytes_or_empty(legacy_path), legacy);
    EXPECT_EQ(cart->sram[100], 0x33);
    // Once save.srm exists nothing is migrated again.
    testing::internal::CaptureStderr();
    srm_load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Battery, ShortFileKeepsTheTailAndNoSramMeansNoFile) {
    Cart *cart = boot("state_loop");
    ASSERT_TRUE(cart);
    std::memset(cart->sram, 0x77, cart->sram_size);
    mkdir("saves", 0755);
    write_bytes("saves/save.srm", std::vector<uint8_t>(100, 0x11));
    testing::internal::CaptureStderr();
    srm_load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error reading saves/save.srm: it holds 100 bytes, not the 8192 of the battery RAM; it is kept as "
              "saves/save.srm.damaged-1 and its bytes are loaded as far as they go\n");
    EXPECT_EQ(cart->sram[99], 0x11);
    EXPECT_EQ(cart->sram[100], 0x77);
    // What was loaded is save.srm at once; the cut file stays aside, never rotated over the backup.
    const std::vector<uint8_t> loaded(cart->sram, cart->sram + cart->sram_size);
    EXPECT_EQ(listing("saves"), std::vector<std::string>({"save.srm", "save.srm.damaged-1"}));
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm"), loaded);
    ASSERT_TRUE(srm_save());
    EXPECT_EQ(listing("saves"), std::vector<std::string>({"save.srm", "save.srm.bak", "save.srm.damaged-1"}));
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.damaged-1"), std::vector<uint8_t>(100, 0x11));
    EXPECT_EQ(read_file_bytes_or_empty("saves/save.srm.bak"), loaded);

    remove_tree("saves");
    mkdir("saves", 0755);
    ASSERT_NE(boot("spine_idle"), nullptr);
    EXPECT_TRUE(srm_save());
    srm_load();
    EXPECT_EQ(listing("saves"), std::vector<std::string>());
}

}  // namespace
