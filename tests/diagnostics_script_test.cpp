// Automation scripts, state dumps and frame dumps end to end: the test host
// runs a guest program that logs its pad word every frame, driven by a
// script, and leaves its dump files in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "support/test_files.h"
#include "tests/support/host_run.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char kFast[] = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";

// The standard reflected CRC-32, bit by bit.
uint32_t crc32_of_bytes(const uint8_t *data, size_t size) {
    // The register starts with all bits set and is complemented at the end, as CRC-32 requires; an
    // empty buffer therefore gives ~0xFFFFFFFF = 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        // The low bit is tested before the shift, since the shift drops it; a set bit folds the
        // reflected polynomial into what remains. Eight rounds use up the byte just mixed in.
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

size_t file_size(const HostSandbox &box, const std::string &name) { return box.read(name).size(); }

// env is taken by value so that the frame limit can be added to the caller's settings. The limit
// of 400 frames ends a run whose script does not quit in time; a test that needs another limit
// calls box.run itself.
HostRunResult run_script(const HostSandbox &box, const std::string &script, std::vector<std::string> env = {},
                         const std::string &rom = "diag_pad_log.sfc") {
    box.write("config.ini", kFast);
    box.write("s.txt", script);
    env.push_back("TALVEX_RUN_FRAMES=400");
    return box.run({"--script", "s.txt", guest_rom(rom)}, env);
}

TEST(DiagnosticsScript, PressDumpAndQuit) {
    HostSandbox box;
    // Four lines give three entries: the wait makes none of its own but delays the press after it,
    // and the text from # on is dropped. The screenshot at frame 30 comes from the environment,
    // apart from the script.
    HostRunResult r = run_script(box, "wait 60   # before the press\npress start 2\ndump s1\nquit\n",
                                 {"TALVEX_SCREENSHOT=a.ppm", "TALVEX_SCREENSHOT_FRAME=30"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "script: loaded 3 entries from '")) << r.output;
    EXPECT_TRUE(has(r.output, " dump s1 ok\n")) << r.output;
    EXPECT_TRUE(has(r.output, " quit\n")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: script quit")) << r.output;

    // The pad log: Start on exactly two consecutive frames.
    const std::string wram = box.read("s1.wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    const uint8_t *ram = reinterpret_cast<const uint8_t *>(wram.data());
    // The guest keeps a byte offset at $0010 and appends one 16-bit word per frame at $1000, so
    // half the offset is the number of words logged: $007A / 2 = 61. More than 60 are required
    // because the press comes after a wait of 60 frames.
    const int logged = le_get16(ram + 0x10) / 2;
    ASSERT_GT(logged, 60);
    std::vector<int> start_frames;
    for (int i = 0; i < logged; i++) {
        uint16_t word = le_get16(ram + 0x1000 + 2 * i);
        // Bit 12 of the SNES pad word is Start. A word's index in the log stands for its frame, so
        // two neighbouring indexes mean a press of two frames without a gap.
        if (word & 0x1000) start_frames.push_back(i);
    }
    ASSERT_EQ(start_frames.size(), 2u);
    EXPECT_EQ(start_frames[1], start_frames[0] + 1);

    // The PPM has a 15-byte header and three bytes per pixel: 15 + 256 x 224 x 3 = 172,047.
    EXPECT_EQ(file_size(box, "a.ppm"), 172047u);
    EXPECT_EQ(box.read("a.ppm").rfind("P6\n256 224\n255\n", 0), 0u);
    Picture shot;
    EXPECT_TRUE(read_picture(box.dir() + "/a.ppm", &shot));
    EXPECT_EQ(shot.width, 256);
    EXPECT_EQ(file_size(box, "s1.oam.bin"), 544u);
    EXPECT_EQ(file_size(box, "s1.vram.bin"), 65536u);
    EXPECT_EQ(file_size(box, "s1.cgram.bin"), 512u);
    // The dump's BMP has 24 bits per pixel: 54 header bytes + 256 x 224 x 3 = 172,086. A row of
    // 768 bytes is already a multiple of four, so no padding is added. The .bgrx file has no
    // header and takes four bytes per pixel.
    EXPECT_EQ(file_size(box, "s1.fb.bmp"), 172086u);
    EXPECT_EQ(file_size(box, "s1.fb.bgrx"), 224u * 1024);
    EXPECT_FALSE(box.exists("s1.sram.bin"));
    EXPECT_FALSE(box.exists("s1.gsu.tsv"));
    EXPECT_EQ(box.read("s1.dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
    EXPECT_TRUE(has(box.read("s1.info.json"), "\"fb_width\": 256, \"fb_height\": 224,")) << box.read("s1.info.json");
    EXPECT_TRUE(has(box.read("s1.regs.json"), "\"dma\": [\n    {\"ch\": 0, \"mode\": "));
    const std::string apu = box.read("s1.apu.tsv");
    EXPECT_EQ(apu.rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0), 0u);
    EXPECT_TRUE(has(apu, "\tcpu_wr\t0\t")) << apu.substr(0, 400);
    EXPECT_EQ(box.read("s1.ppuw.tsv").rfind("# frame\tline\taddr\tvalue\tsource", 0), 0u);
}

// .ppuw.tsv holds the register writes of the frame the other files show:
// the guest's NMI handler counts frames in WRAM and writes the count to
// BG1HOFS, so the file has rows, all of one frame, and the count they write
// is the one the dumped WRAM holds.
TEST(DiagnosticsScript, DumpHoldsTheRegisterWritesOfTheFrameItShows) {
    HostSandbox box;
    HostRunResult r = run_script(box, "wait 5\ndump i\nquit\n", {}, "diag_frame_writes.sfc");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string tsv = box.read("i.ppuw.tsv");
    std::vector<std::string> frames;
    std::vector<unsigned> scroll_bytes;
    size_t start = 0;
    while (start < tsv.size()) {
        size_t end = tsv.find('\n', start);
        if (end == std::string::npos) end = tsv.size();
        const std::string row = tsv.substr(start, end - start);
        start = end + 1;
        if (row.empty() || row[0] == '#') continue;
        char frame[16] = "", address[8] = "", source[16] = "";
        int line = 0;
        unsigned value = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%15[0-9]\t%d\t%7[0-9A-F]\t%2x\t%15s", frame, &line, address, &value, source),
                  5)
            << row;
        frames.push_back(frame);
        // $210D takes a 16-bit value as two writes to the same address, low byte first, so one
        // count shows up as two rows; the source filter keeps the rows that the CPU wrote.
        if (std::string(address) == "210D" && std::string(source) == "cpu") scroll_bytes.push_back(value);
    }
    ASSERT_FALSE(frames.empty()) << tsv;
    EXPECT_EQ(std::count(frames.begin(), frames.end(), frames[0]), static_cast<long>(frames.size())) << tsv;
    ASSERT_EQ(scroll_bytes.size(), 2u) << tsv;
    const std::string wram = box.read("i.wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    const unsigned count = le_get16(reinterpret_cast<const uint8_t *>(wram.data()) + 0x10);
    // A count of 0 would let the two comparisons below pass on plain zero bytes. With a count of
    // 5, for example, they expect $05 and then $00.
    EXPECT_GE(count, 3u);
    EXPECT_EQ(scroll_bytes[0], count & 0xFF) << tsv;
    EXPECT_EQ(scroll_bytes[1], count >> 8) << tsv;
}

TEST(DiagnosticsScript, LinesAndTheirOutcomes) {
    // The strings in expected and absent are looked for as parts of the output, not as whole
    // lines. A timed-out until ends the run with status 3, and so does a malformed turbo line,
    // whereas an unknown command or a bad address is reported and the script goes on to its quit
    // with status 0. until16 at 1ffff is refused because its second byte would lie past the 128 KB
    // of WRAM, while until can read that last byte.
    struct Case {
        std::string script;
        int status;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"until 0000 == ff 10\n", 3, {"until 00000 timed out after 10 frames", "exit: script until timed out"}, {}},
        {"forcepoke 0010 AB\nuntil 0010 == ab 5\nquit\n", 0, {"until 00010 ok after 0 frames"}, {}},
        {"turbo maybe\nquit\n", 3,
         {"script: line 1: expected 'turbo on' or 'turbo off': turbo maybe",
          "exit: script until timed out after 0 frames"},
         {}},
        {"bogus\nquit\n", 0, {"script: line 1: unknown command 'bogus'", "script quit"}, {}},
        {"until16 1ffff == 0\nforcepoke 1ffff 5a\nuntil 1ffff == 5a 3\npress start+q\nquit\n", 0,
         {"script: line 1: bad until16 line: until16 1ffff == 0", "script: unknown button 'q'",
          "until 1FFFF ok after 0 frames"},
         {}},
        {"wait 3\nturbo on\nrenderer toggle\nquit\n", 0, {" turbo on\n", " renderer="}, {}},
        // Addresses that wrap past 2^32 back into WRAM are refused, not read.
        {"# wrap\nuntil16 FFFFFFFF == 0\nuntil FFFFFFFF != 0\npoke FFFFFFFF 0102\nforcepoke fffffffe 0102\nquit\n", 0,
         {"script: line 2: bad until16 line: until16 FFFFFFFF == 0", "script: line 3: bad until line",
          "script: line 4: bad poke line", "script: line 5: bad forcepoke line", "script quit"},
         {}},
        // Waits add up saturating: the second wait does not turn the total
        // negative and start the quit at once.
        {"wait 2147483647\nwait 1\nquit\n", 0, {"RUN_FRAMES reached"}, {"script quit"}},
        // A line is cut at 255 bytes; the rest is not read as a line of its own.
        {"#" + std::string(600, ' ') + "bogus\n", 0, {}, {"unknown command"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.substr(0, 80));
        HostSandbox box;
        HostRunResult r = run_script(box, c.script);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string &line : c.expected) EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
        for (const std::string &line : c.absent) EXPECT_FALSE(has(r.output, line)) << line << "\n" << r.output;
    }
}

// A reset mid-run starts the program over from its reset vector: the
// frame counter of the guest ($0010, counted by its NMI handler) starts from
// 0 again and keeps counting, instead of staying at the 0 that the cleared
// RAM holds.
TEST(DiagnosticsScript, ResetStartsTheProgramOverAndItKeepsRunning) {
    HostSandbox box;
    box.write("config.ini", kFast);
    // The first wait takes the counter to $40 before the reset. Without a restart it would go on
    // from there and not reach 5 within 300 frames; the last wait shows that it still counts
    // afterwards.
    box.write("s.txt", "until16 0010 == 0040 300\nreset\nuntil16 0010 == 0005 300\nuntil16 0010 == 0040 300\nquit\n");
    // The three waits may take up to 900 frames together, more than the 400 that run_script
    // allows, hence a limit of its own.
    HostRunResult r = box.run({"--script", "s.txt", guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=2000"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "console reset")) << r.output;
    EXPECT_TRUE(has(r.output, "until 00010 ok after")) << r.output;
    EXPECT_FALSE(has(r.output, "timed out")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: script quit")) << r.output;
}

TEST(DiagnosticsScript, MissingScriptIsReported) {
    HostSandbox box;
    box.write("config.ini", kFast);
    HostRunResult r = box.run({"--script", "none.txt", guest_rom("diag_pad_log.sfc")}, {"TALVEX_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "script: cannot open '")) << r.output;
}

// A named pipe or device given as the script is refused at once instead of
// blocking start-up or being read without end.
TEST(DiagnosticsScript, SpecialFileIsNotRead) {
    HostSandbox box;
    box.write("config.ini", kFast);
    // Opening a pipe for reading blocks until a writer comes, and /dev/zero has no end, so reading
    // either as a script would hang this test. The second is reached through a symbolic link,
    // which must not hide what it points to.
    ASSERT_EQ(mkfifo((box.dir() + "/pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (box.dir() + "/zero.txt").c_str()), 0);
    for (const char *name : {"pipe.txt", "zero.txt"}) {
        SCOPED_TRACE(name);
        HostRunResult r = box.run({"--script", name, guest_rom("diag_pad_log.sfc")}, {"TALVEX_RUN_FRAMES=2"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "': not a regular file")) << r.output;
    }
}

TEST(DiagnosticsFrameDump, RangeOfFrames) {
    // "1" turns the pictures on, while the same value with a space behind it leaves them off, so
    // the text is not trimmed.
    struct Case {
        const char *pixels;
        bool pictures;
    } cases[] = {{"1", true}, {"1 ", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("PIXELS='") + c.pixels + "'");
        HostSandbox box;
        box.write("config.ini", kFast);
        HostRunResult r = box.run({"--framedump", "fd", guest_rom("diag_pad_log.sfc")},
                                  {"TALVEX_RUN_FRAMES=20", "TALVEX_FRAMEDUMP_START=10", "TALVEX_FRAMEDUMP_END=12",
                                   std::string("TALVEX_FRAMEDUMP_PIXELS=") + c.pixels, "TALVEX_FRAMEDUMP_VIDEO=1"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "framedump: writing to '")) << r.output;
        EXPECT_TRUE(has(r.output, "/fd' frames 10..12")) << r.output;
        for (int frame = 9; frame <= 13; frame++) {
            const std::string stem = "fd/frame_0000" + std::to_string(frame);
            // Both ends of the range belong to it: with 10..12, frame 12 still leaves its files
            // and frame 13 does not.
            const bool inside = frame >= 10 && frame <= 12;
            EXPECT_EQ(box.exists(stem + ".json"), inside) << stem;
            if (!inside) continue;
            const std::string wram = box.read(stem + "_wram.bin");
            ASSERT_EQ(wram.size(), 131072u);
            // The checksum is worked out again from the dumped WRAM file, so the JSON and the
            // binary must describe the same memory.
            char crc[32];
            std::snprintf(crc, sizeof crc, "\"crc32_wram\": \"0x%08X\"",
                          crc32_of_bytes(reinterpret_cast<const uint8_t *>(wram.data()), wram.size()));
            EXPECT_TRUE(has(box.read(stem + ".json"), crc)) << box.read(stem + ".json");
            EXPECT_EQ(box.exists(stem + ".bmp"), c.pictures);
            EXPECT_EQ(box.exists(stem + "_vram.bin"), c.pictures);
            if (!c.pictures) continue;
            const std::string bmp = box.read(stem + ".bmp");
            // Unlike the script's dump, this BMP has 32 bits per pixel: 54 + 256 x 224 x 4 =
            // 229,430. The negative height at offset 22 means that the top row is stored first.
            ASSERT_EQ(bmp.size(), 229430u);
            EXPECT_EQ(le_get32(reinterpret_cast<const uint8_t *>(bmp.data()) + 10), 54u);
            EXPECT_EQ(static_cast<int32_t>(le_get32(reinterpret_cast<const uint8_t *>(bmp.data()) + 22)), -224);
            EXPECT_EQ(file_size(box, stem + "_cgram.bin"), 512u);
            EXPECT_TRUE(has(box.read(stem + "_ppu.json"), "{\"frame\":" + std::to_string(frame) + ",\"bgmode\":"));
        }
    }
}

}  // namespace
