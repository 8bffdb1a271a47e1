// The OpenGL 3.3 core backend: a CPU frame buffer uploaded into one texture
// (a sub-image while the size holds) and drawn as a textured quad into the
// fitted rectangle; screenshots read the drawable back into a BMP and start
// a short white flash. GL entry points are resolved through SDL at init.
#include <SDL.h>
#include <GL/glcorearb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/byte_reader.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/glsl_preset.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/video_backend.h"
#include "platform/platform.h"
#include "platform/platform_file.h"

namespace {

// Keeps one context and its objects in g_gl and handles a frame in two halves: begin_frame lends
// out a CPU buffer for the caller to fill, and present uploads it, draws it, adds the overlays and
// swaps. Screenshot, dim and flash are marks in g_gl that present acts on. gl_video_fill_ops has
// to come before the window and gl_video_init before any drawing, because the GL pointers are null
// until init resolves them with the context current. Changed settings arrive through
// gl_video_apply_settings, which renews the swap interval and the shader preset.
#define TALVEX_GL_FUNCTIONS(X)                                                                          \
    X(PFNGLGETINTEGERVPROC, GetIntegerv) X(PFNGLGENTEXTURESPROC, GenTextures)                          \
    X(PFNGLBINDTEXTUREPROC, BindTexture) X(PFNGLTEXIMAGE2DPROC, TexImage2D)                            \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D) X(PFNGLTEXPARAMETERIPROC, TexParameteri)                  \
    X(PFNGLGENBUFFERSPROC, GenBuffers) X(PFNGLBINDBUFFERPROC, BindBuffer)                              \
    X(PFNGLBUFFERDATAPROC, BufferData) X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                    \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray) X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)  \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) X(PFNGLCREATESHADERPROC, CreateShader) \
    X(PFNGLSHADERSOURCEPROC, ShaderSource) X(PFNGLCOMPILESHADERPROC, CompileShader)                    \
    X(PFNGLGETSHADERIVPROC, GetShaderiv) X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram) X(PFNGLATTACHSHADERPROC, AttachShader)                    \
    X(PFNGLLINKPROGRAMPROC, LinkProgram) X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                        \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog) X(PFNGLDELETESHADERPROC, DeleteShader)            \
    X(PFNGLUSEPROGRAMPROC, UseProgram) X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)              \
    X(PFNGLUNIFORM1IPROC, Uniform1i) X(PFNGLUNIFORM4FPROC, Uniform4f) X(PFNGLVIEWPORTPROC, Viewport)   \
    X(PFNGLCLEARCOLORPROC, ClearColor) X(PFNGLCLEARPROC, Clear) X(PFNGLDRAWARRAYSPROC, DrawArrays)     \
    X(PFNGLENABLEPROC, Enable) X(PFNGLDISABLEPROC, Disable) X(PFNGLBLENDFUNCPROC, BlendFunc)           \
    X(PFNGLREADPIXELSPROC, ReadPixels) X(PFNGLPIXELSTOREIPROC, PixelStorei)

struct GlFunctions {
// The list is expanded twice: here an entry such as Clear becomes a pointer member, and in
// resolve_functions it becomes a lookup of "glClear". A further GL function needs only an entry in
// the list.
#define X(type, name) type name;
    TALVEX_GL_FUNCTIONS(X)
#undef X
} gl;

struct GlVideo {
    SDL_Window *window = nullptr;
    SDL_GLContext context = nullptr;
    // Width and height here are those of the texture's storage, while frame_w and frame_h are
    // those of the picture in the CPU buffer. When they differ, present allocates the storage
    // anew.
    FrameTextureInfo frame{0, 0, 0};
    // Owned here and only ever grown, so a pointer from begin_frame may be stale after the next
    // begin_frame.
    uint32_t *cpu = nullptr;
    size_t cpu_capacity = 0;  // pixels
    int frame_w = 0, frame_h = 0;
    GLuint quad_vbo = 0, vao_plain = 0, vao_preset = 0;
    GLuint program_texture = 0, program_colour = 0;
    GlslPreset *preset = nullptr;
    // Tells "nothing asked for yet" from "no preset wanted", which both leave preset_path empty.
    bool preset_path_set = false;
    char preset_path[1024] = "";
    int swap_interval = 1;
    // Until an interval has been set, DisableFrameDelay alone decides between 0 and 1.
    bool swap_set = false;
    bool screenshot_requested = false;
    bool dim_next = false;  // the next present darkens the picture (PauseDimmed)
    // In seconds_now time; negative means that no flash is running.
    double flash_start = -1;
    VideoOutputRectHook rect_hook = nullptr;
} g_gl;

// Positions pass through unchanged, so the quad fills whatever viewport is set; the viewport alone
// places the picture.
const char kVertexShader[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char kTextureShader[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
const char kColourShader[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// The counter's starting point is arbitrary, so only differences between two calls mean anything.
double seconds_now() { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); }

GLuint compile(GLenum kind, const char *source) {
    GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512];
        gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::printf("%s\n", log);
    }
    return shader;
}

GLuint link(const char *fragment) {
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader), fs = compile(GL_FRAGMENT_SHADER, fragment);
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vs);
    gl.AttachShader(program, fs);
    gl.LinkProgram(program);
    GLint ok = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512];
        gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
        std::printf("%s\n", log);
    }
    // A shader attached to a program is only marked by this call; GL frees it together with the
    // program.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    return program;
}

void apply_swap_interval() {
    int interval = g_gl.swap_set ? g_gl.swap_interval : (g_config.DisableFrameDelay ? 0 : 1);
    // Adaptive sync (-1) is refused where the driver lacks it, and plain vsync is then used
    // instead.
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval == -1) SDL_GL_SetSwapInterval(1);
}

bool resolve_functions() {
    bool ok = true;
#define X(type, name)                                                                 \
    gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));               \
    if (!gl.name) ok = false;
    TALVEX_GL_FUNCTIONS(X)
#undef X
    return ok;
}

// A colour with alpha blended over the whole drawable.
void draw_colour_over(int width, int height, float r, float g, float b, float a) {
    // The picture may have left the viewport at the fitted rectangle; the whole drawable is set so
    // that the borders are covered too.
    gl.Viewport(0, 0, width, height);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.UseProgram(g_gl.program_colour);
    gl.Uniform4f(gl.GetUniformLocation(g_gl.program_colour, "color"), r, g, b, a);
    gl.BindVertexArray(g_gl.vao_plain);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Blending must be off again before the next frame: its pixels are 0x00RRGGBB, so their alpha
    // is 0 and a blended picture would be invisible.
    gl.Disable(GL_BLEND);
}

}  // namespace

void gl_video_fill_ops(VideoBackendOps *ops) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    // The context ends with the window, so shutdown has nothing to release.
    *ops = VideoBackendOps{gl_video_init, [] {}, gl_video_output_size, gl_video_begin_frame, gl_video_present,
                           gl_video_apply_settings};
}

int gl_video_init(void *window) {
    g_gl.window = static_cast<SDL_Window *>(window);
    g_gl.context = SDL_GL_CreateContext(g_gl.window);
    if (!g_gl.context) {
        std::fprintf(stderr, "OpenGL context creation failed: %s\n", SDL_GetError());
        fatal_error("You need OpenGL 3.3");
    }
    platform_keep_gl_driver_loaded();
    // SDL sets the interval on the current context, which creating the context has just made this
    // one.
    apply_swap_interval();
    if (!resolve_functions()) fatal_error("You need OpenGL 3.3");
    GLint major = 0, minor = 0;
    // Finding the entry points does not prove the version, as some drivers return pointers for
    // functions they do not support. Both numbers start at 0, so a context that does not know
    // these queries is refused: 3.2 fails, 4.1 passes.
    gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3)) fatal_error("You need OpenGL 3.3");

    gl.GenTextures(1, &g_gl.frame.texture);
    // Four vertices of x, y, z, u, v in strip order: top left, bottom left, top right, bottom
    // right. v is 0 at the top because the buffer's first row is the top of the picture.
    static const float kQuad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};
    gl.GenBuffers(1, &g_gl.quad_vbo);
    gl.GenVertexArrays(1, &g_gl.vao_plain);
    gl.BindVertexArray(g_gl.vao_plain);
    gl.BindBuffer(GL_ARRAY_BUFFER, g_gl.quad_vbo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    // The stride of 20 bytes is five floats, and the texture coordinates begin at byte 12, after
    // three of them.
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void *>(12));
    gl.EnableVertexAttribArray(1);
    // Bound while a preset renders, so that attribute changes made there stay out of vao_plain.
    gl.GenVertexArrays(1, &g_gl.vao_preset);
    g_gl.program_texture = link(kTextureShader);
    g_gl.program_colour = link(kColourShader);
    // Comes last because loading a preset needs the context and the resolved functions.
    gl_video_reload_preset();
    return 1;
}

void gl_video_output_size(int *width, int *height) {
    *width = *height = 0;
    if (g_gl.window) SDL_GL_GetDrawableSize(g_gl.window, width, height);
}

void gl_video_begin_frame(int width, int height, uint32_t **pixels, int *pitch) {
    *pixels = nullptr;
    *pitch = 0;
    if (width < 1 || height < 1) return;
    // Multiplied as size_t so that large sizes do not overflow an int. A 256x224 frame needs 57344
    // pixels, or 229376 bytes, with a pitch of 1024.
    size_t need = (size_t)width * (size_t)height;
    if (need > g_gl.cpu_capacity) {
        // The result is kept apart until checked: if it fails, the old buffer, its capacity and
        // the last frame's size still belong together, and present can draw that frame again.
        uint32_t *grown = static_cast<uint32_t *>(std::realloc(g_gl.cpu, need * 4));
        if (!grown) return;
        g_gl.cpu = grown;
        g_gl.cpu_capacity = need;
    }
    // Set only once the buffer is large enough, so the upload in present stays within it.
    g_gl.frame_w = width;
    g_gl.frame_h = height;
    *pixels = g_gl.cpu;
    *pitch = width * 4;
}

// Can run again without a new begin_frame, as the dim does; the buffer still holds the last
// picture and is uploaded once more.
void gl_video_present(void) {
    if (!g_gl.context) return;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(g_gl.window, &dw, &dh);
    VideoRect rect;
    viewport_fit(g_gl.frame_w, g_gl.frame_h, dw, dh, g_config.DisplayAspect, g_config.IgnoreAspectRatio, 0, &rect);
    // The hook gets the rectangle as four ints and may change them, so VideoRect must keep the
    // order x, y, w, h.
    if (g_gl.rect_hook) g_gl.rect_hook(g_gl.frame_w, g_gl.frame_h, dw, dh, &rect.x);

    // A preset with frame history hands back an empty slot at first.
    if (!g_gl.frame.texture) {
        gl.GenTextures(1, &g_gl.frame.texture);
        // A size of 0 matches no frame, so the new texture gets its storage from TexImage2D below.
        g_gl.frame.width = g_gl.frame.height = 0;
    }
    gl.BindTexture(GL_TEXTURE_2D, g_gl.frame.texture);
    if (g_gl.cpu && g_gl.frame_w > 0 && g_gl.frame_h > 0) {
        if (g_gl.frame.width == g_gl.frame_w && g_gl.frame.height == g_gl.frame_h) {
            // This format and type read each pixel as one 32-bit value with red in bits 16 to 23,
            // which fits 0x00RRGGBB on either byte order.
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g_gl.frame_w, g_gl.frame_h, GL_BGRA,
                             GL_UNSIGNED_INT_8_8_8_8_REV, g_gl.cpu);
        } else {
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g_gl.frame_w, g_gl.frame_h, 0, GL_BGRA,
                          GL_UNSIGNED_INT_8_8_8_8_REV, g_gl.cpu);
            g_gl.frame.width = (uint16_t)g_gl.frame_w;
            g_gl.frame.height = (uint16_t)g_gl.frame_h;
        }
    }
    gl.Viewport(0, 0, dw, dh);
    gl.ClearColor(0, 0, 0, 1);
    // The back buffer's content is undefined after a swap and the picture may not reach the
    // borders, so they are blackened each frame.
    gl.Clear(GL_COLOR_BUFFER_BIT);

    // With a preset the frame passes through its shaders; without one it
    // goes out as a plain textured quad.
    if (g_gl.preset) {
        gl.BindVertexArray(g_gl.vao_preset);
        glsl_preset_render(g_gl.preset, &g_gl.frame, rect.x, rect.y, rect.w, rect.h, g_config.LinearFiltering);
    } else {
        gl.Viewport(rect.x, rect.y, rect.w, rect.h);
        gl.UseProgram(g_gl.program_texture);
        GLint filter = g_config.LinearFiltering ? GL_LINEAR : GL_NEAREST;
        // Set each frame, so a changed setting shows at once. GL's default minifying filter
        // expects mipmaps, which this texture has none of, and its default wrap would let linear
        // filtering mix in the opposite edge.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.BindVertexArray(g_gl.vao_plain);
        gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // The SDL output's pause dim: black at alpha 159.
    if (g_gl.dim_next) draw_colour_over(dw, dh, 0, 0, 0, 159.0f / 255.0f);
    // Read before the swap, while the back buffer still holds the picture, and before the flash,
    // which would otherwise whiten it. The request is cleared first, so a failed screenshot is not
    // tried again on the next frame.
    if (g_gl.screenshot_requested) {
        g_gl.screenshot_requested = false;
        gl_video_screenshot(dw, dh);
    }
    // The white starts at alpha 0.5 and fades evenly: 0.25 after 0.075 s, gone at 0.15 s. A
    // screenshot saved just above starts it in this same present.
    if (g_gl.flash_start >= 0) {
        double t = seconds_now() - g_gl.flash_start;
        if (t >= 0.15)
            g_gl.flash_start = -1;
        else
            draw_colour_over(dw, dh, 1, 1, 1, (float)((1.0 - t / 0.15) * 0.5));
    }
    SDL_GL_SwapWindow(g_gl.window);
}

void gl_video_apply_settings(int swap_interval) {
    // Both the swap interval and the GL calls of a preset act on the current context, so it is
    // made current first.
    if (g_gl.context) SDL_GL_MakeCurrent(g_gl.window, g_gl.context);
    (void)swap_interval;  // the stored interval (gl_video_set_swap_interval) is the one applied
    apply_swap_interval();
    gl_video_reload_preset();
}

// Only stores the value; it takes effect at gl_video_init or the next gl_video_apply_settings.
void gl_video_set_swap_interval(int interval) {
    g_gl.swap_interval = interval;
    g_gl.swap_set = true;
}

void gl_video_set_output_rect_hook(VideoOutputRectHook hook) { g_gl.rect_hook = hook; }

// Several requests before one present give a single picture.
void gl_display_request_screenshot(void) { g_gl.screenshot_requested = true; }
int gl_display_screenshot_pending(void) { return g_gl.screenshot_requested ? 1 : 0; }

// Draws the stored frame afresh instead of darkening what is on screen, so repeated calls do not
// get darker. The mark is dropped afterwards, and the next ordinary present is undimmed.
void gl_video_dim_output(void) {
    if (!g_gl.context) return;
    g_gl.dim_next = true;
    gl_video_present();
    g_gl.dim_next = false;
}

void gl_video_reload_preset(void) {
    const char *wanted = (g_config.Shader && g_config.Shader[0]) ? g_config.Shader : "";
    // The path is remembered even when its preset failed to load, so applying unchanged settings
    // neither reloads a working preset nor retries a broken one.
    if (g_gl.preset_path_set && !std::strcmp(g_gl.preset_path, wanted)) return;
    g_gl.preset_path_set = true;
    std::snprintf(g_gl.preset_path, sizeof g_gl.preset_path, "%s", wanted);
    if (!g_gl.context) return;
    glsl_preset_destroy(g_gl.preset);
    g_gl.preset = nullptr;
    if (!wanted[0]) return;
    // A preset that does not load has said why; frames are drawn plainly.
    g_gl.preset = glsl_preset_load(wanted);
    host_log("shader preset %s: %s", wanted, g_gl.preset ? "loaded" : "failed, drawing without it");
}

void gl_video_screenshot(int width, int height) {
    if (width < 1 || height < 1) return;
    size_t bytes = (size_t)width * (size_t)height * 4;
    uint8_t *pixels = static_cast<uint8_t *>(std::malloc(bytes));
    if (!pixels) return;
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // Rows come back bottom first with bytes in the order blue, green, red, alpha, just as a
    // 32-bit BMP stores them, so the block is written without any conversion.
    gl.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    host_make_dir("screenshots");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stem[96], path[112];
    std::snprintf(stem, sizeof stem, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Another copy of the game, or this one, may take a picture in the same
    // second: each picture gets a file no other has ("-2", "-3" after the
    // second's name). Whatever stands at a name, a link or a pipe planted
    // there among them, is left as it is, never written through.
    FILE *f = platform_create_free_name_file(stem, ".bmp", path, sizeof path);
    if (!f) {
        std::fprintf(stderr, "Screenshot: couldn't open '%s' for writing: %s\n", path, std::strerror(errno));
        std::free(pixels);
        return;
    }
    // 14 bytes of file header and 40 of picture header make the 54. Fields not set stay 0, which
    // for the compression field means plain pixels. At 1920x1080 the pixels take 8294400 bytes and
    // the file 8294454.
    uint8_t header[54] = {'B', 'M'};
    le_put32(header + 2, (uint32_t)(bytes + 54));
    le_put32(header + 10, 54);
    le_put32(header + 14, 40);
    le_put32(header + 18, (uint32_t)width);
    le_put32(header + 22, (uint32_t)height);  // positive: rows bottom-up, as read back
    le_put16(header + 26, 1);
    le_put16(header + 28, 32);
    le_put32(header + 34, (uint32_t)bytes);
    // The pixels are not attempted after a failed header, and the outcome goes to
    // platform_finish_output_file below.
    bool written = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                   std::fwrite(pixels, 1, bytes, f) == bytes;
    std::free(pixels);
    // A full disk leaves a cut picture: it is removed, not announced.
    if (!platform_finish_output_file(f, path, written)) {
        std::fprintf(stderr, "Screenshot: couldn't write '%s': %s; nothing was saved\n", path, std::strerror(errno));
        return;
    }
    std::printf("Screenshot saved: %s\n", path);
    std::fflush(stdout);
    // Reached only when the file was completed, so the flash tells the player that the picture was
    // saved.
    g_gl.flash_start = seconds_now();
}
