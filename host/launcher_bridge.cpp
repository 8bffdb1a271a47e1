// Filling the launcher's two records from the host configuration and the
// title descriptor, and applying the edited settings afterwards. The host
// writes config.ini itself after the launcher has written its own keys, so
// every value the launcher may change and WriteConfigFile writes is read
// back here; otherwise the host would write its old value over the change.
#include "host/launcher_bridge.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "base/text.h"
#include "host/config.h"
#include "host/gamepad.h"
#include "host/input_keys.h"
#include "host/title_descriptor.h"
#include "host/video_backend.h"
#include "host/video_present.h"
#include "host/workdir.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/hotkey_map.h"
#include "mods/mod_runtime.h"
#include "romid/rom_identify.h"
#include "setup/setup_host.h"

namespace {

struct BridgeState {
    char subtitle[64];
    std::vector<LauncherKnownDump> dumps;  // replaced on each fill
    char shader[512];
    uint8_t sha256[32];
    bool keyboard_stand_in;  // player 1 was shown on the keyboard for want of a pad
    // The window scale the launcher's row starts from: the host's own in
    // game, else what the launcher reads from the config files itself, which
    // takes only 1..8 and so keeps config.ini's scale where
    // config.local.ini sets a larger one.
    int32_t window_scale_shown;
    bool window_scale_picked;  // the last run handed back another scale than it showed
    // The renderer entry the launcher's row starts from: one handed back as
    // shown is no choice of the player's (the list may lack the renderer
    // config.ini names, and then shows another).
    int32_t renderer_shown;
} g_bridge;

const char *const kBuiltinAspects[] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};
const char kAspectHelp[] =
    "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a square. Also "
    "controls pixel proportions in adaptive widescreen.";
const char kDefaultRomHint[] =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";

struct SystemRow {
    const char *ids[4];
    const char *stored_id;
    const char *name;
    const char *noun;
};

const SystemRow kSystems[] = {
    {{"psx", "ps1", "playstation"}, "psx", "PLAYSTATION", "Disc"},
    {{"snes", "sfc", "supernintendo"}, nullptr, "SUPER NINTENDO", "ROM"},
    {{"gba", "gameboyadvance"}, "gba", "GAME BOY ADVANCE", "ROM"},
    {{"n64", "nintendo64"}, "n64", "NINTENDO 64", "ROM"},
    {{"nes", "famicom", "nintendoentertainmentsystem"}, "nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM"},
    {{"genesis", "megadrive", "md", "segagenesis"}, "genesis", "SEGA GENESIS", "ROM"},
    {{"gbc", "gameboycolor", "cgb"}, "gbc", "GAME BOY COLOR", "ROM"},
    {{"gb", "gameboy", "dmg"}, "gb", "GAME BOY", "ROM"},
    {{"nds", "nintendods", "ds"}, "nds", "NINTENDO DS", "ROM"},
    {{"smsgg", "sms", "gg"}, nullptr, "MASTER SYSTEM", "ROM"},
    {{"vb", "virtualboy"}, nullptr, "VIRTUAL BOY", "ROM"},
};

// The Nintendo DS's two extra inputs: the stylus switch on T or the right
// stick's click, a tap on the left mouse button or the right shoulder; keys
// as scancodes (513 is the first mouse button), then the pad BindingCodes
// (button index + 1).
const char *const kDsExtraInputs[] = {"Virtual Stylus", "Virtual Stylus Tap"};
const int32_t kDsExtraInputBindings[] = {SDL_SCANCODE_T, 513, SDL_CONTROLLER_BUTTON_RIGHTSTICK + 1,
                                         SDL_CONTROLLER_BUTTON_RIGHTSHOULDER + 1};

void apply_console_flags(const SystemRow &row, LauncherDescriptor *d) {
    std::string_view name = row.name;
    if (name == "PLAYSTATION") {
        d->controller_type_choice = d->per_port_controller_types = 1;
        d->window_size_row = d->renderer_row = d->bios_required = d->vsync_row = 1;
        // The PlayStation's own rows: the movie filter, the texture filter
        // and stick dead zones in steps of 5.
        d->fmv_filter_row = d->texture_filter_row = d->deadzone_steps_of_5 = 1;
    } else if (name == "SUPER NINTENDO") {
        d->system_flag = 1;
    } else if (name == "GAME BOY ADVANCE") {
        d->player_count = 1;
        d->screen_model_row = d->bios_required = 1;
    } else if (name == "NINTENDO 64") {
        d->renderer_row = d->internal_resolution_row = d->antialiasing_row = 1;
    } else if (name == "NINTENDO ENTERTAINMENT SYSTEM") {
        d->integer_scaling_row = d->hd_textures_row = d->renderer_row = 1;
    } else if (name == "SEGA GENESIS") {
        d->controller_type_choice = d->per_port_controller_types = 1;
        d->system_flag = 1;
    } else if (name == "GAME BOY COLOR" || name == "GAME BOY") {
        d->player_count = 1;
        d->screen_model_row = 1;
    } else if (name == "NINTENDO DS") {
        d->player_count = 1;
        d->internal_resolution_row = d->antialiasing_row = d->bios_required = 1;
        d->extra_input_names = kDsExtraInputs;
        d->extra_input_count = 2;
        d->extra_input_default_bindings = kDsExtraInputBindings;
    }
}

const SystemRow *system_row(const char *id) {
    if (!id) return nullptr;
    for (const SystemRow &row : kSystems)
        for (const char *alias : row.ids)
            if (alias && !strcasecmp(alias, id)) return &row;
    return nullptr;
}

// Whether the id is one of the aliases of the console the table names so.
int system_is(const char *id, const char *name) {
    const SystemRow *row = system_row(id);
    return row && !std::strcmp(row->name, name);
}

// The output method and the VSync mode are named values on each side (the
// VSync modes also numbered differently); they cross here, and only here, in
// both directions, an unknown number becoming the default.
int32_t launcher_output(uint8_t output) {
    switch (output) {
    case OUTPUT_SDL_SOFTWARE: return LAUNCHER_OUTPUT_SDL_SOFTWARE;
    case OUTPUT_OPENGL: return LAUNCHER_OUTPUT_OPENGL;
    default: return LAUNCHER_OUTPUT_SDL;
    }
}

uint8_t host_output(int32_t output) {
    switch (output) {
    case LAUNCHER_OUTPUT_SDL_SOFTWARE: return OUTPUT_SDL_SOFTWARE;
    case LAUNCHER_OUTPUT_OPENGL: return OUTPUT_OPENGL;
    default: return OUTPUT_SDL;
    }
}

int32_t launcher_vsync(uint8_t vsync) {
    switch (vsync) {
    case VSYNC_ON: return LAUNCHER_VSYNC_ON;
    case VSYNC_OFF: return LAUNCHER_VSYNC_OFF;
    default: return LAUNCHER_VSYNC_ADAPTIVE;
    }
}

uint8_t host_vsync(int32_t vsync) {
    switch (vsync) {
    case LAUNCHER_VSYNC_OFF: return VSYNC_OFF;
    case LAUNCHER_VSYNC_ADAPTIVE: return VSYNC_ADAPTIVE;
    default: return VSYNC_ON;
    }
}

int percent_from_deadzone(int32_t value) { return (int)(((int64_t)value * 100 + 16383) / 32767); }
long long deadzone_from_percent(int percent) { return ((long long)percent * 32767 + 50) / 100; }

// A number the launcher hands back is taken as config.ini's line for its key
// would be: the reader's range, the value it uses in place of one outside it
// and its message, so the launcher cannot set what config.ini could not.
void apply_number(const char *section, const char *key, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", value);
    config_apply_value("launcher", section, key, text);
}

// Whether a pad is there for player 1: in game the host's own slot; before
// the game, whether SDL sees any joystick (SDL is not running yet, so its
// joystick part is started for the question and stopped again).
bool player1_pad_present(bool in_game) {
    if (in_game) return gamepad_connected(0);
    bool own = !SDL_WasInit(SDL_INIT_JOYSTICK);
    if (own && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
    bool any = SDL_NumJoysticks() > 0;
    if (own) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    return any;
}

// The source the configuration gives a player: its SourceP line, else the
// gamepad switch's (a gamepad player, or player 1 on the keyboard).
int32_t configured_source(int p) {
    const HostConfig &c = g_config;
    if (config_source_explicit(p)) return c.SourceP[p];
    return c.EnableGamepad[p] ? 2 : p == 0 ? 1 : 0;
}

void fill_settings(LauncherSettings *s, const TitleDescriptor *t) {
    std::memset(s, 0, sizeof *s);
    const HostConfig &c = g_config;
    s->OutputMethod = launcher_output(c.OutputMethod);
    s->WindowScale = c.WindowScale ? c.WindowScale : 2;
    s->Fullscreen = c.Fullscreen;
    s->IgnoreAspectRatio = c.IgnoreAspectRatio;
    s->LinearFiltering = c.LinearFiltering;
    s->EnableAudio = c.EnableAudio;
    s->AudioFreq = c.AudioFreq;
    s->Volume = c.Volume;
    for (int p = 0; p < 8; p++) {
        s->Source[p] = configured_source(p);
        s->Deadzone[p] = percent_from_deadzone(c.GamepadDeadzone);
    }
    s->SkipLauncher = c.SkipLauncher;
    s->DisplayAspect = c.DisplayAspect > 2 ? 0 : c.DisplayAspect;
    // The launcher picks its entry by id: hand it the id of the choice the
    // host resolved (Renderer, else OutputMethod, OpenGL for a shader).
    s->RendererIndex = renderer_choice_index();
    copy_text(s->Renderer, renderer_list_ids()[s->RendererIndex]);
    if (t && t->rewind_offered) {
        s->RewindDepth = c.RewindDepth;
        s->RewindInterval = c.RewindInterval;
        s->RewindEnabled = c.RewindEnabled;
    }
    if (t && t->shader_presets && c.Shader) std::snprintf(s->Shader, sizeof s->Shader, "%s", c.Shader);
    s->VSync = launcher_vsync(c.VSync);
    s->FrameBlend = c.FrameBlend;
    s->RunAhead = c.RunAhead;
    copy_text(s->PlayerName, c.PlayerName);
}

// The host's known-dump list (the title's rows and its own dump), row by
// row; none when the rows cannot be allocated.
void fill_known_dumps(LauncherDescriptor *d) {
    int count = 0;
    const KnownDump *rows = title_known_dumps(&count);
    g_bridge.dumps.clear();
    try {
        for (int i = 0; i < count; i++) {
            const KnownDump &k = rows[i];
            g_bridge.dumps.push_back(LauncherKnownDump{});
            LauncherKnownDump &row = g_bridge.dumps.back();
            row.name = k.name;
            row.sha256_text = k.sha256_text;
            row.sha1_text = k.sha1_text;
            row.crc32_text = k.crc32_text;
            row.supported = rom_catalog_entry_matches(&k);
            row.note = k.note;
        }
    } catch (const std::bad_alloc &) {
        g_bridge.dumps.clear();
    }
    d->known_dumps = g_bridge.dumps.empty() ? nullptr : g_bridge.dumps.data();
    d->known_dump_count = (int32_t)g_bridge.dumps.size();
}

// A gamepad player 1 without a pad plays on the keyboard (the frame loop's
// rule), so the launcher shows the keyboard as its source. Asked last, once
// the title's hook has run, so that a pad it attaches counts.
void fill_keyboard_stand_in(LauncherSettings *s, LauncherDescriptor *d, bool in_game) {
    g_bridge.keyboard_stand_in = s->Source[0] == 2 && !player1_pad_present(in_game);
    if (g_bridge.keyboard_stand_in) s->Source[0] = 1;
    if (d) d->player1_keyboard_stand_in = g_bridge.keyboard_stand_in;
}

// The launcher's naming callback: the runtime's header sentence for a file
// that matches no known dump.
int launcher_rom_header_callback(void *, const uint8_t *data, size_t size, char *text, size_t capacity) {
    return rom_describe_header(data, size, 0, text, capacity);
}

bool g_mods_loaded = false;

// The hotkeys panel reads the key map through the host's own rule.
const HotkeyMapProvider kHotkeyMap = {key_map_preview_rows};

}  // namespace

void launcher_bridge_set_mods_loaded(int loaded) { g_mods_loaded = loaded != 0; }

int launcher_descriptor_set_system(const char *system_id, LauncherDescriptor *d) {
    if (!d) return 0;
    d->system_id = nullptr;
    d->media_noun = "ROM";
    const SystemRow *row = system_row(system_id);
    if (!row) return 0;
    d->system_id = row->stored_id;
    d->system_display_name = row->name;
    d->media_noun = row->noun;
    apply_console_flags(*row, d);
    return 1;
}

int system_is_gb(const char *id) { return system_is(id, "GAME BOY"); }
int system_is_gbc(const char *id) { return system_is(id, "GAME BOY COLOR"); }
int system_is_genesis(const char *id) { return system_is(id, "SEGA GENESIS"); }
int system_is_nds(const char *id) { return system_is(id, "NINTENDO DS"); }
int system_is_nes(const char *id) { return system_is(id, "NINTENDO ENTERTAINMENT SYSTEM"); }
int system_is_psx(const char *id) { return system_is(id, "PLAYSTATION"); }
int system_is_snes(const char *id) { return system_is(id, "SUPER NINTENDO"); }

void launcher_fill_records(LauncherSettings *settings, LauncherDescriptor *d, const char *config_path, int in_game) {
    const TitleDescriptor *t = host_title();
    renderer_list_build();
    controls_set_hotkey_map(&kHotkeyMap);
    if (settings) fill_settings(settings, t);
    if (!d) {
        if (settings) fill_keyboard_stand_in(settings, nullptr, in_game != 0);
        return;
    }
    std::memset(d, 0, sizeof *d);
    launcher_descriptor_set_system("snes", d);
    if (t) {
        d->title = t->display_name;
        if (t->region && *t->region) {
            std::string subtitle = std::string("(") + t->region + ")";
            copy_text(g_bridge.subtitle, subtitle.c_str());
            d->subtitle = g_bridge.subtitle;
        }
        uint32_t crc = 0;
        if (descriptor_parse_rom_identity(g_bridge.sha256, &crc)) {
            d->expected_crc32 = crc;
            d->identity_present = 1;
            d->expected_sha256 = g_bridge.sha256;
        }
        d->accepted_ids = t->accepted_ids;
        d->accepted_id_count = t->accepted_ids ? t->accepted_id_count : 0;
        if (t->launcher_system_flag) d->system_flag = t->launcher_system_flag;
        d->player_count = t->player_count < 1 ? 1 : t->player_count;
        d->msu1_offered = t->msu1_offered;
        d->battery_save_path = in_game ? nullptr : t->battery_save_path;
        if (t->aspect_names && t->aspect_count > 0) {
            d->aspect_names = t->aspect_names;
            d->aspect_count = t->aspect_count;
            d->aspect_label = t->aspect_label ? t->aspect_label : "Aspect ratio";
            d->aspect_help = t->aspect_help;
        } else if (t->display_aspect_option) {
            d->aspect_names = kBuiltinAspects;
            d->aspect_count = 3;
            d->aspect_label = "Display aspect";
            d->aspect_help = kAspectHelp;
            d->display_aspect_row = 1;
        }
        d->rewind_offered = t->rewind_offered != 0;
        d->shader_presets_offered = t->shader_presets;
        d->ingame_launcher_offered = t->ingame_launcher != 0;
        d->rom_hint = t->rom_hint && *t->rom_hint ? t->rom_hint : kDefaultRomHint;
        fill_known_dumps(d);
        d->mod_provider = t->mod_provider_hook ? t->mod_provider_hook() : nullptr;
    }
    d->name_media_cb = launcher_rom_header_callback;
    d->name_media_ctx = nullptr;
    if (!d->mod_provider && g_mods_loaded) d->mod_provider = snes_mod_runtime_launcher_provider_c();
    d->config_ini_path = config_path && *config_path ? config_path : "config.ini";
    // The launcher edits the keybinds.ini the host reads, beside the executable.
    static char keybinds_ini[1024];
    if (exe_dir_join("keybinds.ini", keybinds_ini, sizeof keybinds_ini)) d->keybinds_ini_path = keybinds_ini;
    d->renderer_row = 1;
    d->renderer_names = renderer_list_labels();
    d->renderer_ids = renderer_list_ids();
    d->renderer_count = renderer_list_count();
    d->vsync_row = 1;
    d->frame_blend_row = 1;
    d->run_ahead_row = 1;
    // This title offers no internal resolutions, texture filters, screen
    // layouts or languages, no solar sensor (a Game Boy Advance cartridge's),
    // and without netplay no view sizes and no netplay-page notice: the
    // zeroed record leaves those lists empty and the flag 0, so the launcher
    // hides their rows.
    d->launched_in_game = in_game != 0;
    if (in_game) d->window_scale_largest = window_scale_largest();
    // Before the game has a window the launcher works out the largest
    // scale from the display itself, with the window's size at scale 1.
    int base_w = 0, base_h = 0;
    if (!(g_config.WindowSize[0] && g_config.WindowSize[1]) && window_scale_base(&base_w, &base_h)) {
        d->window_base_width = base_w;
        d->window_base_height = base_h;
    }
    if (!in_game) setup_host_attach(d, t ? t->display_name : nullptr);
    if (t && t->launcher_hook) t->launcher_hook(d);
    if (settings) fill_keyboard_stand_in(settings, d, in_game != 0);
    if (settings && in_game) {
        // The Window scale row shows the window's scale as it is: a size
        // step leaves the window at another scale than the chosen one gives
        // (the smaller of it and the largest the display holds); picking
        // the chosen scale then brings that back.
        const int now = window_scale_now(), largest = d->window_scale_largest;
        const int given = largest >= 1 && settings->WindowScale > largest ? largest : settings->WindowScale;
        if (now >= 1 && now != given) settings->WindowScale = now;
    }
    if (settings) {
        LauncherSettings shown = *settings;
        if (!in_game) config_ini_import(&shown, d);
        g_bridge.window_scale_shown = shown.WindowScale;
        // The launcher's row starts at the entry whose id the shown
        // Renderer names (any case), else at the first.
        g_bridge.renderer_shown = 0;
        for (int i = 0; i < renderer_list_count(); i++)
            if (!strcasecmp(renderer_list_ids()[i], shown.Renderer)) {
                g_bridge.renderer_shown = i;
                break;
            }
    }
}

int launcher_window_scale_picked(void) { return g_bridge.window_scale_picked; }

void launcher_apply_settings(const LauncherSettings *s, const char *config_path) {
    if (!s) return;
    const TitleDescriptor *t = host_title();
    HostConfig &c = g_config;
    c.OutputMethod = host_output(s->OutputMethod);
    // A scale the player left as the row showed it keeps the host's own,
    // which config.local.ini may set beyond what the launcher reads.
    g_bridge.window_scale_picked = s->WindowScale != g_bridge.window_scale_shown;
    if (g_bridge.window_scale_picked) apply_number("Graphics", "WindowScale", s->WindowScale);
    apply_number("Graphics", "Fullscreen", s->Fullscreen);
    c.IgnoreAspectRatio = s->IgnoreAspectRatio != 0;
    c.LinearFiltering = s->LinearFiltering != 0;
    // The launcher's audio switch is read back like every other setting, so
    // "audio off" chosen there is not turned on again when the host writes.
    c.EnableAudio = s->EnableAudio != 0;
    apply_number("Sound", "AudioFreq", s->AudioFreq);
    apply_number("Sound", "Volume", s->Volume);
    int players = 2;
    if (t && t->player_count > 2) players = t->player_count > 8 ? 8 : t->player_count;
    for (int p = 0; p < players; p++) {
        // Player 1 left on the keyboard it was shown for want of a pad stays
        // a gamepad player: the keyboard plays until a pad is plugged in,
        // which then takes the player over.
        bool stand_in = p == 0 && g_bridge.keyboard_stand_in && s->Source[0] == 1;
        int32_t before = configured_source(p), source = stand_in ? 2 : s->Source[p];
        char key[sizeof "SourceP-2147483648"];
        std::snprintf(key, sizeof key, "SourceP%d", p + 1);
        const bool pending = config_row_pending("Controller", key);
        apply_number("Controller", key, source);
        // The launcher is handed the source the rows give (a gamepad switch
        // stands for an absent SourceP row): one handed back as it came is
        // no change, so the row is filled in only where config.ini lacks it
        // and a line written meanwhile stays; a change of this run's own
        // that a held write kept stays a change. The gamepad switch follows
        // a source the player changed.
        if (source == before) {
            if (!pending) config_row_unchanged("Controller", key);
        } else if (c.SourceP[p] == source) {
            c.EnableGamepad[p] = source == 2;
        }
        gamepad_set_preferred(p, s->Source[p] == 2 ? s->PadIndex[p] : 0);
    }
    apply_number("GamepadMap", "GamepadDeadzone", deadzone_from_percent(s->Deadzone[0]));
    c.SkipLauncher = s->SkipLauncher != 0;
    if (t && t->display_aspect_option && !(t->aspect_names && t->aspect_count > 0))
        c.DisplayAspect = (uint8_t)(s->DisplayAspect >= 3 || s->DisplayAspect < 0 ? 0 : s->DisplayAspect);
    if (t && t->rewind_offered) {
        if (s->RewindDepth > 0) apply_number("Rewind", "Depth", s->RewindDepth);
        if (s->RewindInterval > 0) apply_number("Rewind", "Interval", s->RewindInterval);
        c.RewindEnabled = s->RewindEnabled != 0;
    }
    if (t && t->shader_presets) {
        std::snprintf(g_bridge.shader, sizeof g_bridge.shader, "%s", s->Shader);
        c.Shader = g_bridge.shader[0] ? g_bridge.shader : nullptr;
    }
    c.VSync = host_vsync(s->VSync);
    c.FrameBlend = s->FrameBlend != 0;
    apply_number("General", "RunAhead", s->RunAhead);
    copy_text(c.PlayerName, s->PlayerName);
    const bool renderer_pending = config_row_pending("Graphics", "Renderer");
    renderer_apply_choice(s->RendererIndex);
    if (s->RendererIndex == g_bridge.renderer_shown && !renderer_pending) config_row_unchanged("Graphics", "Renderer");
    WriteConfigFile(config_path);
    key_map_reload(config_path);
    gamepad_map_reload(config_path);
}
