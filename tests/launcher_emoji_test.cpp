// Colour emoji and flags: the sequence rules, the private-use glyph codes
// of the encoder and decoder, the flag sheet built with the project, and an
// offscreen frame that draws an emoji and the SE flag in colour, a field's
// paste and copy through SDL's clipboard. Also the launcher's gamepad slots
// over SDL's virtual pads.
#include <gtest/gtest.h>

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/platform_window.h"
#include "launcher/core/text_input.h"
#include "launcher/core/ui_support.h"
#include "support/offscreen_imgui.h"

namespace {

const std::string kAssets = std::string(TALVEX_BINARY_DIR) + "/assets";

std::string utf8(std::initializer_list<uint32_t> codes) {
    std::string out;
    for (uint32_t c : codes) {
        char buf[4];
        size_t n = utf8_encode_one(c, buf, sizeof buf);
        out.append(buf, n);
    }
    return out;
}

TEST(LauncherEmoji, SequenceRules) {
    struct Case {
        const char *name;
        std::string text;
        size_t length;
    } cases[] = {
        {"heart alone stays text", utf8({0x2764}), 0},
        {"heart with VS16", utf8({0x2764, 0xFE0F}), 6},
        {"keycap without U+20E3", "1", 0},
        {"keycap", utf8({'1', 0xFE0F, 0x20E3}), 7},
        {"flag", utf8({0x1F1F8, 0x1F1EA}), 8},
        {"skin tone", utf8({0x1F44D, 0x1F3FD}), 8},
        {"broken tag sequence is cut before the tags", utf8({0x1F3F4, 0xE0067, 0xE0062}), 4},
        {"tag sequence", utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE007F}), 16},
        {"plain letter", "a", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emoji_sequence_length(c.text.data(), c.text.size()), c.length);
    }
    // A family joined by U+200D is one sequence.
    std::string family = "ab" + utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}) + "c";
    size_t at = 0, n = 0;
    ASSERT_TRUE(emoji_find_sequence(family.data(), family.size(), 0, &at, &n));
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(n, family.size() - 3);
}

TEST(LauncherEmoji, EncodeAndDecodeUsePrivateUseCodes) {
    ASSERT_TRUE(emoji_backend_available()) << "the colour emoji font is installed by scripts/install-deps.sh";
    emoji_reset_for_test();
    char out[128], back[128];
    std::string text = "hi " + utf8({0x1F600}) + " and " + utf8({0x1F680}) + utf8({0x2764});
    // Before the first font build nothing is encoded.
    encode_emoji_text(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), text);
    emoji_set_size_for_test(18);
    encode_emoji_text(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "hi " + utf8({0xE000}) + " and " + utf8({0xE001}) + utf8({0x2764}));
    decode_emoji_text(out, back, sizeof back);
    EXPECT_EQ(std::string(back), text);
    // A glyph that does not fit whole ends the text.
    encode_emoji_text(text.c_str(), out, 5);
    EXPECT_STREQ(out, "hi ");

    // The list holds 1024 sequences; a 1025th stays plain text.
    for (uint32_t c = 0x1F300; c < 0x1F300 + 1100 && c <= 0x1F9FF; c++) {
        std::string s = utf8({c});
        emoji_glyph_for_sequence(s.data(), s.size());
    }
    std::string last = utf8({0x1F9FF});
    EXPECT_EQ(emoji_glyph_for_sequence(last.data(), last.size()), 0u);
    emoji_reset_for_test();
}

// Outside a sequence with a picture each piece of an emoji above U+FFFF
// keeps a code of its own, so the text decodes to every code point it had:
// regional indicators that name no country are two letters, each drawn as
// its own picture, an unfinished tag sequence is its flag and its tags
// (drawn as nothing), and a third indicator pairs with none.
TEST(LauncherEmoji, EachPieceOfAnEmojiKeepsACodeOfItsOwn) {
    ASSERT_TRUE(emoji_backend_available());
    emoji_reset_for_test();
    emoji_set_size_for_test(18);
    struct Case {
        const char *name;
        std::string text;
        size_t codes;    // private-use characters in the encoded text
        size_t letters;  // of them, regional indicators drawn as their own picture
    } cases[] = {
        {"P J", utf8({'a', 0x1F1F5, 0x1F1EF, 'b'}), 2, 2},
        {"A A", utf8({0x1F1E6, 0x1F1E6}), 2, 2},
        {"P J P", utf8({0x1F1F5, 0x1F1EF, 0x1F1F5}), 3, 3},
        {"J P is a flag", utf8({0x1F1EF, 0x1F1F5}), 1, 0},
        {"black flag and two tags", utf8({0x1F3F4, 0xE0067, 0xE0062}), 3, 0},
        {"a lone cancel tag", utf8({'x', 0xE007F}), 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char encoded[128], back[128];
        encode_emoji_text(c.text.c_str(), encoded, sizeof encoded);
        decode_emoji_text(encoded, back, sizeof back);
        EXPECT_EQ(std::string(back), c.text);
        size_t codes = 0, letters = 0;
        for (size_t at = 0; encoded[at];) {
            size_t used = 0;
            const uint32_t code = utf8_decode_one(encoded + at, std::strlen(encoded + at), &used);
            EXPECT_LE(code, 0xFFFFu);
            EXPECT_NE(code, 0xFFFDu);
            if (emoji_is_glyph_code(code)) {
                codes++;
                char piece[16];
                decode_emoji_text(std::string(encoded + at, used).c_str(), piece, sizeof piece);
                size_t n = 0;
                const uint32_t first = utf8_decode_one(piece, std::strlen(piece), &n);
                if (first >= 0x1F1E6 && first <= 0x1F1FF && n == std::strlen(piece) &&
                    emoji_glyph_for_sequence(piece, n) == code)
                    letters++;
            }
            at += used ? used : 1;
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(letters, c.letters);
    }
    emoji_reset_for_test();
}

TEST(LauncherEmoji, TypingAnEmojiKeepsTheCursorAfterItsGlyph) {
    ASSERT_TRUE(emoji_backend_available());
    ImGuiContext *context = ImGui::CreateContext();
    emoji_reset_for_test();
    emoji_set_size_for_test(18);
    // "ab" + U+1F600 typed between the letters, cursor after the emoji.
    // (Appended: GCC 12 takes a literal joined to a temporary string for an
    // overlapping copy and warns.)
    std::string typed = "a", expected = "a";
    typed += utf8({0x1F600}) + "b";
    expected += utf8({0xE000}) + "b";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", typed.c_str());
    ImGuiInputTextCallbackData data;
    data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    data.Buf = buf;
    data.BufSize = sizeof buf;
    data.BufTextLen = (int)typed.size();
    data.CursorPos = 5;
    emoji_input_edit_callback(&data);
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(data.CursorPos, 4);
    EXPECT_EQ(data.SelectionStart, 4);
    EXPECT_TRUE(data.BufDirty);
    emoji_reset_for_test();
    ImGui::DestroyContext(context);
}

TEST(LauncherEmoji, FlagSheetFromTheBuild) {
    ASSERT_TRUE(flag_atlas_load((kAssets + "/img/flags.png").c_str()));
    EXPECT_TRUE(flag_atlas_has('s', 'e'));
    EXPECT_TRUE(flag_atlas_has('U', 'S'));
    EXPECT_FALSE(flag_atlas_has('Q', 'Q'));
    EmojiPicture se;
    ASSERT_TRUE(flag_atlas_render('S', 'E', 18, &se));
    EXPECT_EQ(se.height, 18);
    // Sweden: blue and yellow, no grey.
    bool blue = false, yellow = false;
    for (int i = 0; i < se.width * se.height; i++) {
        const uint8_t *p = se.rgba + i * 4;
        if (p[3] < 200) continue;
        blue |= p[2] > p[0] + 60;
        yellow |= p[0] > p[2] + 80 && p[1] > p[2] + 60;
    }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(yellow);
    emoji_raster_free(&se);
    char a = 0, b = 0;
    std::string flag = utf8({0x1F1F8, 0x1F1EA});
    EXPECT_TRUE(flag_parse(flag.data(), flag.size(), &a, &b));
    EXPECT_EQ(a, 'S');
    EXPECT_EQ(b, 'E');
    flag_atlas_unload();
}

bool saturated_pixel_in(const std::vector<uint8_t> &rgba, int width, int height, ImVec2 min, ImVec2 max) {
    for (int y = (int)min.y; y < (int)max.y; y++)
        for (int x = (int)min.x; x < (int)max.x; x++) {
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            // The frame buffer's rows start at the bottom.
            const uint8_t *p = &rgba[((size_t)(height - 1 - y) * width + x) * 4];
            int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            if (hi - lo > 80) return true;
        }
    return false;
}

TEST(LauncherEmoji, OffscreenFrameDrawsAnEmojiAndTheSwedishFlagInColour) {
    OffscreenImGui gl("emoji", 400, 200);
    ASSERT_TRUE(gl.open());
    PlatformWindow &window = gl.window();
    LauncherTheme theme = *gl.theme();
    ASSERT_TRUE(flag_atlas_load((kAssets + "/img/flags.png").c_str()));
    emoji_reset_for_test();
    std::string font = kAssets + "/fonts/LatoLatin-Regular.ttf";
    ui_rebuild_fonts(&theme, 1.0f, font.c_str(), "", "", "");

    std::string text = "x " + utf8({0x1F600});
    ImVec2 emoji_min, emoji_max, flag_min, flag_max;
    std::vector<uint8_t> pixels;
    for (int frame = 0; frame < 3; frame++) {
        // The first frame registers the glyphs; the fonts are then rebuilt.
        if (ui_fonts_dirty()) ui_rebuild_fonts(&theme, 1.0f, font.c_str(), "", "", "");
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("##emoji", nullptr, ImGuiWindowFlags_NoDecoration);
        char encoded[64];
        encode_emoji_text(text.c_str(), encoded, sizeof encoded);
        ImGui::TextUnformatted(encoded);
        emoji_min = ImGui::GetItemRectMin();
        emoji_max = ImGui::GetItemRectMax();
        ImGui::NewLine();
        draw_country_flag(&theme, "se");
        flag_min = ImGui::GetItemRectMin();
        flag_max = ImGui::GetItemRectMax();
        ImGui::End();
        ImGui::Render();
        glViewport(0, 0, window.pixel_width, window.pixel_height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        pixels.assign((size_t)window.pixel_width * window.pixel_height * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, window.pixel_width, window.pixel_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        platform_swap(&window);
    }
    EXPECT_TRUE(saturated_pixel_in(pixels, window.pixel_width, window.pixel_height, emoji_min, emoji_max));
    EXPECT_TRUE(saturated_pixel_in(pixels, window.pixel_width, window.pixel_height, flag_min, flag_max));

    flag_atlas_unload();
    emoji_reset_for_test();
}

// One frame of a launcher field (focused in the first frame), with Ctrl
// and the key of the scancode held (0: no key).
void field_frame(char *buffer, size_t size, bool focus, SDL_Scancode key, const char *id = "##name") {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO &io = ImGui::GetIO();
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    io.KeyCtrl = key != SDL_SCANCODE_UNKNOWN;
    if (key != SDL_SCANCODE_UNKNOWN) io.KeysDown[key] = true;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("##field", nullptr, ImGuiWindowFlags_NoDecoration);
    if (focus) ImGui::SetKeyboardFocusHere();
    emoji_input_text(id, nullptr, buffer, size);
    ImGui::End();
    ImGui::Render();
}

TEST(LauncherEmoji, PasteAndCopyThroughTheClipboardKeepTheEmoji) {
    ASSERT_TRUE(emoji_backend_available());
    OffscreenImGui gl("clipboard", 400, 200);
    ASSERT_TRUE(gl.open());
    emoji_reset_for_test();
    emoji_set_size_for_test(18);
    text_input_use_clipboard();
    // A smiley, a flag and a joined family: each is one glyph in the field.
    std::string text = "a";
    text += utf8({0x1F600}) + "b" + utf8({0x1F1F8, 0x1F1EA}) + utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
    ASSERT_EQ(SDL_SetClipboardText(text.c_str()), 0) << SDL_GetError();

    char field[64] = "";
    // The focus request takes the field in the next frame.
    field_frame(field, sizeof field, true, SDL_SCANCODE_UNKNOWN);
    field_frame(field, sizeof field, false, SDL_SCANCODE_UNKNOWN);
    field_frame(field, sizeof field, false, SDL_SCANCODE_V);
    field_frame(field, sizeof field, false, SDL_SCANCODE_UNKNOWN);
    EXPECT_EQ(std::string(field), text);

    // Select all and copy: the clipboard gets the emoji, not their codes.
    ASSERT_EQ(SDL_SetClipboardText("x"), 0);
    field_frame(field, sizeof field, false, SDL_SCANCODE_A);
    field_frame(field, sizeof field, false, SDL_SCANCODE_UNKNOWN);
    field_frame(field, sizeof field, false, SDL_SCANCODE_C);
    char *copied = SDL_GetClipboardText();
    EXPECT_EQ(std::string(copied ? copied : ""), text);
    SDL_free(copied);
    EXPECT_EQ(std::string(field), text);
    emoji_reset_for_test();
}

// A paste goes into a field whole or not at all: its text must fit the
// field's 63 bytes beside what the field keeps (a focused field has its
// text selected, which the paste replaces; Ctrl+End keeps it).
TEST(LauncherEmoji, APasteGoesInWholeOrNotAtAll) {
    ASSERT_TRUE(emoji_backend_available());
    OffscreenImGui gl("paste", 400, 200);
    ASSERT_TRUE(gl.open());
    emoji_reset_for_test();
    emoji_set_size_for_test(18);
    text_input_use_clipboard();
    const std::string smiley = utf8({0x1F600});
    auto smileys = [&](int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += smiley;
        return out;
    };
    struct Case {
        const char *name, *had;
        bool keep;  // Ctrl+End before the paste
        std::string pasted, kept;
    } cases[] = {
        {"15 smileys into an empty field", "", false, smileys(15), smileys(15)},
        {"16 smileys are 64 bytes", "", false, smileys(16), ""},
        {"15 smileys over the selected text", "abcd", false, smileys(15), smileys(15)},
        {"15 smileys after four letters", "abcd", true, smileys(15), "abcd"},
        {"15 smileys after three letters", "abc", true, smileys(15), "abc" + smileys(15)},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "##paste" + std::to_string(n++);
        ASSERT_EQ(SDL_SetClipboardText(c.pasted.c_str()), 0) << SDL_GetError();
        char field[64];
        std::snprintf(field, sizeof field, "%s", c.had);
        field_frame(field, sizeof field, true, SDL_SCANCODE_UNKNOWN, id.c_str());
        field_frame(field, sizeof field, false, SDL_SCANCODE_UNKNOWN, id.c_str());
        if (c.keep) {
            field_frame(field, sizeof field, false, SDL_SCANCODE_END, id.c_str());
            field_frame(field, sizeof field, false, SDL_SCANCODE_UNKNOWN, id.c_str());
        }
        field_frame(field, sizeof field, false, SDL_SCANCODE_V, id.c_str());
        field_frame(field, sizeof field, false, SDL_SCANCODE_UNKNOWN, id.c_str());
        EXPECT_EQ(std::string(field), c.kept);
        // What the field shows (the active field's text) is what it keeps.
        const ImGuiInputTextState &state = GImGui->InputTextState;
        std::vector<char> shown((size_t)state.CurLenW * 3 + 1);
        ImTextStrToUtf8(shown.data(), (int)shown.size(), state.TextW.Data, state.TextW.Data + state.CurLenW);
        char plain[256];
        decode_emoji_text(shown.data(), plain, sizeof plain);
        EXPECT_EQ(std::string(plain), c.kept);
    }
    emoji_reset_for_test();
}

TEST(LauncherGamepads, NineVirtualPadsGiveEightRows) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    for (int i = 0; i < 9; i++)
        ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                            SDL_CONTROLLER_BUTTON_MAX, 0),
                  0)
            << SDL_GetError();
    LauncherGamepadInfo rows[8];
    ASSERT_EQ(launcher_gamepads_refresh(rows, 8, 0), 8);
    EXPECT_STRNE(rows[0].name, "");
    EXPECT_NE(launcher_gamepad_slot(rows[7].id), -1);
    uint32_t ninth = (uint32_t)SDL_JoystickGetDeviceInstanceID(8);
    EXPECT_EQ(launcher_gamepad_slot(ninth), -1);

    // A stick resting at 9000 is not idle; at 7999 it is.
    SDL_Joystick *stick = SDL_JoystickFromInstanceID((SDL_JoystickID)rows[0].id);
    ASSERT_NE(stick, nullptr);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 9000);
    SDL_GameControllerUpdate();
    EXPECT_FALSE(launcher_gamepad_is_idle(rows[0].id));
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 7999);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_B, 1);
    SDL_GameControllerUpdate();
    EXPECT_EQ(launcher_gamepad_button_mask(rows[0].id), 1u << SDL_CONTROLLER_BUTTON_B);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_B, 0);
    SDL_GameControllerUpdate();
    EXPECT_TRUE(launcher_gamepad_is_idle(rows[0].id));

    // With room for three rows the fourth pad's slot is closed.
    uint32_t fourth = rows[3].id;
    EXPECT_EQ(launcher_gamepads_refresh(rows, 3, 0), 3);
    EXPECT_EQ(launcher_gamepad_slot(fourth), -1);
    launcher_gamepads_close_all();
    EXPECT_EQ(launcher_gamepad_slot(rows[0].id), -1);
    SDL_Quit();
}

}  // namespace
