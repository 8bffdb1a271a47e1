// Raw DEFLATE decoding (no zlib or gzip framing) into a buffer of a size
// known in advance or streamed through a window, and the canonical Huffman
// tables it decodes with.
// Bad input only ever yields false; output never grows past the expected size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct HuffmanTable {
    uint16_t counts[16] = {};  // codes per length 0..15
    uint16_t symbols[288] = {};  // by code length, then by symbol value
    // Codes of up to kFastBits bits by their bit-reversed value: symbol << 4
    // | length, 0 for a longer or unassigned code (decoded bit by bit).
    static constexpr int kFastBits = 12;
    uint16_t fast[1 << kFastBits] = {};
};

// Builds the table from one code length per symbol (at most 288). False for
// a length above 15, all lengths 0, or an over-subscribed code; incomplete
// codes are accepted.
bool huffman_table_build(const uint8_t *lengths, int count, HuffmanTable &table);

// Decodes a whole raw DEFLATE stream; true only when it ends after its final
// block holding exactly expected_size bytes.
bool inflate_raw(const uint8_t *data, size_t length, size_t expected_size, std::vector<uint8_t> &out);

// Streaming form for entries too large to hold: input is pulled from the
// source (read returns the bytes it placed, 0 at the end or on an error) and
// output goes to the sink in pieces (write returns false to stop). Only a
// window of history is kept. True under the same rule as inflate_raw.
struct InflateSource {
    size_t (*read)(void *context, uint8_t *buffer, size_t capacity);
    void *context;
};
struct InflateSink {
    bool (*write)(void *context, const uint8_t *data, size_t length);
    void *context;
};
bool inflate_raw_stream(InflateSource source, InflateSink sink, uint64_t expected_size);
