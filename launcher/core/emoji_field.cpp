// Launcher text fields with emoji. Each U+FFFC in the input that reaches a
// field's character filter takes the next entry of one queue: the glyph code
// it stands for, or U+FFFC for a U+FFFC that was typed as such. ImGui
// filters typed characters in order and the pasted text right after them,
// so the queue's order is the input's order. Every field encodes its text
// again on each edit, whatever frames its pieces came in, and its cursor
// and deletions step over whole grapheme clusters as the text is read.
#include "launcher/core/emoji_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "launcher/core/emoji.h"
#include "launcher/core/graphemes.h"

namespace {

const uint32_t kStandIn = 0xFFFC;  // OBJECT REPLACEMENT CHARACTER

std::deque<uint32_t> g_queued;

// One field while it is drawn: the caller's own callback (called for the
// events it asked for) and the room of the caller's buffer.
struct Field {
    int (*callback)(ImGuiInputTextCallbackData *);
    void *user;
    int flags;
    ImGuiID id;
    size_t size;  // plain bytes the buffer keeps, terminator included
};

// The field being drawn, which a paste read from the clipboard goes into.
const Field *g_drawn = nullptr;

// Plain bytes of the field's text without its selection, which typed or
// pasted text replaces.
size_t kept_plain_bytes(const Field &field) {
    const ImGuiInputTextState *state = ImGui::GetInputTextState(field.id);
    if (!state) return 0;
    int lo = std::min(state->Stb.select_start, state->Stb.select_end);
    int hi = std::max(state->Stb.select_start, state->Stb.select_end);
    size_t total = 0;
    for (int i = 0; i < state->CurLenW; i++)
        if (i < lo || i >= hi) total += emoji_plain_bytes(state->TextW[i]);
    return total;
}

// The field being edited as the last callback left it, to tell which way
// the cursor moved and what an edit removed.
struct Seen {
    ImGuiID id = 0;
    std::string text;
    int cursor = 0, select_start = 0, select_end = 0;
} g_seen;

// An encoded text as the reader sees it: its plain code points, and for each
// character boundary of the encoded text its byte offset and where it falls
// in the code points.
struct Clusters {
    std::vector<uint32_t> codes;
    std::vector<std::pair<int, size_t>> edges;

    explicit Clusters(const std::string &encoded) {
        const size_t length = encoded.size();
        for (size_t pos = 0;;) {
            edges.emplace_back((int)pos, codes.size());
            if (pos >= length) break;
            size_t used = 0;
            const uint32_t c = utf8_decode_one(encoded.data() + pos, length - pos, &used);
            used = used ? used : 1;
            if (emoji_is_glyph_code(c)) {
                std::vector<char> plain(emoji_plain_bytes(c) + 1);
                decode_emoji_text(encoded.substr(pos, used).c_str(), plain.data(), plain.size());
                for (size_t at = 0, n = std::strlen(plain.data()); at < n;) {
                    size_t u = 0;
                    codes.push_back(utf8_decode_one(plain.data() + at, n - at, &u));
                    at += u ? u : 1;
                }
            } else {
                codes.push_back(c);
            }
            pos += used;
        }
    }
    bool boundary(size_t plain) const { return grapheme_boundary(codes.data(), codes.size(), plain); }
    // The byte offset `pos` moved to the nearest cluster boundary the given
    // way (a glyph code is never cut).
    int snap(int pos, bool forward) const {
        size_t k = 0;
        while (k + 1 < edges.size() && edges[k].first < pos) k++;
        if (forward) {
            while (k + 1 < edges.size() && !boundary(edges[k].second)) k++;
        } else {
            while (k > 0 && (edges[k].first > pos || !boundary(edges[k].second))) k--;
        }
        return edges[k].first;
    }
};

std::string utf8_of(const std::vector<uint32_t> &codes, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; i++) {
        char enc[4];
        out.append(enc, utf8_encode_one(codes[i], enc, sizeof enc));
    }
    return out;
}

// Where a byte offset of the encoded text falls in its code points.
size_t plain_at(const Clusters &clusters, int pos) {
    for (const auto &edge : clusters.edges)
        if (edge.first >= pos) return edge.second;
    return clusters.codes.size();
}

// A deletion that took part of a cluster (Backspace after a letter with a
// combining mark, Delete before a flag's tags) takes the whole cluster, as
// the text is read: an edit that removed code points right before or after
// the cursor, where nothing was selected.
void delete_whole_clusters(ImGuiID id, ImGuiInputTextCallbackData *data) {
    if (g_seen.id != id || g_seen.select_start != g_seen.select_end) return;
    const Clusters was(g_seen.text), now(std::string(data->Buf, (size_t)data->BufTextLen));
    const std::vector<uint32_t> &a = was.codes, &b = now.codes;
    if (b.size() >= a.size()) return;
    const size_t cursor = plain_at(was, g_seen.cursor), n = a.size() - b.size();
    auto removed = [&](size_t from) {
        return std::equal(a.begin(), a.begin() + (long)from, b.begin()) &&
               std::equal(a.begin() + (long)(from + n), a.end(), b.begin() + (long)from);
    };
    size_t lo = 0;
    if (cursor >= n && removed(cursor - n)) lo = cursor - n;
    else if (cursor + n <= a.size() && removed(cursor)) lo = cursor;
    else return;
    size_t hi = lo + n;
    const size_t removed_lo = lo, removed_hi = hi;
    while (lo > 0 && !was.boundary(lo)) lo--;
    while (hi < a.size() && !was.boundary(hi)) hi++;
    if (lo == removed_lo && hi == removed_hi) return;
    const std::string plain = utf8_of(a, 0, lo) + utf8_of(a, hi, a.size());
    std::vector<char> encoded((size_t)data->BufSize);
    encode_emoji_text(plain.c_str(), encoded.data(), encoded.size());
    std::vector<char> before(encoded.size());
    encode_emoji_text(utf8_of(a, 0, lo).c_str(), before.data(), before.size());
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, encoded.data());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = (int)std::strlen(before.data());
}

// The cursor and the selection's ends stand on cluster boundaries: one that
// a key put inside a cluster goes on the way it moved.
void keep_to_clusters(ImGuiID id, ImGuiInputTextCallbackData *data) {
    const std::string text(data->Buf, (size_t)data->BufTextLen);
    const bool same = g_seen.id == id && g_seen.text == text;
    const Clusters clusters(text);
    auto snap = [&](int pos, int was) { return clusters.snap(pos, !same || pos >= was); };
    if (data->SelectionStart == data->SelectionEnd) {
        data->CursorPos = snap(data->CursorPos, g_seen.cursor);
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
    } else {
        data->SelectionStart = snap(data->SelectionStart, g_seen.select_start);
        data->SelectionEnd = snap(data->SelectionEnd, g_seen.select_end);
        data->CursorPos = snap(data->CursorPos, g_seen.cursor);
    }
    g_seen = Seen{id, text, data->CursorPos, data->SelectionStart, data->SelectionEnd};
}

// This frame's typed characters as the filter meets them (ImGui's input
// queue, in order): the filter takes a grapheme cluster of them whole or
// not at all, so a field cut at its room never keeps part of a cluster.
struct Typed {
    int frame = -1;
    ImGuiID id = 0;
    int next = 0;        // the queue's index after the last character filtered
    int refused_to = 0;  // characters before this index are part of a refused cluster
} g_typed;

// Whether the typed character `c` (a stand-in `raw` in the input queue)
// goes in: the cluster it begins or goes on with, as far as this frame's
// typing holds it, fits the field's room as plain text and as shown.
bool typed_fits(const Field &field, ImWchar raw, uint32_t c) {
    const ImVector<ImWchar> &queue = ImGui::GetIO().InputQueueCharacters;
    const ImGuiInputTextState *state = ImGui::GetInputTextState(field.id);
    const size_t kept = kept_plain_bytes(field);
    int at = -1;
    if (ImGui::GetFrameCount() != g_typed.frame || field.id != g_typed.id) g_typed = Typed{ImGui::GetFrameCount(), field.id};
    for (int i = g_typed.next; i < queue.Size && at < 0; i++)
        if (queue[i] == raw) at = i;
    // A paste (read whole when it was taken from the clipboard).
    if (at < 0 || !state) return kept + emoji_plain_bytes(c) < field.size;
    g_typed.next = at + 1;
    if (at < g_typed.refused_to) return false;
    const int lo = std::min(state->Stb.select_start, state->Stb.select_end);
    const int hi = std::max(state->Stb.select_start, state->Stb.select_end);
    const int before = lo == hi ? state->Stb.cursor : lo;
    // The text before the cursor, then this character and those typed after
    // it (the stand-ins' glyph codes in the queue's order); a character the
    // field never takes (a control) ends the typing.
    std::vector<char> head((size_t)before * 3 + 1);
    ImTextStrToUtf8(head.data(), (int)head.size(), state->TextW.Data, state->TextW.Data + before);
    std::string text = head.data();
    const size_t start = text.size();
    std::vector<size_t> ends;  // the byte offset after each typed character
    auto glyph = g_queued.begin();
    for (int i = at; i < queue.Size; i++) {
        uint32_t next = i == at ? c : queue[i];
        if (next < 0x20 || next == 0x7F) break;
        if (i != at && next == kStandIn && glyph != g_queued.end()) next = *glyph++;
        char enc[4];
        text.append(enc, utf8_encode_one(next, enc, sizeof enc));
        ends.push_back(text.size());
    }
    const Clusters clusters(text);
    size_t count = 1;
    for (; count < ends.size(); count++) {
        const size_t k = (size_t)std::distance(
            clusters.edges.begin(), std::find_if(clusters.edges.begin(), clusters.edges.end(),
                                                 [&](const auto &edge) { return edge.first == (int)ends[count - 1]; }));
        if (clusters.boundary(clusters.edges[k].second)) break;
    }
    const std::string cluster = text.substr(start, ends[count - 1] - start);
    const size_t shown_kept =
        (size_t)(state->CurLenA - ImTextCountUtf8BytesFromStr(state->TextW.Data + lo, state->TextW.Data + hi));
    if (kept + decode_emoji_text_length(cluster.c_str()) < field.size &&
        shown_kept + cluster.size() < (size_t)state->BufCapacityA)
        return true;
    g_typed.refused_to = at + (int)count;
    return false;
}

int field_callback(ImGuiInputTextCallbackData *data) {
    const Field *field = static_cast<const Field *>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        const ImWchar raw = data->EventChar;
        if (raw == kStandIn && !g_queued.empty()) {
            data->EventChar = (ImWchar)g_queued.front();
            g_queued.pop_front();
        }
        // ImGui counts a glyph as its three encoded bytes; the buffer keeps
        // the sequence's plain text. Typed characters are inserted one by
        // one, so the field's text is current at each, and each cluster is
        // measured whole at its first character; a paste was measured whole
        // when it was read.
        if (!typed_fits(*field, raw, data->EventChar)) return 1;
    }
    // Every edit encodes the field's text again, so pieces of one emoji
    // sequence that came in apart (a joiner and the next emoji a frame
    // later) become its one glyph.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        emoji_input_edit_callback(data);
        delete_whole_clusters(field->id, data);
    }
    if (data->EventFlag & (ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways))
        keep_to_clusters(field->id, data);
    if (!field->callback || !(data->EventFlag & field->flags)) return 0;
    data->UserData = field->user;
    return field->callback(data);
}

}  // namespace

bool emoji_input_text(const char *id, const char *hint, char *buffer, size_t size, int flags,
                      int (*callback)(ImGuiInputTextCallbackData *), void *user) {
    return emoji_input_text_shown(id, hint, buffer, size, size, flags, callback, user);
}

bool emoji_input_text_shown(const char *id, const char *hint, char *buffer, size_t size, size_t shown_size, int flags,
                            int (*callback)(ImGuiInputTextCallbackData *), void *user) {
    std::vector<char> encoded(shown_size ? shown_size : 1);
    encode_emoji_text(buffer, encoded.data(), encoded.size());
    Field field{callback, user, callback ? flags : 0, ImGui::GetID(id), size};
    g_drawn = &field;
    bool answer = ImGui::InputTextWithHint(id, hint, encoded.data(), shown_size,
                                           flags | ImGuiInputTextFlags_CallbackCharFilter |
                                               ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways,
                                           field_callback, &field);
    g_drawn = nullptr;
    if (!ImGui::IsItemActive() && g_seen.id == field.id) g_seen = Seen{};
    if (ImGui::IsItemEdited()) decode_emoji_text(encoded.data(), buffer, size);
    return answer;
}

bool emoji_input_takes(const char *text) {
    if (!g_drawn || !text) return true;
    // What the field's filter keeps: single-line fields drop control
    // characters.
    size_t length = std::strlen(text), bytes = 0;
    for (size_t pos = 0; pos < length;) {
        size_t used = 0;
        uint32_t c = utf8_decode_one(text + pos, length - pos, &used);
        if (c >= 0x20) bytes += used ? used : 1;
        pos += used ? used : 1;
    }
    return kept_plain_bytes(*g_drawn) + bytes < g_drawn->size;
}

void emoji_input_encode(const char *text, char *buffer, size_t size) {
    encode_emoji_text(text, buffer, size);
    size_t length = std::strlen(buffer);
    for (size_t pos = 0; pos < length;) {
        size_t used = 0;
        uint32_t c = utf8_decode_one(buffer + pos, length - pos, &used);
        if (emoji_is_glyph_code(c) || c == kStandIn) {
            g_queued.push_back(c);
            utf8_encode_one(kStandIn, buffer + pos, used);
        }
        pos += used ? used : 1;
    }
}

void emoji_input_forget() { g_queued.clear(); }
