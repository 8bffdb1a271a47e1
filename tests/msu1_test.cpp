// MSU-1: enabling and pack detection from TALVEX_MSU1, the ROM-path base,
// the registers through a guest program run by rom-runner, the track mixer
// (sample-exact playback, loops, resampling) and the data position that
// follows snapshot rollbacks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/apu/msu1.h"
#include "runtime/core/runtime.h"
#include "support/spawn.h"
#include "support/test_console.h"
#include "support/test_files.h"

namespace {

// The known waveform of track frame i.
int16_t wave_left(int i) { return static_cast<int16_t>(i * 37 - 9000); }
int16_t wave_right(int i) { return static_cast<int16_t>(12000 - i * 53); }

// A track of `frames` frames, with the "MSU1" header and loop point when
// `header` is set.
std::vector<uint8_t> track_bytes(int frames, bool header, uint32_t loop_point) {
    std::vector<uint8_t> b;
    if (header) {
        b = {'M', 'S', 'U', '1'};
        for (int k = 0; k < 4; k++) b.push_back(static_cast<uint8_t>(loop_point >> (8 * k)));
    }
    for (int i = 0; i < frames; i++) {
        for (int16_t s : {wave_left(i), wave_right(i)}) {
            b.push_back(static_cast<uint8_t>(s));
            b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return b;
}

std::vector<uint8_t> data_bytes() {
    std::vector<uint8_t> d(0x200);
    for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint8_t>(i * 7 + 3);
    return d;
}

class Msu1 : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_msu1_");
    }
    void TearDown() override {
        unsetenv("TALVEX_MSU1");
        msu1_init();
        runtime_note_output_rate(32040);
        remove_tree(dir_);
    }
    // Enables the device with TALVEX_MSU1 = value; returns what msu1_init said
    // on standard output and standard error.
    std::string enable(const std::string &value) {
        setenv("TALVEX_MSU1", value.c_str(), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        msu1_init();
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }
    // A pack "pack" in the test folder: data file and track 1 (no track 2).
    void write_pack(int frames, bool header, uint32_t loop_point) {
        write_bytes(dir_ + "/pack.msu", data_bytes());
        write_bytes(dir_ + "/pack-1.pcm", track_bytes(frames, header, loop_point));
    }
    void select_track(unsigned track) {
        msu1_write(0x2004, static_cast<uint8_t>(track));
        msu1_write(0x2005, static_cast<uint8_t>(track >> 8));
    }
    std::string dir_;
};

TEST_F(Msu1, EnablingAndPackDetection) {
    write_bytes(dir_ + "/alpha-1.pcm", {});
    write_bytes(dir_ + "/alpha-2.pcm", {});
    write_bytes(dir_ + "/beta-1.pcm", {});
    write_bytes(dir_ + "/gamma.pcm", {});    // no track number
    write_bytes(dir_ + "/x-1.PCM", {});      // too short a name: 7 characters needed
    struct Case {
        std::string value;
        bool active;
        std::string base;
        std::string said;
    } cases[] = {
        {"ON", false, "", "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"True", false, "", "(awaiting ROM path)"},
        {dir_ + "/nofolder", true, dir_ + "/nofolder", "[MSU-1] enabled: base='" + dir_ + "/nofolder'\n"},
        {dir_ + "//", true, dir_ + "/alpha",
         "[MSU-1] pack base auto-detected: " + dir_ + "/alpha (2 tracks)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        std::string said = enable(c.value);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(msu1_active(), c.active);
        EXPECT_EQ(msu1_state()->base, c.base);
    }
    unsetenv("TALVEX_MSU1");
    EXPECT_EQ(msu1_init(), 0);
    EXPECT_FALSE(msu1_state()->enabled);
}

TEST_F(Msu1, RomPathGivesTheBase) {
    struct Case {
        const char *path;
        const char *base;
    } cases[] = {
        {"/games/Quorvane.sfc", "/games/Quorvane"},
        {"/games/mods.old/Quorvane", "/games/mods.old/Quorvane"},
        {"C:\\games.d\\rom", "C:\\games.d\\rom"},
        {"rom.v1.smc", "rom.v1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        enable("auto");
        EXPECT_FALSE(msu1_active());
        msu1_set_rom_path(c.path);
        EXPECT_TRUE(msu1_active());
        EXPECT_STREQ(msu1_state()->base, c.base);
        msu1_set_rom_path("/other/path.sfc"); // the base is taken once
        EXPECT_STREQ(msu1_state()->base, c.base);
    }
    enable(dir_ + "/given");
    msu1_set_rom_path("/games/x.sfc");
    EXPECT_EQ(std::string(msu1_state()->base), dir_ + "/given");
}

TEST_F(Msu1, DataStreamAndStatus) {
    write_pack(16, true, 0);
    enable(dir_ + "/pack");
    std::vector<uint8_t> data = data_bytes();
    // Seeking works before any read; reading runs to the end, then zeros.
    const uint8_t seek[4] = {0xFE, 0x01, 0x00, 0x00};
    for (int i = 0; i < 4; i++) msu1_write(static_cast<uint16_t>(0x2000 + i), seek[i]);
    EXPECT_EQ(msu1_read(0x2001), data[0x1FE]);
    EXPECT_EQ(msu1_read(0x2001), data[0x1FF]);
    EXPECT_EQ(msu1_read(0x2001), 0);
    EXPECT_EQ(msu1_read(0x2001), 0);
    std::string id;
    for (uint16_t a = 0x2002; a <= 0x2007; a++) id.push_back(static_cast<char>(msu1_read(a)));
    EXPECT_EQ(id, "S-MSU1");
    EXPECT_EQ(msu1_read(0x2000), 0x01);
    select_track(2); // missing
    EXPECT_EQ(msu1_read(0x2000), 0x09);
    msu1_write(0x2007, 0x01);
    EXPECT_EQ(msu1_read(0x2000), 0x09) << "a missing track cannot start";
    select_track(1);
    msu1_write(0x2007, 0x03);
    EXPECT_EQ(msu1_read(0x2000), 0x31);
    EXPECT_EQ(msu1_state()->data_start, 8u);
    // The high byte of the track number counts: track 257 does not exist.
    // Selecting a track stops playing but keeps the repeat bit.
    msu1_write(0x2004, 1);
    msu1_write(0x2005, 1);
    EXPECT_EQ(msu1_read(0x2000), 0x29);
}

TEST_F(Msu1, MissingDataFileReadsZeros) {
    enable(dir_ + "/nothing");
    EXPECT_EQ(msu1_read(0x2001), 0);
    msu1_write(0x2003, 0);
    EXPECT_EQ(msu1_read(0x2001), 0);
}

// Only regular files are streamed: a named pipe as the data file would stall
// the emulation thread, and a link to /dev/zero would play forever. Both read
// as missing.
TEST_F(Msu1, SpecialFilesReadAsMissing) {
    ASSERT_EQ(mkfifo((dir_ + "/pack.msu").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir_ + "/pack-1.pcm").c_str()), 0);
    enable(dir_ + "/pack");
    EXPECT_EQ(msu1_read(0x2001), 0);
    EXPECT_EQ(msu1_state()->data_file, nullptr);
    select_track(1);
    EXPECT_EQ(msu1_read(0x2000), 0x09) << "the track reads as missing";
}

TEST_F(Msu1, InactiveDeviceIsSilentOnTheBus) {
    write_pack(16, true, 0);
    enable("on"); // awaiting the ROM path: not active
    EXPECT_EQ(msu1_read(0x2002), 0);
    msu1_write(0x2006, 7);
    EXPECT_EQ(msu1_state()->volume, 255);
}

// Mixes `blocks` blocks of `frames` frames onto silence.
std::vector<int16_t> mix_blocks(int blocks, int frames) {
    std::vector<int16_t> all;
    for (int b = 0; b < blocks; b++) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0);
        msu1_mix(out.data(), frames);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

TEST_F(Msu1, PlaysTheTrackSampleForSampleThenLoops) {
    const int kFrames = 1000, kLoop = 300;
    write_pack(kFrames, true, kLoop);
    enable(dir_ + "/pack");
    runtime_note_output_rate(44100);
    select_track(1);
    msu1_write(0x2007, 0x03);
    std::vector<int16_t> out = mix_blocks(3, 735);
    for (int i = 0; i < 3 * 735; i++) {
        int src = i < kFrames ? i : kLoop + (i - kFrames) % (kFrames - kLoop);
        ASSERT_EQ(out[2 * i], wave_left(src)) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], wave_right(src)) << "frame " << i;
    }
    EXPECT_TRUE(msu1_state()->playing);
}

TEST_F(Msu1, HeaderlessTrackRepeatsFromByteZeroAndStopsWithoutRepeat) {
    write_bytes(dir_ + "/pack-1.pcm", track_bytes(500, false, 0));
    enable(dir_ + "/pack");
    runtime_note_output_rate(44100);
    select_track(1);
    msu1_write(0x2007, 0x03);
    std::vector<int16_t> out = mix_blocks(1, 735);
    for (int i = 0; i < 735; i++) ASSERT_EQ(out[2 * i], wave_left(i % 500)) << "frame " << i;
    // Without repeat the track ends with silence and playing clears.
    select_track(1);
    msu1_write(0x2007, 0x01);
    out = mix_blocks(1, 735);
    EXPECT_EQ(out[2 * 499], wave_left(499));
    for (int i = 500; i < 735; i++) ASSERT_EQ(out[2 * i], 0) << "frame " << i;
    EXPECT_FALSE(msu1_state()->playing);
    EXPECT_EQ(msu1_read(0x2000) & 0x10, 0);
}

TEST_F(Msu1, ResamplesAndScalesByVolume) {
    write_pack(4000, true, 0);
    enable(dir_ + "/pack");
    struct Case {
        double rate;
        uint8_t volume;
        uint32_t carry;
    } cases[] = {{48000, 0xFF, 1}, {48000, 0, 1}, {44100, 0x80, 1}, {32000, 0xFF, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.volume);
        runtime_note_output_rate(c.rate);
        select_track(1);
        msu1_write(0x2006, c.volume);
        msu1_write(0x2007, 0x01);
        std::vector<int16_t> out(1600, 100);
        msu1_mix(out.data(), 800);
        double step = 44100.0 / c.rate;
        // Read position = frames consumed + the carried frame.
        off_t read = ftello(msu1_state()->pcm_file) - 8;
        size_t consumed = static_cast<size_t>(800 * step);
        EXPECT_EQ(read / 4, static_cast<off_t>(consumed + msu1_state()->carry_count));
        EXPECT_EQ(msu1_state()->carry_count, c.carry);
        EXPECT_NEAR(msu1_state()->phase, 800 * step - consumed, 1e-9);
        if (c.rate == 48000) {
            EXPECT_EQ(consumed, 735u);
        }
        if (c.volume == 0) {
            EXPECT_EQ(out[2], 100);
        } else {
            // Frame 1 sits between source frames 0 and 1 (or on frame 1).
            double p = step;
            int k = static_cast<int>(p);
            double s = wave_left(k) + (wave_left(k + 1) - wave_left(k)) * (p - k);
            EXPECT_EQ(out[2], 100 + c.volume * static_cast<int>(s) / 255);
        }
    }
}

TEST_F(Msu1, SnapshotRollsTheDataPositionBack) {
    write_pack(16, true, 0);
    enable(dir_ + "/pack");
    std::vector<uint8_t> data = data_bytes();
    uint8_t block[MSU1_SNAPSHOT_BYTES];
    // Before the data file was opened: after the rollback it reads from byte 0.
    ASSERT_EQ(msu1_snapshot_save(block, sizeof block), sizeof block);
    EXPECT_EQ(msu1_read(0x2001), data[0]);
    EXPECT_EQ(msu1_read(0x2001), data[1]);
    ASSERT_TRUE(msu1_snapshot_load(block, sizeof block));
    EXPECT_EQ(msu1_read(0x2001), data[0]);
    // Mid-stream: the bytes read after the snapshot are read again.
    ASSERT_EQ(msu1_snapshot_save(block, sizeof block), sizeof block);
    uint8_t first[3], again[3];
    for (uint8_t &b : first) b = msu1_read(0x2001);
    ASSERT_TRUE(msu1_snapshot_load(block, sizeof block));
    for (uint8_t &b : again) b = msu1_read(0x2001);
    EXPECT_EQ(std::vector<uint8_t>(first, first + 3), std::vector<uint8_t>(again, again + 3));
    EXPECT_EQ(first[0], data[1]);
    EXPECT_FALSE(msu1_snapshot_load(block, sizeof block - 1));
    EXPECT_EQ(msu1_snapshot_save(block, sizeof block - 1), 0u);
}

// Runs a program with the extra environment entries (dummy drivers unless
// they name one) in the folder `cwd`; output and errors go to `log`.
// Returns the exit status.
int run_program(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env,
                const std::string &log, const std::string &cwd = "") {
    SpawnRequest request;
    request.exe = exe;
    request.args = args;
    request.env = env;
    request.defaults = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    request.cwd = cwd;
    request.out_path = log;
    return spawn_and_wait(request).status;
}

std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes = read_file_bytes_or_empty(path);
    return std::string(bytes.begin(), bytes.end());
}

const std::string kRomRunner = std::string(TALVEX_BINARY_DIR) + "/tests/rom-runner";

TEST_F(Msu1, GuestProgramReadsTheRegisters) {
    write_pack(64, true, 0);
    std::string dump = dir_ + "/dump";
    std::string log = dir_ + "/run.log";
    ASSERT_EQ(run_program(kRomRunner, {"--frames", "3", "--dump", dump, guest_path("msu1_regs")}, {"TALVEX_MSU1=" + dir_}, log),
              0);
    std::vector<uint8_t> wram = read_file_bytes_or_empty(dump + "/wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    std::vector<uint8_t> data = data_bytes();
    std::vector<uint8_t> expected = {0x53, 0x2D, 0x4D, 0x53, 0x55, 0x31,
                                     data[0x123], data[0x124], data[0x125], data[0x126], 0x09, 0x31, 0xA5};
    EXPECT_EQ(std::vector<uint8_t>(wram.begin() + 0x100, wram.begin() + 0x10D), expected);
    std::string said = read_text(log);
    EXPECT_NE(said.find("[MSU-1] pack base auto-detected: " + dir_ + "/pack (1 tracks)"), std::string::npos) << said;
    // Without the device the registers are open bus: no identity in WRAM.
    ASSERT_EQ(run_program(kRomRunner, {"--frames", "3", "--dump", dump, guest_path("msu1_regs")}, {}, log), 0);
    wram = read_file_bytes_or_empty(dump + "/wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    EXPECT_NE(wram[0x100], 0x53);
    EXPECT_EQ(wram[0x10C], 0xA5);
}

// The desktop host takes the pack base from the ROM path: the program runs
// as <dir>/pack.sfc with TALVEX_MSU1=1 and finds pack.msu and pack-1.pcm.
TEST_F(Msu1, HostTakesThePackFromTheRomPath) {
    write_pack(64, true, 0);
    std::string exe = dir_ + "/talvex_testhost";
    std::string rom = dir_ + "/pack.sfc";
    ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost", exe));
    write_bytes(rom, read_file_bytes_or_empty(guest_path("msu1_regs")));
    std::ofstream(dir_ + "/config.ini") << "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n";
    std::string log = dir_ + "/host.log", trace = dir_ + "/wram.jsonl";
    ASSERT_EQ(run_program(exe, {"--no-launcher", rom},
                          {"TALVEX_MSU1=1", "TALVEX_RUN_FRAMES=3", "TALVEX_WRAM_TRACE_FILE=" + trace}, log, dir_),
              0)
        << read_text(log);
    std::string said = read_text(log);
    EXPECT_NE(said.find("[MSU-1] enabled: base='(awaiting ROM path)'\n"), std::string::npos) << said;
    std::string wram = read_text(trace);
    std::vector<uint8_t> data = data_bytes();
    char line[96];
    const uint8_t expected[] = {0x53, 0x2D, 0x4D, 0x53, 0x55, 0x31, data[0x123], data[0x124], data[0x125],
                                data[0x126], 0x09, 0x31};
    for (int i = 0; i < 12; i++) {
        std::snprintf(line, sizeof line, "\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}", 0x100 + i,
                      expected[i]);
        EXPECT_NE(wram.find(line), std::string::npos) << line;
    }
}

// Through the real host and its audio device (SDL's disk driver writes what
// the callback delivers): silence while the S-DSP ring primes, then the MSU-1
// track sample for sample at 44,100 Hz, then its loop.
TEST_F(Msu1, HostPlaysTheTrackThroughTheAudioDevice) {
    const int kFrames = 4000, kLoop = 1500;
    write_pack(kFrames, true, kLoop);
    std::string exe = dir_ + "/talvex_testhost";
    std::string rom = dir_ + "/pack.sfc";
    ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost", exe));
    write_bytes(rom, read_file_bytes_or_empty(guest_path("msu1_regs")));
    std::ofstream(dir_ + "/config.ini") << "[Sound]\nEnableAudio = 1\nAudioFreq = 44100\n[Graphics]\nRenderer = software\n";
    std::string log = dir_ + "/host.log", capture = dir_ + "/capture.raw";
    ASSERT_EQ(run_program(exe, {"--no-launcher", rom},
                          {"TALVEX_MSU1=1", "TALVEX_RUN_FRAMES=60", "SDL_AUDIODRIVER=disk",
                           "SDL_DISKAUDIOFILE=" + capture},
                          log, dir_),
              0)
        << read_text(log);
    std::string said = read_text(log);
    EXPECT_NE(said.find("[MSU-1] enabled: base='(awaiting ROM path)'\n"), std::string::npos) << said;
    std::vector<uint8_t> bytes = read_file_bytes_or_empty(capture);
    const size_t frames = bytes.size() / 4;
    auto sample = [&](size_t frame, int channel) {
        size_t at = frame * 4 + size_t(channel) * 2;
        return static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8);
    };
    // Silent frames (both channels 0, which the waveform never is) are the
    // ring priming and, on a loaded machine, late blocks: the frames with
    // sound must be the track sample for sample, then its loop.
    std::vector<size_t> sounding;
    for (size_t f = 0; f < frames; f++)
        if (sample(f, 0) != 0 || sample(f, 1) != 0) sounding.push_back(f);
    ASSERT_GE(sounding.size(), size_t(kFrames + 1000)) << "captured " << frames << " frames";
    for (size_t k = 0; k < size_t(kFrames + 1000); k++) {
        int src = k < size_t(kFrames) ? int(k) : kLoop + int(k - kFrames) % (kFrames - kLoop);
        ASSERT_EQ(sample(sounding[k], 0), wave_left(src)) << "frame " << k;
        ASSERT_EQ(sample(sounding[k], 1), wave_right(src)) << "frame " << k;
    }
}

}  // namespace
