// SPC700 core on a flat 64 KiB bus: the programs of spc_unit.s (assembled
// with the spc700.inc byte macros) run from $0200 until STOP and leave known
// registers, flags, memory and clock counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/state_stream.h"
#include "runtime/apu/apu.h"
#include "runtime/apu/spc700.h"

namespace {

struct FlatBus {
    uint8_t mem[65536];
};

uint8_t flat_read(void *bus, uint16_t a) { return static_cast<FlatBus *>(bus)->mem[a]; }
void flat_write(void *bus, uint16_t a, uint8_t v) { static_cast<FlatBus *>(bus)->mem[a] = v; }

std::vector<uint8_t> read_rom() {
    std::vector<uint8_t> rom;
    FILE *f = std::fopen(TALVEX_GUEST_DIR "/spc_unit.sfc", "rb");
    if (!f) return rom;
    rom.resize(32768);
    rom.resize(std::fread(rom.data(), 1, rom.size(), f));
    std::fclose(f);
    return rom;
}

// Program n of the ROM's directory ((ROM address, length) words at $8000).
std::vector<uint8_t> program(int n) {
    static std::vector<uint8_t> rom = read_rom();
    if (rom.size() < 32768) return {};
    unsigned addr = rom[n * 4] | (rom[n * 4 + 1] << 8);
    unsigned len = rom[n * 4 + 2] | (rom[n * 4 + 3] << 8);
    return std::vector<uint8_t>(rom.begin() + (addr - 0x8000), rom.begin() + (addr - 0x8000 + len));
}

enum { kArith, kWords, kModes, kBranches, kBits, kCalls, kTimers };

struct FlatRun {
    FlatBus bus{};
    Spc700 spc{};
    uint64_t clocks = 0;

    explicit FlatRun(int n) {
        std::vector<uint8_t> code = program(n);
        EXPECT_FALSE(code.empty()) << "spc_unit.sfc is missing";
        std::memcpy(bus.mem + 0x200, code.data(), code.size());
        bus.mem[0xFFFE] = 0x00;
        bus.mem[0xFFFF] = 0x02;
        spc_attach_bus(&spc, &bus, flat_read, flat_write);
        spc_reset(&spc);
        for (int steps = 0; steps < 100000 && !spc.stopped; steps++) clocks += spc_run_opcode(&spc);
        EXPECT_TRUE(spc.stopped) << "program did not reach STOP";
    }
    uint8_t at(uint16_t a) const { return bus.mem[a]; }
};

struct MemCase {
    uint16_t address;
    uint8_t value;
};

void expect_memory(const FlatRun &run, std::initializer_list<MemCase> cases) {
    for (const MemCase &c : cases)
        EXPECT_EQ(run.at(c.address), c.value) << "at $" << std::hex << c.address;
}

TEST(Spc700, ResetFetchesVectorAndClearsRegisters) {
    FlatBus bus{};
    bus.mem[0xFFFE] = 0x34;
    bus.mem[0xFFFF] = 0x12;
    Spc700 spc;
    std::memset(&spc, 0xAA, sizeof spc);
    spc_attach_bus(&spc, &bus, flat_read, flat_write);
    spc_reset(&spc);
    EXPECT_EQ(spc.pc, 0x1234);
    EXPECT_EQ(spc.a | spc.x | spc.y | spc.sp, 0);
    EXPECT_EQ(spc_get_psw(&spc), 0);
    EXPECT_EQ(spc.stopped, 0);
    EXPECT_EQ(spc.cycles, 0);  // the vector fetch belongs to no instruction
}

TEST(Spc700, ArithmeticDecimalMultiplyDivide) {
    FlatRun run(kArith);
    expect_memory(run, {
        {0x10, 0x80}, {0x11, 0xC8},              // ADC overflow: N V H
        {0x12, 0xFF}, {0x13, 0x80},              // SBC borrow: N, C clear
        {0x14, 0x42}, {0x15, 0x27},              // DAA, DAS
        {0x16, 0xA8}, {0x17, 0x03},              // MUL
        {0x18, 0x36}, {0x19, 0x10}, {0x1A, 0x01}, // DIV: quotient, remainder, flags
        {0x1B, 0xCC}, {0x1C, 0x40}, {0x1D, 0xC9}, // $5000/$10 overflows: the chip's A=$CC Y=$40, N V H (C kept)
        {0x1E, 0xFE}, {0x1F, 0x77}, {0x20, 0xC9}, // $0177/0: A=$FF-Y, Y=old A, N V H
        {0x21, 0x5A}, {0x22, 0x4B},              // XCN; CMP equal sets Z and C
    });
    EXPECT_EQ(run.spc.y, 0x77);
}

// DIV YA,X as the chip computes it, also when the quotient does not fit.
TEST(Spc700, DivideLikeTheChip) {
    struct Case {
        uint16_t ya;
        uint8_t x, a, y, v;
    } cases[] = {
        {0x1234, 0x56, 0x36, 0x10, 0},
        {0xFFFF, 0xFF, 0x01, 0x00, 1},  // 9-bit quotient 257: low 8 bits, V set
        {0x5000, 0x10, 0xCC, 0x40, 1},  // Y >= 2X: the divider's overflow result
        {0x0177, 0x00, 0xFE, 0x77, 1},  // divide by zero
        {0x0000, 0x00, 0xFF, 0x00, 1},
    };
    for (const Case &c : cases) {
        FlatBus bus{};
        bus.mem[0x0200] = 0x9E;
        Spc700 spc{};
        spc_attach_bus(&spc, &bus, flat_read, flat_write);
        spc_reset(&spc);
        spc.pc = 0x0200;
        spc.a = static_cast<uint8_t>(c.ya);
        spc.y = static_cast<uint8_t>(c.ya >> 8);
        spc.x = c.x;
        EXPECT_EQ(spc_run_opcode(&spc), 12);
        EXPECT_EQ(spc.a, c.a) << std::hex << c.ya << " / " << int(c.x);
        EXPECT_EQ(spc.y, c.y) << std::hex << c.ya << " / " << int(c.x);
        EXPECT_EQ(spc.v, c.v) << std::hex << c.ya << " / " << int(c.x);
    }
}

TEST(Spc700, WordOperations) {
    FlatRun run(kWords);
    expect_memory(run, {
        {0x34, 0x0B},                            // ADDW wraps to 0: H Z C
        {0x32, 0xFF}, {0x33, 0xFF},              // its zero result, then DECW
        {0x35, 0x01}, {0x36, 0xF0}, {0x37, 0x80}, // SUBW borrow: N
        {0x30, 0x00}, {0x31, 0x10},              // INCW carries into the high byte
        {0x38, 0x81},                            // CMPW: N C
        {0x39, 0x34}, {0x3A, 0x12},              // MOVW at $FF wraps to $00
    });
}

TEST(Spc700, EveryAddressingMode) {
    FlatRun run(kModes);
    expect_memory(run, {
        {0x40, 0x11}, {0x41, 0x22}, {0x42, 0x33}, {0x43, 0x11}, {0x44, 0x22}, {0x45, 0x33},
        {0x46, 0x66}, {0x47, 0x77}, {0x48, 0x22}, {0x49, 0x22}, {0x4A, 0x33},
        {0x4B, 0x5A},                            // d+X wraps within the page
        {0x4C, 0x51}, {0x4D, 0xC3}, {0x4E, 0xCF},
        {0x0310, 0xEE}, {0x0312, 0xAB}, {0x0314, 0xAB},
        {0x0105, 0xD1},                          // SETP selects page 1
        {0x4F, 0x8A},
    });
}

TEST(Spc700, BranchesAndTheirClocks) {
    FlatRun run(kBranches);
    expect_memory(run, {{0x60, 3}, {0x61, 0}, {0x62, 0x08}});
    // Taken conditional branches cost 2 more; BRA does not.
    EXPECT_EQ(run.clocks, 92u);
}

TEST(Spc700, BitOperations) {
    FlatRun run(kBits);
    expect_memory(run, {{0x70, 0x82}, {0x71, 0xC3}, {0x72, 0x80}, {0x73, 0x10}});
    EXPECT_EQ(run.spc.c, 0);
}

TEST(Spc700, CallsInterruptsAndReturns) {
    FlatRun run(kCalls);
    expect_memory(run, {
        {0x20, 1}, {0x21, 1}, {0x22, 1},         // CALL, TCALL 3, PCALL $80
        {0x23, 0x11},                            // inside BRK: B set, I clear, C kept
        {0x24, 0x05},                            // after RETI: I and C restored
        {0x25, 0xEF},                            // stack balanced
        {0x26, 1},                               // JMP [!a+X]
    });
}

TEST(Spc700, CycleTableAndStoppedCore) {
    struct Case {
        uint8_t opcode;
        int clocks;
    } cases[] = {{0x00, 2}, {0x01, 8}, {0x9E, 12}, {0xCF, 9}, {0x2F, 4}, {0xD0, 2}, {0x3F, 8}, {0x7F, 6}};
    for (const Case &c : cases) EXPECT_EQ(spc_opcode_base_cycles(c.opcode), c.clocks) << std::hex << int(c.opcode);

    // Every opcode spends exactly its table count in bus accesses and
    // internal cycles (the bus sees each access at its own clock), plus 2
    // when a conditional branch is taken.
    for (int op = 0; op < 256; op++) {
        for (int flags = 0; flags < 2; flags++) {
            FlatBus mem{};
            mem.mem[0x0200] = static_cast<uint8_t>(op);
            Spc700 core{};
            spc_attach_bus(&core, &mem, flat_read, flat_write);
            spc_reset(&core);
            core.pc = 0x0200;
            core.sp = 0xEF;
            core.y = 2;  // DBNZ Y and CBNE against A = 0 take their branch
            spc_set_psw(&core, flags ? 0xCB : 0x00);
            int clocks = spc_run_opcode(&core);
            int base = spc_opcode_base_cycles(static_cast<uint8_t>(op));
            EXPECT_TRUE(clocks == base || clocks == base + 2) << std::hex << op << " took " << std::dec << clocks;
            EXPECT_EQ(core.cycles, clocks);
        }
    }

    FlatBus bus{};
    bus.mem[0x0200] = 0xEF;  // SLEEP
    bus.mem[0x0201] = 0xBC;  // INC A, never reached
    bus.mem[0xFFFF] = 0x02;
    Spc700 spc{};
    spc_attach_bus(&spc, &bus, flat_read, flat_write);
    spc_reset(&spc);
    EXPECT_EQ(spc_run_opcode(&spc), 3);
    for (int k = 0; k < 5; k++) EXPECT_EQ(spc_run_opcode(&spc), 1);
    EXPECT_EQ(spc.a, 0);
    EXPECT_EQ(spc.pc, 0x0201);
}

TEST(Spc700, StopTracePrintsHaltLine) {
    setenv("TALVEX_SPC_TRACE", "1", 1);
    spc_trace_reset();
    FlatBus bus{};
    bus.mem[0x0200] = 0x00;  // NOP
    bus.mem[0x0201] = 0xFF;  // STOP
    bus.mem[0xFFFF] = 0x02;
    Spc700 spc{};
    spc_attach_bus(&spc, &bus, flat_read, flat_write);
    spc_reset(&spc);
    testing::internal::CaptureStderr();
    spc_run_opcode(&spc);
    spc_run_opcode(&spc);
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("TALVEX_SPC_TRACE");
    spc_trace_reset();
    EXPECT_NE(err.find("[spc] HALT at pc=0201 opcode=ff (STOP) after 2 traced insns\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[spc] 0200: 00\n[spc] 0201: ff\n"), std::string::npos) << err;
}

TEST(Spc700, SaveSectionRoundTrip) {
    FlatRun run(kArith);
    uint8_t image[15];
    StateStream out;
    state_stream_buffer(&out, image, sizeof image, 1);
    spc_serialize(&run.spc, &out);
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(image[14], 1);  // stopped
    Spc700 copy{};
    StateStream in;
    state_stream_buffer(&in, image, sizeof image, 0);
    spc_serialize(&copy, &in);
    EXPECT_EQ(copy.pc, run.spc.pc);
    EXPECT_EQ(copy.y, run.spc.y);
    EXPECT_EQ(spc_get_psw(&copy), spc_get_psw(&run.spc));
    EXPECT_EQ(copy.stopped, 1);
}

}  // namespace
