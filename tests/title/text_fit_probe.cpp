// The test host's text-fit probe: with TALVEX_TEST_TEXT_FIT set, every text
// that ImGui or the launcher draws passes through here on its way to the
// draw list (the link wraps both ImDrawList::AddText forms), and a text that
// reaches past its window's clip rectangle, or past its widget's frame when
// the widget clips it, is reported on standard error as
//   [text-fit] <window>: "<text>" spans <left>..<right>, clip <left>..<right>
// once it has been drawn cut in three frames in a row (a window's first
// frames, measured before its content, do not count). Vertical cuts count
// only at a widget's frame: a window cuts its content at the bottom when it
// scrolls. With TALVEX_TEST_TEXT_GLYPHS set, a text drawn with a character
// above U+FFFF, which ImGui's 16-bit glyph codes cannot hold (it draws the
// fallback '?' there), is reported once per window and text as
//   [text-glyph] <window>: "<text>" holds U+<code>
// and one drawn with colour-emoji glyph codes (the private-use area) as
//   [text-emoji] <window>: "<text>"
// With TALVEX_TEST_TEXT_LOG=<file> every distinct text drawn goes to that
// file once, one line each, so a test can read what a page showed.
#include "tests/title/text_fit_probe.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace {

struct CutRun {
    int last_frame = -1;
    int frames = 0;
    bool reported = false;
};

struct Probe {
    bool checked = false;
    bool fit = false, glyphs = false;
    FILE *drawn = nullptr;  // the text log, when asked for
    std::set<std::string> logged;
    std::map<std::string, CutRun> runs;
    std::set<std::string> glyph_reports;
} g_probe;

bool switch_set(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

bool probe_on() {
    if (!g_probe.checked) {
        g_probe.fit = switch_set("TALVEX_TEST_TEXT_FIT");
        g_probe.glyphs = switch_set("TALVEX_TEST_TEXT_GLYPHS");
        const char *log = std::getenv("TALVEX_TEST_TEXT_LOG");
        if (log && *log) g_probe.drawn = std::fopen(log, "w");
        g_probe.checked = true;
    }
    return g_probe.fit || g_probe.glyphs || g_probe.drawn;
}

// A visible text the log has not had yet goes to it, flushed at once: the
// process may end at any moment after.
void log_text(ImU32 colour, const char *begin, const char *end) {
    if (!begin || (colour & IM_COL32_A_MASK) == 0) return;
    std::string text(begin, end ? end : begin + std::char_traits<char>::length(begin));
    if (text.empty() || !g_probe.logged.insert(text).second) return;
    std::fprintf(g_probe.drawn, "%s\n", text.c_str());
    std::fflush(g_probe.drawn);
}

// The window drawing into this list; null for the viewport's own lists.
ImGuiWindow *owner_of(const ImDrawList *list) {
    for (ImGuiWindow *w : GImGui->Windows)
        if (w->DrawList == list) return w;
    return nullptr;
}

// The first character above U+FFFF in the text (a four-byte UTF-8
// sequence), 0 when none.
uint32_t wide_character(const char *begin, const char *end) {
    for (const char *p = begin; p + 3 < end; p++) {
        unsigned char c = (unsigned char)*p;
        if ((c & 0xF8) != 0xF0) continue;
        uint32_t code = c & 0x07;
        for (int i = 1; i < 4; i++) code = (code << 6) | ((unsigned char)p[i] & 0x3F);
        return code;
    }
    return 0;
}

// Whether the text holds a character of the private-use area U+E000 to
// U+F8FF (three UTF-8 bytes from EE 80 80 to EF A3 BF).
bool has_private_use(const char *begin, const char *end) {
    for (const char *p = begin; p + 2 < end; p++) {
        unsigned char c = (unsigned char)*p, d = (unsigned char)p[1];
        if (c == 0xEE || (c == 0xEF && d <= 0xA3)) return true;
    }
    return false;
}

void check_glyphs(ImDrawList *list, const char *begin, const char *end) {
    uint32_t code = wide_character(begin, end);
    bool glyphs = has_private_use(begin, end);
    if (!code && !glyphs) return;
    ImGuiWindow *window = owner_of(list);
    std::string name = window ? window->Name : "(viewport)";
    std::string text(begin, end);
    if (!g_probe.glyph_reports.insert(name + '\n' + text).second) return;
    if (code) std::fprintf(stderr, "[text-glyph] %s: \"%s\" holds U+%04X\n", name.c_str(), text.c_str(), code);
    if (glyphs) std::fprintf(stderr, "[text-emoji] %s: \"%s\"\n", name.c_str(), text.c_str());
}

void check_text(ImDrawList *list, const ImFont *font, float size, const ImVec2 &pos, ImU32 colour, const char *begin,
                const char *end, float wrap_width, const ImVec4 *fine_clip) {
    if (!GImGui || !begin || (colour & IM_COL32_A_MASK) == 0) return;
    if (!end) end = begin + std::char_traits<char>::length(begin);
    if (begin == end) return;
    if (g_probe.drawn) log_text(colour, begin, end);
    if (g_probe.glyphs) check_glyphs(list, begin, end);
    if (!g_probe.fit) return;
    ImGuiWindow *window = owner_of(list);
    if (window && (window->Hidden || window->SkipItems)) return;
    if (!font) font = list->_Data->Font;
    if (size == 0.0f) size = list->_Data->FontSize;
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap_width, begin, end);
    // The clip the draw list applies: the window's (or a pushed) rectangle,
    // narrowed to the widget's frame when the widget gives one.
    ImVec4 clip = list->_CmdHeader.ClipRect;
    if (fine_clip) {
        clip.x = ImMax(clip.x, fine_clip->x);
        clip.z = ImMin(clip.z, fine_clip->z);
    }
    const float slack = 1.0f;
    bool cut = pos.x < clip.x - slack || pos.x + extent.x > clip.z + slack;
    if (fine_clip) cut = cut || pos.y < fine_clip->y - slack || pos.y + extent.y > fine_clip->w + slack;
    if (!cut) return;
    std::string name = window ? window->Name : "(viewport)";
    std::string text(begin, end);
    CutRun &run = g_probe.runs[name + '\n' + text];
    int frame = GImGui->FrameCount;
    if (run.last_frame == frame) return;
    run.frames = run.last_frame == frame - 1 ? run.frames + 1 : 1;
    run.last_frame = frame;
    if (run.frames < 3 || run.reported) return;
    run.reported = true;
    std::fprintf(stderr, "[text-fit] %s: \"%s\" spans %.0f..%.0f, clip %.0f..%.0f\n", name.c_str(), text.c_str(),
                 pos.x, pos.x + extent.x, clip.x, clip.z);
}

}  // namespace

void text_fit_probe_mark(const char *name) {
    probe_on();
    if (g_probe.drawn) {
        std::fprintf(g_probe.drawn, "--- %s\n", name);
        std::fflush(g_probe.drawn);
    }
    std::fprintf(stderr, "[text-mark] %s\n", name);
    g_probe.logged.clear();
    g_probe.runs.clear();
}

// The wrapped entry points, by their mangled names.
extern "C" {
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList *, const ImFont *, float,
                                                                         const ImVec2 &, ImU32, const char *,
                                                                         const char *, float, const ImVec4 *);
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList *, const ImVec2 &, ImU32, const char *, const char *);

void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList *list, const ImFont *font,
                                                                         float size, const ImVec2 &pos, ImU32 colour,
                                                                         const char *begin, const char *end,
                                                                         float wrap_width, const ImVec4 *fine_clip) {
    if (probe_on()) check_text(list, font, size, pos, colour, begin, end, wrap_width, fine_clip);
    __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, pos, colour, begin, end,
                                                                        wrap_width, fine_clip);
}

// The short form calls the long one inside the library, out of the wrap's
// reach, so it is checked here.
void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList *list, const ImVec2 &pos, ImU32 colour,
                                                     const char *begin, const char *end) {
    if (probe_on()) check_text(list, nullptr, 0.0f, pos, colour, begin, end, 0.0f, nullptr);
    __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, pos, colour, begin, end);
}
}
