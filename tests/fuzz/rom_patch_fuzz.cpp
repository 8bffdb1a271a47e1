// Fuzz target for the patch appliers: the first input byte chooses how many
// of the following bytes form the source image; the rest is the patch,
// tried through the header dispatch and through each applier directly.
#include <cstdint>
#include <cstdlib>

#include "romid/rom_patch.h"

namespace {
void run(bool (*applier)(const uint8_t *, size_t, const uint8_t *, size_t, uint8_t **, size_t *),
         const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size) {
    uint8_t *out = nullptr;
    size_t out_size = 0;
    if (applier(source, source_size, patch, patch_size, &out, &out_size)) {
        if (out_size > ROM_PATCH_MAX_OUTPUT_BYTES) std::abort();
        // The first and last bytes show a short allocation; reading all of a
        // 64 MiB output three times per input would only slow the search.
        if (out_size) {
            volatile uint8_t edge = out[0];
            edge = out[out_size - 1];
            (void)edge;
        }
        std::free(out);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t source_size = data[0];
    if (source_size > size - 1) source_size = size - 1;
    const uint8_t *source = data + 1;
    const uint8_t *patch = source + source_size;
    size_t patch_size = size - 1 - source_size;
    run(rom_patch_apply, source, source_size, patch, patch_size);
    run(ips_apply, source, source_size, patch, patch_size);
    run(bps_apply, source, source_size, patch, patch_size);
    return 0;
}
