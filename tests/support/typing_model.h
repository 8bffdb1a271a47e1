// Generated typing for the launcher's text fields and the plain text field
// it is checked against. A case is a list of steps as a player makes them:
// text pieces (emoji sequences cut at random points, and code points drawn
// from every plane: letters, combining marks, joiners, tags, regional
// indicators, private-use characters), editing keys, shortcuts, pastes,
// modifier presses, pad events, pointer moves and idle frames; steps of
// typing and keys may come together, in one frame (two texts typed one
// right after the other are one text, as the desktop hands them over). The
// model is a plain single-line field: it keeps every code point typed or
// pasted where it went, and its cursor keys and deletions step over one
// grapheme cluster, whose bounds come from ICU's break iterator. A field
// with a room takes typed text cluster by cluster while it fits, leaving
// out whole each cluster that does not, and a paste whole or not at all. Steps go to the launcher
// either in process or as its debug script (typing_case_script).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

struct TypingStep {
    enum Kind { Text, Key, Paste, Modifier, Pad, Pointer, Frames } kind = Frames;
    std::string text;           // Text: the piece typed; Paste: the clipboard's text
    SDL_Keycode key = 0;        // Key and Paste (Ctrl+V)
    Uint16 modifiers = 0;       // held with the key
    int axis = 0, value = 1;    // Pad: a stick's small move; Frames: how many
    int button = -1;            // Pad: a button pressed and let go instead, when 0 or more
    int x = 0, y = 0;           // Pointer
    bool same_frame = false;    // comes together with the step before it, in one frame
};

struct TypingCase {
    std::vector<TypingStep> steps;
};

// A count from the environment (TALVEX_GEN_CASES, TALVEX_GEN_SEED), else
// `otherwise`.
size_t typing_count_from_env(const char *name, size_t otherwise);
// A case of up to `steps` steps for a field that holds `room` bytes of
// plain text (terminator included) and starts with `had`. Its pastes never
// pass the room; its typed texts do only when `past_room` is set.
TypingCase typing_case_generate(std::mt19937_64 &random, size_t room, const std::string &had, int steps,
                                bool past_room = false);
// The first `count` steps in words, for a failure's message.
std::string typing_case_describe(const TypingCase &c, size_t count);
// A text with every character above U+007E named (U+1F3F4 ...).
std::string typing_describe(const std::string &text);
// The case as debug-script commands of the test host ("text:", "key:",
// "chord:", "clip:", "padaxis:", "move:", "wait:", and "keys:" for steps
// that come together), joined by ';'.
std::string typing_case_script(const TypingCase &c);

// A plain single-line text field given the same steps. Positions count
// code points.
class TypingModel {
public:
    // `selected`: the field was reached by Tab, which selects its whole text;
    // `room`: the bytes of plain text it holds, terminator included (0: no
    // bound).
    explicit TypingModel(const std::string &had, bool selected = false, size_t room = 0);
    void apply(const TypingStep &step);
    std::string text() const;
    size_t cursor() const { return cursor_; }
    // The selection's ends in order; the cursor twice without one.
    std::pair<size_t, size_t> selection() const;

private:
    void insert(const std::vector<uint32_t> &codes);
    // Typed text: cluster by cluster, as the text then reads, while it fits.
    void type(const std::vector<uint32_t> &codes);
    // UTF-8 bytes of the text without its selection, which an insertion replaces.
    size_t kept_bytes() const;
    void erase_selection();
    // The grapheme cluster boundary before and after a position.
    size_t previous(size_t at) const;
    size_t next(size_t at) const;
    // The cluster boundaries of the text, from 0 to its length.
    std::vector<size_t> boundaries() const { return boundaries_of(codes_); }
    static std::vector<size_t> boundaries_of(const std::vector<uint32_t> &codes);
    void settle();

    std::vector<uint32_t> codes_;
    size_t cursor_ = 0, select_start_ = 0, select_end_ = 0;
    std::string clipboard_;
    size_t room_ = 0;
};

// Code points of a UTF-8 text and back (the model's own, so that it shares
// nothing with the program under test).
std::vector<uint32_t> typing_codes(const std::string &text);
std::string typing_utf8(const std::vector<uint32_t> &codes);
