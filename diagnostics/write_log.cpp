// The two developer logs of guest bus writes. The per-call log (TALVEX_WLOG)
// lists the writes of the compiled routines whose names carry a prefix,
// framed by their registers; the address log (TALVEX_WLOG_ADDR) lists every
// write into a watched range and can end the process when a chosen value
// lands at a chosen WRAM byte. The bus calls in before each write lands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics_internal.h"
#include "platform/platform_file.h"

// Turns guest bus writes into text lines in two independent files, each opened only if its
// environment variable names one. For the per-call log, wlog_begin_call saves the registers and
// arms g_wlog, wlog_write prints while it is armed, and wlog_end_call disarms it and counts the
// call if it wrote something. The address log needs no framing: wlog_addr_init opens its file and
// sets the range, and wlog_addr_write filters each write handed to it. A null file pointer in
// g_call or g_addr means that log is off. wlog_reset closes both files and puts all three globals
// back to their defaults.
WriteLogFlags g_wlog;

namespace {
// open marks a call between its begin and its end; header_written marks that the call has printed
// at least one write.
struct CallLog {
    bool decided = false;
    FILE *file = nullptr;
    int max_calls = 3;
    int calls = 0; // calls that wrote something
    bool open = false;
    bool header_written = false;
    DiagnosticsRegisters start = {};
    char name[80] = {};
} g_call;

// A negative halt_offset means no halt is set. lines counts the writes that fell in the range,
// including those dropped after cap.
struct AddressLog {
    FILE *file = nullptr;
    uint16_t low = 0, high = 0;
    unsigned long cap = 2000000, lines = 0;
    bool state = false;
    long halt_offset = -1;
    unsigned halt_min = 0;
} g_addr;

// Reads the environment once; decided stays set until wlog_reset, even when no file was opened. A
// TALVEX_WLOG_MAXCALLS that is no number becomes 0, which logs no call.
void call_log_init() {
    if (g_call.decided) return;
    g_call.decided = true;
    const char *path = std::getenv("TALVEX_WLOG");
    if (path && path[0]) g_call.file = platform_create_output_file(path, 0, nullptr);
    if (const char *max = std::getenv("TALVEX_WLOG_MAXCALLS")) g_call.max_calls = std::atoi(max);
}

// The WRAM offset of a bus address, -1 when it has none.
long wram_offset(uint8_t bank, uint16_t address) {
    // Banks 7E and 7F are the two 64 KiB halves of WRAM, so 7F:0010 gives 0x10010.
    if (bank == 0x7E) return address;
    if (bank == 0x7F) return 0x10000L + address;
    // Banks 00-3F and 80-BF mirror the first 8 KiB of WRAM below 2000, so 80:0042 gives 0x42, the
    // same byte as 7E:0042.
    if ((bank <= 0x3F || (bank >= 0x80 && bank <= 0xBF)) && address < 0x2000) return address;
    return -1;
}

// Reads through bank 0; without the hook the log shows 0 rather than failing.
uint8_t peek_byte(uint16_t address) {
    return diag_hooks().read_byte ? diag_hooks().read_byte(0, address) : 0;
}
uint16_t peek_word(uint16_t address) {
    return diag_hooks().read_word ? diag_hooks().read_word(0, address) : 0;
}

void print_state(FILE *f) {
    DiagnosticsRegisters r;
    diag_registers(&r);
    const uint32_t ipc = diag_hooks().interp_pc ? diag_hooks().interp_pc() : 0;
    // Direct page addresses wrap at 16 bits: D=FFF0 plus 36 reads 0026.
    auto dp = [&](unsigned offset) { return static_cast<uint16_t>(r.d + offset); };
    // p34 is six digits: the byte at D+36 printed in front of the word at D+34.
    std::fprintf(f,
                 " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
                 "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
                 r.a, r.x, r.y, r.s, r.d, r.db, r.flag_m & 1u, r.flag_x & 1u, ipc & 0xFFFFFFu, peek_byte(dp(0x36)),
                 peek_word(dp(0x34)), peek_word(dp(0x38)), peek_word(dp(0x3C)), peek_word(dp(0x3E)),
                 peek_byte(dp(0x42)), peek_byte(dp(0x46)), peek_byte(dp(0x4A)), peek_byte(dp(0x4E)),
                 peek_byte(dp(0x52)), peek_byte(dp(0x53)), peek_word(dp(0x54)), peek_byte(dp(0x56)),
                 peek_byte(dp(0x57)));
}

[[noreturn]] void halt(uint8_t value, long offset) {
    const char *func = recomp_stack_current();
    const uint32_t ipc = diag_hooks().interp_pc ? diag_hooks().interp_pc() : 0;
    std::fprintf(stderr, "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for "
                 "post-mortem\n", value, offset, diag_frame(), func ? func : "?", ipc & 0xFFFFFFu);
    if (diag_hooks().print_recent) diag_hooks().print_recent(512, stderr);
    // A null argument flushes every open output stream, so both logs and the message above are
    // written out before the process ends.
    std::fflush(nullptr);
    std::exit(42);
}
}  // namespace

bool wlog_call_allowed() {
    call_log_init();
    return g_call.file && g_call.calls < g_call.max_calls;
}

void wlog_begin_call(const char *name) {
    call_log_init();
    if (!g_call.file) return;
    // With a limit of 3, calls 0, 1 and 2 are logged; from then on the log stays disarmed.
    if (g_call.calls >= g_call.max_calls) {
        g_wlog.armed = 0;
        return;
    }
    // The header is printed only at the first write, when the registers may have changed, so the
    // entry values are saved here.
    diag_registers(&g_call.start);
    // The name is copied, cut to 79 characters, so the caller's string need not outlive this call.
    std::snprintf(g_call.name, sizeof g_call.name, "%s", name ? name : "(null)");
    g_call.open = true;
    g_call.header_written = false;
    g_wlog.armed = 1;
}

void wlog_write(uint8_t bank, uint16_t address, uint16_t value, int size) {
    if (!g_wlog.armed || !g_call.file) return;
    if (!g_call.header_written) {
        const DiagnosticsRegisters &r = g_call.start;
        std::fprintf(g_call.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", g_call.calls,
                     g_call.name, r.a, r.x, r.y, r.flag_m & 1, r.flag_x & 1, r.db, r.pb);
        g_call.header_written = true;
    }
    // The digit count follows the size: 5 prints as 05 for one byte and as 0005 for two.
    std::fprintf(g_call.file, "%02X:%04X=%0*X w%d\n", bank, address, 2 * size, value, size);
}

void wlog_end_call() {
    if (!g_call.open) return;
    g_call.open = false;
    g_wlog.armed = 0;
    if (!g_call.header_written) return;  // a call that wrote nothing does not count
    DiagnosticsRegisters r;
    diag_registers(&r);
    std::fprintf(g_call.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", g_call.calls, r.a, r.x, r.y,
                 r.flag_m & 1, r.flag_x & 1, r.db);
    // Counted after the EXIT line, so that CALL and EXIT carry the same number.
    g_call.calls++;
    std::fflush(g_call.file);
}

void wlog_addr_init(void) {
    // Set before anything can fail, so the flag records that setup was tried; addr_active alone
    // says that a log is open.
    g_wlog.addr_ready = 1;
    const char *setting = std::getenv("TALVEX_WLOG_ADDR");
    if (!setting || !setting[0]) return;
    unsigned low = 0, high = 0;
    char path[512] = {};
    // Expects low:high:path with hexadecimal bounds, such as 100:1FF:out.log. The path runs to the
    // end of the line, so it may hold colons itself.
    if (std::sscanf(setting, "%x:%x:%511[^\n]", &low, &high, path) != 3 || !path[0]) return;
    g_addr.file = platform_create_output_file(path, 0, nullptr);
    if (!g_addr.file) return;
    // Unbuffered, so each line reaches the file even if the process dies right after it.
    std::setvbuf(g_addr.file, nullptr, _IONBF, 0);
    g_addr.low = static_cast<uint16_t>(low);
    g_addr.high = static_cast<uint16_t>(high);
    g_wlog.addr_active = 1;
    if (const char *cap = std::getenv("TALVEX_WLOG_ADDR_CAP")) g_addr.cap = std::strtoul(cap, nullptr, 0);
    // Only the variable's presence counts; an empty value turns the register dump on too.
    g_addr.state = std::getenv("TALVEX_WLOG_STATE") != nullptr;
    if (const char *h = std::getenv("TALVEX_WLOG_ADDR_HALT")) {
        unsigned offset = 0, minimum = 0;
        // Both numbers must parse; otherwise halt_offset stays -1 and nothing halts.
        if (std::sscanf(h, "%x:%x", &offset, &minimum) == 2) {
            g_addr.halt_offset = offset;
            g_addr.halt_min = minimum;
        }
    }
}

void wlog_addr_write(uint8_t bank, uint16_t address, uint16_t value, int size, const char *site) {
    // Both bounds are inclusive and the bank is not compared, so one range covers the same
    // addresses in every bank.
    if (!g_addr.file || address < g_addr.low || address > g_addr.high) return;
    // With a cap of 2, the first two writes in range are printed. Returning here also skips the
    // halt test below.
    if (g_addr.lines++ >= g_addr.cap) return;
    FILE *f = g_addr.file;
    const char *func = recomp_stack_current();
    std::fprintf(f, "f%-6d %02X:%04X=%0*X w%d %s%s%s", diag_frame(), bank, address, 2 * size, value, size,
                 func ? func : "?", site ? " via=" : "", site ? site : "");
    if (g_addr.state) print_state(f);
    std::fputc('\n', f);
    if (g_addr.halt_offset < 0) return;
    // The line is already printed, so the write that triggers a halt is in the log.
    const long offset = wram_offset(bank, address);
    if (offset < 0) return;
    uint8_t tested;
    // A two-byte write puts its low byte at offset and its high byte at offset + 1. Writing 1234
    // at 7E:00FF with a halt offset of 100 therefore tests 12.
    if (offset == g_addr.halt_offset) tested = static_cast<uint8_t>(value);
    else if (size == 2 && offset + 1 == g_addr.halt_offset) tested = static_cast<uint8_t>(value >> 8);
    else return;
    if (tested >= g_addr.halt_min) halt(tested, g_addr.halt_offset);
}

// The files are closed before the structs are overwritten, since the assignments drop the
// pointers. With decided cleared, the next call reads the environment again.
void wlog_reset(void) {
    if (g_call.file) std::fclose(g_call.file);
    if (g_addr.file) std::fclose(g_addr.file);
    g_call = CallLog{};
    g_addr = AddressLog{};
    g_wlog = WriteLogFlags{};
}
