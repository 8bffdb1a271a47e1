// The controller page end to end: the setup build in a fresh folder under
// SDL's offscreen driver, driven by the launcher's debug script; the checks
// read the shots' theme colours and the binding files the keys wrote.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Rgb {
    int r, g, b;
};
const Rgb kAccent{154, 92, 255};

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool is(int x, int y, Rgb c, int tolerance = 3) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const unsigned char *p = &rgb[((size_t)y * width + x) * 3];
        return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
    }
    int longest_run(Rgb c, int x0, int x1) const {
        int best = 0;
        for (int y = 0; y < height; y++) {
            int run = 0;
            for (int x = x0; x < x1 && x < width; x++) {
                run = is(x, y, c) ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        return best;
    }
};

Shot load_png(const std::string &path) {
    Shot s;
    int channels = 0;
    unsigned char *data = stbi_load(path.c_str(), &s.width, &s.height, &channels, 3);
    if (data) s.rgb.assign(data, data + (size_t)s.width * s.height * 3);
    stbi_image_free(data);
    return s;
}


// The keybinds.ini value of one key in one section, or "".
std::string key_value(const std::string &text, const std::string &section, const std::string &key) {
    size_t at = text.find("[" + section + "]\n");
    if (at == std::string::npos) return "";
    size_t end = text.find("\n[", at + 1);
    std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t line = body.find("\n" + key + " ");
    if (line == std::string::npos) return "";
    size_t eq = body.find("= ", line), stop = body.find('\n', line + 1);
    return body.substr(eq + 2, stop - eq - 2);
}

class LauncherPagesRun : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("talvex_pagesrun_"); }
    void TearDown() override { remove_tree(dir_); }

    void use(const std::string &program) {
        exe_ = dir_ + "/" + program.substr(program.rfind('/') + 1);
        ASSERT_TRUE(copy_executable(program, exe_));
        ASSERT_EQ(symlink((std::string(TALVEX_BINARY_DIR) + "/assets").c_str(), (dir_ + "/assets").c_str()), 0);
        mkdir((dir_ + "/empty").c_str(), 0755);
    }

    std::string launch(const std::string &script, std::vector<std::string> env = {}, std::vector<std::string> args = {}) {
        SpawnRequest request;
        request.exe = exe_;
        request.args = std::move(args);
        env.push_back("PATH=" + dir_ + "/empty");
        env.push_back("QZL_FORCE_USABLE_BOUNDS=1920x1080");
        env.push_back("QZL_SCRIPT=" + script);
        request.env = std::move(env);
        request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
        request.cwd = dir_;
        request.out_path = dir_ + "/.out";
        request.err_path = dir_ + "/.err";
        request.timeout_seconds = 240;
        spawn_and_wait(request);
        return read_file(request.err_path);
    }

    void write_config(const std::string &controller) {
        write_file(dir_ + "/config.ini", "[Controller]\n" + controller);
    }

    std::string keys() const { return read_file(dir_ + "/keybinds.ini"); }

    std::string dir_, exe_;
};

const std::string kSetupBuild = std::string(TALVEX_BINARY_DIR) + "/talvex";

TEST_F(LauncherPagesRun, ControllerPageRebindsAKey) {
    use(kSetupBuild);
    write_config("SourceP1 = 1\n");
    // The A cell is the second column's first button.
    std::string script = "view:controller;wait:3;shot:c.png;click:451,366;wait:2;shot:k.png;key:q;wait:2;quit";
    std::string err = launch(script);
    Shot c = load_png(dir_ + "/c.png"), k = load_png(dir_ + "/k.png");
    ASSERT_EQ(c.width, 1100) << err;
    EXPECT_GE(k.longest_run(kAccent, 330, 560), 140);
    EXPECT_LT(c.longest_run(kAccent, 330, 560), 140);
    EXPECT_EQ(key_value(keys(), "player1", "a"), "Q") << keys();
}

TEST_F(LauncherPagesRun, AutoMapAllWalksTheLayoutAndEscapeStopsIt) {
    use(kSetupBuild);
    write_config("SourceP1 = 1\n");
    std::string script = "view:controller;wait:3;click:107,532;wait:2";
    const char *const kKeys[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "F1", "F2"};
    for (const char *key : kKeys) script += std::string(";key:") + key + ";wait:1";
    launch(script + ";wait:2;quit");
    std::string text = keys();
    const char *const kOrder[12] = {"up", "a", "l", "down", "b", "r", "left", "x", "start", "right", "y", "select"};
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(kOrder[i]);
        EXPECT_EQ(key_value(text, "player1", kOrder[i]), kKeys[i]) << text;
    }
    // Escape after three keys stops the run: the fourth action keeps its key.
    remove_tree(dir_ + "/keybinds.ini");
    launch("view:controller;wait:3;click:107,532;wait:2;key:1;wait:1;key:2;wait:1;key:3;wait:1;key:escape;wait:2;"
           "key:4;wait:2;quit");
    text = keys();
    EXPECT_EQ(key_value(text, "player1", "l"), "3") << text;
    EXPECT_EQ(key_value(text, "player1", "down"), "Down") << text;
}

}  // namespace
