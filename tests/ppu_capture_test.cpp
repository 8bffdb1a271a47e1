// Frame register capture: sort lines and keys, the line-by-line replay of
// logged writes and OAM snapshots, the HDMA-enable hand-over, overflow, and
// the register trace ring with its per-frame collection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_capture.h"

namespace {

// Drives the frame capture with a fake beam position and compares what each picture line sees on
// replay with what was written while the frame ran. The fixture puts its own Snes and Ppu behind
// the globals g_snes and g_ppu, so setting vpos and hpos decides which line a register write is
// filed under. A typical test moves the beam, writes registers, swaps the finished frame out and
// replays it with a probe per line. The capture, the trace ring and the frame counter are shared
// state outside the fixture, so they are reset or restored around each test.
class PpuCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_snes_ = g_snes;
        saved_ppu_ = g_ppu;
        saved_frame_ = runtime_frame_counter();
        snes_ = Snes{};
        g_snes = &snes_;
        ppu_ = ppu_create();
        ASSERT_NE(ppu_, nullptr);
        ppu_reset(ppu_);
        g_ppu = ppu_;
        ppu_capture_reset();
        ppu_capture_set_source(PPU_SOURCE_CPU);
        reg_trace_reset();
        // The frame opens at the first vertical-blank line, after the Ppu is reset and installed,
        // because beginning a frame also records the state that the replay later starts from.
        at(225, 0);
        ppu_capture_begin_frame(ppu_);
    }
    void TearDown() override {
        ppu_capture_reset();
        reg_trace_reset();
        runtime_set_frame_counter(saved_frame_);
        // The globals go back to their saved values before the Ppu is destroyed, so g_ppu is not
        // left pointing at freed memory.
        g_ppu = saved_ppu_;
        g_snes = saved_snes_;
        ppu_destroy(ppu_);
    }
    void at(uint16_t line, uint16_t hpos) {
        snes_.vpos = line;
        snes_.hpos = hpos;
    }
    void write(uint8_t reg, uint8_t value) { ppu_write(ppu_, reg, value); }
    // The scroll register takes two writes, low byte first; 0x010 goes out as 0x10 and then 0x00.
    void write_bg1hofs(uint16_t value) {
        write(0x0D, value & 0xFF);
        write(0x0D, value >> 8);
    }
    void end_frame() {
        at(225, 0);
        // After the swap the current log is a fresh one, and later writes count towards the next
        // frame while the replay reads the finished one.
        ppu_capture_swap();
    }
    // Replays the captured frame the way the deferred-frame driver does and
    // calls probe(line) where the line would be drawn.
    template <typename Probe> void replay_frame(Probe probe) {
        ppu_capture_restore_snapshot(ppu_);
        ppu_capture_replay_to_line(ppu_, 261);
        for (int line = 1; line <= 224; line++) {
            ppu_capture_replay_to_line(ppu_, line - 1);
            probe(line);
        }
        ppu_capture_replay_rest(ppu_);
    }

    Snes snes_{};
    Ppu *ppu_ = nullptr;
    Snes *saved_snes_ = nullptr;
    Ppu *saved_ppu_ = nullptr;
    uint32_t saved_frame_ = 0;
};

TEST_F(PpuCaptureTest, SortLineAndKey) {
    struct Case { uint16_t line, hpos, sort_line, key; };
    const Case cases[] = {
        {100, 500, 99, 136},  // early in the line: counts for the line before
        {100, 600, 100, 137},
        {100, 700, 100, 137},
        {225, 100, 225, 0},   // the first vertical-blank line is never moved back
        {226, 100, 225, 0},
        {261, 1000, 261, 36},
        {0, 100, 261, 36},    // line 0 counts for line 261
        {0, 700, 0, 37},
        {224, 1363, 224, 261},
    };
    for (const Case &c : cases) {
        at(c.line, c.hpos);
        EXPECT_EQ(ppu_capture_sort_line(), c.sort_line) << c.line << "," << c.hpos;
        EXPECT_EQ(ppu_capture_line_key(ppu_capture_sort_line()), c.key) << c.line << "," << c.hpos;
    }
    at(225, 100);
    write(0x00, 0x0F);
    const PpuFrameLog *log = ppu_capture_current_log();
    ASSERT_EQ(log->entry_count, 1u);
    EXPECT_EQ(log->entries[0].key, 0);
    EXPECT_EQ(log->entries[0].address, 0x2100);
}

TEST_F(PpuCaptureTest, MidFrameScrollWritesLandOnTheirLinesAndLiveValuesReturn) {
    at(230, 100);
    write_bg1hofs(0x008);  // vertical blank before the picture
    at(100, 500);
    write_bg1hofs(0x010);  // early in line 100: already in effect for line 100
    at(150, 700);
    write_bg1hofs(0x020);  // late in line 150: first affects line 151
    write(0x2C, 0x11);
    end_frame();
    at(225, 900);
    write_bg1hofs(0x030);  // after the swap: not part of the drawn frame

    // Taken after the post-swap write, so the comparison below shows that the replay ends in the
    // present state and not in that of the drawn frame.
    PpuRegs live = ppu_->regs;
    uint8_t scroll_latch = ppu_->scroll_latch, hscroll_latch = ppu_->hscroll_latch, m7_latch = ppu_->m7_latch;

    std::vector<uint16_t> drawn(225, 0xFFFF);
    replay_frame([&](int line) { drawn[line] = ppu_->regs.hofs[0]; });
    for (int line = 1; line <= 224; line++) {
        uint16_t expected = line < 100 ? 0x008 : line <= 150 ? 0x010 : 0x020;
        EXPECT_EQ(drawn[line], expected) << "line " << line;
    }
    EXPECT_EQ(std::memcmp(&ppu_->regs, &live, sizeof live), 0);
    EXPECT_EQ(ppu_->regs.hofs[0], 0x030);
    // The same two writes also feed the Mode 7 scroll value, so it has to come back along with the
    // background scroll.
    EXPECT_EQ(ppu_->regs.m7hofs, 0x030);
    // The latches hold bytes of earlier writes for the two-write registers; if the replay left
    // them changed, the next live scroll write would combine with the wrong byte.
    EXPECT_EQ(ppu_->scroll_latch, scroll_latch);
    EXPECT_EQ(ppu_->hscroll_latch, hscroll_latch);
    EXPECT_EQ(ppu_->m7_latch, m7_latch);
}

// Writes late in line 224 belong to no drawn line; the replay must still end
// with them applied, before the writes made since the swap, whether or not a
// frame has completed.
TEST_F(PpuCaptureTest, LateLine224WritesSurviveTheReplay) {
    for (bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "completed frame" : "frame still being filled");
        at(100, 700);
        write(0x00, 0x0F);
        write_bg1hofs(0x010);
        at(224, 700);
        write(0x00, 0x80);    // forced blank after the picture
        write_bg1hofs(0x020);
        if (completed) {
            end_frame();
            at(230, 100);
            write(0x2C, 0x13);  // after the swap
        }
        PpuRegs live = ppu_->regs;
        uint8_t scroll_latch = ppu_->scroll_latch, m7_latch = ppu_->m7_latch;
        std::vector<uint16_t> drawn(225, 0);
        replay_frame([&](int line) { drawn[line] = ppu_->regs.hofs[0]; });
        EXPECT_EQ(drawn[224], 0x010);
        EXPECT_EQ(ppu_->regs.inidisp, 0x80);
        EXPECT_EQ(ppu_->regs.hofs[0], 0x020);
        EXPECT_EQ(std::memcmp(&ppu_->regs, &live, sizeof live), 0);
        EXPECT_EQ(ppu_->scroll_latch, scroll_latch);
        EXPECT_EQ(ppu_->m7_latch, m7_latch);
        // Drops the completed frame and opens a new one, so the second pass replays a frame that
        // was never swapped.
        ppu_capture_reset();
        ppu_capture_begin_frame(ppu_);
    }
}

TEST_F(PpuCaptureTest, OamSnapshotsFollowMidFrameRewrites) {
    ppu_->oam[0] = 0x1111;
    // Capture is restarted because the fixture had already begun a frame, and so recorded OAM,
    // before this word was set.
    ppu_capture_reset();
    ppu_capture_begin_frame(ppu_);  // frame-start OAM holds $1111
    at(120, 700);
    // Register 0x02 sets the OAM address back to word 0, and the two data writes after it fill
    // that word, giving 0x2222.
    write(0x02, 0x00);
    write(0x04, 0x22);
    write(0x04, 0x22);
    at(200, 700);
    write(0x02, 0x00);
    write(0x04, 0x33);
    write(0x04, 0x33);
    end_frame();
    EXPECT_EQ(ppu_capture_current_log()->snapshot_count, 0u);
    uint8_t live_addr = ppu_->oam_addr, live_toggle = ppu_->oam_toggle;

    std::vector<uint16_t> drawn(225, 0);
    replay_frame([&](int line) { drawn[line] = ppu_->oam[0]; });
    for (int line = 1; line <= 224; line++) {
        uint16_t expected = line <= 120 ? 0x1111 : line <= 200 ? 0x2222 : 0x3333;
        EXPECT_EQ(drawn[line], expected) << "line " << line;
    }
    EXPECT_EQ(ppu_->oam[0], 0x3333);
    EXPECT_EQ(ppu_->oam_addr, live_addr);
    EXPECT_EQ(ppu_->oam_toggle, live_toggle);
}

TEST_F(PpuCaptureTest, NinthOamSnapshotReusesTheLastSlot) {
    for (int i = 0; i < 10; i++) {
        at(static_cast<uint16_t>(10 + 10 * i), 700);
        write(0x02, 0x00);
        write(0x04, static_cast<uint8_t>(i));
        write(0x04, 0x00);
    }
    const PpuFrameLog *log = ppu_capture_current_log();
    EXPECT_EQ(log->snapshot_count, 8u);
    EXPECT_EQ(log->snapshot_overflow, 2u);
    EXPECT_EQ(log->snapshots[7].key, ppu_capture_line_key(100));
    end_frame();
    std::vector<uint16_t> drawn(225, 0);
    replay_frame([&](int line) { drawn[line] = ppu_->oam[0]; });
    EXPECT_EQ(drawn[80], 6);   // written on line 70
    EXPECT_EQ(drawn[95], 6);   // line 80's snapshot slot moved on to line 100
    EXPECT_EQ(drawn[101], 9);
}

TEST_F(PpuCaptureTest, HdmaEnableReachesTheDriverOnce) {
    at(230, 0);
    ppu_capture_cpu_register(0x420C, 230, 0x03);
    ppu_capture_cpu_register(0x420C, 50, 0x01);
    ppu_capture_cpu_register(0x4200, 60, 0x81);  // not a logged register
    end_frame();
    uint8_t value = 0;
    ppu_capture_restore_snapshot(ppu_);
    ppu_capture_replay_to_line(ppu_, 261);
    ASSERT_EQ(ppu_capture_take_pending(&value), 1);
    EXPECT_EQ(value, 0x03);
    // Taking the value clears it, so a second call reports nothing until the replay passes another
    // enable write.
    EXPECT_EQ(ppu_capture_take_pending(&value), 0);
    ppu_capture_replay_to_line(ppu_, 49);
    EXPECT_EQ(ppu_capture_take_pending(&value), 0);
    ppu_capture_replay_to_line(ppu_, 50);
    ASSERT_EQ(ppu_capture_take_pending(&value), 1);
    EXPECT_EQ(value, 0x01);
    ppu_capture_replay_rest(ppu_);
}

TEST_F(PpuCaptureTest, ReplayWritesAreTracedAsReplayAndNotLoggedAgain) {
    runtime_set_frame_counter(5);
    at(50, 700);
    write(0x2C, 0x01);
    ppu_capture_set_source(PPU_SOURCE_DMA);
    write(0x2D, 0x02);  // DMA writes are logged like CPU writes
    ppu_capture_set_source(PPU_SOURCE_CPU);
    write(0x18, 0x55);  // VRAM data: neither traced nor logged
    EXPECT_EQ(ppu_capture_current_log()->entry_count, 2u);
    end_frame();
    replay_frame([](int) {});
    // The replay sends its writes through the same Ppu, yet the log opened by the swap must stay
    // empty, or they would be replayed again with the next frame.
    EXPECT_EQ(ppu_capture_current_log()->entry_count, 0u);

    RegTraceEntry items[8];
    // Starts at -1 so that the check for 0 proves the call stored a result.
    int truncated = -1;
    uint32_t n = reg_trace_collect(5, items, 8, &truncated);
    EXPECT_EQ(truncated, 0);
    ASSERT_EQ(n, 4u);
    const uint8_t sources[] = {PPU_SOURCE_CPU, PPU_SOURCE_DMA, PPU_SOURCE_REPLAY, PPU_SOURCE_REPLAY};
    const uint16_t addresses[] = {0x212C, 0x212D, 0x212C, 0x212D};
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(items[i].source, sources[i]) << i;
        EXPECT_EQ(items[i].address, addresses[i]) << i;
    }
}

TEST_F(PpuCaptureTest, FullLogDropsAndCountsWrites) {
    at(10, 700);
    // Entries past the capacity are counted but not stored, so the three extra writes leave the
    // entry count at its limit.
    for (int i = 0; i < PPU_LOG_ENTRIES + 3; i++) write(0x00, 0x0F);
    EXPECT_EQ(ppu_capture_current_log()->entry_count, static_cast<uint32_t>(PPU_LOG_ENTRIES));
    EXPECT_EQ(ppu_capture_current_log()->overflow_count, 3u);
}

TEST_F(PpuCaptureTest, NothingIsLoggedOrReplayedAfterReset) {
    ppu_capture_reset();
    EXPECT_EQ(ppu_capture_active(), 0);
    at(10, 700);
    write_bg1hofs(0x44);
    // With no capture active these calls must leave the registers alone, so the directly written
    // 0x44 survives.
    ppu_capture_restore_snapshot(ppu_);
    ppu_capture_replay_to_line(ppu_, 261);
    ppu_capture_replay_rest(ppu_);
    EXPECT_EQ(ppu_->regs.hofs[0], 0x44);
    // Another Ppu is traced but never captured.
    ppu_capture_begin_frame(ppu_);
    Ppu *other = ppu_create();
    ASSERT_NE(other, nullptr);
    ppu_write(other, 0x00, 0x01);
    ppu_destroy(other);
    EXPECT_EQ(ppu_capture_current_log()->entry_count, 0u);
}

TEST_F(PpuCaptureTest, TraceCollectTakesOneFrameWithItsOpeningVerticalBlank) {
    runtime_set_frame_counter(9);
    reg_trace_set_line(230, 9);
    write(0x00, 0x01);                 // frame 9, after its picture: opens frame 10
    reg_trace_cpu_write(0x4200, 0x81);
    runtime_set_frame_counter(10);
    reg_trace_set_line(5, 10);
    write(0x01, 0x02);                 // frame 10, line 5
    reg_trace_set_line(230, 10);
    write(0x05, 0x03);                 // belongs to frame 11

    RegTraceEntry items[8];
    int truncated = -1;
    ASSERT_EQ(reg_trace_collect(10, items, 8, &truncated), 3u);
    EXPECT_EQ(truncated, 0);
    EXPECT_EQ(items[0].frame, 10u);
    EXPECT_EQ(items[0].line, -1);
    EXPECT_EQ(items[0].address, 0x2100);
    EXPECT_EQ(items[1].address, 0x4200);
    EXPECT_EQ(items[1].line, -1);
    EXPECT_EQ(items[2].address, 0x2101);
    EXPECT_EQ(items[2].line, 5);
    // The buffer size caps the returned count: three entries match but only two fit. The
    // truncation output may be null.
    EXPECT_EQ(reg_trace_collect(10, items, 2, nullptr), 2u);

    // Once the ring has wrapped within frame 11, that frame may be incomplete.
    runtime_set_frame_counter(11);
    reg_trace_set_line(7, 11);
    for (int i = 0; i < REG_TRACE_ENTRIES; i++) write(0x00, 0x0F);
    ASSERT_EQ(reg_trace_collect(11, items, 8, &truncated), 8u);
    EXPECT_EQ(truncated, 1);
    // A frame without entries is reported as complete, even though the ring has wrapped.
    EXPECT_EQ(reg_trace_collect(12, items, 8, &truncated), 0u);
    EXPECT_EQ(truncated, 0);
}

}  // namespace
