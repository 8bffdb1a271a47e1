// Grapheme clusters: what a reader takes for one character (a letter with
// its combining marks, a flag's two regional indicators, an emoji with its
// modifiers, joiners and tags, a Hangul syllable), by the extended
// grapheme cluster rules of Unicode text segmentation. A text field's
// cursor keys and deletions step over whole clusters.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether a cluster ends between codes[at - 1] and codes[at]; the start and
// the end of the text are boundaries.
bool grapheme_boundary(const uint32_t *codes, size_t count, size_t at);
