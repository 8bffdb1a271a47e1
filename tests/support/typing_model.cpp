#include "support/typing_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "launcher/core/emoji.h"

namespace {

using Codes = std::vector<uint32_t>;

std::string to_utf8(const Codes &codes) {
    std::string out;
    for (uint32_t c : codes) {
        char buf[4];
        out.append(buf, utf8_encode_one(c, buf, sizeof buf));
    }
    return out;
}

Codes to_codes(const std::string &text) {
    Codes out;
    for (size_t at = 0; at < text.size();) {
        size_t used = 0;
        out.push_back(utf8_decode_one(text.data() + at, text.size() - at, &used));
        at += used ? used : 1;
    }
    return out;
}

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

struct KeyChoice {
    SDL_Keycode key;
    Uint16 modifiers;
};
const KeyChoice kKeys[] = {
    {SDLK_LEFT, 0},  {SDLK_RIGHT, 0},  {SDLK_HOME, 0},  {SDLK_END, 0},
    {SDLK_BACKSPACE, 0}, {SDLK_DELETE, 0}, {SDLK_LEFT, KMOD_LSHIFT}, {SDLK_RIGHT, KMOD_LSHIFT},
    {SDLK_HOME, KMOD_LSHIFT}, {SDLK_END, KMOD_LSHIFT}, {SDLK_a, KMOD_LCTRL},
};

std::string key_name(SDL_Keycode key, Uint16 modifiers) {
    std::string name;
    if (modifiers & KMOD_SHIFT) name += "Shift+";
    if (modifiers & KMOD_CTRL) name += "Ctrl+";
    return name + SDL_GetKeyName(key);
}

}  // namespace

size_t typing_count_from_env(const char *name, size_t otherwise) {
    const char *v = std::getenv(name);
    return v && *v ? (size_t)std::strtoull(v, nullptr, 10) : otherwise;
}

TypingCase typing_case_generate(std::mt19937_64 &random, size_t room, const std::string &had, int steps) {
    auto below = [&](size_t n) { return (size_t)(random() % n); };
    TypingCase c;
    TypingModel model(had);
    std::vector<std::string> pending;  // the rest of a cut sequence
    // A sequence cut into one to three pieces at random code points.
    auto cut = [&]() {
        const Codes &s = kSequences[below(std::size(kSequences))];
        std::vector<size_t> at = {0, s.size()};
        for (size_t i = below(3); i > 0 && s.size() > 1; i--) at.push_back(1 + below(s.size() - 1));
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        std::vector<std::string> pieces;
        for (size_t i = 0; i + 1 < at.size(); i++)
            pieces.push_back(to_utf8(Codes(s.begin() + (long)at[i], s.begin() + (long)at[i + 1])));
        return pieces;
    };
    auto fits = [&](const std::string &text) { return model.text().size() + text.size() < room; };
    for (int n = 0; n < steps; n++) {
        TypingStep step;
        const size_t roll = below(100);
        if (!pending.empty() && roll < 45) {
            step.kind = TypingStep::Text;
            step.text = pending.front();
            pending.erase(pending.begin());
        } else if (roll < 70) {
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
            if (below(3) == 0) step.button = (int)below(4);
        } else if (roll < 98) {
            step.kind = TypingStep::Pointer;
            step.x = 100 + (int)below(400);
            step.y = 100 + (int)below(500);
        } else {
            step.kind = TypingStep::Frames;
            step.value = 1 + (int)below(3);
        }
        if ((step.kind == TypingStep::Text || step.kind == TypingStep::Paste) && !fits(step.text)) {
            pending.clear();
            continue;
        }
        model.apply(step);
        c.steps.push_back(step);
    }
    return c;
}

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

std::string typing_case_describe(const TypingCase &c, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < c.steps.size(); i++) {
        const TypingStep &s = c.steps[i];
        if (i) out += ", ";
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

std::string typing_case_script(const TypingCase &c) {
    std::string out;
    for (const TypingStep &s : c.steps) {
        if (!out.empty()) out += ';';
        switch (s.kind) {
        case TypingStep::Text: out += "text:" + s.text; break;
        case TypingStep::Key:
            out += (s.modifiers ? "chord:" : "key:") + key_name(s.key, s.modifiers);
            break;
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

TypingModel::TypingModel(const std::string &had, bool selected) : codes_(to_codes(had)) {
    cursor_ = select_start_ = select_end_ = codes_.size();
    if (selected) select_start_ = 0;
}

std::string TypingModel::text() const { return to_utf8(codes_); }

std::vector<size_t> TypingModel::units() const {
    // The shown characters as the font draws the text: each glyph code
    // stands for its sequence, any other character for itself.
    const std::string plain = to_utf8(codes_);
    std::vector<char> encoded(plain.size() + 1);
    encode_emoji_text(plain.c_str(), encoded.data(), encoded.size());
    std::vector<size_t> out;
    const std::string shown = encoded.data();
    for (size_t at = 0; at < shown.size();) {
        size_t used = 0;
        const uint32_t c = utf8_decode_one(shown.data() + at, shown.size() - at, &used);
        used = used ? used : 1;
        char piece[256];
        decode_emoji_text(shown.substr(at, used).c_str(), piece, sizeof piece);
        out.push_back(emoji_is_glyph_code(c) ? to_codes(piece).size() : 1);
        at += used;
    }
    return out;
}

size_t TypingModel::previous(size_t at) const {
    size_t edge = 0;
    for (size_t n : units()) {
        if (edge + n >= at) return edge;
        edge += n;
    }
    return edge;
}

size_t TypingModel::next(size_t at) const {
    size_t edge = 0;
    for (size_t n : units()) {
        edge += n;
        if (edge > at) return edge;
    }
    return edge;
}

int TypingModel::unit_at(size_t at) const {
    int n = 0;
    size_t edge = 0;
    for (size_t u : units()) {
        if (edge >= at) break;
        edge += u;
        n++;
    }
    return n;
}

int TypingModel::cursor_units() const { return unit_at(cursor_); }

std::pair<int, int> TypingModel::selection_units() const {
    if (select_start_ == select_end_) return {cursor_units(), cursor_units()};
    return {unit_at(std::min(select_start_, select_end_)), unit_at(std::max(select_start_, select_end_))};
}

void TypingModel::erase_selection() {
    if (select_start_ == select_end_) return;
    const size_t lo = std::min(select_start_, select_end_), hi = std::max(select_start_, select_end_);
    codes_.erase(codes_.begin() + (long)lo, codes_.begin() + (long)hi);
    cursor_ = select_start_ = select_end_ = lo;
}

void TypingModel::insert(const std::vector<uint32_t> &codes) {
    erase_selection();
    codes_.insert(codes_.begin() + (long)cursor_, codes.begin(), codes.end());
    cursor_ += codes.size();
    settle();
}

// After an edit the text is drawn anew: the cursor stands at the first
// character boundary at or after where it was, with nothing selected.
void TypingModel::settle() {
    size_t edge = 0;
    for (size_t u : units()) {
        if (edge >= cursor_) break;
        edge += u;
    }
    cursor_ = select_start_ = select_end_ = edge;
}

void TypingModel::apply(const TypingStep &step) {
    const size_t length = codes_.size();
    const bool selected = select_start_ != select_end_;
    const bool shift = step.modifiers & KMOD_SHIFT;
    // With Shift the selection's moving end is the cursor.
    auto extend = [&](size_t to) {
        if (!selected) select_start_ = select_end_ = cursor_;
        cursor_ = select_end_ = to;
    };
    switch (step.kind) {
    case TypingStep::Text: insert(to_codes(step.text)); return;
    case TypingStep::Paste:
        clipboard_ = step.text;
        insert(to_codes(clipboard_));
        return;
    case TypingStep::Key: break;
    default: return;  // changes no text and moves no cursor
    }
    switch (step.key) {
    case SDLK_LEFT:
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
        const size_t to = step.key == SDLK_HOME ? 0 : length;
        if (shift) extend(to);
        else cursor_ = select_start_ = select_end_ = to;
        return;
    }
    case SDLK_BACKSPACE:
    case SDLK_DELETE:
        if (selected) {
            erase_selection();
        } else if (step.key == SDLK_BACKSPACE && cursor_ > 0) {
            const size_t from = previous(cursor_);
            codes_.erase(codes_.begin() + (long)from, codes_.begin() + (long)cursor_);
            cursor_ = from;
        } else if (step.key == SDLK_DELETE && cursor_ < length) {
            codes_.erase(codes_.begin() + (long)cursor_, codes_.begin() + (long)next(cursor_));
        }
        settle();
        return;
    case SDLK_a:
        select_start_ = 0;
        cursor_ = select_end_ = length;
        return;
    default: return;
    }
}
