// Shader presets: the .glslp parser and shader sources without a context,
// and through the test host under Xvfb (an OpenGL window) the screenshot
// key reads back what a preset drew.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GL/glcorearb.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/glsl_preset.h"
#include "tests/support/host_run.h"
#include "support/xvfb.h"
#include "tests/support/test_files.h"


namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each test gets its own temporary directory, so file names such as p.glslp can be reused between
// tests. Tests pass full paths from path(), and the expected messages repeat those paths.
class PresetFiles : public testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("talvex_glsl_"); }
    void TearDown() override { remove_tree(dir_); }
    std::string path(const std::string &name) { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(PresetFiles, ParsesPassesTexturesAndParameters) {
    write_file(path("p.glslp"),
               "# comment line\n"
               "shaders = 3\n"
               "shader0 = \"a b.glsl\"\n"
               "scale_type0 = Viewport\n"
               "scale0 = 2.0\n"
               "filter_linear1 = true\n"
               "scale_type_x2 = absolute\n"
               "scale_x2 = 320\n"
               "wrap_mode1 = clamp\n"
               "frame_count_mod2 = 7\n"
               "shader5 = x.glsl\n"
               "textures = lut; noise\n"
               "lut = lut.png\n"
               "noise_linear = true\n"
               "parameters = P;Q\n"
               "P = 3.0\n"
               "oops\n");
    GlslPreset *p = glsl_preset_alloc();
    testing::internal::CaptureStderr();
    // A bad line is reported and skipped rather than failing the parse: the result is true
    // although two lines of the preset are rejected below.
    ASSERT_TRUE(glsl_preset_parse(p, path("p.glslp").c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    // With three passes the valid indices are 0 to 2, so shader5 is treated as an unknown key.
    // Comment lines count toward the line number in the message.
    EXPECT_TRUE(has(err, path("p.glslp") + ":11: Unknown key 'shader5'\n")) << err;
    EXPECT_TRUE(has(err, path("p.glslp") + ":17: Expecting key=value\n")) << err;
    ASSERT_EQ(p->pass_count, 3);
    // Index n in a key lands in passes[n + 1], so shader0 is passes[1] and frame_count_mod2 is
    // passes[3]. The quotes are stripped while the space inside them is kept.
    EXPECT_STREQ(p->passes[1].shader_path, "a b.glsl");
    EXPECT_EQ(p->passes[1].scale_type_x, GLSL_SCALE_VIEWPORT);
    // The key without an axis, scale0, also sets the vertical scale, whereas scale_type_x2 below
    // changes only x and leaves y at GLSL_SCALE_NONE.
    EXPECT_FLOAT_EQ(p->passes[1].scale_y, 2.0f);
    EXPECT_EQ(p->passes[2].filter, GL_LINEAR);
    EXPECT_EQ(p->passes[2].wrap_mode, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(p->passes[3].scale_type_x, GLSL_SCALE_ABSOLUTE);
    EXPECT_EQ(p->passes[3].scale_type_y, GLSL_SCALE_NONE);
    EXPECT_EQ(p->passes[3].frame_count_mod, 7);
    // Pass 2 has no wrap_mode key, so this is the default.
    EXPECT_EQ(p->passes[3].wrap_mode, GL_CLAMP_TO_BORDER);
    ASSERT_EQ(p->texture_count, 2);
    EXPECT_STREQ(p->textures[0].path, "lut.png");
    // The list was written as "lut; noise". The noise_linear key finds its texture only because
    // the space after the semicolon is dropped from the name.
    EXPECT_EQ(p->textures[1].filter, GL_LINEAR);
    // Q counts although the preset gives it no value, because the parameters line alone creates
    // the entries.
    ASSERT_EQ(p->parameter_count, 2);
    EXPECT_FLOAT_EQ(p->parameters[0].value, 3.0f);
    EXPECT_TRUE(p->parameters[0].set_by_preset);
    glsl_preset_destroy(p);
}

// The pass count decides which indexed keys are valid, so a scale0 ahead of it stops the parse
// instead of being skipped like an unknown key. Counts of 0 and 21 are refused too.
TEST_F(PresetFiles, PassCountMustComeFirstAndFit) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"scale0 = 2.0\nshaders = 1\n", ":1: Expecting 'shaders'\n"},
        {"shaders = 0\n", ""},
        {"shaders = 21\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write_file(path("p.glslp"), c.text);
        GlslPreset *p = glsl_preset_alloc();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(glsl_preset_parse(p, path("p.glslp").c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        // An empty message means that only the failed result is checked, not what was printed.
        if (*c.message) {
            EXPECT_EQ(err, path("p.glslp") + c.message);
        }
        glsl_preset_destroy(p);
    }
}

TEST_F(PresetFiles, SourcesFollowIncludesAndTakeParameters) {
    std::string inc = dir_ + "/inc";
    ASSERT_EQ(system(("mkdir -p '" + inc + "'").c_str()), 0);
    write_file(inc + "/common.inc", "  float shared_value;\n");
    write_file(path("main.glsl"),
               "#version 330\n"
               "\t#include \"inc/common.inc\"\n"
               "#pragma parameter P \"Strength\" 0.5 0.0 1.0\n"
               "#pragma parameter Q \"Q\" 0.25 0.0 2.0\n"
               "void main() {}\n");
    write_file(path("self.glsl"), "#include \"self.glsl\"\n");
    GlslPreset *p = glsl_preset_alloc();
    GlslParameter *q = nullptr;
    char *src = glsl_read_source(p, path("main.glsl").c_str());
    ASSERT_NE(src, nullptr);
    EXPECT_STREQ(src, "#version 330\nfloat shared_value;\nvoid main() {}\n");
    // The source is a heap string that the caller must free; destroying the preset is a separate
    // step.
    std::free(src);
    ASSERT_EQ(p->parameter_count, 2);
    q = &p->parameters[1];
    EXPECT_STREQ(q->name, "Q");
    EXPECT_FLOAT_EQ(q->value, 0.25f);
    // The three numbers after the label are default, minimum and maximum, so Q's 2.0 is the last
    // one.
    EXPECT_FLOAT_EQ(q->maximum, 2.0f);

    // A file that includes itself stops at the nesting limit, reported as
    // an unreadable file.
    testing::internal::CaptureStderr();
    // A failure deep in the nesting fails the whole load: the outermost call returns null, not a
    // partial source.
    EXPECT_EQ(glsl_read_source(p, path("self.glsl").c_str()), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "Unable to read file '")) << err;
    glsl_preset_destroy(p);
}

// Sources that include the next one three times, 16 levels deep, would be
// 3^16 reads: the load stops at its file limit with one warning naming the
// include line, and a pipe or a link to /dev/zero is unreadable at once.
TEST_F(PresetFiles, ReadsAreBoundedPerLoadAndSpecialFilesRefused) {
    for (int n = 0; n <= 16; n++) {
        // Appended, not joined to a literal: GCC 12 mistakes such joins for
        // overlapping copies and warns.
        std::string name = "l", next = "l", text = "// level ";
        name += std::to_string(n) + ".glsl";
        next += std::to_string(n + 1) + ".glsl";
        text += std::to_string(n) + "\n";
        // The last level, l16, includes nothing, so the chain ends by itself and the count of
        // files is what stops the load.
        if (n < 16)
            for (int i = 0; i < 3; i++) text += "#include " + next + "\n";
        write_file(path(name), text);
    }
    GlslPreset *p = glsl_preset_alloc();
    testing::internal::CaptureStderr();
    EXPECT_EQ(glsl_read_source(p, path("l0.glsl").c_str()), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Files are read depth first. l0 to l11 take 12 reads, and each complete l12 subtree takes
    // 121, so two of them bring the total to 254. The third l12 and its first l13 make 256, and
    // the next include, on the second line of l13.glsl, is refused.
    EXPECT_EQ(p->files_read, GLSL_MAX_FILES_PER_LOAD);
    size_t first = err.find("read limit reached (256 files or 16 MiB for one shader preset)");
    ASSERT_NE(first, std::string::npos) << err;
    // The refusal passes up through every including file, and none of them may print the warning
    // again.
    EXPECT_EQ(err.find("read limit reached", first + 1), std::string::npos) << err;
    EXPECT_TRUE(has(err, "Warning: " + path("l13.glsl") + ":2: read limit")) << err;
    glsl_preset_destroy(p);

    // Opening a pipe that has no writer blocks, and /dev/zero never ends, so a reader that did not
    // check the file type would hang this test instead of failing it. The pipe is reached through
    // an include and the link through the preset parser, covering both ways in.
    ASSERT_EQ(mkfifo(path("pipe.glsl").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", path("zero.glslp").c_str()), 0);
    write_file(path("inc_pipe.glsl"), "#include pipe.glsl\n");
    // The read count is kept in the preset, and the first one has used up its limit, so a new
    // preset is needed for these files to be tried at all.
    p = glsl_preset_alloc();
    testing::internal::CaptureStderr();
    EXPECT_EQ(glsl_read_source(p, path("inc_pipe.glsl").c_str()), nullptr);
    EXPECT_FALSE(glsl_preset_parse(p, path("zero.glslp").c_str()));
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "Unable to read file '" + path("pipe.glsl") + "'")) << err;
    glsl_preset_destroy(p);
}

// One source serves both stages, selected by whether VERTEX or FRAGMENT is defined. The colour
// ignores the game's picture, so a red centre can only come from the shader.
const char kRed[] =
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord;\nin vec4 TexCoord;\nout vec2 vTex;\nuniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord.xy; }\n"
    "#elif defined(FRAGMENT)\n"
    "out vec4 FragColor;\n"
    "void main() { FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n"
    "#endif\n";

// The default of 0.5 would draw mid grey. White therefore shows that the value from the preset
// reached the uniform P.
const char kParameter[] =
    "#pragma parameter P \"p\" 0.5 0.0 1.0\n"
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord;\nuniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "uniform float P;\nout vec4 FragColor;\n"
    "void main() { FragColor = vec4(P, P, P, 1.0); }\n"
    "#endif\n";

// Multiplying by 3 pushes the lookup past the texture's edge: a coordinate of 0.5 samples at 1.5.
// The grey result then depends on the wrap mode that the preset sets for lut.
const char kLookup[] =
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord;\nin vec4 TexCoord;\nout vec2 vTex;\nuniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord.xy; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 vTex;\nuniform sampler2D lut;\nout vec4 FragColor;\n"
    "void main() { FragColor = texture(lut, vTex * 3.0); }\n"
    "#endif\n";

// Runs the real host in a sandbox on the fixture's X display and judges the preset by the
// screenshot the host saves, so parsing, compiling, drawing and reading back are all exercised
// together.
class ShaderScreenshot : public XvfbTest {
protected:
    ShaderScreenshot() : XvfbTest() {}
    // Runs the host with the preset, presses the screenshot key once the
    // loop runs, and returns the centre pixel of the screenshot.
    bool centre(const HostSandbox &box, const std::string &shader, uint8_t rgb[3], std::string *output) {
        box.write("config.ini", "[Sound]\nEnableAudio = 0\n[KeyMap]\nScreenshot = k\n[Graphics]\nShader = " + shader +
                                    "\n");
        HostRunResult r;
        // The run blocks until the host ends, so it needs its own thread while this one presses
        // the key. The thread writes r, which must not be read before the join.
        std::thread host([&] {
            r = box.run({guest_rom("host_frame_counter.sfc")},
                        {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=150"});
        });
        // Polls the host's output for up to 300 * 100 ms, or 30 seconds. On a timeout the key is
        // sent anyway, and the missing "Screenshot saved" line then makes the function return
        // false.
        for (int i = 0; i < 300 && !has(box.read(".run_output"), "first frame simulated"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xdo("key --window %1 k");
        host.join();
        *output = r.output;
        // The output is handed over before any of the failure returns, so callers can print it
        // when this function fails. The rgb bytes are written only on success.
        size_t at = r.output.find("Screenshot saved: ");
        if (r.status != 0 || at == std::string::npos) return false;
        // 18 is the length of "Screenshot saved: ", so both must change together. The name runs to
        // the end of the line and is relative to the sandbox directory.
        std::string name = r.output.substr(at + 18, r.output.find('\n', at) - at - 18);
        Picture shot;
        if (!read_picture(box.dir() + "/" + name, &shot)) return false;
        std::memcpy(rgb, shot.at(shot.width / 2, shot.height / 2), 3);
        return true;
    }
};

TEST_F(ShaderScreenshot, PresetsDrawTheWindow) {
    // The Shader setting accepts a bare .glsl file as well as a .glslp preset; the first case
    // covers the bare file.
    struct Case {
        const char *name;
        const char *shader;  // the Shader setting
        uint8_t r, g, b;
    } cases[] = {
        {"single .glsl", "red.glsl", 255, 0, 0},
        {"parameter clamped to its maximum", "param.glslp", 255, 255, 255},
        {"clamped one-channel lookup texture", "lut.glslp", 128, 128, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostSandbox box;
        box.write("red.glsl", kRed);
        box.write("param.glsl", kParameter);
        // 3.0 lies above the maximum of 1.0 declared in param.glsl.
        box.write("param.glslp", "shaders = 1\nshader0 = param.glsl\nparameters = P\nP = 3.0\n");
        box.write("lut.glsl", kLookup);
        box.write("lut.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = lut\nlut = grey.png\nlut_wrap_mode = clamp\n");
        unsigned char grey[4] = {128, 128, 128, 128};
        // A 2 x 2 image with one channel and 2 bytes per row. All four texels are equal, so
        // filtering cannot change the result, and the expected 128 in green and blue needs the
        // single channel to be spread over all three.
        ASSERT_TRUE(stbi_write_png((box.dir() + "/grey.png").c_str(), 2, 2, 1, grey, 2));
        // Start values that match no expected colour, so bytes left unwritten cannot pass for a
        // result.
        uint8_t rgb[3] = {1, 2, 3};
        std::string output;
        ASSERT_TRUE(centre(box, c.shader, rgb, &output)) << output;
        EXPECT_EQ(rgb[0], c.r) << output;
        EXPECT_EQ(rgb[1], c.g);
        EXPECT_EQ(rgb[2], c.b);
    }
}

// A preset that fails to parse must not stop the host: centre returns true only if the host exits
// with status 0 and its screenshot can be read.
TEST_F(ShaderScreenshot, BrokenPresetDrawsPlainly) {
    HostSandbox box;
    box.write("bad.glslp", "scale0 = 2.0\nshaders = 1\n");
    uint8_t rgb[3];
    std::string output;
    ASSERT_TRUE(centre(box, "bad.glslp", rgb, &output)) << output;
    EXPECT_TRUE(has(output, "bad.glslp:1: Expecting 'shaders'\n")) << output;
    // The parser's own message comes with a second one that names the file as given in the Shader
    // setting.
    EXPECT_TRUE(has(output, "Unable to read file 'bad.glslp'\n")) << output;
}

}  // namespace
