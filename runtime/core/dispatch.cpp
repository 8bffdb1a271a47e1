// Dispatch into compiled code. Lookups are a bisection over the installed
// table; a body in WRAM runs only while its live bytes hash to the value the
// translation recorded, and refusals are counted per site so a routine that
// is refused every frame prints a line only at counts 1, 2, 4, 8, ...
#include "runtime/core/dispatch.h"

#include <cstdio>

#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/snes.h"

namespace {

// pc24 is at most $FFFFFF, so this row never matches.
const DispatchEntry kNoDispatch[1] = {{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}};
const RamGuardEntry kNoGuard[1] = {{0xFFFFFFFFu, 0, 0}};

constexpr int kRefusalSites = 32;
// The standard 32-bit FNV-1a constants. The hashes in the guard table were made with the same
// algorithm, so changing either constant here would get WRAM bodies refused.
constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

struct RefusalSite {
    uint32_t pc24;
    uint64_t count;
};

// The table pointers are borrowed, so installed tables must stay alive. Starting on the one-row
// tables lets lookups made before any install take the normal path and find nothing.
struct DispatchState {
    const DispatchEntry *rows = kNoDispatch;
    uint32_t row_count = 1;
    const RamGuardEntry *guards = kNoGuard;
    uint32_t guard_count = 1;
    uint64_t hits = 0;
    uint64_t misses = 0;
    RefusalSite sites[kRefusalSites] = {};
    int sites_used = 0;
};
DispatchState g_dispatch;

// Zero needs its own test because the bit trick alone would accept it. For 8, 8 & 7 is 0 and
// passes; for 6, 6 & 5 is 4 and fails.
inline bool is_power_of_two(uint64_t n) { return n && !(n & (n - 1)); }

// Bisection over rows sorted by pc24 (both tables start with it); null when
// no row has exactly pc24.
template <typename Row> const Row *find_row(const Row *rows, uint32_t count, uint32_t pc24) {
    // The search range is lo up to but not including hi, so a count of 0 returns null without
    // touching rows. With rows $8000, $8010, $8020 and a search for $8020, mid 1 is too low, lo
    // becomes 2 and row 2 matches.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t row = rows[mid].pc24;
        if (row == pc24) return &rows[mid];
        if (row < pc24) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// The lookups bisect, so a table out of order would silently miss rows.
// Returns the index of the first row that is not above its predecessor, or
// count when the table is sorted and unique.
template <typename Row> uint32_t first_unsorted_row(const Row *rows, uint32_t count) {
    // Starting at 1 makes empty and one-row tables count as sorted, and <= catches repeats as well
    // as descents.
    for (uint32_t i = 1; i < count; i++)
        if (rows[i].pc24 <= rows[i - 1].pc24) return i;
    return count;
}

template <typename Row> bool table_sorted(const char *what, const Row *rows, uint32_t count) {
    uint32_t bad = first_unsorted_row(rows, count);
    if (bad == count) return true;
    // bad is at least 1 here, so the row before it exists.
    std::fprintf(stderr,
                 "dispatch: %s row %u ($%06X) does not follow row %u ($%06X) in ascending order without "
                 "repeats; the compiled code is not used and everything is interpreted\n",
                 what, bad, rows[bad].pc24, bad - 1, rows[bad - 1].pc24);
    return false;
}

// The exact address wins over its mirror, for example $008000 before $808000. A WRAM body refused
// by its guard also comes back null, but dispatch_mirror_same answers 0 for banks $7E and $7F, so
// the refusal stands.
CompiledBody lookup_with_mirror(CpuState *cpu, uint32_t pc24) {
    CompiledBody body = dispatch_lookup(cpu, pc24);
    if (!body && dispatch_mirror_same(pc24)) body = dispatch_lookup(cpu, pc24 ^ 0x800000u);
    return body;
}

} // namespace

void dispatch_install(const DispatchEntry *rows, uint32_t row_count, const RamGuardEntry *guards,
                      uint32_t guard_count) {
    // Both tables are taken or neither: a guard table out of order also discards a good dispatch
    // table.
    if (rows && row_count && table_sorted("dispatch", rows, row_count) &&
        (!guards || table_sorted("RAM guard", guards, guard_count))) {
        g_dispatch.rows = rows;
        g_dispatch.row_count = row_count;
        g_dispatch.guards = guards;
        // With null guards the count must be 0 so that find_row never dereferences the pointer.
        // Each WRAM body is then refused for want of a guard.
        g_dispatch.guard_count = guards ? guard_count : 0;
    } else {
        g_dispatch.rows = kNoDispatch;
        g_dispatch.row_count = 1;
        g_dispatch.guards = kNoGuard;
        g_dispatch.guard_count = 1;
    }
}

const DispatchEntry *dispatch_find(uint32_t pc24) { return find_row(g_dispatch.rows, g_dispatch.row_count, pc24); }

CompiledBody dispatch_lookup(CpuState *cpu, uint32_t pc24) {
    const DispatchEntry *row = dispatch_find(pc24);
    if (!row) return nullptr;
    // The masks keep the index within 0 to 3; M set and X clear selects entry 2.
    CompiledBody body = row->entries[((cpu->flag_m & 1) << 1) | (cpu->flag_x & 1)];
    // The guard is asked only once a body exists for these flags, so a routine with no such body
    // adds no refusal.
    if (body && ram_guard_check(cpu, pc24)) return nullptr;
    return body;
}

const RamGuardEntry *ram_guard_find(uint32_t pc24) {
    return find_row(g_dispatch.guards, g_dispatch.guard_count, pc24);
}

uint64_t ram_guard_count_refusal(uint32_t pc24) {
    RefusalSite *site = nullptr;
    for (int i = 0; i < g_dispatch.sites_used; i++) {
        if (g_dispatch.sites[i].pc24 == pc24) {
            site = &g_dispatch.sites[i];
            break;
        }
    }
    if (!site) {
        // With every site taken, later routines share site 0's count.
        if (g_dispatch.sites_used < kRefusalSites) {
            // The record is overwritten in full because dispatch_counters_reset only sets
            // sites_used back to 0 and leaves old addresses and counts in the array.
            site = &g_dispatch.sites[g_dispatch.sites_used++];
            *site = {pc24, 0};
        } else {
            site = &g_dispatch.sites[0];
        }
    }
    return ++site->count;
}

// Only banks $7E and $7F are checked. A missing guard record or a null wram skips the hash and
// ends in a refusal, so a body runs only on a proven match.
int ram_guard_check(CpuState *cpu, uint32_t pc24) {
    uint8_t bank = (uint8_t)(pc24 >> 16);
    if ((bank & 0xFE) != 0x7E) return 0;
    uint32_t pc = pc24 & 0xFFFFFF;
    const RamGuardEntry *guard = ram_guard_find(pc);
    uint32_t hash = kFnvOffsetBasis;
    if (guard && cpu->wram) {
        uint16_t address = (uint16_t)pc;
        // The address wraps inside the bank: 4 bytes from $FFFE are $FFFE, $FFFF, $0000 and $0001.
        // The hash is computed anew on each check, since the program can rewrite this memory at
        // any time.
        for (uint32_t i = 0; i < guard->length; i++)
            hash = (hash ^ bus_read_byte(cpu, bank, (uint16_t)(address + i))) * kFnvPrime;
        if (hash == guard->fnv1a) return 0;
    }
    uint64_t n = ram_guard_count_refusal(pc);
    if (is_power_of_two(n)) {
        if (guard)
            fprintf(stderr,
                    "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, "
                    "got %08X); running interpreter floor [x%llu]\n",
                    (unsigned)pc, (unsigned)guard->fnv1a, (unsigned)hash, (unsigned long long)n);
        else
            fprintf(stderr,
                    "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter "
                    "floor [x%llu]\n",
                    (unsigned)pc, (unsigned long long)n);
        fflush(stderr);
    }
    return 1;
}

int dispatch_hirom_mirror_same(uint32_t pc24) {
    Snes *snes = g_snes;
    if (!snes || !cart_is_plain_hirom(snes->cart)) return 0;
    uint8_t bank = (uint8_t)(pc24 >> 16);
    // Pairs $40-$7D with $C0-$FD. Banks $7E and $7F are work RAM, so $FE and $FF have no twin
    // below.
    bool upper = (bank >= 0x40 && bank <= 0x7D) || (bank >= 0xC0 && bank <= 0xFD);
    if (!upper) return 0;
    uint16_t address = (uint16_t)pc24;
    const uint8_t *here = cart_map(snes->cart, bank, address);
    return here && here == cart_map(snes->cart, bank ^ 0x80, address);
}

int dispatch_mirror_same(uint32_t pc24) {
    uint8_t bank = (uint8_t)(pc24 >> 16);
    uint16_t address = (uint16_t)pc24;
    // What passes this test is the upper half of banks $00-$3F and $80-$BF.
    if ((bank & 0x40) || address < 0x8000) return dispatch_hirom_mirror_same(pc24);
    Snes *snes = g_snes;
    if (!snes || !snes->cart) return 1;
    // Equal pointers mean both banks reach the same cartridge byte; an unmapped address gives null
    // and counts as different.
    const uint8_t *here = cart_map(snes->cart, bank, address);
    return here && here == cart_map(snes->cart, bank ^ 0x80, address);
}

// Not a pure query: for a WRAM body it hashes the live bytes, and a mismatch is counted and may be
// printed.
int dispatch_can_bounce(CpuState *cpu, uint32_t pc24) {
    return lookup_with_mirror(cpu, pc24 & 0xFFFFFF) != nullptr;
}

// Needs neither the M/X flags nor the RAM guard, as the value belongs to the whole row. 0 can mean
// a routine that consumes no bytes or no row at all.
uint8_t dispatch_entry_flags(uint32_t pc24) {
    if (const DispatchEntry *row = dispatch_find(pc24)) return row->flags;
    if (dispatch_mirror_same(pc24)) {
        if (const DispatchEntry *row = dispatch_find(pc24 ^ 0x800000u)) return row->flags;
    }
    return 0;
}

uint32_t dispatch_call(CpuState *cpu, uint32_t pc24, uint8_t entry_mode) {
    CompiledBody body = lookup_with_mirror(cpu, pc24 & 0xFFFFFF);
    if (!body) {
        g_dispatch.misses++;
        return 0;
    }
    g_dispatch.hits++;
    // Stored before the call because the body receives nothing but the CpuState; a miss leaves the
    // old entry_mode in place.
    cpu->entry_mode = entry_mode;
    return body(cpu);
}

void dispatch_log_report(FILE *file) {
    if (!file) return;
    // Writes a fixed, empty section. The trailing comma means the caller must write another member
    // after it.
    fputs("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n", file);
}

void dispatch_counters(uint64_t *hits, uint64_t *misses) {
    if (hits) *hits = g_dispatch.hits;
    if (misses) *misses = g_dispatch.misses;
}

void dispatch_counters_reset(void) {
    g_dispatch.hits = g_dispatch.misses = 0;
    g_dispatch.sites_used = 0;
}
