// Colour emoji glyphs. Sequences are found by the emoji presentation rules,
// shaped with HarfBuzz over the colour emoji font (so flags, keycaps and
// joined sequences reach their one ligature glyph) and rasterised by
// FreeType from the font's colour bitmaps, scaled to the font size. Flags
// prefer the bundled flag sheet. At most 1024 glyphs and 8 MiB of pictures;
// characters that need a code of their own get one past that, as boxes.
#include "launcher/core/emoji.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/core/font_libs.h"
#include "launcher/core/platform_window.h"
#include "launcher/core/ui_support.h"

namespace {

struct Glyph {
    std::string sequence;
    uint32_t code = 0;
    EmojiPicture picture;
    bool has_picture = false;
    bool invisible = false;  // a tag character: drawn as nothing, zero wide
    bool boxed = false;      // a character of its own code: a box when no font draws it
    int rect = -1;
};

struct EmojiState {
    std::vector<Glyph> glyphs;
    std::unordered_map<std::string, int> index;
    size_t budget = 0;
    int size = 0;
    ImFont *font = nullptr;
    // The cache outlives every launcher window (glyph codes stay valid in
    // edited texts), so its pictures are freed only when the process ends.
    ~EmojiState() {
        for (Glyph &g : glyphs) emoji_raster_free(&g.picture);
    }
} g_emoji;

const size_t kBudgetBytes = 8u << 20;
// Codes from U+E000 to the private-use area's end.
const size_t kOwnCodeRoom = 0xF8FF - kEmojiGlyphBase + 1;

struct FlagAtlas {
    uint8_t *rgba = nullptr;
    int width = 0, height = 0, cell_w = 0, cell_h = 0;
    uint8_t available[26 * 26] = {};
} g_flags;

struct ColourFont {
    int state = 0;  // 0 not tried, 1 unavailable, 2 ready
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t *hb = nullptr;
    unsigned unknown_flag = 0;  // the font's "no such flag" picture
} g_font;

struct Range {
    uint32_t lo, hi;
};

const Range kEmojiPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

const Range kTextPresentation[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

template <size_t N>
bool in_ranges(uint32_t c, const Range (&ranges)[N]) {
    for (const Range &r : ranges)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

bool is_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_skin_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_tag(uint32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

// Characters ImGui cannot keep as they are: outside a sequence with a
// picture each gets a code of its own. ImGui holds 16-bit characters and
// would keep U+FFFD for one above U+FFFF, and drops private-use characters
// from typed text (a private-use character in a text would also read as
// the glyph with that code).
bool has_own_code(uint32_t c) { return c > 0xFFFF || (c >= 0xE000 && c <= 0xF8FF); }

// Decodes the code point at `pos`; its byte length goes to `len`.
uint32_t peek(const char *text, size_t length, size_t pos, size_t *len) {
    if (pos >= length) {
        *len = 0;
        return 0;
    }
    return utf8_decode_one(text + pos, length - pos, len);
}

// Box-filtered scaling of an RGBA picture: alpha is the mean alpha, colour
// the alpha-weighted mean colour.
void scale_box(const uint8_t *src, int src_stride, int sx0, int sy0, int sw, int sh, int dw, int dh, uint8_t *dst) {
    double fx = (double)sw / dw, fy = (double)sh / dh;
    for (int y = 0; y < dh; y++) {
        int y0 = (int)(y * fy), y1 = std::max((int)((y + 1) * fy), y0 + 1);
        if (y1 > sh) y1 = sh;
        for (int x = 0; x < dw; x++) {
            int x0 = (int)(x * fx), x1 = std::max((int)((x + 1) * fx), x0 + 1);
            if (x1 > sw) x1 = sw;
            double r = 0, g = 0, b = 0, a = 0;
            int n = 0;
            for (int yy = y0; yy < y1; yy++)
                for (int xx = x0; xx < x1; xx++) {
                    const uint8_t *p = src + (size_t)(sy0 + yy) * src_stride + (size_t)(sx0 + xx) * 4;
                    r += p[0] * (double)p[3];
                    g += p[1] * (double)p[3];
                    b += p[2] * (double)p[3];
                    a += p[3];
                    n++;
                }
            uint8_t *o = dst + ((size_t)y * dw + x) * 4;
            if (n == 0 || a == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            o[0] = (uint8_t)std::lround(r / a);
            o[1] = (uint8_t)std::lround(g / a);
            o[2] = (uint8_t)std::lround(b / a);
            o[3] = (uint8_t)std::lround(a / n);
        }
    }
}

std::string colour_font_path() {
    std::string bundled = ui_resolve_asset_path("assets/fonts/NotoColorEmoji.ttf");
    if (FILE *f = std::fopen(bundled.c_str(), "rb")) {
        std::fclose(f);
        return bundled;
    }
    return "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
}

bool rasterize_with_font(const char *bytes, size_t length, int size, EmojiPicture *out);

// The one glyph a sequence shapes into (ignoring empty glyphs left by
// variation selectors); 0 when it shapes into none or several.
unsigned shape_single_glyph(const char *bytes, size_t length) {
    const FontLibs *l = font_libs();
    hb_buffer_t *buffer = l->hb_buffer_create();
    l->hb_buffer_add_utf8(buffer, bytes, (int)length, 0, (int)length);
    l->hb_buffer_guess_segment_properties(buffer);
    l->hb_shape(g_font.hb, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t *info = l->hb_buffer_get_glyph_infos(buffer, &count);
    unsigned glyph = 0, glyphs = 0;
    for (unsigned i = 0; i < count; i++) {
        if (info[i].codepoint == 0) {
            glyphs = 2;
            break;
        }
        l->FT_Load_Glyph(g_font.face, info[i].codepoint, FT_LOAD_COLOR);
        if (g_font.face->glyph->bitmap.width == 0) continue;
        glyph = info[i].codepoint;
        glyphs++;
    }
    l->hb_buffer_destroy(buffer);
    return glyphs == 1 ? glyph : 0;
}

void colour_font_start() {
    if (g_font.state) return;
    g_font.state = 1;
    const FontLibs *l = font_libs();
    if (!l || l->FT_Init_FreeType(&g_font.library)) return;
    std::string path = colour_font_path();
    if (l->FT_New_Face(g_font.library, path.c_str(), 0, &g_font.face) || !FT_HAS_COLOR(g_font.face)) return;
    if (g_font.face->num_fixed_sizes > 0) l->FT_Select_Size(g_font.face, 0);
    g_font.hb = l->hb_ft_font_create_referenced(g_font.face);
    g_font.state = 2;
    // A pair of regional indicators that names no country (Q, Q) shows the
    // font's placeholder flag; that picture counts as no flag.
    g_font.unknown_flag = shape_single_glyph("\xF0\x9F\x87\xB6\xF0\x9F\x87\xB6", 8);
    // Availability is decided by one probe: U+1F600 at 16 pixels.
    EmojiPicture probe;
    if (!rasterize_with_font("\xF0\x9F\x98\x80", 4, 16, &probe)) {
        g_font.state = 1;
        return;
    }
    emoji_raster_free(&probe);
}

bool rasterize_with_font(const char *bytes, size_t length, int size, EmojiPicture *out) {
    if (g_font.state != 2 || size < 1) return false;
    // A sequence the font knows shapes into exactly one glyph.
    unsigned glyph = shape_single_glyph(bytes, length);
    if (!glyph || glyph == g_font.unknown_flag) return false;
    if (font_libs()->FT_Load_Glyph(g_font.face, glyph, FT_LOAD_COLOR)) return false;
    const FT_Bitmap &bm = g_font.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return false;
    int sw = (int)bm.width, sh = (int)bm.rows;
    std::vector<uint8_t> rgba((size_t)sw * sh * 4);
    for (int y = 0; y < sh; y++)
        for (int x = 0; x < sw; x++) {
            const uint8_t *p = bm.buffer + (size_t)y * bm.pitch + (size_t)x * 4;
            uint8_t *o = &rgba[((size_t)y * sw + x) * 4];
            int a = p[3];
            // Undo the premultiplication and swap blue and red.
            auto un = [a](int c) { return a > 0 && a < 255 ? std::min(255, c * 255 / a) : c; };
            o[0] = (uint8_t)un(p[2]);
            o[1] = (uint8_t)un(p[1]);
            o[2] = (uint8_t)un(p[0]);
            o[3] = (uint8_t)a;
        }
    int dh = size, dw = std::max(1, (int)std::lround((double)size * sw / sh));
    if (dw > 1024 || dh > 1024) return false;
    out->width = dw;
    out->height = dh;
    out->rgba = static_cast<uint8_t *>(std::malloc((size_t)dw * dh * 4));
    if (!out->rgba) return false;
    scale_box(rgba.data(), sw * 4, 0, 0, sw, sh, dw, dh, out->rgba);
    return true;
}

// A character no font here draws, shown as an outlined box of the text's
// height, so that the field shows something is there.
bool fallback_box(int size, EmojiPicture *out) {
    const int h = std::max(4, size * 3 / 4), w = std::max(3, size / 2);
    out->rgba = static_cast<uint8_t *>(std::calloc((size_t)w * h, 4));
    if (!out->rgba) return false;
    out->width = w;
    out->height = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) std::memset(out->rgba + ((size_t)y * w + x) * 4, 255, 4);
    return true;
}

bool letter_index(char c, int *index) {
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return false;
    *index = c - 'A';
    return true;
}

}  // namespace

size_t emoji_sequence_length(const char *text, size_t length) {
    size_t len = 0;
    uint32_t c = peek(text, length, 0, &len);
    if (!len) return 0;
    size_t pos = len, l2 = 0;
    if (is_regional(c)) {
        uint32_t d = peek(text, length, pos, &l2);
        if (l2 && is_regional(d)) pos += l2;
        return pos;
    }
    if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
        uint32_t d = peek(text, length, pos, &l2);
        if (l2 && d == 0xFE0F) {
            pos += l2;
            d = peek(text, length, pos, &l2);
        }
        return (l2 && d == 0x20E3) ? pos + l2 : 0;
    }
    if (in_ranges(c, kEmojiPresentation)) {
        uint32_t d = peek(text, length, pos, &l2);
        if (l2 && d == 0xFE0F) {
            pos += l2;
            d = peek(text, length, pos, &l2);
        }
        if (l2 && is_skin_tone(d) && !is_skin_tone(c)) {
            pos += l2;
            d = peek(text, length, pos, &l2);
        }
        // A tag sequence counts only when its cancel tag ends it.
        size_t tags = pos;
        while (l2 && d >= 0xE0020 && d <= 0xE007E) {
            tags += l2;
            d = peek(text, length, tags, &l2);
        }
        if (tags > pos && l2 && d == 0xE007F) pos = tags + l2;
        return pos;
    }
    if (in_ranges(c, kTextPresentation)) {
        uint32_t d = peek(text, length, pos, &l2);
        if (!l2 || d != 0xFE0F) return 0;
        pos += l2;
        d = peek(text, length, pos, &l2);
        if (l2 && is_skin_tone(d)) pos += l2;
        return pos;
    }
    return 0;
}

bool emoji_find_sequence(const char *text, size_t length, size_t start, size_t *position, size_t *sequence_length) {
    size_t pos = start;
    while (pos < length) {
        size_t n = emoji_sequence_length(text + pos, length - pos);
        if (n) {
            size_t total = n, zl = 0;
            for (;;) {
                uint32_t z = peek(text, length, pos + total, &zl);
                if (!zl || z != 0x200D) break;
                size_t next = emoji_sequence_length(text + pos + total + zl, length - pos - total - zl);
                if (!next) break;
                total += zl + next;
            }
            *position = pos;
            *sequence_length = total;
            return true;
        }
        size_t step = 0;
        peek(text, length, pos, &step);
        pos += step ? step : 1;
    }
    return false;
}

namespace {

// The glyph's picture at the current size while the budget lasts: the
// colour font's or the flag sheet's, else for a character of its own the
// fallback box.
void draw_glyph(Glyph *g) {
    g->has_picture = false;
    if (g->invisible || g_emoji.budget >= kBudgetBytes) return;
    const bool listed = g->code < kEmojiGlyphBase + (uint32_t)kEmojiMaxGlyphs;
    if ((listed && emoji_rasterize(g->sequence.data(), g->sequence.size(), g_emoji.size, &g->picture)) ||
        (g->boxed && fallback_box(g_emoji.size, &g->picture))) {
        g->has_picture = true;
        g_emoji.budget += (size_t)g->picture.width * g->picture.height * 4;
    }
}

// The list's entry for a sequence (made on first use), -1 when the list is
// full or no font was built yet.
int glyph_entry(const char *bytes, size_t length) {
    if (g_emoji.size == 0 || !bytes || !length) return -1;
    std::string key(bytes, length);
    auto it = g_emoji.index.find(key);
    if (it != g_emoji.index.end()) return it->second;
    size_t used = 0;
    const uint32_t c = utf8_decode_one(bytes, length, &used);
    const bool own = used == length && has_own_code(c);
    // Past the emoji list's room, characters of their own still get codes
    // (as boxes) while the private-use area lasts, so that none is lost.
    const size_t count = g_emoji.glyphs.size();
    if (count >= (own ? kOwnCodeRoom : (size_t)kEmojiMaxGlyphs)) return -1;
    Glyph g;
    g.sequence = key;
    g.code = kEmojiGlyphBase + (uint32_t)count;
    g.invisible = is_tag(c) && own;
    g.boxed = !g.invisible && own;
    draw_glyph(&g);
    if (g.has_picture || g.invisible) ui_mark_fonts_dirty();
    g_emoji.index[key] = (int)g_emoji.glyphs.size();
    g_emoji.glyphs.push_back(std::move(g));
    return (int)g_emoji.glyphs.size() - 1;
}

// Appends text to an encoded buffer of `size` bytes (terminator included)
// as far as whole characters fit; false once one did not.
struct Encoded {
    char *buffer;
    size_t size, out;
    bool put(const char *bytes, size_t n) {
        if (n > size - 1 - out) return false;
        std::memcpy(buffer + out, bytes, n);
        out += n;
        return true;
    }
    bool put_code(uint32_t code) {
        char enc[4];
        return put(enc, utf8_encode_one(code, enc, sizeof enc));
    }
    // Text outside any sequence with a picture: each piece of an emoji
    // above U+FFFF goes as its own code, everything else as it is.
    bool put_plain(const char *text, size_t length) {
        for (size_t pos = 0; pos < length;) {
            size_t used = 0;
            const uint32_t c = utf8_decode_one(text + pos, length - pos, &used);
            if (!used) used = 1;
            const int entry = has_own_code(c) ? glyph_entry(text + pos, used) : -1;
            if (!(entry >= 0 ? put_code(g_emoji.glyphs[(size_t)entry].code) : put(text + pos, used))) return false;
            pos += used;
        }
        return true;
    }
};

}  // namespace

bool emoji_text_needs_encoding(const char *text) {
    size_t length = 0;
    bool plain_ascii = true;
    for (; text[length]; length++)
        if ((unsigned char)text[length] >= 0x80) plain_ascii = false;
    // A keycap needs U+20E3, so a text of ASCII alone holds no emoji.
    if (plain_ascii) return false;
    size_t at = 0, n = 0;
    if (emoji_find_sequence(text, length, 0, &at, &n)) return true;
    for (size_t pos = 0; pos < length;) {
        size_t used = 0;
        if (has_own_code(utf8_decode_one(text + pos, length - pos, &used))) return true;
        pos += used ? used : 1;
    }
    return false;
}

uint32_t emoji_glyph_for_sequence(const char *bytes, size_t length) {
    // Past the list's room a character gets no picture but its box.
    const int entry = glyph_entry(bytes, length);
    return entry >= 0 && entry < kEmojiMaxGlyphs && g_emoji.glyphs[(size_t)entry].has_picture
               ? g_emoji.glyphs[(size_t)entry].code
               : 0;
}

void encode_emoji_text(const char *text, char *buffer, size_t size) {
    if (!buffer || size == 0) return;
    Encoded out{buffer, size, 0};
    size_t length = text ? std::strlen(text) : 0, pos = 0;
    while (pos < length) {
        size_t at = 0, n = 0;
        if (!emoji_find_sequence(text, length, pos, &at, &n)) {
            out.put_plain(text + pos, length - pos);
            break;
        }
        if (!out.put_plain(text + pos, at - pos)) break;
        uint32_t code = emoji_glyph_for_sequence(text + at, n);
        // Joined emoji the font draws as no one picture (a family still
        // being typed, a man joined to a woman) go piece by piece: the
        // first here, the joiner and the rest on the next turns.
        const size_t first = emoji_sequence_length(text + at, length - at);
        if (!code && first < n) {
            n = first;
            code = emoji_glyph_for_sequence(text + at, n);
        }
        if (code) {
            if (!out.put_code(code)) break;
        } else {
            // A sequence without a picture goes a character at a time, so
            // each keeps its code point: two regional indicators that name
            // no country stay two letters (and the second pairs with no
            // later one), an unfinished or unknown tag sequence is its flag
            // and its tags.
            size_t used = 0;
            if (!is_regional(utf8_decode_one(text + at, n, &used))) n = used ? used : 1;
            if (!out.put_plain(text + at, n)) break;
        }
        pos = at + n;
    }
    buffer[out.out] = 0;
    ui_note_glyphs(buffer);
}

namespace {

// Walks an encoded text by UTF-8 characters and hands each piece of its
// plain form to `put`: a glyph code's sequence, any other character as it
// is, a malformed lead byte as one byte. `put` answers false to stop.
template <typename Put>
void decode_pieces(const char *text, Put put) {
    size_t length = text ? std::strlen(text) : 0, pos = 0;
    while (pos < length) {
        size_t used = 0;
        uint32_t c = utf8_decode_one(text + pos, length - pos, &used);
        const char *piece = text + pos;
        size_t piece_len = used ? used : 1;
        if (emoji_is_glyph_code(c)) {
            const std::string &seq = g_emoji.glyphs[c - kEmojiGlyphBase].sequence;
            piece = seq.data();
            piece_len = seq.size();
        }
        if (!put(piece, piece_len)) return;
        pos += used ? used : 1;
    }
}

}  // namespace

bool emoji_is_glyph_code(uint32_t code) {
    return code >= kEmojiGlyphBase && code < kEmojiGlyphBase + g_emoji.glyphs.size();
}

size_t emoji_plain_bytes(uint32_t code) {
    if (emoji_is_glyph_code(code)) return g_emoji.glyphs[code - kEmojiGlyphBase].sequence.size();
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

void decode_emoji_text(const char *text, char *buffer, size_t size) {
    if (!buffer || size == 0) return;
    size_t out = 0;
    decode_pieces(text, [&](const char *piece, size_t piece_len) {
        if (piece_len > size - 1 - out) return false;
        std::memcpy(buffer + out, piece, piece_len);
        out += piece_len;
        return true;
    });
    buffer[out] = 0;
}

size_t decode_emoji_text_length(const char *text) {
    size_t total = 0;
    decode_pieces(text, [&](const char *, size_t piece_len) {
        total += piece_len;
        return true;
    });
    return total;
}

int emoji_input_edit_callback(ImGuiInputTextCallbackData *data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char plain[1024], encoded[1024];
    decode_emoji_text(data->Buf, plain, sizeof plain);
    encode_emoji_text(plain, encoded, sizeof encoded);
    size_t length = std::strlen(encoded);
    if (!std::strcmp(encoded, data->Buf) || (int)length >= data->BufSize) return 0;
    // The cursor goes to the first character boundary of the new text at or
    // after the plain text before it: right after a glyph that the edit
    // made of pieces on both sides of it.
    int cursor = data->CursorPos < 0 ? 0 : data->CursorPos > data->BufTextLen ? data->BufTextLen : data->CursorPos;
    char before[1024];
    size_t n = std::min<size_t>((size_t)cursor, sizeof before - 1);
    std::memcpy(before, data->Buf, n);
    before[n] = 0;
    const size_t before_plain = decode_emoji_text_length(before);
    size_t plain_seen = 0, at = 0;
    while (at < length && plain_seen < before_plain) {
        size_t used = 0;
        plain_seen += emoji_plain_bytes(utf8_decode_one(encoded + at, length - at, &used));
        at += used ? used : 1;
    }
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, encoded);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = (int)at;
    return 0;
}

void emoji_add_atlas_glyphs(ImFontAtlas *atlas, ImFont *font, float size) {
    g_emoji.font = font;
    int whole = (int)std::lround(size);
    if (whole != g_emoji.size) {
        g_emoji.size = whole;
        g_emoji.budget = 0;
        for (Glyph &g : g_emoji.glyphs) {
            emoji_raster_free(&g.picture);
            draw_glyph(&g);
        }
    }
    for (Glyph &g : g_emoji.glyphs) {
        g.rect = -1;
        // A tag character takes one clear pixel and no room, so ImGui finds
        // a glyph for it instead of drawing its fallback character.
        if (font && g.invisible)
            g.rect = atlas->AddCustomRectFontGlyph(font, (ImWchar)g.code, 1, 1, 0.0f, ImVec2(0.0f, 0.0f));
        if (!font || !g.has_picture) continue;
        g.rect = atlas->AddCustomRectFontGlyph(font, (ImWchar)g.code, g.picture.width, g.picture.height,
                                               (float)(g.picture.width + 1),
                                               ImVec2(0.0f, (size - g.picture.height) * 0.5f));
    }
}

void emoji_copy_atlas_pictures(ImFontAtlas *atlas) {
    unsigned char *pixels = nullptr;
    int tex_w = 0, tex_h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
    if (!pixels) return;
    for (const Glyph &g : g_emoji.glyphs) {
        if (g.rect < 0 || !g.has_picture) continue;
        const ImFontAtlasCustomRect *r = atlas->GetCustomRectByIndex(g.rect);
        int w = std::min<int>(g.picture.width, r->Width), h = std::min<int>(g.picture.height, r->Height);
        for (int y = 0; y < h; y++)
            std::memcpy(pixels + ((size_t)(r->Y + y) * tex_w + r->X) * 4, g.picture.rgba + (size_t)y * g.picture.width * 4,
                        (size_t)w * 4);
    }
}

bool emoji_rasterize(const char *bytes, size_t length, int size, EmojiPicture *out) {
    *out = EmojiPicture{};
    char first = 0, second = 0;
    if (flag_parse(bytes, length, &first, &second) && flag_atlas_has(first, second))
        return flag_atlas_render(first, second, size, out);
    colour_font_start();
    return rasterize_with_font(bytes, length, size, out);
}

void emoji_raster_free(EmojiPicture *picture) {
    if (!picture) return;
    std::free(picture->rgba);
    *picture = EmojiPicture{};
}

bool emoji_backend_available() {
    colour_font_start();
    return g_font.state == 2;
}

const char *emoji_backend_name() { return emoji_backend_available() ? "freetype-color" : "none"; }

bool flag_atlas_load(const char *path) {
    flag_atlas_unload();
    int w = 0, h = 0;
    uint8_t *rgba = texture_decode_rgba(path, -1, &w, &h);
    if (!rgba) return false;
    if (w <= 25 || h <= 25 || w % 26 || h % 26) {
        texture_free_pixels(rgba);
        return false;
    }
    g_flags.rgba = rgba;
    g_flags.width = w;
    g_flags.height = h;
    g_flags.cell_w = w / 26;
    g_flags.cell_h = h / 26;
    for (int row = 0; row < 26; row++)
        for (int col = 0; col < 26; col++) {
            bool any = false;
            for (int y = 0; y < g_flags.cell_h && !any; y++)
                for (int x = 0; x < g_flags.cell_w; x++)
                    if (rgba[((size_t)(row * g_flags.cell_h + y) * w + col * g_flags.cell_w + x) * 4 + 3]) {
                        any = true;
                        break;
                    }
            g_flags.available[row * 26 + col] = any;
        }
    return true;
}

bool flag_atlas_loaded() { return g_flags.rgba != nullptr; }

void flag_atlas_unload() {
    if (g_flags.rgba) texture_free_pixels(g_flags.rgba);
    g_flags = FlagAtlas{};
}

bool flag_atlas_has(char first, char second) {
    int a = 0, b = 0;
    return g_flags.rgba && letter_index(first, &a) && letter_index(second, &b) && g_flags.available[a * 26 + b];
}

bool flag_atlas_render(char first, char second, int height, EmojiPicture *out) {
    *out = EmojiPicture{};
    int a = 0, b = 0;
    if (height < 1 || !flag_atlas_has(first, second)) return false;
    letter_index(first, &a);
    letter_index(second, &b);
    int dw = std::max(1, (int)std::lround((double)height * g_flags.cell_w / g_flags.cell_h));
    out->rgba = static_cast<uint8_t *>(std::malloc((size_t)dw * height * 4));
    if (!out->rgba) return false;
    out->width = dw;
    out->height = height;
    scale_box(g_flags.rgba, g_flags.width * 4, b * g_flags.cell_w, a * g_flags.cell_h, g_flags.cell_w, g_flags.cell_h,
              dw, height, out->rgba);
    return true;
}

bool flag_parse(const char *bytes, size_t length, char *first, char *second) {
    if (length != 8) return false;
    size_t l1 = 0, l2 = 0;
    uint32_t a = utf8_decode_one(bytes, length, &l1);
    uint32_t b = l1 == 4 ? utf8_decode_one(bytes + 4, 4, &l2) : 0;
    if (l1 != 4 || l2 != 4 || !is_regional(a) || !is_regional(b)) return false;
    *first = (char)('A' + (a - 0x1F1E6));
    *second = (char)('A' + (b - 0x1F1E6));
    return true;
}

void draw_country_flag(const LauncherTheme *theme, const char *code) {
    if (!code || !code[0] || !code[1]) return;
    char a = code[0], b = code[1];
    if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = (char)(b - 'a' + 'A');
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    if (flag_atlas_has(a, b)) {
        char seq[9];
        utf8_encode_one(0x1F1E6 + (uint32_t)(a - 'A'), seq, 4);
        utf8_encode_one(0x1F1E6 + (uint32_t)(b - 'A'), seq + 4, 4);
        seq[8] = 0;
        char encoded[32];
        encode_emoji_text(seq, encoded, sizeof encoded);
        ImGui::TextUnformatted(encoded);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        LauncherColor c = theme ? theme->text_dim : LauncherColor{0.53f, 0.56f, 0.66f, 1};
        ImGui::TextColored(ImVec4(c.r, c.g, c.b, c.a), "[%c%c]", a, b);
    }
    ImGui::SameLine(0.0f, 6.0f);
}

void emoji_reset_for_test() {
    for (Glyph &g : g_emoji.glyphs) emoji_raster_free(&g.picture);
    g_emoji.glyphs.clear();
    g_emoji.index.clear();
    g_emoji.budget = 0;
    g_emoji.size = 0;
    g_emoji.font = nullptr;
}

void emoji_set_size_for_test(int size) { g_emoji.size = size; }
