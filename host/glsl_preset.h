/* GLSL shader presets for the OpenGL output: a single .glsl file (one
 * pass) or a .glslp list of up to 20 passes with their scaling, filtering
 * and framebuffer options, lookup textures and tunable parameters. Each
 * shader file holds both stages, compiled once with VERTEX and once with
 * FRAGMENT defined. Loading needs a current OpenGL 3.3 context; parsing and
 * reading sources do not. */
#ifndef TALVEX_HOST_GLSL_PRESET_H
#define TALVEX_HOST_GLSL_PRESET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GLSL_MAX_PASSES = 20, GLSL_MAX_TEXTURES = 10, GLSL_HISTORY = 8, GLSL_MAX_INCLUDE_DEPTH = 16 };
/* Per load: files read (preset, sources, includes) and their bytes in all. */
enum { GLSL_MAX_FILES_PER_LOAD = 256 };
#define GLSL_MAX_BYTES_PER_LOAD (16u << 20)

/* A texture the backend hands in (the frame) or a history slot. */
typedef struct FrameTextureInfo {
    uint32_t texture;
    uint16_t width, height;
} FrameTextureInfo;

/* Locations of <prefix>Texture, <prefix>InputSize, <prefix>TextureSize and
 * the attribute <prefix>TexCoord (-1 = not used). */
typedef struct UniformGroup {
    int32_t texture, input_size, texture_size, tex_coord;
} UniformGroup;

enum { GLSL_SCALE_NONE = 0, GLSL_SCALE_SOURCE = 1, GLSL_SCALE_VIEWPORT = 2, GLSL_SCALE_ABSOLUTE = 3 };

typedef struct GlslPass {
    char *shader_path;       /* owned; relative to the preset's folder */
    uint8_t scale_type_x, scale_type_y;
    uint8_t float_framebuffer, srgb_framebuffer, mipmap_input;
    float scale_x, scale_y;  /* default 1.0 */
    int32_t wrap_mode;       /* GL wrap enum, default GL_CLAMP_TO_BORDER */
    int32_t frame_count_mod; /* 0 = none */
    uint32_t program, framebuffer;
    int32_t filter;          /* 0 not given, GL_NEAREST or GL_LINEAR */
    uint32_t texture;
    uint16_t width, height;
    UniformGroup own;
    int32_t output_size, frame_count, frame_direction, lut_tex_coord, vertex_coord;
    UniformGroup orig, prev[7], pass[GLSL_MAX_PASSES], pass_prev[GLSL_MAX_PASSES + 1];
    int32_t texture_locations[GLSL_MAX_TEXTURES];
} GlslPass;

typedef struct GlslParameter {
    char name[64];
    uint8_t set_by_preset;
    float value, minimum, maximum;
    int32_t locations[GLSL_MAX_PASSES + 1]; /* per pass */
} GlslParameter;

typedef struct GlslTexture {
    char name[64];
    char *path; /* owned; null without a path */
    int32_t filter;
    uint32_t texture;
    int32_t wrap_mode;
    uint8_t mipmap;
} GlslTexture;

typedef struct GlslPreset {
    int32_t pass_count;
    GlslPass *passes; /* pass_count + 1 entries; entry 0 is the frame */
    GlslParameter *parameters;
    int32_t parameter_count, parameter_capacity;
    GlslTexture textures[GLSL_MAX_TEXTURES];
    int32_t texture_count;
    uint32_t vertex_buffer;
    uint32_t frame_counter;
    int32_t history_count;
    FrameTextureInfo history[GLSL_HISTORY];
    char folder[1024]; /* the preset's folder with a trailing '/', or empty */
    /* What this load has read (the preset, its shader sources and their
     * includes), bounded so that sources including each other side by side
     * cannot multiply into millions of reads. */
    int32_t files_read;
    uint64_t bytes_read;
    uint8_t limit_reported;
} GlslPreset;

/* Loads and compiles a preset; null (after printing why) on any failure. */
GlslPreset *glsl_preset_load(const char *path);
void glsl_preset_destroy(GlslPreset *preset);
/* Draws the frame through every pass into (x, y, w, h) of the bound
 * framebuffer; may swap the texture in *frame for a recycled history one. */
void glsl_preset_render(GlslPreset *preset, FrameTextureInfo *frame, int x, int y, int w, int h,
                        int linear_filtering);

/* The .glslp text into an empty preset (passes allocated); false when the
 * shaders key is missing or out of range or the file does not read. */
int glsl_preset_parse(GlslPreset *preset, const char *path);
/* A shader file with its #include lines followed and its #pragma parameter
 * lines taken out into the preset; null when unreadable. Free with free(). */
char *glsl_read_source(GlslPreset *preset, const char *path);
/* An empty preset record (no GL objects); free with glsl_preset_destroy. */
GlslPreset *glsl_preset_alloc(void);
int32_t glsl_parse_wrap_mode(const char *text);

#ifdef __cplusplus
}
#endif

#endif
