// DSP-1: the built-in command protocol (handshake flags, busy delays, polls
// without clock progress, the raster, the stop), the fixed-point arithmetic,
// the save-state section, the firmware interpreter on hand-encoded firmware,
// firmware loading, and the chip's clock on a cartridge across a reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "play/savestate.h"
#include "runtime/coproc/dsp1.h"
#include "runtime/core/cart.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"
#include "support/test_files.h"

namespace {

// Tests the emulated DSP-1 at rising distance: through its two host registers, through direct
// calls to its arithmetic and save-state routines, through firmware run by the interpreter, then
// behind a cartridge and inside a booted console. Dsp1Chip drives one Dsp1State as the host CPU
// would, polling status, moving a private master clock and transferring one byte at a time;
// LleChip adds hand-encoded firmware to it. Expected raster lines come from dsp1_hle_compute on a
// copy of the projection or on one the test set up, so the register path is checked against the
// plain arithmetic. Chip time moves only when a run is granted up to a later master clock, and the
// fraction of a cycle left over stays in clock_remainder. Tests that expect messages capture
// stderr around the accesses that print them.
constexpr uint64_t kFrameMasterClocks = 357368;

// Master clocks that grant exactly n more DSP cycles.
uint64_t master_for_cycles(const Dsp1State *s, uint64_t n) {
    // Works in units of 1/DSP1_CLOCK_DENOMINATOR of a DSP cycle, where each master clock adds
    // DSP1_CLOCK_NUMERATOR units to the remainder. The division rounds up so the n-th cycle is
    // really reached. A master clock is worth only about 0.35 cycle, so the rounding can't grant
    // cycle n + 1.
    uint64_t need = n * DSP1_CLOCK_DENOMINATOR;
    // The carried remainder may already cover the need, as with n = 0. Without this exit the
    // unsigned subtraction below would wrap to a huge clock count.
    if (need <= s->clock_remainder) return 0;
    return (need - s->clock_remainder + DSP1_CLOCK_NUMERATOR - 1) / DSP1_CLOCK_NUMERATOR;
}

// Owns one chip record and the master clock it is run against. The test body plays the host:
// nothing in the chip advances unless cycles() is called, so delays can be counted exactly.
struct Dsp1Chip {
    Dsp1State *s;
    uint64_t clock = 1000;
    // hle 1 selects the built-in commands and 0 the firmware interpreter. The chip's clock
    // position is set to the same start as the local clock, otherwise the first run would also
    // grant the cycles for the 1000 clocks before it.
    explicit Dsp1Chip(int hle) : s(dsp1_create(hle)) { s->clock_position = clock; }
    ~Dsp1Chip() { dsp1_destroy(s); }
    void cycles(uint64_t n) {
        // The amount depends on the remainder left by the previous run, so it is worked out anew
        // on each call and not kept as a fixed clocks-per-cycle figure.
        clock += master_for_cycles(s, n);
        dsp1_run_to_clock(s, clock);
    }
    // Register 1 is status and register 0 is data. The status bits used here are $80 for RQM
    // (ready for a transfer), $10 for the second byte of a word and $04 for 8-bit transfers, so
    // $84 means ready for a command byte and $90 means the high byte is next.
    uint8_t status() { return dsp1_read(s, 1); }
    uint8_t read() { return dsp1_read(s, 0); }
    void write(uint8_t v) { dsp1_write(s, 0, v); }
    // The S-CPU's side: wait for RQM (advancing the clock), then transfer.
    void wait_ready() {
        // The limit turns a chip that never raises RQM into a test failure instead of a hang. It
        // is far above the longest delay tested here, 529 cycles.
        for (int i = 0; i < 10000 && !(status() & 0x80); i++) cycles(1);
        // A failed ASSERT returns from this helper only; the caller goes on with its transfer, so
        // later failures in the same test may just follow from this one.
        ASSERT_TRUE(status() & 0x80);
    }
    void send_byte(uint8_t v) {
        wait_ready();
        write(v);
    }
    void send_word(uint16_t v) {
        // Words cross the 8-bit register low byte first, and RQM is awaited before each half.
        send_byte(uint8_t(v));
        send_byte(uint8_t(v >> 8));
    }
    uint16_t receive_word() {
        wait_ready();
        uint16_t low = read();
        wait_ready();
        // The low byte must be read in a statement of its own: with both reads in one expression
        // their order would not be fixed, and each read moves the chip on to its next byte.
        return uint16_t(low | read() << 8);
    }
    // Runs a whole command: code byte, parameter words, then the given number of result words. It
    // returns right after the last result byte, while the chip's closing delay is still running,
    // and several tests depend on that.
    std::vector<uint16_t> command(uint8_t code, std::vector<uint16_t> params, int results) {
        send_byte(code);
        for (uint16_t p : params) send_word(p);
        std::vector<uint16_t> out;
        for (int i = 0; i < results; i++) out.push_back(receive_word());
        return out;
    }
};

// ---- built-in protocol ------------------------------------------------------

TEST(Dsp1Hle, ResetShowsReadyForACommandByteAndStatusWritesChangeNothing) {
    Dsp1Chip chip(1);
    EXPECT_EQ(chip.status(), 0x84);
    dsp1_write(chip.s, 1, 0x00);
    dsp1_write(chip.s, 1, 0xFF);
    EXPECT_EQ(chip.status(), 0x84);
    EXPECT_EQ(chip.s->hle.phase, DSP1_PHASE_IDLE);
    // A null chip must be tolerated by all three entry points: the read gives 0, the write and the
    // run do nothing.
    EXPECT_EQ(dsp1_read(nullptr, 0), 0);
    dsp1_write(nullptr, 0, 1);
    dsp1_run_to_clock(nullptr, 5);
}

// One multiply, step by step: every handshake state and delay the S-CPU sees.
TEST(Dsp1Hle, StatusSequenceAroundOneMultiply) {
    Dsp1Chip chip(1);
    chip.write(0x00);
    EXPECT_EQ(chip.status(), 0x00);  // parameters next, busy for 2 cycles
    chip.cycles(1);
    EXPECT_EQ(chip.status(), 0x00);
    chip.cycles(1);
    EXPECT_EQ(chip.status(), 0x80);
    chip.write(0x00);
    EXPECT_EQ(chip.status(), 0x90);  // low byte taken, high byte next
    chip.write(0x40);
    EXPECT_EQ(chip.status(), 0x00);
    // This spends exactly the two busy cycles that follow a full parameter word, so the next byte
    // is written as soon as the chip can take it.
    chip.cycles(2);
    chip.write(0x00);
    chip.cycles(1);
    chip.write(0x20);  // $4000 x $2000
    EXPECT_EQ(chip.status(), 0x00);
    // The multiply takes 4 cycles. Three of them leave RQM clear, and the single cycle granted
    // after the early read completes the delay.
    chip.cycles(3);
    EXPECT_EQ(chip.status(), 0x00);
    EXPECT_EQ(chip.read(), 0x00) << "no result before the delay runs out";
    chip.cycles(1);
    EXPECT_EQ(chip.status(), 0x80);
    // $4000 x $2000 is $08000000, and shifted right by 15 that is $1000, so the bytes read are $00
    // and then $10.
    EXPECT_EQ(chip.read(), 0x00);
    EXPECT_EQ(chip.status(), 0x90);
    EXPECT_EQ(chip.read(), 0x10);
    EXPECT_EQ(chip.status(), 0x04);  // done, 8-bit again, busy for 3 cycles
    chip.cycles(2);
    EXPECT_EQ(chip.status(), 0x04);
    chip.cycles(1);
    EXPECT_EQ(chip.status(), 0x84);
}

// Code that polls the data register without the clock moving still sees the
// result: each such access takes 6 cycles off the delay.
TEST(Dsp1Hle, PollingWithNoClockProgress) {
    // zero_reads is the number of polls that must still come back 0. For a delay of 40, six polls
    // remove 36 and the seventh reaches 42, so the seventh returns data; for 65, ten remove 60 and
    // the eleventh reaches 66.
    struct Case { uint8_t command; std::vector<uint16_t> params; int zero_reads; uint8_t first_byte; };
    const Case cases[] = {
        {0x00, {0x4000, 0x2000}, 0, 0x00},   // delay 4: the first poll finds it
        {0x10, {0x0000, 0x0000}, 6, 0xFF},   // delay 40
        {0x28, {0, 0, 0x4000}, 10, 0xFF},    // delay 65
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        Dsp1Chip chip(1);
        chip.write(c.command);
        for (uint16_t p : c.params) {
            // The parameter bytes go in without any wait or clock step, so the busy time after
            // each word also has to give way to accesses alone.
            chip.write(uint8_t(p));
            chip.write(uint8_t(p >> 8));
        }
        for (int i = 0; i < c.zero_reads; i++) ASSERT_EQ(chip.read(), 0) << "poll " << i;
        EXPECT_EQ(chip.read(), c.first_byte);
    }
}

TEST(Dsp1Hle, CommandsThroughTheRegisters) {
    struct Case { uint8_t command; std::vector<uint16_t> params; std::vector<uint16_t> results; };
    // The $0C row turns a vector by angle 0, yet $1000 comes back as $0FFF: cosine of 0 is $7FFF,
    // not a full 1.0, and the product is truncated. In the $04 row the angle $2000 is an eighth of
    // a turn, so both results are 23170 x $4000 >> 15 = $2D41.
    const Case cases[] = {
        {0x00, {0x4000, 0x2000}, {0x1000}},
        {0x20, {0x4000, 0x4001}, {0x2001}},
        {0x10, {0x0000, 0x0000}, {0x7FFF, 47}},
        {0x28, {0, 0, 0x4000}, {0x3FFF}},
        {0x0C, {0, 0x1000, 0x2000}, {0x0FFF, 0x1FFF}},
        {0x04, {0x2000, 0x4000}, {0x2D41, 0x2D41}},
    };
    // One chip serves all the rows, so each command also proves that the one before it left the
    // protocol idle and in 8-bit mode.
    Dsp1Chip chip(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(chip.command(c.command, c.params, int(c.results.size())), c.results);
        // The last result is followed by a short busy delay, so the status is compared only once
        // RQM is back.
        chip.wait_ready();
        EXPECT_EQ(chip.status(), 0x84);
    }
    // $80: no parameters, no results, ready again after 2 cycles.
    chip.write(0x80);
    EXPECT_EQ(chip.status(), 0x04);
    chip.cycles(2);
    EXPECT_EQ(chip.status(), 0x84);
    EXPECT_EQ(chip.s->hle.phase, DSP1_PHASE_IDLE);
}

// The seven parameter words of command $02. Word 6 is the zenith angle, and $2000 lies inside the
// accepted range of plus or minus $3800; the busy delay table further down varies words 0 and 5.
const std::vector<uint16_t> kSetup = {0x0800, 0x0800, 0x0100, 0x0100, 0x0200, 0x1000, 0x2000};

TEST(Dsp1Hle, RasterKeepsProducingLinesUntilTheHostWrites) {
    Dsp1Chip chip(1);
    chip.command(0x02, kSetup, 4);
    // Copied by value so the expected lines can be computed beside the chip without touching the
    // projection it is using.
    Dsp1Projection projection = chip.s->hle.projection;
    ASSERT_TRUE(projection.valid);
    chip.send_byte(0x0A);
    chip.send_word(5);
    for (uint16_t line = 5; line < 9; line++) {
        SCOPED_TRACE(line);
        uint16_t want[4];
        int count = 0;
        const uint16_t p = line;
        ASSERT_TRUE(dsp1_hle_compute(&projection, 0x0A, &p, 1, want, 4, &count));
        // Four words make up a line, and reading the last byte of the fourth is what starts the
        // next line. The delay and the line number are therefore checked at once, before the clock
        // moves.
        for (uint16_t w : want) EXPECT_EQ(chip.receive_word(), w);
        // The next line comes 121 cycles after the last byte.
        EXPECT_EQ(chip.s->hle.busy_delay, 121u);
        EXPECT_EQ(chip.s->hle.params[0], line + 1);
    }
    // A write during the result phase counts as a result byte and ends the
    // command after this line.
    chip.wait_ready();
    chip.write(0x00);
    // A line is 8 bytes. The write above used up the first, so seven reads finish the line and the
    // raster ends there instead of moving on to another line.
    for (int i = 0; i < 7; i++) {
        chip.wait_ready();
        chip.read();
    }
    // The normal closing delay of 3 cycles follows, then the chip must accept an ordinary command
    // again.
    chip.cycles(3);
    EXPECT_EQ(chip.status(), 0x84);
    EXPECT_EQ(chip.s->hle.phase, DSP1_PHASE_IDLE);
    EXPECT_EQ(chip.command(0x00, {0x4000, 0x4000}, 1)[0], 0x2000);
}

TEST(Dsp1Hle, UnknownCommandStopsWithTheTraceDumpAndReadsZeroFromThenOn) {
    Dsp1Chip chip(1);
    chip.command(0x00, {0x4000, 0x2000}, 1);
    // Written while the 3-cycle delay after the last result still runs: the
    // stop must keep that delay from raising RQM later.
    chip.cycles(1);
    EXPECT_EQ(chip.s->hle.busy_delay, 2u);
    testing::internal::CaptureStderr();
    chip.write(0x05);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dsp1] HLE stopped on unsupported or invalid command 05; rebuild with "
                       "TALVEX_DSP1_IMPL=LLE and provide firmware\n"),
              std::string::npos)
        << err;
    // Eight accesses: the command, four parameter bytes, two result bytes
    // and the $05, all in the dump, oldest first.
    EXPECT_NE(err.find("[dsp1-host] master="), std::string::npos);
    // A write line shows the state before the write took effect, here still idle with status 84,
    // while the read lines below show the state after the read: the first result byte leaves
    // status 90 and output_byte=1.
    EXPECT_NE(err.find(" W=00 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" R=00 sr=90 phase=2 command=00 input_byte=0 output_byte=1\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" R=10 sr=04 phase=0 command=00 input_byte=0 output_byte=0\n"), std::string::npos) << err;
    EXPECT_LT(err.find(" W=00 sr=84"), err.find(" W=05 "));
    // Counting the line ends also proves that status reads are not recorded. wait_ready polled the
    // status register many times during the command, and none of those polls may appear in the
    // dump.
    size_t lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, 9u);  // eight accesses including the $05, then the message
    EXPECT_EQ(chip.status(), 0x04);
    // Far longer than the 2 cycles that were still pending, so a delay left running would show up
    // here as RQM set.
    chip.cycles(1000);
    EXPECT_EQ(chip.status(), 0x04);
    // These would be a valid command and its data on a running chip. Once stopped, the chip
    // ignores them, and the stopped command number must stay 05 until a reset.
    for (uint8_t v : {0x00, 0x40, 0x80}) chip.write(v);
    for (int i = 0; i < 8; i++) EXPECT_EQ(chip.read(), 0);
    EXPECT_EQ(chip.s->hle.stopped_command, 0x05);
    dsp1_reset(chip.s);
    EXPECT_EQ(chip.status(), 0x84);
}

TEST(Dsp1Hle, ProjectionSetUpAcceptsZenithUpTo3800) {
    struct Case { uint16_t zenith; bool works; };
    // Zenith is signed: $C800 is -$3800 and $C7FF is -$3801. Each pair of rows straddles one end
    // of the accepted range by a single step.
    for (Case c : {Case{0x3800, true}, Case{0xC800, true}, Case{0x3801, false}, Case{0xC7FF, false}}) {
        SCOPED_TRACE(c.zenith);
        Dsp1Chip chip(1);
        std::vector<uint16_t> params = kSetup;
        params[6] = c.zenith;
        testing::internal::CaptureStderr();
        chip.send_byte(0x02);
        // The set-up is computed when the last parameter byte arrives, so a refused zenith stops
        // the chip inside this loop, after its final wait for RQM. Capture has to start before the
        // loop for that reason.
        for (uint16_t p : params) chip.send_word(p);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.works) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(chip.s->hle.phase, DSP1_PHASE_OUTPUT);
            EXPECT_TRUE(chip.s->hle.projection.valid);
        } else {
            EXPECT_NE(err.find("[dsp1] HLE stopped on unsupported or invalid command 02; "), std::string::npos);
            EXPECT_EQ(chip.s->hle.phase, DSP1_PHASE_STOPPED);
            EXPECT_EQ(chip.status(), 0x04);
        }
        // The parameters are kept as the last set-up even when the zenith is refused.
        EXPECT_EQ(chip.s->hle.last_setup[6], c.zenith);
    }
}

TEST(Dsp1Hle, ProjectionAndRasterStopBeforeASetUp) {
    for (uint8_t command : {0x06, 0x0A}) {
        SCOPED_TRACE(command);
        Dsp1Chip chip(1);
        int params = 0;
        // The table supplies how many words to send, as the stop comes only once the parameters
        // are complete. Passing null skips the result count.
        ASSERT_TRUE(dsp1_hle_word_counts(command, &params, nullptr));
        testing::internal::CaptureStderr();
        chip.send_byte(command);
        for (int i = 0; i < params; i++) chip.send_word(0x0100);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(chip.s->hle.phase, DSP1_PHASE_STOPPED);
        EXPECT_NE(err.find("invalid command"), std::string::npos);
    }
}

TEST(Dsp1Hle, BusyDelaysOfSetUpAndProjectByParameters) {
    // p0, p1 and p5 are words 0, 1 and 5 of the current command, while s0 and s5 are words 0 and 5
    // of the last set-up. Command $02 is timed by its own words; command $06 also depends on the
    // set-up before it. Several rows sit on either side of a limit, such as p1 $0B0F for 336
    // cycles against $0B10 for 334.
    struct Case { uint8_t command; uint16_t p0, p1, p5; uint16_t s0, s5; uint32_t delay; };
    const Case cases[] = {
        {0x02, 0x0880, 0, 0, 0, 0, 529},
        {0x02, 0x0800, 0, 0, 0, 0, 483},
        {0x02, 0x1234, 0, 0x8000, 0, 0, 503},
        {0x02, 0x0EE0, 0, 0x8000, 0, 0, 505},
        {0x02, 0x0EE0, 0, 0x00C0, 0, 0, 517},
        {0x02, 0x0EE0, 0, 0x0001, 0, 0, 521},
        {0x06, 0x0000, 0x0B0F, 0, 0x0800, 0, 336},
        {0x06, 0x0000, 0x0B10, 0, 0x0800, 0, 334},
        {0x06, 0x0430, 0, 0, 0x0EE0, 0x00C0, 327},
        {0x06, 0x0100, 0, 0, 0x0EE0, 0x8000, 339},
        {0x06, 0x0000, 0, 0, 0x0EE0, 0x0001, 334},
        {0x06, 0x0E60, 0x0080, 0, 0x0EE0, 0x00C0, 351},
        {0x06, 0x0E60, 0x007F, 0, 0x0EE0, 0x00C0, 353},
        {0x06, 0x0E60, 0, 0, 0x0EE0, 0x8000, 353},
        {0x06, 0x0E60, 0, 0, 0x0EE0, 0x0001, 356},
        {0x06, 0x0EE0, 3024, 0, 0x0EE0, 0x00C0, 346},
        {0x06, 0x0EE0, 2832, 0, 0x0EE0, 0x00C0, 346},
        {0x06, 0x0EE0, 2640, 0, 0x0EE0, 0x00C0, 342},
        {0x06, 0x0EE0, 1, 0, 0x0EE0, 0x00C0, 344},
        {0x06, 0x0EE0, 1, 0, 0x0EE0, 0x8000, 321},
        {0x06, 0x0EE0, 3024, 0, 0x0EE0, 0x0001, 298},
        {0x06, 0x0EE0, 1, 0, 0x0EE0, 0x0001, 338},
        {0x06, 0x0431, 0, 0, 0x0EE0, 0x00C0, 338},
        {0x06, 0x0000, 0, 0, 0x0123, 0, 338},
    };
    Dsp1Chip chip(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << " p0=" << c.p0 << " p1=" << c.p1);
        Dsp1HleBlock &h = chip.s->hle;
        // The fields are filled in directly and no command is run, so both arrays are cleared
        // first. Otherwise words from the previous row could take part in choosing the delay.
        std::memset(h.params, 0, sizeof h.params);
        std::memset(h.last_setup, 0, sizeof h.last_setup);
        h.command = c.command;
        h.params[0] = c.p0;
        h.params[1] = c.p1;
        h.params[5] = c.p5;
        h.last_setup[0] = c.s0;
        h.last_setup[5] = c.s5;
        EXPECT_EQ(dsp1_hle_command_delay(chip.s), c.delay);
    }
}

// ---- arithmetic -------------------------------------------------------------

TEST(Dsp1Math, CommandResults) {
    struct Case { uint8_t command; std::vector<uint16_t> params; std::vector<uint16_t> results; };
    // Products are shifted right by 15 and kept to 16 bits. The $08 row adds three squares of
    // $10000000 each and doubles the sum to $60000000, giving low word $0000 and then high word
    // $6000. The $18 row is $10000000 - $04000000 = $0C000000, which shifts down to $1800. The $10
    // rows give mantissa and exponent: $2000 is 0.25, and its inverse 4 comes out as $7FFF with
    // exponent 2.
    const Case cases[] = {
        {0x00, {0x4000, 0x4000}, {0x2000}},
        {0x00, {0x8000, 0x8000}, {0x8000}},  // -1 x -1 keeps 16 bits
        {0x20, {0x4000, 0x4000}, {0x2001}},
        {0x20, {0x4000, 0x4001}, {0x2001}},  // OR, not add
        {0x10, {0x0000, 0x0000}, {0x7FFF, 47}},
        {0x10, {0x4000, 0x0000}, {0x7FFF, 1}},
        {0x10, {0xC000, 0x0000}, {0xC000, 2}},
        {0x10, {0x2000, 0x0000}, {0x7FFF, 2}},
        {0x28, {0, 0, 0}, {0}},
        {0x28, {0, 0, 0x4000}, {0x3FFF}},
        {0x28, {0x0300, 0x0400, 0}, {0x04E6}},  // 1254: nodes 25 and 26 with bit 9 of v set
        {0x08, {0x4000, 0x4000, 0x4000}, {0x0000, 0x6000}},
        {0x18, {0x4000, 0, 0, 0x2000}, {0x1800}},
        {0x0C, {0, 0x1000, 0x2000}, {0x0FFF, 0x1FFF}},
        {0x04, {0x2000, 0x4000}, {0x2D41, 0x2D41}},
        {0x80, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.command));
        uint16_t out[4] = {};
        // Starts at -1 so that a count left unwritten can't pass for the 0 results of command $80.
        int count = -1;
        // These commands must work without a projection, hence the null.
        ASSERT_TRUE(dsp1_hle_compute(nullptr, c.command, c.params.data(), int(c.params.size()), out, 4, &count));
        ASSERT_EQ(count, int(c.results.size()));
        EXPECT_EQ(std::vector<uint16_t>(out, out + count), c.results);
    }
}

TEST(Dsp1Math, Failures) {
    // Zeroed, so its valid flag is clear; the $06 case at the end relies on that.
    Dsp1Projection p{};
    // The first three words are -1.0 each. Their squares add up to 3 x $40000000 = $C0000000,
    // which is more than a signed 32-bit sum can hold, and the $28 case must refuse it.
    uint16_t params[7] = {0x8000, 0x8000, 0x8000}, out[4];
    int count = 0;
    EXPECT_FALSE(dsp1_hle_compute(&p, 0x05, params, 0, out, 4, &count)) << "unknown command";
    EXPECT_FALSE(dsp1_hle_compute(&p, 0x00, params, 3, out, 4, &count)) << "wrong parameter count";
    EXPECT_FALSE(dsp1_hle_compute(&p, 0x0A, params, 1, out, 3, &count)) << "too little room";
    EXPECT_FALSE(dsp1_hle_compute(&p, 0x00, nullptr, 2, out, 4, &count)) << "no parameters";
    EXPECT_FALSE(dsp1_hle_compute(&p, 0x00, params, 2, nullptr, 4, &count)) << "no results";
    EXPECT_FALSE(dsp1_hle_compute(nullptr, 0x02, params, 7, out, 4, &count)) << "no projection";
    EXPECT_FALSE(dsp1_hle_compute(&p, 0x28, params, 3, out, 4, &count)) << "square sum overflowed";
    EXPECT_FALSE(dsp1_hle_compute(&p, 0x06, params, 3, out, 4, &count)) << "no valid set-up";
}

TEST(Dsp1Math, SineAndCosineEdges) {
    EXPECT_EQ(dsp1_sin(0x4000), 32767);
    EXPECT_EQ(dsp1_sin(int16_t(0x8000)), 0);
    // A quarter turn is $4000 and a half turn is $8000. The negative peak reaches -32768 while the
    // positive one stops at 32767, the largest value 16 bits can hold.
    EXPECT_EQ(dsp1_cos(int16_t(0x8000)), -32768);
    EXPECT_EQ(dsp1_cos(0), 32767);
    EXPECT_EQ(dsp1_sin(0), 0);
    // $4000 and $8000 are left out on purpose. Negating $8000 as a 16-bit angle gives $8000 again,
    // and the coarse table holds 32767 at a quarter turn but -32768 at three quarters, so exact
    // mirror symmetry can't be expected there.
    for (int16_t a : {1, 0x00FF, 0x1234, 0x3FFF, 0x4001, 0x7FFF}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(dsp1_sin(int16_t(-a)), -dsp1_sin(a));
        EXPECT_EQ(dsp1_cos(int16_t(-a)), dsp1_cos(a));
    }
}

// The coarse sine comes from the C library's sin; these values freeze it so
// that a library change that moves a truncated value is noticed.
TEST(Dsp1Math, CoarseSineTableIsFrozen) {
    // Entry i is the sine of i/256 of a turn times 32768, cut toward zero: entry 2 is 1607.8 and
    // is stored as 1607, and its mirror is -1607. Only the peak at entry 64 is held down to 32767.
    const int16_t expected[256] = {
    0, 804, 1607, 2410, 3211, 4011, 4808, 5602, 6392, 7179, 7961, 8739, 9512, 10278, 11039, 11793,
    12539, 13278, 14010, 14732, 15446, 16151, 16846, 17530, 18204, 18868, 19519, 20159, 20787, 21403, 22005, 22594,
    23170, 23732, 24279, 24812, 25330, 25832, 26319, 26790, 27245, 27684, 28106, 28511, 28898, 29269, 29621, 29956,
    30273, 30572, 30852, 31114, 31357, 31581, 31785, 31971, 32138, 32285, 32413, 32521, 32610, 32679, 32728, 32758,
    32767, 32758, 32728, 32679, 32610, 32521, 32413, 32285, 32138, 31971, 31785, 31581, 31357, 31114, 30852, 30572,
    30273, 29956, 29621, 29269, 28898, 28511, 28106, 27684, 27245, 26790, 26319, 25832, 25330, 24812, 24279, 23732,
    23170, 22594, 22005, 21403, 20787, 20159, 19519, 18868, 18204, 17530, 16846, 16151, 15446, 14732, 14010, 13278,
    12539, 11793, 11039, 10278, 9512, 8739, 7961, 7179, 6392, 5602, 4808, 4011, 3211, 2410, 1607, 804,
    0, -804, -1607, -2410, -3211, -4011, -4808, -5602, -6392, -7179, -7961, -8739, -9512, -10278, -11039, -11793,
    -12539, -13278, -14010, -14732, -15446, -16151, -16846, -17530, -18204, -18868, -19519, -20159, -20787, -21403, -22005, -22594,
    -23170, -23732, -24279, -24812, -25330, -25832, -26319, -26790, -27245, -27684, -28106, -28511, -28898, -29269, -29621, -29956,
    -30273, -30572, -30852, -31114, -31357, -31581, -31785, -31971, -32138, -32285, -32413, -32521, -32610, -32679, -32728, -32758,
    -32768, -32758, -32728, -32679, -32610, -32521, -32413, -32285, -32138, -31971, -31785, -31581, -31357, -31114, -30852, -30572,
    -30273, -29956, -29621, -29269, -28898, -28511, -28106, -27684, -27245, -26790, -26319, -25832, -25330, -24812, -24279, -23732,
    -23170, -22594, -22005, -21403, -20787, -20159, -19519, -18868, -18204, -17530, -16846, -16151, -15446, -14732, -14010, -13278,
    -12539, -11793, -11039, -10278, -9512, -8739, -7961, -7179, -6392, -5602, -4808, -4011, -3211, -2410, -1607, -804,
    };
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        // From i = 128 on, the shifted index becomes a negative 16-bit angle, so the second half
        // of the table covers the lookup of negative angles.
        EXPECT_EQ(dsp1_sin_coarse(int16_t(i << 8)), expected[i]);
        EXPECT_EQ(dsp1_sin_coarse(int16_t(i << 8 | 0x7F)), expected[i]) << "the low byte is ignored";
    }
}

TEST(Dsp1Math, InverseNormalizeAndSquareRootNodes) {
    struct Case { int16_t mantissa, exponent, out_mantissa, out_exponent; };
    // A value is mantissa / 32768 times 2 to the exponent. $1000 is 0.125, so its inverse 8
    // appears as $7FFF with exponent 3; $8000 is -1.0 and comes back as -0.5 with exponent 1. Zero
    // has no inverse and gives the largest mantissa with exponent 47.
    const Case cases[] = {
        {0, 0, 0x7FFF, 47},
        {0x4000, 0, 0x7FFF, 1},
        {-0x4000, 0, int16_t(0xC000), 2},
        {0x1000, 0, 0x7FFF, 3},
        {int16_t(0x8000), 0, int16_t(-0x4000), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mantissa);
        int16_t m = 0, e = 0;
        dsp1_inverse(c.mantissa, c.exponent, &m, &e);
        EXPECT_EQ(m, c.out_mantissa);
        EXPECT_EQ(e, c.out_exponent);
    }
    int16_t m, e;
    // $0100 needs six left shifts to reach $4000, and each shift lowers the exponent by one. For
    // -1 it takes fifteen, so exponent 3 ends at -12.
    dsp1_normalize(0x0100, 0, &m, &e);
    EXPECT_EQ(m, 0x4000);
    EXPECT_EQ(e, -6);
    dsp1_normalize(-1, 3, &m, &e);
    EXPECT_EQ(e, 3 - 15);
    // Node n stands for the square root of n/64: node 16 is 0.5 x 32767, cut to 16383, and node 64
    // is the full 32767.
    EXPECT_EQ(dsp1_sqrt_node(16), 16383);
    EXPECT_EQ(dsp1_sqrt_node(64), 32767);
}

// ---- save state -------------------------------------------------------------

std::vector<uint8_t> save_section(Dsp1State *s) {
    // First pass: with no buffer the stream only counts, and its final position gives the size for
    // the second pass. dsp1_serialize handles saving and loading alike; the last argument of
    // state_stream_buffer picks the direction, 1 to save and 0 to load.
    StateStream measure;
    state_stream_buffer(&measure, nullptr, 0, 1);
    dsp1_serialize(s, &measure);
    std::vector<uint8_t> bytes(measure.position);
    StateStream out;
    state_stream_buffer(&out, bytes.data(), bytes.size(), 1);
    dsp1_serialize(s, &out);
    return bytes;
}

// Takes its own copy of the bytes, so one image can be loaded and still be compared or used again
// by the caller.
void load_section(Dsp1State *s, std::vector<uint8_t> bytes) {
    StateStream in;
    state_stream_buffer(&in, bytes.data(), bytes.size(), 0);
    dsp1_serialize(s, &in);
    ASSERT_FALSE(in.error);
}

TEST(Dsp1State, SectionIs716BytesWithTheHleBlockLast) {
    Dsp1Chip chip(1);
    chip.command(0x02, kSetup, 4);
    std::vector<uint8_t> bytes = save_section(chip.s);
    ASSERT_EQ(bytes.size(), size_t(DSP1_STATE_BYTES));
    // The HLE block fills the last 104 bytes, 612 to 715. These offsets are the stored layout, so
    // moving a field would make existing images load wrongly even if the total size stayed the
    // same.
    const uint8_t *block = bytes.data() + 612;
    EXPECT_EQ(block[36], 1) << "projection valid";
    EXPECT_EQ(le_get16(block + 72), kSetup[0]) << "last set-up parameters";
    EXPECT_EQ(le_get16(block + 72 + 12), kSetup[6]);
    EXPECT_EQ(block[60], DSP1_PHASE_IDLE);
    EXPECT_EQ(bytes[512 + 62 + 5], 1) << "DRC in the flag bytes";
}

// A state saved in the middle of a raster and loaded into a fresh chip goes
// on with the same lines.
TEST(Dsp1State, RasterContinuesAfterALoad) {
    Dsp1Chip first(1);
    first.command(0x02, kSetup, 4);
    first.send_byte(0x0A);
    first.send_word(20);
    for (int i = 0; i < 6; i++) first.receive_word();  // a line and a half
    std::vector<uint8_t> image = save_section(first.s);
    std::vector<uint16_t> expected;
    for (int i = 0; i < 10; i++) expected.push_back(first.receive_word());

    Dsp1Chip second(1);
    // Leaves the second chip with different parameters, results and command, so a field missing
    // from the section can't match by luck of a fresh record.
    second.command(0x00, {1, 2}, 1);  // some other history
    load_section(second.s, image);
    std::vector<uint16_t> got;
    // receive_word waits for RQM, so the comparison covers the data and not the exact cycle at
    // which each byte becomes ready.
    for (int i = 0; i < 10; i++) got.push_back(second.receive_word());
    EXPECT_EQ(got, expected);
}

TEST(Dsp1State, DamagedSectionIsClampedIntoRange) {
    Dsp1Chip chip(1);
    std::vector<uint8_t> bytes = save_section(chip.s);
    // Everything past the first 512 bytes becomes $FF, which puts each index, count and pointer
    // there at its largest value. The indexes count bytes and the counts are in words, hence the
    // factor of 2 in the checks below.
    std::memset(bytes.data() + 512, 0xFF, bytes.size() - 512);
    load_section(chip.s, bytes);
    EXPECT_LE(chip.s->hle.phase, DSP1_PHASE_STOPPED);
    EXPECT_LE(chip.s->hle.result_index, 2 * chip.s->hle.result_count);
    EXPECT_LE(chip.s->hle.param_index, 2 * chip.s->hle.param_count);
    EXPECT_LE(chip.s->sp, 15);
    EXPECT_LE(chip.s->pc, 0x7FF);
    testing::internal::CaptureStderr();
    // Uses the clamped state for a while through the normal registers. Nothing is compared; an
    // index that still pointed outside its array would show up here as a crash or a memory checker
    // report. The capture only keeps stop messages out of the test output.
    for (int i = 0; i < 20; i++) {
        chip.read();
        chip.write(0x01);
        chip.cycles(200);
    }
    testing::internal::GetCapturedStderr();
}

// ---- firmware interpreter ---------------------------------------------------

// Instruction encoders.
uint32_t op_alu(unsigned dst, unsigned src, unsigned alu = 0, unsigned acc_b = 0, unsigned psel = 0,
                unsigned dpl = 0, unsigned dph = 0, unsigned rp_dec = 0) {
    // Instructions are 24 bits wide with the kind in bits 22 and 23, and 0 there is an ALU
    // operation. With every field 0 the word is a no-op, which is also what the unused zero words
    // of a firmware image decode to.
    return psel << 20 | alu << 16 | acc_b << 15 | dpl << 13 | dph << 9 | rp_dec << 8 | src << 4 | dst;
}
// A return is an ALU instruction with kind 1, so the same fields can be used on the way out.
uint32_t op_rt(uint32_t alu_op) { return 1u << 22 | alu_op; }
// The condition sits at bit 13 and the target at bit 2. A jump to 3 with J_ALWAYS is $800000 +
// $200000 + $C = $A0000C.
uint32_t op_jp(unsigned condition, unsigned target) { return 2u << 22 | condition << 13 | target << 2; }
// The 16-bit value sits at bit 6 with the destination in the low four bits: loading $BEEF into A
// encodes as $EFBBC1.
uint32_t op_ld(unsigned dst, uint16_t value) { return 3u << 22 | uint32_t(value) << 6 | dst; }

enum { D_A = 1, D_B = 2, D_DP = 4, D_RP = 5, D_DR = 6, D_SR = 7, D_SO = 8, D_K = 10, D_L = 13, D_MEM = 15 };
// Reading S_DR also raises RQM to ask the host for the next word; S_DRNF reads the same register
// without asking.
enum { S_A = 1, S_B = 2, S_DR = 8, S_DRNF = 9, S_SR = 10, S_MEM = 15 };
// The RQM conditions are mostly used on a jump to itself, which makes the firmware spin until the
// host has finished its transfer.
enum { J_ALWAYS = 0x100, J_CALL = 0x140, J_RQM_SET = 0x0BE, J_RQM_CLEAR = 0x0BC };
enum { ALU_OR = 1, ALU_ADD = 5, ALU_ADC = 7, ALU_SHL1 = 12 };

// The firmware file layout: 3-byte program words, then 2-byte data words.
std::vector<uint8_t> firmware_image(const std::vector<uint32_t> &program, const std::vector<uint16_t> &data = {}) {
    // Created zeroed at the full size because dsp1_load_firmware is given a whole image; a short
    // program leaves the rest as no-ops. Both word sizes are stored low byte first.
    std::vector<uint8_t> image(DSP1_FIRMWARE_BYTES);
    for (size_t i = 0; i < program.size(); i++)
        for (int b = 0; b < 3; b++) image[i * 3 + b] = uint8_t(program[i] >> (8 * b));
    for (size_t i = 0; i < data.size(); i++)
        for (int b = 0; b < 2; b++) image[DSP1_PROGRAM_WORDS * 3 + i * 2 + b] = uint8_t(data[i] >> (8 * b));
    return image;
}

struct LleChip : Dsp1Chip {
    explicit LleChip(const std::vector<uint32_t> &program, const std::vector<uint16_t> &data = {}) : Dsp1Chip(0) {
        std::vector<uint8_t> image = firmware_image(program, data);
        // EXPECT and not ASSERT, because ASSERT returns from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(dsp1_load_firmware(s, image.data(), image.size()));
    }
    // Runs exactly n instructions.
    void step(uint64_t n) {
        uint64_t before = s->instruction_count;
        // The interpreter executes one instruction per DSP cycle, so n cycles must raise the count
        // by n. Tests rely on this to stop between two instructions.
        cycles(n);
        EXPECT_EQ(s->instruction_count - before, n);
    }
};

TEST(Dsp1Lle, LoadsAndPointerWidths) {
    LleChip chip({op_ld(D_RP, 0xFFFF), op_ld(D_DP, 0x1234), op_ld(D_A, 0xBEEF), op_jp(J_ALWAYS, 3)},
                 {0x1111, 0x2222});
    EXPECT_EQ(chip.s->program_rom[0], op_ld(D_RP, 0xFFFF));
    EXPECT_EQ(chip.s->data_rom[1], 0x2222);
    chip.step(3);
    // RP keeps 10 bits of the value loaded and DP keeps 8, so $FFFF becomes $3FF and $1234 becomes
    // $34.
    EXPECT_EQ(chip.s->rp, 0x3FF);
    EXPECT_EQ(chip.s->dp, 0x34);
    EXPECT_EQ(chip.s->a, 0xBEEF);
    EXPECT_EQ(chip.status(), 0x00) << "all status flags clear after reset in firmware mode";
}

TEST(Dsp1Lle, DataRegisterHandshakeWithTheHost) {
    LleChip chip({op_ld(D_DR, 0x1234), op_jp(J_ALWAYS, 1)});
    chip.step(1);
    EXPECT_EQ(chip.status(), 0x80);
    EXPECT_EQ(chip.read(), 0x34);
    // In 16-bit mode RQM stays set between the two bytes and only the second-byte flag changes.
    // RQM drops after the high byte, and with the firmware parked on its own jump nothing raises
    // it again.
    EXPECT_EQ(chip.status(), 0x90);
    EXPECT_EQ(chip.read(), 0x12);
    EXPECT_EQ(chip.status(), 0x00);
}

// The firmware asks for two words, multiplies them and hands back M.
TEST(Dsp1Lle, TwoWordsComeBackMultiplied) {
    LleChip chip({
        op_alu(0, S_DR),               // 0: RQM: ask for the first word
        op_jp(J_RQM_SET, 1),           // 1: wait for it
        op_alu(D_K, S_DR),             // 2: K = DR, ask for the second
        op_jp(J_RQM_SET, 3),           // 3
        op_alu(D_L, S_DRNF),           // 4: L = DR, no request
        op_ld(D_A, 0),                 // 5: M = K x L is ready after 4
        op_alu(0, 0, ALU_OR, 0, 2),    // 6: A |= M
        op_alu(D_DR, S_A),             // 7: DR = A, RQM
        op_jp(J_ALWAYS, 8),            // 8
    });
    // Waits once for each word and not for each byte, since RQM covers both halves of a 16-bit
    // transfer.
    auto host_write = [&](uint16_t v) {
        chip.wait_ready();
        chip.write(uint8_t(v));
        chip.write(uint8_t(v >> 8));
    };
    host_write(0x4001);
    host_write(0x3000);
    EXPECT_EQ(chip.receive_word(), 0x1800);  // $0C003000 >> 15
    EXPECT_EQ(chip.s->k, 0x4001);
    EXPECT_EQ(chip.s->l, 0x3000);
    EXPECT_EQ(chip.s->n, 0x6000);  // low 16 bits of the product x 2
}

TEST(Dsp1Lle, CallAtDepth16WrapsAndReturnFromZeroUsesTheLastEntry) {
    std::vector<uint32_t> program;
    // Each call jumps to the next instruction, so the target and the pushed return address are the
    // same number, i + 1, and the stack entries are easy to predict.
    for (int i = 0; i < 17; i++) program.push_back(op_jp(J_CALL, uint16_t(i + 1)));
    LleChip chip(program);
    // Sixteen pushes fill entries 0 to 15 and bring the 4-bit stack pointer back to 0. The next
    // call then stores 17 over the 1 in entry 0.
    chip.step(16);
    EXPECT_EQ(chip.s->sp, 0);
    EXPECT_EQ(chip.s->stack[0], 1);
    chip.step(1);
    EXPECT_EQ(chip.s->sp, 1);
    EXPECT_EQ(chip.s->stack[0], 17) << "the 17th call overwrote the oldest entry";

    LleChip ret({op_rt(op_alu(0, 0))});
    // A return lowers the pointer before it reads, so from 0 it wraps to 15 and picks up this
    // planted address.
    ret.s->stack[15] = 0x123;
    ret.step(1);
    EXPECT_EQ(ret.s->sp, 15);
    EXPECT_EQ(ret.s->pc, 0x123);
}

TEST(Dsp1Lle, AluFlagsAndCarrySources) {
    // Lists A and B at the end, then the carry of both flag sets and the zero and overflow flags
    // of A.
    struct Case { const char *name; std::vector<uint32_t> program; uint16_t a, b; uint8_t fa_c, fb_c, fa_z, fa_ov0; };
    // In the first row B becomes $FFFF + 1 = 0 with its carry set, and A then adds 1 + 1 + that
    // carry = 3. The $8001 left shift likewise takes B's carry into bit 0 and gives 3, while its
    // own top bit goes to A's carry. The shift by 4 fills with ones, so $1234 ends as $234F.
    const Case cases[] = {
        // ADC on A takes the carry held in flags B.
        {"adc carry from B", {op_ld(D_A, 1), op_ld(D_B, 0xFFFF), op_alu(0, S_A, ALU_ADD, 1, 1),
                              op_ld(D_A, 1), op_alu(0, S_A, ALU_ADC, 0, 1)}, 3, 0, 0, 1, 0, 0},
        {"add overflow", {op_ld(D_A, 0x7FFF), op_ld(D_B, 1), op_alu(0, S_B, ALU_ADD, 0, 1)}, 0x8000, 1, 0, 0, 0, 1},
        {"add carry and zero", {op_ld(D_A, 0x8000), op_alu(0, S_A, ALU_ADD, 0, 1)}, 0, 0, 1, 0, 1, 1},
        {"sub borrow", {op_ld(D_A, 1), op_ld(D_B, 2), op_alu(0, S_B, 4, 0, 1)}, 0xFFFF, 2, 1, 0, 0, 0},
        {"shl1 takes B's carry", {op_ld(D_B, 0xFFFF), op_alu(0, S_B, 9, 1), op_ld(D_A, 0x8001),
                                  op_alu(0, 0, ALU_SHL1)}, 0x0003, 0, 1, 1, 0, 0},
        {"sar", {op_ld(D_A, 0x8001), op_alu(0, 0, 11)}, 0xC000, 0, 1, 0, 0, 0},
        {"swap", {op_ld(D_A, 0x1234), op_alu(0, 0, 15)}, 0x3412, 0, 0, 0, 0, 0},
        {"shl4", {op_ld(D_A, 0x1234), op_alu(0, 0, 14)}, 0x234F, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LleChip chip(c.program);
        // None of these programs jumps, so stepping by their length runs each instruction once.
        chip.step(c.program.size());
        EXPECT_EQ(chip.s->a, c.a);
        EXPECT_EQ(chip.s->b, c.b);
        EXPECT_EQ(chip.s->flags_a[DSP1_C], c.fa_c);
        EXPECT_EQ(chip.s->flags_b[DSP1_C], c.fb_c);
        EXPECT_EQ(chip.s->flags_a[DSP1_Z], c.fa_z);
        EXPECT_EQ(chip.s->flags_a[DSP1_OV0], c.fa_ov0);
    }
}

TEST(Dsp1Lle, StoresToSrDrAndDp) {
    // An SR store with bit 15 set leaves RQM alone; a DR store sets it.
    LleChip chip({op_ld(D_SR, 0xFFFF), op_ld(D_DR, 0x0055), op_ld(D_SR, 0x0000),
                  op_alu(D_DP, S_A, 0, 0, 0, 1, 0), op_alu(D_MEM, S_A, 0, 0, 0, 1, 3), op_alu(0, 0)});
    chip.step(1);
    // Storing $FFFF sets only the bits that firmware may write: 15 and 12, which belong to the
    // handshake, and bits 2 to 6 stay 0, leaving $6F83.
    EXPECT_EQ(dsp1_pack_sr(chip.s), 0x6F83);
    chip.step(1);
    EXPECT_EQ(dsp1_pack_sr(chip.s), 0xEF83);
    chip.step(1);
    EXPECT_EQ(dsp1_pack_sr(chip.s), 0x8000) << "RQM stays set through an SR store";
    // A is planted directly, between two steps, so the program needs no load for it.
    chip.s->a = 0x0042;
    chip.step(1);
    EXPECT_EQ(chip.s->dp, 0x42) << "DP as written: no increment when DP is the destination";
    chip.step(1);
    EXPECT_EQ(chip.s->data_ram[0x42], 0x42);
    // The store used address $42 before DP changed. The low digit then goes from 2 to 3, and the
    // DPH value 3 flips bits 4 and 5: $43 ^ $30 = $73.
    EXPECT_EQ(chip.s->dp, 0x43 ^ 0x30) << "DPL increments the low bits, then DPH flips the high bits";
}

TEST(Dsp1Lle, ProductRegistersFollowKAndL) {
    LleChip chip({op_ld(D_K, 0x8000), op_ld(D_L, 0x8000), op_ld(D_K, 0x1234), op_ld(D_L, 0x0101),
                  op_jp(J_ALWAYS, 4)});
    // The product is read straight after the second load, so M and N have to be current as soon as
    // K or L changes, with no multiply instruction in between.
    chip.step(2);
    EXPECT_EQ(chip.s->m, 0x8000);  // (-1 x -1) >> 15 kept to 16 bits
    EXPECT_EQ(chip.s->n, 0x0000);
    chip.step(2);
    EXPECT_EQ(chip.s->m, 0x0024);  // $124634 >> 15
    // N is the low half of the doubled product: $124634 x 2 = $248C68, which leaves $8C68.
    EXPECT_EQ(chip.s->n, 0x8C68);
}

// A firmware loop costs its budget per frame and no more: 357,368 master
// clocks are 126,459 DSP cycles with the remainder carried.
TEST(Dsp1Lle, BusyLoopCostsItsBudgetPerFrame) {
    LleChip chip({op_jp(J_ALWAYS, 0)});
    uint64_t total = 0;
    for (int frame = 1; frame <= 3; frame++) {
        uint64_t before = chip.s->instruction_count;
        chip.clock += kFrameMasterClocks;
        dsp1_run_to_clock(chip.s, chip.clock);
        uint64_t ran = chip.s->instruction_count - before;
        EXPECT_GE(ran, 126459u);
        // A frame is not a whole number of DSP cycles, so the carried fraction adds one extra
        // instruction in some frames.
        EXPECT_LE(ran, 126460u);
        total += ran;
        // All the granted cycles have been spent; an unspent or overdrawn budget would carry into
        // the next frame.
        EXPECT_EQ(chip.s->cycle_budget, 0);
    }
    // Multiplies before dividing, so the total is rounded down once for all three frames. A chip
    // that dropped its remainder after each run could pass the limits for a single frame but fall
    // short here.
    EXPECT_EQ(total, 3 * kFrameMasterClocks * DSP1_CLOCK_NUMERATOR / DSP1_CLOCK_DENOMINATOR);
}

TEST(Dsp1Lle, MissingFirmwareIsReportedOncePerRecord) {
    // A second record must report again, which shows that the reported state belongs to the record
    // and not to the process.
    for (int record = 0; record < 2; record++) {
        Dsp1Chip chip(0);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; i++) chip.cycles(1000);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[dsp1] firmware missing; DSP-1 will not execute. Set TALVEX_DSP1_ROM or place "
                       "dsp1b.rom/dsp1.rom nearby.\n");
        // Each run without firmware is counted, though only the first one prints.
        EXPECT_EQ(chip.s->firmware_missing_count, 3u);
        EXPECT_EQ(chip.s->instruction_count, 0u);
        EXPECT_EQ(chip.status(), 0x00) << "RQM is never set";
    }
}

TEST(Dsp1Lle, FirmwareFileMustHaveTheImageSize) {
    Dsp1State *s = dsp1_create(0);
    const std::string folder = make_temp_dir("dsp1_firmware");
    ASSERT_FALSE(folder.empty());
    std::vector<uint8_t> image = firmware_image({op_jp(J_ALWAYS, 0)});
    std::string good = folder + "/good.rom", short_file = folder + "/short.rom";
    write_bytes(good, image);
    write_bytes(short_file, std::vector<uint8_t>(100));
    struct Case { std::string path; bool loads; const char *message; };
    // The failing rows come first, so the last one also shows that earlier failures don't stop a
    // proper file from loading. The folder row is a path that exists but can't be read as a file.
    const Case cases[] = {
        {short_file, false, "is 100 bytes; expected 8192"},
        {folder + "/none.rom", false, "cannot read firmware"},
        {folder, false, "cannot read firmware"},
        {good, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        setenv("TALVEX_DSP1_ROM", c.path.c_str(), 1);
        testing::internal::CaptureStderr();
        // The search takes its path from TALVEX_DSP1_ROM, so each row sets the variable first. It
        // is removed after the loop, as it would otherwise stay set for later tests in the same
        // process.
        EXPECT_EQ(dsp1_find_firmware(s), c.loads ? 1 : 0);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.loads) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_NE(err.find(c.path), std::string::npos) << err;
            EXPECT_NE(err.find("8192"), std::string::npos) << err;
        }
    }
    unsetenv("TALVEX_DSP1_ROM");
    EXPECT_EQ(s->firmware_present, 1u);
    EXPECT_EQ(s->program_rom[0], op_jp(J_ALWAYS, 0));
    dsp1_destroy(s);
    remove_tree(folder);
}

TEST(Dsp1Lle, TimingTraceReportsTheCommandAndItsWords) {
    setenv("TALVEX_DSP1_TIMING_TRACE", "1", 1);
    // Makes the switches follow the environment variable just set. The same call after unsetenv
    // turns the trace off again for the tests that follow.
    dsp1_switches_reset();
    // 8-bit command byte, then two 16-bit parameter words; RQM after each.
    LleChip chip({
        op_ld(D_SR, 0x0400),           // 0: DRC: 8-bit transfers
        op_alu(0, S_DR),               // 1: RQM
        op_jp(J_RQM_SET, 2),           // 2: wait for the command byte
        op_ld(D_SR, 0x0000),           // 3: 16-bit transfers
        op_alu(0, S_DR),               // 4
        op_jp(J_RQM_SET, 5),           // 5
        op_alu(0, S_DR),               // 6
        op_jp(J_RQM_SET, 7),           // 7
        op_alu(0, S_DR),               // 8: result ready
        op_jp(J_ALWAYS, 9),
    });
    testing::internal::CaptureStderr();
    chip.send_byte(0x00);
    chip.send_byte(0x00);
    chip.send_byte(0x40);
    chip.send_byte(0x00);
    chip.send_byte(0x20);
    // Lets the firmware reach the DR read at instruction 8 after the last byte. That second ready
    // signal ends the compute time, so the trace lines need these cycles before the capture
    // closes.
    chip.cycles(10);
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("TALVEX_DSP1_TIMING_TRACE");
    dsp1_switches_reset();
    EXPECT_NE(err.find("[dsp1-timing] command=00 stage=1 dsp_cycles="), std::string::npos) << err;
    // The two cycles are the waiting jump that now falls through and the DR read that raises RQM
    // again.
    EXPECT_NE(err.find("[dsp1-timing] command=00 stage=3 dsp_cycles=2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dsp1-compute] command=00 input=4000,2000 dsp_cycles=2\n"), std::string::npos) << err;
}

// ---- on the cartridge -------------------------------------------------------

TEST(Dsp1Cart, RegistersThroughTheBoardWindow) {
    std::vector<uint8_t> rom(0x8000);
    uint64_t clock = 0;
    Cart cart{};
    cart.type = CART_DSP1_LOROM;
    cart.rom = rom.data();
    cart.rom_size = uint32_t(rom.size());
    // The cart holds a pointer to this variable and brings the DSP up to it on an access, so
    // adding to clock is all the test does to let time pass.
    cart.clock_source = &clock;
    Dsp1State *s = dsp1_create(1);
    cart.dsp1 = s;
    cart_reset(&cart);
    EXPECT_EQ(cart_read(&cart, 0x00, 0x7000), 0x84);
    // Bank $80 mirrors bank $00. In this window $6000-$6FFF reaches the data register and
    // $7000-$7FFF the status register, and the tests touch both ends of each range.
    EXPECT_EQ(cart_read(&cart, 0x80, 0x7FFF), 0x84);
    for (uint8_t b : {0x00, 0x00, 0x40, 0x00, 0x20}) {
        cart_write(&cart, 0x00, 0x6000, b);
        // 64 master clocks are about 22 DSP cycles, well over the 2 cycles after a parameter word
        // and the 4 of the multiply.
        clock += 64;
    }
    EXPECT_EQ(cart_read(&cart, 0x00, 0x7000), 0x80);
    EXPECT_EQ(cart_read(&cart, 0x1F, 0x6FFF), 0x00);
    EXPECT_EQ(cart_read(&cart, 0x00, 0x6000), 0x10);
    cart_write(&cart, 0x00, 0x7000, 0x05);  // the status register ignores writes
    // As a data write, $05 would have stopped the chip, so a phase that is still idle proves the
    // write was dropped.
    EXPECT_EQ(s->hle.phase, DSP1_PHASE_IDLE);
    dsp1_destroy(s);
}

// The console keeps its master clock across a reset; the DSP's clock must
// start there, or the first run after a reset would grant it every cycle
// since start-up.
TEST(Dsp1Cart, ResetAfterThousandsOfFramesRunsNormalFrames) {
    std::vector<uint8_t> rom(0x8000);
    // Set before cart_reset, as on a console that has been running. Starting from 0 instead, the
    // first run would owe roughly 379 million cycles.
    uint64_t clock = 3000 * kFrameMasterClocks;
    Cart cart{};
    cart.type = CART_DSP1_LOROM;
    cart.rom = rom.data();
    cart.rom_size = uint32_t(rom.size());
    cart.clock_source = &clock;
    Dsp1State *s = dsp1_create(0);
    std::vector<uint8_t> image = firmware_image({op_jp(J_ALWAYS, 0)});
    ASSERT_TRUE(dsp1_load_firmware(s, image.data(), image.size()));
    cart.dsp1 = s;
    cart_reset(&cart);
    for (int frame = 0; frame < 2; frame++) {
        uint64_t before = s->instruction_count;
        clock += kFrameMasterClocks;
        cart_run_coprocessors(&cart, clock);
        // The limit is one frame's cycles including the carried fraction, the same figure as in
        // the busy loop test.
        EXPECT_LE(s->instruction_count - before, 126460u);
    }
    EXPECT_EQ(s->firmware_present, 1u) << "firmware stays across a reset";
    dsp1_destroy(s);
}

// ---- whole console ----------------------------------------------------------

uint16_t wram_word(const Snes *s, int at) { return uint16_t(s->wram[at] | s->wram[at + 1] << 8); }

// The guest program's set-up and raster results match the arithmetic, line
// by line, with the line number counting up on its own.
TEST(Dsp1Console, GuestRunsTheCommandTableAndARaster) {
    Snes *s = boot_test_console(read_file_bytes_or_empty(guest_path("dsp1_commands")));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->cart->type, CART_DSP1_LOROM);
    ASSERT_NE(s->cart->dsp1, nullptr);
    if (!static_cast<Dsp1State *>(s->cart->dsp1)->hle_mode) GTEST_SKIP() << "a firmware-interpreter build";
    for (int i = 0; i < 4; i++) snes_run_frame(0);
    // The guest stores $A5 here as its last mark. Checked first, so an unfinished run is not
    // reported as a series of wrong results.
    ASSERT_EQ(s->wram[0x3E], 0xA5) << "the program did not finish";
    EXPECT_EQ(wram_word(s, 0x01), 0x1000);
    EXPECT_EQ(wram_word(s, 0x05), 0x7FFF);
    EXPECT_EQ(wram_word(s, 0x07), 47);

    Dsp1Projection projection{};
    uint16_t out[4];
    int count = 0;
    // Fills the local projection from the same seven parameters the guest sends. The raster calls
    // below depend on it and would fail on a zeroed one.
    ASSERT_TRUE(dsp1_hle_compute(&projection, 0x02, kSetup.data(), 7, out, 4, &count));
    for (int i = 0; i < 4; i++) EXPECT_EQ(wram_word(s, 0x14 + 2 * i), out[i]) << "set-up word " << i;
    for (uint16_t line = 0; line < 3; line++) {
        ASSERT_TRUE(dsp1_hle_compute(&projection, 0x0A, &line, 1, out, 4, &count));
        for (int i = 0; i < 4; i++) EXPECT_EQ(wram_word(s, 0x1C + 8 * line + 2 * i), out[i]) << "line " << line;
    }
    // Line 3: the program's write took the place of the first byte.
    const uint16_t line3 = 3;
    ASSERT_TRUE(dsp1_hle_compute(&projection, 0x0A, &line3, 1, out, 4, &count));
    // With the low byte of the first word lost to the write, only its high byte is stored, and the
    // other three words follow from the odd address $35. The status saved at $3B shows the chip
    // ready for a new command.
    EXPECT_EQ(s->wram[0x34], out[0] >> 8);
    for (int i = 1; i < 4; i++) EXPECT_EQ(wram_word(s, 0x35 + 2 * (i - 1)), out[i]) << "line 3 word " << i;
    EXPECT_EQ(s->wram[0x3B], 0x84);
    reset_runtime_for_test();
}

// A state image taken in the middle of a raster (the guest waits two frame
// starts there) and loaded again gives the same lines as the run that went on.
TEST(Dsp1Console, SaveStateInTheMiddleOfARaster) {
    Snes *s = boot_test_console(read_file_bytes_or_empty(guest_path("dsp1_commands")));
    ASSERT_NE(s, nullptr);
    auto *dsp1 = static_cast<Dsp1State *>(s->cart->dsp1);
    if (!dsp1->hle_mode) GTEST_SKIP() << "a firmware-interpreter build";
    snes_run_frame(0);
    // One frame must leave the guest inside the raster. If its timing changed, the image would no
    // longer be taken in the middle of a command, so this is checked before saving.
    ASSERT_EQ(dsp1->hle.command, 0x0A);
    ASSERT_EQ(dsp1->hle.phase, DSP1_PHASE_OUTPUT);
    // A call without a buffer returns the size needed; the second call has to write exactly that
    // many bytes.
    size_t size = savestate_serialize(nullptr, 0);
    std::vector<uint8_t> image(size);
    ASSERT_EQ(savestate_serialize(image.data(), size), size);
    for (int i = 0; i < 4; i++) snes_run_frame(0);
    std::vector<uint8_t> first(s->wram, s->wram + 0x40);
    ASSERT_EQ(first[0x3E], 0xA5);
    ASSERT_TRUE(savestate_load_buffer(image.data(), image.size()));
    EXPECT_EQ(dsp1->hle.command, 0x0A);
    // The finish mark must be gone after the load. This proves that WRAM went back too, so the
    // final comparison can't succeed on results left over from the first run.
    EXPECT_NE(s->wram[0x3E], 0xA5);
    for (int i = 0; i < 4; i++) snes_run_frame(0);
    EXPECT_EQ(std::vector<uint8_t>(s->wram, s->wram + 0x40), first);
    reset_runtime_for_test();
}

}  // namespace
