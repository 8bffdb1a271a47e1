// Fuzz target for the two text readers of the mods: every input is parsed
// as a manifest and read as a state file; the state read is written out,
// read again and written again, which must give the same text when the
// option ids are identifiers.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mods/mod_manifest.h"
#include "mods/mod_state.h"

namespace {
const char kManifest[] =
    "format_version = 1\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo\"\nresolver = \"declarative\"\n"
    "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
    "[[feature]]\nid = \"f\"\nname = \"F\"\nrequires = \"a/b, c/d\"\n[[plugin]]\nfeature = \"f\"\nid = \"p\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"x\"\n"
    "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
    "[[external_rom]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 4 # bytes\n"
    "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\nsource_rom = \"r\"\nboot_pokes = \"0x10=1,2=0x3\"\n"
    "boot_entry = \"0x8000\"\nselector_wram = \"0x100=2\"\n";
const char kState[] =
    "format_version = 1\n\n[[shared_resource]]\nid = \"k\"\npath = \"/p\"\n\n[[package]]\nid = \"demo.pkg\"\n"
    "version = \"1.0.0\"\n\n[[feature]]\npackage_id = \"demo.pkg\"\nid = \"f\"\nenabled = true\n\n"
    "[feature.values]\no = \"a\\\"b\\\\c\\n\"\n\n[[resource]]\npackage_id = \"demo.pkg\"\nid = \"r\"\npath = \"/rom\"\n";

SnesModRuntime g_runtime;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A catalogue entry lets [[resource]] blocks without feature_id find their feature.
    ModManifest m;
    std::string error;
    if (!mod_manifest_parse_text(kManifest, m, &error)) {
        std::fprintf(stderr, "mod_text_fuzz: seed manifest refused: %s\n", error.c_str());
        std::exit(2);
    }
    g_runtime.catalog[m.id][m.version] = m;
    if (const char *seeds = std::getenv("TALVEX_FUZZ_SEEDS")) {
        for (auto [name, text] : {std::pair{"manifest", kManifest}, std::pair{"state", kState}}) {
            if (FILE *f = std::fopen((std::string(seeds) + "/" + name).c_str(), "wb")) {
                std::fputs(text, f);
                std::fclose(f);
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    ModManifest manifest;
    std::string error;
    mod_manifest_parse_text(text, manifest, &error);

    mod_state_read_text(g_runtime, text);
    // Option ids are written bare, so the round trip holds for the ids a
    // manifest can declare; a hand-written key with quotes need not survive.
    for (const auto &[id, package] : g_runtime.package_states)
        for (const auto &[fid, feature] : package.features)
            for (const auto &[key, value] : feature.values)
                if (!mod_id_is_valid(key)) return 0;
    std::string written = mod_state_text(g_runtime);
    mod_state_read_text(g_runtime, written);
    if (mod_state_text(g_runtime) != written) std::abort();
    return 0;
}
