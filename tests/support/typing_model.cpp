/*
 * Random editing sessions are generated here, replayed on a plain model of a text field, and
 * written out either in words or as a debug script. The generator plays its steps on a model of
 * its own as it goes, because whether the next text fits depends on what the earlier steps left in
 * the field. The two writers then read the finished list, where a step marked same_frame belongs
 * to the frame of the step before it. The model edits a list of code points and turns to UTF-8 to
 * measure room, while ICU is asked afresh for cluster boundaries, since an edit can join or part
 * clusters far from obvious places.
 */
#include "support/typing_model.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Codes = std::vector<uint32_t>;

std::string to_utf8(const Codes &codes) { return typing_utf8(codes); }
Codes to_codes(const std::string &text) { return typing_codes(text); }

// The texts a player types, each cut at random points into pieces.
const Codes kSequences[] = {
    {0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F},  // Scotland
    {0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F},  // England
    {0x1F3F4},                                                          // a black flag
    {0x1F1EF, 0x1F1F5},                                                 // Japan
    {0x1F1F5, 0x1F1EF},                                                 // P J: no country
    {0x1F1E6, 0x1F1E6},                                                 // A A: no country
    {0x1F1F8, 0x1F1EA},                                                 // Sweden
    {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467},                        // a family
    {0x1F44D, 0x1F3FD},                                                 // a thumb with a skin tone
    {'1', 0xFE0F, 0x20E3},                                              // a keycap
    {0x2764, 0xFE0F},                                                   // a red heart
    {0x1F600},                                                          // a smiley
    {'e', 0x301},                                                       // e and a combining acute
    {0x200D},                                                           // a lone joiner
    {0xE0067},                                                          // a lone tag
    {0xE007F},                                                          // a lone cancel tag
    {'a'}, {'b'}, {'x'}, {'q'},
};

// A code point drawn from one kind a player may type, from every plane:
// letters of the basic plane and above it, combining marks, joiners, tags,
// regional indicators, private-use characters, or anything past ASCII (the
// list above has its letters; its punctuation would part the debug
// script's commands) but a control character, a surrogate or U+FFFD.
uint32_t random_code_point(std::mt19937_64 &random) {
    // Both ends are included: 0x1F1E6 to 0x1F1FF gives a width of 26. The range must be narrower
    // than all 32 bits, or the width would wrap to 0 and the remainder would divide by zero.
    auto draw = [&](uint32_t lo, uint32_t hi) { return lo + (uint32_t)(random() % (hi - lo + 1)); };
    // Draws again until the test accepts a value, so the range must hold at least one that fits or
    // the loop does not end.
    auto until = [&](uint32_t lo, uint32_t hi, auto fits) {
        for (;;) {
            const uint32_t c = draw(lo, hi);
            if (fits(c)) return c;
        }
    };
    // Nine equally likely rolls: letters above the basic plane have two of them, and the default
    // takes only roll 8.
    switch (random() % 9) {
    case 0: return until(0x80, 0xFFFF, [](uint32_t c) { return u_isalpha((UChar32)c) != 0; });
    case 1:
    case 2: return until(0x10000, 0x3FFFF, [](uint32_t c) { return u_isalpha((UChar32)c) != 0; });
    case 3:
        // Marks are thinly spread over this span, so many draws may be thrown away for one result.
        return until(0x300, 0xE01EF, [](uint32_t c) {
            const int8_t t = u_charType((UChar32)c);
            return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
        });
    case 4: return random() % 2 ? 0x200D : 0x200C;
    case 5: return draw(0xE0020, 0xE007F);
    case 6: return draw(0x1F1E6, 0x1F1FF);
    case 7: return random() % 2 ? draw(0xE000, 0xF8FF) : draw(0xF0000, 0x10FFFD);
    default:
        // Unassigned code points pass this test, so the field also meets characters that have no
        // properties of their own. Surrogates are refused because they have no valid UTF-8 form.
        return until(0x80, 0x10FFFF, [](uint32_t c) {
            return u_charType((UChar32)c) != U_CONTROL_CHAR && (c < 0xD800 || c > 0xDFFF) && c != 0xFFFD;
        });
    }
}

struct KeyChoice {
    SDL_Keycode key;
    Uint16 modifiers;
};
// Picked with equal odds, so listing an entry twice would double its share.
const KeyChoice kKeys[] = {
    {SDLK_LEFT, 0},  {SDLK_RIGHT, 0},  {SDLK_HOME, 0},  {SDLK_END, 0},
    {SDLK_BACKSPACE, 0}, {SDLK_DELETE, 0}, {SDLK_LEFT, KMOD_LSHIFT}, {SDLK_RIGHT, KMOD_LSHIFT},
    {SDLK_HOME, KMOD_LSHIFT}, {SDLK_END, KMOD_LSHIFT}, {SDLK_a, KMOD_LCTRL},
};

// Shared by the failure message and the script, so a change of wording here also changes the
// commands sent. The masks cover the left and right key alike: SDLK_LEFT with KMOD_LSHIFT gives
// "Shift+Left".
std::string key_name(SDL_Keycode key, Uint16 modifiers) {
    std::string name;
    if (modifiers & KMOD_SHIFT) name += "Shift+";
    if (modifiers & KMOD_CTRL) name += "Ctrl+";
    return name + SDL_GetKeyName(key);
}

}  // namespace

// An unset or empty variable gives the fallback, but "0" counts as a real 0, and so does text that
// does not start with a number.
size_t typing_count_from_env(const char *name, size_t otherwise) {
    const char *v = std::getenv(name);
    return v && *v ? (size_t)std::strtoull(v, nullptr, 10) : otherwise;
}

// The result may hold fewer steps than asked for: a text dropped for lack of room and a text
// merged into the one before it each use up a turn of the loop.
TypingCase typing_case_generate(std::mt19937_64 &random, size_t room, const std::string &had, int steps,
                                bool past_room) {
    // The bound must not be 0, as it is the divisor.
    auto below = [&](size_t n) { return (size_t)(random() % n); };
    TypingCase c;
    TypingModel model(had, false, room);
    std::vector<std::string> pending;  // the rest of a cut sequence
    // A sequence cut into one to three pieces at random code points.
    auto cut = [&]() {
        // At least one code point is drawn and no listed sequence is empty, so the callers can
        // take the first piece without a check.
        Codes drawn;
        for (size_t i = 1 + below(3); i > 0; i--) drawn.push_back(random_code_point(random));
        const Codes &s = below(2) ? drawn : kSequences[below(std::size(kSequences))];
        // The cut points start as the two ends, and up to two inner ones join them. Sorting brings
        // equal points together so that unique can drop them, and no piece comes out empty: 7 code
        // points cut at 3 and again at 3 give 0, 3, 7, which is two pieces.
        std::vector<size_t> at = {0, s.size()};
        for (size_t i = below(3); i > 0 && s.size() > 1; i--) at.push_back(1 + below(s.size() - 1));
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        std::vector<std::string> pieces;
        for (size_t i = 0; i + 1 < at.size(); i++)
            pieces.push_back(to_utf8(Codes(s.begin() + (long)at[i], s.begin() + (long)at[i + 1])));
        return pieces;
    };
    // Strictly less, which leaves a byte for the terminator: with a room of 8 and 5 bytes present,
    // 2 more fit and 3 do not. Selected text is counted too although an insertion would replace
    // it, so this is stricter than the model's own test.
    auto fits = [&](const std::string &text) { return model.text().size() + text.size() < room; };
    for (int n = 0; n < steps; n++) {
        TypingStep step;
        // One roll decides the kind through rising limits. With a rest pending, 45 in 100 continue
        // it and 25 start a new sequence; with none, all 70 start a new one.
        const size_t roll = below(100);
        // Keys and pointer moves leave the pending rest alone, so a later piece may land after the
        // cursor has moved away from the first.
        if (!pending.empty() && roll < 45) {
            step.kind = TypingStep::Text;
            step.text = pending.front();
            pending.erase(pending.begin());
        } else if (roll < 70) {
            // Starting a new sequence discards whatever was still pending from the last one.
            std::vector<std::string> pieces = cut();
            step.kind = TypingStep::Text;
            step.text = pieces.front();
            pending.assign(pieces.begin() + 1, pieces.end());
        } else if (roll < 77) {
            // A paste of a sequence's first pieces; the rest may be typed.
            std::vector<std::string> pieces = cut();
            step.kind = TypingStep::Paste;
            step.key = SDLK_v;
            step.modifiers = KMOD_LCTRL;
            // Between one piece and all of them; when all are taken, nothing is left pending.
            const size_t take = 1 + below(pieces.size());
            for (size_t i = 0; i < take; i++) step.text += pieces[i];
            pending.assign(pieces.begin() + (long)take, pieces.end());
        } else if (roll < 88) {
            const KeyChoice &k = kKeys[below(std::size(kKeys))];
            step.kind = TypingStep::Key;
            step.key = k.key;
            step.modifiers = k.modifiers;
        } else if (roll < 91) {
            step.kind = TypingStep::Modifier;
        } else if (roll < 95) {
            step.kind = TypingStep::Pad;
            step.axis = (int)below(2);
            step.value = (int)below(4001) - 2000;
            // One time in three a button from 0 to 3 replaces the stick move; otherwise button
            // keeps its -1, which the writers read as a stick.
            if (below(3) == 0) step.button = (int)below(4);
        } else if (roll < 98) {
            step.kind = TypingStep::Pointer;
            step.x = 100 + (int)below(400);
            step.y = 100 + (int)below(500);
        } else {
            step.kind = TypingStep::Frames;
            step.value = 1 + (int)below(3);
        }
        // A text past the room, where the field may be given one, half the
        // time; a paste never.
        const bool past = step.kind == TypingStep::Text && past_room && below(2);
        // The rest of the sequence goes with the refused piece, so its tail is not typed without
        // its start.
        if ((step.kind == TypingStep::Text || step.kind == TypingStep::Paste) && !fits(step.text) && !past) {
            pending.clear();
            continue;
        }
        // Typing and keys come together half the time, as a busy frame
        // gathers them; one paste a frame, as the clipboard holds one text.
        auto together = [](const TypingStep &s) {
            return s.kind == TypingStep::Text || s.kind == TypingStep::Key || s.kind == TypingStep::Paste ||
                   s.kind == TypingStep::Modifier;
        };
        if (!c.steps.empty() && together(step) && together(c.steps.back()) && below(2)) {
            bool pasted = false;
            // Walks back through the current frame to see whether it already has a paste. The kind
            // is looked at before the stop, because the step that opened the frame has same_frame
            // unset and still belongs to it.
            for (size_t i = c.steps.size(); i-- > 0;) {
                pasted = pasted || c.steps[i].kind == TypingStep::Paste;
                if (!c.steps[i].same_frame) break;
            }
            // A second paste opens a new frame; other kinds may still join one that holds a paste.
            step.same_frame = !(pasted && step.kind == TypingStep::Paste);
        }
        // A text right after a text in one frame is one text.
        if (step.same_frame && step.kind == TypingStep::Text && c.steps.back().kind == TypingStep::Text) {
            // The model has already taken the earlier text by itself, and the joined text can end
            // differently, so all steps are replayed from the start. With a room of 3 and an empty
            // field, 'e' alone is kept, but 'e' with U+0301 is one cluster of 3 bytes and is left
            // out whole.
            c.steps.back().text += step.text;
            model = TypingModel(had, false, room);
            for (const TypingStep &s : c.steps) model.apply(s);
            continue;
        }
        model.apply(step);
        c.steps.push_back(step);
    }
    return c;
}

// Control characters below U+0020 are named as well, and a quote inside the text is not escaped.
// 'e' with a combining acute reads "e<U+0301>".
std::string typing_describe(const std::string &text) {
    std::string out = "\"";
    for (uint32_t c : to_codes(text)) {
        char buf[16];
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
            continue;
        }
        std::snprintf(buf, sizeof buf, "<U+%04X>", c);
        out += buf;
    }
    return out + "\"";
}

// A count past the end is cut to the steps there are, so a caller can ask for the part up to the
// failing step. Steps of one frame are joined by " with ", others by a comma.
std::string typing_case_describe(const TypingCase &c, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < c.steps.size(); i++) {
        const TypingStep &s = c.steps[i];
        if (i) out += s.same_frame ? " with " : ", ";
        switch (s.kind) {
        case TypingStep::Text: out += "type " + typing_describe(s.text); break;
        case TypingStep::Key: out += key_name(s.key, s.modifiers); break;
        case TypingStep::Paste: out += "paste " + typing_describe(s.text); break;
        case TypingStep::Modifier: out += "Shift pressed alone"; break;
        case TypingStep::Pad:
            out += s.button >= 0 ? "pad button " + std::to_string(s.button) : "pad stick " + std::to_string(s.value);
            break;
        case TypingStep::Pointer: out += "pointer to " + std::to_string(s.x) + "," + std::to_string(s.y); break;
        case TypingStep::Frames: out += std::to_string(s.value) + " idle frames"; break;
        }
    }
    return out;
}

namespace {

// One step as an item of the test host's "keys:" command: 't' and a text
// typed, 'c' and the clipboard's text, 'k' and a key with its modifiers.
std::string key_item(const TypingStep &s) {
    // Built by appending: gcc 12 warns wrongly of overlap where a literal
    // is put before a string.
    std::string item(1, s.kind == TypingStep::Text ? 't' : s.kind == TypingStep::Paste ? 'c' : 'k');
    // The default is for kinds that the generator does not put into a shared frame: pad, pointer
    // and idle steps.
    switch (s.kind) {
    case TypingStep::Text: return item += s.text;
    case TypingStep::Key: return item += key_name(s.key, s.modifiers);
    // Two items, in this order: the clipboard must hold the text before Ctrl+V reads it.
    case TypingStep::Paste:
        item += s.text;
        item += "|k";
        return item += key_name(s.key, s.modifiers);
    case TypingStep::Modifier: return "kLeft Shift";
    default: return "";
    }
}

}  // namespace

// Texts go in unescaped, so a case built by hand must keep ';' and '|' out of them, as these part
// commands and items.
std::string typing_case_script(const TypingCase &c) {
    std::string out;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const TypingStep &s = c.steps[i];
        if (!out.empty()) out += ';';
        // A frame's first step does not carry the mark itself, so the next step is looked at to
        // tell whether one begins here. The inner loop moves i over the whole frame: A, B in A's
        // frame, then C give "keys:A|B;C".
        if (i + 1 < c.steps.size() && c.steps[i + 1].same_frame) {
            out += "keys:";
            out += key_item(s);
            while (i + 1 < c.steps.size() && c.steps[i + 1].same_frame) {
                out += '|';
                out += key_item(c.steps[++i]);
            }
            continue;
        }
        switch (s.kind) {
        case TypingStep::Text: out += "text:" + s.text; break;
        case TypingStep::Key:
            out += (s.modifiers ? "chord:" : "key:") + key_name(s.key, s.modifiers);
            break;
        // A paste alone in its frame takes two commands, the clipboard first and the shortcut
        // after it.
        case TypingStep::Paste: out += "clip:" + s.text + ";chord:" + key_name(s.key, s.modifiers); break;
        case TypingStep::Modifier: out += "key:Left Shift"; break;
        case TypingStep::Pad:
            out += s.button >= 0 ? "padbutton:" + std::to_string(s.button)
                                 : "padaxis:" + std::to_string(s.axis) + "," + std::to_string(s.value);
            break;
        case TypingStep::Pointer: out += "move:" + std::to_string(s.x) + "," + std::to_string(s.y); break;
        case TypingStep::Frames: out += "wait:" + std::to_string(s.value); break;
        }
    }
    return out;
}

// Expects valid UTF-8 and does no checking beyond staying inside the string.
std::vector<uint32_t> typing_codes(const std::string &text) {
    Codes out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char b = (unsigned char)text[at];
        // The lead byte tells the length, and its mask keeps the payload bits: C3 A9 starts as 3,
        // then (3 << 6) | 0x29 gives U+00E9.
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t i = 1; i < n && at + i < text.size(); i++) c = (c << 6) | ((unsigned char)text[at + i] & 0x3F);
        out.push_back(c);
        at += n;
    }
    return out;
}

// The inverse of typing_codes for valid text. U+20AC needs three bytes: 0xE0 | 2, 0x80 | 2 and
// 0x80 | 0x2C, that is E2 82 AC.
std::string typing_utf8(const std::vector<uint32_t> &codes) {
    std::string out;
    for (uint32_t c : codes) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The starting text is taken whole, without a check against the room. The cursor stands at its
// end, also when everything is selected.
TypingModel::TypingModel(const std::string &had, bool selected, size_t room) : codes_(to_codes(had)), room_(room) {
    cursor_ = select_start_ = select_end_ = codes_.size();
    if (selected) select_start_ = 0;
}

std::string TypingModel::text() const { return to_utf8(codes_); }

// Gives positions in code points, ascending. It is static so that type() can ask about a text that
// is not in the field yet.
std::vector<size_t> TypingModel::boundaries_of(const Codes &codes) {
    // ICU counts UTF-16 units; each code point above U+FFFF takes two.
    icu::UnicodeString text;
    // For a thumb, its skin tone and 'a' this becomes 0,0,1,1,2 and then 3 for the end. ICU's
    // boundaries 0, 4, 5 turn into 0, 2, 3.
    std::vector<size_t> code_at;  // the code point index of each UTF-16 unit
    for (size_t i = 0; i < codes.size(); i++) {
        text.append((UChar32)codes[i]);
        code_at.resize((size_t)text.length(), i);
    }
    // ICU also reports the end of the text as a boundary, one past the last unit, so that index
    // needs an entry.
    code_at.push_back(codes.size());
    // One iterator a thread: making one costs more than the reading.
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<size_t> out;
    // With no iterator the list is empty: previous() then gives 0, next() the length, and settle()
    // leaves the cursor in place.
    if (!it) return out;
    it->setText(text);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) out.push_back(code_at[(size_t)b]);
    return out;
}

// The boundaries ascend, so the last one below the position is the nearest. From inside a cluster
// this is the cluster's own start, and from 0 it stays 0.
size_t TypingModel::previous(size_t at) const {
    size_t edge = 0;
    for (size_t b : boundaries())
        if (b < at) edge = b;
    return edge;
}

size_t TypingModel::next(size_t at) const {
    for (size_t b : boundaries())
        if (b > at) return b;
    return codes_.size();
}

// Equal ends mean no selection, whatever their value: a plain arrow key moves the cursor alone and
// leaves them behind. The ends may also be in reverse order after a selection made leftwards.
std::pair<size_t, size_t> TypingModel::selection() const {
    if (select_start_ == select_end_) return {cursor_, cursor_};
    return {std::min(select_start_, select_end_), std::max(select_start_, select_end_)};
}

// Callers settle the cursor afterwards, because the text on both sides of the gap may now form one
// cluster.
void TypingModel::erase_selection() {
    if (select_start_ == select_end_) return;
    const size_t lo = std::min(select_start_, select_end_), hi = std::max(select_start_, select_end_);
    codes_.erase(codes_.begin() + (long)lo, codes_.begin() + (long)hi);
    cursor_ = select_start_ = select_end_ = lo;
}

size_t TypingModel::kept_bytes() const {
    const std::pair<size_t, size_t> sel = selection();
    return to_utf8(codes_).size() - to_utf8(Codes(codes_.begin() + (long)sel.first, codes_.begin() + (long)sel.second)).size();
}

// A cluster that does not fit is passed over and the loop goes on, so a shorter one after it may
// still get in: with a room of 4 and an empty field, a four-byte smiley is left out and an 'a'
// after it is kept.
void TypingModel::type(const Codes &codes) {
    if (!room_) {
        insert(codes);
        return;
    }
    // Each cluster in turn, as the text before the cursor, what was taken
    // and the rest of the typing read together.
    Codes taken;
    // Ends where the selection starts, as the selected text will be replaced; text after the
    // cursor is not part of the reading, though its bytes count below.
    const Codes head(codes_.begin(), codes_.begin() + (long)selection().first);
    size_t bytes = kept_bytes();
    for (size_t at = 0; at < codes.size();) {
        // Rebuilt on each turn, since a cluster left out must not influence how the following ones
        // are read.
        Codes reading = head;
        reading.insert(reading.end(), taken.begin(), taken.end());
        const size_t from = reading.size();
        reading.insert(reading.end(), codes.begin() + (long)at, codes.end());
        // The search starts at the new typing even when that is inside a cluster: after an 'e', a
        // typed U+0301 counts as a piece of its own with 2 bytes. Without a later boundary the
        // rest is one piece.
        size_t end = reading.size();
        for (size_t b : boundaries_of(reading))
            if (b > from) {
                end = b;
                break;
            }
        const Codes cluster(reading.begin() + (long)from, reading.begin() + (long)end);
        const size_t n = to_utf8(cluster).size();
        if (bytes + n < room_) {
            taken.insert(taken.end(), cluster.begin(), cluster.end());
            bytes += n;
        }
        // The piece holds at least one code point, so the loop moves on whether it was taken or
        // not.
        at += cluster.size();
    }
    // A text of which nothing fits leaves the field as it was.
    if (!taken.empty()) insert(taken);
}

// The selection goes first because removing it moves the cursor to the insertion point. An empty
// list still removes the selection, as an empty paste does.
void TypingModel::insert(const std::vector<uint32_t> &codes) {
    erase_selection();
    codes_.insert(codes_.begin() + (long)cursor_, codes.begin(), codes.end());
    cursor_ += codes.size();
    settle();
}

// After an edit the cursor stands at the first cluster boundary at or after
// where it was, with nothing selected.
void TypingModel::settle() {
    // Typing one regional indicator in front of its partner puts the cursor at 1 inside a flag
    // whose boundaries are 0 and 2, so it moves to 2.
    for (size_t b : boundaries())
        if (b >= cursor_) {
            cursor_ = b;
            break;
        }
    select_start_ = select_end_ = cursor_;
}

// The length and the selection state are read before the step changes anything, and the branches
// below rely on these old values.
void TypingModel::apply(const TypingStep &step) {
    const size_t length = codes_.size();
    const bool selected = select_start_ != select_end_;
    const bool shift = step.modifiers & KMOD_SHIFT;
    // With Shift the selection's moving end is the cursor.
    auto extend = [&](size_t to) {
        // The start is the fixed end and is set at the cursor when a selection begins. The moving
        // end may pass it, so the start can be the larger of the two.
        if (!selected) select_start_ = select_end_ = cursor_;
        cursor_ = select_end_ = to;
    };
    switch (step.kind) {
    case TypingStep::Text: type(to_codes(step.text)); return;
    case TypingStep::Paste:
        // The clipboard takes the text even when the paste is refused; a refused paste also leaves
        // the selection untouched.
        clipboard_ = step.text;
        if (!room_ || kept_bytes() + clipboard_.size() < room_) insert(to_codes(clipboard_));
        return;
    case TypingStep::Key: break;
    default: return;  // changes no text and moves no cursor
    }
    switch (step.key) {
    case SDLK_LEFT:
        // Without Shift, a selection collapses to its left end and no cluster is stepped over:
        // with 1 to 3 selected, Left goes to 1 and Right to 3.
        if (shift) extend(previous(selected ? select_end_ : cursor_));
        else if (selected) cursor_ = select_start_ = select_end_ = std::min(select_start_, select_end_);
        else cursor_ = previous(cursor_);
        return;
    case SDLK_RIGHT:
        if (shift) extend(next(selected ? select_end_ : cursor_));
        else if (selected) cursor_ = select_start_ = select_end_ = std::max(select_start_, select_end_);
        else cursor_ = next(cursor_);
        return;
    case SDLK_HOME:
    case SDLK_END: {
        // Both ends of the text are cluster boundaries, so no lookup is needed.
        const size_t to = step.key == SDLK_HOME ? 0 : length;
        if (shift) extend(to);
        else cursor_ = select_start_ = select_end_ = to;
        return;
    }
    case SDLK_BACKSPACE:
    case SDLK_DELETE:
        // With a selection both keys do the same and take nothing beside it. Otherwise one whole
        // cluster goes, so a family emoji of five code points disappears in one press.
        if (selected) {
            erase_selection();
        } else if (step.key == SDLK_BACKSPACE && cursor_ > 0) {
            const size_t from = previous(cursor_);
            codes_.erase(codes_.begin() + (long)from, codes_.begin() + (long)cursor_);
            cursor_ = from;
        } else if (step.key == SDLK_DELETE && cursor_ < length) {
            codes_.erase(codes_.begin() + (long)cursor_, codes_.begin() + (long)next(cursor_));
        }
        // Deleting the 'a' between two regional indicators joins them into one cluster, and a
        // cursor left at 1 has to move to 2. Backspace can join text in the same way.
        settle();
        return;
    case SDLK_a:
        // Ctrl is not checked, so a step with this key selects all whatever its modifiers; the
        // generator pairs it with Ctrl. In an empty field both ends are 0, which means no
        // selection.
        select_start_ = 0;
        cursor_ = select_end_ = length;
        return;
    default: return;
    }
}
