// Test-only S-DD1 compressor. It keeps its own copy of the chip's state
// (bitplane, histories, context states, bit generators) and, for every bit
// of the input in the order the decompressor produces bits, decides the
// codeword the decompressor must read. A generator's codeword is read at the
// start of its run but only known at its end, so each run reserves a slot in
// reading order and fills it when the run ends.
#include "support/sdd1_encoder.h"

#include <cstddef>

namespace {

// Probability states: generator, next state after a run ending in the more
// probable symbol, next state after one ending in the less probable one.
constexpr uint8_t kState[33][3] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

struct Codeword {
    uint32_t bits = 0;
    int length = 0;
};

struct Encoder {
    uint8_t bitplane_type, context_type, bitplane;
    uint16_t history[8] = {};
    uint16_t bit_number = 0;
    uint8_t status[32] = {}, mps[32] = {};
    bool run_open[8] = {};
    uint32_t run_length[8] = {};
    size_t run_slot[8] = {};
    std::vector<Codeword> slots;

    explicit Encoder(uint8_t header)
        : bitplane_type(header & 0xC0), context_type(header & 0x30),
          bitplane(header < 0x40 ? 1 : header < 0x80 ? 7 : header < 0xC0 ? 3 : 0) {}

    // The escape codeword for n zeros then a one: a 1, then the g bits whose
    // reversal, inverted, is n.
    static Codeword escape(unsigned g, uint32_t n) {
        uint32_t inverted = ~n & ((1u << g) - 1), reversed = 0;
        for (unsigned b = 0; b < g; b++) reversed |= (inverted >> b & 1) << (g - 1 - b);
        return {1u << g | reversed, static_cast<int>(g + 1)};
    }

    // Feeds symbol e (0 = more probable) to generator g; true when its run ends.
    bool generator_put(unsigned g, unsigned e) {
        if (!run_open[g]) {
            run_open[g] = true;
            run_length[g] = 0;
            run_slot[g] = slots.size();
            slots.push_back({});
        }
        if (e == 0) {
            if (++run_length[g] < (1u << g)) return false;
            slots[run_slot[g]] = {0, 1};
        } else {
            slots[run_slot[g]] = escape(g, run_length[g]);
        }
        run_open[g] = false;
        return true;
    }

    void put_bit(unsigned bit) {
        bool block_start = (bit_number & 0x7F) == 0;
        if (bitplane_type == 0xC0) bitplane = bit_number & 7;
        else if (bitplane_type == 0x40) bitplane = block_start ? ((bitplane ^ 1) + 2) & 7 : bitplane ^ 1;
        else if (bitplane_type == 0x80) bitplane = block_start ? bitplane ^ 3 : bitplane ^ 1;
        else bitplane ^= 1;
        unsigned h = history[bitplane], bits;
        if (context_type == 0x00) bits = (h >> 5 & 0xE) | (h & 1);
        else if (context_type == 0x10) bits = (h >> 5 & 0xC) | (h & 1);
        else if (context_type == 0x20) bits = (h >> 5 & 0x6) | (h & 1);
        else bits = (h >> 5 & 0xC) | (h & 3);
        unsigned context = (bitplane & 1u) << 4 | bits;
        uint8_t s = status[context];
        uint8_t m = mps[context];
        unsigned e = bit ^ m;
        if (generator_put(kState[s][0], e)) {
            if (e && s < 2) mps[context] ^= 1;
            status[context] = kState[s][e ? 2 : 1];
        }
        history[bitplane] = static_cast<uint16_t>(h << 1 | bit);
        bit_number++;
    }
};

}  // namespace

std::vector<uint8_t> sdd1_encode(uint8_t header, const std::vector<uint8_t> &data) {
    Encoder enc(header);
    if (enc.bitplane_type == 0xC0) {
        for (uint8_t byte : data)
            for (unsigned bit = 0; bit < 8; bit++) enc.put_bit(byte >> bit & 1);
    } else {
        for (size_t i = 0; i < data.size(); i += 2) {
            uint8_t first = data[i], second = i + 1 < data.size() ? data[i + 1] : 0;
            for (int bit = 7; bit >= 0; bit--) {
                enc.put_bit(first >> bit & 1);
                enc.put_bit(second >> bit & 1);
            }
        }
    }
    // Runs still open hold only zeros: a short codeword covers them.
    for (unsigned g = 0; g < 8; g++)
        if (enc.run_open[g]) enc.slots[enc.run_slot[g]] = {0, 1};

    std::vector<uint8_t> out;
    uint32_t pending = header >> 4;
    int pending_bits = 4;
    auto flush = [&] {
        while (pending_bits >= 8) {
            out.push_back(static_cast<uint8_t>(pending >> (pending_bits - 8)));
            pending_bits -= 8;
            pending &= (1u << pending_bits) - 1;
        }
    };
    for (const Codeword &c : enc.slots) {
        pending = pending << c.length | c.bits;
        pending_bits += c.length;
        flush();
    }
    if (pending_bits) out.push_back(static_cast<uint8_t>(pending << (8 - pending_bits)));
    // The decompressor looks one byte ahead.
    out.push_back(0);
    return out;
}
