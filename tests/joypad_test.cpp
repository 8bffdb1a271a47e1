// Controller ports through the console's registers: serial reads of
// $4016/$4017, the automatic read into $4218-$421F, with and without a
// multitap on either port, and the 58-byte joypad section.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/state_stream.h"
#include "runtime/core/bus.h"
#include "runtime/core/console.h"
#include "runtime/core/joypad.h"
#include "runtime/core/snes.h"

namespace {

// Distinct 12-bit words, one per seat.
constexpr uint16_t kSeatWord[8] = {0x001, 0x802, 0x404, 0x208, 0x110, 0x0A0, 0x940, 0xF80};

uint16_t reversed(uint16_t word) {
    uint16_t r = 0;
    for (int i = 0; i < 16; i++)
        if (word >> i & 1) r = static_cast<uint16_t>(r | 1u << (15 - i));
    return r;
}

class JoypadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> rom(0x8000, 0);
        char message[256];
        snes = console_create(rom.data(), rom.size(), CART_LOROM, 0, message, sizeof message);
        ASSERT_NE(snes, nullptr) << message;
        joypad_set_multitap(0, 0);
        joypad_set_multitap(1, 0);
        snes_reset(snes, 1);
    }
    void TearDown() override {
        joypad_set_multitap(0, 0);
        joypad_set_multitap(1, 0);
        joypad_reset();
        console_destroy();
    }

    uint8_t read(uint16_t address) { return snes_read(snes, address); }
    void write(uint16_t address, uint8_t value) { snes_write(snes, address, value); }
    void strobe() {
        write(0x4016, 1);
        write(0x4016, 0);
    }
    // Sixteen serial reads of one port, reassembled per data line, plus the
    // seventeenth read.
    struct Shifted {
        uint16_t line[2];
        uint8_t after;
    };
    Shifted shift(uint16_t address) {
        Shifted s{{0, 0}, 0};
        for (int n = 0; n < 16; n++) {
            uint8_t v = read(address);
            EXPECT_EQ(v & 0xFC, 0);
            s.line[0] = static_cast<uint16_t>(s.line[0] | (v & 1) << n);
            s.line[1] = static_cast<uint16_t>(s.line[1] | (v >> 1 & 1) << n);
        }
        s.after = read(address);
        return s;
    }
    void set_all_seats() {
        for (int s = 0; s < 8; s++) input_set_pad(s, kSeatWord[s]);
    }

    Snes *snes = nullptr;
};

TEST_F(JoypadTest, SerialReadShiftsButtonsInConsoleOrderThenOnes) {
    input_set_pad(0, JOY_B | JOY_START | JOY_RIGHT | JOY_X | JOY_R);
    strobe();
    const int expected[16] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0};
    for (int n = 0; n < 16; n++) EXPECT_EQ(read(0x4016), expected[n]) << "read " << n;
    for (int n = 0; n < 3; n++) EXPECT_EQ(read(0x4016), 1);
    EXPECT_EQ(snes->joy_serial1, 16);
    EXPECT_EQ(snes->joy_latch1, JOY_B | JOY_START | JOY_RIGHT | JOY_X | JOY_R);
}

TEST_F(JoypadTest, StrobeHighAnswersLiveBAndLatchesOnEveryHighWrite) {
    input_set_pad(1, JOY_B);
    write(0x4016, 1);
    EXPECT_EQ(read(0x4017), 1);
    EXPECT_EQ(read(0x4017), 1);  // no shifting while the strobe is high
    input_set_pad(1, JOY_A);
    EXPECT_EQ(read(0x4017), 0);
    write(0x4016, 1);  // a second high write latches the new word
    EXPECT_EQ(snes->joy_latch2, JOY_A);
    write(0x4016, 0);
    input_set_pad(1, JOY_Y);
    write(0x4016, 0);  // 0 after 0: no latch
    EXPECT_EQ(snes->joy_latch2, JOY_A);
}

TEST_F(JoypadTest, OppositeDirectionsCancel) {
    input_set_pad(0, JOY_LEFT | JOY_RIGHT | JOY_A);
    EXPECT_EQ(snes->pad1, JOY_A);
    input_set_pad(1, JOY_UP | JOY_DOWN | JOY_LEFT);
    EXPECT_EQ(snes->pad2, JOY_LEFT);
}

TEST_F(JoypadTest, AutoRegistersFollowTheLivePadsWithoutMultitap) {
    input_set_pad(0, JOY_B | JOY_A | JOY_R);
    input_set_pad(1, JOY_Y | JOY_L);
    EXPECT_EQ(read(0x4219), 0x80);
    EXPECT_EQ(read(0x4218), 0x90);
    EXPECT_EQ(read(0x421B), 0x40);
    EXPECT_EQ(read(0x421A), 0x20);
    for (uint16_t a = 0x421C; a <= 0x421F; a++) EXPECT_EQ(read(a), 0);
    EXPECT_EQ(joypad_reverse16(0x0001, 1), 0x80);
    EXPECT_EQ(joypad_reverse16(0x0001, 0), 0x00);
}

// Every port arrangement and select-line state: which seat each data line
// shifts out, and what the automatic read leaves in $4218-$421F.
TEST_F(JoypadTest, SeatsReachTheirDataLinesAndAutoRegisters) {
    struct Case {
        const char *name;
        int tap1, tap2;
        uint8_t wrio;
        int seat_count;
        int seat[2][2];  // [port][line], -1 = no seat
    };
    const Case cases[] = {
        {"no multitap", 0, 0, 0xC0, 2, {{0, -1}, {1, -1}}},
        {"multitap on port 1, select high", 1, 0, 0xC0, 5, {{0, 1}, {4, -1}}},
        {"multitap on port 1, select low", 1, 0, 0x80, 5, {{2, 3}, {4, -1}}},
        {"multitap on port 2, select high", 0, 1, 0xC0, 5, {{0, -1}, {1, 2}}},
        {"multitap on port 2, select low", 0, 1, 0x40, 5, {{0, -1}, {3, 4}}},
        {"both multitaps, select high", 1, 1, 0xC0, 8, {{0, 1}, {4, 5}}},
        {"both multitaps, select low", 1, 1, 0x00, 8, {{2, 3}, {6, 7}}},
    };
    for (const Case &c : cases) {
        joypad_set_multitap(0, c.tap1);
        joypad_set_multitap(1, c.tap2);
        snes_reset(snes, 1);
        EXPECT_EQ(joypad_seat_count(), c.seat_count) << c.name;
        EXPECT_EQ(input_seat_count(), c.seat_count) << c.name;
        set_all_seats();
        write(0x4201, c.wrio);
        EXPECT_EQ(read(0x4213), c.wrio) << c.name;

        strobe();
        for (int port = 0; port < 2; port++) {
            Shifted s = shift(port ? 0x4017 : 0x4016);
            for (int line = 0; line < 2; line++) {
                int seat = c.seat[port][line];
                EXPECT_EQ(joypad_seat_for_line(port, line), seat) << c.name;
                EXPECT_EQ(s.line[line], seat < 0 ? 0 : kSeatWord[seat]) << c.name << " port " << port << " line " << line;
                // Seventeenth bit: the multitap's presence bit, a pad's 1, nothing without a seat.
                int after = seat < 0 ? 0 : 1;
                EXPECT_EQ(s.after >> line & 1, after) << c.name << " port " << port << " line " << line;
            }
        }

        joypad_auto_read(snes);
        uint16_t expected[4];
        expected[0] = reversed(kSeatWord[c.seat[0][0]]);
        expected[1] = reversed(kSeatWord[c.seat[1][0]]);
        expected[2] = c.tap1 ? reversed(kSeatWord[c.seat[0][1]]) : 0;
        expected[3] = c.tap2 ? reversed(kSeatWord[c.seat[1][1]]) : 0;
        for (int r = 0; r < 4; r++) {
            uint16_t got = static_cast<uint16_t>(read(0x4218 + 2 * r) | read(0x4219 + 2 * r) << 8);
            EXPECT_EQ(got, expected[r]) << c.name << " $" << std::hex << 0x4218 + 2 * r;
        }
        EXPECT_EQ(snes->joy_serial1, 16);
    }
}

TEST_F(JoypadTest, MultitapAnswersItsPresenceWhileStrobed) {
    joypad_set_multitap(1, 1);
    write(0x4201, 0x80);
    write(0x4016, 1);
    EXPECT_EQ(read(0x4017), 0x02);
    EXPECT_EQ(read(0x4016) & 1, 0);  // a pad on port 1 with B released
}

// Each half of a multitap keeps its own shift position, so a title can
// switch the select line part way through and come back where it left off.
TEST_F(JoypadTest, MultitapHalvesShiftWithSeparateCounters) {
    joypad_set_multitap(1, 1);
    snes_reset(snes, 1);
    set_all_seats();
    write(0x4201, 0x80);  // port 2 select high: seats 1 and 2
    strobe();
    uint16_t line[2] = {0, 0};
    for (int n = 0; n < 5; n++) {
        uint8_t v = read(0x4017);
        line[0] = static_cast<uint16_t>(line[0] | (v & 1) << n);
        line[1] = static_cast<uint16_t>(line[1] | (v >> 1 & 1) << n);
    }
    write(0x4201, 0x00);  // select low: seats 3 and 4 from their first bit
    Shifted low = shift(0x4017);
    EXPECT_EQ(low.line[0], kSeatWord[3]);
    EXPECT_EQ(low.line[1], kSeatWord[4]);
    EXPECT_EQ(low.after, 0x03);  // both seats present
    write(0x4201, 0x80);  // back to the high half at bit 5
    for (int n = 5; n < 16; n++) {
        uint8_t v = read(0x4017);
        line[0] = static_cast<uint16_t>(line[0] | (v & 1) << n);
        line[1] = static_cast<uint16_t>(line[1] | (v >> 1 & 1) << n);
    }
    EXPECT_EQ(line[0], kSeatWord[1]);
    EXPECT_EQ(line[1], kSeatWord[2]);
    EXPECT_EQ(snes->joy_serial2, 0);  // the console's counter follows plain pads only
}

TEST_F(JoypadTest, WithAMultitapAutoRegistersWaitForTheFirstRead) {
    joypad_set_multitap(0, 1);
    snes_reset(snes, 1);
    set_all_seats();
    write(0x4201, 0xC0);
    EXPECT_EQ(read(0x4219), 0);
    // The timing engine starts the read at line 225 when $4200 bit 0 is set.
    write(0x4200, 0x01);
    snes_run_clocks_rel(snes, 225 * SNES_CLOCKS_PER_LINE + 8);
    EXPECT_EQ(read(0x4212) & 1, 1);
    uint16_t got = static_cast<uint16_t>(read(0x4218) | read(0x4219) << 8);
    EXPECT_EQ(got, reversed(kSeatWord[0]));
    got = static_cast<uint16_t>(read(0x421C) | read(0x421D) << 8);
    EXPECT_EQ(got, reversed(kSeatWord[1]));
}

TEST_F(JoypadTest, ResetKeepsTheMultitapAndSectionRoundTrips) {
    joypad_set_multitap(1, 1);
    EXPECT_EQ(joypad_reset(), 5);
    EXPECT_EQ(joypad_multitap_enabled(1), 1);
    EXPECT_EQ(joypad_multitap_enabled(0), 0);
    EXPECT_EQ(joypad_multitap_enabled(7), 0);
    set_all_seats();
    write(0x4201, 0x40);
    strobe();
    read(0x4017);
    joypad_auto_read(snes);

    std::vector<uint8_t> image(58 + 4, 0xEE);
    StateStream out;
    state_stream_buffer(&out, image.data(), image.size(), 1);
    joypad_save_load(&out);
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.position, 58u);
    EXPECT_EQ(image[0], kSeatWord[0] & 0xFF);  // seat 0, little-endian
    EXPECT_EQ(image[3], kSeatWord[1] >> 8);
    EXPECT_EQ(image[25], 1);                   // multitap on port 2
    EXPECT_EQ(image[26], 1);                   // port 1 select line
    EXPECT_EQ(image[56], 1);                   // auto_valid

    joypad_set_multitap(1, 0);
    joypad_reset();
    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    joypad_save_load(&in);
    ASSERT_FALSE(in.error);
    EXPECT_EQ(joypad_multitap_enabled(1), 1);
    std::vector<uint8_t> again(58);
    StateStream out2;
    state_stream_buffer(&out2, again.data(), again.size(), 1);
    joypad_save_load(&out2);
    EXPECT_EQ(0, std::memcmp(again.data(), image.data(), 58));

    // A cut section leaves the live block alone.
    joypad_set_multitap(1, 0);
    StateStream cut;
    state_stream_buffer(&cut, image.data(), 20, 0);
    joypad_save_load(&cut);
    EXPECT_TRUE(cut.error);
    EXPECT_EQ(joypad_multitap_enabled(1), 0);
}

TEST_F(JoypadTest, OutOfRangeSeatsAndPortsAreIgnored) {
    joypad_set_buttons(8, 0xFFF);
    joypad_set_buttons(-1, 0xFFF);
    joypad_set_multitap(2, 1);
    EXPECT_EQ(joypad_seat_count(), 2);
    EXPECT_EQ(joypad_serial_read(snes, 2), 1);
    EXPECT_EQ(joypad_serial_read(nullptr, 0), 1);
}

}  // namespace
