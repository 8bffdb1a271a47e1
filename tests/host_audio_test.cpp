// Sound end to end: the test host plays an SPC700 tone through SDL's disk
// driver at real-time pace, and the capture is checked for its pitch, its
// continuity and its level; and the audio device paused and resumed
// between frames while it plays.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_device.h"
#include "host/config.h"
#include "runtime/apu/audio_output.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"
#include "tests/support/host_run.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Capture {
    std::vector<int16_t> left;  // left channel
    size_t start = 0;           // first frame that is not silent
    size_t rate = 48000;        // frames per second
};

Capture read_capture(const std::string &path, size_t rate = 48000) {
    Capture c;
    c.rate = rate;
    std::vector<uint8_t> bytes = read_file_bytes_or_empty(path);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) c.left.push_back((int16_t)(bytes[at] | bytes[at + 1] << 8));
    while (c.start < c.left.size() && c.left[c.start] == 0) c.start++;
    return c;
}

// Plays the tone guest for the frames at the volume and output rate; the
// capture file is left in the sandbox.
HostRunResult play_tone(const HostSandbox &box, int frames, int volume, int rate = 48000,
                        std::vector<std::string> env = {}) {
    box.write("config.ini", "[Sound]\nEnableAudio = 1\nAudioFreq = " + std::to_string(rate) +
                                "\nVolume = " + std::to_string(volume) + "\n[Graphics]\nRenderer = software\n");
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=" + box.dir() + "/tone.raw");
    env.push_back("TALVEX_RUN_FRAMES=" + std::to_string(frames));
    return box.run({guest_rom("apu_tone.sfc")}, env);
}

// The part of the capture after the fade-in settled and before the device
// closed: 0.1 s trimmed at both ends.
struct Steady {
    size_t from = 0, to = 0;
};
Steady steady_part(const Capture &c) {
    Steady s;
    const size_t trim = c.rate / 10;
    s.from = c.start + trim;
    s.to = c.left.size() > trim ? c.left.size() - trim : 0;
    return s;
}

int peak(const Capture &c, size_t from, size_t to) {
    int p = 0;
    for (size_t i = from; i < to; i++) p = std::max(p, std::abs((int)c.left[i]));
    return p;
}

TEST(HostAudio, ToneThroughTheDiskDriverKeepsPitchAndLevel) {
    HostSandbox full, half;
    HostRunResult r_half;
    std::thread quiet([&] { r_half = play_tone(half, 180, 50); });
    HostRunResult r = play_tone(full, 600, 100);
    quiet.join();
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(r_half.status, 0) << r_half.output;
    EXPECT_TRUE(has(r.output, "audio device opened: freq=48000 (want 48000) ch=2 samples=512 frames_per_block=800"))
        << r.output;

    Capture c = read_capture(full.dir() + "/tone.raw");
    ASSERT_GT(c.start, 0u) << "silence first, while the ring primes";
    Steady s = steady_part(c);
    ASSERT_GT(s.to, s.from + 48000 * 5) << "captured " << c.left.size() << " frames, sound from " << c.start;

    // Pitch: the mean spacing of rising zero crossings of the 500 Hz square
    // wave, over whole periods only, so a gap does not count as one.
    double spacing = 0;
    int periods = 0;
    size_t last_rise = 0;
    for (size_t i = s.from + 1; i < s.to; i++) {
        if (!(c.left[i - 1] < 0 && c.left[i] >= 0)) continue;
        size_t gap = i - last_rise;
        if (last_rise && gap >= 80 && gap <= 112) spacing += (double)gap, periods++;
        last_rise = i;
    }
    ASSERT_GT(periods, 2000);
    EXPECT_NEAR(48000.0 * periods / spacing, 500.0, 5.0);

    int top = peak(c, s.from, s.to);
    EXPECT_GT(top, 10000);

    // Volume = 50 halves the level.
    Capture q = read_capture(half.dir() + "/tone.raw");
    Steady sq = steady_part(q);
    ASSERT_GT(sq.to, sq.from + 48000) << r_half.output;
    EXPECT_NEAR(peak(q, sq.from, sq.to) / (double)top, 0.5, 0.01);
}

// No dropout: every 10 ms holds the tone at close to its full level. SDL's
// disk driver sleeps whole milliseconds per buffer, so 512 frames at
// 48 kHz (10.67 ms) are consumed every 10 ms, 6.7 % faster than real time,
// which no rate control can follow; at 32 kHz the buffer lasts exactly
// 16 ms and the driver runs at the device's true rate. A host that could
// not keep real time (a machine busy with other work) starves the device
// whatever the output does, so continuity is judged only when the run kept
// pace and no frame's work stalled longer than the ring's 67 ms of sound.
TEST(HostAudio, ToneHasNoDropoutWhenTheHostKeepsPace) {
    HostSandbox full;
    HostRunResult r = play_tone(full, 600, 100, 32000, {"TALVEX_HOST_PROFILE=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    Capture c = read_capture(full.dir() + "/tone.raw", 32000);
    Steady s = steady_part(c);
    ASSERT_GT(s.to, s.from + c.rate * 5) << "captured " << c.left.size() << " frames, sound from " << c.start;
    int top = peak(c, s.from, s.to);
    const std::string service = "frame service: implementation=HLE seconds=";
    size_t at = r.output.find(service);
    ASSERT_NE(at, std::string::npos) << r.output;
    double seconds = std::atof(r.output.c_str() + at + service.size());
    if (seconds >= 600 / 60.098811862 * 1.01) GTEST_SKIP() << "host needed " << seconds << " s for 600 frames";
    for (size_t line = r.output.find("video profile: stage="); line != std::string::npos;
         line = r.output.find("video profile: stage=", line + 1)) {
        size_t eol = r.output.find('\n', line);
        std::string row = r.output.substr(line, eol - line);
        size_t max_at = row.find("max_ms=");
        if (row.find("stage=deadline-wait") == std::string::npos && max_at != std::string::npos &&
            std::atof(row.c_str() + max_at + 7) > 40.0)
            GTEST_SKIP() << "host stalled: " << row;
    }
    const size_t window = c.rate / 100;
    for (size_t w = s.from; w + window <= s.to; w += window)
        ASSERT_GT(peak(c, w, w + window), top * 9 / 10) << "dropout at capture frame " << w;
}

// TALVEX_AUDIO_STATS=1 on a paced run of about three seconds: the header
// once on standard error, then one row of fourteen integers a second, each
// row a second of S-DSP output past the one before: 32,000 samples at full
// pace, fewer when a loaded machine slows the host down.
TEST(HostAudio, StatisticsRowsEverySecondOnStandardError) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 1\nAudioFreq = 48000\n[Graphics]\nRenderer = software\n");
    HostRunResult r = box.run({guest_rom("apu_tone.sfc")},
                              {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + box.dir() + "/tone.raw",
                               "TALVEX_RUN_FRAMES=200", "TALVEX_AUDIO_STATS=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string header = "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls "
                               "occupancy hiwater prod_cpu prod_audio missing_frames priming\n";
    const size_t at = r.output.find(header);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(header, at + 1), std::string::npos) << "header once";
    struct Row {
        unsigned long long ms, produced;
    };
    std::vector<Row> rows;
    std::istringstream lines(r.output.substr(at + header.size()));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<unsigned long long> numbers;
        for (unsigned long long n; fields >> n;) numbers.push_back(n);
        if (!fields.eof() || numbers.size() != 14) continue; // another log line
        rows.push_back(Row{numbers[0], numbers[1]});
    }
    ASSERT_GE(rows.size(), 2u) << r.output;
    for (size_t i = 1; i < rows.size(); i++) EXPECT_GE(rows[i].ms - rows[i - 1].ms, 1000u);

    // Samples a second between the first and the last row, against the
    // 32,000 a second of a host that keeps the console's pace.
    const std::string service = "frame service: implementation=HLE seconds=";
    const size_t fps_at = r.output.find("fps=", r.output.find(service));
    ASSERT_NE(fps_at, std::string::npos) << r.output;
    const double pace = std::min(1.0, std::atof(r.output.c_str() + fps_at + 4) / 60.098811862);
    const double rate = (rows.back().produced - rows.front().produced) * 1000.0 / (rows.back().ms - rows.front().ms);
    // The run's average pace says little about the seconds between two rows
    // when a loaded machine slows it unevenly: there only the upper bound holds.
    EXPECT_LE(rate, 32000 * 1.25) << "pace " << pace;
    if (pace > 0.9) {
        EXPECT_NEAR(rate, 32000 * pace, 32000 * pace * 0.25) << "pace " << pace;
    }
}

// Pausing takes SDL's device lock, which SDL holds around the callback, and
// the callback takes the emulator lock: pauses between frames, outside the
// emulator lock, never hang however often they come.
TEST(HostAudio, PausingAndResumingWhilePlayingNeverHangs) {
    reset_runtime_for_test();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_NE(boot_test_console(read_file_bytes_or_empty(guest_path("apu_tone"))), nullptr);
    config_defaults();
    g_config.AudioFreq = 48000;
    g_config.AudioSamples = 512;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host_audio_open());
    testing::internal::GetCapturedStdout();

    auto cycles = std::async(std::launch::async, [] {
        for (int i = 0; i < 1000; i++) {
            emu_lock_set_pace_thread(1);
            snes_run_frame(0);
            emu_lock_set_pace_thread(0);
            host_audio_pause(1);
            host_audio_pause(0);
        }
    });
    if (cycles.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "pause/resume cycles hung\n");
        std::abort();  // the worker cannot be joined
    }
    host_audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    reset_runtime_for_test();
}

}  // namespace
