// Fuzz target for the two text readers of the mods: every input is parsed
// as a manifest and read as a state file; the state read is written out,
// read again and written again, which must give the same text when the
// option ids are identifiers. The input is also read as manifest.toml and
// state.toml files, which must give what the texts give; an input that
// starts with a 0x01 byte first gets a comment line that brings the files
// to within 64 bytes of the readers' size bound, where a file above it must
// be refused unread with the message naming it.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mods/mod_manifest.h"
#include "mods/mod_state.h"
#include "mods/mod_toml.h"
#include "tests/fuzz/fuzz_files.h"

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
SnesModRuntime g_file_runtime;  // reads state.toml from the scratch folder

// The input as the files hold it: a leading 0x01 byte and the next one
// (the distance from the bound) become a comment line in front of the rest.
std::string file_text(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    if (size < 2 || data[0] != 1) return text;
    std::string rest = text.substr(2);
    size_t total = kModTextMaxBytes - 64 + (data[1] & 0x7F);
    return "#" + std::string(total - rest.size() - 2, 'x') + "\n" + rest;
}

// The file readers against the text readers over the same bytes.
void check_files(const std::string &text) {
    const std::string &dir = g_file_runtime.root_path.native();
    const std::string manifest_path = dir + "/manifest.toml";
    write_file(manifest_path, text);
    write_file(dir + "/state.toml", text);
    bool above = text.size() > kModTextMaxBytes;

    ModManifest from_file, from_text;
    std::string file_error, text_error;
    bool file_ok = mod_manifest_parse(manifest_path, from_file, &file_error);
    if (above) {
        if (file_ok || file_error != "cannot open manifest: " + manifest_path + ": " + kModTextTooLarge) std::abort();
    } else if (file_ok != mod_manifest_parse_text(text, from_text, &text_error) || file_error != text_error) {
        std::abort();
    }

    file_error.clear();
    file_ok = mod_state_read(g_file_runtime, file_error);
    if (above) {
        if (file_ok || file_error != "cannot read mod state: " + dir + "/state.toml: " + kModTextTooLarge) std::abort();
        return;
    }
    mod_state_read_text(g_runtime, text);
    if (!file_ok || mod_state_text(g_file_runtime) != mod_state_text(g_runtime)) std::abort();
}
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
    g_file_runtime.catalog = g_runtime.catalog;
    g_file_runtime.root_path = fuzz_scratch_dir("talvex_mod_text_fuzz_");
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
    check_files(file_text(data, size));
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
