// Fuzz target for the code generator's JSON progress lines: every line of
// the input goes through the line handler with a progress callback, and the
// field readers are asked for a string and a number by key, as the setup's
// version file and release answers are read.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setup/codegen.h"
#include "setup/json_field.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

const std::initializer_list<std::string> kSeeds = {
    "{\"event\": \"phase\", \"phase\": \"decode\", \"message\": \"Decoding \\u0041\\n\\\"x\\\"\", \"pct\": 12.5}\n"
    "{\"event\":\"log\",\"message\":\"line one\\tdone\"}\n{\"event\" :\"error\" , \"message\": \"boom\"}\n"
    "plain text line\n{\"event\": \"phase\", \"pct\": -3e2}\n",
    "{\"version\": \"1.2.3\", \"size\": 4096, \"tag_name\": \"v1.2\"}\n{\"event\": \"phase\", \"pct\": 1e309}\n",
};

int g_calls;

void on_progress(void *, float pct, const char *text) {
    g_calls++;
    if (text && std::strlen(text) >= 4096) std::abort();
    (void)pct;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_write_seeds("progress", kSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        codegen_progress_line(line.c_str(), on_progress, nullptr);
        char text[64];
        double number = 0;
        json_string_field(line.c_str(), "version", text, sizeof text);
        json_string_field(line.c_str(), "tag_name", text, 1);
        json_number_field(line.c_str(), "size", &number);
        start = end + 1;
    }
    return 0;
}
