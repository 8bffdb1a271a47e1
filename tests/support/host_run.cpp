// The sandbox runner for end-to-end host tests and the picture reader.
#include "tests/support/host_run.h"

#include "host/video_present.h"
#include "play/osd.h"
#include "support/proc_threads.h"
#include "support/spawn.h"
#include "support/test_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {
// Runs the test host in a temporary folder and checks the screenshots it leaves. A HostSandbox
// copies the executable into its folder, run starts it there and collects status and output, and
// the destructor removes the folder. read_picture turns a BMP or PPM file into RGB rows, top row
// first. picture_shows_toast draws the expected toast with the on-screen display's own code and
// compares pixels; that display's state is shared by the process, so it is reset before and after.
const std::string kTestHostPath = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost";

// The bytes go through uint8_t so that values from 0x80 up are not sign-extended: 2C 01 00 00
// gives 300. The caller must make sure that at + 3 lies within the string.
uint32_t le32(const std::string &d, size_t at) {
    return (uint8_t)d[at] | (uint8_t)d[at + 1] << 8 | (uint8_t)d[at + 2] << 16 | (uint32_t)(uint8_t)d[at + 3] << 24;
}
}  // namespace

std::string guest_rom(const std::string &name) { return std::string(TALVEX_GUEST_DIR) + "/" + name; }

HostSandbox::HostSandbox() : HostSandbox(kTestHostPath) {}

HostSandbox::HostSandbox(const std::string &executable) {
    dir_ = make_temp_dir("talvex_hostrun_");
    exe_ = dir_ + "/talvex_testhost";
    copy_executable(executable, exe_);
}

HostSandbox::~HostSandbox() { remove_tree(dir_); }

void HostSandbox::write(const std::string &name, const std::string &text) const { write_file(dir_ + "/" + name, text); }

std::string HostSandbox::read(const std::string &name) const { return read_file(dir_ + "/" + name); }

bool HostSandbox::exists(const std::string &name) const { return path_exists(dir_ + "/" + name); }

HostRunResult HostSandbox::run(const std::vector<std::string> &args, const std::vector<std::string> &env,
                               long long file_size_limit, const std::vector<std::string> &runner) const {
    SpawnRequest request;
    // The runner comes first, so its program becomes the executable and the host one of its
    // arguments. With an empty runner, command[0] is the host itself.
    std::vector<std::string> command = runner;
    command.push_back(exe_);
    command.insert(command.end(), args.begin(), args.end());
    request.exe = command[0];
    request.args.assign(command.begin() + 1, command.end());
    request.env = env;
    request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
    request.cwd = dir_;
    request.out_path = dir_ + "/.run_output";
    // A host that never reaches its frame budget fails its test instead of
    // stalling the suite.
    request.timeout_seconds = 300;
    request.file_size_limit = file_size_limit;
    HostRunResult result;
    result.status = spawn_and_wait(request).status;
    // A negative status leaves the output empty, so text from an earlier run in this folder is not
    // taken for this one's.
    if (result.status >= 0) result.output = read(".run_output");
    return result;
}

std::string HostSandbox::threads() const {
    std::string report;
    for (int pid : processes_running(exe_)) report += thread_report(pid);
    return report;
}

bool read_picture(const std::string &path, Picture *out) {
    std::string d = read_file(path);
    // The two BMP headers take 14 + 40 = 54 bytes, so a longer file holds every fixed offset read
    // below.
    if (d.size() > 54 && d[0] == 'B' && d[1] == 'M') {
        uint32_t offset = le32(d, 10);
        int w = (int)le32(d, 18), h = (int)le32(d, 22);
        bool bottom_up = h > 0;
        if (h < 0) h = -h;
        // Offset 28 holds the 16-bit pixel depth, and the compression field starts at 30. An
        // uncompressed 32-bit picture reads as 0x00000020; compression 3 would read as 0x00030020
        // and is refused.
        if (w <= 0 || le32(d, 28) >> 16 != 0 || ((uint8_t)d[28] | (uint8_t)d[29] << 8) != 32) return false;
        if (d.size() < offset + (size_t)w * h * 4) return false;
        out->width = w;
        out->height = h;
        out->rgb.resize((size_t)w * h * 3);
        for (int y = 0; y < h; y++) {
            // A positive height stores the bottom row first: with h = 4, output row 0 comes from
            // stored row 3.
            int src_row = bottom_up ? h - 1 - y : y;
            for (int x = 0; x < w; x++) {
                const char *p = &d[offset + ((size_t)src_row * w + x) * 4];
                uint8_t *q = &out->rgb[((size_t)y * w + x) * 3];
                // BMP stores blue, green, red and a fourth byte, which is dropped. Rows of 4-byte
                // pixels need no padding.
                q[0] = (uint8_t)p[2], q[1] = (uint8_t)p[1], q[2] = (uint8_t)p[0];
            }
        }
        return true;
    }
    std::istringstream hs(d);
    std::string magic;
    int w = 0, h = 0, max = 0;
    hs >> magic >> w >> h >> max;
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return false;
    // Exactly one whitespace byte separates the maximum from the pixels. In "P6\n2 2\n255\n" the
    // read stops at 10, so the pixels start at 11 and the file needs 11 + 12 = 23 bytes.
    size_t start = (size_t)hs.tellg() + 1;
    if (d.size() < start + (size_t)w * h * 3) return false;
    out->width = w;
    out->height = h;
    out->rgb.assign(d.begin() + start, d.begin() + start + (size_t)w * h * 3);
    return true;
}

// True when the screenshot shows the toast `text` in its box at the top
// left, pixel for pixel as the on-screen display draws it.
bool shows_toast(const std::string &screenshot, const std::string &text) {
    Picture shot;
    return read_picture(screenshot, &shot) && picture_shows_toast(shot, text);
}

bool picture_shows_toast(const Picture &shot, const std::string &text) {
    // Clears toasts left by earlier calls, so the reference frame holds this text alone.
    osd_reset();
    osd_toast(text.c_str(), 10000);
    std::vector<uint32_t> frame((size_t)shot.width * shot.height, 0);
    osd_draw_onto_frame(frame.data(), shot.width * 4, shot.width, shot.height, 2);
    const uint32_t *image;
    int w = 0, h = 0;
    // Only the composed size is used, halved below: a 300 by 40 image covers x 2 to 151 and y 2 to
    // 21.
    osd_compose(&image, &w, &h);
    osd_reset();
    // Only what the frame shows: a long toast runs past its right edge.
    const int right = std::min(2 + w / 2, shot.width), bottom = std::min(2 + h / 2, shot.height);
    for (int y = 2; y < bottom; y++) {
        for (int x = 2; x < right; x++) {
            uint32_t want = frame[(size_t)y * shot.width + x];
            const uint8_t *got = shot.at(x, y);
            // The frame packs red, green and blue from bit 16 down, and its top byte is not
            // compared.
            if (got[0] != (uint8_t)(want >> 16) || got[1] != (uint8_t)(want >> 8) || got[2] != (uint8_t)want)
                return false;
        }
    }
    // An image of zero width would skip the loops without a mismatch, so it counts as no toast.
    return w > 0;
}
