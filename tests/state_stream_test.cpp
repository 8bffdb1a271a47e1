// The state stream variants and the console record's own sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/state_stream.h"
#include "runtime/core/snes.h"

namespace {

// The four saves take 2 + 4 + 8 + 8 = 22 bytes with no padding. The load gets just those 22 bytes
// as its size, so a read that took more than its save wrote would raise an error.
TEST(StateStream, BufferRoundTripIsLittleEndian) {
    uint8_t buf[32] = {};
    StateStream out;
    state_stream_buffer(&out, buf, sizeof buf, 1);
    uint16_t a = 0x1234;
    uint32_t b = 0xA1B2C3D4;
    uint64_t c = 0x0102030405060708ull;
    double d = 1.5;
    state_u16(&out, &a);
    state_u32(&out, &b);
    state_u64(&out, &c);
    state_f64(&out, &d);
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(out.position, 22u);
    // The last two entries are the low bytes of c, so the check covers the byte order of three
    // widths at once, whatever the order of the host.
    const uint8_t expected_head[] = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x08, 0x07};
    EXPECT_EQ(std::memcmp(buf, expected_head, sizeof expected_head), 0);

    StateStream in;
    state_stream_buffer(&in, buf, out.position, 0);
    uint16_t a2 = 0;
    uint32_t b2 = 0;
    uint64_t c2 = 0;
    double d2 = 0;
    state_u16(&in, &a2);
    state_u32(&in, &b2);
    state_u64(&in, &c2);
    state_f64(&in, &d2);
    EXPECT_EQ(in.error, 0);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(d2, d);
}

TEST(StateStream, OverrunSetsAStickyErrorAndMovesNothing) {
    uint8_t buf[4] = {1, 2, 3, 4};
    StateStream in;
    state_stream_buffer(&in, buf, sizeof buf, 0);
    uint32_t v = 0;
    uint8_t big[8] = {};
    state_transfer(&in, big, 8);
    EXPECT_EQ(in.error, 1);
    EXPECT_EQ(in.position, 0u);
    // Four bytes would still fit, because the failed transfer left the position at 0. Without the
    // sticky error v would become 0x04030201.
    state_u32(&in, &v);
    EXPECT_EQ(v, 0u) << "after an error nothing moves";
}

TEST(StateStream, NullBufferMeasuresWhenSavingAndFailsWhenLoading) {
    StateStream measure;
    // With no buffer the size of 0 is no limit to a save: the position still counts the 100 bytes,
    // which gives a caller the size to allocate.
    state_stream_buffer(&measure, nullptr, 0, 1);
    uint8_t block[100] = {};
    state_transfer(&measure, block, 100);
    EXPECT_EQ(measure.error, 0);
    EXPECT_EQ(measure.position, 100u);

    StateStream load;
    state_stream_buffer(&load, nullptr, 0, 0);
    state_transfer(&load, block, 1);
    EXPECT_EQ(load.error, 1);
}

TEST(StateStream, MeasureStreamIsADryRunOfALoad) {
    StateStream m;
    state_stream_measure(&m, 10);
    uint8_t tmp[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    state_transfer(&m, tmp, 8);
    EXPECT_EQ(m.error, 0);
    EXPECT_EQ(tmp[0], 9) << "a measure never writes";
    // After 8 of the 10 bytes, 2 are left, so asking for 3 must fail just as a real load would.
    state_transfer(&m, tmp, 3);
    EXPECT_EQ(m.error, 1);
}

TEST(StateStream, ReadAtLooksAheadOnlyWhileLoading) {
    uint8_t buf[16];
    for (int i = 0; i < 16; i++) buf[i] = static_cast<uint8_t>(i);
    StateStream in;
    state_stream_buffer(&in, buf, sizeof buf, 0);
    uint8_t skip[4];
    state_transfer(&in, skip, 4);
    uint8_t peek[4] = {};
    // The offset counts from the current position: 4 + 8 = 12, and buf[12] holds 12. The four
    // bytes 12 to 15 end exactly at the buffer's end, so offset 9 is the first that fails.
    ASSERT_TRUE(in.read_at(&in, 8, peek, 4));
    EXPECT_EQ(peek[0], 12);
    EXPECT_EQ(in.position, 4u);
    EXPECT_FALSE(in.read_at(&in, 9, peek, 4)) << "past the end";
    StateStream out;
    state_stream_buffer(&out, buf, sizeof buf, 1);
    EXPECT_FALSE(out.read_at(&out, 0, peek, 1));
}

TEST(StateStream, ProbeReportsWhereATransferHappened) {
    uint8_t buf[64];
    StateStream out;
    state_stream_buffer(&out, buf, sizeof buf, 1);
    uint8_t first[10] = {}, target[6] = {};
    uint64_t where = 0;
    // The probe must be set before the transfers. It matches on the address handed to
    // state_transfer, and the 10 bytes of first put target at position 10.
    out.probe_pointer = target;
    out.probe_length = sizeof target;
    out.probe_out = &where;
    state_transfer(&out, first, sizeof first);
    state_transfer(&out, target, sizeof target);
    EXPECT_EQ(where, 10u);
}

TEST(StateStream, FileStreamShortReadIsAnError) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    StateStream out;
    state_stream_file(&out, f, 1);
    uint32_t v = 0xCAFEBABE;
    state_u32(&out, &v);
    EXPECT_EQ(out.error, 0);
    // Beyond going back to the start, C requires a reposition or flush between writing and reading
    // the same FILE.
    std::rewind(f);
    StateStream in;
    state_stream_file(&in, f, 0);
    uint32_t back = 0;
    state_u32(&in, &back);
    EXPECT_EQ(back, 0xCAFEBABE);
    // The file holds four bytes and the first read took them all, so this one comes up short.
    state_u32(&in, &back);
    EXPECT_EQ(in.error, 1);
    std::fclose(f);
}

TEST(ConsoleSections, CpuImageIs24BytesInItsFixedOrder) {
    SnesCpuImage img;
    // The reset matters to the checks below: S = 0x0100 and I = 1 come from it, not from the test.
    snes_cpu_image_reset(&img);
    img.A = 0x1122;
    img.PC = 0x8000;
    img.PB = 0x80;
    img.E = 0;
    uint8_t buf[24];
    StateStream out;
    state_stream_buffer(&out, buf, sizeof buf, 1);
    snes_cpu_image_save_load(&img, &out);
    ASSERT_EQ(out.position, 24u);
    EXPECT_EQ(buf[0], 0x22);
    EXPECT_EQ(buf[8], 0x00);   // PC low
    EXPECT_EQ(buf[9], 0x80);   // PC high
    EXPECT_EQ(buf[6], 0x00);   // S low (power-on $0100)
    EXPECT_EQ(buf[7], 0x01);
    EXPECT_EQ(buf[12], 0x80);  // PB
    EXPECT_EQ(buf[18], 1);     // I
    EXPECT_EQ(buf[22], 0);     // E
    SnesCpuImage back{};
    StateStream in;
    state_stream_buffer(&in, buf, sizeof buf, 0);
    snes_cpu_image_save_load(&back, &in);
    // This compares the whole struct, so a field that the save and load pass over shows up as soon
    // as its value in img is not zero.
    EXPECT_EQ(std::memcmp(&back, &img, sizeof img), 0);
}

TEST(ConsoleSections, TimingBlockIs96BytesAndRoundTrips) {
    Snes s{};
    s.hpos = 1000;
    s.vpos = 200;
    s.apu_pending = 12.5;
    s.htime = 0x150;
    s.vtime = 0x0F0;
    s.irq_count = 77;
    s.vtime_late_writes = -3;
    s.autojoy_busy = 4000;
    s.rddiv = 0xBEEF;
    uint8_t buf[96];
    StateStream out;
    state_stream_buffer(&out, buf, sizeof buf, 1);
    snes_timing_save_load(&s, &out);
    ASSERT_EQ(out.position, 96u);
    // The shift binds tighter than the or, so this reads a little-endian word: 0xE8 | 0x03 << 8 =
    // 1000.
    EXPECT_EQ(buf[0] | buf[1] << 8, 1000);
    EXPECT_EQ(buf[92] | buf[93] << 8, 0xBEEF);
    EXPECT_EQ(buf[28], 77);
    Snes back{};
    StateStream in;
    state_stream_buffer(&in, buf, sizeof buf, 0);
    snes_timing_save_load(&back, &in);
    EXPECT_EQ(back.hpos, 1000);
    EXPECT_EQ(back.apu_pending, 12.5);
    EXPECT_EQ(back.htime, 0x150);
    EXPECT_EQ(back.vtime_late_writes, -3);
    EXPECT_EQ(back.autojoy_busy, 4000);
    EXPECT_EQ(back.rddiv, 0xBEEF);
}

TEST(ConsoleSections, LegacyFortyByteTimingBlock) {
    uint8_t buf[40] = {};
    buf[0] = 0x10;  // hpos 16
    buf[2] = 5;     // vpos 5
    buf[16] = 1;    // hirq
    // Any nonzero value should load as 1, which is why 7 is stored here and 1 is expected below.
    buf[26] = 7;    // in_vblank as a flag
    buf[28] = 0x34, buf[29] = 0x12;  // autojoy_busy
    buf[36] = 0x02, buf[37] = 0x01;  // rddiv
    Snes s{};
    // These two start out nonzero so that the zeros expected at the end prove a clear and not
    // merely an untouched field.
    s.irq_count = 99;
    s.wrmpya = 0x44;
    StateStream in;
    state_stream_buffer(&in, buf, sizeof buf, 0);
    snes_timing_load_legacy40(&s, &in);
    EXPECT_EQ(in.position, 40u);
    EXPECT_EQ(s.hpos, 16);
    EXPECT_EQ(s.vpos, 5);
    EXPECT_EQ(s.hirq_enabled, 1);
    EXPECT_EQ(s.in_vblank, 1);
    EXPECT_EQ(s.autojoy_busy, 0x1234);
    EXPECT_EQ(s.rddiv, 0x0102);
    EXPECT_EQ(s.irq_count, 0u) << "fields the old block lacks are cleared";
    EXPECT_EQ(s.wrmpya, 0);
}

TEST(StateVersion, ZeroMeansCurrent) {
    // Setting 7 first shows that 0 really selects the current version. Ending on 0 also leaves the
    // setting at its current version for later tests in the process.
    snes_set_state_version(7);
    EXPECT_EQ(snes_get_state_version(), 7u);
    snes_set_state_version(0);
    EXPECT_EQ(snes_get_state_version(), 10u);
}

}  // namespace
