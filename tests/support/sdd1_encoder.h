// Test-only S-DD1 compressor: runs the same context model and probability
// estimation as the chip's decompressor and writes the Golomb codewords the
// decompressor will read, so fixtures can be made for any header.
#pragma once

#include <cstdint>
#include <vector>

// header: bitplane type ($00/$40/$80/$C0) OR context type ($00/$10/$20/$30).
// Pair types encode an odd-length input as if a zero byte followed.
std::vector<uint8_t> sdd1_encode(uint8_t header, const std::vector<uint8_t> &data);
