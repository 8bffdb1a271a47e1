// Shader presets: the .glslp parser, shader sources with #include and
// #pragma parameter, per-pass programs and framebuffers, lookup textures,
// the uniform layout of the common preset convention and the frame history.
// GL entry points are resolved through SDL when a preset loads; every
// failure deletes what was made and the caller draws plainly.
#include "host/glsl_preset.h"

#include <SDL.h>
#include <GL/glcorearb.h>
#include <stb_image.h>
#include <strings.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_file.h"

namespace {

// Loads a shader preset and draws frames through its chain of passes. glsl_preset_load parses the
// preset, or wraps a lone .glsl file as one pass, then compiles the programs, loads the lookup
// textures and records the uniform locations. glsl_preset_render runs the passes in order, each
// sampling the result of the one before, and the last draws into the framebuffer bound on entry.
// Passes count from 1, because passes[0] stands for the incoming frame. All GL calls go through
// the shared table gl, so loading, drawing and destroying need the current GL context.
#define GLSL_GL_FUNCTIONS(X)                                                                                  \
    X(PFNGLGETINTEGERVPROC, GetIntegerv) X(PFNGLGENTEXTURESPROC, GenTextures)                                \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures) X(PFNGLBINDTEXTUREPROC, BindTexture)                          \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D) X(PFNGLTEXPARAMETERIPROC, TexParameteri)                              \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap) X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                      \
    X(PFNGLGENBUFFERSPROC, GenBuffers) X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                              \
    X(PFNGLBINDBUFFERPROC, BindBuffer) X(PFNGLBUFFERDATAPROC, BufferData)                                    \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                                     \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                             \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray) X(PFNGLCREATESHADERPROC, CreateShader)    \
    X(PFNGLSHADERSOURCEPROC, ShaderSource) X(PFNGLCOMPILESHADERPROC, CompileShader)                          \
    X(PFNGLGETSHADERIVPROC, GetShaderiv) X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                      \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram) X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                        \
    X(PFNGLATTACHSHADERPROC, AttachShader) X(PFNGLLINKPROGRAMPROC, LinkProgram)                              \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv) X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                  \
    X(PFNGLDELETESHADERPROC, DeleteShader) X(PFNGLUSEPROGRAMPROC, UseProgram)                                \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation) X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)      \
    X(PFNGLUNIFORM1IPROC, Uniform1i) X(PFNGLUNIFORM1FPROC, Uniform1f) X(PFNGLUNIFORM2FPROC, Uniform2f)       \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv) X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)              \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers) X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)          \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D) X(PFNGLVIEWPORTPROC, Viewport)                    \
    X(PFNGLDRAWARRAYSPROC, DrawArrays) X(PFNGLENABLEPROC, Enable) X(PFNGLDISABLEPROC, Disable)

// The list is expanded twice, here into one pointer per function and in resolve_gl into the
// lookups, so a new entry point needs only a new list item. As a static object it starts zeroed,
// with resolved false.
struct GlslFunctions {
#define X(type, name) type name;
    GLSL_GL_FUNCTIONS(X)
#undef X
    bool resolved;
} gl;

bool resolve_gl() {
    if (gl.resolved) return true;
    bool ok = true;
// The stored name lacks its prefix: GetIntegerv is looked up as "glGetIntegerv".
#define X(type, name)                                                     \
    gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name)); \
    if (!gl.name) ok = false;
    GLSL_GL_FUNCTIONS(X)
#undef X
    gl.resolved = ok;
    return ok;
}

// Lookup textures are small pictures; a file above this is not read.
const size_t kMaxTextureFileBytes = 64u << 20;

// Column-major matrix that maps the unit square to clip space: x becomes 2x - 1 and y becomes 2y -
// 1, so (0, 0) lands at (-1, -1) and (1, 1) at (1, 1).
const float kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
// Two sets of four points in triangle-strip order. The first serves as positions and as upright
// texture coordinates; the second, 32 bytes in, is the same square with the vertical coordinate
// flipped.
const float kVertices[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};

// The copy comes from malloc and is freed with std::free; null means out of memory.
char *dup_text(const char *text) {
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Reads a preset or shader file whole through the regular-file reader (a
// named pipe or device is unreadable) and counts it against the load's
// budget. `where` names the file and line that asked for it; the first read
// past the budget is reported once with it.
bool read_file(GlslPreset *preset, const char *path, std::string *out, const char *where) {
    // The min keeps the unsigned subtraction from wrapping round to a huge allowance.
    uint64_t left = GLSL_MAX_BYTES_PER_LOAD - std::min<uint64_t>(preset->bytes_read, GLSL_MAX_BYTES_PER_LOAD);
    // Starts as "too large", so a load whose budget is already spent skips the read and falls into
    // the same report as a file that does not fit.
    int status = PLATFORM_FILE_TOO_LARGE;
    char *data = nullptr;
    size_t size = 0;
    if (preset->files_read < GLSL_MAX_FILES_PER_LOAD && left > 0)
        status = platform_read_regular_file(path, (size_t)left, &data, &size);
    if (status == PLATFORM_FILE_TOO_LARGE) {
        if (!preset->limit_reported)
            std::fprintf(stderr,
                         "Warning: %s: read limit reached (%d files or %u MiB for one shader preset); '%s' is not "
                         "read\n",
                         where, GLSL_MAX_FILES_PER_LOAD, GLSL_MAX_BYTES_PER_LOAD >> 20, path);
        preset->limit_reported = 1;
        return false;
    }
    if (status != PLATFORM_FILE_OK) return false;
    // Only successful reads count against the two limits.
    preset->files_read++;
    preset->bytes_read += size;
    out->assign(data, size);
    std::free(data);
    return true;
}

// The folder of a path with its trailing '/', or empty.
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolve(const std::string &folder, const std::string &path) {
    // An absolute path ignores the folder, and an empty folder leaves a relative path unchanged.
    if (!path.empty() && path[0] == '/') return path;
    return folder + path;
}

bool parse_bool(const char *v) {
    // Any other text, including an empty value, counts as false.
    return !strcasecmp(v, "true") || !strcasecmp(v, "1") || !strcasecmp(v, "yes") || !strcasecmp(v, "on");
}

// Next word of a line: blanks skipped, a double-quoted word may hold blanks.
std::string next_word(const char *&p) {
    while (*p == ' ' || *p == '\t') p++;
    std::string word;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') word.push_back(*p++);
        // A missing closing quote makes the word run to the end of the line; p then rests on the
        // terminator, and further calls return empty words.
        if (*p == '"') p++;
        return word;
    }
    while (*p && *p != ' ' && *p != '\t') word.push_back(*p++);
    return word;
}

GlslParameter *param_find_or_add(GlslPreset *preset, const char *name) {
    for (int i = 0; i < preset->parameter_count; i++)
        if (!std::strcmp(preset->parameters[i].name, name)) return &preset->parameters[i];
    // Capacity goes 8, 16, 32 and so on. The realloc may move the array, so a returned pointer is
    // good only until the next parameter is added.
    if (preset->parameter_count == preset->parameter_capacity) {
        int capacity = preset->parameter_capacity ? preset->parameter_capacity * 2 : 8;
        auto *grown = static_cast<GlslParameter *>(std::realloc(preset->parameters, sizeof(GlslParameter) * capacity));
        if (!grown) return nullptr;
        preset->parameters = grown;
        preset->parameter_capacity = capacity;
    }
    GlslParameter *p = &preset->parameters[preset->parameter_count++];
    std::memset(p, 0, sizeof *p);
    std::snprintf(p->name, sizeof p->name, "%s", name);
    // -1 is GL's answer for a uniform that a program lacks, so passes not yet looked up are
    // skipped when values are set.
    for (int32_t &location : p->locations) location = -1;
    return p;
}

bool alloc_passes(GlslPreset *preset, int count) {
    // One entry more than the count, since entry 0 holds the incoming frame. The zeroed filter
    // means "not set", which the renderer resolves per pass.
    preset->passes = static_cast<GlslPass *>(std::calloc((size_t)count + 1, sizeof(GlslPass)));
    if (!preset->passes) return false;
    preset->pass_count = count;
    for (int i = 0; i <= count; i++) {
        preset->passes[i].scale_x = preset->passes[i].scale_y = 1.0f;
        preset->passes[i].wrap_mode = GL_CLAMP_TO_BORDER;
    }
    return true;
}

int scale_type(const char *v) {
    if (!strcasecmp(v, "source")) return GLSL_SCALE_SOURCE;
    if (!strcasecmp(v, "viewport")) return GLSL_SCALE_VIEWPORT;
    if (!strcasecmp(v, "absolute")) return GLSL_SCALE_ABSOLUTE;
    // With no known type the renderer makes the last pass fill the viewport and scales the others
    // from their input.
    return GLSL_SCALE_NONE;
}

// A per-pass key ("scale_x1"): the name and an index below the pass count
// with nothing after it.
bool per_pass_key(GlslPreset *preset, const std::string &key, const char *value) {
    size_t digits = key.size();
    while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') digits--;
    // At most three digits, which keeps atoi in range. False lets the parser try other kinds of
    // key, so a texture called "lut1" is not lost here.
    if (digits == key.size() || digits == 0 || key.size() - digits > 3) return false;
    int index = std::atoi(key.c_str() + digits);
    if (index >= preset->pass_count) return false;
    std::string name = key.substr(0, digits);
    // Preset indexes start at 0 and passes at 1: "scale_x1" splits into "scale_x" and 1, and
    // changes passes[2].
    GlslPass &p = preset->passes[index + 1];
    if (name == "filter_linear") p.filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST;
    else if (name == "scale_type") p.scale_type_x = p.scale_type_y = (uint8_t)scale_type(value);
    else if (name == "scale_type_x") p.scale_type_x = (uint8_t)scale_type(value);
    else if (name == "scale_type_y") p.scale_type_y = (uint8_t)scale_type(value);
    else if (name == "scale") p.scale_x = p.scale_y = std::strtof(value, nullptr);
    else if (name == "scale_x") p.scale_x = std::strtof(value, nullptr);
    else if (name == "scale_y") p.scale_y = std::strtof(value, nullptr);
    else if (name == "shader") {
        // A repeated key replaces the earlier path, so the old copy is freed first.
        std::free(p.shader_path);
        p.shader_path = dup_text(value);
    } else if (name == "wrap_mode") p.wrap_mode = glsl_parse_wrap_mode(value);
    else if (name == "mipmap_input") p.mipmap_input = parse_bool(value);
    else if (name == "float_framebuffer") p.float_framebuffer = parse_bool(value);
    else if (name == "srgb_framebuffer") p.srgb_framebuffer = parse_bool(value);
    else if (name == "frame_count_mod") p.frame_count_mod = std::atoi(value);
    else if (name != "alias") return false;
    // An alias key also ends here: it is accepted but changes nothing.
    return true;
}

bool texture_key(GlslPreset *preset, const std::string &key, const char *value) {
    // Texture names must have been declared by the "textures" key before their own keys can match.
    // For a texture "mask" the keys are "mask", "mask_wrap_mode", "mask_mipmap" and "mask_linear".
    for (int i = 0; i < preset->texture_count; i++) {
        GlslTexture &t = preset->textures[i];
        std::string name = t.name;
        if (key == name) {
            std::free(t.path);
            t.path = dup_text(value);
        } else if (key == name + "_wrap_mode") {
            t.wrap_mode = glsl_parse_wrap_mode(value);
        } else if (key == name + "_mipmap") {
            t.mipmap = parse_bool(value);
        } else if (key == name + "_linear") {
            t.filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST;
        } else {
            continue;
        }
        return true;
    }
    return false;
}

// ';'-separated names with leading blanks skipped.
template <typename Fn>
void for_each_name(const char *list, Fn fn) {
    std::string text = list;
    size_t start = 0;
    // The <= allows a final empty piece after a trailing ';', and the next start, size + 1, ends
    // the loop. "a; b;;c" yields a, b and c, as empty names are dropped.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        size_t first = name.find_first_not_of(" \t");
        name = first == std::string::npos ? std::string() : name.substr(first);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (!name.empty()) fn(name);
        start = end + 1;
    }
}

bool read_source(GlslPreset *preset, const std::string &path, std::string *out, int depth, const char *where) {
    std::string text;
    // The depth is tested before anything is read, so a file that includes itself ends in an error
    // instead of endless recursion.
    if (depth > GLSL_MAX_INCLUDE_DEPTH || !read_file(preset, path.c_str(), &text, where)) {
        std::fprintf(stderr, "Unable to read file '%s'\n", path.c_str());
        return false;
    }
    size_t start = 0;
    int line_number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line_number++;
        // Leading blanks are cut from every line, so indented directives are recognised here and
        // compile_stage can find "#version" at the very start of the text.
        size_t lead = line.find_first_not_of(" \t");
        line = lead == std::string::npos ? std::string() : line.substr(lead);
        if (line.size() > 7 && line.compare(0, 8, "#include") == 0) {
            const char *p = line.c_str() + 8;
            std::string include = next_word(p);
            std::string here = path + ":" + std::to_string(line_number);
            // The included text lands in the output at this point. Its path is relative to the
            // file that includes it, not to the preset, and one unreadable include fails the whole
            // source.
            if (!read_source(preset, resolve(folder_of(path), include), out, depth + 1, here.c_str())) return false;
            continue;
        }
        if (line.size() > 16 && line.compare(0, 17, "#pragma parameter") == 0) {
            const char *p = line.c_str() + 17;
            std::string name = next_word(p);
            next_word(p);  // the description
            std::string initial = next_word(p), minimum = next_word(p), maximum = next_word(p);
            if (GlslParameter *param = name.empty() ? nullptr : param_find_or_add(preset, name.c_str())) {
                // The preset is parsed before any shader source, so its value is already there and
                // must win over the shader's initial one. The range still comes from the shader.
                if (!param->set_by_preset) param->value = std::strtof(initial.c_str(), nullptr);
                param->minimum = std::strtof(minimum.c_str(), nullptr);
                param->maximum = std::strtof(maximum.c_str(), nullptr);
            }
            continue;
        }
        out->append(line);
        // A newline is added even when the file's last line had none, so the end of an include
        // cannot run into the line that follows it.
        out->push_back('\n');
    }
    return true;
}

bool compile_stage(GLuint program, const std::string &source, bool vertex, const char *path) {
    // GLSL wants #version ahead of everything but comments and blanks, so the source's own line is
    // split off and the defines are put between it and the rest. A source without one gets 330.
    std::string version = "#version 330\n", rest = source;
    if (source.size() > 7 && source.compare(0, 8, "#version") == 0) {
        size_t eol = source.find('\n');
        version = eol == std::string::npos ? source + "\n" : source.substr(0, eol + 1);
        rest = eol == std::string::npos ? std::string() : source.substr(eol + 1);
    }
    // Both stages come from the same text; VERTEX or FRAGMENT selects the half that is compiled.
    const char *defines =
        vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n" : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
    const char *parts[3] = {version.c_str(), defines, rest.c_str()};
    GLuint shader = gl.CreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    gl.ShaderSource(shader, 3, parts, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[256] = "";
    gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
    // The log is also printed after a successful compile, since drivers put warnings there.
    if (!ok || log[0])
        std::fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", ok ? "While" : "Error",
                     vertex ? "vertex" : "fragment", path, log);
    if (ok) gl.AttachShader(program, shader);
    // An attached shader is only marked for deletion and lives as long as its program; one that
    // failed was never attached and goes at once.
    gl.DeleteShader(shader);
    return ok != 0;
}

UniformGroup locate_group(GLuint program, const char *prefix) {
    std::string p = prefix;
    // The prefix picks the family: "" gives "Texture" and "InputSize", "Orig" gives "OrigTexture"
    // and "OrigInputSize". A name the program does not use yields -1, which bind_group skips.
    return UniformGroup{gl.GetUniformLocation(program, (p + "Texture").c_str()),
                        gl.GetUniformLocation(program, (p + "InputSize").c_str()),
                        gl.GetUniformLocation(program, (p + "TextureSize").c_str()),
                        gl.GetAttribLocation(program, (p + "TexCoord").c_str())};
}

void locate_uniforms(GlslPreset *preset) {
    int history = 0;
    for (int i = 1; i <= preset->pass_count; i++) {
        GlslPass &p = preset->passes[i];
        GLuint prog = p.program;
        // glUniform calls act on the program in use, so it must be bound before the matrix is set.
        // Uniform values stay with their program, so once is enough.
        gl.UseProgram(prog);
        GLint mvp = gl.GetUniformLocation(prog, "MVPMatrix");
        if (mvp >= 0) gl.UniformMatrix4fv(mvp, 1, GL_FALSE, kMvp);
        p.own = locate_group(prog, "");
        p.output_size = gl.GetUniformLocation(prog, "OutputSize");
        p.frame_count = gl.GetUniformLocation(prog, "FrameCount");
        p.frame_direction = gl.GetUniformLocation(prog, "FrameDirection");
        p.lut_tex_coord = gl.GetAttribLocation(prog, "LUTTexCoord");
        p.vertex_coord = gl.GetAttribLocation(prog, "VertexCoord");
        p.orig = locate_group(prog, "Orig");
        for (int n = 0; n < 7; n++) {
            char name[16];
            if (n == 0) std::snprintf(name, sizeof name, "Prev");
            else std::snprintf(name, sizeof name, "Prev%d", n);
            p.prev[n] = locate_group(prog, name);
            // The history is as deep as the furthest frame that any pass samples: a preset using
            // Prev and Prev3 needs 4.
            if (p.prev[n].texture >= 0 && n + 1 > history) history = n + 1;
        }
        for (int n = 0; n < preset->pass_count; n++) {
            char name[16];
            std::snprintf(name, sizeof name, "Pass%d", n);
            p.pass[n] = locate_group(prog, name);
        }
        // Runs up to and including the pass count, because the last pass reaches the incoming
        // frame at exactly that distance.
        for (int n = 0; n <= preset->pass_count; n++) {
            // Sized for the longest int, so the printed name cannot be cut.
            char name[sizeof "PassPrev-2147483648"];
            std::snprintf(name, sizeof name, "PassPrev%d", n);
            p.pass_prev[n] = locate_group(prog, name);
        }
        for (int t = 0; t < GLSL_MAX_TEXTURES; t++)
            p.texture_locations[t] = t < preset->texture_count ? gl.GetUniformLocation(prog, preset->textures[t].name) : -1;
        // Every program has its own locations, so each parameter keeps one per pass.
        for (int k = 0; k < preset->parameter_count; k++)
            preset->parameters[k].locations[i] = gl.GetUniformLocation(prog, preset->parameters[k].name);
    }
    gl.UseProgram(0);
    preset->history_count = history;
}

bool load_texture(GlslPreset *preset, GlslTexture &t) {
    gl.GenTextures(1, &t.texture);
    gl.BindTexture(GL_TEXTURE_2D, t.texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, t.wrap_mode);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, t.wrap_mode);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, t.filter);
    // Mipmap filters are chosen only when mipmaps will be generated; without them such a filter
    // would make the texture incomplete.
    GLint min = t.mipmap ? (t.filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST) : t.filter;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    if (t.path) {
        // Relative to the preset's folder, whichever shader samples the texture.
        std::string path = resolve(preset->folder, t.path);
        int w = 0, h = 0, channels = 0;
        // Every image goes up as RGBA: the 3.3 core profile has no LUMINANCE.
        // The file is read through the regular-file reader, so a pipe or
        // device given as a texture is unreadable rather than a stall.
        char *data = nullptr;
        size_t size = 0;
        unsigned char *pixels = nullptr;
        if (platform_read_regular_file(path.c_str(), kMaxTextureFileBytes, &data, &size) == PLATFORM_FILE_OK &&
            size <= (size_t)INT32_MAX)
            pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(data), (int)size, &w, &h, &channels, 4);
        std::free(data);
        // A picture that cannot be read is only reported. The texture object stays without an
        // image and the preset still loads.
        if (!pixels) {
            std::fprintf(stderr, "Unable to read PNG '%s'\n", path.c_str());
        } else {
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            stbi_image_free(pixels);
            if (t.mipmap) gl.GenerateMipmap(GL_TEXTURE_2D);
        }
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return true;
}

// The unit is passed by reference and moves on only when the program has this sampler, so units
// are not spent on unused textures. The vertex buffer must be bound, because coord_offset is a
// byte offset into it.
void bind_group(const UniformGroup &g, unsigned &unit, GLuint texture, float w, float h, size_t coord_offset) {
    if (g.texture >= 0) {
        gl.ActiveTexture(GL_TEXTURE0 + unit);
        gl.BindTexture(GL_TEXTURE_2D, texture);
        gl.Uniform1i(g.texture, (GLint)unit);
        unit++;
    }
    // Input size and texture size are the same here, as the picture fills its whole texture.
    if (g.input_size >= 0) gl.Uniform2f(g.input_size, w, h);
    if (g.texture_size >= 0) gl.Uniform2f(g.texture_size, w, h);
    if (g.tex_coord >= 0) {
        gl.EnableVertexAttribArray((GLuint)g.tex_coord);
        gl.VertexAttribPointer((GLuint)g.tex_coord, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<void *>(coord_offset));
    }
}

void disable_group(const UniformGroup &g) {
    if (g.tex_coord >= 0) gl.DisableVertexAttribArray((GLuint)g.tex_coord);
}

void set_uniforms(GlslPreset *preset, int i) {
    GlslPass &p = preset->passes[i];
    const GlslPass &in = preset->passes[i - 1];
    // Byte offset into kVertices. The last pass takes the flipped set, so the corner (0, 0) at the
    // bottom left samples (0, 1) and the frame's first row comes out at the top; earlier passes
    // keep the row order.
    const size_t coords = i == preset->pass_count ? 32 : 0;
    unsigned unit = 0;
    bind_group(p.own, unit, in.texture, in.width, in.height, coords);
    if (p.output_size >= 0) gl.Uniform2f(p.output_size, p.width, p.height);
    uint32_t frames = preset->frame_counter;
    // With a modulus of 2 the shader sees 0, 1, 0, 1; a modulus of 0 passes the counter through.
    if (p.frame_count_mod) frames %= (uint32_t)p.frame_count_mod;
    if (p.frame_count >= 0) gl.Uniform1i(p.frame_count, (GLint)frames);
    if (p.frame_direction >= 0) gl.Uniform1i(p.frame_direction, 1);
    if (p.lut_tex_coord >= 0) {
        gl.EnableVertexAttribArray((GLuint)p.lut_tex_coord);
        gl.VertexAttribPointer((GLuint)p.lut_tex_coord, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<void *>(coords));
    }
    if (p.vertex_coord >= 0) {
        gl.EnableVertexAttribArray((GLuint)p.vertex_coord);
        gl.VertexAttribPointer((GLuint)p.vertex_coord, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    const GlslPass &frame = preset->passes[0];
    bind_group(p.orig, unit, frame.texture, frame.width, frame.height, coords);
    for (int n = 0; n < preset->history_count; n++) {
        // Prev is the frame before this one: at counter 10 it reads slot 9 % GLSL_HISTORY, and
        // Prev1 reads slot 8 % GLSL_HISTORY. Slots still empty in the first frames are skipped.
        const FrameTextureInfo &h = preset->history[(preset->frame_counter - 1 - n) % GLSL_HISTORY];
        if (h.texture) bind_group(p.prev[n], unit, h.texture, h.width, h.height, coords);
    }
    for (int t = 0; t < preset->texture_count; t++) {
        if (p.texture_locations[t] < 0) continue;
        gl.ActiveTexture(GL_TEXTURE0 + unit);
        gl.BindTexture(GL_TEXTURE_2D, preset->textures[t].texture);
        gl.Uniform1i(p.texture_locations[t], (GLint)unit);
        unit++;
    }
    // PassN is the result of pass N counted from 1, and only passes already drawn in this frame
    // are offered.
    for (int n = 1; n < i; n++) {
        const GlslPass &q = preset->passes[n];
        bind_group(p.pass[n], unit, q.texture, q.width, q.height, coords);
    }
    // Counted backwards from this pass: in pass 3, PassPrev1 is pass 2, PassPrev2 is pass 1 and
    // PassPrev3 is the incoming frame.
    for (int j = 0; j < i; j++) {
        const GlslPass &q = preset->passes[j];
        bind_group(p.pass_prev[i - j], unit, q.texture, q.width, q.height, coords);
    }
    for (int k = 0; k < preset->parameter_count; k++)
        if (preset->parameters[k].locations[i] >= 0)
            gl.Uniform1f(preset->parameters[k].locations[i], preset->parameters[k].value);
    // The renderer binds textures without choosing a unit, so unit 0 must be active again before
    // the next pass.
    gl.ActiveTexture(GL_TEXTURE0);
}

// Undoes the arrays that set_uniforms enabled. The next program may place its attributes
// elsewhere, and an array left on would carry over into its draw.
void unset_attributes(GlslPreset *preset, int i) {
    GlslPass &p = preset->passes[i];
    disable_group(p.own);
    disable_group(p.orig);
    for (const UniformGroup &g : p.prev) disable_group(g);
    for (const UniformGroup &g : p.pass) disable_group(g);
    for (const UniformGroup &g : p.pass_prev) disable_group(g);
    if (p.lut_tex_coord >= 0) gl.DisableVertexAttribArray((GLuint)p.lut_tex_coord);
    if (p.vertex_coord >= 0) gl.DisableVertexAttribArray((GLuint)p.vertex_coord);
}

}  // namespace

int32_t glsl_parse_wrap_mode(const char *text) {
    if (!strcasecmp(text, "repeat")) return GL_REPEAT;
    // GL_CLAMP is not part of the 3.3 core profile (the texture would read
    // black); the edge clamp is what such presets mean.
    if (!strcasecmp(text, "clamp_to_edge") || !strcasecmp(text, "clamp")) return GL_CLAMP_TO_EDGE;
    // Unknown names get the same border clamp that passes and textures start with.
    return GL_CLAMP_TO_BORDER;
}

// A zeroed preset has no passes, parameters or GL objects, a state glsl_preset_destroy accepts.
GlslPreset *glsl_preset_alloc(void) { return static_cast<GlslPreset *>(std::calloc(1, sizeof(GlslPreset))); }

int glsl_preset_parse(GlslPreset *preset, const char *path) {
    std::string text;
    // On failure the preset may be partly filled; it stays with the caller, who destroys it.
    if (!read_file(preset, path, &text, path)) return 0;
    std::snprintf(preset->folder, sizeof preset->folder, "%s", folder_of(path).c_str());
    bool have_count = false;
    int line_number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line_number++;
        // A '#' starts a comment anywhere in the line, even inside quotes, so no value can contain
        // one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        // Carriage returns are trimmed as well, so files with Windows line ends parse the same.
        size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
        line = a == std::string::npos ? std::string() : line.substr(a, b - a + 1);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_number);
            continue;
        }
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        size_t v = value.find_first_not_of(" \t");
        value = v == std::string::npos ? std::string() : value.substr(v);
        if (!value.empty() && value[0] == '"') {
            size_t close = value.find('"', 1);
            // The value ends at the closing quote and anything after it is ignored; without a
            // closing quote it runs to the end of the line.
            value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        // "shaders" has to be the first key, because it sizes the pass array that per_pass_key
        // writes into.
        if (!have_count) {
            if (key != "shaders") {
                std::fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_number);
                return 0;
            }
            int count = std::atoi(value.c_str());
            // Text that is not a number becomes 0 in atoi and is refused with the other counts out
            // of range.
            if (count < 1 || count > GLSL_MAX_PASSES || !alloc_passes(preset, count)) return 0;
            have_count = true;
            continue;
        }
        if (per_pass_key(preset, key, value.c_str())) continue;
        if (key == "textures") {
            // Once names have been declared, a second "textures" line is ignored. Names beyond
            // GLSL_MAX_TEXTURES are dropped.
            if (preset->texture_count == 0)
                for_each_name(value.c_str(), [&](const std::string &name) {
                    if (preset->texture_count >= GLSL_MAX_TEXTURES) return;
                    GlslTexture &t = preset->textures[preset->texture_count++];
                    std::snprintf(t.name, sizeof t.name, "%s", name.c_str());
                    t.filter = GL_NEAREST;
                    t.wrap_mode = GL_CLAMP_TO_BORDER;
                });
            continue;
        }
        if (texture_key(preset, key, value.c_str())) continue;
        if (key == "parameters") {
            for_each_name(value.c_str(), [&](const std::string &name) { param_find_or_add(preset, name.c_str()); });
            continue;
        }
        bool known = false;
        // A parameter's value is accepted only after the "parameters" key has listed its name. An
        // unknown key is reported and does not stop the parse.
        for (int i = 0; i < preset->parameter_count && !known; i++) {
            if (key != preset->parameters[i].name) continue;
            preset->parameters[i].value = std::strtof(value.c_str(), nullptr);
            // Stops read_source from replacing this value with the shader's initial one.
            preset->parameters[i].set_by_preset = 1;
            known = true;
        }
        if (!known) std::fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, line_number, key.c_str());
    }
    return have_count;
}

char *glsl_read_source(GlslPreset *preset, const char *path) {
    std::string out;
    if (!read_source(preset, path, &out, 0, path)) return nullptr;
    // The caller frees the returned text with std::free.
    return dup_text(out.c_str());
}

void glsl_preset_destroy(GlslPreset *preset) {
    if (!preset) return;
    const bool with_gl = gl.resolved;
    // Works on a preset that failed at any stage: null passes end the loop, and objects never
    // created are still 0.
    for (int i = 0; preset->passes && i <= preset->pass_count; i++) {
        GlslPass &p = preset->passes[i];
        std::free(p.shader_path);
        // Entry 0 only borrows the frame's texture, which belongs to the caller, so it must not be
        // deleted here.
        if (i == 0 || !with_gl) continue;
        if (p.program) gl.DeleteProgram(p.program);
        if (p.framebuffer) gl.DeleteFramebuffers(1, &p.framebuffer);
        if (p.texture) gl.DeleteTextures(1, &p.texture);
    }
    for (int t = 0; t < preset->texture_count; t++) {
        std::free(preset->textures[t].path);
        if (with_gl && preset->textures[t].texture) gl.DeleteTextures(1, &preset->textures[t].texture);
    }
    // Textures in the history were handed over by the renderer and belong to the preset until it
    // hands them back.
    for (FrameTextureInfo &h : preset->history)
        if (with_gl && h.texture) gl.DeleteTextures(1, &h.texture);
    if (with_gl && preset->vertex_buffer) gl.DeleteBuffers(1, &preset->vertex_buffer);
    std::free(preset->passes);
    std::free(preset->parameters);
    std::free(preset);
}

GlslPreset *glsl_preset_load(const char *path_in) {
    if (!path_in || !*path_in || !resolve_gl()) return nullptr;
    std::string path = path_in;
    // A bundled path is tried beside the executable first, so it is found whatever the working
    // directory is. If no regular file opens there, the path is used as given.
    if (path.rfind("assets/shaders/", 0) == 0) {
        if (char *base = SDL_GetBasePath()) {
            std::string beside = std::string(base) + path;
            SDL_free(base);
            int fd = platform_open_regular(beside.c_str(), nullptr);
            if (fd >= 0) {
                close(fd);
                path = beside;
            }
        }
    }
    GlslPreset *preset = glsl_preset_alloc();
    if (!preset) return nullptr;
    // "crt.glsl" is a single shader; "crt.glslp" ends in "glslp" and goes to the preset parser.
    bool single = path.size() > 5 && path.compare(path.size() - 5, 5, ".glsl") == 0;
    if (single) {
        // The preset's folder stays empty here, so resolve later leaves this path as it is.
        if (!alloc_passes(preset, 1) || !(preset->passes[1].shader_path = dup_text(path.c_str()))) {
            glsl_preset_destroy(preset);
            return nullptr;
        }
    } else if (!glsl_preset_parse(preset, path.c_str())) {
        std::fprintf(stderr, "Unable to read file '%s'\n", path.c_str());
        glsl_preset_destroy(preset);
        return nullptr;
    }
    for (int i = 1; i <= preset->pass_count; i++) {
        GlslPass &p = preset->passes[i];
        if (!p.shader_path) {
            std::fprintf(stderr, "shader%d attribute missing\n", i - 1);
            glsl_preset_destroy(preset);
            return nullptr;
        }
        std::string shader = resolve(preset->folder, p.shader_path);
        char *source = glsl_read_source(preset, shader.c_str());
        // Empty text counts as a failure too.
        if (!source || !*source) {
            std::fprintf(stderr, "Couldn't read shader in file '%s'\n", shader.c_str());
            std::free(source);
            glsl_preset_destroy(preset);
            return nullptr;
        }
        // Stored in the pass at once, so glsl_preset_destroy deletes it if a later step fails.
        p.program = gl.CreateProgram();
        bool ok = compile_stage(p.program, source, true, shader.c_str()) &&
                  compile_stage(p.program, source, false, shader.c_str());
        std::free(source);
        if (!ok) {
            glsl_preset_destroy(preset);
            return nullptr;
        }
        gl.LinkProgram(p.program);
        GLint linked = 0;
        gl.GetProgramiv(p.program, GL_LINK_STATUS, &linked);
        char log[256] = "";
        gl.GetProgramInfoLog(p.program, sizeof log, nullptr, log);
        if (!linked || log[0])
            std::fprintf(stderr, "%s linking shader in file '%s':\n%s\n", linked ? "While" : "Error", shader.c_str(), log);
        if (!linked) {
            glsl_preset_destroy(preset);
            return nullptr;
        }
        // Only names are made here; the texture gets its storage in the renderer, once the output
        // size is known.
        gl.GenFramebuffers(1, &p.framebuffer);
        gl.GenTextures(1, &p.texture);
    }
    for (int t = 0; t < preset->texture_count; t++) load_texture(preset, preset->textures[t]);
    for (int k = 0; k < preset->parameter_count; k++) {
        GlslParameter &param = preset->parameters[k];
        if (param.value < param.minimum) param.value = param.minimum;
        else if (param.value > param.maximum) param.value = param.maximum;
    }
    // Needs every program linked and the texture and parameter lists complete, since it looks up
    // each of their names in each pass.
    locate_uniforms(preset);
    for (int n = 0; n < preset->history_count; n++) {
        // Slots start empty; the rotation fills them with frame textures.
        preset->history[n] = FrameTextureInfo{0, 0, 0};
    }
    gl.GenBuffers(1, &preset->vertex_buffer);
    gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    return preset;
}

void glsl_preset_render(GlslPreset *preset, FrameTextureInfo *frame, int x, int y, int w, int h,
                        int linear_filtering) {
    GlslPass *passes = preset->passes;
    // The frame takes the place of pass 0, so the first real pass finds its input just as the
    // later ones do.
    passes[0].texture = frame->texture;
    passes[0].width = frame->width;
    passes[0].height = frame->height;
    GLint saved_fb = 0;
    // Remembered because the earlier passes bind their own framebuffers; the last pass draws into
    // this one.
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_fb);
    // Has to be bound before set_uniforms, whose attribute pointers are offsets into it.
    gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
    for (int i = 1; i <= preset->pass_count; i++) {
        GlslPass &p = passes[i];
        const GlslPass &prev = passes[i - 1];
        const bool last = i == preset->pass_count;
        float ow, oh;
        switch (p.scale_type_x) {
        case GLSL_SCALE_SOURCE: ow = prev.width * p.scale_x; break;
        case GLSL_SCALE_VIEWPORT: ow = w * p.scale_x; break;
        case GLSL_SCALE_ABSOLUTE: ow = p.scale_x; break;
        // No type given: the last pass takes the viewport's width and the others a multiple of
        // their input, so 256 at scale 3 gives 768.
        default: ow = last ? (float)w : prev.width * p.scale_x; break;
        }
        switch (p.scale_type_y) {
        case GLSL_SCALE_SOURCE: oh = prev.height * p.scale_y; break;
        case GLSL_SCALE_VIEWPORT: oh = h * p.scale_y; break;
        case GLSL_SCALE_ABSOLUTE: oh = p.scale_y; break;
        default: oh = last ? (float)h : prev.height * p.scale_y; break;
        }
        // Fractions are cut off: 225 at scale 1.5 is 337.5 and becomes 337.
        p.width = (uint16_t)(int)ow;
        p.height = (uint16_t)(int)oh;
        bool srgb = false;
        if (last) {
            gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)saved_fb);
            gl.Viewport(x, y, w, h);
        } else {
            // The storage is specified anew for each frame, so a changed frame or window size
            // needs no separate handling.
            gl.BindTexture(GL_TEXTURE_2D, p.texture);
            if (p.srgb_framebuffer) {
                gl.TexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, p.width, p.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                // Makes GL encode the shader's linear output as sRGB on writing. It is switched
                // off after this pass's draw so that it does not affect the next.
                gl.Enable(GL_FRAMEBUFFER_SRGB);
                srgb = true;
            } else if (p.float_framebuffer) {
                gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, p.width, p.height, 0, GL_RGBA, GL_FLOAT, nullptr);
            } else {
                gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.width, p.height, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8,
                              nullptr);
            }
            gl.BindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
            gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.texture, 0);
            gl.Viewport(0, 0, p.width, p.height);
        }
        // The pass's own filter comes first; the caller's linear setting applies only to a last
        // pass that names none.
        GLint filter = p.filter ? p.filter : (last && linear_filtering ? GL_LINEAR : GL_NEAREST);
        // Filter and wrap are set on the input texture, since a pass's settings say how it reads
        // its input. They stay with that texture, so other samplers reading it in this pass get
        // them too.
        gl.BindTexture(GL_TEXTURE_2D, prev.texture);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        GLint min = filter;
        if (p.mipmap_input) {
            min = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
            // The input was drawn or uploaded anew, so its smaller levels have to be rebuilt
            // before each use.
            gl.GenerateMipmap(GL_TEXTURE_2D);
        }
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, p.wrap_mode);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, p.wrap_mode);
        gl.UseProgram(p.program);
        set_uniforms(preset, i);
        gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        unset_attributes(preset, i);
        if (srgb) gl.Disable(GL_FRAMEBUFFER_SRGB);
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)saved_fb);
    gl.UseProgram(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    if (preset->history_count > 0) {
        // The frame's texture joins the history; the oldest slot's texture
        // (or none) becomes the backend's next upload target.
        preset->history[preset->frame_counter % GLSL_HISTORY] = *frame;
        // With a depth of 2 at counter 10, this frame goes to slot 10 and slot 8 is recycled, as
        // the next frame reads only 10 and 9 (all modulo GLSL_HISTORY). GLSL_HISTORY must be
        // larger than the depth, or the frame just stored would be handed back.
        FrameTextureInfo &recycled = preset->history[(preset->frame_counter - preset->history_count) % GLSL_HISTORY];
        *frame = recycled;
        // Emptied so that a texture has one owner: otherwise the backend could draw over a frame
        // still in the history, and destroy would delete a texture the backend holds.
        recycled = FrameTextureInfo{0, 0, 0};
    }
    // Advanced last, because set_uniforms and the slot arithmetic above must see the same value
    // within a frame.
    preset->frame_counter++;
}
