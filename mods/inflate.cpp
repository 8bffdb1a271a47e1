// DEFLATE decoder for package archives. Bits come from a 64-bit buffer
// refilled eight bytes at a time; Huffman codes of up to twelve bits are looked
// up in one step and longer ones decoded canonically bit by bit, which gives
// the same symbols (and the same failures) as decoding every code bit by bit.
#include "mods/inflate.h"

#include <cstring>
#include <memory>

namespace {

// Indexed by length symbol minus 257; the match length is the base plus the value of the extra
// bits. Symbol 265 has index 8, base 11 and one extra bit, so it means 11 or 12.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol, in the same base-plus-extra way. Symbol 29 reaches furthest: 24577
// plus 13 extra bits gives at most 32768, which is the history OutputWindow keeps. Symbols 30 and
// 31 have no entry, so read_match refuses them before indexing.
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the lengths of its code-length code. Lengths left off
// the end stay zero, meaning the symbol has no code.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bit extraction and Huffman decoding shared by the in-memory and the
// streaming reader; Self supplies `bits`, `count` and `refill()`.
template <class Self>
struct BitOps {
    // n (at most 32) bits, false when the input has run out.
    bool get(int n, uint32_t &value) {
        Self &s = static_cast<Self &>(*this);
        if (s.count < n) s.refill();
        // A second check after the refill is what detects the end of input. With n = 0, as for
        // symbols without extra bits, the call succeeds and gives 0.
        if (s.count < n) return false;
        value = static_cast<uint32_t>(s.bits & ((1ull << n) - 1));
        s.bits >>= n;
        s.count -= n;
        return true;
    }

    // One symbol of the table; -1 when no code matches or input ran out.
    int decode(const HuffmanTable &t) {
        Self &s = static_cast<Self &>(*this);
        // 15 bits is the longest code, so one refill is enough for a whole symbol. Near the end of
        // the input fewer may remain, hence the length checks against `count` below.
        if (s.count < 15) s.refill();
        // The index may include bits beyond `count`. That is harmless because a match is accepted
        // only if its own length is covered by `count`.
        uint16_t entry = t.fast[s.bits & ((1u << HuffmanTable::kFastBits) - 1)];
        // An entry packs the symbol above a 4-bit code length. The length is at least 1, so even
        // symbol 0 gives a nonzero entry, and zero is free to mean that no short code matches.
        // Symbol 65 with 8 bits is stored as 1048: 1048 & 15 = 8 and 1048 >> 4 = 65.
        if (entry) {
            int length = entry & 15;
            if (length > s.count) return -1;
            s.bits >>= length;
            s.count -= length;
            return entry >> 4;
        }
        // `first` is the smallest code of the current length and `index` the place of its symbol
        // in `symbols`. With one code of length 1, one of length 2 and two of length 3, the bits
        // 1, 1, 0 miss at lengths 1 and 2, arriving at length 3 with code 6, first 6 and index 2,
        // so the result is symbols[2].
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= 15; length++) {
            if (length > s.count) return -1;
            code |= static_cast<int>((s.bits >> (length - 1)) & 1);
            int n = t.counts[length];
            if (code - first < n) {
                s.bits >>= length;
                s.count -= length;
                return t.symbols[index + code - first];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        // Reached when the table leaves some bit patterns unassigned, which huffman_table_build
        // permits.
        return -1;
    }
};

struct BitReader : BitOps<BitReader> {
    const uint8_t *data;
    size_t length;
    size_t pos = 0;
    uint64_t bits = 0;  // above `count` it may hold the next input bits already
    int count = 0;

    BitReader(const uint8_t *d, size_t n) : data(d), length(n) {}

    void refill() {
        if (count > 56) return;
        if (pos + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, data + pos, 8);  // little-endian host
            // Eight bytes are merged, but only the whole bytes that fit are counted. With count =
            // 13, pos advances by (63 - 13) >> 3 = 6 and count becomes 13 | 56 = 61. The three
            // bits above that belong to the next byte, and the next refill ORs the same values
            // over them, so they do no harm as long as `pos` moves on without a jump.
            bits |= word << count;
            pos += (63 - count) >> 3;
            count |= 56;
        } else {
            // Fewer than eight bytes are left, so an eight-byte load would run past the input;
            // they are added one at a time.
            while (count <= 56 && pos < length) {
                bits |= static_cast<uint64_t>(data[pos++]) << count;
                count += 8;
            }
        }
    }
};

// The same bits pulled from a source in chunks through a fixed buffer.
struct StreamBitReader : BitOps<StreamBitReader> {
    InflateSource source;
    uint8_t buffer[1 << 16];
    size_t pos = 0, length = 0;
    bool ended = false;
    uint64_t bits = 0;
    int count = 0;

    explicit StreamBitReader(InflateSource s) : source(s) {}

    // Moves the unread tail to the front, then reads until eight bytes are there or the source
    // returns 0. Short reads are therefore fine, and after a 0 the source is not asked again.
    void fetch() {
        std::memmove(buffer, buffer + pos, length - pos);
        length -= pos;
        pos = 0;
        while (!ended && length < 8) {
            size_t got = source.read(source.context, buffer + length, sizeof buffer - length);
            if (got == 0) ended = true;
            length += got;
        }
    }

    void refill() {
        if (count > 56) return;
        // Fetching comes before the eight-byte test, so the slow byte loop below runs only once
        // the source has ended.
        if (pos + 8 > length && !ended) fetch();
        if (pos + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, buffer + pos, 8);
            bits |= word << count;
            pos += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56 && pos < length) {
                bits |= static_cast<uint64_t>(buffer[pos++]) << count;
                count += 8;
            }
        }
    }
};

// Output of the streaming decoder: a window that keeps the last 32 KiB for
// back-references and hands everything before them to the sink.
struct OutputWindow {
    static constexpr size_t kHistory = 32768;
    // Much larger than the history, so that the 32 KiB move in make_room happens once per some
    // 229,000 bytes of output rather than for every match.
    static constexpr size_t kSize = 1 << 18;
    InflateSink sink;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize);
    size_t used = 0;     // bytes in the window
    size_t written = 0;  // of those, already handed to the sink
    // Unlike `used`, this does not drop when the window slides, so the size checks are made
    // against it.
    uint64_t total = 0;  // bytes decoded so far
    uint64_t expected;

    OutputWindow(InflateSink s, uint64_t e) : sink(s), expected(e) {}

    // Hands over the bytes between `written` and `used`. A refusal by the sink leaves `written` as
    // it was and makes the decoder fail.
    bool flush() {
        if (used > written && !sink.write(sink.context, bytes.data() + written, used - written)) return false;
        written = used;
        return true;
    }
    // Room for one more match (258 bytes) in the window.
    bool make_room() {
        if (used + 258 <= kSize) return true;
        // Pending bytes must reach the sink before the move overwrites them. Setting `written` to
        // kHistory afterwards keeps the retained history from being sent a second time.
        if (!flush()) return false;
        std::memmove(bytes.data(), bytes.data() + used - kHistory, kHistory);
        used = written = kHistory;
        return true;
    }
};

// Built on the first call and shared from then on. All 288 lengths are needed for the codes to
// come out right, although symbols 286 and 287 are refused by the block decoders.
const HuffmanTable &fixed_literal_table() {
    static const HuffmanTable table = [] {
        uint8_t lengths[288];
        for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        HuffmanTable t;
        huffman_table_build(lengths, 288, t);
        return t;
    }();
    return table;
}

// 32 codes of five bits each; 30 and 31 can be decoded but read_match turns them down.
const HuffmanTable &fixed_distance_table() {
    static const HuffmanTable table = [] {
        uint8_t lengths[32];
        std::memset(lengths, 5, sizeof lengths);
        HuffmanTable t;
        huffman_table_build(lengths, 32, t);
        return t;
    }();
    return table;
}

template <class Reader>
bool read_dynamic_tables(Reader &in, HuffmanTable &literals, HuffmanTable &distances) {
    uint32_t hlit, hdist, hclen;
    if (!in.get(5, hlit) || !in.get(5, hdist) || !in.get(4, hclen)) return false;
    uint8_t code_lengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; i++) {
        uint32_t v;
        if (!in.get(3, v)) return false;
        code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    HuffmanTable length_code;
    if (!huffman_table_build(code_lengths, 19, length_code)) return false;

    // Both tables' lengths form one sequence, so a repeat may run from the literal part into the
    // distance part. The largest counts, 31 + 257 and 31 + 1, fill `lengths` exactly.
    int literal_count = static_cast<int>(hlit) + 257, total = literal_count + static_cast<int>(hdist) + 1;
    uint8_t lengths[288 + 32] = {};
    int n = 0;
    while (n < total) {
        int symbol = in.decode(length_code);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint32_t extra;
        int repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
            if (n == 0 || !in.get(2, extra)) return false;
            value = lengths[n - 1];
            repeat = 3 + static_cast<int>(extra);
        } else if (symbol == 17) {
            if (!in.get(3, extra)) return false;
            repeat = 3 + static_cast<int>(extra);
        } else if (symbol == 18) {
            if (!in.get(7, extra)) return false;
            // Seven extra bits give runs of 11 to 138 zero lengths.
            repeat = 11 + static_cast<int>(extra);
        } else {
            return false;
        }
        // Checked before writing, as a run must not pass the announced total.
        if (n + repeat > total) return false;
        while (repeat--) lengths[n++] = value;
    }
    return huffman_table_build(lengths, literal_count, literals) &&
           huffman_table_build(lengths + literal_count, total - literal_count, distances);
}

// Symbols of one Huffman-coded block up to its end code.
// The length (symbol 257-285 and its extra bits) and the distance code that
// follows it, for either bit reader. False on a bad code or a short stream.
template <class Reader>
bool read_match(Reader &in, int symbol, const HuffmanTable &distances, size_t &length, size_t &distance) {
    // Callers have already limited the symbol to 257-285, which keeps the index within the tables.
    uint32_t extra = 0;
    int index = symbol - 257;
    if (!in.get(kLengthExtra[index], extra)) return false;
    length = kLengthBase[index] + extra;
    int dist_symbol = in.decode(distances);
    if (dist_symbol < 0 || dist_symbol > 29) return false;
    if (!in.get(kDistExtra[dist_symbol], extra)) return false;
    distance = kDistBase[dist_symbol] + extra;
    return true;
}

bool inflate_block(BitReader &in, const HuffmanTable &literals, const HuffmanTable &distances, uint8_t *out,
                   size_t expected, size_t &used) {
    for (;;) {
        int symbol = in.decode(literals);
        if (symbol < 0) return false;
        if (symbol < 256) {
            if (used == expected) return false;
            out[used++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == 256) return true;
        if (symbol > 285) return false;
        size_t length = 0, distance = 0;
        if (!read_match(in, symbol, distances, length, distance)) return false;
        // The first test refuses a reference to before the start of the output. In the second,
        // `used` never exceeds `expected`, so the subtraction cannot wrap.
        if (distance > used || length > expected - used) return false;
        uint8_t *dst = out + used;
        const uint8_t *src = dst - distance;
        // memcpy needs separate ranges. When the match is longer than its distance, the forward
        // byte loop reads bytes it has just written: after "ab", distance 2 and length 5 append
        // "ababa".
        if (distance >= length) {
            std::memcpy(dst, src, length);
        } else {
            for (size_t i = 0; i < length; i++) dst[i] = src[i];  // overlapping: repeats bytes
        }
        used += length;
    }
}

// inflate_block for the streaming decoder: the same checks, with distances
// bounded by the window's history and lengths by the expected total.
bool inflate_block_stream(StreamBitReader &in, const HuffmanTable &literals, const HuffmanTable &distances,
                          OutputWindow &out) {
    for (;;) {
        // Called before each symbol, since one symbol adds at most 258 bytes. The writes below
        // therefore need no window check of their own.
        if (!out.make_room()) return false;
        int symbol = in.decode(literals);
        if (symbol < 0) return false;
        if (symbol < 256) {
            if (out.total == out.expected) return false;
            out.bytes[out.used++] = static_cast<uint8_t>(symbol);
            out.total++;
            continue;
        }
        if (symbol == 256) return true;
        if (symbol > 285) return false;
        size_t length = 0, distance = 0;
        if (!read_match(in, symbol, distances, length, distance)) return false;
        // Before the first slide `used` equals `total`, so this catches references to before the
        // start. After it at least 32768 bytes are held, enough for the largest distance.
        if (distance > out.used || length > out.expected - out.total) return false;
        uint8_t *dst = out.bytes.data() + out.used;
        const uint8_t *src = dst - distance;
        if (distance >= length) {
            std::memcpy(dst, src, length);
        } else {
            for (size_t i = 0; i < length; i++) dst[i] = src[i];
        }
        out.used += length;
        out.total += length;
    }
}

}  // namespace

bool inflate_raw_stream(InflateSource source, InflateSink sink, uint64_t expected_size) {
    // The reader's buffer and the tables are large: keep them off the stack.
    auto in = std::make_unique<StreamBitReader>(source);
    auto out = std::make_unique<OutputWindow>(sink, expected_size);
    auto tables = std::make_unique<HuffmanTable[]>(2);
    uint32_t final_block = 0, type = 0;
    bool ok = true;
    while (ok && !final_block) {
        if (!in->get(1, final_block) || !in->get(2, type)) {
            ok = false;
        } else if (type == 0) {
            // Input enters the buffer in whole bytes, so count modulo 8 is the number of unread
            // bits in the current byte.
            int skip = in->count & 7;
            in->bits >>= skip;
            in->count -= skip;
            uint32_t len, nlen;
            // The length is followed by its 16-bit complement: 5 must come with 0xFFFA.
            ok = in->get(16, len) && in->get(16, nlen) && (len ^ 0xFFFF) == nlen &&
                 len <= out->expected - out->total;
            while (ok && len) {
                uint32_t byte;
                ok = out->make_room() && in->get(8, byte);
                if (!ok) break;
                out->bytes[out->used++] = static_cast<uint8_t>(byte);
                out->total++;
                len--;
            }
        } else if (type == 1) {
            ok = inflate_block_stream(*in, fixed_literal_table(), fixed_distance_table(), *out);
        } else if (type == 2) {
            ok = read_dynamic_tables(*in, tables[0], tables[1]) &&
                 inflate_block_stream(*in, tables[0], tables[1], *out);
        } else {
            ok = false;
        }
    }
    // The last window is sent only if the size matches. Earlier windows may have reached the sink
    // already, so after a false result the caller has to discard what the sink received.
    return ok && out->total == expected_size && out->flush();
}

bool huffman_table_build(const uint8_t *lengths, int count, HuffmanTable &table) {
    table = HuffmanTable{};
    if (count < 0 || count > 288) return false;
    for (int i = 0; i < count; i++) {
        if (lengths[i] > 15) return false;
        table.counts[lengths[i]]++;
    }
    if (table.counts[0] == count) return false;
    // `left` counts the codes still free at each length. Three codes of length 1 give 2 - 3 = -1,
    // more than can exist, and are refused; a positive remainder is accepted.
    int left = 1;
    for (int length = 1; length <= 15; length++) {
        left = 2 * left - table.counts[length];
        if (left < 0) return false;
    }
    uint16_t offsets[16] = {};
    uint16_t next_code[16] = {};
    // Derives, for each length, the first slot in `symbols` and the first code. Lengths {2, 1, 3,
    // 3} give first codes 0, 2 and 6 and first slots 0, 1 and 2 for lengths 1, 2 and 3, the same
    // numbers decode recomputes from `counts`.
    for (int length = 1, code = 0; length < 15; length++) {
        offsets[length + 1] = offsets[length] + table.counts[length];
        code = (code + table.counts[length]) << 1;
        next_code[length + 1] = static_cast<uint16_t>(code);
    }
    for (int symbol = 0; symbol < count; symbol++) {
        int length = lengths[symbol];
        if (!length) continue;
        table.symbols[offsets[length]++] = static_cast<uint16_t>(symbol);
        int code = next_code[length]++;
        // The zero entries left in `fast` for longer codes send decode to its bit-by-bit path.
        if (length > HuffmanTable::kFastBits) continue;
        // Codes are sent most significant bit first; the reader sees them reversed.
        int reversed = 0;
        for (int b = 0; b < length; b++) reversed |= ((code >> b) & 1) << (length - 1 - b);
        // Each index whose low bits are the reversed code gets the entry, whatever follows it.
        // Code 110 reversed is 3, so 3, 11, 19 and so on are filled, 512 entries in all.
        for (int i = reversed; i < (1 << HuffmanTable::kFastBits); i += 1 << length)
            table.fast[i] = static_cast<uint16_t>(symbol << 4 | length);
    }
    return true;
}

bool inflate_raw(const uint8_t *data, size_t length, size_t expected_size, std::vector<uint8_t> &out) {
    out.clear();
    // Sized once up front, so the block decoders can write through a plain pointer that stays
    // valid.
    out.resize(expected_size);
    BitReader in{data, length};
    size_t used = 0;
    HuffmanTable literals, distances;
    uint32_t final_block = 0, type = 0;
    bool ok = true;
    while (ok && !final_block) {
        if (!in.get(1, final_block) || !in.get(2, type)) {
            ok = false;
        } else if (type == 0) {
            // Stored: the rest of the current byte is skipped.
            int skip = in.count & 7;
            in.bits >>= skip;
            in.count -= skip;
            uint32_t len, nlen;
            ok = in.get(16, len) && in.get(16, nlen) && (len ^ 0xFFFF) == nlen && len <= expected_size - used;
            // Uses up the whole bytes already buffered. The count is a multiple of 8 here, so the
            // loop ends with either `len` or `count` at zero.
            while (ok && len && in.count >= 8) {
                uint32_t byte;
                in.get(8, byte);
                out[used++] = static_cast<uint8_t>(byte);
                len--;
            }
            if (ok && len) {
                // The bit buffer is empty here; the rest comes straight from the input.
                ok = in.length - in.pos >= len;
                if (ok) {
                    std::memcpy(out.data() + used, in.data + in.pos, len);
                    used += len;
                    in.pos += len;
                    // `pos` has jumped over the copied bytes, so look-ahead bits left above
                    // `count` no longer match the input and would corrupt the next refill.
                    in.bits = 0;
                }
            }
        } else if (type == 1) {
            ok = inflate_block(in, fixed_literal_table(), fixed_distance_table(), out.data(), expected_size, used);
        } else if (type == 2) {
            ok = read_dynamic_tables(in, literals, distances) &&
                 inflate_block(in, literals, distances, out.data(), expected_size, used);
        } else {
            ok = false;
        }
    }
    ok = ok && used == expected_size;
    // On failure the vector is cut to the bytes really decoded, dropping the zero filling after
    // them.
    if (!ok) out.resize(used);
    return ok;
}
