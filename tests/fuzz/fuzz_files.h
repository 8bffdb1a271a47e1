// What the fuzz targets share: the seed files they write when
// TALVEX_FUZZ_SEEDS names a folder, and a scratch folder of their own that
// is removed when the run ends.
#ifndef TALVEX_TESTS_FUZZ_FUZZ_FILES_H
#define TALVEX_TESTS_FUZZ_FUZZ_FILES_H

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "support/test_files.h"

// Writes <seeds>/<stem>0, <stem>1, ... with the texts.
inline void fuzz_write_seeds(const char *stem, std::initializer_list<std::string> texts) {
    const char *seeds = std::getenv("TALVEX_FUZZ_SEEDS");
    if (!seeds) return;
    int n = 0;
    for (const std::string &text : texts) write_file(std::string(seeds) + "/" + stem + std::to_string(n++), text);
}

// A new folder /tmp/<prefix>XXXXXX, removed at exit.
inline const std::string &fuzz_scratch_dir(const char *prefix) {
    static std::string dir = make_temp_dir(prefix);
    std::atexit([] { remove_tree(dir); });
    return dir;
}

#endif
