// Runs the test host in a fresh temporary folder with a config.ini and
// chosen environment, and reads the pictures it leaves there.
#ifndef TALVEX_TESTS_SUPPORT_HOST_RUN_H
#define TALVEX_TESTS_SUPPORT_HOST_RUN_H

#include <cstdint>
#include <string>
#include <vector>

struct HostRunResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// The environment entry for a run whose other copy keeps its locks past
// any wait (stopped, or held until the test lets go after the run): no wait
// sees them let go, so a short one shows what the whole one does.
inline constexpr const char *kShortLockWait = "TALVEX_TEST_LOCK_WAIT_MS=100";

// For a run whose picture no check looks at: SDL's dummy video driver
// (no OpenGL, so config.ini must choose the software renderer with
// kSoftwareRenderer in its [Graphics] section) brings the window and
// renderer up in a fraction of the offscreen driver's time.
inline constexpr const char *kDummyVideo = "SDL_VIDEODRIVER=dummy";
inline constexpr const char *kSoftwareRenderer = "Renderer = software\n";

// A temporary folder holding a copy of the test host; removed on destruction.
class HostSandbox {
public:
    HostSandbox();
    explicit HostSandbox(const std::string &executable);  // a copy of this program instead
    ~HostSandbox();
    const std::string &dir() const { return dir_; }
    void write(const std::string &name, const std::string &text) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // Environment entries are added to a clean one (no TALVEX_ or SDL_
    // variables inherited) whose drivers default to offscreen and dummy,
    // with no launcher window.
    // A file_size_limit above 0 lets no file of the run grow past that many
    // bytes (see SpawnRequest). A runner (a program and its arguments, such
    // as setpriv with its options) starts the host in its place.
    HostRunResult run(const std::vector<std::string> &args, const std::vector<std::string> &env,
                      long long file_size_limit = 0, const std::vector<std::string> &runner = {}) const;

    // The copy of the program that runs.
    const std::string &executable() const { return exe_; }
    // The threads of every process running that copy (thread_report), for
    // a wait on the program that gave up; "" when none runs.
    std::string threads() const;

private:
    std::string dir_;
    std::string exe_;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top-down
    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

// Binary PPM (P6) or 32-bit BMP; false when the file is not one.
bool read_picture(const std::string &path, Picture *out);

std::string guest_rom(const std::string &name);

// True when the screenshot shows the toast `text` in its box at the top
// left, pixel for pixel as the on-screen display draws it, as far as the
// frame shows it (31 characters of a 256-pixel frame).
bool shows_toast(const std::string &screenshot, const std::string &text);
bool picture_shows_toast(const Picture &shot, const std::string &text);

#endif
