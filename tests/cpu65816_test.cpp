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

#include "tests/support/host_run.h"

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
        {16, _, _, 0x0000, _, _, 0x1FFD},    // PEA $C2AE clears Y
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

// The console's CPU and the SA-1 each run PEA $C2AE with 16-bit and 8-bit
// index registers and in emulation mode, then PEA $C2AF, in the test host;
// a script waits for the program's done mark and dumps WRAM.
TEST(Cpu65816Guest, PeaC2AEClearsYOnBothCpusInEveryMode) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    box.write("s.txt", "until 0010 == a5 120\ndump p\nquit\n");
    HostRunResult r = box.run({"--script", "s.txt", guest_rom("sa1_pea.sfc")}, {"TALVEX_RUN_FRAMES=400"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string wram = box.read("p.wram.bin");
    ASSERT_EQ(wram.size(), 131072u) << r.output;
    // Per CPU: Y (16-bit index), Y (8-bit index), Y (emulation), Y after PEA $C2AF.
    const std::vector<uint8_t> per_cpu = {0x00, 0x00, 0x00, 0x00, 0x44, 0x44};
    std::vector<uint8_t> both = per_cpu;
    both.insert(both.end(), per_cpu.begin(), per_cpu.end());
    EXPECT_EQ(std::vector<uint8_t>(wram.begin(), wram.begin() + 12), both);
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
    EXPECT_EQ(m.checkpoints[21].cycles, 7u);
    EXPECT_EQ(m.checkpoints[22].s, 0x01FF);
    EXPECT_EQ(m.checkpoints[24].s, 0x01FC);  // NMI through $FFFA
    EXPECT_EQ(m.checkpoints[24].cycles, 7u);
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

namespace {

// One step on a core with 8-bit registers, D = 0, DB = 0, PC = $00:8000 and
// zeroed bank 0; setup adjusts the registers. Returns the step's cycles.
struct StepRig {
    Machine m;
    int cost(std::initializer_list<uint8_t> code, const std::function<void(Cpu65816 &)> &setup,
             uint16_t at = 0x8000) {
        std::fill(m.bus.mem.begin(), m.bus.mem.begin() + 0x10000, 0);
        std::copy(code.begin(), code.end(), m.bus.mem.begin() + at);
        Cpu65816 &c = m.cpu;
        cpu_reset(&c);
        c.flag_e = 0;
        c.s = 0x1FF0;
        c.pc = at;
        if (setup) setup(c);
        return cpu_run_opcode(&c);
    }
};

TEST(Cpu65816Cycles, BaseCostOfEveryOpcode) {
    // The program's table, read row by row (high nibble) with 8-bit registers,
    // DL = 0, no crossing and no branch taken.
    static const uint8_t expected[16][16] = {
        {7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5}, {2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5},
        {6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5}, {2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5},
        {6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5}, {2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5},
        {6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5}, {2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5},
        {3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5}, {2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5},
        {2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5}, {2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5},
        {2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5}, {2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5},
        {2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5}, {2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5},
    };
    StepRig rig;
    for (int op = 0; op < 256; op++) {
        EXPECT_EQ(cpu_base_cycles[op], expected[op >> 4][op & 15]) << "opcode " << op;
        int want = expected[op >> 4][op & 15];
        if (op == 0x00 || op == 0x02 || op == 0x40) want++;  // BRK (native), COP, RTI
        int got = rig.cost({(uint8_t)op}, [op](Cpu65816 &c) {
            // Make every conditional branch fall through.
            c.flag_n = op == 0x10;
            c.flag_v = op == 0x50;
            c.flag_c = op == 0x90;
            c.flag_z = op == 0xD0;
        });
        EXPECT_EQ(got, want) << "opcode " << op;
    }
}

TEST(Cpu65816Cycles, CycleRules) {
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code;
        std::function<void(Cpu65816 &)> setup;
        int cycles;
        uint16_t at = 0x8000;
    };
    auto m16 = [](Cpu65816 &c) { c.flag_m = 0; };
    auto x16 = [](Cpu65816 &c) { c.flag_x = 0; };
    auto emu = [](Cpu65816 &c) { c.flag_e = 1; c.s = 0x01F0; };
    const Case cases[] = {
        {"LDA # 16-bit", {0xA9, 0x34, 0x12}, m16, 3},
        {"LDA dp, DL != 0", {0xA5, 0x10}, [](Cpu65816 &c) { c.d = 1; }, 4},
        {"LDA dp 16-bit, DL != 0", {0xA5, 0x10}, [](Cpu65816 &c) { c.d = 1; c.flag_m = 0; }, 5},
        {"LDA [dp],Y, DL != 0", {0xB7, 0x10}, [](Cpu65816 &c) { c.d = 0x0100 | 0x80; }, 7},
        {"LDA dp,X in emulation, DL = 0", {0xB5, 0x10}, emu, 4},
        {"STA dp 16-bit", {0x85, 0x10}, m16, 4},
        {"STZ abs 16-bit", {0x9C, 0x00, 0x20}, m16, 5},
        {"LDA long,X 16-bit", {0xBF, 0x00, 0x00, 0x00}, m16, 6},
        {"ASL dp 16-bit", {0x06, 0x10}, m16, 7},
        {"TSB abs 16-bit", {0x0C, 0x00, 0x20}, m16, 8},
        {"INC abs,X 16-bit, crossed", {0xFE, 0xFF, 0x20}, [](Cpu65816 &c) { c.flag_m = 0; c.x = 1; }, 9},
        {"ASL A 16-bit", {0x0A}, m16, 2},
        {"LDA abs,X", {0xBD, 0x00, 0x20}, [](Cpu65816 &c) { c.x = 1; }, 4},
        {"LDA abs,X page crossed", {0xBD, 0xFF, 0x20}, [](Cpu65816 &c) { c.x = 1; }, 5},
        {"LDA abs,X 16-bit X", {0xBD, 0x00, 0x20}, [](Cpu65816 &c) { c.flag_x = 0; c.x = 1; }, 5},
        {"LDA abs,X crossed in emulation", {0xBD, 0xFF, 0x20}, [](Cpu65816 &c) { c.flag_e = 1; c.x = 1; }, 5},
        {"LDX abs,Y 16-bit, crossed", {0xBE, 0xFF, 0x20}, [](Cpu65816 &c) { c.flag_x = 0; c.y = 1; }, 6},
        {"STA abs,X crossed", {0x9D, 0xFF, 0x20}, [](Cpu65816 &c) { c.x = 1; }, 5},
        {"STA abs,X 16-bit X", {0x9D, 0x00, 0x20}, x16, 5},
        {"LDA (dp),Y crossed", {0xB1, 0x10}, [](Cpu65816 &c) {
             c.y = 1; c.write_byte(c.ctx, 0x10, 0xFF); c.write_byte(c.ctx, 0x11, 0x20); }, 6},
        {"LDA (dp),Y 16-bit Y", {0xB1, 0x10}, x16, 6},
        {"STA (dp),Y crossed", {0x91, 0x10}, [](Cpu65816 &c) {
             c.y = 1; c.write_byte(c.ctx, 0x10, 0xFF); c.write_byte(c.ctx, 0x11, 0x20); }, 6},
        {"CPX # 16-bit", {0xE0, 0x00, 0x00}, x16, 3},
        {"BIT # 16-bit", {0x89, 0x00, 0x00}, m16, 3},
        {"PHA 16-bit", {0x48}, m16, 4},
        {"PLY 16-bit", {0x7A}, x16, 5},
        {"PHX 8-bit", {0xDA}, nullptr, 3},
        {"PEI, DL != 0", {0xD4, 0x10}, [](Cpu65816 &c) { c.d = 0x0001; }, 7},
        {"BNE taken", {0xD0, 0x02}, nullptr, 3},
        {"BNE not taken", {0xD0, 0x02}, [](Cpu65816 &c) { c.flag_z = 1; }, 2},
        {"BNE taken across a page", {0xD0, 0x10}, nullptr, 3, 0x80F8},
        {"BNE taken across a page in emulation", {0xD0, 0x10}, emu, 3, 0x80F8},
        {"BRA", {0x80, 0xFE}, nullptr, 3},
        {"BRL", {0x82, 0x00, 0x10}, nullptr, 4},
        // The emulation-mode frames leave PB off the stack: one cycle less
        // than native mode for BRK, COP, RTI and the interrupt entries.
        {"BRK emulation", {0x00, 0x00}, emu, 7},
        {"COP emulation", {0x02, 0x00}, emu, 7},
        {"RTI emulation", {0x40}, emu, 6},
        {"MVN per byte", {0x54, 0x00, 0x00}, [](Cpu65816 &c) { c.a = 5; }, 7},
        {"JSR (abs,X)", {0xFC, 0x00, 0x20}, nullptr, 8},
        {"NMI entry", {0xEA}, [](Cpu65816 &c) { c.nmi_wanted = 1; }, 8},
        {"IRQ entry", {0xEA}, [](Cpu65816 &c) { c.flag_i = 0; c.irq_wanted = 1; }, 8},
        {"IRQ entry in emulation", {0xEA}, [](Cpu65816 &c) { c.flag_e = 1; c.flag_i = 0; c.irq_wanted = 1; }, 7},
        {"NMI entry in emulation", {0xEA}, [](Cpu65816 &c) { c.flag_e = 1; c.nmi_wanted = 1; }, 7},
        {"waiting", {0xEA}, [](Cpu65816 &c) { c.waiting = 1; }, 1},
    };
    StepRig rig;
    for (const Case &k : cases) EXPECT_EQ(rig.cost(k.code, k.setup, k.at), k.cycles) << k.name;
}

TEST(Cpu65816Core, ResetLoadsVectorAndKeepsCallbacksAndBrkLog) {
    StepRig rig;
    Cpu65816 &c = rig.m.cpu;
    rig.m.bus.mem[0xFFFC] = 0x34;
    rig.m.bus.mem[0xFFFD] = 0x92;
    c.a = c.x = c.y = 0x5555;
    c.d = 0x1234;
    c.pb = c.db = 7;
    c.flag_c = c.flag_z = c.flag_v = c.flag_n = c.flag_d = 1;
    c.flag_i = c.flag_m = c.flag_x = c.flag_e = 0;
    c.irq_wanted = c.nmi_wanted = c.waiting = c.stopped = 1;
    c.brk_log = 1;
    EXPECT_EQ(cpu_reset(&c), 0);
    EXPECT_EQ(c.pc, 0x9234);
    EXPECT_EQ(c.s, 0x0100);
    EXPECT_EQ(c.a | c.x | c.y | c.d | c.pb | c.db, 0);
    EXPECT_EQ(cpu_pack_p(&c), 0x34);
    EXPECT_EQ(c.flag_e, 1);
    EXPECT_EQ(c.irq_wanted | c.nmi_wanted | c.waiting | c.stopped, 0);
    EXPECT_EQ(c.brk_log, 1);
    EXPECT_EQ(c.read_byte, &flat_read);
    EXPECT_EQ(c.ctx, &rig.m.bus);
}

TEST(Cpu65816Core, EmulationModeLoadsOfPKeepEightBitRegisters) {
    StepRig rig;
    Cpu65816 &c = rig.m.cpu;
    // SEP #$00 in emulation.
    rig.cost({0xE2, 0x00}, [](Cpu65816 &k) { k.flag_e = 1; k.s = 0x01F0; });
    EXPECT_EQ(c.flag_m, 1);
    EXPECT_EQ(c.flag_x, 1);
    // REP #$10 in native mode widens X; SEP #$10 then drops the high bytes.
    rig.cost({0xE2, 0x10}, [](Cpu65816 &k) { k.flag_x = 0; k.x = 0x1234; k.y = 0xABCD; });
    EXPECT_EQ(c.x, 0x0034);
    EXPECT_EQ(c.y, 0x00CD);
    // XCE into emulation pins S to page 1.
    rig.cost({0xFB}, [](Cpu65816 &k) { k.flag_c = 1; k.s = 0x1234; k.flag_x = 0; k.x = 0x1234; });
    EXPECT_EQ(c.flag_e, 1);
    EXPECT_EQ(c.flag_c, 0);
    EXPECT_EQ(c.s, 0x0134);
    EXPECT_EQ(c.x, 0x0034);
    // 6502-era pushes in emulation wrap inside page 1 (JSR pushes $8002).
    rig.cost({0x20, 0x00, 0x90}, [](Cpu65816 &k) { k.flag_e = 1; k.s = 0x0100; });
    EXPECT_EQ(c.s, 0x01FE);
    EXPECT_EQ(rig.m.bus.mem[0x0100], 0x80);
    EXPECT_EQ(rig.m.bus.mem[0x01FF], 0x02);
}

// Emulation mode at the edges of page 1 and of the direct page. The
// instructions the 65816 added address the stack through the full 16-bit S
// and put S back in page 1 when they end; the 6502-era ones wrap inside page
// 1 at every access. (dp,X) with DL != 0 reads its pointer's high byte inside
// the low byte's page. Marker bytes around the edges show which side was used.
TEST(Cpu65816Core, EmulationModeStackAndDirectPageEdges) {
    struct Byte {
        uint32_t address;
        uint8_t value;
    };
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code;
        uint16_t s;                               // S before the step, E set
        std::function<void(Cpu65816 &)> setup;    // further registers and memory, may be null
        std::vector<Byte> bytes;                  // memory after the step
        uint16_t s_after;
        int cycles;
        std::function<void(const Cpu65816 &)> check;  // registers after the step, may be null
    };
    const uint16_t push_at = 0x0100, pull_at = 0x01FF;
    // (dp,X) with D = $011A, dp = $F7, X = $EE: pointer low byte at $02FF.
    auto dp_x_edge = [](uint8_t a, uint8_t operand) {
        return [a, operand](Cpu65816 &k) {
            k.d = 0x011A;
            k.x = 0xEE;
            k.db = 0x7E;
            k.a = a;
            k.write_byte(k.ctx, 0x02FF, 0x34);
            k.write_byte(k.ctx, 0x0200, 0x12);
            k.write_byte(k.ctx, 0x0300, 0x99);  // where a page-crossing high byte would come from
            k.write_byte(k.ctx, 0x7E1234, operand);
            k.write_byte(k.ctx, 0x7E9934, 0xEE);
        };
    };
    auto decimal = [](std::function<void(Cpu65816 &)> f, uint8_t carry) {
        return [f, carry](Cpu65816 &k) { f(k); k.flag_d = 1; k.flag_c = carry; };
    };
    const Case cases[] = {
        // Added instructions, pushes at $0100 go on at $00FF.
        {"PEA", {0xF4, 0x34, 0x12}, push_at, nullptr, {{0x0100, 0x12}, {0x00FF, 0x34}, {0x01FF, 0xD1}}, 0x01FE, 5},
        {"PEI", {0xD4, 0x10}, push_at,
         [](Cpu65816 &k) { k.write_byte(k.ctx, 0x10, 0xCD); k.write_byte(k.ctx, 0x11, 0xAB); },
         {{0x0100, 0xAB}, {0x00FF, 0xCD}, {0x01FF, 0xD1}}, 0x01FE, 6},
        {"PER", {0x62, 0x10, 0x00}, push_at, nullptr, {{0x0100, 0x80}, {0x00FF, 0x13}, {0x01FF, 0xD1}}, 0x01FE, 6},
        {"PHD", {0x0B}, push_at, [](Cpu65816 &k) { k.d = 0x5678; },
         {{0x0100, 0x56}, {0x00FF, 0x78}, {0x01FF, 0xD1}}, 0x01FE, 4},
        {"JSL", {0x22, 0x56, 0x34, 0x12}, push_at, nullptr,
         {{0x0100, 0x00}, {0x00FF, 0x80}, {0x00FE, 0x03}, {0x01FF, 0xD1}, {0x01FE, 0xD0}}, 0x01FD, 8,
         [](const Cpu65816 &k) { EXPECT_EQ(k.pb, 0x12); EXPECT_EQ(k.pc, 0x3456); }},
        {"JSR (abs,X)", {0xFC, 0x00, 0x20}, push_at,
         [](Cpu65816 &k) { k.write_byte(k.ctx, 0x2000, 0x78); k.write_byte(k.ctx, 0x2001, 0x56); },
         {{0x0100, 0x80}, {0x00FF, 0x02}, {0x01FF, 0xD1}}, 0x01FE, 8,
         [](const Cpu65816 &k) { EXPECT_EQ(k.pc, 0x5678); }},
        // Added instructions, pulls at $01FF read $0200 on.
        {"PLD", {0x2B}, pull_at, nullptr, {}, 0x0101, 5,
         [](const Cpu65816 &k) { EXPECT_EQ(k.d, 0xB2B1); EXPECT_EQ(k.flag_n, 1); EXPECT_EQ(k.flag_z, 0); }},
        {"PLB", {0xAB}, pull_at, nullptr, {}, 0x0100, 4,
         [](const Cpu65816 &k) { EXPECT_EQ(k.db, 0xB1); EXPECT_EQ(k.flag_n, 1); }},
        {"RTL", {0x6B}, pull_at, nullptr, {}, 0x0102, 6,
         [](const Cpu65816 &k) { EXPECT_EQ(k.pc, 0xB2B2); EXPECT_EQ(k.pb, 0xB3); }},
        // 6502-era pushes wrap inside page 1 and leave $00FF alone.
        {"PHP", {0x08}, push_at, nullptr, {{0x0100, 0x34}, {0x00FF, 0xC1}}, 0x01FF, 3},
        {"PHA", {0x48}, push_at, [](Cpu65816 &k) { k.a = 0x77; }, {{0x0100, 0x77}, {0x00FF, 0xC1}}, 0x01FF, 3},
        {"PHX", {0xDA}, push_at, [](Cpu65816 &k) { k.x = 0x66; }, {{0x0100, 0x66}, {0x00FF, 0xC1}}, 0x01FF, 3},
        {"PHY", {0x5A}, push_at, [](Cpu65816 &k) { k.y = 0x55; }, {{0x0100, 0x55}, {0x00FF, 0xC1}}, 0x01FF, 3},
        {"PHB", {0x8B}, push_at, [](Cpu65816 &k) { k.db = 0x7E; }, {{0x0100, 0x7E}, {0x00FF, 0xC1}}, 0x01FF, 3},
        {"PHK", {0x4B}, push_at, nullptr, {{0x0100, 0x00}, {0x00FF, 0xC1}}, 0x01FF, 3},
        {"JSR abs", {0x20, 0x00, 0x90}, push_at, nullptr, {{0x0100, 0x80}, {0x01FF, 0x02}, {0x00FF, 0xC1}}, 0x01FE,
         6, [](const Cpu65816 &k) { EXPECT_EQ(k.pc, 0x9000); }},
        {"BRK", {0x00, 0x00}, push_at, nullptr,
         {{0x0100, 0x80}, {0x01FF, 0x02}, {0x01FE, 0x34}, {0x00FF, 0xC1}}, 0x01FD, 7},
        {"COP", {0x02, 0x00}, push_at, nullptr,
         {{0x0100, 0x80}, {0x01FF, 0x02}, {0x01FE, 0x34}, {0x00FF, 0xC1}}, 0x01FD, 7},
        {"NMI entry", {0xEA}, push_at, [](Cpu65816 &k) { k.nmi_wanted = 1; },
         {{0x0100, 0x80}, {0x01FF, 0x00}, {0x01FE, 0x24}, {0x00FF, 0xC1}}, 0x01FD, 7},
        // 6502-era pulls at $01FF read $0100 on.
        {"PLA", {0x68}, pull_at, nullptr, {}, 0x0100, 4, [](const Cpu65816 &k) { EXPECT_EQ(k.a, 0x00A1); }},
        {"PLX", {0xFA}, pull_at, nullptr, {}, 0x0100, 4, [](const Cpu65816 &k) { EXPECT_EQ(k.x, 0x00A1); }},
        {"PLY", {0x7A}, pull_at, nullptr, {}, 0x0100, 4, [](const Cpu65816 &k) { EXPECT_EQ(k.y, 0x00A1); }},
        {"PLP", {0x28}, pull_at, nullptr, {}, 0x0100, 4,
         [](const Cpu65816 &k) { EXPECT_EQ(cpu_pack_p(&k), 0xB1); }},
        {"RTS", {0x60}, pull_at, nullptr, {}, 0x0101, 6, [](const Cpu65816 &k) { EXPECT_EQ(k.pc, 0xA2A2); }},
        {"RTI", {0x40}, pull_at, nullptr, {}, 0x0102, 6,
         [](const Cpu65816 &k) { EXPECT_EQ(k.pc, 0xA3A2); EXPECT_EQ(cpu_pack_p(&k), 0xB1); }},
        // (dp,X) with DL != 0: pointer from $02FF and $0200.
        {"LDA (dp,X)", {0xA1, 0xF7}, pull_at, dp_x_edge(0x00, 0x5A), {}, 0x01FF, 7,
         [](const Cpu65816 &k) { EXPECT_EQ(k.a, 0x005A); }},
        {"STA (dp,X)", {0x81, 0xF7}, pull_at, dp_x_edge(0xC3, 0x00), {{0x7E1234, 0xC3}, {0x7E9934, 0xEE}}, 0x01FF, 7},
        {"ADC (dp,X) decimal", {0x61, 0xF7}, pull_at, decimal(dp_x_edge(0x58, 0x47), 0), {}, 0x01FF, 7,
         [](const Cpu65816 &k) { EXPECT_EQ(k.a, 0x0005); EXPECT_EQ(k.flag_c, 1); }},
        {"SBC (dp,X) decimal", {0xE1, 0xF7}, pull_at, decimal(dp_x_edge(0x50, 0x01), 1), {}, 0x01FF, 7,
         [](const Cpu65816 &k) { EXPECT_EQ(k.a, 0x0049); EXPECT_EQ(k.flag_c, 1); }},
        // DL = 0 keeps the in-page rule: D = $0100, dp + X = $FF reads $01FF and $0100.
        {"LDA (dp,X), DL = 0", {0xA1, 0xF7}, pull_at,
         [](Cpu65816 &k) {
             k.d = 0x0100;
             k.x = 0x08;
             k.db = 0x7E;
             k.write_byte(k.ctx, 0x01FF, 0x34);
             k.write_byte(k.ctx, 0x0100, 0x12);
             k.write_byte(k.ctx, 0x7E1234, 0x3C);
         },
         {}, 0x01FF, 6, [](const Cpu65816 &k) { EXPECT_EQ(k.a, 0x003C); }},
        // Native mode is untouched: the high byte comes from $0300.
        {"LDA (dp,X), native", {0xA1, 0xF7}, pull_at,
         [dp_x_edge](Cpu65816 &k) { dp_x_edge(0x00, 0x5A)(k); k.flag_e = 0; }, {}, 0x01FF, 7,
         [](const Cpu65816 &k) { EXPECT_EQ(k.a, 0x00EE); }},
    };
    StepRig rig;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        int cycles = rig.cost(k.code, [&k](Cpu65816 &c) {
            c.flag_e = 1;
            c.s = k.s;
            // Markers: where wide pushes go ($00FE, $00FF), where page-1
            // pushes wrap to ($01FE, $01FF), what page-1 pulls and wide
            // pulls read ($0100 on, $0200 on).
            const Byte markers[] = {{0x00FE, 0xC0}, {0x00FF, 0xC1}, {0x01FE, 0xD0}, {0x01FF, 0xD1},
                                    {0x0100, 0xA1}, {0x0101, 0xA2}, {0x0102, 0xA3},
                                    {0x0200, 0xB1}, {0x0201, 0xB2}, {0x0202, 0xB3}};
            for (const Byte &b : markers) c.write_byte(c.ctx, b.address, b.value);
            if (k.setup) k.setup(c);
        });
        const Cpu65816 &c = rig.m.cpu;
        EXPECT_EQ(cycles, k.cycles);
        EXPECT_EQ(c.s, k.s_after);
        for (const Byte &b : k.bytes)
            EXPECT_EQ(rig.m.bus.mem[b.address], b.value) << "at $" << std::hex << b.address;
        if (k.check) k.check(c);
    }
}

TEST(Cpu65816Core, BusCallbackContract) {
    StepRig rig;
    FlatBus &bus = rig.m.bus;
    auto log_of = [&](std::initializer_list<uint8_t> code, const std::function<void(Cpu65816 &)> &setup) {
        bus.log.clear();
        bus.logging = false;
        rig.cost(code, [&](Cpu65816 &c) {
            c.flag_m = 0;
            if (setup) setup(c);
            bus.logging = true;
        });
        bus.logging = false;
        // Keep only the data accesses (operand fetches are in bank 0 at $80xx).
        std::vector<std::string> data;
        for (const std::string &e : bus.log)
            if (e.rfind("r 327", 0) != 0) data.push_back(e);
        return data;
    };
    using V = std::vector<std::string>;
    // Without word callbacks: stores low then high, read-modify-writes high then low.
    EXPECT_EQ(log_of({0x8D, 0x00, 0x20}, nullptr), (V{"w 8192", "w 8193"}));
    EXPECT_EQ(log_of({0x0E, 0x00, 0x20}, nullptr), (V{"r 8192", "r 8193", "w 8193", "w 8192"}));
    // Offered but declined: the same byte order after the offer.
    rig.m.with_word_callbacks(false);
    EXPECT_EQ(log_of({0x8D, 0x00, 0x20}, nullptr), (V{"ww 8192 8193 L", "w 8192", "w 8193"}));
    EXPECT_EQ(log_of({0x0E, 0x00, 0x20}, nullptr),
              (V{"rw 8192 8193", "r 8192", "r 8193", "ww 8192 8193 H", "w 8193", "w 8192"}));
    // Served: one access each, with each mode's high-byte address.
    rig.m.with_word_callbacks(true);
    EXPECT_EQ(log_of({0xAD, 0xFF, 0xFF}, nullptr), (V{"rw 65535 65536"}));
    EXPECT_EQ(log_of({0xA5, 0xFF}, [](Cpu65816 &c) { c.d = 0xFF00; }), (V{"rw 65535 0"}));
    EXPECT_EQ(log_of({0x1E, 0x00, 0x20}, nullptr), (V{"rw 8192 8193", "ww 8192 8193 H"}));
    rig.cost({0xAD, 0x00, 0x20}, [&](Cpu65816 &c) {
        c.flag_m = 0;
        bus.mem[0x2000] = 0x34;
        bus.mem[0x2001] = 0x12;
    });
    EXPECT_EQ(rig.m.cpu.a, 0x1234);
    EXPECT_EQ(cpu_read_word(&rig.m.cpu, 0x2000, 0x2001), 0x1234);
}

}  // namespace

namespace {

TEST(Cpu65816Core, StateSectionLayoutRoundTripAndDamagedImage) {
    StepRig rig;
    Cpu65816 &c = rig.m.cpu;
    c = Cpu65816{};
    c.a = 0x1122; c.x = 0x3344; c.y = 0x5566; c.s = 0x7788; c.pc = 0x99AA; c.d = 0xBBCC;
    c.pb = 0xDD; c.db = 0xEE;
    c.flag_c = 1; c.flag_v = 1; c.flag_d = 1; c.flag_m = 1;
    c.nmi_wanted = 1; c.stopped = 1; c.brk_log = 1;
    uint8_t image[28];
    StateStream out;
    state_stream_buffer(&out, image, sizeof image, 1);
    cpu_save_load(&c, &out);
    ASSERT_EQ(out.error, 0);
    ASSERT_EQ(out.position, 28u);
    const uint8_t want[28] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99, 0xCC, 0xBB, 0xDD, 0xEE,
                              1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1};
    EXPECT_EQ(0, memcmp(image, want, 28));

    Cpu65816 back{};
    back.ctx = &rig.m.bus;
    back.read_byte = flat_read;
    back.write_byte = flat_write;
    back.step_cycles = 9;
    StateStream in;
    state_stream_buffer(&in, image, sizeof image, 0);
    cpu_save_load(&back, &in);
    ASSERT_EQ(in.error, 0);
    EXPECT_EQ(0, memcmp(&back.a, &c.a, offsetof(Cpu65816, step_cycles) - offsetof(Cpu65816, a)));
    EXPECT_EQ(back.read_byte, &flat_read);  // callbacks, ctx and step_cycles are not state
    EXPECT_EQ(back.step_cycles, 9);

    // A damaged image cannot leave the core outside its invariants.
    uint8_t bad[28];
    memcpy(bad, want, 28);
    bad[2] = 0x44; bad[3] = 0x33;  // X $3344
    for (int i = 14; i < 28; i++) bad[i] = 0x7F;
    state_stream_buffer(&in, bad, sizeof bad, 0);
    cpu_save_load(&back, &in);
    EXPECT_EQ(back.flag_e, 1);
    EXPECT_EQ(back.flag_m, 1);
    EXPECT_EQ(back.flag_c, 1);
    EXPECT_EQ(back.x, 0x0044);
    EXPECT_EQ(back.s, 0x0188);
    // A truncated image is reported through the stream's error.
    state_stream_buffer(&in, bad, 10, 0);
    cpu_save_load(&back, &in);
    EXPECT_NE(in.error, 0);
}

TEST(Cpu65816Core, CountersLastOpcodeAndBrkDiagnostic) {
    cpu_core_counters_reset();
    StepRig rig;
    Cpu65816 &c = rig.m.cpu;
    // LDA #$01 ; NOP at $00:9000, then an NMI and an idle step.
    rig.cost({0xA9, 0x01, 0xEA}, nullptr, 0x9000);
    cpu_run_opcode(&c);
    EXPECT_EQ(cpu_interp_insns(), 2u);
    EXPECT_EQ(cpu_interp_cycles(), 4u);
    EXPECT_EQ(interp_last_opcode_pc(), 0x009002u);
    c.nmi_wanted = 1;
    cpu_run_opcode(&c);
    c.waiting = 1;
    cpu_run_opcode(&c);
    EXPECT_EQ(cpu_interp_insns(), 2u);  // interrupt entries and idle steps do not count
    EXPECT_EQ(cpu_interp_cycles(), 4u);

    // Ten BRKs over two cores print eight lines; without brk_log none.
    Machine other;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; i++) {
        rig.cost({0x00, 0x00}, [](Cpu65816 &k) { k.brk_log = 1; k.pb = 0; });
        other.cpu.brk_log = 0;
        cpu_set_brk_log(&other.cpu, 1);
        cpu_set_brk_log(nullptr, 1);
        other.bus.mem[0x8000] = 0x00;
        other.cpu.pc = 0x8000;
        other.cpu.s = 0x01F0;
        cpu_run_opcode(&other.cpu);
    }
    rig.cost({0x00, 0x00}, [](Cpu65816 &k) { k.brk_log = 0; });
    std::string err = testing::internal::GetCapturedStderr();
    int lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, 8);
    EXPECT_NE(err.find("[brk] architectural BRK at $00:8000 (m=1 x=1 e=0 sp=$1FF0) -- vectoring; a guest "
                       "that reaches BRK is off the rails\n"),
              std::string::npos);
    cpu_core_counters_reset();
}

}  // namespace
