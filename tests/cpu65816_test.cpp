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
            if (cpu.waiting && !interrupt_due() && !cpu.irq_wanted) {
                if (on_idle) on_idle(*this, ++idle);
                if (cpu.waiting && !cpu.nmi_wanted && !cpu.irq_wanted) {
                    EXPECT_EQ(cpu_run_opcode(&cpu), 1);
                    continue;
                }
            }
            idle = 0;
            if (!cpu.waiting && !interrupt_due() && bus.mem[pc24()] == WDM) {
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
    int a, x, y, p;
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
