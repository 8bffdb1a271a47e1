// The console profile catalogue: one constant record per console the
// launcher can serve, and the choice of one from the descriptor's system
// name. This title names the SNES; the others are reached only by name.

#include <cstddef>

#include "launcher/core/launcher_model.h"

namespace {

// Holds one constant record per console and chooses among them for a launcher descriptor. The
// small arrays come first and the records point into them, so everything lives as long as the
// program and a returned profile can be kept without copying. Button, pattern and screen lists
// carry their length in a count field, while panel lists end in a null pointer. The lookup goes
// from a name to an index to a record, which ties the order of the index enum to the order of the
// records. It tries the name, then the descriptor's capabilities, and settles on the SNES record
// otherwise.
const ProfileButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},  {"A", 4},       {"B", 5},
                                      {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},      {"Start", 10}, {"Select", 11}};
// Ids equal positions in each of these button lists, but the same id means different buttons on
// different consoles: 4 is Triangle here, A on the SNES and D-Pad Up on the N64. Ids are therefore
// meaningful only together with their profile.
const ProfileButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},         {"Left", 2},           {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},        {"Square", 7},         {"L1", 8},             {"L2", 9},
    {"R1", 10},          {"R2", 11},          {"L3", 12},            {"R3", 13},            {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},  {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23}};
const ProfileButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                     {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
const ProfileButton kN64Buttons[] = {
    {"A", 0},          {"B", 1},            {"Z", 2},          {"Start", 3},        {"D-Pad Up", 4},    {"D-Pad Down", 5},
    {"D-Pad Left", 6}, {"D-Pad Right", 7},  {"L", 8},          {"R", 9},            {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12},    {"C-Right", 13},     {"Stick Up", 14},  {"Stick Down", 15},  {"Stick Left", 16}, {"Stick Right", 17}};
// The gb and gbc records use this list too, so a change here reaches three consoles.
const ProfileButton kNesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                     {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const ProfileButton kGenesisButtons[] = {{"Up", 0}, {"Down", 1},  {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
                                         {"C", 6},  {"Start", 7}, {"X", 8},    {"Y", 9},     {"Z", 10}, {"Mode", 11}};
// Two direction pads share the list: ids 0 to 3 are the left one and 4 to 7 the right one, each in
// the order up, down, left, right.
const ProfileButton kVbButtons[] = {{"Left Up", 0},   {"Left Down", 1},   {"Left Left", 2},   {"Left Right", 3},
                                    {"Right Up", 4},  {"Right Down", 5},  {"Right Left", 6},  {"Right Right", 7},
                                    {"A", 8},         {"B", 9},           {"L", 10},          {"R", 11},
                                    {"Start", 12},    {"Select", 13}};

// Bindings-grid rows, listed column by column.
const int32_t kSnesLayout[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Holds button ids for a grid of 3 columns by 6 rows. The first six fill column one (D-Pad Up,
// Down, Left, Right, A, B), the next six column two (Z, Start and the four stick directions), the
// last six column three (the C buttons, L, R). Each of the 18 ids appears once, and the length
// must stay equal to layout_columns times layout_rows in the record.
const int32_t kN64Layout[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};

// The counts fit the order of kGenesisButtons: its first 8 entries, Up to Start, make up the
// 3-button pad, and all 12 the 6-button pad. Moving X, Y, Z or Mode ahead of Start would break
// that match.
const ProfileControllerType kGenesisTypes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// The closing null is the only mark of the end, as the record holds no count for panels. New panel
// names go before it.
const char *const kDashBasic[] = {"game", "controller", nullptr};
const char *const kDashPsx[] = {"game", "controller", "save", nullptr};
const char *const kDashN64[] = {"game", "controller", "tpak", nullptr};
const char *const kDashNds[] = {"game", "controller", "identity", nullptr};

// Records that set a hotkey_mask use a settings list with "hotkeys" in it, and records that leave
// the mask at zero use one without. Keep the two in step when giving a console another list.
const char *const kSetVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char *const kSetPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
// The only settings list with a "solar" panel, used by the gba record alone.
const char *const kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char *const kSetVideoAudio[] = {"video", "audio", nullptr};
const char *const kSetVideoAudioSystem[] = {"video", "audio", "system", nullptr};
const char *const kSetNds[] = {"video", "audio", "input", nullptr};

const char *const kControllerPanels[] = {"controller_config", nullptr};

const char *const kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// Shared by gb and gbc, which both take its length of 7 through count_of. Adding a name here
// lengthens the choice on both consoles.
const char *const kGbScreens[] = {"DMG",           "Game Boy Pocket", "Game Boy Light", "Black & White",
                                  "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};

const char *const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
// The pattern "*.bin" also stands in the GBA, Genesis and Virtual Boy lists, so a file's extension
// alone does not tell which console it belongs to.
const char *const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char *const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char *const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char *const kNesPatterns[] = {"*.nes"};
const char *const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
// Both Game Boy records use these patterns, so either one accepts .gb and .gbc files; only their
// filter labels differ.
const char *const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const kNdsPatterns[] = {"*.nds", "*.srl"};
const char *const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// SystemProfile has no count field for renderer names and this list has no closing null, so its
// length of two has to be known by whoever reads it.
const char *const kNesRenderers[] = {"Accelerated", "Software"};

// The length is taken from the array's type at compile time, so kSnesPatterns gives 4 and the
// count follows when an entry is added. A plain pointer does not compile here, which rules out
// counting the wrong thing.
template <typename T, size_t N>
constexpr int32_t count_of(const T (&)[N]) {
    return static_cast<int32_t>(N);
}

// Which entry of system_profiles each name selects; the first equal name
// decides, so "GAME BOY COLOR" is tried before "GAME BOY".
struct NameToProfile {
    // Compared as a whole name without regard to ASCII case; a name that merely begins with this
    // text does not match.
    const char *name;
    int index;
};
// Each value is a position in system_profiles, from kSnes at 0 to kSmsgg at 10. Inserting or
// moving a record means making the same change here, or names would select the wrong console
// without any compile error.
enum { kSnes, kPsx, kGba, kN64, kNes, kGenesis, kGb, kGbc, kNds, kVb, kSmsgg };
// Several names may lead to one record: "NINTENDO", "FAMICOM" and "FAMICOM DISK SYSTEM" all select
// nes. The system_name in a record is not searched, so a new console needs an entry here to be
// found by name.
const NameToProfile kNames[] = {
    {"PLAYSTATION", kPsx},
    {"SUPER NINTENDO", kSnes},
    {"NINTENDO 64", kN64},
    {"SEGA GENESIS", kGenesis},
    {"GENESIS", kGenesis},
    {"GAME BOY ADVANCE", kGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", kNes},
    {"NINTENDO", kNes},
    {"FAMICOM", kNes},
    {"FAMICOM DISK SYSTEM", kNes},
    {"GAME BOY COLOR", kGbc},
    {"GAME BOY", kGb},
    {"NINTENDO DS", kNds},
    {"MASTER SYSTEM", kSmsgg},
    {"VIRTUAL BOY", kVb},
};

bool equal_ignoring_ascii_case(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // Only the letters a to z are folded, without the C locale, so the result does not depend
        // on the user's language settings. Other bytes must match exactly.
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        // This also ends the walk when one name is shorter: "Game Boy" against "GAME BOY COLOR"
        // compares a terminator with a space at the ninth character and fails, so neither string
        // is read past its end.
        if (x != y) return false;
        // Both characters are equal here, so a zero means both names ended together.
        if (!x) return true;
    }
}

}  // namespace

// Fields a record does not name are zero or null: smsgg has no file patterns and a count of 0, and
// nds has no hotkey mask. Readers have to expect that. The named fields must keep the order of
// their declaration in SystemProfile. kSnesButtons serves snes, nds and smsgg, so editing it
// changes all three.
extern "C" const SystemProfile system_profiles[SYSTEM_PROFILE_COUNT] = {
    {.id = "snes", .system_name = "SUPER NINTENDO", .buttons = kSnesButtons, .button_count = count_of(kSnesButtons),
     .pad_image = "pad.tga", .max_players = 2, .key_slots = 1, .pad_column = 1, .button_layout = kSnesLayout,
     .layout_columns = 3, .layout_rows = 4, .save_kind = 1, .memcard_slots = 1, .hotkey_mask = 0xC7FF,
     .dashboard_panels = kDashBasic, .settings_panels = kSetVideoAudioHotkeys, .controller_panels = kControllerPanels,
     .file_patterns = kSnesPatterns, .file_pattern_count = count_of(kSnesPatterns),
     .file_filter_label = "SNES ROM (.sfc .smc .fig .swc)"},
    {.id = "psx", .system_name = "PLAYSTATION", .buttons = kPsxButtons, .button_count = count_of(kPsxButtons),
     .pad_image = "pad.tga", .pad_image_analog = "pad_analog.tga", .pad_image_digital = "pad_digital.tga",
     .max_players = 8, .key_slots = 2, .save_kind = 2, .memcard_slots = 2, .disc_media = 1, .hotkey_mask = 0x2C391,
     .dashboard_panels = kDashPsx, .settings_panels = kSetPsx, .controller_panels = kControllerPanels,
     .file_patterns = kPsxPatterns, .file_pattern_count = count_of(kPsxPatterns),
     .file_filter_label = "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)", .fixed_audio_rate = 1,
     .brand_image = "brand_psx.tga"},
    {.id = "gba", .system_name = "GAME BOY ADVANCE", .buttons = kGbaButtons, .button_count = count_of(kGbaButtons),
     .pad_image = "pad_gba.tga", .max_players = 1, .key_slots = 1, .save_kind = 1, .memcard_slots = 1,
     .hotkey_mask = 0x3F5, .dashboard_panels = kDashBasic, .settings_panels = kSetGba,
     .controller_panels = kControllerPanels, .screen_models = kGbaScreens, .screen_model_count = count_of(kGbaScreens),
     .file_patterns = kGbaPatterns, .file_pattern_count = count_of(kGbaPatterns),
     .file_filter_label = "Game Boy Advance ROM (.gba)"},
    {.id = "n64", .system_name = "NINTENDO 64", .buttons = kN64Buttons, .button_count = count_of(kN64Buttons),
     .pad_image = "pad_n64.tga", .max_players = 4, .key_slots = 1, .pad_column = 1, .button_layout = kN64Layout,
     .layout_columns = 3, .layout_rows = 6, .accessory_per_player = 1, .save_kind = 1, .memcard_slots = 1,
     .dashboard_panels = kDashN64, .settings_panels = kSetVideoAudio, .controller_panels = kControllerPanels,
     .file_patterns = kN64Patterns, .file_pattern_count = count_of(kN64Patterns),
     .file_filter_label = "N64 ROM (.z64 .n64 .v64)", .wordmark_image = "wordmark_n64.tga"},
    {.id = "nes", .system_name = "NINTENDO ENTERTAINMENT SYSTEM", .buttons = kNesButtons,
     .button_count = count_of(kNesButtons), .pad_image = "pad_nes.tga", .max_players = 4, .key_slots = 1,
     .save_kind = 1, .memcard_slots = 1, .dashboard_panels = kDashBasic, .settings_panels = kSetVideoAudioSystem,
     .controller_panels = kControllerPanels, .file_patterns = kNesPatterns,
     .file_pattern_count = count_of(kNesPatterns), .file_filter_label = "NES ROM (.nes)",
     .renderer_names = kNesRenderers, .fixed_audio_rate = 1, .brand_image = "brand_nes.tga"},
    {.id = "genesis", .system_name = "SEGA GENESIS", .buttons = kGenesisButtons,
     .button_count = count_of(kGenesisButtons), .pad_image = "pad_genesis.tga", .max_players = 4, .key_slots = 1,
     .controller_types = kGenesisTypes, .controller_type_count = count_of(kGenesisTypes), .pad_column = 1,
     .save_kind = 1, .memcard_slots = 1, .dashboard_panels = kDashBasic, .settings_panels = kSetVideoAudio,
     .controller_panels = kControllerPanels, .file_patterns = kGenesisPatterns,
     .file_pattern_count = count_of(kGenesisPatterns), .file_filter_label = "Sega Genesis ROM (.bin/.md/.gen/.smd)",
     .brand_image = "brand_genesis.tga"},
    {.id = "gb", .system_name = "GAME BOY", .buttons = kNesButtons, .button_count = count_of(kNesButtons),
     .pad_image = "pad_gb.tga", .max_players = 1, .key_slots = 2, .save_kind = 1, .memcard_slots = 1,
     .dashboard_panels = kDashBasic, .settings_panels = kSetVideoAudioSystem, .controller_panels = kControllerPanels,
     .screen_models = kGbScreens, .screen_model_count = count_of(kGbScreens), .file_patterns = kGbPatterns,
     .file_pattern_count = count_of(kGbPatterns), .file_filter_label = "Game Boy ROM (.gb/.gbc)",
     .brand_image = "brand_gb.tga"},
    {.id = "gbc", .system_name = "GAME BOY COLOR", .buttons = kNesButtons, .button_count = count_of(kNesButtons),
     .pad_image = "pad_gbc.tga", .max_players = 1, .key_slots = 2, .save_kind = 1, .memcard_slots = 1,
     .dashboard_panels = kDashBasic, .settings_panels = kSetVideoAudioSystem, .controller_panels = kControllerPanels,
     .screen_models = kGbScreens, .screen_model_count = count_of(kGbScreens), .file_patterns = kGbPatterns,
     .file_pattern_count = count_of(kGbPatterns), .file_filter_label = "Game Boy Color ROM (.gbc/.gb)",
     .brand_image = "brand_gbc.tga"},
    {.id = "nds", .system_name = "NINTENDO DS", .buttons = kSnesButtons, .button_count = count_of(kSnesButtons),
     .pad_image = "pad_nds.tga", .max_players = 1, .key_slots = 1, .save_kind = 0, .memcard_slots = 0,
     .dashboard_panels = kDashNds, .settings_panels = kSetNds, .controller_panels = kControllerPanels,
     .file_patterns = kNdsPatterns, .file_pattern_count = count_of(kNdsPatterns),
     .file_filter_label = "Nintendo DS ROM (.nds .srl)", .fixed_audio_rate = 1, .brand_image = "brand_nds.tga"},
    {.id = "vb", .system_name = "VIRTUAL BOY", .buttons = kVbButtons, .button_count = count_of(kVbButtons),
     .pad_image = "pad.tga", .max_players = 4, .key_slots = 1, .pad_column = 1, .save_kind = 1, .memcard_slots = 1,
     .hotkey_mask = 0x7FF, .dashboard_panels = kDashBasic, .settings_panels = kSetVideoAudioHotkeys,
     .controller_panels = kControllerPanels, .file_patterns = kVbPatterns, .file_pattern_count = count_of(kVbPatterns),
     .file_filter_label = "Virtual Boy ROM (.vb .vboy .bin)"},
    {.id = "smsgg", .system_name = "MASTER SYSTEM", .buttons = kSnesButtons, .button_count = count_of(kSnesButtons),
     .pad_image = "pad.tga", .max_players = 2, .key_slots = 1, .save_kind = 0, .memcard_slots = 0,
     .hotkey_mask = 0x7FF, .dashboard_panels = kDashBasic, .settings_panels = kSetVideoAudioHotkeys,
     .controller_panels = kControllerPanels},
};

const SystemProfile *system_profile_for_name(const LauncherDescriptor *descriptor) {
    // A missing descriptor gets the SNES record, so callers can use the result without a null
    // test.
    if (!descriptor) return &system_profiles[kSnes];
    const char *name = descriptor->system_display_name;
    // A recognised name outranks the capabilities below: "Super Nintendo" selects snes even when
    // the descriptor also has a renderer row. A null or empty name skips the search.
    if (name && *name)
        for (const NameToProfile &entry : kNames)
            if (equal_ignoring_ascii_case(name, entry.name)) return &system_profiles[entry.index];
    // An unnamed or unknown console: the capabilities only a disc console
    // offers pick the PlayStation record.
    if (descriptor->controller_type_choice || descriptor->window_size_row || descriptor->renderer_row ||
        descriptor->internal_resolution_row || descriptor->bios_required)
        return &system_profiles[kPsx];
    // Reached when the name is absent or unknown and none of the five capabilities is set.
    return &system_profiles[kSnes];
}
