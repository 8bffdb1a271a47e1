// Disc sets, the disc identity, BIOS choice, memory cards and pak slots on a
// stub disc console profile with host callbacks, plus the blank memory-card
// image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/memcard_image.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"

namespace {

// Drives the launcher model through its public functions and checks the fields and files each step
// leaves. The fixture gives every test its own temporary directory, set as the executable
// directory, so settings such as bios.cfg land there. Tests fill a LauncherDescriptor, pass it to
// init and then select files. Calling init again on the same model switches to a changed
// descriptor or new host callbacks. Steps within a test build on each other: many expectations
// rely on the selection or path left by the call before. The last test needs no model and reads
// the bytes of a new memory-card image.
SystemProfile make_profile(const char *id, int disc, int per_player) {
    SystemProfile p{};
    p.id = id;
    p.disc_media = disc;
    p.accessory_per_player = per_player;
    return p;
}
// The two profiles differ in both flags: kPsx has disc media and no per-player accessory, kN64 the
// reverse. The pak slot cases below depend on that contrast.
const SystemProfile kPsx = make_profile("psx", 1, 0);
const SystemProfile kN64 = make_profile("n64", 0, 1);

class LauncherDiscs : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher_set_exe_dir_override(root.c_str());
        model.reset(new LauncherModel);
    }
    void TearDown() override { launcher_set_exe_dir_override(nullptr); }
    // The profile is assigned after launcher_model_init, so a test that wants another one passes
    // it here or sets it later. Each further init without the argument puts kPsx back.
    void init(LauncherDescriptor *d, const SystemProfile *profile = &kPsx) {
        d->title = "Disc Game";
        launcher_model_init(model.get(), nullptr, d, nullptr);
        model->profile = profile;
    }
    std::string put(const std::string &name, const std::string &text = "data") {
        write_file(root + "/" + name, text);
        return root + "/" + name;
    }

    // Members are initialised in declaration order, so work_ has to stand before root, which
    // copies its path. Destruction runs in reverse, so the model goes before the directory object.
    TempWorkDir work_{"talvex_discs_"};
    const std::string root = work_.path();
    std::unique_ptr<LauncherModel> model;
};

TEST_F(LauncherDiscs, SetLabelsNumbersAndSelection) {
    std::string d1 = put("Game (Disc 1).cue"), d2 = root + "/Game (Disc 2).cue", d3 = root + "/Game (Disc 3).cue";
    // The count says three, but the empty path at index 1 cuts the set to one disc; the valid
    // third entry is not reached.
    const DiscSetEntry three[] = {{0, nullptr, "a.cue"}, {0, nullptr, ""}, {0, nullptr, "c.cue"}};
    LauncherDescriptor d{};
    d.disc_set = three;
    d.disc_set_count = 3;
    init(&d);
    EXPECT_EQ(launcher_get_disc_count(model.get()), 1);  // the second entry ends the set

    // Number 0 and a null label mean "derive from the position": index 1 becomes number 2 and
    // "Disc 2". The third entry keeps its own 7 and "Bonus".
    const DiscSetEntry set[] = {{0, nullptr, d1.c_str()}, {0, nullptr, d2.c_str()}, {7, "Bonus", d3.c_str()}};
    d.disc_set = set;
    init(&d);
    ASSERT_EQ(launcher_get_disc_count(model.get()), 3);
    EXPECT_EQ(launcher_get_disc_number(model.get(), 1), 2);
    EXPECT_STREQ(launcher_get_disc_label(model.get(), 1), "Disc 2");
    EXPECT_STREQ(launcher_get_disc_label(model.get(), 2), "Bonus");
    EXPECT_STREQ(launcher_get_disc_file_name(model.get(), 2), "Game (Disc 3).cue");
    // Index 3 is one past the end and gives an empty string, not null.
    EXPECT_STREQ(launcher_get_disc_label(model.get(), 3), "");
    // Only d1 was written to disk; d2 and d3 are just names.
    EXPECT_EQ(launcher_count_present_discs(model.get()), 1);

    // A file whose stem is disc 3's selects disc 3 without changing any path.
    std::string elsewhere = root + "/backup";
    mkdir(elsewhere.c_str(), 0755);
    write_file(elsewhere + "/game (DISC 3).bin", "x");
    // The folder, the letter case and the extension all differ from d3, so only the stem can make
    // the match.
    launcher_select_media_file(model.get(), (elsewhere + "/game (DISC 3).bin").c_str());
    // selected_disc is the index in the set, selected_disc_number the number its entry declares,
    // hence 2 and 7.
    EXPECT_EQ(model->selected_disc, 2);
    EXPECT_EQ(model->selected_disc_number, 7);
    for (int i = 0; i < 3; i++) EXPECT_EQ(model->disc_paths[i][0], 0);
    // A file matching no disc becomes the selected disc's chosen path.
    std::string other = put("Other.cue");
    launcher_select_media_file(model.get(), other.c_str());
    // Index 2 is still selected from the step before, so it receives the path.
    EXPECT_EQ(std::string(launcher_get_disc_path(model.get(), 2)), other);
    EXPECT_TRUE(same_media_file("D:/games/Title (Disc 2).cue", "E:\\backup\\title (disc 2).bin"));
    EXPECT_FALSE(same_media_file("", "a"));
}

TEST_F(LauncherDiscs, RenumberAndAutolocate) {
    struct Case {
        const char *text, *token;
        int spaced, from, to, count;
        const char *out;
    };
    // The number is compared whole: from 1 does not match the 1 in "Disc 10", which gives count 0
    // and the text unchanged. The token matches in any case and the text keeps its own. The last
    // row replaces in the folder and in the file name, and 1 to 12 makes the text two characters
    // longer.
    const Case cases[] = {
        {"Title (Disc 1).cue", "disc", 1, 1, 2, 1, "Title (Disc 2).cue"},
        {"Title (Disc 10).cue", "disc", 1, 1, 2, 0, "Title (Disc 10).cue"},
        {"Game CD1.bin", "cd", 0, 1, 2, 1, "Game CD2.bin"},
        {"cd1/Game CD1.bin", "cd", 0, 1, 12, 2, "cd12/Game CD12.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char out[512];
        EXPECT_EQ(disc_name_renumber(c.text, c.token, c.spaced, c.from, c.to, out, sizeof out), c.count);
        EXPECT_STREQ(out, c.out);
    }
    // The result would need 18 characters and a terminator, so 8 bytes cannot hold it and the
    // count is 0.
    char tiny[8];
    EXPECT_EQ(disc_name_renumber("Title (Disc 1).cue", "disc", 1, 1, 2, tiny, sizeof tiny), 0);

    std::string d1 = put("Game (Disc 1).cue");
    std::string d2 = put("Game (Disc 2).cue");
    std::string c1 = put("Game CD1.bin"), c2 = put("Game CD2.bin");
    // Disc 2's listed path does not exist. The file to be found lies beside disc 1 and differs
    // from its name only in the number.
    const DiscSetEntry set[] = {{1, nullptr, d1.c_str()}, {2, nullptr, "/nowhere/missing.cue"}};
    LauncherDescriptor d{};
    d.disc_set = set;
    d.disc_set_count = 2;
    init(&d);
    EXPECT_EQ(launcher_autolocate_discs(model.get()), 1);
    EXPECT_EQ(std::string(launcher_get_disc_path(model.get(), 1)), d2);
    // The same search with the unspaced "CD1" form of the name.
    const DiscSetEntry cds[] = {{1, nullptr, c1.c_str()}, {2, nullptr, "/nowhere/x.bin"}};
    d.disc_set = cds;
    init(&d);
    EXPECT_EQ(launcher_autolocate_discs(model.get()), 1);
    EXPECT_EQ(std::string(launcher_get_disc_path(model.get(), 1)), c2);
}

TEST_F(LauncherDiscs, IdentityFromTheHostCanStopTheLauncher) {
    std::string disc = put("Game.cue");
    LauncherDescriptor d{};
    d.disc_identity_cb = [](const char *path, DiscIdentity *id) {
        std::strcpy(id->serial, "SLUS-01234");
        std::strcpy(id->region, "NTSC-J");
        id->verdict = 3;
        // Any non-zero value is stored as 1, as the expectation below shows.
        id->iso_header_ok = 5;
        std::strcpy(id->detail_text, "Wrong disc.");
        // Verdict and block_launch work separately. Verdict 3 alone keeps the launcher from
        // starting the game, while block_launch also sets disc_check_stop and requests action 2.
        id->block_launch = std::strstr(path, "Block") != nullptr;
        return 1;
    };
    init(&d);
    launcher_select_media_file(model.get(), disc.c_str());
    EXPECT_STREQ(model->disc_identity.serial, "SLUS-01234");
    EXPECT_STREQ(model->disc_identity.region, "NTSC-J");
    EXPECT_EQ(model->disc_identity.iso_header_ok, 1);
    EXPECT_STREQ(model->disc_identity.detail_text, "Wrong disc.");
    EXPECT_FALSE(launcher_can_start(model.get()));  // verdict 3
    EXPECT_FALSE(launcher_media_ready(model.get()));
    EXPECT_FALSE(model->disc_check_stop);
    launcher_select_media_file(model.get(), put("Block.cue").c_str());
    EXPECT_TRUE(model->disc_check_stop);
    EXPECT_EQ(model->requested_action, 2);

    // Without a source the fallback accepts the disc.
    LauncherDescriptor plain{};
    init(&plain);
    launcher_select_media_file(model.get(), disc.c_str());
    EXPECT_EQ(model->disc_identity.verdict, 1);
    EXPECT_STREQ(model->disc_identity.region, "NTSC-U");
    EXPECT_EQ(std::strlen(model->disc_identity.serial), 10u);
}

TEST_F(LauncherDiscs, SbiFilesResolveThroughTheHostOnce) {
    // Static, so that the lambda can use it without a capture. It is assigned in a separate
    // statement because a static initialiser runs once per process, while the directory is new for
    // each run of the test.
    static std::string s_target;
    s_target = put("Game.cue");
    LauncherDescriptor d{};
    d.sbi_resolve_cb = [](const char *disc, const char *sbi, char *out, size_t cap, char *msg, size_t msg_cap) {
        if (std::strstr(sbi, "loop")) {
            snprintf(out, cap, "%s", sbi);  // another SBI: not followed
            return 1;
        }
        snprintf(out, cap, "%s", s_target.c_str());
        snprintf(msg, msg_cap, "Matched %s.", sbi);
        return 1;
    };
    init(&d);
    std::string first = put("First.cue");
    launcher_select_media_file(model.get(), first.c_str());
    // Game.SBI is never written to disk, and its upper-case extension is still recognised.
    launcher_select_media_file(model.get(), (root + "/Game.SBI").c_str());
    EXPECT_EQ(std::string(model->rom_path), s_target);
    EXPECT_EQ(model->sbi_message[0], 0);  // the new selection clears it
    // The callback answers with the SBI path itself, so rom_path keeps the disc from the selection
    // before.
    launcher_select_media_file(model.get(), (root + "/loop.sbi").c_str());
    EXPECT_EQ(std::string(model->rom_path), s_target);
}

TEST_F(LauncherDiscs, BiosChecksAndChoices) {
    // A system without BIOS is always usable.
    LauncherDescriptor none{};
    init(&none);
    EXPECT_TRUE(model->bios_verified);
    EXPECT_EQ(model->bios_status_text[0], 0);

    LauncherDescriptor d{};
    d.bios_required = 1;
    init(&d);
    // No BIOS file is chosen yet, and the requirement is then met by OpenBIOS.
    launcher_verify_bios(model.get());
    EXPECT_TRUE(model->bios_verified);
    EXPECT_STREQ(model->bios_status_text, "Using OpenBIOS.");
    launcher_select_bios_file(model.get(), (root + "/missing.bin").c_str());
    EXPECT_FALSE(model->bios_verified);
    EXPECT_STREQ(model->bios_status_text, "BIOS file not found.");
    EXPECT_TRUE(launcher_bios_missing(model.get()));
    // The choice is saved even though the file is missing, as one line with a newline at its end.
    EXPECT_EQ(read_file(root + "/bios.cfg"), root + "/missing.bin\n");

    // The host's check: recognised retail images wait for the player outside
    // the setup wizard and are taken at once inside it.
    d.bios_check_cb = [](const char *path, BiosCheckResult *r) {
        // The return value says whether the check gave an answer, and the result's fields say
        // which. A 1 with neither field set rejects the file, while 0 is a failed verification.
        if (std::strstr(path, "retail")) {
            r->needs_prepare = 1;
            return 1;
        }
        if (std::strstr(path, "junk")) return 1;  // answered: not usable
        if (std::strstr(path, "fail")) return 0;
        r->usable = 1;
        std::strcpy(r->message, "BIOS OK.");
        return 1;
    };
    init(&d);
    std::string good = put("good.bin"), retail = put("retail.bin");
    launcher_select_bios_file(model.get(), good.c_str());
    EXPECT_EQ(std::string(model->settings.BiosPath), good);
    EXPECT_TRUE(model->bios_verified);
    EXPECT_STREQ(model->bios_status_text, "BIOS OK.");
    // A rejected file leaves the earlier good path in the settings.
    launcher_select_bios_file(model.get(), put("junk.bin").c_str());
    EXPECT_TRUE(model->bios_rejected);
    EXPECT_STREQ(model->bios_status_text, "That file is not a usable BIOS.");
    EXPECT_EQ(std::string(model->settings.BiosPath), good);
    launcher_select_bios_file(model.get(), retail.c_str());
    EXPECT_EQ(std::string(model->settings.BiosPath), good);
    EXPECT_EQ(std::string(model->bios_pending_path), retail);
    EXPECT_TRUE(model->bios_switch_open);
    EXPECT_STREQ(model->bios_status_text, "This retail BIOS is not compiled into the current build. Generate & "
                                          "rebuild to add it (or Use OpenBIOS).");
    // A failed check is not a rejection: the path becomes the pending one, in place of retail.bin.
    launcher_select_bios_file(model.get(), put("fail.bin").c_str());
    EXPECT_STREQ(model->bios_status_text, "BIOS verification failed.");
    EXPECT_EQ(std::string(model->bios_pending_path), root + "/fail.bin");

    model->setup_wizard_open = 1;
    // The retail choice above had set this flag. Clearing it makes the later EXPECT_FALSE speak
    // for the call inside the wizard alone.
    model->bios_switch_open = 0;
    launcher_select_bios_file(model.get(), retail.c_str());
    EXPECT_EQ(std::string(model->settings.BiosPath), retail);
    EXPECT_EQ(std::string(model->bios_previous_path), good);
    EXPECT_TRUE(model->bios_switch_active);
    EXPECT_FALSE(model->bios_switch_open);
    EXPECT_TRUE(model->bios_needs_prepare);

    // OpenBIOS is stored as an empty BiosPath, and choosing it also ends the active switch.
    launcher_use_openbios(model.get());
    EXPECT_EQ(model->settings.BiosPath[0], 0);
    EXPECT_FALSE(model->bios_switch_active);
}

TEST_F(LauncherDiscs, MemoryCardsAndPakSlots) {
    LauncherDescriptor d{};
    init(&d);
    // Without a card path the two slots report fixed masks: 37 is bits 0, 2 and 5, and 9 is bits 0
    // and 3. Slot 2 is out of range and gives 0.
    EXPECT_EQ(launcher_get_memcard_block_mask(model.get(), 0), 37);
    EXPECT_EQ(launcher_get_memcard_block_mask(model.get(), 1), 9);
    EXPECT_EQ(launcher_get_memcard_block_mask(model.get(), 2), 0);
    std::string card = root + "/card1.mcr";
    launcher_create_memcard(model.get(), 0, card.c_str());
    EXPECT_EQ(std::string(model->settings.MemcardPath[0]), card);
    EXPECT_EQ(launcher_get_memcard_block_mask(model.get(), 0), 0);  // a fresh card
    launcher_create_memcard(model.get(), 1, card.c_str());         // exists: nothing changes
    EXPECT_EQ(model->settings.MemcardPath[1][0], 0);

    d.memcard_info_cb = [](const char *, MemcardInfo *info) {
        info->formatted = 1;
        // Each used block sets the bit of its index, so blocks 0 and 14 give 0x0001 + 0x4000 =
        // 0x4001.
        info->used[0] = info->used[14] = 1;
        return 1;
    };
    init(&d);
    launcher_set_memcard_path(model.get(), 1, card.c_str());
    EXPECT_EQ(launcher_get_memcard_block_mask(model.get(), 1), 0x4001);
    EXPECT_TRUE(model->memcard_formatted[1]);

    struct Case {
        const SystemProfile *profile;
        int players, multitap, limit, slots;
    };
    // On kPsx four players get 2 slots without multitap and 4 with it, and a limit of 3 caps eight
    // players at 3. On kN64 the slots follow the players up to 4, multitap is not needed and limit
    // 0 sets no cap. Without a profile, eight players get 4.
    const Case cases[] = {{&kPsx, 4, 0, 4, 2}, {&kPsx, 4, 1, 4, 4}, {&kPsx, 8, 1, 3, 3},
                          {&kN64, 8, 0, 0, 4}, {&kN64, 2, 0, 0, 2}, {nullptr, 8, 0, 4, 4}};
    for (const Case &c : cases) {
        model->profile = c.profile;
        model->player_count = c.players;
        model->settings.Multitap = c.multitap;
        model->pak_slot_limit = c.limit;
        EXPECT_EQ(launcher_get_pak_slot_count(model.get()), c.slots);
    }
    model->profile = &kN64;
    model->player_count = 4;
    d.pak_info_cb = [](const char *path, const char *aux, PakInfo *info) {
        // An unset aux path reaches the callback as null. Setting one queries the pak again, which
        // changes the title.
        snprintf(info->cart_title, sizeof info->cart_title, "%s", aux ? "with save" : "pak only");
        return 1;
    };
    // Set directly on the model, because another init would put kPsx back as the profile.
    model->pak_info_cb = d.pak_info_cb;
    launcher_set_pak_path(model.get(), 1, "/paks/one.pak");
    EXPECT_EQ(model->pak_slot_state[1], 1);
    EXPECT_TRUE(model->pak_info_valid[1]);
    EXPECT_STREQ(model->pak_info[1].cart_title, "pak only");
    launcher_set_pak_aux_path(model.get(), 1, "/paks/one.sav");
    EXPECT_STREQ(model->pak_info[1].cart_title, "with save");
    // State 0 means no explicit choice, and a slot with a pak then counts as on. The first toggle
    // therefore goes to -1 (off) and the next to 1 (on). Clearing returns it to 0 and drops the
    // pak info.
    model->pak_slot_state[1] = 0;
    EXPECT_TRUE(launcher_get_pak_slot_state(model.get(), 1));
    launcher_toggle_pak_slot(model.get(), 1);
    EXPECT_EQ(model->pak_slot_state[1], -1);
    launcher_toggle_pak_slot(model.get(), 1);
    EXPECT_EQ(model->pak_slot_state[1], 1);
    launcher_clear_pak_slot(model.get(), 1);
    EXPECT_EQ(model->pak_slot_state[1], 0);
    EXPECT_FALSE(model->pak_info_valid[1]);
    launcher_set_pak_path(model.get(), 5, "/paks/x.pak");  // out of range: ignored
}

TEST(MemcardImage, BlankCardLayout) {
    std::string dir = make_temp_dir("talvex_card_");
    std::string path = dir + "/card.mcr";
    ASSERT_EQ(memcard_create(path.c_str()), 0);
    std::vector<uint8_t> card = read_file_bytes_or_empty(path);
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card[0], 'M');
    EXPECT_EQ(card[1], 'C');
    // Byte 127 of a frame is the XOR of its first 127 bytes. In frame 0 the letters alone decide
    // it: 0x4D ^ 0x43 = 0x0E.
    EXPECT_EQ(card[127], 'M' ^ 'C');
    // Frame 63, at byte 8064, repeats frame 0 and is the last frame before byte 8192.
    EXPECT_EQ(std::memcmp(card.data(), card.data() + 63 * 128, 128), 0);
    for (int frame = 1; frame < 36; frame++) {
        uint8_t x = 0;
        for (int i = 0; i < 127; i++) x ^= card[frame * 128 + i];
        EXPECT_EQ(card[frame * 128 + 127], x) << frame;
    }
    EXPECT_EQ(card[128], 0xA0);
    // Frame 16 starts at byte 2048. The two checks after it sample the first byte past the 64
    // leading frames and the last byte of the image.
    EXPECT_EQ(card[16 * 128], 0xFF);
    EXPECT_EQ(card[8192], 0xFF);
    EXPECT_EQ(card[131071], 0xFF);
    // An existing file is refused and keeps its content, which is also why creating card1.mcr a
    // second time leaves slot 1 empty.
    write_file(path, "keep");
    EXPECT_EQ(memcard_create(path.c_str()), -1);
    EXPECT_EQ(read_file(path), "keep");
    EXPECT_EQ(memcard_create(""), -1);
    remove_tree(dir);
}

}  // namespace
