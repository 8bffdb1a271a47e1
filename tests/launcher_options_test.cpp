// The settings rows' model operations: rings, clamps, toggles and labels of
// the display, audio, rewind and system rows, their gates, the renderer and
// shader rules, page switching and the ring enumerator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/core/launcher_options.h"

namespace {

// A model with every row offered, the SNES profile and plain settings.
LauncherModel *offered_model() {
    // The one static model is shared by the tests that call this. Each call returns the same
    // address and wipes what an earlier caller set, so a pointer already held sees the reset too.
    static LauncherModel m;
    // Zeroing gives 0 for the settings and null for the lists and callback, so rows not switched
    // on below, such as internal_resolution_row or netplay_enabled, start out not offered.
    std::memset(&m, 0, sizeof m);
    m.profile = &system_profiles[0];
    m.fmv_filter_row = m.sharp_filter_row = m.vsync_row = m.frame_blend_row = m.run_ahead_row = 1;
    m.scanlines_offered = m.gyro_offered = m.renderer_row = m.shader_presets_offered = 1;
    m.virtual_stylus_offered = m.rewind_offered = m.msu1_offered = m.solar_offered = 1;
    m.integer_scaling_offered = m.hd_textures_offered = m.affine_smoothing_offered = 1;
    m.player_count = 1;
    return &m;
}

// One row runs a cycler once on one settings field. The pointer to member lets a single loop read
// and write whichever field the row names.
struct CycleCase {
    const char *name;
    void (*cycle)(LauncherModel *);
    int32_t LauncherSettings::*field;
    int before, after;
};

// Besides plain steps and wraps, the table pins where values outside a ring go. A stored rewind
// interval of 7 goes to 30, just as 15 does, and a supersampling of 7 goes to 1.
TEST(LauncherOptions, CyclersStepAroundTheirRings) {
    const CycleCase cases[] = {
        {"antialiasing 3", launcher_cycle_antialiasing, &LauncherSettings::Antialiasing, 3, 0},
        {"antialiasing 8", launcher_cycle_antialiasing, &LauncherSettings::Antialiasing, 8, 0},
        {"supersampling 0", launcher_cycle_supersampling, &LauncherSettings::Supersampling, 0, 2},
        {"supersampling 7", launcher_cycle_supersampling, &LauncherSettings::Supersampling, 7, 1},
        {"target 60", launcher_cycle_presentation_target, &LauncherSettings::PresentationTarget, 60, 90},
        {"target 240", launcher_cycle_presentation_target, &LauncherSettings::PresentationTarget, 240, 0},
        {"fmv 9", launcher_cycle_fmv_filter, &LauncherSettings::FmvFilter, 9, 1},
        {"fmv 2", launcher_cycle_fmv_filter, &LauncherSettings::FmvFilter, 2, 3},
        {"texture 0", launcher_cycle_texture_filter, &LauncherSettings::TextureFilter, 0, 1},
        {"texture 5", launcher_cycle_texture_filter, &LauncherSettings::TextureFilter, 5, 0},
        {"screen model -1", launcher_cycle_screen_model, &LauncherSettings::ScreenModel, -1, 1},
        {"screen model 9", launcher_cycle_screen_model, &LauncherSettings::ScreenModel, 9, 0},
        {"sample rate 22050", launcher_cycle_sample_rate, &LauncherSettings::AudioFreq, 22050, 32000},
        {"sample rate 48000", launcher_cycle_sample_rate, &LauncherSettings::AudioFreq, 48000, 32040},
        {"rewind interval 15", launcher_cycle_rewind_interval, &LauncherSettings::RewindInterval, 15, 30},
        {"rewind interval 30", launcher_cycle_rewind_interval, &LauncherSettings::RewindInterval, 30, 1},
        {"rewind interval 7", launcher_cycle_rewind_interval, &LauncherSettings::RewindInterval, 7, 30},
        {"rewind depth 200", launcher_cycle_rewind_buffer, &LauncherSettings::RewindDepth, 200, 50},
        {"rewind depth 75", launcher_cycle_rewind_buffer, &LauncherSettings::RewindDepth, 75, 100},
        {"vsync toggle 3", launcher_toggle_vsync, &LauncherSettings::VSync, 3, 2},
        {"vsync toggle 2", launcher_toggle_vsync, &LauncherSettings::VSync, 2, 1},
        {"stylus never set", launcher_toggle_virtual_stylus, &LauncherSettings::VirtualStylus, 0, -1},
        {"stylus off", launcher_toggle_virtual_stylus, &LauncherSettings::VirtualStylus, -1, 1},
    };
    for (const CycleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come before the start value is written, since it zeroes the settings.
        // It also keeps one row's result out of the next.
        LauncherModel *m = offered_model();
        // Member access binds tighter than .*, so this reads as (m->settings).*(c.field) and needs
        // no parentheses.
        m->settings.*c.field = c.before;
        c.cycle(m);
        EXPECT_EQ(m->settings.*c.field, c.after);
    }
    LauncherModel *m = offered_model();
    // Window width is checked apart from the table because the test reads the new width from the
    // return value. 1000 is not kept but goes to 1280, and 1920 wraps to 960.
    m->settings.WindowWidthOption = 1000;
    EXPECT_EQ(launcher_cycle_window_width(m), 1280);
    m->settings.WindowWidthOption = 1920;
    EXPECT_EQ(launcher_cycle_window_width(m), 960);
}

// The model is built locally and zeroed, so no row is offered and the profile is null. The fields
// get nonzero values first, so that a setter which ignored its gate would show up as a change.
TEST(LauncherOptions, GatedRowsChangeNothingWhenNotOffered) {
    LauncherModel m;
    std::memset(&m, 0, sizeof m);
    m.settings.FmvFilter = 2;
    m.settings.RewindInterval = 15;
    m.settings.RunAhead = 1;
    m.settings.VSync = 1;
    // One character is enough for a valid string here, because the memset has already put the
    // terminator after it.
    m.settings.Shader[0] = 'x';
    launcher_cycle_fmv_filter(&m);
    launcher_cycle_rewind_interval(&m);
    launcher_set_run_ahead(&m, 3);
    launcher_set_vsync_mode(&m, 2);
    launcher_clear_shader_path(&m);
    launcher_set_solar_level(&m, 5);
    EXPECT_EQ(m.settings.FmvFilter, 2);
    EXPECT_EQ(m.settings.RewindInterval, 15);
    EXPECT_EQ(m.settings.RunAhead, 1);
    EXPECT_EQ(m.settings.VSync, 1);
    EXPECT_EQ(m.settings.Shader[0], 'x');
    EXPECT_EQ(m.settings.SolarLevel, 0);
    // A null model is ignored everywhere and labels keep their defaults.
    launcher_cycle_aspect(nullptr);
    // The calls that return nothing have no result to check with a null model; getting past them
    // is the test. The label and strength calls below must still return usable defaults.
    launcher_step_volume(nullptr, 5);
    EXPECT_STREQ(launcher_fmv_filter_label(nullptr), "Bicubic");
    EXPECT_STREQ(launcher_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_rewind_buffer_label(nullptr), "50");
    EXPECT_EQ(launcher_get_scanline_strength(nullptr), 50);
}

// The model is fetched once, so values stored by earlier rows remain while later rows run. Each
// row therefore checks just the field it names.
TEST(LauncherOptions, SettersClamp) {
    LauncherModel *m = offered_model();
    struct Case {
        const char *name;
        void (*set)(LauncherModel *, int);
        int32_t LauncherSettings::*field;
        int value, stored;
    } cases[] = {
        {"scale 9", launcher_set_window_scale, &LauncherSettings::WindowScale, 9, 6},
        {"scale -2", launcher_set_window_scale, &LauncherSettings::WindowScale, -2, 1},
        {"fullscreen 5", launcher_set_fullscreen, &LauncherSettings::Fullscreen, 5, 2},
        {"scanline 0", launcher_set_scanline_strength, &LauncherSettings::ScanlineStrength, 0, 1},
        {"scanline 300", launcher_set_scanline_strength, &LauncherSettings::ScanlineStrength, 300, 100},
        {"volume +10 on 95", launcher_step_volume, &LauncherSettings::Volume, 10, 100},
        {"run ahead 9", launcher_set_run_ahead, &LauncherSettings::RunAhead, 9, 4},
        {"solar level -1", launcher_set_solar_level, &LauncherSettings::SolarLevel, -1, 0},
        {"full sun 100", launcher_set_solar_full_sun, &LauncherSettings::SolarFullSun, 100, 300},
        {"full sun 5000", launcher_set_solar_full_sun, &LauncherSettings::SolarFullSun, 5000, 1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // launcher_step_volume adds to the stored value, so the volume is put back to 95 before
        // each row. 95 + 10 gives 105, which is stored as 100. The other rows overwrite their own
        // field and do not depend on this.
        m->settings.Volume = 95;
        c.set(m, c.value);
        EXPECT_EQ(m->settings.*c.field, c.stored);
    }
    // The lower end: 5 - 10 would be -5 and is stored as 0.
    m->settings.Volume = 5;
    launcher_step_volume(m, -10);
    EXPECT_EQ(m->settings.Volume, 0);
    // The vsync mode is not clamped like the values above. A mode of 0 is refused and the old 1
    // stays, while 3 is accepted.
    m->settings.VSync = 1;
    launcher_set_vsync_mode(m, 0);
    EXPECT_EQ(m->settings.VSync, 1);
    launcher_set_vsync_mode(m, 3);
    EXPECT_EQ(m->settings.VSync, 3);
    launcher_set_gyro_sensitivity(m, 9.0f);
    EXPECT_FLOAT_EQ(m->settings.GyroSensitivity, 4.0f);
    // Spaces and tabs are trimmed from both ends before the text is stored.
    launcher_set_solar_country(m, "  de \t");
    EXPECT_STREQ(m->settings.SolarCountry, "de");
    // Trimming comes before the cut. The leading space does not use up room, and the first 15 of
    // the 20 digits are kept.
    launcher_set_solar_postal_code(m, " 12345678901234567890 ");
    EXPECT_STREQ(m->settings.SolarPostalCode, "123456789012345");
    // A null device name is accepted, and the label then reads as the system default.
    launcher_set_audio_device(m, nullptr);
    EXPECT_STREQ(launcher_audio_device_label(m), "(system default)");
}

// Fields are written directly, past the setters, so the labels also face values that a setter
// would have clamped. They must still return a readable text.
TEST(LauncherOptions, Labels) {
    LauncherModel *m = offered_model();
    m->settings.Antialiasing = 3;
    EXPECT_STREQ(launcher_antialiasing_label(m), "On");
    m->settings.PresentationTarget = 144;
    EXPECT_STREQ(launcher_presentation_target_label(m), "144 fps");
    m->settings.FmvFilter = 0;
    EXPECT_STREQ(launcher_fmv_filter_label(m), "Bicubic");
    m->settings.Supersampling = 9;
    EXPECT_STREQ(launcher_supersampling_label(m), "4x");
    // The height follows from width and aspect with the fraction dropped: 1600 * 9 / 21 = 685.7,
    // shown as 685. The two hex escapes are the UTF-8 bytes of the multiplication sign.
    m->settings.WindowWidthOption = 1600;
    m->settings.DisplayAspect = 2;
    EXPECT_STREQ(launcher_window_size_label(m), "1600 \xC3\x97 685");
    // An aspect of -1 and a width of 0 fall back to 960 wide at 4:3, so the height is 960 * 3 / 4
    // = 720.
    m->settings.DisplayAspect = -1;
    m->settings.WindowWidthOption = 0;
    EXPECT_STREQ(launcher_window_size_label(m), "960 \xC3\x97 720");
    // launcher_set_fullscreen would have stored 2 for anything this high. The label copes with the
    // raw 7 by itself.
    m->settings.Fullscreen = 7;
    EXPECT_STREQ(launcher_fullscreen_label(m), "Exclusive");
    m->settings.ScreenModel = 40;
    EXPECT_STREQ(launcher_screen_model_label(m), "Trinitron");
    EXPECT_STREQ(launcher_screen_layout_label(m), "Default");
    m->settings.DisplayAspect = 5;
    EXPECT_STREQ(launcher_aspect_label(m), "21:9 (Ultrawide)");
    m->settings.RewindInterval = 30;
    EXPECT_STREQ(launcher_rewind_interval_label(m), "30");
    // 300 is not shown as it stands; the label gives 50, the same text as for a null model.
    m->settings.RewindDepth = 300;
    EXPECT_STREQ(launcher_rewind_buffer_label(m), "50");
    m->settings.AudioFreq = 44100;
    EXPECT_STREQ(launcher_sample_rate_label(m), "44100 Hz");
    // No language list has been set, so the label is empty rather than null.
    EXPECT_STREQ(launcher_language_label(m), "");
}

TEST(LauncherOptions, AspectCyclingByListAndMask) {
    LauncherModel *m = offered_model();
    // Mask 4 is binary 100, so of the aspects just bit 2 is set. The ring is then 0, 2, 0: value 0
    // stays reachable although its bit is clear. With mask 0 and no name list, cycling stays at 0.
    m->aspect_mask = 4;
    m->settings.DisplayAspect = 0;
    launcher_cycle_aspect(m);
    EXPECT_EQ(m->settings.DisplayAspect, 2);
    launcher_cycle_aspect(m);
    EXPECT_EQ(m->settings.DisplayAspect, 0);
    m->aspect_mask = 0;
    launcher_cycle_aspect(m);
    EXPECT_EQ(m->settings.DisplayAspect, 0);
    // The array is static because the shared model keeps a pointer to it after this test has
    // returned, until the next reset.
    static const char *const names[] = {"a", "b", "c"};
    m->aspect_names = names;
    m->aspect_count = 3;
    // A negative value steps as if it were 0, so -4 goes to 1. A value past the end, 8 in a list
    // of three, wraps to 0.
    m->settings.DisplayAspect = -4;
    launcher_cycle_aspect(m);
    EXPECT_EQ(m->settings.DisplayAspect, 1);
    m->settings.DisplayAspect = 8;
    launcher_cycle_aspect(m);
    EXPECT_EQ(m->settings.DisplayAspect, 0);
    // The fullscreen lock holds the value while in fullscreen.
    m->fullscreen_aspect_lock_offered = 1;
    // The lock needs its offered flag, its setting and a fullscreen mode together. The value is 0
    // before the call, and a step through the three names would have moved it on.
    m->settings.FullscreenAspectLock = 1;
    m->settings.Fullscreen = 1;
    launcher_cycle_aspect(m);
    EXPECT_EQ(m->settings.DisplayAspect, 0);
}

TEST(LauncherOptions, ScalingFilterAndScanlines) {
    LauncherModel *m = offered_model();
    // The raw pointers are compared after further cycling, so this relies on the label function
    // returning text that later calls do not overwrite.
    const char *seen[4];
    // The label is read before each step. Four reads of a ring of three show the wrap, with the
    // fourth equal to the first.
    for (int i = 0; i < 4; i++) {
        seen[i] = launcher_scaling_filter_label(m);
        launcher_cycle_scaling_filter(m);
    }
    EXPECT_STREQ(seen[0], "Nearest");
    EXPECT_STREQ(seen[1], "Linear");
    EXPECT_STREQ(seen[2], "Sharp fractional");
    EXPECT_STREQ(seen[3], "Nearest");
    // The loop has stepped four times and left the model on Linear, so both flags are set by hand
    // to start from sharp filtering alone. Toggling linear must then clear sharp, as the two
    // exclude each other.
    m->settings.LinearFiltering = 0;
    m->settings.SharpFiltering = 1;
    launcher_toggle_linear_filtering(m);
    EXPECT_EQ(m->settings.SharpFiltering, 0);
    // Switching on with a strength of 0 fills in 50. The next two toggles switch off and on again,
    // and the 30 set in between is kept because it is not 0.
    launcher_toggle_scanlines(m);
    EXPECT_EQ(m->settings.ScanlineStrength, 50);
    launcher_toggle_scanlines(m);
    m->settings.ScanlineStrength = 30;
    launcher_toggle_scanlines(m);
    EXPECT_EQ(m->settings.ScanlineStrength, 30);
    // The zeroed setting means never set and counts as enabled, so the first toggle switches the
    // stylus off by storing -1.
    EXPECT_TRUE(launcher_virtual_stylus_enabled(m));
    launcher_toggle_virtual_stylus(m);
    EXPECT_FALSE(launcher_virtual_stylus_enabled(m));
}

TEST(LauncherOptions, RenderersAndShaderPresets) {
    LauncherModel *m = offered_model();
    // Neither host list: the profile's names, else Software and OpenGL.
    EXPECT_EQ(launcher_renderer_count(m), 2);
    EXPECT_STREQ(launcher_renderer_name(m, 0), "Software");
    EXPECT_STREQ(launcher_renderer_name(m, 5), "OpenGL");
    // This profile brings its own pair of names, with Software second, so the same index names a
    // different renderer than under the first profile.
    m->profile = &system_profiles[4];  // nes
    EXPECT_STREQ(launcher_renderer_name(m, 1), "Software");
    // Index 7 is clamped to 1, the last of the two choices. The id string stays empty, since there
    // is no host id list to copy from.
    launcher_select_renderer(m, 7);
    EXPECT_EQ(m->settings.RendererIndex, 1);
    EXPECT_STREQ(m->settings.Renderer, "");

    static const char *const ids[] = {"sdl", "opengl", "vulkan"};
    static const char *const names[] = {"SDL", "", "Vulkan"};
    m->renderer_ids = ids;
    m->renderer_names = names;
    m->renderer_count = 3;
    EXPECT_STREQ(launcher_renderer_name(m, 1), "opengl");  // an empty display name shows the id
    // Index 3 equals the count and is already past the end. With a host list the name is empty
    // there, not clamped to the last entry.
    EXPECT_STREQ(launcher_renderer_name(m, 3), "");
    launcher_select_renderer(m, 2);
    EXPECT_STREQ(m->settings.Renderer, "vulkan");
    EXPECT_STREQ(launcher_renderer_label(m), "Vulkan");
    // Setting a shader path also changes the output: method 2 is chosen and the renderer moves
    // from vulkan at index 2 to opengl at index 1. Index and id string must change together.
    launcher_set_shader_path(m, "crt.glslp");
    EXPECT_EQ(m->settings.OutputMethod, 2);
    EXPECT_EQ(m->settings.RendererIndex, 1);
    EXPECT_STREQ(m->settings.Renderer, "opengl");

    // One host id: the shader switches to choice 1 with no id to copy.
    m->renderer_count = 1;
    launcher_set_shader_path(m, "crt.glslp");
    EXPECT_EQ(m->settings.RendererIndex, 1);
    EXPECT_STREQ(m->settings.Renderer, "");
    // A host list with a count of 0 is not the same as no list. It gives no choices at all, while
    // null lists give the two fixed names.
    m->renderer_count = 0;
    EXPECT_FALSE(launcher_has_renderer_choice(m));
    EXPECT_EQ(launcher_renderer_count(m), 0);

    // Host names only: the label clamps, the name does not.
    m->renderer_ids = nullptr;
    m->renderer_count = 3;
    m->settings.RendererIndex = 9;
    // Index 9 is clamped to 2, the last of three names, for the label. launcher_renderer_name gets
    // the same 9 and returns an empty text.
    EXPECT_STREQ(launcher_renderer_label(m), "Vulkan");
    EXPECT_STREQ(launcher_renderer_name(m, 9), "");
    launcher_clear_shader_path(m);
    EXPECT_STREQ(m->settings.Shader, "");
}

// Without host lists the label shows the first of the two fixed names for
// an index below 0 and the second for one past the end.
TEST(LauncherOptions, RendererLabelWithoutHostListsClampsToTheFixedNames) {
    struct Case {
        const char *what;
        int profile, index;
        const char *label;
    } cases[] = {
        {"built-in names, -1", 0, -1, "Software"},
        {"built-in names, 2", 0, 2, "OpenGL"},
        {"profile names, -1", 4, -1, "Accelerated"},
        {"profile names, 1", 4, 1, "Software"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LauncherModel *m = offered_model();
        m->profile = &system_profiles[c.profile];
        // The index is written directly because launcher_select_renderer clamps an index past the
        // end, and these rows need the raw value to reach the label.
        m->settings.RendererIndex = c.index;
        EXPECT_STREQ(launcher_renderer_label(m), c.label);
    }
    // The name of an index keeps its own rule: anything but 0 is the second.
    EXPECT_STREQ(launcher_renderer_name(offered_model(), -1), "OpenGL");
}

TEST(LauncherOptions, InternalResolutionAndTextureFilterLists) {
    LauncherModel *m = offered_model();
    static const char *const names[] = {"1x", "2x", "4x"};
    static const int32_t ids[] = {1, 2, 4};
    // With no list set there is no position to report, hence -1.
    EXPECT_EQ(launcher_internal_resolution_index(m), -1);
    m->internal_resolution_row = 1;
    m->internal_resolution_names = names;
    m->internal_resolution_ids = ids;
    m->internal_resolution_count = 3;
    // The argument is a position in the list, but the stored value is the id at that position:
    // position 2 stores 4. Position 3 is past the end and is ignored, so the 4 stays.
    launcher_select_internal_resolution(m, 2);
    EXPECT_EQ(m->settings.InternalResolution, 4);
    launcher_select_internal_resolution(m, 3);
    EXPECT_EQ(m->settings.InternalResolution, 4);
    EXPECT_STREQ(launcher_internal_resolution_label(m), "4x");
    EXPECT_EQ(launcher_internal_resolution_index(m), 2);
    EXPECT_STREQ(launcher_internal_resolution_name(m, 5), "");

    static const char *const filters[] = {"Point", "Smooth"};
    static const int32_t filter_ids[] = {3, 7};
    m->texture_filter_names = filters;
    m->texture_filter_ids = filter_ids;
    m->texture_filter_count = 2;
    // 0 matches neither id, so the label falls back to the first entry. The first step then stores
    // that entry's id, 3, instead of skipping ahead to 7; the second step reaches 7.
    m->settings.TextureFilter = 0;
    EXPECT_STREQ(launcher_texture_filter_label(m), "Point");
    launcher_cycle_texture_filter(m);
    EXPECT_EQ(m->settings.TextureFilter, 3);
    launcher_cycle_texture_filter(m);
    EXPECT_STREQ(launcher_texture_filter_label(m), "Smooth");
}

// Collects the enumerator's labels into a vector and returns its result through count. The lambda
// captures nothing so that it can convert to a plain callback, and the vector travels through the
// user pointer. Each text is copied at once, so it need not outlive the callback.
std::vector<std::string> enumerate(LauncherModel *m, LauncherOptionStep step, LauncherOptionLabel label, int *count) {
    std::vector<std::string> out;
    *count = launcher_enumerate_option_labels(m, step, label, [](const char *text, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(text);
    }, &out);
    return out;
}

TEST(LauncherOptions, EnumeratorListsTheRingFromTheCurrentValue) {
    LauncherModel *m = offered_model();
    m->settings.AudioFreq = 44100;
    int n = 0;
    std::vector<std::string> labels = enumerate(m, launcher_cycle_sample_rate, launcher_sample_rate_label, &n);
    EXPECT_EQ(n, 4);
    // The list begins with the current rate and follows the cycler: 44100, 48000, then round to
    // 32040 and 32000. It ends before 44100 would appear a second time.
    EXPECT_EQ(labels, (std::vector<std::string>{"44100 Hz", "48000 Hz", "32040 Hz", "32000 Hz"}));
    EXPECT_EQ(m->settings.AudioFreq, 44100);  // the real model is untouched
    // The rates still change here but the label does not, and the listing ends after one entry. A
    // repeated label, not just a repeated value, is what stops it.
    labels = enumerate(m, launcher_cycle_sample_rate, [](const LauncherModel *) { return "same"; }, &n);
    EXPECT_EQ(n, 1);
    // Without a step function nothing is listed and the result is 0, even with a null callback.
    EXPECT_EQ(launcher_enumerate_option_labels(m, nullptr, launcher_sample_rate_label, nullptr, nullptr), 0);
}

TEST(LauncherOptions, PagesAndNetplayGates) {
    LauncherModel *m = offered_model();
    // Player 11 is clamped to 7, the highest slot the page accepts.
    launcher_open_controller_page(m, 11);
    EXPECT_EQ(m->page, LAUNCHER_PAGE_CONTROLLER);
    EXPECT_EQ(m->controller_player, 7);
    // The limit is 2 although player_count is 1, and it is also 2 without a model.
    EXPECT_EQ(launcher_netplay_max_players(m, 1), 2);
    EXPECT_EQ(launcher_netplay_max_players(nullptr, 0), 2);
    EXPECT_FALSE(launcher_media_ready_for_netplay(m));
    m->netplay_enabled = 1;
    EXPECT_TRUE(launcher_media_ready_for_netplay(m));
    m->profile = &system_profiles[1];  // psx: a disc must be recognised
    EXPECT_FALSE(launcher_media_ready_for_netplay(m));

    // Page callback: entering a netplay page and reaching the dashboard.
    static std::vector<std::pair<int, int>> calls;
    // The lambda can use this vector without a capture because it is static. It outlives the test
    // for the same reason, so it is cleared in case the test runs again in one process.
    calls.clear();
    m->page = 0;
    m->page_callback = [](int entered, int page) { calls.push_back({entered, page}); };
    // Three page changes give two calls: page 7 reports {1, 7}, page 1 reports nothing and page 0
    // reports {0, 0}.
    launcher_set_page(m, 7);
    launcher_set_page(m, 1);
    launcher_set_page(m, 0);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 7}, {0, 0}}));
    // Page 10 is out of range and is ignored, so the model stays on page 0.
    launcher_set_page(m, 10);
    EXPECT_EQ(m->page, 0);
}

TEST(LauncherOptions, MemcardSlotsAndSwitches) {
    LauncherModel *m = offered_model();
    // Slot 1 is switched on. Slot 2 does not exist, and toggling it must not disturb slot 1.
    launcher_toggle_memcard_slot(m, 1);
    launcher_toggle_memcard_slot(m, 2);
    EXPECT_EQ(m->settings.MemcardEnabled[1], 1);
    launcher_toggle_msu1(m);
    launcher_toggle_hq_spu(m);
    launcher_toggle_skip_fmv(m);
    launcher_toggle_rewind(m);
    // The four switches start at 0, so a sum of 4 shows that each toggle stored 1.
    EXPECT_EQ(m->settings.Msu1Enabled + m->settings.HqSpu + m->settings.SkipFmv + m->settings.RewindEnabled, 4);
    // A path that is too long is cut, not refused: 600 characters go in and 511 remain.
    std::string long_path(600, 'p');
    launcher_set_msu1_dir(m, long_path.c_str());
    EXPECT_EQ(std::strlen(m->settings.Msu1Dir), 511u);
    launcher_set_hd_pack_dir(m, nullptr);
    EXPECT_STREQ(m->settings.HdPackDir, "");
    static const char *const langs[] = {"English", "Japanese"};
    m->languages = langs;
    m->language_count = 2;
    // A negative index reads as the first language, and cycling goes on from there to the second.
    m->settings.Language = -3;
    EXPECT_STREQ(launcher_language_label(m), "English");
    launcher_cycle_language(m);
    EXPECT_STREQ(launcher_language_label(m), "Japanese");
}

}  // namespace
