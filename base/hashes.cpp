// CRC-32 (slicing-by-8), SHA-1 and SHA-256 of FIPS 180-4, and lower-case hex.
#include "base/hashes.h"

#include <cstring>

namespace {
// Turns byte ranges into a CRC register, SHA digests or hex text. Nothing here changes between
// calls: the CRC tables are built at compile time, and a streamed SHA-256 keeps its progress in
// the caller's Sha256Stream. The one-call digests go through md_digest, which feeds full 64-byte
// blocks to a compression function and leaves the remainder to md_finish. sha256_add splits blocks
// itself, but its stream ends in the same md_finish, so the same bytes give the same digest
// however they were cut.
struct Crc32Tables {
    uint32_t t[8][256];
    constexpr Crc32Tables() : t{} {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // Works one bit at a time, low bit first: a 1 shifted out xors in the polynomial.
            // Index 128 becomes 1 after seven shifts, so the eighth leaves exactly 0xEDB88320.
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // t[s][i] is the register after byte i and then s zero bytes, made by pushing one more
        // zero byte through t[s - 1][i]. It looks up t[0] at arbitrary indexes, so that table must
        // be complete first.
        for (uint32_t i = 0; i < 256; i++)
            for (int s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr Crc32Tables kCrc;

// For rol and ror, n must stay within 1 to 31: 0 would shift a 32-bit value by 32, which is
// undefined.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t ror(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
inline uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Completes the last block of a digest: the left bytes (fewer than 64),
// 0x80, zeros, and the whole message's bit length big-endian in the last
// eight bytes.
template <typename Block, typename State>
void md_finish(State *state, const uint8_t *rest, size_t left, uint64_t length, Block block) {
    uint8_t tail[128] = {};
    if (left) std::memcpy(tail, rest, left);
    tail[left] = 0x80;
    // The 0x80 byte and the eight length bytes need 9 bytes after the rest. With 55 left, 55 + 9 =
    // 64 fits one block; with 56 the length moves to the end of a second block.
    size_t total = left + 9 <= 64 ? 64 : 128;
    uint64_t bits = length * 8;
    // Writes the lowest byte last: a 3-byte message has 24 bits, so tail[63] is 24 and the other
    // seven length bytes are 0.
    for (int i = 0; i < 8; i++) tail[total - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    block(state, tail);
    if (total == 128) block(state, tail + 64);
}

// Runs the compression function over data and completes the last block.
template <typename Block, typename State>
void md_digest(State *state, const void *data, size_t length, Block block) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t left = length;
    while (left >= 64) {
        block(state, p);
        p += 64;
        left -= 64;
    }
    md_finish(state, p, left, length, block);
}

const uint32_t kSha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void sha256_output(const uint32_t h[8], uint8_t digest[32]) {
    for (int i = 0; i < 32; i++) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
}

const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
}  // namespace

// The register goes in and comes out without inversion, so feeding a buffer in pieces gives the
// same register as feeding it whole. Zero length returns crc unchanged.
uint32_t crc32_update(uint32_t crc, const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (length >= 8) {
        // The old register only affects the next four bytes, so it is xored into those. Each byte
        // then uses the table for the number of bytes after it in the group: p[0] has seven behind
        // it and takes t[7], p[7] takes t[0].
        uint32_t lo = crc ^ (p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
              kCrc.t[4][lo >> 24] ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length--) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc32(const void *data, size_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

void sha1_block(uint32_t h[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    // The working variables are added to the incoming state, not stored over it; this chains each
    // block to the ones before it.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

void sha256_block(uint32_t h[8], const uint8_t block[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
        uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

void sha1(const void *data, size_t length, uint8_t digest[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    md_digest(h, data, length, sha1_block);
    for (int i = 0; i < 20; i++) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
}

void sha256(const void *data, size_t length, uint8_t digest[32]) {
    uint32_t h[8];
    std::memcpy(h, kSha256Start, sizeof h);
    md_digest(h, data, length, sha256_block);
    sha256_output(h, digest);
}

void sha256_start(Sha256Stream *s) {
    std::memcpy(s->state, kSha256Start, sizeof s->state);
    s->length = 0;
    s->held = 0;
}

void sha256_add(Sha256Stream *s, const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    s->length += length;
    if (s->held) {
        size_t n = 64 - s->held < length ? 64 - s->held : length;
        std::memcpy(s->block + s->held, p, n);
        s->held += n;
        p += n;
        length -= n;
        // The piece was used up without filling the block. Going on would reach the last line,
        // which would set held to 0 and lose the bytes kept so far.
        if (s->held < 64) return;
        sha256_block(s->state, s->block);
        s->held = 0;
    }
    for (; length >= 64; p += 64, length -= 64) sha256_block(s->state, p);
    if (length) std::memcpy(s->block, p, length);
    // The start of block now holds only the new remainder. With 60 bytes held, adding 10 fills the
    // block with 4, compresses it, and ends with held = 6.
    s->held = length;
}

// Padding is built in a local buffer but compressed into s->state, so the stream can't take more
// bytes or be finished again until sha256_start resets it.
void sha256_finish(Sha256Stream *s, uint8_t digest[32]) {
    md_finish(s->state, s->block, s->held, s->length, sha256_block);
    sha256_output(s->state, digest);
}

void hex_lower(const uint8_t *bytes, size_t length, char *out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * length] = 0;
}
