// Patch appliers: IPS and IPS32 records, runs, growth and the missing end
// marker; BPS with every action, its three checksums and its limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/launcher_hashes.h"
#include "romid/rom_patch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives rom_patch_apply with small patches assembled in memory. The IPS tests spell out their
// records as raw bytes, while the BPS tests encode theirs with action() and offset(), and bps()
// then adds the header, sizes and checksums. Both kinds go through apply(), which turns the
// allocated C buffer into a vector. Because bps() computes the source and patch checksums from the
// real bytes, a malformed stream gets past those two and has to be refused for another reason.
Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs the applier; returns false and leaves result empty on failure.
bool apply(const Bytes &source, const Bytes &patch, Bytes *result) {
    // Starts as null because the failure branch checks that the applier handed back no buffer.
    uint8_t *out = nullptr;
    size_t size = 0;
    if (!rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size)) {
        EXPECT_EQ(out, nullptr);
        return false;
    }
    result->assign(out, out + size);
    // On success the caller owns the buffer, which is released with free, so the bytes are copied
    // out first.
    std::free(out);
    return true;
}

TEST(RomPatchIps, RecordsRunsAndMarkers) {
    struct Case {
        const char *name;
        Bytes source;
        Bytes patch;
        bool ok;
        Bytes expected;
    };
    const Bytes zero4(4, 0);
    // An IPS record is a 3-byte big-endian offset, a 2-byte size and the data. Size 0 marks a run,
    // followed by a 2-byte count and one value: 0,0,1 then 0,0 then 0,3 then 0xFF writes three
    // 0xFF bytes from offset 1. IPS32 widens the offset to 4 bytes and ends with "EEOF".
    const Case cases[] = {
        {"record past the end grows with zeros", zero4,
         cat({bytes_of("PATCH"), {0, 0, 6, 0, 2, 0xAA, 0xBB}, bytes_of("EOF")}), true,
         {0, 0, 0, 0, 0, 0, 0xAA, 0xBB}},
        {"run", zero4, cat({bytes_of("PATCH"), {0, 0, 1, 0, 0, 0, 3, 0xFF}, bytes_of("EOF")}), true,
         {0, 0xFF, 0xFF, 0xFF}},
        {"no end marker", zero4, cat({bytes_of("PATCH"), {0, 0, 0, 0, 1, 0x11}}), true, {0x11, 0, 0, 0}},
        {"zero-length run beyond the end extends", zero4, cat({bytes_of("PATCH"), {0, 0, 8, 0, 0, 0, 0, 0x55}}),
         true, Bytes(8, 0)},
        {"bytes after the marker are ignored", zero4,
         cat({bytes_of("PATCH"), {0, 0, 0, 0, 1, 9}, bytes_of("EOF"), {1, 2, 3, 4, 5}}), true, {9, 0, 0, 0}},
        {"empty source", {}, cat({bytes_of("PATCH"), {0, 0, 2, 0, 1, 7}, bytes_of("EOF")}), true, {0, 0, 7}},
        {"IPS32", zero4, cat({bytes_of("IPS32"), {0, 0, 0, 2, 0, 1, 0xCC}, bytes_of("EEOF")}), true,
         {0, 0, 0xCC, 0}},
        {"seven bytes", zero4, bytes_of("PATCHEO"), false, {}},
        {"record cut short", zero4, cat({bytes_of("PATCH"), {0, 0, 0, 0, 4, 1, 2}}), false, {}},
        {"run cut short", zero4, cat({bytes_of("PATCH"), {0, 0, 0, 0, 0, 0, 3}}), false, {}},
        {"unknown header", zero4, bytes_of("PATCX000000EOF"), false, {}},
        {"IPS32 record near 4 GiB", zero4,
         cat({bytes_of("IPS32"), {0xFF, 0xFF, 0xFF, 0xF0, 0, 4, 1, 2, 3, 4}, bytes_of("EEOF")}), false, {}},
        {"largest IPS run", zero4,
         cat({bytes_of("PATCH"), {0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 1}, bytes_of("EOF")}), true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes got;
        bool ok = apply(c.source, c.patch, &got);
        EXPECT_EQ(ok, c.ok);
        // An empty expectation on an accepted patch means the output is not compared. The largest
        // run uses this, as its result is 0xFFFFFF + 0xFFFF = 16842750 bytes long.
        if (ok && !c.expected.empty()) {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(RomPatchIps, OffsetNearTheLimitGrowsTheOutput) {
    // A 16 MiB IPS offset with one byte: the output reaches 16 MiB + 1.
    Bytes patch = cat({bytes_of("PATCH"), {0xFF, 0xFF, 0xFF, 0, 1, 0x42}, bytes_of("EOF")});
    Bytes got;
    // The source is filled with 1 so that kept source bytes can be told from the zeros that fill
    // the gap.
    ASSERT_TRUE(apply(Bytes(4, 1), patch, &got));
    // Offset 0xFFFFFF plus one data byte gives 0x1000000 bytes.
    ASSERT_EQ(got.size(), 0x1000000u);
    EXPECT_EQ(got[0xFFFFFF], 0x42);
    EXPECT_EQ(got[3], 1);
    EXPECT_EQ(got[4], 0);
}

// A BPS patch built from its parts, with correct checksums unless changed.
void put_number(Bytes &out, uint64_t value) {
    // BPS numbers carry 7 bits per byte, lowest first, and the top bit marks the last byte.
    while (true) {
        uint8_t x = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | x);
            break;
        }
        out.push_back(x);
        // Taking one off gives every value a single encoding: 127 is FF, and 128 is 00 80 where
        // plain 7-bit groups would give 00 81.
        value--;
    }
}

// Least significant byte first, as BPS stores its checksums: 0x11223344 becomes 44 33 22 11.
void put_le32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The target size is passed apart from the target bytes so that a test can declare a size the
// actions do not produce.
Bytes bps(const Bytes &source, uint64_t target_size, const Bytes &actions, const Bytes &target,
          const std::string &metadata = "") {
    Bytes p = bytes_of("BPS1");
    put_number(p, source.size());
    put_number(p, target_size);
    put_number(p, metadata.size());
    p.insert(p.end(), metadata.begin(), metadata.end());
    p.insert(p.end(), actions.begin(), actions.end());
    put_le32(p, hash_crc32(source.data(), source.size()));
    put_le32(p, hash_crc32(target.data(), target.size()));
    // This checksum covers everything before it, the other two checksums included, so it has to be
    // computed last.
    put_le32(p, hash_crc32(p.data(), p.size()));
    return p;
}

// The low two bits hold the kind and the rest holds length - 1, so a SourceCopy of 2 encodes 1 * 4
// + 2 = 6. The length must be at least 1, since 0 would wrap around.
void action(Bytes &out, int kind, uint64_t length) { put_number(out, (length - 1) * 4 + kind); }
// Bit 0 is the sign and the magnitude sits above it: 7 becomes 14 and -9 becomes 19. The value
// moves a position that the applier keeps between copies of the same kind.
void offset(Bytes &out, int64_t delta) {
    put_number(out, delta < 0 ? (static_cast<uint64_t>(-delta) << 1) | 1 : static_cast<uint64_t>(delta) << 1);
}

struct BpsFixture {
    Bytes source = bytes_of("ABCDEFGHIJ");
    Bytes target;
    Bytes patch;
    BpsFixture() {
        // SourceRead 3 "ABC", TargetRead "xy", SourceCopy 2 from 7 "HI",
        // TargetCopy 4 from 6 (overlapping: repeats the "I" just written) and
        // a SourceCopy moved back from 9 to 0 for "AB".
        Bytes a;
        action(a, 0, 3);
        action(a, 1, 2);
        a.push_back('x');
        a.push_back('y');
        action(a, 2, 2);
        offset(a, 7);
        action(a, 3, 4);
        // Seven bytes are written by now, so position 6 is the last of them. The copy must go byte
        // by byte, as it reads bytes it has itself just produced.
        offset(a, 6);
        action(a, 2, 2);
        offset(a, -9);
        target = bytes_of("ABCxyHIIIIIAB");
        patch = bps(source, target.size(), a, target, "meta");
    }
};

TEST(RomPatchBps, AllFourActionsApply) {
    BpsFixture f;
    Bytes got;
    ASSERT_TRUE(apply(f.source, f.patch, &got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "ABCxyHIIIIIAB");
}

TEST(RomPatchBps, DamageOrAnotherSourceFails) {
    BpsFixture f;
    Bytes got;
    for (size_t i = 0; i < f.patch.size(); i++) {
        Bytes damaged = f.patch;
        // A flip of one bit changes the CRC32 of the bytes before the footer's last field, or that
        // field itself, so no position may pass.
        damaged[i] ^= 0x01;
        SCOPED_TRACE(i);
        EXPECT_FALSE(apply(f.source, damaged, &got));
    }
    // Same length but different content can only be noticed by the source checksum; the shorter
    // source below also breaks the declared size.
    Bytes other = f.source;
    other[0] = 'Z';
    EXPECT_FALSE(apply(other, f.patch, &got));
    Bytes shorter(f.source.begin(), f.source.end() - 1);
    EXPECT_FALSE(apply(shorter, f.patch, &got));
}

TEST(RomPatchBps, MalformedStreamsFail) {
    const Bytes source = bytes_of("ABCD");
    struct Case {
        const char *name;
        uint64_t target_size;
        Bytes actions;
        Bytes target;
    };
    // Builds an action stream. Only the two copy kinds, 2 and 3, take an offset, drawn in order
    // from the second list.
    auto acts = [](std::initializer_list<std::pair<int, uint64_t>> list, std::initializer_list<int64_t> offs = {}) {
        Bytes a;
        auto o = offs.begin();
        for (auto [kind, len] : list) {
            action(a, kind, len);
            if (kind >= 2 && o != offs.end()) offset(a, *o++);
        }
        return a;
    };
    const Case cases[] = {
        {"target of 2^40 bytes", 1ull << 40, acts({{0, 4}}), bytes_of("ABCD")},
        {"action longer than the target", 2, acts({{0, 4}}), bytes_of("AB")},
        {"source read past the source", 6, acts({{0, 6}}), bytes_of("ABCD\0\0")},
        {"target read into the footer", 4, acts({{1, 4}}), bytes_of("ABCD")},
        {"source copy before the start", 2, acts({{2, 2}}, {-1}), bytes_of("AB")},
        {"target copy of unwritten bytes", 4, acts({{0, 2}, {3, 2}}, {2}), bytes_of("ABAB")},
        {"actions left over", 2, cat({acts({{0, 2}}), acts({{0, 1}})}), bytes_of("AB")},
        {"wrong target checksum", 4, acts({{0, 4}}), bytes_of("ABCE")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes got;
        EXPECT_FALSE(apply(source, bps(source, c.target_size, c.actions, c.target), &got));
    }
    // The same stream with a correct target checksum applies.
    Bytes got;
    // SourceRead gives "AB" and the copy from position 0 repeats it. The row on unwritten bytes
    // differs only in its offset of 2, which points at the first byte not yet produced.
    EXPECT_TRUE(apply(source, bps(source, 4, acts({{0, 2}, {3, 2}}, {0}), bytes_of("ABAB")), &got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "ABAB");
    // An empty target is allowed.
    EXPECT_TRUE(apply(source, bps(source, 0, {}, {}), &got));
    // The vector still held "ABAB" from the call above, so being empty shows that the result was
    // replaced.
    EXPECT_TRUE(got.empty());
}

}  // namespace
