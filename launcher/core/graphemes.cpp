/*
 * Decides whether a cluster ends between two code points by classifying both neighbours and
 * running an ordered list of rules in which the first match settles the answer. Only the emoji
 * joiner and regional indicator rules scan further back, and nothing is kept between calls.
 */
#include "launcher/core/graphemes.h"

#include <algorithm>
#include <iterator>

namespace {

enum class Gcb : uint8_t { Other, Cr, Lf, Control, Extend, Zwj, Regional, Prepend, SpacingMark, L, V, T, LV, LVT };

struct ClassRange {
    uint32_t lo, hi;
    Gcb gcb;
};
struct CodeRange {
    uint32_t lo, hi;
};

#include "launcher/core/grapheme_table.inc"

Gcb class_of(uint32_t c) {
    // Hangul syllables come in blocks of 28 whose first entry has no trailing consonant: 0xAC00
    // gives LV, 0xAC01 gives LVT.
    if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? Gcb::LV : Gcb::LVT;
    const ClassRange *end = std::end(kClassRanges);
    const ClassRange *r =
        std::upper_bound(std::begin(kClassRanges), end, c, [](uint32_t v, const ClassRange &x) { return v < x.lo; });
    // The table must be sorted by lo without overlaps: the search finds the first range starting
    // after c, so only the one before it can hold c.
    if (r == std::begin(kClassRanges)) return Gcb::Other;
    --r;
    return c <= r->hi ? r->gcb : Gcb::Other;
}

bool pictographic(uint32_t c) {
    const CodeRange *r = std::upper_bound(std::begin(kPictographic), std::end(kPictographic), c,
                                          [](uint32_t v, const CodeRange &x) { return v < x.lo; });
    return r != std::begin(kPictographic) && c <= (r - 1)->hi;
}

bool control(Gcb g) { return g == Gcb::Cr || g == Gcb::Lf || g == Gcb::Control; }

}  // namespace

bool grapheme_boundary(const uint32_t *codes, size_t count, size_t at) {
    if (at == 0 || at >= count) return true;
    const Gcb before = class_of(codes[at - 1]), after = class_of(codes[at]);
    if (before == Gcb::Cr && after == Gcb::Lf) return false;
    // Has to precede the Extend rule, so that a combining mark after a line feed starts its own
    // cluster.
    if (control(before) || control(after)) return true;
    if (before == Gcb::L && (after == Gcb::L || after == Gcb::V || after == Gcb::LV || after == Gcb::LVT)) return false;
    if ((before == Gcb::LV || before == Gcb::V) && (after == Gcb::V || after == Gcb::T)) return false;
    if ((before == Gcb::LVT || before == Gcb::T) && after == Gcb::T) return false;
    if (after == Gcb::Extend || after == Gcb::Zwj || after == Gcb::SpacingMark) return false;
    if (before == Gcb::Prepend) return false;
    // An emoji, its extenders and a joiner hold on to the next emoji.
    if (before == Gcb::Zwj && pictographic(codes[at])) {
        size_t i = at - 1;
        while (i > 0 && class_of(codes[i - 1]) == Gcb::Extend) i--;
        if (i > 0 && pictographic(codes[i - 1])) return false;
    }
    // Regional indicators pair from the start of their run.
    if (before == Gcb::Regional && after == Gcb::Regional) {
        size_t run = 0;
        // Counts the indicators before the position: in a run of four, counts 1 and 3 join and
        // count 2 breaks, giving two pairs.
        for (size_t i = at; i > 0 && class_of(codes[i - 1]) == Gcb::Regional; i--) run++;
        return run % 2 == 0;
    }
    return true;
}
