// Settings pages in process: each case draws into a headless ImGui frame,
// reads the texts the frame logged, and drives clicks and hovers through
// ImGuiIO where the behaviour needs one.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/mod_view.h"
#include "launcher/core/open_folder.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/settings.h"

#include "support/headless_frames.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Frames : public HeadlessFrames {
public:
    // Presses and releases the left button at (x, y) over three frames.
    template <typename Draw> void click(float x, float y, Draw draw) {
        mouse(x, y);
        frame(draw);
        mouse(x, y, true);
        frame(draw);
        mouse(x, y, false);
        frame(draw);
    }
};

// True when the phrases occur in this order in the logged text.
bool in_order(const std::string &text, const std::vector<std::string> &phrases) {
    size_t at = 0;
    for (const std::string &p : phrases) {
        size_t found = text.find(p, at);
        if (found == std::string::npos) return false;
        at = found + p.size();
    }
    return true;
}

// A model built by the launcher's own init for a console.
std::unique_ptr<LauncherModel> make_model(const char *system = "SUPER NINTENDO",
                                          void (*adjust)(LauncherDescriptor *) = nullptr) {
    LauncherDescriptor d{};
    d.system_display_name = system;
    d.player_count = 2;
    if (adjust) adjust(&d);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    return model;
}

// The title's own rows: renderer choice, VSync, frame blending, run-ahead.
void snes_rows(LauncherDescriptor *d) { d->renderer_row = d->vsync_row = d->frame_blend_row = d->run_ahead_row = 1; }

// The child window whose name starts with parent "/" id "_" (ImGui names
// children that way); null when it was not drawn this frame.
ImGuiWindow *child_window(const char *id) {
    std::string part = std::string("/") + id + "_";
    for (ImGuiWindow *w : GImGui->Windows)
        if (std::strstr(w->Name, part.c_str()) && w->LastFrameActive == GImGui->FrameCount) return w;
    return nullptr;
}

// Draws `body` inside a borderless child of the given width (no padding:
// the body's available width is exactly `width`).
template <typename Body> auto in_box(float width, Body body) {
    return [width, body] {
        ImGui::BeginChild("box", ImVec2(width, 2400.0f), false, ImGuiWindowFlags_NoScrollbar);
        body();
        ImGui::EndChild();
    };
}

TEST(LauncherSettings, FileUriEncodesBytesAndKeepsDrivesAndNetworkPaths) {
    struct Case {
        const char *path, *uri;
    } cases[] = {
        {"/tmp/My Mod#1", "file:///tmp/My%20Mod%231"},
        {"C:\\Games\\My Mod", "file:///C:/Games/My%20Mod"},
        {"\\\\server\\share\\x", "file://server/share/x"},
        {"//server/share/x", "file://server/share/x"},
        {"/a/./b/../c", "file:///a/c"},
        {"/caf\xC3\xA9 100%", "file:///caf%C3%A9%20100%25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_uri_from_path(c.path), c.uri);
    }
}

TEST(LauncherSettings, CompatSeparatorTextAndTextLink) {
    Frames frames;
    int clicks = 0;
    ImVec2 link_min, link_max;
    auto draw = [&] {
        ImGui::SeparatorText("FAST FORWARD");
        if (ImGui::TextLink("Open the page")) clicks++;
        link_min = ImGui::GetItemRectMin();
        link_max = ImGui::GetItemRectMax();
    };
    std::string text = frames.settled(draw);
    EXPECT_TRUE(has(text, "FAST FORWARD")) << text;
    EXPECT_TRUE(has(text, "Open the page")) << text;
    frames.click((link_min.x + link_max.x) / 2, (link_min.y + link_max.y) / 2, draw);
    EXPECT_EQ(clicks, 1);
}

// The delayed tooltip shows only after the normal delay of continuous
// hovering, and also over a disabled item.
TEST(LauncherSettings, CompatDelayedTooltipOnADisabledItem) {
    Frames frames;
    ImVec2 at;
    bool shown = false;
    auto draw = [&] {
        ImGui::BeginDisabled();
        ImGui::Button("Clear", ImVec2(64, 30));
        ImGui::EndDisabled();
        at = ImGui::GetItemRectMin();
        ImGui::SetItemTooltipDelayed("Nothing to clear.");
        shown = ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal);
    };
    frames.settled(draw);
    frames.mouse(at.x + 5, at.y + 5);
    frames.frame(draw);
    EXPECT_FALSE(shown);
    for (int i = 0; i < 30 && !shown; i++) frames.frame(draw);
    EXPECT_TRUE(shown);
    // Moving away and back starts the delay again.
    frames.mouse(1000, 800);
    frames.frame(draw);
    frames.mouse(at.x + 5, at.y + 5);
    frames.frame(draw);
    EXPECT_FALSE(shown);
}


TEST(LauncherSettings, PageUsesTwoColumnsFromTheThresholdWidth) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", snes_rows);
    const LauncherTheme *theme = frames.theme();
    float threshold = 0.0f;
    frames.frame([&] { threshold = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * theme->gap; });
    float exact = 2.0f * threshold + theme->gap;
    auto page = [&] { draw_settings_page(model.get(), theme); };

    frames.settled(in_box(exact, page));
    ASSERT_TRUE(settings_two_columns);
    ImGuiWindow *left = child_window("set_l"), *right = child_window("set_r"), *hotkeys = child_window("hotkeys");
    ASSERT_TRUE(left && right && hotkeys);
    EXPECT_EQ(left->Pos.y, right->Pos.y);
    EXPECT_GT(right->Pos.x, left->Pos.x + left->Size.x);
    // The audio box has no extras to show: 240 high; hotkeys run under both.
    EXPECT_EQ(right->Size.y, 240.0f);
    EXPECT_GE(hotkeys->Pos.y, std::max(left->Pos.y + left->Size.y, right->Pos.y + right->Size.y));
    EXPECT_EQ(hotkeys->Pos.x, left->Pos.x);

    frames.settled(in_box(exact - 1.0f, page));
    ASSERT_FALSE(settings_two_columns);
    left = child_window("set_l");
    right = child_window("set_r");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(right->Pos.x, left->Pos.x);
    EXPECT_GE(right->Pos.y, left->Pos.y + left->Size.y);
}

// Which panels the page draws, and where, for other panel lists.
TEST(LauncherSettings, PanelListsPlaceTheOtherPanels) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", [](LauncherDescriptor *d) { snes_rows(d); });
    model->solar_offered = 1;
    SystemProfile profile = *model->profile;
    model->profile = &profile;
    auto page = in_box(1000.0f, [&] { draw_settings_page(model.get(), frames.theme()); });

    // Without "video" the audio box starts at the left edge and the solar
    // panel stacks under it; "game" (not a right-column panel) is skipped.
    const char *const no_video[] = {"audio", "solar", "game", "hotkeys", nullptr};
    profile.settings_panels = no_video;
    frames.settled(page);
    ImGuiWindow *box = child_window("box"), *right = child_window("set_r"), *solar = child_window("set_r_solar");
    ASSERT_TRUE(box && right && solar);
    EXPECT_EQ(right->Pos.x, box->Pos.x);
    EXPECT_GT(solar->Pos.y, right->Pos.y);
    EXPECT_EQ(child_window("set_r_game"), nullptr);
    EXPECT_EQ(child_window("set_r_hotkeys"), nullptr);

    // Without "audio" the solar panel is drawn in place, without a box of
    // its own around its bordered panel. ("game" is not a right-column panel.)
    const char *const no_audio[] = {"video", "solar", "hotkeys", nullptr};
    profile.settings_panels = no_audio;
    frames.settled(page);
    EXPECT_EQ(child_window("set_r_solar"), nullptr);
    EXPECT_NE(child_window("solar"), nullptr);

    // The PlayStation profile keeps "hotkeys" at its place in the right
    // column.
    auto psx = make_model("PLAYSTATION");
    frames.settled(in_box(1000.0f, [&] { draw_settings_page(psx.get(), frames.theme()); }));
    EXPECT_NE(child_window("set_r_hotkeys"), nullptr);
}

TEST(LauncherSettings, DisplayRowOrders) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", snes_rows);
    std::string text = frames.settled([&] { draw_display_page(model.get(), frames.theme()); });
    // The renderer choice makes the long order: VSync before Run-ahead.
    EXPECT_TRUE(in_order(text, {"Window scale", "Renderer", "Fullscreen", "Linear filtering", "Frame blending",
                                "VSync", "Run-ahead"}))
        << text;

    auto plain = make_model("SUPER NINTENDO", [](LauncherDescriptor *d) { d->vsync_row = d->run_ahead_row = 1; });
    text = frames.settled([&] { draw_display_page(plain.get(), frames.theme()); });
    EXPECT_TRUE(in_order(text, {"Window scale", "Fullscreen", "Linear filtering", "Run-ahead", "VSync"})) << text;
    EXPECT_FALSE(has(text, "Renderer")) << text;
}

// In game the Window scale row says the scale the window gets when the
// display cannot hold the chosen one, and keeps showing the choice.
TEST(LauncherSettings, WindowScaleRowSaysTheScaleTheDisplayHolds) {
    struct Case {
        int largest, chosen;
        bool said;
    } cases[] = {{3, 6, true}, {3, 9, true}, {3, 3, false}, {0, 6, false}};
    Frames frames;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.largest) + " " + std::to_string(c.chosen));
        auto model = make_model();
        model->window_scale_largest = c.largest;
        model->settings.WindowScale = c.chosen;
        std::string text = frames.settled([&] { draw_display_page(model.get(), frames.theme()); });
        const std::string note = "The window is 3x: " + std::to_string(c.chosen) + "x does not fit this display.";
        EXPECT_EQ(has(text, note), c.said) << text;
        // The box shows the scale the window gets (a 9x choice has no entry
        // of its own and showed none), and the choice stays.
        if (c.said) text.erase(text.find(note), note.size());
        EXPECT_TRUE(has(text, std::to_string(c.said ? c.largest : c.chosen) + "x")) << text;
        EXPECT_EQ(model->settings.WindowScale, c.chosen);
    }
}

TEST(LauncherSettings, DisplayRowsEdgeCases) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", [](LauncherDescriptor *d) {
        snes_rows(d);
        d->antialiasing_row = d->fmv_filter_row = d->presentation_target_row = 1;
    });
    LauncherSettings &s = model->settings;
    auto draw = [&] { draw_display_page(model.get(), frames.theme()); };

    // A stored scale below 1 shows "1x" and is stored as 1 at once; a larger
    // hand-written scale is left alone.
    s.WindowScale = 0;
    std::string text = frames.frame(draw);
    EXPECT_EQ(s.WindowScale, 1);
    EXPECT_TRUE(has(text, "1x")) << text;
    s.WindowScale = 8;
    frames.settled(draw);
    EXPECT_EQ(s.WindowScale, 8);
    // A run-ahead outside 0..4 still reaches the clamping setter.
    s.RunAhead = 7;
    frames.frame(draw);
    EXPECT_EQ(s.RunAhead, 4);

    // Antialiasing off: FMV filtering reads "Nearest" whatever it holds.
    s.Antialiasing = 0;
    s.FmvFilter = 2;
    text = frames.frame(draw);
    EXPECT_TRUE(in_order(text, {"FMV filtering", "Nearest"})) << text;
    // Frame interpolation only with a renderer other than the first.
    s.RendererIndex = 0;
    EXPECT_FALSE(has(frames.frame(draw), "Frame interpolation"));
    s.RendererIndex = 1;
    EXPECT_TRUE(has(frames.frame(draw), "Frame interpolation"));
}

// A renderer index below 0 with no host lists: the row shows the first name.
TEST(LauncherSettings, RendererRowShowsTheFirstNameForAnIndexBelowZero) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", snes_rows);
    model->settings.RendererIndex = -1;
    std::string text = frames.settled([&] { draw_display_page(model.get(), frames.theme()); });
    EXPECT_TRUE(in_order(text, {"Renderer", "Software", "Fullscreen"})) << text;
    EXPECT_FALSE(in_order(text, {"Renderer", "OpenGL", "Fullscreen"})) << text;
}

// The descriptor's option lists give their rows, each showing the listed
// name of the current value.
TEST(LauncherSettings, OptionListsFromTheDescriptorGiveTheirRows) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", [](LauncherDescriptor *d) {
        static const char *const resolutions[] = {"Native", "Double"};
        static const int32_t resolution_ids[] = {1, 2};
        static const char *const filters[] = {"Point", "Smooth"};
        static const int32_t filter_ids[] = {0, 3};
        static const char *const layouts[] = {"Stacked", "Side by side"};
        static const char *const languages[] = {"English", "Deutsch"};
        snes_rows(d);
        d->internal_resolution_row = d->texture_filter_row = 1;
        d->internal_resolution_names = resolutions;
        d->internal_resolution_ids = resolution_ids;
        d->internal_resolution_count = 2;
        d->internal_resolution_hint = "Drawn at this height.";
        d->texture_filter_names = filters;
        d->texture_filter_ids = filter_ids;
        d->texture_filter_count = 2;
        d->screen_layouts = layouts;
        d->screen_layout_count = 2;
        d->languages = languages;
        d->language_count = 2;
    });
    LauncherSettings &s = model->settings;
    s.InternalResolution = 2;
    s.TextureFilter = 3;
    s.ScreenLayout = 1;
    s.Language = 1;
    std::string text = frames.settled([&] { draw_display_page(model.get(), frames.theme()); });
    EXPECT_TRUE(in_order(text, {"Internal resolution", "Double", "Drawn at this height.", "Screen layout",
                                "Side by side", "Texture filtering", "Smooth"}))
        << text;
    EXPECT_FALSE(has(text, "Supersampling")) << text;
    text = frames.settled([&] { draw_audio_page(model.get(), frames.theme()); });
    EXPECT_TRUE(in_order(text, {"Language", "Deutsch"})) << text;
}

// A mod feature that forces VSync off replaces the VSync control.
int vsync_reader(const ModProvider *, ModProviderView *view) {
    view->feature_count = [](void *) { return 2; };
    view->feature_get = [](const ModProvider *, int index, ModFeatureView *out) {
        std::snprintf(out->feature_name, sizeof out->feature_name, "%s", index ? "Smooth Scroll" : "Widescreen");
        out->enabled = 1;
        out->overrides_vsync = index == 1;
        return 1;
    };
    return 1;
}

TEST(LauncherSettings, VSyncForcedOffByAMod) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", snes_rows);
    static int provider_tag;
    model->mod_provider = reinterpret_cast<const ModProvider *>(&provider_tag);
    launcher_set_mod_provider_reader(vsync_reader);
    std::string text = frames.settled([&] { draw_display_page(model.get(), frames.theme()); });
    launcher_set_mod_provider_reader(nullptr);
    EXPECT_TRUE(has(text, "Off while this mod is on: Smooth Scroll")) << text;
    EXPECT_FALSE(has(text, "Adaptive")) << text;
}

TEST(LauncherSettings, HotkeyColumnsFollowTheBoxWidth) {
    Frames frames;
    auto model = make_model();
    struct Case {
        float width;
        int columns;
    } cases[] = {{559.0f, 1}, {560.0f, 2}, {2000.0f, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        ImGuiID table = 0;
        frames.frame(in_box(c.width, [&] {
            table = ImGui::GetID("hk");
            draw_hotkeys_page(model.get(), frames.theme());
        }));
        ImGuiTable *t = ImGui::TableFindByID(table);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->ColumnsCount, c.columns);
    }
    // A profile mask of 0 with the solar sensor: only the solar hotkeys.
    SystemProfile profile = *model->profile;
    profile.hotkey_mask = 0;
    model->profile = &profile;
    model->solar_offered = 1;
    std::string text = frames.frame([&] { draw_hotkeys_page(model.get(), frames.theme()); });
    EXPECT_TRUE(in_order(text, {"Solar level up", "Solar level down", "Resume live solar"})) << text;
    EXPECT_FALSE(has(text, "Fullscreen")) << text;
}

// The decimal fast-forward block: typed speeds are clamped into the range
// and stored in units of the scale; presets store scale x n.
TEST(LauncherSettings, FastForwardSpeedTypedAndPresets) {
    Frames frames;
    auto model = make_model();
    model->fast_forward_scale = 10;
    model->fast_forward_min = 10;
    model->fast_forward_max = 50;
    model->settings.FastForwardSpeed = 20;
    ImVec2 origin;
    auto draw = [&] {
        origin = ImGui::GetCursorScreenPos();
        draw_fast_forward_speed(model.get());
    };
    frames.settled(draw);
    const ImGuiStyle &style = ImGui::GetStyle();
    float frame_h = ImGui::GetFrameHeight(), line = ImGui::GetTextLineHeight();
    float slider_y = origin.y + line + style.ItemSpacing.y;
    ImVec2 field(origin.x + 220.0f + style.ItemSpacing.x + 6.0f, slider_y + frame_h * 0.5f);
    auto type = [&](const char *text) {
        frames.click(field.x, field.y, draw);
        for (const char *c = text; *c; c++) ImGui::GetIO().AddInputCharacter(*c);
        frames.frame(draw);
        frames.click(origin.x + 900.0f, origin.y + 300.0f, draw);  // leaves the field
    };
    type("7.3");
    EXPECT_EQ(model->settings.FastForwardSpeed, 50);
    type("1.26");
    EXPECT_EQ(model->settings.FastForwardSpeed, 13);
    // "5x" is the fourth preset button of the row under the slider.
    float preset_w = ImGui::CalcTextSize("5x").x + 2.0f * style.FramePadding.x;
    float preset_y = slider_y + frame_h + style.ItemSpacing.y + frame_h * 0.5f;
    frames.click(origin.x + 3.0f * (preset_w + style.ItemSpacing.x) + preset_w * 0.5f, preset_y, draw);
    EXPECT_EQ(model->settings.FastForwardSpeed, 50);
    // A scale of 1 draws no decimal block.
    model->fast_forward_scale = 1;
    EXPECT_FALSE(has(frames.frame(draw), "FAST FORWARD"));
}

// True when a tooltip window of this frame is as wide as the text (a window
// that ends stops ImGui's log, so tooltips and popups are found this way).
bool tooltip_shows(float text_width) {
    for (ImGuiWindow *w : GImGui->Windows)
        if (!std::strncmp(w->Name, "##Tooltip_", 10) && w->LastFrameActive == GImGui->FrameCount &&
            std::fabs(w->ContentSize.x - text_width) < 0.5f)
            return true;
    return false;
}

// Hovers the area in steps until the tooltip with this text shows; the
// position found, or (-1, -1).
template <typename Draw> ImVec2 hover_until(Frames &frames, Draw draw, ImVec2 min, ImVec2 max, const char *text) {
    float width = 0.0f;
    frames.frame([&] { width = ImGui::CalcTextSize(text).x; });
    for (float y = min.y + 3.0f; y < max.y; y += 6.0f)
        for (float x = min.x + 4.0f; x < max.x; x += 12.0f) {
            frames.mouse(x, y);
            frames.frame(draw);
            frames.frame(draw);
            if (tooltip_shows(width)) return ImVec2(x, y);
        }
    return ImVec2(-1.0f, -1.0f);
}

// Hovers the area in steps until the item with this id is hovered.
template <typename Draw> ImVec2 find_item(Frames &frames, Draw draw, ImVec2 min, ImVec2 max, ImGuiID id) {
    for (float y = min.y + 3.0f; y < max.y; y += 6.0f)
        for (float x = min.x + 4.0f; x < max.x; x += 12.0f) {
            frames.mouse(x, y);
            frames.frame(draw);
            if (GImGui->HoveredId == id) return ImVec2(x, y);
        }
    return ImVec2(-1.0f, -1.0f);
}

TEST(LauncherSettings, PlayStationWithoutBiosOffersNoOpenBiosSwitch) {
    Frames frames;
    auto model = make_model("PLAYSTATION");
    model->settings.BiosPath[0] = 0;
    auto draw = [&] { draw_system_section(model.get(), frames.theme()); };
    std::string text = frames.settled(draw);
    EXPECT_TRUE(in_order(text, {"BIOS", "OpenBIOS", "Browse", "Use OpenBIOS"})) << text;
    ImVec2 at = hover_until(frames, draw, ImVec2(0, 0), ImVec2(400, 160), "OpenBIOS is already selected.");
    EXPECT_GE(at.x, 0.0f);
    // The disabled switch does nothing when clicked.
    frames.click(at.x, at.y, draw);
    EXPECT_EQ(model->settings.BiosPath[0], 0);
}

TEST(LauncherSettings, GbaBiosRowAndSolarFixedMode) {
    Frames frames;
    auto model = make_model("GAME BOY ADVANCE");
    model->solar_offered = 1;
    std::string text = frames.settled([&] { draw_system_section(model.get(), frames.theme()); });
    EXPECT_TRUE(has(text, "Retail GBA BIOS required")) << text;
    EXPECT_FALSE(has(text, "Clear")) << text;

    model->settings.SolarFullSun = 0;
    auto solar = [&] { draw_solar_sensor_settings(model.get(), frames.theme()); };
    text = frames.settled(solar);
    EXPECT_TRUE(in_order(text, {"Postal code", "Country", "Full sun", "900 W/m"})) << text;
    EXPECT_EQ(model->settings.SolarFullSun, 0);
    model->settings.SolarFixed = 1;
    text = frames.settled(solar);
    EXPECT_TRUE(has(text, "Level")) << text;
    EXPECT_FALSE(has(text, "Postal code")) << text;
}

TEST(LauncherSettings, DeviceListMarksTakenPadsAndMergesGuids) {
    Frames frames;
    auto model = make_model();
    LauncherGamepadInfo pads[3] = {};
    const char *const names[3] = {"Pad One", "Pad Two", "Pad Two Again"};
    const char *const guids[3] = {"aaaa", "bbbb", "bbbb"};
    for (int i = 0; i < 3; i++) {
        pads[i].id = (uint32_t)i;
        std::snprintf(pads[i].name, sizeof pads[i].name, "%s", names[i]);
        std::snprintf(pads[i].guid, sizeof pads[i].guid, "%s", guids[i]);
    }
    launcher_gamepads_remember(pads, 3);
    model->settings.Source[1] = 2;
    std::snprintf(model->settings.Guid[1], sizeof model->settings.Guid[1], "%s", "bbbb");
    bool pad_two_enabled = true;
    std::string text = frames.frame([&] {
        draw_controller_device_combo(model.get(), 0);
        pad_two_enabled = !(GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled);
    });
    launcher_gamepads_remember(nullptr, 0);
    EXPECT_TRUE(in_order(text, {"None", "Keyboard", "Pad One", "Pad Two"})) << text;
    EXPECT_FALSE(has(text, "Pad Two Again")) << text;
    EXPECT_FALSE(pad_two_enabled);
}

TEST(LauncherSettings, BiosSwitchPromptWithoutAPreparer) {
    Frames frames;
    auto model = make_model("PLAYSTATION");
    model->bios_switch_open = 1;
    std::snprintf(model->bios_pending_path, sizeof model->bios_pending_path, "%s", "/bios/retail.bin");
    auto draw = [&] { draw_bios_switch_prompt(model.get(), frames.theme()); };
    frames.settled(draw);
    ImGuiWindow *popup = ImGui::FindWindowByName("Switch BIOS?");
    ASSERT_NE(popup, nullptr);
    ImVec2 min = popup->Pos, max(popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y);
    // Without a preparer and a prepare callback, generating is unavailable.
    EXPECT_GE(hover_until(frames, draw, min, max,
                          "Generate is unavailable (project/SDK not found).\nLaunch from Fennick, or run the game "
                          "from its source tree (src/current).")
                  .x,
              0.0f);
    // Cancel closes the prompt and forgets the pending BIOS.
    ImVec2 cancel = find_item(frames, draw, min, max, popup->GetID("Cancel"));
    ASSERT_GE(cancel.x, 0.0f);
    frames.click(cancel.x, cancel.y, draw);
    EXPECT_EQ(model->bios_switch_open, 0);
    EXPECT_EQ(model->bios_pending_path[0], 0);
    bool still_open = true;
    frames.frame([&] {
        draw();
        still_open = ImGui::IsPopupOpen("Switch BIOS?");
    });
    EXPECT_FALSE(still_open);
}

TEST(LauncherSettings, ShaderNamesAndFileRules) {
    struct Case {
        const char *relative, *name;
    } names[] = {{"crt/crt-easy.glslp", "Crt Crt Easy"}, {"zfast_crt.glsl", "Zfast Crt"}, {"A.GLSLP", "A"},
                 {"dir.v2/.hidden", "Dir.v2 .hidden"}};
    for (const Case &c : names) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(shader_display_name(c.relative), c.name);
    }
    EXPECT_TRUE(is_shader_file("x/A.GLSLP"));
    EXPECT_TRUE(is_shader_file("b.glsl"));
    EXPECT_FALSE(is_shader_file("b.glsl.txt"));
    EXPECT_FALSE(is_shader_file(".glsl"));
    EXPECT_TRUE(path_has_hidden_component("_wip/x.glsl"));
    EXPECT_TRUE(path_has_hidden_component("crt/.cache/y.glsl"));
    EXPECT_TRUE(path_has_hidden_component("_base.glsl"));
    EXPECT_FALSE(path_has_hidden_component("crt/crt-easy.glslp"));
}

// A stored path outside the presets folder shows "Custom"; with none,
// "Clear" is disabled.
TEST(LauncherSettings, ShaderRowCustomPathAndClear) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", [](LauncherDescriptor *d) { d->shader_presets_offered = 1; });
    std::snprintf(model->settings.Shader, sizeof model->settings.Shader, "%s", "/tmp/o.glsl");
    auto draw = [&] { draw_shader_preset_row(model.get(), frames.theme(), 0.0f); };
    std::string text = frames.settled(draw);
    EXPECT_TRUE(in_order(text, {"Shader", "Custom", "Browse", "Folder", "Clear"})) << text;
    bool clear_disabled = false;
    model->settings.Shader[0] = 0;
    text = frames.frame([&] {
        draw();
        clear_disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    });
    EXPECT_TRUE(in_order(text, {"Shader", "None"})) << text;
    EXPECT_TRUE(clear_disabled);
}

TEST(LauncherSettings, AudioRows) {
    Frames frames;
    auto model = make_model();
    model->settings.Volume = 98;
    auto draw = [&] { draw_audio_page(model.get(), frames.theme()); };
    std::string text = frames.settled(draw);
    EXPECT_TRUE(in_order(text, {"Sample rate", "Hz", "Volume", "-", "98%", "+"})) << text;
    // "+" at 98 stores 100 (the step clamps).
    ImGuiWindow *page = ImGui::FindWindowByName("page");
    ASSERT_NE(page, nullptr);
    ImVec2 plus = find_item(frames, draw, ImVec2(500, 0), ImVec2(1090, 120), ImHashStr("+", 0, page->GetID("vol")));
    ASSERT_GE(plus.x, 0.0f);
    frames.click(plus.x, plus.y, draw);
    EXPECT_EQ(model->settings.Volume, 100);

    // A console with a fixed audio rate shows no "Sample rate" row.
    auto psx = make_model("PLAYSTATION");
    text = frames.settled([&] { draw_audio_page(psx.get(), frames.theme()); });
    EXPECT_FALSE(has(text, "Sample rate")) << text;
    EXPECT_TRUE(has(text, "Volume")) << text;
}

TEST(LauncherSettings, RewindAndRenderThreadRowsStayVisibleWhileDisabled) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", [](LauncherDescriptor *d) {
        snes_rows(d);
        d->rewind_offered = 1;
    });
    model->settings.RewindEnabled = 0;
    std::string text = frames.settled([&] { draw_display_page(model.get(), frames.theme()); });
    EXPECT_TRUE(in_order(text, {"Rewind", "Rewind buffer", "50", "Rewind interval", "15"})) << text;

    // Short order with the render thread offered and off: the two rows that
    // need it are shown (disabled).
    auto plain = make_model();
    plain->render_thread_offered = 1;
    plain->settings.RendererIndex = 1;
    plain->settings.RenderThread = 0;
    text = frames.settled([&] { draw_display_page(plain.get(), frames.theme()); });
    EXPECT_TRUE(in_order(text, {"Window scale", "Render thread", "Present thread", "Smooth motion", "Fullscreen"}))
        << text;
}

TEST(LauncherSettings, HdPackFolderShowsItsLastComponent) {
    Frames frames;
    auto model = make_model("SUPER NINTENDO", snes_rows);
    model->hd_textures_offered = 1;
    struct Case {
        const char *dir, *shown;
    } cases[] = {{"C:\\packs\\hd\\", "hd\\"}, {"/packs/super", "super"}, {"\\", "\\"}, {"", "(none selected)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        std::snprintf(model->settings.HdPackDir, sizeof model->settings.HdPackDir, "%s", c.dir);
        std::string text = frames.frame([&] { draw_display_page(model.get(), frames.theme()); });
        EXPECT_TRUE(in_order(text, {"HD textures", c.shown})) << text;
    }
}

// The assist binding table: a controller column unless the PlayStation's
// Player 1 has no connected gamepad; SDL 2's first pad is instance 0, so the
// instance id counts only while a pad is assigned.
TEST(LauncherSettings, AssistBindingTableColumnsAndTexts) {
    Frames frames;
    static const char *const kNames[] = {"Fast-forward", "Rewind"};
    auto setup = [](LauncherModel *m) {
        m->assist_binding_names = kNames;
        m->assist_binding_count = 2;
        m->assist_controls_mode = 1;
        m->settings.AssistKeyBindings[0] = 9;  // SDL_SCANCODE_F
        m->settings.AssistKeyBindings[1] = 0;
        m->settings.AssistPadBindings[0] = 1;  // the first button
    };
    auto columns = [&](LauncherModel *m, std::string *text) {
        ImGuiID id = 0;
        *text = frames.frame([&] {
            id = ImGui::GetID("binds");
            draw_assist_controls_bindings(m, frames.theme(), "binds", 0, true);
        });
        ImGuiTable *t = ImGui::TableFindByID(id);
        return t ? t->ColumnsCount : 0;
    };
    std::string text;
    auto snes = make_model();
    setup(snes.get());
    EXPECT_EQ(columns(snes.get(), &text), 3);
    EXPECT_TRUE(in_order(text, {"ASSIST CONTROLS", "Action", "Keyboard", "Controller", "Fast-forward", "F", "Rewind",
                                "(unbound)", "Reset Assist Controls"}))
        << text;
    EXPECT_FALSE(has(text, "select +")) << text;

    auto psx = make_model("PLAYSTATION");
    setup(psx.get());
    psx->settings.Source[0] = 1;
    EXPECT_EQ(columns(psx.get(), &text), 2);
    EXPECT_TRUE(has(text, "Controller shortcuts hidden: set Player 1's input source to a gamepad.")) << text;

    // A gamepad player whose pad is not connected: pad 0 is attached but
    // has another GUID, and no pad is assigned (PadIndex 0).
    LauncherGamepadInfo pad{};
    pad.id = 0;
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "beef");
    launcher_gamepads_remember(&pad, 1);
    psx->settings.Source[0] = 2;
    psx->settings.PadIndex[0] = 0;
    psx->pad_instance[0] = 0;
    std::snprintf(psx->settings.Guid[0], sizeof psx->settings.Guid[0], "%s", "cafe");
    EXPECT_EQ(columns(psx.get(), &text), 2);
    EXPECT_TRUE(has(text, "Controller shortcuts hidden: Player 1's gamepad is not connected.")) << text;
    // The same pad once assigned by its instance id: the column shows, with
    // single buttons held with Select.
    psx->settings.PadIndex[0] = 1;
    psx->capture.active = psx->capture.assist_mode = 1;
    psx->capture.by_pad = 0;
    psx->capture.action = 1;
    EXPECT_EQ(columns(psx.get(), &text), 3);
    launcher_gamepads_remember(nullptr, 0);
    EXPECT_TRUE(in_order(text, {"Fast-forward", "F", "select + ", "Rewind", "[ press a key... ]"})) << text;
    EXPECT_TRUE(has(text, "Single-button shortcuts fire with Select held")) << text;
    EXPECT_TRUE(has(text, "Listening... (Esc cancels, Backspace unbinds)")) << text;
}

// A row label shows its explanation while hovered; other labels none.
TEST(LauncherSettings, SettingLabelTooltips) {
    Frames frames;
    const char *label = "VSync";
    auto draw = [&] { draw_setting_label(label, frames.theme(), 150.0f); };
    const char kTip[] =
        "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed.";
    EXPECT_GE(hover_until(frames, draw, ImVec2(0, 0), ImVec2(80, 30), kTip).x, 0.0f);
    label = "Window scale";
    frames.mouse(20, 15);
    frames.frame(draw);
    frames.frame(draw);
    bool any = false;
    for (ImGuiWindow *w : GImGui->Windows)
        any |= !std::strncmp(w->Name, "##Tooltip_", 10) && w->LastFrameActive == GImGui->FrameCount;
    EXPECT_FALSE(any);
}

// The postal-code editor: "Edit" opens the field with the stored text,
// "Save" stores the typed code (trimmed) and closes it.
TEST(LauncherSettings, SolarPostalCodeEditor) {
    Frames frames;
    auto model = make_model("GAME BOY ADVANCE");
    model->solar_offered = 1;
    auto draw = [&] { draw_solar_sensor_settings(model.get(), frames.theme()); };
    std::string text = frames.settled(draw);
    EXPECT_TRUE(has(text, "(not set \xE2\x80\x94 sensor stays dark)")) << text;
    ImGuiWindow *page = ImGui::FindWindowByName("page");
    ImVec2 edit = find_item(frames, draw, ImVec2(0, 0), ImVec2(1090, 200), page->GetID("Edit"));
    ASSERT_GE(edit.x, 0.0f);
    frames.click(edit.x, edit.y, draw);
    ImVec2 field = find_item(frames, draw, ImVec2(0, 0), ImVec2(1090, 200), page->GetID("##solarzip"));
    ASSERT_GE(field.x, 0.0f);
    frames.click(field.x, field.y, draw);
    for (const char *c = " 90210 "; *c; c++) ImGui::GetIO().AddInputCharacter(*c);
    frames.frame(draw);
    ImVec2 save = find_item(frames, draw, ImVec2(0, 0), ImVec2(1090, 200), page->GetID("Save"));
    ASSERT_GE(save.x, 0.0f);
    frames.click(save.x, save.y, draw);
    EXPECT_STREQ(model->settings.SolarPostalCode, "90210");
    text = frames.frame(draw);
    EXPECT_TRUE(in_order(text, {"Postal code", "90210", "Edit"})) << text;
}

}  // namespace
