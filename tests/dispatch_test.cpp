// Dispatch into compiled code with a test-installed table: lookup by M/X
// mode, null bodies, ROM mirror bounces, the WRAM guard and its refusal
// lines, and the built-in table that finds nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/console.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/snes.h"
#include "support/test_console.h"

namespace {

// The three ROM bodies below copy cpu->entry_mode here while they run, so a test can see what
// dispatch_call passed to compiled code. Their return values tell them apart: the high digit is M
// and the low digit X, so 0x10 is the M1X0 body.
uint8_t g_last_entry_mode;
uint32_t body_m0x0(CpuState *cpu) { g_last_entry_mode = cpu->entry_mode; return 0x00; }
uint32_t body_m0x1(CpuState *cpu) { g_last_entry_mode = cpu->entry_mode; return 0x01; }
uint32_t body_m1x0(CpuState *cpu) { g_last_entry_mode = cpu->entry_mode; return 0x10; }
uint32_t body_hirom(CpuState *) { return 0x40; }
uint32_t body_wram(CpuState *) { return 0x7E; }

constexpr uint32_t kRomRoutine = 0x008000;
constexpr uint32_t kHiRoutine = 0x401234;
constexpr uint32_t kGuarded = 0x7E2000;
constexpr uint32_t kUnguarded = 0x7E3000;
const uint8_t kWramCode[] = {0xA9, 0x01, 0x8D, 0x00, 0x20, 0x6B};  // LDA #1 / STA $2000 / RTL

// Rows must ascend strictly by address, because they are searched by bisection. The four bodies
// stand in the order M0X0, M0X1, M1X0, M1X1, with a null where a mode has none; the number after
// them is what dispatch_entry_flags returns.
const DispatchEntry kRows[] = {
    {kRomRoutine, {body_m0x0, body_m0x1, body_m1x0, nullptr}, 2},
    {kHiRoutine, {body_hirom, body_hirom, body_hirom, body_hirom}, 0},
    {kGuarded, {body_wram, body_wram, body_wram, body_wram}, 0},
    {kUnguarded, {body_wram, body_wram, body_wram, body_wram}, 0},
};

uint32_t fnv1a(const uint8_t *bytes, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// The guard holds the length and hash of the bytes that the WRAM body stands for. The row at
// $7E:3000 has no guard here, which the WRAM test relies on.
const RamGuardEntry kGuards[] = {{kGuarded, sizeof kWramCode, fnv1a(kWramCode, sizeof kWramCode)}};

class DispatchTest : public ::testing::Test {
protected:
    Snes *boot(CartType type) {
        reset_runtime_for_test();
        dispatch_install(kRows, 4, kGuards, 1);  // the reset put back the built-in table
        std::vector<uint8_t> rom(type == CART_HIROM ? 0x20000 : 0x8000, 0xEA);
        char message[256];
        const uint32_t game_ram = type == CART_SUPERFX ? 0x10000 : 0;  // a SuperFX board needs its game RAM
        Snes *s = console_create(rom.data(), rom.size(), type, game_ram, message, sizeof message);
        // boot returns a value, so it cannot use ASSERT, which returns without one; callers
        // therefore assert on the result before they use the console.
        EXPECT_NE(s, nullptr) << message;
        return s;
    }
    void SetUp() override {
        dispatch_install(kRows, 4, kGuards, 1);
        dispatch_counters_reset();
    }
    void TearDown() override {
        // Null tables put the built-in one back, so the rows of this file do not stay installed
        // for other tests.
        dispatch_install(nullptr, 0, nullptr, 0);
        dispatch_counters_reset();
        reset_runtime_for_test();
    }
    static void set_mode(int m, int x) {
        g_cpu.flag_m = uint8_t(m);
        g_cpu.flag_x = uint8_t(x);
    }
};

TEST_F(DispatchTest, LookupFollowsTheMxFlags) {
    ASSERT_TRUE(boot(CART_LOROM));
    struct Case { int m, x; CompiledBody body; };
    const Case cases[] = {{0, 0, body_m0x0}, {0, 1, body_m0x1}, {1, 0, body_m1x0}, {1, 1, nullptr}};
    for (const Case &c : cases) {
        set_mode(c.m, c.x);
        EXPECT_EQ(dispatch_lookup(&g_cpu, kRomRoutine), c.body) << "M" << c.m << "X" << c.x;
    }
    // The row exists even where the flag combination has no body.
    EXPECT_NE(dispatch_find(kRomRoutine), nullptr);
    EXPECT_EQ(dispatch_find(kRomRoutine + 1), nullptr);
    EXPECT_EQ(dispatch_find(0), nullptr);
    EXPECT_EQ(dispatch_find(0xFFFFFF), nullptr);
    set_mode(1, 1);
    EXPECT_FALSE(dispatch_can_bounce(&g_cpu, kRomRoutine));
    EXPECT_EQ(dispatch_call(&g_cpu, kRomRoutine, 2), 0u);

    set_mode(1, 0);
    EXPECT_TRUE(dispatch_can_bounce(&g_cpu, kRomRoutine));
    EXPECT_EQ(dispatch_call(&g_cpu, kRomRoutine, 3), 0x10u);
    EXPECT_EQ(g_last_entry_mode, 3);
    uint64_t hits, misses;
    dispatch_counters(&hits, &misses);
    // One miss from the M1X1 call and one hit from the M1X0 call: the lookups, finds and bounce
    // checks around them are not counted.
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(misses, 1u);
}

TEST_F(DispatchTest, MirrorBouncesOnlyWhereBothBanksMapTheSameBytes) {
    ASSERT_TRUE(boot(CART_LOROM));
    set_mode(0, 1);
    // $80:8000 reaches the body registered at $00:8000 on LoROM.
    EXPECT_TRUE(dispatch_mirror_same(0x808000));
    // No row exists for $80:8000, so the result 0x01 is that of the M0X1 body at $00:8000, reached
    // by way of the mirror.
    EXPECT_EQ(dispatch_call(&g_cpu, 0x808000, 2), 0x01u);
    EXPECT_EQ(g_last_entry_mode, 2);
    EXPECT_EQ(dispatch_entry_flags(0x808000), 2);
    EXPECT_EQ(dispatch_entry_flags(kRomRoutine), 2);
    // Bits above 23 are ignored by the call.
    EXPECT_EQ(dispatch_call(&g_cpu, 0xFF808000, 0), 0x01u);
    // The HiROM mirror test does not apply on LoROM.
    EXPECT_FALSE(dispatch_hirom_mirror_same(0xC01234));
    EXPECT_EQ(dispatch_call(&g_cpu, 0xC01234, 3), 0u);

    // On a SuperFX board the CPU sees no ROM at either bank, so no bounce.
    ASSERT_TRUE(boot(CART_SUPERFX));
    EXPECT_FALSE(dispatch_mirror_same(0x808000));
    EXPECT_FALSE(dispatch_can_bounce(&g_cpu, 0x808000));
    // The flags follow the mirror too: 2 on LoROM above, 0 here where the banks do not match.
    EXPECT_EQ(dispatch_entry_flags(0x808000), 0);

    // Without a console the system-bank mirror is assumed.
    reset_runtime_for_test();
    EXPECT_TRUE(dispatch_mirror_same(0x808000));
    EXPECT_FALSE(dispatch_mirror_same(0xC01234));
}

TEST_F(DispatchTest, HiRomMirrorOfTheUpperBanks) {
    ASSERT_TRUE(boot(CART_HIROM));
    EXPECT_TRUE(dispatch_hirom_mirror_same(0xC01234));
    EXPECT_TRUE(dispatch_mirror_same(0xC01234));
    EXPECT_EQ(dispatch_call(&g_cpu, 0xC01234, 3), 0x40u);
    EXPECT_FALSE(dispatch_hirom_mirror_same(0x7E1234));  // outside $40-$7D/$C0-$FD
    EXPECT_FALSE(dispatch_hirom_mirror_same(0x001234));  // system bank below $8000
}

TEST_F(DispatchTest, RamGuardRunsTheBodyOnlyWhileTheBytesMatch) {
    Snes *s = boot(CART_LOROM);
    ASSERT_TRUE(s);
    // Work RAM starts at $7E:0000, so the guarded routine at $7E:2000 lies at offset $2000. A
    // check result of 0 means that the body may run.
    std::copy(std::begin(kWramCode), std::end(kWramCode), s->wram + 0x2000);
    EXPECT_EQ(ram_guard_check(&g_cpu, kGuarded), 0);
    EXPECT_EQ(dispatch_call(&g_cpu, kGuarded, 3), 0x7Eu);
    EXPECT_EQ(ram_guard_check(&g_cpu, kRomRoutine), 0);  // other banks are never guarded

    // The game rewrites the routine's first byte: refused, printed at the
    // 1st, 2nd and 4th refusal of the site.
    s->wram[0x2000] = 0xA2;
    // The expected hash comes from a copy changed in the same way, not from WRAM, so the message
    // is checked against a value the guard did not supply.
    uint8_t live[sizeof kWramCode];
    std::copy(std::begin(kWramCode), std::end(kWramCode), live);
    live[0] = 0xA2;
    char line[256];
    std::snprintf(line, sizeof line,
                  "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, "
                  "got %08X); running interpreter floor",
                  kGuards[0].fnv1a, fnv1a(live, sizeof live));
    std::vector<std::string> printed;
    for (int i = 0; i < 4; i++) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(dispatch_call(&g_cpu, kGuarded, 3), 0u);
        printed.push_back(testing::internal::GetCapturedStderr());
    }
    EXPECT_EQ(printed[0], std::string(line) + " [x1]\n");
    EXPECT_EQ(printed[1], std::string(line) + " [x2]\n");
    EXPECT_EQ(printed[2], "");
    EXPECT_EQ(printed[3], std::string(line) + " [x4]\n");

    // A WRAM body without a guard row is never entered.
    testing::internal::CaptureStderr();
    // Asking is enough to be refused: the check itself prints and counts, and this site starts at
    // x1 despite the four refusals of the other. The row can still be found, since the guard and
    // not the search turns the body down.
    EXPECT_FALSE(dispatch_can_bounce(&g_cpu, kUnguarded));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running interpreter "
              "floor [x1]\n");
    EXPECT_NE(dispatch_find(kUnguarded), nullptr);
}

TEST_F(DispatchTest, RefusalSitesBeyondThirtyTwoShareSiteZero) {
    // The test needs a list of sites with no entries, which it then fills: $7E:0000 to $7E:001F
    // take the 32 places. Further addresses add to the count of site 0, which goes from 1 to 3 by
    // way of bank $7F and reads 4 when $7E:0000 itself returns.
    for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(ram_guard_count_refusal(0x7E0000 + i), 1u);
    EXPECT_EQ(ram_guard_count_refusal(0x7E0000 + 5), 2u);
    EXPECT_EQ(ram_guard_count_refusal(0x7F0000), 2u);  // shares site 0 ($7E:0000)
    EXPECT_EQ(ram_guard_count_refusal(0x7F0001), 3u);
    EXPECT_EQ(ram_guard_count_refusal(0x7E0000), 4u);
}

TEST_F(DispatchTest, BuiltInTableFindsNothing) {
    ASSERT_TRUE(boot(CART_LOROM));
    // This must come after boot, which installs the rows of this file.
    dispatch_install(nullptr, 0, nullptr, 0);
    for (uint32_t pc : {0x000000u, kRomRoutine, 0x808000u, kGuarded, 0xFFFFFFu}) {
        EXPECT_EQ(dispatch_find(pc), nullptr);
        EXPECT_EQ(dispatch_call(&g_cpu, pc, 2), 0u);
    }
    uint64_t hits, misses;
    dispatch_counters(&hits, &misses);
    EXPECT_EQ(hits, 0u);
    // Five addresses, one call for each; the finds add nothing.
    EXPECT_EQ(misses, 5u);
}

// A table out of order would make the bisection miss rows silently: it is
// refused with a message, and everything is interpreted.
TEST_F(DispatchTest, UnsortedOrRepeatedTablesAreRefused) {
    ASSERT_TRUE(boot(CART_LOROM));
    // Equal addresses are refused as well as descending ones, and the message names the second row
    // of the offending pair, counted from 0.
    const DispatchEntry swapped[] = {kRows[1], kRows[0]};
    const DispatchEntry repeated[] = {kRows[0], kRows[0]};
    const RamGuardEntry guards[] = {kGuards[0], kGuards[0]};
    struct Case {
        const char *name;
        const DispatchEntry *rows;
        const RamGuardEntry *guards;
        uint32_t guard_count;
        const char *message;
    };
    const Case cases[] = {
        {"rows out of order", swapped, nullptr, 0, "dispatch row 1"},
        {"repeated row", repeated, nullptr, 0, "dispatch row 1"},
        {"repeated guard", kRows, guards, 2, "RAM guard row 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // Two rows are passed in every case; the first two of kRows are in order, so the third
        // case fails on its guards alone.
        dispatch_install(c.rows, 2, c.guards, c.guard_count);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Each of the row tables holds this address, and boot had installed it before, so a miss
        // shows that the refused table is not used in part and that the former one is gone too.
        EXPECT_EQ(dispatch_find(kRows[0].pc24), nullptr);
    }
    dispatch_install(kRows, 4, kGuards, 1);
    EXPECT_NE(dispatch_find(kRows[0].pc24), nullptr);
}

TEST_F(DispatchTest, CrashReportSection) {
    FILE *f = std::tmpfile();
    ASSERT_TRUE(f);
    dispatch_log_report(f);
    // C requires a repositioning between writing to a stream and reading from it. The expected
    // text ends in a comma because it is one member of a larger JSON object.
    std::rewind(f);
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, n),
              "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

}  // namespace
