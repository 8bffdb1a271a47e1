// APU bridge: reset and boot ROM, the $F0-$FF I/O page, timers, batch
// stepping against single clocks, the timestamped port queue, the save
// section, and the boot ROM's upload handshake driven from the S-CPU side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/state_stream.h"
#include "runtime/apu/apu.h"

namespace {

struct ApuDeleter {
    void operator()(Apu *a) const { apu_destroy(a); }
};
using ApuPtr = std::unique_ptr<Apu, ApuDeleter>;
ApuPtr make_apu() { return ApuPtr(apu_create()); }

// The whole save section, for comparing two APUs byte for byte.
std::vector<uint8_t> save_image(Apu *apu) {
    std::vector<uint8_t> image(APU_SECTION_BYTES);
    StateStream s;
    state_stream_buffer(&s, image.data(), image.size(), 1);
    apu_serialize(apu, &s);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.position, image.size());
    return image;
}

TEST(ApuBridge, ResetStartsBootRomOnTheEighthClock) {
    ApuPtr apu = make_apu();
    ASSERT_TRUE(apu);
    EXPECT_EQ(apu->spc->pc, 0xFFC0);
    for (int k = 0; k < 7; k++) apu_step(apu.get());
    EXPECT_EQ(apu->spc->pc, 0xFFC0);  // nothing ran yet
    apu_step(apu.get());
    EXPECT_EQ(apu->spc->pc, 0xFFC2);  // MOV X,#$EF, the boot ROM's first instruction
    EXPECT_EQ(apu->spc->x, 0xEF);
    EXPECT_EQ(spc_bus_read(apu.get(), 0xFFC0), 0xCD);
    apu->ipl_enabled = 0;
    EXPECT_EQ(spc_bus_read(apu.get(), 0xFFC0), 0x00);  // RAM under the ROM
}

TEST(ApuBridge, IoPageReadsAndWrites) {
    ApuPtr apu = make_apu();
    Apu *a = apu.get();
    // $F3 with an address of $80 or more only lands in RAM.
    spc_bus_write(a, 0xF2, 0x8C);
    spc_bus_write(a, 0xF3, 0x55);
    EXPECT_EQ(a->ram[0xF3], 0x55);
    EXPECT_EQ(a->dsp->regs[0x0C], 0);
    EXPECT_EQ(a->dsp->master_volume_left, 0);
    spc_bus_write(a, 0xF2, 0x0C);
    spc_bus_write(a, 0xF3, 0x40);
    EXPECT_EQ(a->dsp->master_volume_left, 0x40);
    EXPECT_EQ(spc_bus_read(a, 0xF3), 0x40);
    // Ports in both directions, clearing of input ports by CONTROL.
    apu_port_write_now(a, 2, 0x99);
    EXPECT_EQ(spc_bus_read(a, 0xF6), 0x99);
    spc_bus_write(a, 0xF5, 0x42);
    EXPECT_EQ(apu_cpu_read_port(a, 1), 0x42);
    EXPECT_EQ(spc_bus_read(a, 0xF5), 0);  // reads the S-CPU's port, not the output
    spc_bus_write(a, 0xF1, 0x20);
    EXPECT_EQ(spc_bus_read(a, 0xF6), 0);
    EXPECT_EQ(a->ipl_enabled, 0);
    // $F0, $F1 and the timer targets read 0; the aux registers read back.
    spc_bus_write(a, 0xF8, 0x12);
    spc_bus_write(a, 0xFA, 0x34);
    EXPECT_EQ(spc_bus_read(a, 0xF8), 0x12);
    EXPECT_EQ(spc_bus_read(a, 0xFA), 0);
    EXPECT_EQ(spc_bus_read(a, 0xF1), 0);
    EXPECT_EQ(a->ram[0xFA], 0x34);
}

TEST(ApuBridge, TimerCountersAndControl) {
    ApuPtr apu = make_apu();
    Apu *a = apu.get();
    a->ipl_enabled = 0;
    a->spc->stopped = 1;  // keep the boot ROM out of the way
    spc_bus_write(a, 0xFA, 2);
    spc_bus_write(a, 0xF1, 0x01);
    apu_run_cycles(a, 128 * 7 + 1);  // seven stage-2 ticks: three output steps
    EXPECT_EQ(a->timers[0].output, 3);
    EXPECT_EQ(spc_bus_read(a, 0xFD), 3);
    EXPECT_EQ(spc_bus_read(a, 0xFD), 0);  // the read cleared it
    // Re-enabling a running timer keeps its counters; 0 -> 1 clears them.
    uint8_t stage2 = a->timers[0].stage2, prescale = a->timers[0].prescale;
    EXPECT_EQ(stage2, 1);
    spc_bus_write(a, 0xF1, 0x01);
    EXPECT_EQ(a->timers[0].stage2, stage2);
    spc_bus_write(a, 0xF1, 0x00);
    spc_bus_write(a, 0xF1, 0x01);
    EXPECT_EQ(a->timers[0].stage2, 0);
    EXPECT_EQ(a->timers[0].prescale, prescale);  // the prescaler phase is kept
    // Target 0 counts 256 ticks of 16 clocks on timer 2.
    spc_bus_write(a, 0xFC, 0);
    spc_bus_write(a, 0xF1, 0x04);
    apu_run_cycles(a, 16 * 255 + 1);
    EXPECT_EQ(a->timers[2].output, 0);
    apu_run_cycles(a, 16);
    EXPECT_EQ(a->timers[2].output, 1);
}

TEST(ApuBridge, StoreReadsDestinationFirst) {
    ApuPtr apu = make_apu();
    Apu *a = apu.get();
    a->timers[0].output = 5;
    a->ram[0x0200] = 0xC4;  // MOV $FD,A
    a->ram[0x0201] = 0xFD;
    a->spc->pc = 0x0200;
    spc_run_opcode(a->spc);
    EXPECT_EQ(a->timers[0].output, 0);
}

// An instruction runs at its first clock, but each access belongs to its own
// clock: a counter read sees exactly the stage-2 ticks of the clocks before it.
TEST(ApuBridge, CounterReadSeesTicksBeforeItsClock) {
    struct Case {
        uint8_t code[3];  // MOV A,$FD reads on clock 3, MOV A,!$00FD on clock 4
        uint8_t prescale; // clocks until timer 0's next stage-2 tick
        uint8_t read, left;
    } cases[] = {
        {{0xE4, 0xFD, 0x00}, 1, 1, 0},  // tick on clock 2: seen, and cleared
        {{0xE4, 0xFD, 0x00}, 2, 0, 1},  // tick on clock 3, after the read
        {{0xE5, 0xFD, 0x00}, 2, 1, 0},  // the same tick before clock 4's read
        {{0xC4, 0xFD, 0x00}, 1, 0, 0},  // MOV $FD,A: its dummy read on clock 3 clears
        {{0x0E, 0xFD, 0x00}, 3, 0, 0},  // TSET1 reads on clocks 4 and 5: the second clears
    };
    for (const Case &c : cases) {
        ApuPtr apu = make_apu();
        Apu *a = apu.get();
        a->ipl_enabled = 0;
        std::memcpy(a->ram + 0x200, c.code, 3);
        a->ram[0x203] = 0xFF;  // STOP
        a->spc->pc = 0x0200;
        a->opcode_clocks_left = 0;
        a->timers[0] = ApuTimer{c.prescale, 0, 1, 0, 1};
        apu_step(a);
        EXPECT_EQ(a->spc->a, c.read) << std::hex << int(c.code[0]) << " prescale " << int(c.prescale);
        EXPECT_EQ(a->timers[0].output, c.left) << std::hex << int(c.code[0]) << " prescale " << int(c.prescale);
    }
}

TEST(ApuBridge, TimerProgramOnTheApu) {
    ApuPtr apu = make_apu();
    Apu *a = apu.get();
    FILE *f = std::fopen(TALVEX_GUEST_DIR "/spc_unit.sfc", "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> rom(32768);
    rom.resize(std::fread(rom.data(), 1, rom.size(), f));
    std::fclose(f);
    unsigned addr = rom[24] | (rom[25] << 8), len = rom[26] | (rom[27] << 8);  // program 6
    std::memcpy(a->ram + 0x200, rom.data() + addr - 0x8000, len);
    a->spc->pc = 0x0200;
    uint32_t clocks = 0;
    while (!a->spc->stopped && clocks < 10000) {
        apu_run_cycles(a, 16);
        clocks += 16;
    }
    ASSERT_TRUE(a->spc->stopped);
    EXPECT_EQ(a->ram[0x10], 1);
    EXPECT_EQ(a->spc->y, 3);
    EXPECT_GE(clocks, 3u * 512 - 512);
    EXPECT_LE(clocks, 4u * 512 + 64);
}

// A small program that keeps the boot ROM, the S-DSP and the timers busy.
void load_busy_program(Apu *a) {
    const uint8_t prog[] = {
        0x8F, 0x03, 0xFA,  // MOV $FA,#3
        0x8F, 0x83, 0xF1,  // MOV $F1,#$83 (timers 0, 1, boot ROM kept)
        0x8F, 0x6C, 0xF2, 0x8F, 0x00, 0xF3,  // FLG = 0
        0x8F, 0x0C, 0xF2, 0x8F, 0x7F, 0xF3,  // MVOLL
        0xE4, 0xFD,        // loop: MOV A,$FD
        0xBC,              // INC A
        0xC4, 0xF4,        // MOV $F4,A
        0xE4, 0xF5,        // MOV A,$F5
        0xCF,              // MUL YA
        0x2F, 0xF6,        // BRA loop
    };
    std::memcpy(a->ram + 0x300, prog, sizeof prog);
    a->spc->pc = 0x0300;
}

TEST(ApuBridge, BatchSteppingMatchesSingleClocks) {
    ApuPtr one = make_apu(), many = make_apu();
    load_busy_program(one.get());
    load_busy_program(many.get());
    // Same port writes queued on both.
    for (int k = 0; k < 20; k++) {
        apu_port_queue_push(one.get(), 1, static_cast<uint8_t>(k * 7), 100 + k * 333);
        apu_port_queue_push(many.get(), 1, static_cast<uint8_t>(k * 7), 100 + k * 333);
    }
    for (int k = 0; k < 9001; k++) apu_step(one.get());
    apu_run_cycles(many.get(), 4000);
    apu_run_cycles(many.get(), 5001);
    EXPECT_EQ(apu_clock(one.get()), 9001u);
    EXPECT_EQ(apu_clock(many.get()), 9001u);
    EXPECT_EQ(save_image(one.get()), save_image(many.get()));
    EXPECT_EQ(one->queue.read_index, many->queue.read_index);
}

// A loop that only polls the ports runs in one step once one pass came back
// unchanged, from whichever of its instructions a run begins at. Single
// clocks must give the same: the boot ROM's wait, a wait in RAM ended by
// queued port writes mid-run, and the same wait with the echo buffer (writes
// on) sweeping over the loop's own code, which the step must not run past.
// Long runs alternate with short ones that begin and end inside a pass.
TEST(ApuBridge, PortWaitLoopsMatchSingleClocks) {
    const uint8_t wait_program[] = {
        0xE4, 0xF4,        // $0400 loop: MOV A,$F4
        0x68, 0x5A,        // CMP A,#$5A
        0xD0, 0xFA,        // BNE loop
        0xC4, 0xF5,        // MOV $F5,A
        0x78, 0xA5, 0xF4,  // wait: CMP $F4,#$A5
        0xD0, 0xFB,        // BNE wait
        0xFF,              // STOP
    };
    struct Case {
        const char *name;
        bool in_ram;
        bool echo_over_code;
    };
    const Case cases[] = {
        {"boot ROM", false, false},
        {"RAM", true, false},
        {"RAM under the echo buffer", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ApuPtr one = make_apu(), many = make_apu();
        for (Apu *a : {one.get(), many.get()}) {
            if (c.in_ram) {
                std::memcpy(a->ram + 0x400, wait_program, sizeof wait_program);
                a->spc->pc = 0x0400;
                spc_bus_write(a, 0xFA, 3);
                spc_bus_write(a, 0xF1, 0x07);  // timers on, boot ROM off
            }
            if (c.echo_over_code) {
                const uint8_t regs[][2] = {{0x6D, 0x03}, {0x7D, 0x01}, {0x6C, 0x00}};  // $0300-$0AFF, writes on
                for (const auto &r : regs) {
                    spc_bus_write(a, 0xF2, r[0]);
                    spc_bus_write(a, 0xF3, r[1]);
                }
            }
            apu_port_queue_push(a, 0, 0x11, 1000);
            apu_port_queue_push(a, 0, c.in_ram ? 0x5A : 0xCC, 5000);
            apu_port_queue_push(a, 0, 0xA5, 10000);
        }
        for (int k = 0; k < 20000; k++) apu_step(one.get());
        for (uint32_t k = 0, done = 0; done < 20000; k++) {
            uint32_t run = std::min<uint32_t>(20000 - done, k % 2 ? 3001 : 37 + k % 11);
            apu_run_cycles(many.get(), run);
            done += run;
        }
        EXPECT_EQ(apu_clock(many.get()), 20000u);
        EXPECT_EQ(save_image(one.get()), save_image(many.get()));
        EXPECT_EQ(one->queue.read_index, many->queue.read_index);
    }
}

TEST(ApuBridge, PortQueueKeepsSpacingAndOrder) {
    ApuPtr apu = make_apu();
    Apu *a = apu.get();
    // Before any write the S-CPU and APU clocks count from the same reset.
    EXPECT_FALSE(apu_run_until(a, 5000, 100));
    EXPECT_EQ(apu_clock(a), 100u);
    EXPECT_TRUE(apu_run_until(a, 5000, 17088));
    EXPECT_EQ(apu_clock(a), 5000u);
    apu_reset(a);
    ASSERT_TRUE(apu_port_queue_push(a, 0, 0x11, 1000));
    ASSERT_TRUE(apu_port_queue_push(a, 0, 0x22, 1100));
    EXPECT_EQ(a->queue.events[0].due, 0u);
    EXPECT_EQ(a->queue.events[1].due, 100u);
    // Delivered 100 clocks apart even though the APU lagged the S-CPU.
    apu_run_cycles(a, 1);
    EXPECT_EQ(a->cpu_ports[0], 0x11);
    apu_run_cycles(a, 98);
    EXPECT_EQ(a->cpu_ports[0], 0x11);
    apu_run_cycles(a, 2);
    EXPECT_EQ(a->cpu_ports[0], 0x22);
    // A write whose time is already past lands on the next clock; later
    // writes keep their spacing from it.
    apu_run_cycles(a, 500);  // apu_clock 601, mapped S-CPU time 1601
    ASSERT_TRUE(apu_port_queue_push(a, 1, 0x33, 1200));
    EXPECT_EQ(a->queue.events[2].due, apu_clock(a));
    ASSERT_TRUE(apu_port_queue_push(a, 1, 0x44, 1250));
    EXPECT_EQ(a->queue.events[3].due, apu_clock(a) + 50);
    // The S-CPU clock going back (console reset) re-bases the mapping.
    ASSERT_TRUE(apu_port_queue_push(a, 2, 0x55, 10));
    EXPECT_EQ(a->queue.events[4].due, apu_clock(a) + 50);  // never before the previous write
    EXPECT_EQ(a->queue.cpu_time_base, 10u);
    // Run to an S-CPU time: delivers everything due by it.
    EXPECT_TRUE(apu_run_until(a, 10, 1000));
    EXPECT_EQ(a->cpu_ports[2], 0x55);
    EXPECT_EQ(a->queue.read_index, a->queue.write_index);
    EXPECT_TRUE(apu_run_until(a, 5, 1000));  // below the base: nothing to run
    uint64_t before = apu_clock(a);
    EXPECT_FALSE(apu_run_until(a, 5000, 100));
    EXPECT_EQ(apu_clock(a), before + 100);
}

TEST(ApuBridge, FullQueueRefusesUntilOneIsDelivered) {
    ApuPtr apu = make_apu();
    Apu *a = apu.get();
    for (int k = 0; k < APU_QUEUE_SIZE; k++) ASSERT_TRUE(apu_port_queue_push(a, k & 3, k & 0xFF, 10 + k));
    EXPECT_FALSE(apu_port_queue_push(a, 0, 0xEE, 5000));
    EXPECT_EQ(a->queue.write_index, static_cast<uint32_t>(APU_QUEUE_SIZE));
    apu_step(a);  // delivers the first write (due at once)
    EXPECT_TRUE(apu_port_queue_push(a, 0, 0xEE, 5000));
}

TEST(ApuBridge, SaveSectionRoundTripAndMeasureLeavesStateAlone) {
    ApuPtr a = make_apu(), b = make_apu();
    load_busy_program(a.get());
    apu_run_cycles(a.get(), 3000);
    std::vector<uint8_t> image = save_image(a.get());
    ASSERT_EQ(image.size(), 65576u + 33664u + 15u);
    EXPECT_EQ(image[65536], a->ipl_enabled);
    EXPECT_EQ(image[65540] | (image[65541] << 8), static_cast<int>(a->clock_counter & 0xFFFF));

    // A measuring pass over the image changes nothing.
    std::vector<uint8_t> before = save_image(b.get());
    StateStream m;
    state_stream_measure(&m, image.size());
    apu_serialize(b.get(), &m);
    EXPECT_EQ(m.error, 0);
    EXPECT_EQ(save_image(b.get()), before);

    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    apu_serialize(b.get(), &in);
    EXPECT_EQ(in.error, 0);
    EXPECT_EQ(save_image(b.get()), image);
    // Both run on identically from there.
    apu_run_cycles(a.get(), 2000);
    apu_run_cycles(b.get(), 2000);
    EXPECT_EQ(save_image(a.get()), save_image(b.get()));

    // A truncated image is reported through the stream, without a crash.
    StateStream shortin;
    state_stream_buffer(&shortin, image.data(), 70000, 0);
    apu_serialize(b.get(), &shortin);
    EXPECT_NE(shortin.error, 0);
}

TEST(ApuBridge, PortQueueSnapshotRoundTrip) {
    ApuPtr a = make_apu(), b = make_apu();
    apu_port_queue_push(a.get(), 3, 0x77, 400);
    apu_port_queue_push(a.get(), 2, 0x66, 900);
    apu_run_cycles(a.get(), 10);
    ApuPortQueueSnapshot snap;
    static_assert(sizeof snap == 16440, "snapshot record size");
    apu_port_queue_save(a.get(), &snap);
    // Layout: 16-byte events, then the indices, the five clocks, the flag.
    const uint8_t *raw = snap.bytes;
    EXPECT_EQ(raw[16 + 8], 2);     // event 1: port
    EXPECT_EQ(raw[16 + 9], 0x66);  // event 1: value
    EXPECT_EQ(raw[16384 + 4], 2);  // write_index
    EXPECT_EQ(raw[16392], 10);     // apu_clock
    EXPECT_EQ(raw[16432], 1);      // time_base_valid
    apu_port_queue_restore(b.get(), &snap);
    EXPECT_EQ(b->queue.read_index, a->queue.read_index);
    EXPECT_EQ(b->queue.write_index, 2u);
    EXPECT_EQ(b->queue.events[1].due, a->queue.events[1].due);
    EXPECT_EQ(b->queue.apu_clock, 10u);
    EXPECT_EQ(b->queue.time_base_valid, 1);
    apu_port_queue_save(nullptr, &snap);
    apu_port_queue_restore(b.get(), nullptr);
}

// The S-CPU side of the boot ROM's upload protocol, as a 65816 program does
// it through $2140-$2143: each write is queued at the S-CPU's time, each read
// first brings the APU up to that time.
struct CpuSide {
    Apu *apu;
    uint64_t time = 0;  // S-CPU time in APU clocks

    void write(int port, uint8_t v) {
        time += 4;
        while (!apu_port_queue_push(apu, port, v, time)) apu_step(apu);
    }
    uint8_t read(int port) {
        time += 4;
        EXPECT_TRUE(apu_run_until(apu, time, 17088));
        return apu_cpu_read_port(apu, port);
    }
    // Polls a port until it shows v; false after a bounded number of polls.
    bool wait(int port, uint8_t v) {
        for (int k = 0; k < 20000; k++)
            if (read(port) == v) return true;
        return false;
    }
};

TEST(ApuBridge, BootRomUploadHandshakeAndEcho) {
    ApuPtr apu = make_apu();
    CpuSide cpu{apu.get()};
    ASSERT_TRUE(cpu.wait(0, 0xAA));
    ASSERT_EQ(cpu.read(1), 0xBB);

    // Echo program at $0200: port 1 comes back inverted, then port 0 as ack.
    const uint8_t prog[] = {0xE4, 0xF4, 0xC4, 0x10, 0xE4, 0xF5, 0x48, 0xFF,
                            0xC4, 0xF5, 0xE4, 0x10, 0xC4, 0xF4, 0x2F, 0xF0};
    cpu.write(1, 1);
    cpu.write(2, 0x00);
    cpu.write(3, 0x02);
    cpu.write(0, 0xCC);
    ASSERT_TRUE(cpu.wait(0, 0xCC));
    for (unsigned i = 0; i < sizeof prog; i++) {
        cpu.write(1, prog[i]);
        cpu.write(0, static_cast<uint8_t>(i));
        ASSERT_TRUE(cpu.wait(0, static_cast<uint8_t>(i))) << i;
    }
    uint8_t kick = static_cast<uint8_t>(sizeof prog + 1);
    cpu.write(1, 0);
    cpu.write(2, 0x00);
    cpu.write(3, 0x02);
    cpu.write(0, kick);
    ASSERT_TRUE(cpu.wait(0, kick));
    EXPECT_EQ(0, std::memcmp(apu->ram + 0x200, prog, sizeof prog));

    const uint8_t values[] = {0x12, 0x00, 0xFF, 0x5A};
    for (unsigned k = 0; k < sizeof values; k++) {
        uint8_t seq = static_cast<uint8_t>(0x40 + k);
        cpu.write(1, values[k]);
        cpu.write(0, seq);
        ASSERT_TRUE(cpu.wait(0, seq));
        EXPECT_EQ(cpu.read(1), static_cast<uint8_t>(~values[k]));
    }
}

}  // namespace
