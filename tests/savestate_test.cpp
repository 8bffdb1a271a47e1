// Save-state images: a guest whose main loop spans frames resumes from an
// image exactly as it ran on, damaged and foreign images are refused without
// touching the console, older versions load, and slot files are named and
// replaced as the players expect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "base/state_stream.h"
#include "play/savestate.h"
#include "play/state_guard.h"
#include "runtime/core/cart.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "support/temp_work_dir.h"
#include "support/test_console.h"
#include "tests/title/test_title.h"

namespace {

// Asks twice: a call with no buffer returns the size needed, and the second call fills the buffer
// and returns the bytes written, to which the vector is cut. A refused save returns 0 and gives an
// empty vector, so callers that index into the image check its size first.
std::vector<uint8_t> save_image() {
    size_t size = savestate_serialize(nullptr, 0);
    std::vector<uint8_t> image(size);
    if (size) image.resize(savestate_serialize(image.data(), image.size()));
    return image;
}

// One line per frame of what the guest left: WRAM, registers and the frame
// counter of the guest's NMI handler.
std::vector<std::string> run_trace(int frames) {
    std::vector<std::string> lines;
    for (int i = 0; i < frames; i++) {
        // Each frame runs with input 0, so two traces can differ only through the console state
        // they started from.
        snes_run_frame(0);
        char line[96];
        // The columns are the WRAM checksum, A, X, Y, S, the packed status flags and DB. One
        // string per frame lets a failed comparison show the frame where two runs first part.
        std::snprintf(line, sizeof line, "%08x %04x %04x %04x %04x %02x %02x", crc32(g_snes->wram, SNES_WRAM_SIZE),
                      g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, cpu_state_pack_p(&g_cpu), g_cpu.DB);
        lines.push_back(line);
    }
    return lines;
}

// Boots the test cartridge before each test and resets the runtime afterwards. The ROM bytes stay
// in rom_ so that a test can boot a second console of the same cartridge, or a patched copy of it.
class SaveState : public testing::Test {
protected:
    void SetUp() override {
        rom_ = read_file_bytes_or_empty(guest_path("state_loop"));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a console
        // that did not boot.
        ASSERT_NE(boot_test_console(rom_), nullptr);
    }
    void TearDown() override { reset_runtime_for_test(); }
    std::vector<uint8_t> rom_;
};

// Frames 121 to 300 are run twice, once straight on and once from the image of frame 120 on
// another console. The traces must agree frame by frame and the final images byte by byte, which
// also covers state the trace does not print.
TEST_F(SaveState, ResumesExactlyWhereTheImageWasTaken) {
    run_trace(120);
    std::vector<uint8_t> at120 = save_image();
    ASSERT_GT(at120.size(), 200000u);
    std::vector<std::string> ahead = run_trace(180);
    std::vector<uint8_t> at300 = save_image();

    // A fresh console of the same cartridge loads the image and runs on.
    ASSERT_NE(boot_test_console(rom_), nullptr);
    // Moves the new console off its power-on state, so that the load has to replace state that is
    // already in use.
    run_trace(7);
    uint64_t epoch = runtime_state_epoch();
    ASSERT_TRUE(savestate_load_buffer(at120.data(), at120.size()));
    // One successful load raises the epoch by exactly one; the refusal test checks that a failed
    // load leaves it alone.
    EXPECT_EQ(runtime_state_epoch(), epoch + 1);
    std::vector<std::string> again = run_trace(180);
    // ahead[0] is the first frame after the image, frame 121. ASSERT stops at the first
    // difference, since later frames would only repeat it.
    for (size_t i = 0; i < ahead.size(); i++) ASSERT_EQ(again[i], ahead[i]) << "frame " << 121 + i;
    EXPECT_TRUE(save_image() == at300);
}


// Section boundaries of a version-10 image of the test cartridge (8 KiB SRAM,
// the 64-byte interpreter-floor block as the title's extra state).
struct Layout {
    size_t dma, ppu, cart, timing, wram, port, joy, ports, nmi, extra, end;
};

// Only the PPU section is searched for, by its marker; the others follow by adding or subtracting
// fixed section lengths. If a section of the format changes length, the matching number here must
// change too. The search starts at 8 to pass over the four magic bytes and the four-byte version.
Layout layout_of(const std::vector<uint8_t> &image) {
    Layout l{};
    for (size_t i = 8; i + 4 < image.size(); i++)
        if (!std::memcmp(&image[i], "PPU0", 4)) {
            l.ppu = i;
            break;
        }
    l.dma = l.ppu - 222;
    l.cart = l.ppu + 66664;
    l.timing = l.cart + 8192;
    l.wram = l.timing + 96;
    l.port = l.wram + SNES_WRAM_SIZE;
    l.joy = l.port + 4;
    l.ports = l.joy + 7;
    l.nmi = l.ports + 58;
    l.extra = l.nmi + 1;
    l.end = l.extra + 64;
    return l;
}

// Each bad image is offered to a console that has run ten frames past the good one. A load that
// wrote even part of its data before refusing would therefore show up as a difference from the
// image in before.
TEST_F(SaveState, RefusedImagesLeaveTheConsoleUntouched) {
    run_trace(30);
    const std::vector<uint8_t> image = save_image();
    const Layout l = layout_of(image);
    // Proves the computed offsets against the real image length; the cuts and edits below mean
    // nothing if they miss the section boundaries.
    ASSERT_EQ(l.end, image.size());
    run_trace(10);
    const std::vector<uint8_t> before = save_image();
    const uint64_t epoch = runtime_state_epoch();

    struct Case {
        const char *what;
        std::vector<uint8_t> image;
    };
    std::vector<Case> cases;
    // Changes one byte in a fresh copy of the good image, so each case has a single reason to be
    // refused. Offset 4 is the low byte of the little-endian version; 5 and 11 lie just outside
    // the versions 6 to 10 used in these tests.
    auto edited = [&](const char *what, size_t at, uint8_t value) {
        std::vector<uint8_t> v = image;
        v[at] = value;
        cases.push_back({what, v});
    };
    edited("version 5", 4, 5);
    edited("version 11", 4, 11);
    edited("DSP-1 magic on a plain cartridge", 2, 'P');
    edited("floor block magic", l.extra, 'G');
    // Each length keeps only the start of the image. Most cuts fall exactly on a section boundary,
    // where all earlier sections are whole and only the check for the next one can refuse.
    const std::pair<const char *, size_t> cuts[] = {
        {"empty", 0}, {"header only", 8}, {"CPU image", 32}, {"inside APU", 40000}, {"before DMA", l.dma},
        {"before PPU", l.ppu}, {"before cartridge", l.cart}, {"before timing", l.timing}, {"before WRAM", l.wram},
        {"inside WRAM", l.wram + 5000}, {"before port", l.port}, {"before joypad", l.joy},
        {"before pad block", l.ports}, {"before NMI flag", l.nmi}, {"inside floor block", l.extra + 10},
    };
    for (const auto &cut : cuts) cases.push_back({cut.first, std::vector<uint8_t>(image.begin(), image.begin() + cut.second)});
    std::vector<uint8_t> too_big = image;
    too_big.resize(SAVESTATE_MAX_BYTES + 1);
    cases.push_back({"16 MiB and one byte", too_big});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(savestate_load_buffer(c.image.data(), c.image.size()));
        EXPECT_EQ(runtime_state_epoch(), epoch);
        EXPECT_TRUE(save_image() == before);
    }
    // Trailing bytes are not looked at: an image padded to exactly 16 MiB loads.
    std::vector<uint8_t> padded = image;
    padded.resize(SAVESTATE_MAX_BYTES);
    EXPECT_TRUE(savestate_load_buffer(padded.data(), padded.size()));
    // The result must equal the original image, not the state before the load: the padding is
    // ignored and the real contents are applied.
    EXPECT_TRUE(save_image() == image);
}

// Builds older images by cutting and rearranging a current one, then changes the version byte to
// match.
TEST_F(SaveState, OlderVersionsLoad) {
    run_trace(40);
    const std::vector<uint8_t> image = save_image();
    const Layout l = layout_of(image);
    const std::vector<std::string> reference = run_trace(60);

    // Version 6: no joypad fields and no NMI flag; they load as zero.
    std::vector<uint8_t> v6(image.begin(), image.begin() + l.joy);
    // Leaves out everything from the joypad fields up to the extra block: 7 + 58 + 1 = 66 bytes.
    // The title's extra state still comes last.
    v6.insert(v6.end(), image.begin() + l.extra, image.end());
    v6[4] = 6;
    // Nonzero values are planted first, so that the zeros checked below must come from the load
    // and not from fields that were zero already.
    g_snes->joy_latch1 = 0x1234;
    g_snes->nmi_flag = 1;
    ASSERT_TRUE(savestate_load_buffer(v6.data(), v6.size()));
    EXPECT_EQ(g_snes->joy_latch1, 0);
    EXPECT_EQ(g_snes->nmi_flag, 0);
    EXPECT_EQ(crc32(g_snes->wram, SNES_WRAM_SIZE), crc32(&image[l.wram], SNES_WRAM_SIZE));

    // Version 7 in its older form: a 216-byte DMA section and a 40-byte
    // timing block, then the joypad fields.
    std::vector<uint8_t> v7(image.begin(), image.begin() + l.dma);
    std::vector<uint8_t> dma(216, 0);
    // The first 208 bytes are the same in both forms. The current section has two more bytes at
    // 208 and 209, so its bytes 210 to 213 move down to 208 and byte 214 to 212; the last three
    // stay zero.
    std::memcpy(dma.data(), &image[l.dma], 208);
    std::memcpy(&dma[208], &image[l.dma + 210], 4);
    dma[212] = image[l.dma + 214];
    v7.insert(v7.end(), dma.begin(), dma.end());
    v7.insert(v7.end(), image.begin() + l.ppu, image.begin() + l.timing);
    const uint8_t *t = &image[l.timing];
    std::vector<uint8_t> timing(t, t + 26);
    // The old block is the first 26 bytes of the current one followed by these 14, which makes 40.
    // The zeros fill places that take nothing from the current block.
    timing.insert(timing.end(), {t[80], t[82], t[84], t[85], 0, 0, t[88], t[89], t[90], t[91], t[92], t[93], 0, 0});
    v7.insert(v7.end(), timing.begin(), timing.end());
    // Copies WRAM, the port bytes and the joypad fields, but stops before the 58-byte pad block.
    // The next insert resumes at the extra block, so the NMI flag is left out as well.
    v7.insert(v7.end(), image.begin() + l.wram, image.begin() + l.ports);
    v7.insert(v7.end(), image.begin() + l.extra, image.end());
    v7[4] = 7;
    ASSERT_TRUE(savestate_load_buffer(v7.data(), v7.size()));
    // Running the same 60 frames again shows that the rearranged fields landed where the guest
    // needs them, which a successful return alone would not prove.
    EXPECT_EQ(run_trace(60), reference);
}

// Checks both directions: each kind of image is refused on the other kind of cartridge. The SLP1
// image first loads on its own cartridge, so its later refusal comes from the mismatch and not
// from a bad image.
TEST_F(SaveState, DspOneImagesStayOnDspOneCartridges) {
    std::vector<uint8_t> dsp1_rom = rom_;
    // In a LoROM image this offset holds the cartridge type byte of the internal header. The patch
    // goes into a copy because rom_ is booted unpatched further down.
    dsp1_rom[0x7FD6] = 0x03;  // ROM + DSP
    ASSERT_NE(boot_test_console(dsp1_rom), nullptr);
    run_trace(3);
    std::vector<uint8_t> slp1 = save_image();
    ASSERT_EQ(std::string(slp1.begin(), slp1.begin() + 4), "SLP1");
    EXPECT_TRUE(savestate_load_buffer(slp1.data(), slp1.size()));
    ASSERT_NE(boot_test_console(rom_), nullptr);
    run_trace(3);
    std::vector<uint8_t> sltr = save_image();
    EXPECT_FALSE(savestate_load_buffer(slp1.data(), slp1.size()));
    ASSERT_NE(boot_test_console(dsp1_rom), nullptr);
    EXPECT_FALSE(savestate_load_buffer(sltr.data(), sltr.size()));
}

const char *g_identity = "quorvane-test";
// Reads the global at each call, so a test can change the identity without attaching the game
// again.
const char *test_identity() { return g_identity; }
int g_gate_open = 1;
int test_gate() { return g_gate_open; }

// With an identity set, the image sits behind a 48-byte header, so its own magic starts at byte
// 48. Enveloped and bare images do not mix: each is refused where the other is expected.
TEST_F(SaveState, IdentityWrapsImagesInTheGuardEnvelope) {
    GameInfo guarded = test_title_game_info;
    guarded.state_identity = test_identity;
    runtime_attach_game(&guarded);
    run_trace(5);
    std::vector<uint8_t> image = save_image();
    ASSERT_GT(image.size(), 52u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 7), "RSGUARD");
    EXPECT_EQ(std::string(image.begin() + 48, image.begin() + 52), "SLTR");
    EXPECT_TRUE(savestate_load_buffer(image.data(), image.size()));
    std::vector<uint8_t> damaged = image;
    // Flips one bit deep in the payload, at byte 70000 - 48 = 69952 of the inner image.
    damaged[70000] ^= 0x40;
    EXPECT_FALSE(savestate_load_buffer(damaged.data(), damaged.size()));

    g_identity = "0123456789012345678901234567890";  // 31 characters
    EXPECT_GT(savestate_serialize(nullptr, 0), 0u);
    // One character over the longest identity accepted: saving is refused with size 0 rather than
    // going on with a shortened name.
    g_identity = "01234567890123456789012345678901";  // 32
    EXPECT_EQ(savestate_serialize(nullptr, 0), 0u);
    g_identity = "quorvane-test";

    runtime_attach_game(&test_title_game_info);
    EXPECT_FALSE(savestate_load_buffer(image.data(), image.size()));
    std::vector<uint8_t> bare = save_image();
    runtime_attach_game(&guarded);
    EXPECT_FALSE(savestate_load_buffer(bare.data(), bare.size()));
}

TEST(StateGuard, WrapAndUnwrap) {
    // Room for the 48-byte header, five payload bytes and a four-byte trailer, 57 in all. The
    // payload is put in place first, because wrapping happens around it in the same buffer.
    std::vector<uint8_t> buffer(48 + 5 + 4, 0);
    std::memcpy(&buffer[48], "hello", 5);
    EXPECT_EQ(state_guard_wrap(nullptr, 0, 5, "id"), 57u);
    EXPECT_EQ(state_guard_wrap(buffer.data(), buffer.size() - 1, 5, "id"), 0u);
    EXPECT_EQ(state_guard_wrap(buffer.data(), buffer.size(), 5, ""), 0u);
    // Adding the 52 bytes of envelope to this length wraps around 64 bits to 41, which would seem
    // to fit in the 57-byte buffer. The size check has to catch the overflow.
    EXPECT_EQ(state_guard_wrap(buffer.data(), buffer.size(), UINT64_MAX - 10, "id"), 0u);
    ASSERT_EQ(state_guard_wrap(buffer.data(), buffer.size(), 5, "id"), 57u);
    const uint8_t *payload = nullptr;
    uint64_t length = 0;
    ASSERT_TRUE(state_guard_unwrap(buffer.data(), buffer.size(), "id", &payload, &length));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(payload, "hello", 5), 0);
    EXPECT_FALSE(state_guard_unwrap(buffer.data(), buffer.size(), "other", &payload, &length));
    EXPECT_FALSE(state_guard_unwrap(buffer.data(), buffer.size(), nullptr, &payload, &length));
    EXPECT_FALSE(state_guard_unwrap(buffer.data(), buffer.size() - 1, "id", &payload, &length));
    // Bytes 8 and 20 lie in the header, 50 is the third payload byte and the last is in the
    // trailer, so a single changed bit is caught in every part.
    for (size_t at : {size_t{8}, size_t{20}, size_t{50}, buffer.size() - 1}) {
        std::vector<uint8_t> bad = buffer;
        bad[at] ^= 1;
        EXPECT_FALSE(state_guard_unwrap(bad.data(), bad.size(), "id", &payload, &length)) << at;
    }
    const uint8_t bare[3] = {1, 2, 3};
    // Without an identity, data that has no envelope passes through whole; with one, the same
    // bytes are refused.
    EXPECT_TRUE(state_guard_unwrap(bare, 3, nullptr, &payload, &length));
    EXPECT_EQ(length, 3u);
    EXPECT_FALSE(state_guard_unwrap(bare, 3, "id", &payload, &length));
}

class SaveSlots : public SaveState {
protected:
    void TearDown() override {
        // The gate is a global that outlives the fixture. A failed ASSERT leaves the test early,
        // so reopening it here keeps a closed gate from reaching the next test.
        g_gate_open = 1;
        SaveState::TearDown();
    }
    static bool exists(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // Built before SetUp and destroyed after TearDown, so it spans the whole test; the slot tests
    // use relative paths such as saves/save0.sav.
    TempWorkDir work_{"talvex_slots_"};
};

// A prefix that is not empty goes straight before the slot number or "quick", and the title id is
// then ignored. Otherwise the id and an underscore come before "save3" or "quick", and with
// neither the name stands alone. Null and empty count the same.
TEST_F(SaveSlots, NamesFollowThePrefixThenTheTitleId) {
    struct Case {
        const char *prefix, *id;
        int slot;
        const char *path;
    } cases[] = {
        {"save", "quorvane", 12, "saves/savequick.sav"}, {"save", "quorvane", 3, "saves/save3.sav"},
        {nullptr, "zed", 12, "saves/zed_quick.sav"},     {"", "zed", 3, "saves/zed_save3.sav"},
        {nullptr, nullptr, 12, "saves/quick.sav"},       {nullptr, "", 0, "saves/save0.sav"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        GameInfo info = test_title_game_info;
        info.slot_prefix = c.prefix;
        info.title_id = c.id;
        runtime_attach_game(&info);
        char path[128];
        // The return value is the length of the path without its terminator.
        EXPECT_EQ(savestate_slot_path(c.slot, path, sizeof path), static_cast<int>(std::strlen(c.path)));
        EXPECT_STREQ(path, c.path);
    }
    runtime_attach_game(&test_title_game_info);
}

// File names count slots from 0 while messages count from 1, so slot 0 is save0.sav on disk and
// "slot 1" on screen.
TEST_F(SaveSlots, SaveAndLoadThroughSlotFiles) {
    run_trace(20);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot(SAVESTATE_SAVE, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Saving slot 1: saves/save0.sav\n");
    std::vector<uint8_t> file = read_file_bytes_or_empty("saves/save0.sav");
    // The magic SLTR, then version 10 as a little-endian 32-bit number.
    const uint8_t head[8] = {0x53, 0x4C, 0x54, 0x52, 0x0A, 0, 0, 0};
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::memcmp(file.data(), head, 8), 0);
    EXPECT_TRUE(file == save_image());
    EXPECT_FALSE(exists("saves/save0.sav.tmp"));

    // Runs ten frames past the save; the load must bring the console back so that the same ten
    // frames come out again.
    std::vector<std::string> reference = run_trace(10);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot(SAVESTATE_LOAD, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Loading slot 1: saves/save0.sav\n");
    EXPECT_EQ(run_trace(10), reference);
    EXPECT_FALSE(savestate_slot(SAVESTATE_LOAD, 5));  // no such file

    // A second save replaces the file whole.
    ASSERT_TRUE(savestate_slot(SAVESTATE_SAVE, 0));
    EXPECT_TRUE(read_file_bytes_or_empty("saves/save0.sav") == save_image());

    // The slots are told by the number the player sees: F10's is slot 10,
    // and the quick slot by its name.
    char path[128];
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot(SAVESTATE_SAVE, 9));
    savestate_slot_path(9, path, sizeof path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("*** Saving slot 10: ") + path + "\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot(SAVESTATE_SAVE, SAVESTATE_QUICK_SLOT));
    savestate_slot_path(SAVESTATE_QUICK_SLOT, path, sizeof path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("*** Saving the quick slot: ") + path + "\n");
}

TEST_F(SaveSlots, AClosedGateWritesAndPrintsNothing) {
    GameInfo gated = test_title_game_info;
    gated.state_gate = test_gate;
    runtime_attach_game(&gated);
    // Taken while the gate is open, so the load below is refused because of the gate and not
    // because of a bad image.
    std::vector<uint8_t> image = save_image();
    ASSERT_FALSE(image.empty());
    g_gate_open = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(savestate_write_file("closed.sav"));
    EXPECT_EQ(savestate_serialize(nullptr, 0), 0u);
    EXPECT_FALSE(savestate_load_buffer(image.data(), image.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(exists("closed.sav"));
    EXPECT_FALSE(exists("closed.sav.tmp"));
}

// An Autosave file the gate declined at start waits for the game to take a
// state; a state loaded or saved before then ends the wait and the hold,
// so the file is never loaded over that state and the exit saves again.
TEST_F(SaveSlots, AStateLoadedOrSavedWhileTheAutosaveWaitsEndsTheWait) {
    GameInfo gated = test_title_game_info;
    gated.state_gate = test_gate;
    runtime_attach_game(&gated);
    run_trace(20);
    // Slot 0 is the file the autosave will wait on. Slot 1 gives the test another state to load or
    // save without touching the held slot.
    ASSERT_TRUE(savestate_slot(SAVESTATE_SAVE, 0));
    ASSERT_TRUE(savestate_slot(SAVESTATE_SAVE, 1));
    struct Case {
        const char *what;
        SaveStateMode mode;
    } cases[] = {{"loaded", SAVESTATE_LOAD}, {"saved", SAVESTATE_SAVE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_gate_open = 0;
        EXPECT_FALSE(savestate_autosave_start());
        EXPECT_TRUE(savestate_slot_held(0));
        g_gate_open = 1;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(savestate_slot(c.mode, 1));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("autosave: saves/save0.sav is left unloaded: a state was ") + c.what +
                      " while it waited; the exit saves this run's state over it\n");
        // The gate is open by now, so a wait still pending could go ahead here; false shows that
        // it was dropped. The second pass starts the wait anew for the other mode.
        EXPECT_FALSE(savestate_autosave_retry());
        EXPECT_FALSE(savestate_slot_held(0));
    }
}

}  // namespace
