// The launcher's frame loop: ImGui over SDL 2 and OpenGL 3, the texture
// set, fonts rebuilt when the scale changes, gamepad slots, the debug
// script, the launch-preparation job with its automatic check, and the
// settling of the action when the loop ends. The caller's
// ImGui context is restored before returning, so the in-game launcher leaves
// the host's own context as it was.
#include "launcher/core/launcher_backend.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/core/binding_capture.h"
#include "launcher/core/controls.h"
#include "launcher/core/dbg_script.h"
#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/frame_pacing.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launch_prep.h"
#include "launcher/core/text_input.h"
#include "launcher/core/ui_support.h"
#include "platform/platform.h"

LauncherTextureSet g_launcher_textures;

namespace {

const LauncherPageOps *g_page_ops;

LauncherTexture load_image(const std::string &name) { return texture_load(ui_resolve_asset_path(name.c_str()).c_str()); }

// A 24-bit TGA gets its first pixel's colour as the transparent key.
bool tga_is_32_bit(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char header[18];
    bool ok = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    return ok && header[16] == 32;
}

void load_textures(const LauncherModel *model) {
    LauncherTextureSet &t = g_launcher_textures;
    t = LauncherTextureSet{};
    const SystemProfile *p = model->profile;
    t.box_art = load_image(model->box_art_path && *model->box_art_path ? model->box_art_path : "assets/img/boxart.tga");
    std::string pad = ui_resolve_asset_path(
        (std::string("assets/img/") + (p && p->pad_image ? p->pad_image : "pad.tga")).c_str());
    t.pad = tga_is_32_bit(pad) ? texture_load(pad.c_str()) : texture_load_colorkey(pad.c_str(), 24);
    if (p && p->pad_image_analog) t.pad_analog = load_image(std::string("assets/img/") + p->pad_image_analog);
    if (p && p->pad_image_digital) t.pad_digital = load_image(std::string("assets/img/") + p->pad_image_digital);
    const char *brand = p && p->brand_image ? p->brand_image : "brand_mark.tga";
    if (*brand) t.brand = load_image(std::string("assets/img/") + brand);
    if (p && p->wordmark_image) t.wordmark = load_image(std::string("assets/img/") + p->wordmark_image);
    if (model->profile && model->profile->accessory_per_player) {
        static const char *const kCarts[] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                             "cart_green.tga"};
        for (int i = 0; i < 5; i++) t.carts[i] = load_image(std::string("assets/img/") + kCarts[i]);
        t.tpak_empty = load_image("assets/img/tpak_empty.tga");
    }
    t.verdict_ok = load_image("assets/img/verdict_ok.tga");
    t.verdict_warn = load_image("assets/img/verdict_warn.tga");
    t.verdict_bad = load_image("assets/img/verdict_bad.tga");
    t.verdict_none = load_image("assets/img/verdict_none.tga");
    t.memcard = load_image("assets/img/memcard.tga");
    if (!flag_atlas_load(ui_resolve_asset_path("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[pzr] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void destroy_textures() {
    LauncherTextureSet &t = g_launcher_textures;
    LauncherTexture *all[] = {&t.box_art, &t.pad,      &t.pad_analog, &t.pad_digital, &t.brand,
                              &t.wordmark, &t.carts[0], &t.carts[1],   &t.carts[2],    &t.carts[3],
                              &t.carts[4], &t.tpak_empty, &t.verdict_ok, &t.verdict_warn, &t.verdict_bad,
                              &t.verdict_none, &t.memcard};
    for (LauncherTexture *tex : all) texture_destroy(tex);
    flag_atlas_unload();
}

int smoke_frame_limit() {
    const char *text = std::getenv("QZL_SMOKE_FRAMES");
    if (!text || !*text) return 0;
    int n = std::atoi(text);
    return n > 0 ? n : 0;
}

bool is_pad_button_press(const SDL_Event &e) {
    return e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN;
}

void scale_mouse_event(SDL_Event &e, float ratio) {
    if (ratio == 1.0f || ratio <= 0.0f) return;
    if (e.type == SDL_MOUSEMOTION) {
        e.motion.x = (int)(e.motion.x / ratio);
        e.motion.y = (int)(e.motion.y / ratio);
        e.motion.xrel = (int)(e.motion.xrel / ratio);
        e.motion.yrel = (int)(e.motion.yrel / ratio);
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        e.button.x = (int)(e.button.x / ratio);
        e.button.y = (int)(e.button.y / ratio);
    }
}

// The controls model matches the attached pads to players each frame (each
// variant does nothing for other consoles); at the end of a run that starts
// the game the PlayStation assignments are stored.
void match_pads_to_players(LauncherModel *model, const LauncherGamepadInfo *pads, int count, bool store) {
    ControlsConnectedPad connected[8];
    if (count > 8) count = 8;
    for (int i = 0; i < count; i++) connected[i] = {(int32_t)pads[i].id, pads[i].name, pads[i].guid};
    if (store) return controls_psx_auto_assign(model, connected, count);
    controls_psx_refresh_pads(model, connected, count);
    controls_snes_auto_assign(model, connected, count);
}

// The direction capture's progress: which capture it watches and whether
// that capture's pad has been idle once.
struct DirectionCapture {
    int32_t action = -1, step = -1;
    bool released = false;
} g_direction;

const char *const kFontPaths[4] = {"assets/fonts/LatoLatin-Regular.ttf", "assets/fonts/NotoSansJP-Subset.ttf",
                                   "assets/fonts/NotoSansSymbols2-Regular.ttf", "assets/fonts/OpenMoji-black-glyf.ttf"};

}  // namespace

void backend_set_page_ops(const LauncherPageOps *ops) { g_page_ops = ops; }

void backend_psx_direction_capture(LauncherModel *model) {
    const BindingCapture &c = model->capture;
    bool waiting = model->profile && model->profile->id && !std::strcmp(model->profile->id, "psx") && c.active &&
                   c.by_pad && !c.assist_mode && c.action >= 0 && c.action <= 3;
    if (!waiting) {
        g_direction = DirectionCapture{};
        return;
    }
    if (c.action != g_direction.action || c.automap_step != g_direction.step)
        g_direction = DirectionCapture{c.action, c.automap_step, false};
    int p = model->controller_player < 0 ? 0 : model->controller_player > 7 ? 7 : model->controller_player;
    uint32_t id = 0;
    if (model->settings.PadIndex[p] > 0)
        id = (uint32_t)(model->settings.PadIndex[p] - 1);
    else if (model->settings.Source[p] != 2 || !launcher_gamepad_id_for_guid(model->settings.Guid[p], &id))
        return;
    if (launcher_gamepad_slot(id) < 0) return;
    // A press held since before the capture began never binds.
    if (!g_direction.released) {
        g_direction.released = launcher_gamepad_is_idle(id);
        return;
    }
    int button = SDL_CONTROLLER_BUTTON_DPAD_UP + c.action;
    if (!(launcher_gamepad_button_mask(id) & (1u << button))) return;
    controls_set_pad_source(model, p + 1, c.action, 1, button, 0);
    if (c.automap_active)
        launcher_automap_step(model);
    else
        launcher_capture_cancel(model);
    g_direction = DirectionCapture{};
}

namespace {

// A capture or an automatic mapping run waits for the pad's presses.
bool pad_listening(const LauncherModel *model) {
    return binding_capture_waiting(model) || model->capture.automap_active || g_generic_automap.next >= 0;
}

bool all_pads_idle(const LauncherGamepadInfo *pads, int count) {
    for (int i = 0; i < count; i++)
        if (!launcher_gamepad_is_idle(pads[i].id)) return false;
    return true;
}

}  // namespace

// The back end polls the first pad's buttons for navigation itself, so a
// press that a capture swallows as an event would still move the focus or
// press a control: navigation stays off while anything waits for the pad.
// A capture ends in the frame that brings its press, with the button still
// held, and navigation would read that held button as a press of its own:
// after anything listened to the pad, navigation waits until every pad is
// released.
bool backend_gamepad_nav_allowed(const LauncherModel *model, bool gamepad_used, bool job_active, bool pads_idle,
                                 bool *release_pending) {
    if (pad_listening(model))
        *release_pending = true;
    else if (pads_idle)
        *release_pending = false;
    return gamepad_used && !job_active && !*release_pending;
}

namespace {

// A fingerprint of the frame's picture: every vertex, index and draw command
// with the display size, so an unchanged frame need not be drawn again.
uint64_t picture_fingerprint(const ImDrawData *data) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](const void *bytes, size_t size) {
        const unsigned char *p = static_cast<const unsigned char *>(bytes);
        while (size >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0x100000001B3ull;
            h ^= h >> 29;
            p += 8;
            size -= 8;
        }
        while (size--) h = (h ^ *p++) * 0x100000001B3ull;
    };
    if (!data || !data->Valid) return h;
    mix(&data->DisplaySize, sizeof data->DisplaySize);
    mix(&data->FramebufferScale, sizeof data->FramebufferScale);
    for (int i = 0; i < data->CmdListsCount; i++) {
        const ImDrawList *list = data->CmdLists[i];
        mix(list->VtxBuffer.Data, (size_t)list->VtxBuffer.Size * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, (size_t)list->IdxBuffer.Size * sizeof(ImDrawIdx));
        for (const ImDrawCmd &cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
            mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
        }
    }
    return h;
}

// Sleeps before the next frame as the pacer says. A script counts frames,
// so its frames run back to back.
void pace_next_frame(const LauncherPacer *pacer, bool busy) {
    if (dbg_script_running()) return;
    double seconds = 0.0;
    int what = launcher_pacer_next(pacer, platform_now_s(), busy, &seconds);
    if (what == LAUNCHER_PACE_SLEEP) platform_sleep_ms((int)(seconds * 1000.0));
    if (what == LAUNCHER_PACE_IDLE) platform_wait_event((int)(seconds * 1000.0 + 0.5));
}

// The automatic preparation check runs only when nothing else goes on.
bool auto_check_allowed(const LauncherModel *model, const PlatformWindow *window) {
    int page = model->page;
    return !model->requested_action && !window->quit && launcher_rom_verified(model) &&
           page != LAUNCHER_PAGE_NETPLAY && page != LAUNCHER_PAGE_LOBBY && page != LAUNCHER_PAGE_NETPLAY_MODE &&
           page != LAUNCHER_PAGE_SIGNIN && !ImGui::IsAnyItemActive() &&
           !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// Set when the last run saw SDL's quit event: a quit from outside the
// launcher's window (a signal, the session ending), not its own close.
bool g_quit_requested = false;

}  // namespace

int launcher_quit_requested(void) { return g_quit_requested ? 1 : 0; }

int backend_run(PlatformWindow *window, LauncherModel *model, const LauncherTheme *theme) {
    g_quit_requested = false;
    const LauncherPageOps *pages = g_page_ops;
    LaunchPrepJob job;
    launch_prep_set_job(&job);
    launcher_boot_mark("pzr:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGuiContext *caller_context = ImGui::GetCurrentContext();
    ImGuiContext *context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    bool gamepad_used = false;
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    const char *nav_always = std::getenv("QZL_NAV_ALWAYS");
    bool keep_nav_cursor = nav_always && nav_always[0] == '1';
    ui_set_theme(theme);

    ImGui_ImplSDL2_InitForOpenGL(window->window, window->context);
    text_input_use_clipboard();
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // Device objects now, so the font rebuilds below own the font texture.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    launcher_boot_mark("pzr:imgui_gl_ready");

    load_textures(model);
    launcher_boot_mark("pzr:textures_loaded");

    std::string fonts[4];
    for (int i = 0; i < 4; i++) fonts[i] = ui_resolve_asset_path(kFontPaths[i]);
    ui_set_full_japanese_font(ui_resolve_asset_path("assets/fonts/ipag.ttf").c_str());
    dbg_script_load();
    if (pages && pages->run_begin) pages->run_begin(ui_resolve_asset_path("").c_str());
    int smoke_limit = smoke_frame_limit(), smoke_count = 0;
    float fonts_scale = -1.0f;
    bool fonts_built_marked = false, first_swap = false;
    LauncherGamepadInfo pads[8];
    int pad_count = 0;
    TextInputWaiting waiting;
    bool pointer_known = false;
    float pointer_x = 0.0f, pointer_y = 0.0f;
    LauncherPacer pacer;
    launcher_pacer_init(&pacer, platform_refresh_hz(window), platform_now_s());
    bool busy = true;
    bool pad_release_pending = false;

    for (;;) {
        if (!job.active && (model->requested_action != 0 || window->quit)) break;
        if (job.active && job.done) {
            bool close = false;
            prep_settle(&job, model, window->quit != 0, &close);
            if (close) window->quit = 1;
            if (model->requested_action != 0 || window->quit) break;
        }
        if (smoke_limit > 0 && ++smoke_count > smoke_limit) {
            if (job.active) {
                job.quit_pending = true;
            } else {
                window->quit = 1;
                break;
            }
        }
        // Input still waiting from an earlier pump is taken at once.
        if (waiting.empty()) pace_next_frame(&pacer, busy);
        launcher_pacer_begin(&pacer, platform_now_s());
        // Glyph codes of the last frame's text that no field took.
        emoji_input_forget();
        std::vector<SDL_Event> events;
        platform_post_hangup_quit();
        platform_show_again(window);
        text_input_take_frame(&waiting, &events);
        bool had_input = !events.empty(), pointer_event = false;
        for (SDL_Event &event : events) {
            scale_mouse_event(event, window->pixel_ratio);
            if (event.type == SDL_MOUSEMOTION) {
                pointer_known = pointer_event = true;
                pointer_x = (float)event.motion.x;
                pointer_y = (float)event.motion.y;
            }
            if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
                pointer_known = pointer_event = true;
                pointer_x = (float)event.button.x;
                pointer_y = (float)event.button.y;
            }
            if (event.type == SDL_QUIT) g_quit_requested = true;
            if (event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
                if (job.active)
                    job.quit_pending = true;
                else
                    window->quit = 1;
            }
            // While the job runs the modal alone takes input.
            if (job.active) {
                text_input_process_event(event);
                continue;
            }
            if (is_pad_button_press(event)) gamepad_used = true;
            // A waiting rebinding takes the event before the UI sees it.
            if (pages && pages->take_event && pages->take_event(model, &event)) continue;
            text_input_process_event(event);
        }

        platform_update_scale(window);
        bool fonts_rebuilt = false;
        if (window->ui_scale != fonts_scale || ui_fonts_dirty()) {
            fonts_rebuilt = true;
            fonts_scale = window->ui_scale;
            ui_rebuild_fonts(theme, fonts_scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(), fonts[3].c_str());
            if (!fonts_built_marked) {
                fonts_built_marked = true;
                launcher_boot_mark("pzr:fonts_built");
            }
        }

        if (!job.active) {
            pad_count = launcher_gamepads_refresh(pads, 8, model->gyro_offered);
            match_pads_to_players(model, pads, pad_count, false);
            backend_psx_direction_capture(model);
        }

        ImGui_ImplOpenGL3_NewFrame();
        if (backend_gamepad_nav_allowed(model, gamepad_used, job.active, all_pads_idle(pads, pad_count),
                                        &pad_release_pending))
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        ui_update_io(window);
        // Without pointer or keyboard focus (a hidden or offscreen window) the
        // SDL back end reads no pointer position; the motion events still
        // carry it. A frame that takes pointer events that waited behind
        // other steps has the pointer where they put it, not where it is now.
        if (pointer_known && (pointer_event || (SDL_GetMouseFocus() != window->window &&
                                                SDL_GetKeyboardFocus() != window->window)))
            io.MousePos = ImVec2(pointer_x, pointer_y);
        ImGui::NewFrame();
        if (keep_nav_cursor) ImGui::KeepNavCursorVisible();

        if (job.active) {
            // A close request cancels work that can be cancelled; the window
            // closes once the worker ends.
            if ((job.quit_pending || window->quit) && job.commit_with_progress) job.cancel = true;
            draw_prep_modal(theme);
        } else if (pages && pages->draw_frame) {
            pages->draw_frame(model, theme, (float)window->logical_width, (float)window->logical_height);
        }
        ImGui::Render();

        if (!job.active && auto_check_allowed(model, window)) prep_auto_check(&job, model);
        if (job.start_requested) {
            if (window->quit) job.quit_pending = true;
            prep_spawn(&job);
        }

        // Work that input does not announce keeps the frames coming; the
        // script's screenshots read every frame back.
        busy = job.active || model->job_busy || dbg_script_running() || ImGui::IsAnyItemActive();
        bool present = launcher_pacer_present(&pacer, picture_fingerprint(ImGui::GetDrawData()), had_input,
                                              !first_swap || fonts_rebuilt || dbg_script_running());
        if (present) {
            platform_clear(window, theme->background.r, theme->background.g, theme->background.b,
                           theme->background.a);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }

        // The script's next command waits until the steps its last ones
        // sent have been taken.
        if (!text_input_steps_waiting(waiting)) {
            if (!job.active) {
                if (dbg_script_step(window, model)) model->requested_action = LAUNCHER_ACTION_QUIT;
            } else if (dbg_script_step_window(window)) {
                job.quit_pending = true;
            }
        }

        if (present) platform_swap(window);
        if (!first_swap) {
            first_swap = true;
            launcher_boot_mark("pzr:first_swap");
        }
    }

    launcher_boot_mark("pzr:action_requested");
    if (model->requested_action == LAUNCHER_ACTION_LAUNCH || model->requested_action == LAUNCHER_ACTION_RELAUNCH)
        match_pads_to_players(model, pads, pad_count, true);
    launcher_gamepads_close_all();
    launcher_boot_mark("pzr:input_closed");
    if (pages && pages->run_end) pages->run_end();
    destroy_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(caller_context);
    ui_set_theme(nullptr);
    launcher_boot_mark("pzr:backend_closed");

    if (window->quit && model->requested_action == 0 && model->launched_in_game) {
        // Closing the in-game launcher resumes the game with the mods applied.
        launch_apply_mods(model);
        model->requested_action = LAUNCHER_ACTION_LAUNCH;
    }
    if (model->requested_action == 0) model->requested_action = LAUNCHER_ACTION_QUIT;
    launch_prep_set_job(nullptr);
    prep_destroy(&job);
    return model->requested_action;
}
