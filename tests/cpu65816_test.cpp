// 65816 interpreter core: guest programs on a flat 16 MiB bus with
// checkpoints, the cycle table and rules, interrupts, the bus-callback
// contract, the state section and the process-wide counters.
#include "runtime/core/cpu65816.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint8_t WDM = 0x42;  // guest checkpoint marker: "wdm id"

struct FlatBus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
    // Optional word callbacks, to check the core's use of them.
    bool serve_words = false;
    std::vector<std::string> log;  // "r ADDR", "w ADDR", "rw LO HI", "ww LO HI H" when logging
    bool logging = false;
};

uint8_t flat_read(void *ctx, uint32_t address) {
    auto *bus = static_cast<FlatBus *>(ctx);
    if (bus->logging) bus->log.push_back("r " + std::to_string(address));
    return bus->mem[address];
}
void flat_write(void *ctx, uint32_t address, uint8_t value) {
    auto *bus = static_cast<FlatBus *>(ctx);
    if (bus->logging) bus->log.push_back("w " + std::to_string(address));
    bus->mem[address] = value;
}
bool flat_read_word(void *ctx, uint32_t lo, uint32_t hi, uint16_t *value) {
    auto *bus = static_cast<FlatBus *>(ctx);
    if (bus->logging) bus->log.push_back("rw " + std::to_string(lo) + " " + std::to_string(hi));
    if (!bus->serve_words) return false;
    *value = (uint16_t)(bus->mem[lo] | bus->mem[hi] << 8);
    return true;
}
bool flat_write_word(void *ctx, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
    auto *bus = static_cast<FlatBus *>(ctx);
    if (bus->logging)
        bus->log.push_back("ww " + std::to_string(lo) + " " + std::to_string(hi) + (high_first ? " H" : " L"));
    if (!bus->serve_words) return false;
    bus->mem[lo] = (uint8_t)value;
    bus->mem[hi] = (uint8_t)(value >> 8);
    return true;
}

struct Checkpoint {
    int id;
    uint16_t a, x, y, s, d, pc;
    uint8_t db, pb, p, e;
    uint64_t cycles;  // cycles of the steps since the previous checkpoint (markers excluded)
};

// A core on a flat bus, optionally with a guest image loaded so that file
// offset 0 appears at $00:8000.
struct Machine {
    FlatBus bus;
    Cpu65816 cpu{};
    std::vector<Checkpoint> checkpoints;
    // Called at every checkpoint and at every idle step; may raise interrupts.
    std::function<void(Machine &, int id)> on_checkpoint;
    std::function<void(Machine &, int idle_steps)> on_idle;

    Machine() {
        cpu.ctx = &bus;
        cpu.read_byte = flat_read;
        cpu.write_byte = flat_write;
    }
    void with_word_callbacks(bool serve) {
        cpu.read_word = flat_read_word;
        cpu.write_word = flat_write_word;
        bus.serve_words = serve;
    }
    bool load(const char *name) {
        std::string path = std::string(TALVEX_GUEST_DIR) + "/" + name + ".sfc";
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) return false;
        size_t n = fread(&bus.mem[0x8000], 1, 0x8000, f);
        fclose(f);
        if (n != 0x8000) return false;
        cpu_reset(&cpu);
        return true;
    }
    uint32_t pc24() const { return (uint32_t)cpu.pb << 16 | cpu.pc; }
    bool interrupt_due() const { return cpu.nmi_wanted || (cpu.irq_wanted && !cpu.flag_i); }

    // Runs until STP (or the step limit); returns false on the limit.
    bool run(int max_steps = 100000) {
        uint64_t cycles = 0;
        int idle = 0;
        for (int i = 0; i < max_steps; i++) {
            if (cpu.stopped) return true;
            if (cpu.waiting && !cpu.nmi_wanted && !cpu.irq_wanted) {
                if (on_idle) on_idle(*this, ++idle);
                if (!cpu.nmi_wanted && !cpu.irq_wanted) {
                    EXPECT_EQ(cpu_run_opcode(&cpu), 1);
                    continue;
                }
            }
            idle = 0;
            // The next step executes the opcode at PC unless an interrupt is due.
            if (!interrupt_due() && bus.mem[pc24()] == WDM) {
                int id = bus.mem[((uint32_t)cpu.pb << 16) | (uint16_t)(cpu.pc + 1)];
                checkpoints.push_back({id, cpu.a, cpu.x, cpu.y, cpu.s, cpu.d, cpu.pc, cpu.db, cpu.pb,
                                       cpu_pack_p(&cpu), cpu.flag_e, cycles});
                cycles = 0;
                cpu_run_opcode(&cpu);
                if (on_checkpoint) on_checkpoint(*this, id);
                continue;
            }
            cycles += (uint64_t)cpu_run_opcode(&cpu);
        }
        return cpu.stopped;
    }
    const Checkpoint *find(int id) const {
        for (const Checkpoint &c : checkpoints)
            if (c.id == id) return &c;
        return nullptr;
    }
};

// Expected state at a checkpoint; -1 leaves a field unchecked.
struct Expect {
    int id;
    int a = -1, x = -1, y = -1, p = -1;
    int cycles = -1;
    int s = -1;
    int db = -1;
};

void check_checkpoints(const Machine &m, const std::vector<Expect> &expected) {
    for (const Expect &e : expected) {
        const Checkpoint *c = m.find(e.id);
        ASSERT_NE(c, nullptr) << "checkpoint " << e.id << " not reached";
        SCOPED_TRACE("checkpoint " + std::to_string(e.id));
        if (e.a >= 0) { EXPECT_EQ(c->a, e.a); }
        if (e.x >= 0) { EXPECT_EQ(c->x, e.x); }
        if (e.y >= 0) { EXPECT_EQ(c->y, e.y); }
        if (e.p >= 0) { EXPECT_EQ(c->p, e.p); }
        if (e.cycles >= 0) { EXPECT_EQ(c->cycles, (uint64_t)e.cycles); }
        if (e.s >= 0) { EXPECT_EQ(c->s, e.s); }
        if (e.db >= 0) { EXPECT_EQ(c->db, e.db); }
    }
}

TEST(Cpu65816Guest, ArithmeticFlagsAndDecimalMode) {
    Machine m;
    ASSERT_TRUE(m.load("cpu_arith"));
    std::vector<uint8_t> mem_at_19, mem_at_20;
    m.on_checkpoint = [&](Machine &mm, int id) {
        if (id == 19) mem_at_19 = {mm.bus.mem[0x11]};
        if (id == 20) mem_at_20 = {mm.bus.mem[0x11]};
    };
    ASSERT_TRUE(m.run());
    check_checkpoints(m, {
        {1, 0x0080, -1, -1, 0xF4},
        {2, 0x0000, -1, -1, 0x37},
        {3, 0x007F, -1, -1, 0x75},
        {4, 0x8000, -1, -1, 0xD4},
        {5, 0xFFFE, -1, -1, 0x94},
        {6, 0xFF00, -1, -1, 0x3F, 11},  // $99 + $01 decimal
        {7, 0xFF16, -1, -1, 0x3C},      // $0F + $01
        {8, 0xFF54, -1, -1, 0x3D},      // $FF + $FF
        {9, 0xFF99, -1, -1, 0xBC},      // $00 - $01
        {10, 0xFF09, -1, -1, 0x3D},     // $1A - $0B
        {11, 0x0000, -1, -1, 0x1F, 11}, // $9999 + $0001
        {12, 0x0999, -1, -1, 0x1D},     // $1000 - $0001
        {13, 0x0166, -1, -1, 0x1C},     // $00FA + $0006
        {14, 0x0189, -1, -1, 0xFC},     // $79 + $10 overflows
        {15, 0x0140, -1, -1, 0xB4},
        {16, -1, 0x8000, -1, 0x25},
        {17, 0x010F, 0x0000, -1, 0x37},
        {18, 0x0101, -1, -1, 0xF7},
        {19, 0x01F1, -1, -1, 0xF5},
        {20, 0x010F, -1, -1, 0x75},
        {21, 0x0181, -1, -1, 0xF4},
        {22, 0x8001, -1, -1, 0x54, 24},
        {23, 0x0000, -1, -1, 0x56},
        {24, 0xF012, -1, -1, 0x74},
    });
    EXPECT_EQ(mem_at_19, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(mem_at_20, std::vector<uint8_t>{0xF0});
    EXPECT_EQ(m.bus.mem[0x20], 0x05);
    EXPECT_EQ(m.bus.mem[0x21], 0x00);
}

}  // namespace

namespace {

TEST(Cpu65816Guest, AddressingModesAndWrapRules) {
    Machine m;
    ASSERT_TRUE(m.load("cpu_addressing"));
    ASSERT_TRUE(m.run());
    const int _ = -1;
    check_checkpoints(m, {
        {1, 0x01AB, _, _, _, 4},          // dp, DL != 0
        {2, 0xABCD, _, _, _, 5},          // 16-bit dp: high byte at $000000
        {3, 0xEFCD, _, _, _, 5},          // 16-bit abs: high byte at $010000
        {4, 0xFF5A, _, _, _, 5},          // dp,X wraps in bank 0, DL != 0
        {5, 0x2061, _, _, _, 6, _, 0x7E}, // (dp,X)
        {6, 0xFF77, _, _, _, 6},          // (dp),Y into the next bank, 16-bit Y
        {7, 0x2066, _, _, _, 6},          // (dp),Y page crossed
        {8, 0x2055, _, _, _, 5},          // (dp),Y no crossing
        {9, _, _, _, _, 6},               // STA (dp),Y
        {10, 0xFF44, _, _, _, 6},         // [dp]
        {11, 0xFF45, _, _, _, 6},         // [dp],Y with 24-bit carry
        {12, 0xFF88, _, _, _, 5},         // abs,X into the next bank
        {13, 0xFF99, _, _, _, 5},         // long,X wraps at 24 bits
        {14, _, _, _, _, 5},              // STA abs,X
        {15, 0x1234, _, _, _, 5},         // sr,S
        {16, 0x4321, _, _, _, 8},         // (sr,S),Y
        {17, _, _, _, _},
        {18, _, _, _, _},
        {19, _, _, _, _},
        {20, 0x00A1, _, _, _, 4},         // emulation dp,X wraps in page 0
        {21, 0x00B2, _, _, _, 4},         // ... and in page 2 with DL = 0
        {22, 0x00C3, _, _, _, 5},         // DL != 0: no wrap
        {23, 0x00D4, _, _, _, 5},         // (dp) pointer wraps
        {24, 0x00E5, _, _, _, 6},         // (dp,X) pointer wraps
        {25, 0x00F6, _, _, _, 6},         // [dp] does not
        {26, _, _, _, _, 5},              // emulation-mode page crossing
    });
    EXPECT_EQ(m.bus.mem[0x000133], 0xAB);
    EXPECT_EQ(m.bus.mem[0x7F0001], 0x99);
    EXPECT_EQ(m.bus.mem[0x7E20F5], 0x55);
}

}  // namespace

namespace {

TEST(Cpu65816Guest, WidthsModesStackAndBlockMoves) {
    Machine m;
    ASSERT_TRUE(m.load("cpu_modes"));
    EXPECT_EQ(m.cpu.s, 0x0100);
    EXPECT_EQ(m.cpu.flag_e, 1);
    ASSERT_TRUE(m.run());
    const int _ = -1;
    check_checkpoints(m, {
        {1, _, _, _, 0x34, _, 0x01FF},
        {2, _, _, _, 0x34},                  // SEP #$00 / REP #$30 in emulation
        {3, _, _, _, 0x30, _, 0x01FF},       // PLP of $00 keeps M and X
        {4, 0x1234, _, _, 0x30, _, 0x0134},  // TCS keeps page 1
        {5, _, 0x00FF, _, 0xB0, _, 0x01FF},
        {6, _, _, _, 0xB1},                  // XCE: C = old E
        {7, _, 0x0034, 0x0078, 0x11},
        {8, _, 0x0034, 0x0078, 0x01},
        {9, 0xABCD, 0x0034, _, 0x30, _, 0x01CD},
        {10, _, 0x0081, _, 0x91},
        {11, 0x80CD, _, _, 0xA1},
        {12, 0x1FFF, _, 0x80CD, 0x01},
        {13, 0x0000, _, _, 0x03},
        {14, _, _, _, _, 4, 0x1FFD},         // 16-bit PHA
        {15, 0xBEEF, _, _, _, 5, 0x1FFF},    // 16-bit PLA
        {16, _, _, 0x1111, _, _, 0x1FFD},    // PEA $C2AE leaves Y alone
        {17, 0xCAFE},
        {18, 0x0000},                        // PER pushed its target
        {19, 0x4321},
        {20, 0x0000, _, _, _, _, _, 0x7F},   // PHK pushed PB 0
        {21, 0x007F},
        {22, 0x0000},                        // JSR pushed its last operand byte
        {23, 0xFFFF, _, 0x1003, _, 21, _, 0x7E},  // MVN, 3 bytes
        {25, _, _, _, _, _, 0x1FFF},
        {26, 0xFFFF, 0x0FFF, 0x1FFF, _, _, _, 0x7F},
    });
    EXPECT_EQ(m.bus.mem[0x000100], 0x34);
    const Checkpoint *in_bank = m.find(24);
    ASSERT_NE(in_bank, nullptr);
    EXPECT_EQ(in_bank->pb, 0x7E);
    EXPECT_EQ(in_bank->s, 0x1FFC);
    EXPECT_EQ(m.find(6)->e, 0);
    EXPECT_EQ(m.find(9)->e, 1);
    EXPECT_EQ(m.bus.mem[0x7F2000], WDM);
    EXPECT_EQ(m.bus.mem[0x7F2001], 24);
    // The MVN step: PC ends past the instruction.
    EXPECT_EQ(m.bus.mem[(uint32_t)m.find(23)->pc - 3], 0x54);
}

TEST(Cpu65816Guest, InterruptsInBothModesWaiAndStp) {
    Machine m;
    ASSERT_TRUE(m.load("cpu_interrupts"));
    struct Frame {
        int id;
        uint16_t s;
        uint8_t pushed_p, above_p;
    };
    std::vector<Frame> frames;
    bool irq_held_at_7 = false, irq_held_at_10 = false;
    m.on_checkpoint = [&](Machine &mm, int id) {
        Cpu65816 &c = mm.cpu;
        if (id >= 0xE1) frames.push_back({id, c.s, mm.bus.mem[c.s + 1u], mm.bus.mem[c.s + 4u]});
        if (id == 4) c.nmi_wanted = c.irq_wanted = 1;
        if (id == 6 || id == 16) c.irq_wanted = 1;
        if (id == 15) c.nmi_wanted = 1;
        if (id == 7) irq_held_at_7 = c.irq_wanted;
        if (id == 10) irq_held_at_10 = c.irq_wanted;
    };
    int woken = 0;
    m.on_idle = [&](Machine &mm, int idle_steps) {
        if (idle_steps == 3) {
            mm.cpu.irq_wanted = 1;
            woken++;
        }
    };
    ASSERT_TRUE(m.run());
    std::vector<int> order;
    for (const Checkpoint &c : m.checkpoints) order.push_back(c.id);
    EXPECT_EQ(order, (std::vector<int>{1, 0xE3, 2, 0xE4, 3, 4, 0xE1, 0xE2, 5, 6, 7, 0xE2, 8, 0xE2, 9, 10,
                                       0xE2, 11, 12, 0xE2, 13, 0xE4, 14, 15, 0xE1, 16, 0xE2, 17}));
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(irq_held_at_7);
    EXPECT_TRUE(irq_held_at_10);
    EXPECT_EQ(m.cpu.irq_wanted, 0);
    EXPECT_EQ(m.cpu.nmi_wanted, 0);

    // Native frames: PB, PC, P (4 bytes); the handler runs with I set, D clear.
    const Checkpoint &brk = m.checkpoints[1];
    EXPECT_EQ(brk.s, 0x1FFB);
    EXPECT_EQ(brk.p, 0x35);
    EXPECT_EQ(brk.cycles, 8u);
    EXPECT_EQ(frames[0].pushed_p, 0x3D);
    EXPECT_EQ(frames[0].above_p, 0x00);  // pushed PB
    EXPECT_EQ(m.checkpoints[2].s, 0x1FFF);
    EXPECT_EQ(m.checkpoints[2].p, 0x3D);  // RTI restored D
    EXPECT_EQ(m.checkpoints[3].cycles, 8u);  // COP
    const Checkpoint &nmi = m.checkpoints[6];
    EXPECT_EQ(nmi.cycles, 8u);
    EXPECT_EQ(nmi.s, 0x1FFB);
    EXPECT_EQ(frames[2].pushed_p, 0x39);
    EXPECT_EQ(m.checkpoints[7].cycles, 15u);  // the NMI handler's RTI (7), then the IRQ entry (8)

    // Emulation frames: PC and P only (3 bytes); B marks BRK, not IRQ or NMI.
    const Checkpoint &emu_brk = m.checkpoints[19];
    EXPECT_EQ(emu_brk.id, 0xE2);
    EXPECT_EQ(emu_brk.s, 0x01FC);
    EXPECT_EQ(emu_brk.cycles, 7u);
    EXPECT_EQ(frames[7].pushed_p, 0x38);
    EXPECT_EQ(m.checkpoints[20].s, 0x01FF);  // RTI pulled three bytes
    EXPECT_EQ(m.checkpoints[21].s, 0x01FC);  // COP through $FFF4
    EXPECT_EQ(m.checkpoints[21].cycles, 8u);
    EXPECT_EQ(m.checkpoints[22].s, 0x01FF);
    EXPECT_EQ(m.checkpoints[24].s, 0x01FC);  // NMI through $FFFA
    EXPECT_EQ(m.checkpoints[24].cycles, 8u);
    EXPECT_EQ(frames[9].pushed_p, 0x28);
    EXPECT_EQ(m.checkpoints[26].s, 0x01FC);  // IRQ through $FFFE
    EXPECT_EQ(frames[10].pushed_p, 0x28);
    EXPECT_EQ(m.checkpoints[27].s, 0x01FF);

    // Stopped: every step costs 1 and nothing moves, interrupts included.
    uint16_t pc = m.cpu.pc;
    m.cpu.nmi_wanted = 1;
    for (int i = 0; i < 3; i++) EXPECT_EQ(cpu_run_opcode(&m.cpu), 1);
    EXPECT_EQ(m.cpu.pc, pc);
    EXPECT_EQ(m.cpu.nmi_wanted, 1);
    cpu_reset(&m.cpu);
    EXPECT_EQ(m.cpu.stopped, 0);
    EXPECT_EQ(m.cpu.nmi_wanted, 0);
}

}  // namespace
