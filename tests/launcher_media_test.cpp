// Launcher media: selecting and identifying files with their exact texts,
// the start gates, the remembered-path files in their three folders, and the
// ROM patch with its cache and the MSU-1 copy. Every test runs in a fresh
// working folder with the executable folder pointed at another one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "base/launcher_hashes.h"
#include "support/kill_point.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte comes from its index and the seed, so the same call gives the same image and two seeds
// give different digests at one size. The i >> 9 term matters because i * 13 repeats every 256
// bytes: with seed 1, byte 0 is 1 and byte 512 is 2, so neighbouring 512-byte blocks differ and an
// image read 512 bytes off does not hash the same.
Bytes rom_image(size_t size, uint8_t seed = 1) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return b;
}

// The body behind a 512-byte copier header.
Bytes with_header(const Bytes &body, uint8_t fill) {
    // The whole buffer starts as fill and the body then overwrites everything from byte 512 on, so
    // only the header keeps the fill value.
    Bytes out(512 + body.size(), fill);
    std::copy(body.begin(), body.end(), out.begin() + 512);
    return out;
}

std::string sha256_hex(const Bytes &b) {
    uint8_t d[32];
    hash_sha256(b.data(), b.size(), d);
    char out[65];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one (i = 31) fills out[62] to out[64], which is why the buffer holds 65.
    for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

std::string sha1_hex(const Bytes &b) {
    uint8_t d[20];
    char out[41];
    hash_sha1(b.data(), b.size(), d);
    hash_sha1_hex(d, out);
    return out;
}

// Eight uppercase digits with leading zeros, the form the model shows. The settings keep the
// patched file's CRC-32 in lowercase, so this helper does not fit there.
std::string crc_hex(const Bytes &b) {
    char out[9];
    snprintf(out, sizeof out, "%08X", hash_crc32(b.data(), b.size()));
    return out;
}

std::string status_line(const LauncherModel *m) {
    char out[128];
    launcher_rom_status_text(m, out, sizeof out);
    return out;
}

// A working folder and an executable folder of their own, restored after.
class LauncherMedia : public ::testing::Test {
  protected:
    // Both folders must exist before chdir and the override name them. The model is only allocated
    // here; a test has to call init before it reads or selects anything.
    void SetUp() override {
        mkdir(work.c_str(), 0755);
        mkdir(exe.c_str(), 0755);
        ASSERT_EQ(chdir(work.c_str()), 0);
        launcher_set_exe_dir_override(exe.c_str());
        model.reset(new LauncherModel);
    }
    // The override is process-wide state, so it is cleared here, while the exe string it was given
    // still exists; the fixture's members are destroyed only after TearDown.
    void TearDown() override { launcher_set_exe_dir_override(nullptr); }
    // Builds the model from a descriptor for "Quorvane".
    void init(LauncherDescriptor *d = nullptr, const char *rom = nullptr) {
        // With no descriptor given, an all-zero one that lives only for this call is used. A
        // caller's descriptor without a title gets "Quorvane" written into it, because the
        // expected messages name the game by that title. With rom null, init may still select a
        // file that a rom.cfg remembers.
        LauncherDescriptor local{};
        if (!d) d = &local;
        if (!d->title) d->title = "Quorvane";
        launcher_model_init(model.get(), nullptr, d, rom);
    }
    // Writes the file into the working folder, replacing one of the same name, and returns its
    // full path, which tests compare with model->rom_path.
    std::string put(const std::string &name, const Bytes &bytes) {
        std::string path = work + "/" + name;
        write_bytes(path, bytes);
        return path;
    }

    // The test's folder: SetUp enters work/ below it, and its end still goes
    // back to the working folder the test began in.
    TempWorkDir work_{"talvex_media_"};
    // Members are initialised in the order they are declared, so work_ has to come before root,
    // and root before work and exe. The reverse order of destruction also removes the temporary
    // folder's object last.
    const std::string root = work_.path(), work = root + "/work", exe = root + "/exe";
    std::unique_ptr<LauncherModel> model;
};

// Runs one file of each kind through a fresh model and compares the status, the status line, the
// size text and the message word for word, then whether the launcher would start the game. The
// three images have the same size, so only their content tells them apart.
TEST_F(LauncherMedia, SelectionGivesExactTextsForEveryKindOfFile) {
    const Bytes good = rom_image(1 << 20);
    const Bytes other = rom_image(1 << 20, 9);
    const Bytes third = rom_image(1 << 20, 5);
    // A non-zero fill, so the header would change the digests if it were hashed; the row verifies
    // only when the 512 bytes are left out.
    const Bytes headered = with_header(good, 0xEE);
    // Eleven bytes round down to "0.00 MB (0 Mbit)" in the expected size. This row also shows that
    // an archive gets its own status and message instead of "not recognized".
    Bytes zip = {'P', 'K', 3, 4, 0, 0, 0, 0, 1, 2, 3};
    const std::string good_sha256 = sha256_hex(good);
    uint8_t good_digest[32];
    hash_sha256(good.data(), good.size(), good_digest);
    const std::string other_sha256 = sha256_hex(other);
    // The phrase several messages share. None of the rows used with it is a supported dump, so the
    // text falls back to the digest the title was built from.
    const std::string required = "the ROM it was built from (SHA-256 " + good_sha256 + ")";

    static std::string s_name = "Quorvane (Europe)", s_sha, s_sha_other;
    s_sha = good_sha256;
    s_sha_other = other_sha256;
    // A dump that is known but not supported (the 0). Matching it gives "Wrong ROM" with the
    // dump's name, and the row's last field is added at the end of the message as advice.
    const LauncherKnownDump rows[] = {{"Quorvane (Europe)", s_sha_other.c_str(), "", "", 0, "Use the USA release."}};
    // The same kind of row with the supported flag set: a match verifies the ROM even though the
    // title itself lists no digest.
    const LauncherKnownDump supported[] = {{"Quorvane (USA)", s_sha.c_str(), "", "", 1, ""}};

    struct Case {
        const char *name;
        std::string path;
        int accepted;  // 0 none, 1 the title's digests, 2 a supported row
        const LauncherKnownDump *known;
        int naming;    // the host names the file
        // As the rows pair them: 1 verified, 2 not verified, 3 wrong, 4 not recognized, 5 archive,
        // 6 unreadable. Only 1 and 2 let the game start.
        int status;
        std::string line, size, message;
    };
    // The put calls run while the table is built, so all the files exist before the first case.
    // gone.sfc is never written, and the folder row passes exe itself, which gets the same message
    // as a missing file.
    const Case cases[] = {
        {"verified by digests", put("good.sfc", good), 1, nullptr, 0, 1, "ROM verified", "1.00 MB (8 Mbit)", ""},
        {"verified by a supported row", put("good2.sfc", good), 0, supported, 0, 1, "ROM verified",
         "1.00 MB (8 Mbit)", ""},
        {"headered", put("good.smc", headered), 1, nullptr, 0, 1, "ROM verified", "1.00 MB (8 Mbit)", ""},
        {"wrong", put("eu.sfc", other), 1, rows, 0, 3, "Wrong ROM", "1.00 MB (8 Mbit)",
         "This is Quorvane (Europe). Quorvane needs " + required + ". Use the USA release."},
        {"not recognized, named by the host", put("hack.sfc", third), 1, rows, 1, 4, "ROM not recognized",
         "1.00 MB (8 Mbit)",
         "This file matches no known dump. Header: QUORVANE. Quorvane needs " + required + "."},
        {"not recognized", put("hack2.sfc", third), 1, nullptr, 0, 4, "ROM not recognized", "1.00 MB (8 Mbit)",
         "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
         "dump. Quorvane needs " +
             required + "."},
        {"zip", put("game.zip", zip), 1, nullptr, 0, 5, "Archive, not a ROM", "0.00 MB (0 Mbit)",
         "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
        {"nothing to verify against", put("any.sfc", third), 0, nullptr, 0, 2, "ROM not verified",
         "1.00 MB (8 Mbit)", ""},
        {"empty", put("empty.sfc", {}), 1, nullptr, 0, 6, "ROM unreadable", "--", "This file is empty."},
        {"missing", work + "/gone.sfc", 1, nullptr, 0, 6, "ROM unreadable", "--",
         "This file could not be opened. It may have been moved or deleted."},
        {"a folder", exe, 1, nullptr, 0, 6, "ROM unreadable", "--",
         "This file could not be opened. It may have been moved or deleted."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherDescriptor d{};
        // The CRC-32 and the SHA-256 are both set, and both have to match for the ROM to verify.
        // good_digest is an array of the test body, so the pointer stays valid through every case.
        if (c.accepted == 1) {
            d.identity_present = 1;
            d.expected_crc32 = hash_crc32(good.data(), good.size());
            d.expected_sha256 = good_digest;
        }
        if (c.known) {
            d.known_dumps = c.known;
            d.known_dump_count = 1;
        } else if (c.accepted == 2) {
            d.known_dumps = supported;
            d.known_dump_count = 1;
        }
        // The host's text takes the place of the general explanation (another revision, a hack, a
        // bad dump) in the message. The lambda captures nothing, since it has to convert to a
        // plain function pointer; its return value 1 reports that it wrote a text.
        if (c.naming)
            d.name_media_cb = [](void *, const uint8_t *, size_t, char *text, size_t capacity) {
                snprintf(text, capacity, "Header: QUORVANE.");
                return 1;
            };
        init(&d);
        launcher_select_media_file(model.get(), c.path.c_str());
        EXPECT_EQ(model->media_status, c.status);
        EXPECT_EQ(status_line(model.get()), c.line);
        EXPECT_EQ(std::string(model->media_size_text), c.size);
        EXPECT_EQ(std::string(model->media_message), c.message);
        // Status 2 starts as well: a title with nothing to verify against does not block its
        // player, while a title with digests blocks a file that fails them.
        EXPECT_EQ(launcher_can_start(model.get()), c.status == 1 || c.status == 2);
    }
}

// Three rules in turn: which known-dump row decides and that it can outweigh the title's own
// CRC-32, which header is skipped before hashing, and that a CRC-32 match alone is not enough when
// a SHA-256 is listed too.
TEST_F(LauncherMedia, DigestsRowsAndHeadersFollowTheirRules) {
    const Bytes good = rom_image(64 * 1024);
    static std::string sha1, crc, sha256;
    sha1 = sha1_hex(good);
    crc = crc_hex(good);
    sha256 = sha256_hex(good);
    // A first unsupported row and a second supported one: the second wins.
    const LauncherKnownDump rows[] = {{"Beta", "", "", crc.c_str(), 0, ""}, {"Final", "", sha1.c_str(), "", 1, ""}};
    LauncherDescriptor d{};
    d.known_dumps = rows;
    d.known_dump_count = 2;
    d.identity_present = 1;
    d.expected_crc32 = 0x12345678;  // does not match: the supported row still verifies
    init(&d);
    launcher_select_media_file(model.get(), put("a.sfc", good).c_str());
    EXPECT_EQ(model->media_status, MEDIA_VERIFIED);
    EXPECT_STREQ(model->identified_as, "Final");
    EXPECT_EQ(std::string(model->media_sha1_hex), sha1);
    EXPECT_EQ(std::string(model->media_crc32_hex), crc);

    // An iNES header is skipped even when the size leaves 512 over a KiB.
    Bytes nes = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The body has 8192 + 512 - 16 = 8688 bytes, so the file with its 16-byte header has 8704,
    // which is 512 over 8 KiB. That is the size pattern of a copier header; skipping 512 bytes
    // instead of 16 would give a SHA-1 that is not on the list.
    Bytes body = rom_image(1024 * 8 + 512 - 16);
    nes.insert(nes.end(), body.begin(), body.end());
    ASSERT_EQ(nes.size() % 1024, 512u);
    static std::string nes_sha1;
    nes_sha1 = sha1_hex(body);
    const char *accepted_sha1[] = {nes_sha1.c_str()};
    init();
    // Set on the model after init, which fills the model from the descriptor, and before the
    // selection, which does the comparing.
    model->accepted_sha1 = accepted_sha1;
    model->accepted_sha1_count = 1;
    launcher_select_media_file(model.get(), put("g.nes", nes).c_str());
    EXPECT_EQ(model->media_status, MEDIA_VERIFIED);
    EXPECT_TRUE(model->sha1_matched);

    // The CRC-32 matches but the SHA-256 list does not: not verified.
    uint8_t wrong[32] = {1};
    LauncherDescriptor strict{};
    strict.identity_present = 1;
    strict.expected_crc32 = hash_crc32(good.data(), good.size());
    strict.expected_sha256 = wrong;
    init(&strict);
    launcher_select_media_file(model.get(), put("b.sfc", good).c_str());
    // The flag tells of the CRC-32 alone and stays set although the verdict is "unknown", so code
    // that decides about starting has to use media_status.
    EXPECT_TRUE(model->crc32_matched);
    EXPECT_EQ(model->media_status, MEDIA_UNKNOWN);
    EXPECT_FALSE(launcher_can_start(model.get()));
}

// Covers the text with the ROM's details, an SBI file picked without a disc, and a locked
// selection. Each part builds on the path selected by the one before.
TEST_F(LauncherMedia, DetailsSbiAndLockedSelection) {
    const Bytes good = rom_image(4096);
    LauncherDescriptor d{};
    init(&d);
    std::string path = put("game.sfc", good);
    launcher_select_media_file(model.get(), path.c_str());
    char details[2048];
    // The return value is the length of the text without its terminator. The digests in it are
    // those of the file at the selected path, with the CRC32 in uppercase.
    int n = launcher_rom_details_text(model.get(), details, sizeof details);
    std::string expected = "Quorvane: ROM not verified\nFile: " + path + "\nSHA-256: " + sha256_hex(good) +
                           "\nSHA-1: " + sha1_hex(good) + "\nCRC32: " + crc_hex(good) + "\n";
    EXPECT_EQ(std::string(details), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));

    // An SBI file without a callback leaves the selection as it was.
    launcher_select_media_file(model.get(), (work + "/game.SbI").c_str());
    EXPECT_EQ(std::string(model->rom_path), path);
    EXPECT_STREQ(model->sbi_message, "Select a supported disc first, then select its matching SBI file.");

    // While locked, only the current path is taken again.
    model->selection_locked = 1;
    // other.sfc has the same bytes as the current file, so it is turned down for its path and not
    // for its content.
    launcher_select_media_file(model.get(), put("other.sfc", good).c_str());
    EXPECT_EQ(std::string(model->rom_path), path);
    launcher_select_media_file(model.get(), path.c_str());
    EXPECT_EQ(model->media_status, MEDIA_NOT_VERIFIED);
    // A null path, which would otherwise mean no file, does not clear a locked selection either.
    launcher_select_media_file(model.get(), nullptr);
    EXPECT_EQ(std::string(model->rom_path), path);
}

// A 700 MiB disc image has to get its size text and a usable identity without being hashed, and a
// busy job has to hold back both the start and the ready state.
TEST_F(LauncherMedia, LargeDiscImageIsMeasuredNotRead) {
    // Static, so the profile outlives the fixture's model, which points to it and is destroyed
    // only after the test body has ended. Everything but the id and the disc flag is zero.
    static const SystemProfile disc_profile = [] {
        SystemProfile p{};
        p.id = "psx";
        p.disc_media = 1;
        return p;
    }();
    init();
    model->profile = &disc_profile;
    std::string path = work + "/big.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 734003200 is 700 * 1024 * 1024, hence "700.00 MB", and 700 * 8 = 5600 Mbit. ftruncate only
    // sets the length, so the file takes next to no disk space.
    ASSERT_EQ(ftruncate(fd, 734003200), 0);
    close(fd);
    launcher_select_media_file(model.get(), path.c_str());
    EXPECT_STREQ(model->media_size_text, "700.00 MB (5600 Mbit)");
    // An empty digest is the sign that the content was not hashed.
    EXPECT_EQ(model->media_sha256_hex[0], 0);
    EXPECT_EQ(model->disc_identity.verdict, 1);  // the fallback identity
    EXPECT_TRUE(launcher_can_start(model.get()));
    EXPECT_TRUE(launcher_media_ready(model.get()));
    // The same selection that was ready a moment ago is held back by this flag alone.
    model->job_busy = 1;
    EXPECT_FALSE(launcher_can_start(model.get()));
    EXPECT_FALSE(launcher_media_ready(model.get()));
}

TEST_F(LauncherMedia, FileTooLargeToMeasureIsUnreadableNotEmpty) {
    init();
    std::string path = work + "/huge.sfc";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 3 GiB is 3221225472 bytes, more than a signed 32-bit size can hold (2147483647). The ll
    // suffix keeps the shift itself from overflowing an int. The message must be neither the one
    // for an empty file nor the one for a file that cannot be opened.
    ASSERT_EQ(ftruncate(fd, 3ll << 30), 0);  // sparse: nothing is read
    close(fd);
    launcher_select_media_file(model.get(), path.c_str());
    EXPECT_EQ(model->media_status, MEDIA_UNREADABLE);
    EXPECT_STREQ(model->media_size_text, "--");
    EXPECT_STREQ(model->media_message, "This file could not be read.");
    EXPECT_FALSE(launcher_can_start(model.get()));
}

// A path longer than the model keeps is no selection: cut, it would name
// another file that the launch then starts and remembers.
TEST_F(LauncherMedia, OverlongPathIsNotSelected) {
    init();
    // The path is built from parts of about 200 characters because a single file name is limited
    // to 255 bytes on common file systems. The three parts add 607 characters to the working
    // folder's path, well over the 511 allowed. The file really exists, so only its length can be
    // the reason for the refusal.
    std::string path = work + "/" + std::string(200, 'a');
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    path += "/" + std::string(200, 'b');
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    path += "/" + std::string(200, 'c') + ".sfc";
    write_bytes(path, rom_image(1 << 20));
    // Greater or equal, not just greater: a path of exactly the buffer's size has no room left for
    // the terminator, which is why the message says 511.
    ASSERT_GE(path.size(), sizeof model->rom_path);
    launcher_select_media_file(model.get(), path.c_str());
    EXPECT_EQ(model->media_selected, 0);
    EXPECT_STREQ(model->rom_path, "");
    EXPECT_EQ(std::string(model->media_message),
              "The file's path is too long (" + std::to_string(path.size()) + " bytes; at most 511).");
    EXPECT_FALSE(launcher_can_start(model.get()));
}

TEST_F(LauncherMedia, RequiredPhraseNamesEverySupportedDump) {
    // Row B is not supported and is left out. The row without a name is called "the supported
    // ROM". Each of the others names the one digest it has, written as the row spells it.
    const LauncherKnownDump rows[] = {{"A", "aa", "", "", 1, ""},
                                      {"B", "", "bb", "", 0, ""},
                                      {"", "", "cc", "", 1, ""},
                                      {"D", "", "", "DD", 1, ""}};
    init();
    model->known_dumps = rows;
    model->known_dump_count = 4;
    char out[640];
    launcher_required_media_text(model.get(), out, sizeof out);
    EXPECT_STREQ(out, "A (SHA-256 aa) or the supported ROM (SHA-1 cc) or D (CRC32 DD)");
    // The count alone switches the rows off; the pointer still leads to them. The phrase then
    // falls back to the accepted CRC-32, padded to eight digits: 0xAB becomes 000000AB.
    model->known_dump_count = 0;
    model->has_accepted_crc32 = 1;
    model->accepted_crc32 = 0xAB;
    launcher_required_media_text(model.get(), out, sizeof out);
    EXPECT_STREQ(out, "the ROM it was built from (CRC32 000000AB)");
}

// With keep_host_rom_path set, neither a remembered file nor a later selection replaces the path
// the host passed in, and the BIOS check is given that same path.
TEST_F(LauncherMedia, HostKeepsItsPathAndTheBiosSeesTheGame) {
    std::string rom = put("game.sfc", rom_image(2048));
    // The remembered file exists and could be opened, so the path would change if rom.cfg were
    // read.
    write_file(work + "/rom.cfg", put("other.sfc", rom_image(2048, 4)) + "\n");
    // Static, because a lambda used as a plain function pointer cannot capture a local. It is
    // cleared first since it keeps its value when the test is repeated in one process.
    static std::string s_seen;
    s_seen.clear();
    LauncherDescriptor d{};
    d.keep_host_rom_path = 1;
    d.bios_required = 1;
    d.bios_check_media_cb = [](void *, const char *, const char *game, BiosCheckResult *r) {
        s_seen = game;
        r->usable = 1;
        return 1;
    };
    init(&d, rom.c_str());
    EXPECT_EQ(std::string(model->rom_path), rom);  // rom.cfg is not read
    EXPECT_EQ(s_seen, rom);
    EXPECT_TRUE(model->bios_verified);
    launcher_select_media_file(model.get(), (work + "/other.sfc").c_str());
    EXPECT_EQ(std::string(model->rom_path), rom);
}

// --- Remembered selections ---

TEST_F(LauncherMedia, RememberedRomIsSearchedInOrder) {
    // One folder setup is changed step by step, so each check depends on the files the earlier
    // steps left behind or removed.
    std::string rom = put("game.sfc", rom_image(2048));
    char out[1024];
    LauncherDescriptor d{};
    // A deleted file in rom.cfg is skipped; the executable folder's rom.cfg
    // is next, with its Windows line end.
    write_file(work + "/rom.cfg", work + "/deleted.sfc\n");
    write_file(exe + "/rom.cfg", rom + "\r\n");
    ASSERT_TRUE(launcher_read_remembered_rom(&d, nullptr, out, sizeof out));
    EXPECT_EQ(std::string(out), rom);
    // Then disc.cfg.
    unlink((exe + "/rom.cfg").c_str());
    // Two lines, one for each disc; the first line is the game that is returned.
    write_file(work + "/disc.cfg", rom + "\n" + work + "/disc2.bin\n");
    ASSERT_TRUE(launcher_read_remembered_rom(&d, nullptr, out, sizeof out));
    EXPECT_EQ(std::string(out), rom);
    // A custom file name comes first; an existing current path wins.
    std::string other = put("other.sfc", rom_image(2048, 3));
    write_file(work + "/game.cfg", other + "\n");
    d.remembered_rom_file = "game.cfg";
    ASSERT_TRUE(launcher_read_remembered_rom(&d, nullptr, out, sizeof out));
    EXPECT_EQ(std::string(out), other);
    // False means there is nothing to take over: the current path still exists, although game.cfg
    // also names a good file.
    EXPECT_FALSE(launcher_read_remembered_rom(&d, rom.c_str(), out, sizeof out));
    unlink((work + "/game.cfg").c_str());
    unlink((work + "/disc.cfg").c_str());
    // rom.cfg in the working folder is still there, but it names the deleted file, so the search
    // ends with nothing.
    EXPECT_FALSE(launcher_read_remembered_rom(&d, nullptr, out, sizeof out));
    // A remembered path longer than the caller keeps is skipped, not cut.
    std::string deep = work + "/" + std::string(200, 'a');
    mkdir(deep.c_str(), 0755);
    std::string long_rom = deep + "/" + std::string(200, 'b') + ".sfc";
    write_bytes(long_rom, rom_image(2048));
    write_file(work + "/rom.cfg", long_rom + "\n");
    // The remembered path has more than 400 characters: too many for these 256 bytes, but few
    // enough for out, which gets it whole from the same file.
    char small[256];
    EXPECT_FALSE(launcher_read_remembered_rom(&d, nullptr, small, sizeof small));
    ASSERT_TRUE(launcher_read_remembered_rom(&d, nullptr, out, sizeof out));
    EXPECT_EQ(std::string(out), long_rom);
    // Model init selects the remembered file.
    write_file(work + "/rom.cfg", rom + "\n");
    init();
    EXPECT_EQ(std::string(model->rom_path), rom);
}

// Saving with nothing selected removes all nine files (three names in three folders); saving with
// a game selected writes them again. The third folder is the one that holds the prepared output.
TEST_F(LauncherMedia, SavingRemembersOrDeletesInAllThreeFolders) {
    std::string build = root + "/build";
    mkdir(build.c_str(), 0755);
    const std::string folders[] = {work, exe, build};
    for (const std::string &f : folders)
        for (const char *name : {"rom.cfg", "disc.cfg", "bios.cfg"}) write_file(f + "/" + name, "old\n");
    // The rom.cfg files now hold "old", which names no existing file, so init ends with nothing
    // selected.
    init();
    // Only the folder part counts here: root/build/game makes root/build the third folder. It is
    // set after init, because init builds the model anew.
    snprintf(model->prepared_output_path, sizeof model->prepared_output_path, "%s/game", build.c_str());
    launcher_save_remembered_media(model.get());
    for (const std::string &f : folders)
        for (const char *name : {"rom.cfg", "disc.cfg", "bios.cfg"}) EXPECT_FALSE(path_exists(f + "/" + name)) << f << name;

    // A two-disc set whose discs both cannot be opened: disc.cfg gets the game.
    static const DiscSetEntry discs[] = {{1, nullptr, "/nowhere/A (Disc 1).bin"}, {2, nullptr, "/nowhere/A (Disc 2).bin"}};
    std::string rom = put("game.sfc", rom_image(2048));
    LauncherDescriptor d{};
    d.disc_set = discs;
    d.disc_set_count = 2;
    // A new model without a prepared output path of its own, so the checks below look at the
    // working and the executable folder only.
    init(&d);
    launcher_select_media_file(model.get(), rom.c_str());
    unlink(rom.c_str());  // the selected file, now disc 1 of the set, is gone
    launcher_save_remembered_media(model.get());
    for (const std::string &f : {work, exe}) {
        EXPECT_EQ(read_file(f + "/rom.cfg"), rom + "\n");
        EXPECT_EQ(read_file(f + "/disc.cfg"), rom + "\n");
    }
}

// A title that lists digests does not remember a file that fails them. A title that lists none has
// nothing to fail, so its unverified file is remembered.
TEST_F(LauncherMedia, OnlyVerifiedGamesAreRememberedWhenTheBuildListsDigests) {
    const Bytes good = rom_image(4096);
    std::string rom = put("game.sfc", good);
    uint8_t other[32] = {7};
    LauncherDescriptor d{};
    d.identity_present = 1;
    d.expected_crc32 = 1;
    d.expected_sha256 = other;
    init(&d, rom.c_str());
    launcher_save_remembered_rom(model.get());
    EXPECT_FALSE(path_exists(work + "/rom.cfg"));
    LauncherDescriptor open_build{};
    open_build.remembered_rom_file = "game.cfg";
    init(&open_build, rom.c_str());
    // No save function is called in this half: exporting the settings is what writes the
    // remembered path, under the custom file name and in both folders.
    LauncherSettings back{};
    launcher_export_settings(model.get(), &back);
    EXPECT_EQ(read_file(work + "/game.cfg"), rom + "\n");
    EXPECT_EQ(read_file(exe + "/game.cfg"), rom + "\n");
}

// --- ROM patch ---

Bytes ips_patch(uint32_t offset, std::initializer_list<uint8_t> data) {
    // One IPS record: the 24-bit offset with its high byte first, a 16-bit length, then the data.
    // ips_patch(2, {0xAA}) gives 0 0 2, 0 1, 0xAA between PATCH and EOF. The length's high byte is
    // fixed at 0, so data must have at most 255 bytes; it also must not be empty, since IPS reads
    // a length of 0 as a run record.
    Bytes p = {'P', 'A', 'T', 'C', 'H', static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
               static_cast<uint8_t>(offset), 0, static_cast<uint8_t>(data.size())};
    // One byte at a time: GCC 12 warns (falsely) of a copy out of bounds
    // when a fixed-size start is extended by a range insert.
    for (uint8_t b : data) p.push_back(b);
    for (uint8_t b : {'E', 'O', 'F'}) p.push_back(b);
    return p;
}

// Goes through the patch steps in the order a player meets them: no patch file, no ROM, an
// unverified ROM, then a verified one whose patched copy lands in the cache. The later parts use
// the same model, so its settings carry over.
TEST_F(LauncherMedia, PreparedPatchGoesIntoTheCache) {
    const Bytes good = rom_image(8192);
    std::string cache = root + "/cache";
    mkdir(cache.c_str(), 0755);
    LauncherDescriptor d{};
    d.rom_patch_offered = 1;
    d.patch_cache_dir = cache.c_str();
    init(&d);
    const Bytes headered = with_header(good, 0);
    std::string rom = put("game.smc", headered);
    Bytes patch = ips_patch(2, {0xAA});
    std::string patch_path = put("fix.ips", patch);

    EXPECT_TRUE(launcher_prepare_patched_rom(model.get()));  // nothing to prepare
    launcher_toggle_patch(model.get());
    EXPECT_STREQ(model->patch_status_text, "Select a patch file first.");
    launcher_set_patch_path(model.get(), patch_path.c_str());
    // Setting a path switches the patch on by itself; no second toggle is needed.
    EXPECT_EQ(model->settings.PatchEnabled, 1);
    EXPECT_FALSE(launcher_can_start(model.get()));  // no ROM yet

    launcher_select_media_file(model.get(), rom.c_str());
    ASSERT_EQ(model->media_status, MEDIA_NOT_VERIFIED);
    EXPECT_FALSE(launcher_prepare_patched_rom(model.get()));
    EXPECT_STREQ(model->patch_status_text, "The source ROM must verify before applying a patch.");

    static std::string sha1;
    sha1 = sha1_hex(good);
    const LauncherKnownDump rows[] = {{"Quorvane (USA)", "", sha1.c_str(), "", 1, ""}};
    // Put on the running model instead of through a new init, so the patch path and its enabled
    // state are kept. The ROM is selected again because the verdict is worked out at selection.
    model->known_dumps = rows;
    model->known_dump_count = 1;
    launcher_select_media_file(model.get(), rom.c_str());
    ASSERT_EQ(model->media_status, MEDIA_VERIFIED);
    // The copier header is left out before patching.
    ASSERT_TRUE(launcher_prepare_patched_rom(model.get()));
    EXPECT_STREQ(model->patch_status_text, "Patch prepared and checksum-verified.");
    // Offset 2 counts from the start of the ROM's body. Had the 512-byte header stayed in, the
    // changed byte would sit in the header and the output would be 512 bytes longer.
    Bytes expected = good;
    expected[2] = 0xAA;
    // The name joins the SHA-1 of the source without its header, the SHA-1 of the patch and the
    // source's extension, so another ROM or another patch gets a file of its own and the same pair
    // finds the same name again.
    std::string name = cache + "/" + sha1 + "-" + sha1_hex(patch) + ".smc";
    EXPECT_EQ(std::string(model->patched_rom_path), name);
    EXPECT_EQ(read_file_bytes_or_empty(name), expected);
    EXPECT_EQ(std::string(model->settings.PatchedSha1), sha1_hex(expected));
    EXPECT_EQ(std::string(model->settings.patch_source_path), rom);
    char crc[9];
    // Lowercase here, unlike the digest texts of the model, so crc_hex cannot be used.
    snprintf(crc, sizeof crc, "%08x", hash_crc32(expected.data(), expected.size()));
    EXPECT_STREQ(model->settings.patch_output_crc32, crc);
    EXPECT_EQ(std::string(launcher_get_effective_rom_path(model.get())), name);
    EXPECT_EQ(read_file_bytes_or_empty(rom), headered);  // the player's file is untouched

    // A new selection drops the prepared file; preparing again gives the
    // same name.
    launcher_select_media_file(model.get(), rom.c_str());
    EXPECT_EQ(std::string(launcher_get_effective_rom_path(model.get())), rom);
    ASSERT_TRUE(launcher_prepare_patched_rom(model.get()));
    EXPECT_EQ(std::string(model->patched_rom_path), name);

    // A null expected_sha1 asks for no particular result. An empty cache_name_end means that
    // preparing must fail.
    struct Case {
        const char *name;
        std::string rom_name;
        Bytes patch;
        const char *expected_sha1;
        const char *message;
        std::string cache_name_end;
    };
    // A missing or overlong extension is replaced by .rom in the cache name. The broken patch ends
    // in the middle of its first record's offset. The last case uses the good patch and is turned
    // down only because the build asks for a certain result.
    const Case cases[] = {
        {"no extension", "plain", patch, nullptr, "Patch prepared and checksum-verified.", ".rom"},
        {"long extension", "Game.superlongextension", patch, nullptr, "Patch prepared and checksum-verified.",
         ".rom"},
        {"broken patch", "g.sfc", {'P', 'A', 'T', 'C', 'H', 0, 0}, nullptr,
         "Patch rejected: wrong source, invalid data, or checksum failure.", ""},
        {"other release", "g.sfc", patch, "0000000000000000000000000000000000000000",
         "This executable was built for a different patch release.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->patched_rom_expected_sha1 = c.expected_sha1;
        // p.ips is rewritten for each case under the same path. The ROM is written without a
        // header, but its body is the one the known row lists, so it verifies in each case and the
        // outcome depends on the patch step.
        launcher_set_patch_path(model.get(), put("p.ips", c.patch).c_str());
        launcher_select_media_file(model.get(), put(c.rom_name, good).c_str());
        bool ok = launcher_prepare_patched_rom(model.get());
        EXPECT_STREQ(model->patch_status_text, c.message);
        EXPECT_EQ(ok, !c.cache_name_end.empty());
        if (ok) {
            std::string path = model->patched_rom_path;
            EXPECT_EQ(path.substr(path.size() - c.cache_name_end.size()), c.cache_name_end);
        } else {
            // After a failure no patched path may be left, neither a half-made one nor the one
            // from the case before.
            EXPECT_EQ(model->patched_rom_path[0], 0);
        }
    }
    // Without a cache folder the preparation stops with a message of its own, although the patch
    // path is still set.
    model->patch_cache_dir = nullptr;
    EXPECT_FALSE(launcher_prepare_patched_rom(model.get()));
    EXPECT_STREQ(model->patch_status_text, "Patch file or cache directory is unavailable.");
    launcher_reset_patch(model.get());
    EXPECT_EQ(model->settings.PatchPath[0], 0);
    EXPECT_EQ(model->patch_status_text[0], 0);
}

// Writes the patched copy beside the ROM over an older copy, first interrupted and then in full,
// and afterwards tries a patch that does not apply. The player's own ROM must stay as it was
// throughout.
TEST_F(LauncherMedia, Msu1CopyIsWrittenBesideTheRomAndSelected) {
    const Bytes good = rom_image(8192);
    std::string rom = put("Game.sfc", good);
    std::string patch = put("msu1.ips", ips_patch(0x10, {1, 2, 3}));
    LauncherDescriptor d{};
    d.msu1_offered = 1;
    d.msu1_patch_path = patch.c_str();
    d.identity_present = 1;
    d.expected_crc32 = hash_crc32(good.data(), good.size());
    // The ROM is passed to init and matches the listed CRC-32, so the prompt is already up when
    // init returns.
    init(&d, rom.c_str());
    ASSERT_TRUE(model->msu1_prompt);
    // The copy's name puts .msu1 before the extension: Game.sfc becomes Game.msu1.sfc.
    std::string copy = work + "/Game.msu1.sfc";
    write_file(copy, "an older copy");
    // Killed before the new copy takes the name: the older one stays whole,
    // and nothing was kept yet (no backup that is a second name of it).
    EXPECT_TRUE(killed_at_step("atomic write: temp written", [&] { launcher_write_msu1_rom(model.get()); }));
    EXPECT_EQ(read_file(copy), "an older copy");
    EXPECT_FALSE(path_exists(copy + ".bak"));

    // Capturing starts after the interrupted run, so the log must consist of exactly the one line
    // from the complete write.
    testing::internal::CaptureStderr();
    launcher_write_msu1_rom(model.get());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "launcher: wrote MSU-1 patched ROM: " + copy + "\n");
    Bytes expected = good;
    expected[0x10] = 1;
    expected[0x11] = 2;
    expected[0x12] = 3;
    EXPECT_EQ(read_file_bytes_or_empty(copy), expected);
    EXPECT_EQ(read_file(copy + ".bak"), "an older copy");
    EXPECT_FALSE(path_exists(copy + ".tmp"));
    EXPECT_EQ(read_file_bytes_or_empty(rom), good);
    // The new copy becomes the selected ROM, and the prompt is both taken down and marked as done.
    EXPECT_EQ(std::string(model->rom_path), copy);
    EXPECT_FALSE(model->msu1_prompt);
    EXPECT_TRUE(model->msu1_prompt_done);

    // A patch that does not apply is logged and changes nothing.
    write_bytes(patch, {'P', 'A', 'T', 'C', 'H', 0, 0});
    launcher_select_media_file(model.get(), rom.c_str());
    // Raised by hand, since the successful write marked the prompt as done and this step should
    // not depend on the new selection raising it again.
    model->msu1_prompt = 1;
    testing::internal::CaptureStderr();
    launcher_write_msu1_rom(model.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + patch + ")\n");
    EXPECT_EQ(std::string(model->rom_path), rom);
    // Dismissing only takes the prompt down; the failed write left the original ROM selected.
    launcher_dismiss_msu1_prompt(model.get());
    EXPECT_FALSE(model->msu1_prompt);
}

}  // namespace
