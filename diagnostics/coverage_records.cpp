// Coverage records: the cost-sample table (instructions and guest cycles per
// address, CPU mode and processor) and the fallback-site table, both
// fixed-size open-addressing tables so that recording allocates nothing after
// the first call; and their JSON writers and journal rows. The capture switch
// and files are in coverage_capture.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics_internal.h"

namespace {
// Collects, while capture is on, what the interpreter ran and where execution fell back to it, and
// writes both out as JSON. Samples add into a hashed cost table, while fallback sites go into a
// growing array found through a separate hashed index, so a site's number stays the same when the
// array moves. All state sits in one global record whose tables are allocated on first use and
// released together by the reset. A site's first pending report also writes a journal row.
constexpr uint32_t kCostSlots = 0x20000;
constexpr int kCostProbes = 32;
constexpr uint32_t kSiteSlots = 0x20000;
constexpr int kSiteRecordsMax = 65536; // keeps the index at most half full

// The key is pc24, mx, e and processor together, so one address run in two CPU modes takes two
// slots. Zeroed memory from calloc reads as unused slots.
struct CoverageCostSample {
    uint32_t pc24;
    uint8_t mx;        // bit 1 M, bit 0 X
    uint8_t e;
    uint8_t used;
    uint8_t processor; // 0 main CPU, 1 SA-1
    uint64_t count;
    uint64_t cycles;
};

struct Records {
    CoverageCostSample *costs = nullptr;
    // Latches a failed allocation so that it is not tried again for every sampled instruction;
    // only the reset clears it.
    bool costs_failed = false;
    FallbackSite *sites = nullptr;
    int site_capacity = 0;
    uint32_t *index = nullptr; // 0 empty, else record number + 1
    CoverageReasonResolver resolver = nullptr;
    // distinct_sites is also the length of the sites array, so it must change only together with a
    // stored record.
    CoverageCounters counters{};
};
Records g_rec;

const char *site_kind_name(uint8_t kind) {
    switch (kind) {
    case COVERAGE_SITE_INDIRECT_GOTO: return "indirect_goto";
    case COVERAGE_SITE_BANK_MISS: return "bank_miss";
    case COVERAGE_SITE_CALL_GAP: return "call_gap";
    case COVERAGE_SITE_GOTO_GAP: return "goto_gap";
    default: return "indirect_dispatch";
    }
}

const char *entry_mx(uint8_t entry) {
    // Bit 2 of the entry is masked off here and printed separately as the emulation flag: entry 5
    // gives "M0X1" with emulation 1.
    static const char *const kMx[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
    return kMx[entry & 3];
}

// A new record at the end of the array, growing it when full; null without room.
FallbackSite *append_site() {
    Records &r = g_rec;
    int count = r.counters.distinct_sites;
    if (count == r.site_capacity) {
        if (r.site_capacity >= kSiteRecordsMax) return nullptr;
        // Doubling from 256 lands exactly on 65536 after eight steps, so the capacity never passes
        // the limit.
        int grown = r.site_capacity ? r.site_capacity * 2 : 256;
        // Growth may move the array, which invalidates every record pointer handed out earlier. On
        // failure realloc keeps the old block, so r.sites is replaced only after the check.
        void *moved = std::realloc(r.sites, sizeof(FallbackSite) * static_cast<size_t>(grown));
        if (!moved) return nullptr;
        r.sites = static_cast<FallbackSite *>(moved);
        r.site_capacity = grown;
    }
    return &r.sites[count];
}
}  // namespace

void coverage_set_reason_resolver(CoverageReasonResolver resolver) { g_rec.resolver = resolver; }

const char *coverage_fallback_reason(uint32_t target_pc24, uint8_t entry, const FallbackSite *records, int count) {
    if (g_rec.resolver) {
        const char *reason = g_rec.resolver(target_pc24, entry, records, count);
        // A null answer from the resolver means it has no opinion, and the general reason below is
        // used.
        if (reason) return reason;
    }
    return "exact_entry_unavailable";
}

void coverage_sample_cpu(uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles) {
    coverage_sample_processor(0, pc24, mx, e, cycles);
}

void coverage_sample_processor(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles) {
    if (!coverage_enabled()) return;
    Records &r = g_rec;
    if (!r.costs && !r.costs_failed) {
        r.costs = static_cast<CoverageCostSample *>(std::calloc(kCostSlots, sizeof(CoverageCostSample)));
        r.costs_failed = !r.costs;
    }
    if (!r.costs) {
        r.counters.dropped_cost_samples++;
        return;
    }
    // Unsigned wraparound is harmless since only the low 17 bits are kept. For processor 0, pc24
    // 0x008000, mx 3 and e 0, the product contributes 32768 and mx adds 51, so probing starts at
    // slot 32819.
    uint32_t start = (processor * 97u + mx * 17u + e - pc24 * 34383u) & (kCostSlots - 1);
    for (int probe = 0; probe < kCostProbes; probe++) {
        CoverageCostSample &slot = r.costs[(start + static_cast<uint32_t>(probe)) & (kCostSlots - 1)];
        // Slots are not freed one by one, so an empty slot proves the key is not stored further
        // along. A claimed slot falls through to the counting below.
        if (!slot.used) {
            slot.used = 1;
            slot.pc24 = pc24;
            slot.mx = mx;
            slot.e = e;
            slot.processor = processor;
        } else if (slot.pc24 != pc24 || slot.mx != mx || slot.e != e || slot.processor != processor) {
            continue;
        }
        slot.count++;
        slot.cycles += cycles;
        return;
    }
    // All 32 probed slots belong to other keys, so the sample is counted as dropped rather than
    // searching on through the table.
    r.counters.dropped_cost_samples++;
}

int coverage_record_fallback_site(uint32_t site_pc24, uint32_t target_pc24, uint8_t entry, uint8_t site_kind,
                                  int mode) {
    if (!coverage_enabled()) return -1;
    Records &r = g_rec;
    if (!r.index) {
        r.index = static_cast<uint32_t *>(std::calloc(kSiteSlots, sizeof(uint32_t)));
        if (!r.index) {
            // Counts refused reports, not distinct sites: the same site refused twice adds two.
            // Unlike the cost table, this allocation is tried again on the next call.
            r.counters.overflowed_tuples++;
            return -1;
        }
    }
    // For target 0x008000, entry 3, kind 2 and site 0x008010 the terms are 0x8000, 0x300, 2 and
    // 0x8010, which combine to slot 0x312.
    uint32_t slot = (target_pc24 * static_cast<uint32_t>(-34383) ^ static_cast<uint32_t>(entry) << 8 ^
                     static_cast<uint32_t>(site_kind) ^ site_pc24) &
                    (kSiteSlots - 1);
    // At most half the slots are ever taken, so the probe always ends.
    int found = -1;
    for (;; slot = (slot + 1) & (kSiteSlots - 1)) {
        uint32_t held = r.index[slot];
        if (!held) break;
        const FallbackSite &s = r.sites[held - 1];
        if (s.site_pc24 == site_pc24 && s.target_pc24 == target_pc24 && s.entry == entry &&
            s.site_kind == site_kind) {
            found = static_cast<int>(held - 1);
            break;
        }
    }
    if (found < 0) {
        FallbackSite *s = append_site();
        if (!s) {
            r.counters.overflowed_tuples++;
            return -1;
        }
        // Memory from realloc is not cleared, and the hit counters and journal flags must start at
        // zero.
        std::memset(s, 0, sizeof *s);
        s->site_pc24 = site_pc24;
        s->target_pc24 = target_pc24;
        s->entry = entry;
        s->site_kind = site_kind;
        found = r.counters.distinct_sites;
        // The resolver is shown the array with the new record included as its last element, its
        // key set but its reason still null.
        s->fallback_reason = coverage_fallback_reason(target_pc24, entry, r.sites, found + 1);
        s->first_frame = s->last_frame = diag_frame();
        r.counters.distinct_sites++;
        // The probe stopped at this empty slot, so the record goes where the next search will
        // look. Storing it last means a failed append leaves the index untouched.
        r.index[slot] = static_cast<uint32_t>(found + 1);
    }
    // A mode of zero or more only finds or adds the record; its hits are left for the caller to
    // count through the returned index.
    if (mode >= 0) return found;
    FallbackSite &s = r.sites[found];
    s.pending_hits++;
    s.sequence = coverage_next_sequence();
    if (!(s.journal_flags & COVERAGE_JOURNALED_PENDING)) {
        // Set before writing, so a row that fails is not tried again. The hit and sequence were
        // updated first, so the row shows them.
        s.journal_flags |= COVERAGE_JOURNALED_PENDING;
        coverage_journal_append_site(&s);
    }
    return found;
}

FallbackSite *coverage_fallback_site(int index) {
    if (index < 0 || index >= g_rec.counters.distinct_sites) return nullptr;
    return &g_rec.sites[index];
}

void coverage_write_site(FILE *stream, const FallbackSite *s) {
    if (!coverage_enabled() || !stream || !s) return;
    std::fprintf(stream,
                 "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
                 "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
                 "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,"
                 "\"first_frame\":%d,\"last_frame\":%d}",
                 s->site_pc24, s->target_pc24, entry_mx(s->entry), (s->entry >> 2) & 1u, site_kind_name(s->site_kind),
                 s->fallback_reason ? s->fallback_reason : "", static_cast<unsigned long long>(s->observed_hits),
                 static_cast<unsigned long long>(s->completed_hits), static_cast<unsigned long long>(s->yielded_hits),
                 static_cast<unsigned long long>(s->pending_hits), static_cast<unsigned long long>(s->bail_hits),
                 static_cast<unsigned long long>(s->sequence), s->first_frame, s->last_frame);
}

void coverage_write_discoveries(FILE *stream, const char *indent) {
    if (!coverage_enabled() || !stream) return;
    for (int i = 0; i < g_rec.counters.distinct_sites; i++) {
        // The separator precedes each record, so the list has no trailing comma and an empty table
        // writes nothing. The enclosing brackets are the caller's.
        std::fputs(i ? ",\n" : "\n", stream);
        std::fputs(indent ? indent : "", stream);
        coverage_write_site(stream, &g_rec.sites[i]);
    }
}

void coverage_write_costs(FILE *stream) {
    if (!coverage_enabled() || !stream) return;
    const Records &r = g_rec;
    std::fprintf(stream, "\"dropped_cost_samples\":%llu,\"costs\":[",
                 static_cast<unsigned long long>(r.counters.dropped_cost_samples));
    bool first = true;
    // Rows come out in slot order, not address order. Without a table the loop is skipped and the
    // array is written empty.
    for (uint32_t i = 0; r.costs && i < kCostSlots; i++) {
        const CoverageCostSample &c = r.costs[i];
        if (!c.used) continue;
        std::fprintf(stream,
                     "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\","
                     "\"target_pc24\":\"0x%06X\",\"entry_mx\":\"M%uX%u\",\"emulation\":%u,"
                     "\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
                     first ? "" : ",", c.processor ? "sa1" : "snes_cpu", c.pc24, (c.mx >> 1) & 1u, c.mx & 1u,
                     static_cast<unsigned>(c.e), static_cast<unsigned long long>(c.count),
                     static_cast<unsigned long long>(c.cycles));
        first = false;
    }
    // The trailing comma obliges the caller to write another member after the costs.
    std::fputs("],", stream);
}

void coverage_journal_append_site(const FallbackSite *record) {
    if (!coverage_enabled() || !record) return;
    const char *title = diag_game_name();
    FILE *journal = coverage_open_journal(title);
    if (!journal) {
        g_rec.counters.journal_write_failures++;
        return;
    }
    coverage_write_header(journal, title, "discovery");
    std::fputs("\"row\":", journal);
    coverage_write_site(journal, record);
    // Closes the object that the header left open and ends the row, keeping one JSON object per
    // line.
    std::fputs("}\n", journal);
    // The stream's error mark stays set until cleared, so later rows on the same stream count as
    // failures too.
    if (std::ferror(journal)) g_rec.counters.journal_write_failures++;
}

void coverage_counters(CoverageCounters *out) {
    if (out) *out = g_rec.counters;
}

void coverage_records_reset() {
    std::free(g_rec.costs);
    std::free(g_rec.sites);
    std::free(g_rec.index);
    // Also drops the installed resolver and zeroes the counters. Record pointers and indexes
    // obtained earlier are no longer valid.
    g_rec = Records{};
}

void coverage_reset(void) {
    coverage_capture_reset();
    coverage_records_reset();
}
