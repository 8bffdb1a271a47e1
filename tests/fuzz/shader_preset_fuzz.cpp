// Fuzz target for shader presets with their includes: the input is split at
// lines "@@" into a .glslp preset and three shader files that may include
// each other and themselves. The preset is parsed and every pass's source
// read with its includes, as a load does before any GL call; the load's read
// budget must bound the work however the files fan out.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/glsl_preset.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

const char *const kNames[] = {"p.glslp", "a.glsl", "b.glsl", "c.glsl"};

const std::initializer_list<std::string> kSeeds = {
    ("shaders = 2\nshader0 = a.glsl\nscale_type0 = viewport\nscale0 = 2.0\nfilter_linear1 = true\n"
     "shader1 = \"b.glsl\"\ntextures = lut; noise\nlut = lut.png\nparameters = P;Q\nP = 3.0\n"
     "@@\n#version 330\n#include \"b.glsl\"\n#pragma parameter P \"Strength\" 0.5 0.0 1.0\nvoid main() {}\n"
     "@@\n#include c.glsl\n#include c.glsl\n#include c.glsl\n"
     "@@\n#pragma parameter Q \"Q\" 0.25 0.0 2.0\nuniform float Q;\n"),
    "shaders = 1\nshader0 = a.glsl\n@@\n#include a.glsl\n@@\n@@\n",
    ("shaders = 3\nshader0 = c.glsl\nshader1 = b.glsl\nshader2 = a.glsl\nwrap_mode1 = clamp\n"
     "@@\n#include b.glsl\n#include b.glsl\n@@\n#include c.glsl\n#include c.glsl\n@@\n#include a.glsl\n"),
};

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = fuzz_scratch_dir("talvex_shader_fuzz_");
    fuzz_write_seeds("preset", kSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (const char *name : kNames) {
        size_t end = input.find("\n@@\n", start);
        std::string part = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        write_file(g_dir + "/" + name, part);
        start = end == std::string::npos ? input.size() : end + 4;
    }
    GlslPreset *preset = glsl_preset_alloc();
    if (!preset) return 0;
    if (glsl_preset_parse(preset, (g_dir + "/p.glslp").c_str())) {
        for (int i = 1; i <= preset->pass_count; i++) {
            const char *shader = preset->passes[i].shader_path;
            if (!shader) continue;
            std::string path = shader[0] == '/' ? std::string(shader) : std::string(preset->folder) + shader;
            std::free(glsl_read_source(preset, path.c_str()));
        }
    }
    if (preset->files_read > GLSL_MAX_FILES_PER_LOAD || preset->bytes_read > GLSL_MAX_BYTES_PER_LOAD) std::abort();
    glsl_preset_destroy(preset);
    return 0;
}
