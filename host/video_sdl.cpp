// The SDL 2D renderer backend: one streaming XRGB8888 texture of the frame
// size, locked for the presentation path to write into and drawn into the
// fitted rectangle. The software renderer ignores VSync.
#include <SDL.h>

#include <cstdio>

#include "host/config.h"
#include "host/frame_loop.h"
#include "host/host_env.h"
#include "host/title_descriptor.h"
#include "host/video_backend.h"
#include "platform/platform.h"

namespace {

// The state every function here shares: sdl_video_init fills it, begin_frame locks the texture and
// works out dest, present unlocks and draws, and shutdown resets it. A null renderer means not
// started, and the per-frame calls then return early. `locked` is true only between a successful
// begin_frame and the next unlock, and tex_w and tex_h describe the live texture so that a change
// of frame size is noticed.
struct SdlVideo {
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    SDL_Window *window = nullptr;
    int tex_w = 0, tex_h = 0;
    bool software = false;
    bool locked = false;
    SDL_Rect lock_rect{0, 0, 0, 0};
    VideoRect dest{0, 0, 0, 0};
} g_sdl;

void set_vsync(int interval) {
    if (g_sdl.software) return;
    // A refused -1 is retried as plain VSync (1); a refusal of another interval leaves the
    // renderer as it was.
    if (SDL_RenderSetVSync(g_sdl.renderer, interval) != 0 && interval == -1) SDL_RenderSetVSync(g_sdl.renderer, 1);
}

SDL_ScaleMode scale_mode() { return g_config.LinearFiltering ? SDL_ScaleModeLinear : SDL_ScaleModeNearest; }

bool create_texture(int w, int h) {
    // SDL's RGB888 takes 32 bits a pixel with the top byte unused, which matches the 0x00RRGGBB
    // words of the frame.
    g_sdl.texture = SDL_CreateTexture(g_sdl.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!g_sdl.texture) return false;
    g_sdl.tex_w = w;
    g_sdl.tex_h = h;
    SDL_SetTextureBlendMode(g_sdl.texture, SDL_BLENDMODE_NONE);
    // The scale mode belongs to the texture, so each new texture has to be given it again.
    SDL_SetTextureScaleMode(g_sdl.texture, scale_mode());
    return true;
}

}  // namespace

int sdl_video_init(void *window) {
    g_sdl.window = static_cast<SDL_Window *>(window);
    if (g_config.Shader && g_config.Shader[0])
        std::fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
    g_sdl.software = g_config.OutputMethod == OUTPUT_SDL_SOFTWARE;
    // With -1 SDL picks the driver itself; the loop replaces it only when the software renderer is
    // asked for and listed.
    int index = -1;
    if (g_sdl.software) {
        for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && !SDL_strcmp(info.name, "software")) index = i;
        }
    }
    g_sdl.renderer = SDL_CreateRenderer(g_sdl.window, index, g_sdl.software ? SDL_RENDERER_SOFTWARE : 0);
    if (!g_sdl.renderer) {
        std::fprintf(stderr, "Failed to create renderer: %s\n", SDL_GetError());
        return 0;
    }
    platform_keep_gl_driver_loaded();
    set_vsync(vsync_mode());
    if (env_lookup("HOST_PROFILE") || env_lookup("FRAME_TIMING")) {
        SDL_RendererInfo info;
        bool known = SDL_GetRendererInfo(g_sdl.renderer, &info) == 0;
        const TitleDescriptor *t = host_title();
        double sim = (t && t->simulation_hz > 0) ? t->simulation_hz : HOST_DEFAULT_SIMULATION_HZ;
        // In this line vsync=-2 means that SDL could not describe the renderer, as opposed to 0
        // for off.
        std::printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n",
                    known && info.name ? info.name : "(unknown)",
                    known ? ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0) : -2,
                    video_display_refresh(window), sim);
    }
    const TitleDescriptor *t = host_title();
    // Only a starting size: if the first frame is 352x224 and this texture 256x224, begin_frame
    // replaces it.
    int w = (t && t->native_width >= 1) ? t->native_width : 256;
    int h = (t && t->native_height >= 1) ? t->native_height : 224;
    if (!create_texture(w, h)) {
        std::fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
        return 0;
    }
    return 1;
}

void sdl_video_shutdown(void) {
    // The texture goes first because destroying a renderer also frees its textures, which would
    // leave this pointer dangling.
    if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
    if (g_sdl.renderer) SDL_DestroyRenderer(g_sdl.renderer);
    g_sdl = SdlVideo{};
}

void sdl_video_output_size(int *width, int *height) {
    *width = *height = 0;
    if (!g_sdl.renderer || SDL_GetRendererOutputSize(g_sdl.renderer, width, height) != 0) *width = *height = 0;
}

// Hands out the locked texture memory for one frame. `*pixels` stays null when there is no
// renderer or the lock fails, so the caller must test it before writing. Rows are `*pitch` bytes
// apart as SDL reports it, which may be more than width * 4.
void sdl_video_begin_frame(int width, int height, uint32_t **pixels, int *pitch) {
    *pixels = nullptr;
    *pitch = 0;
    if (!g_sdl.renderer) return;
    // A frame that was begun but never presented still holds its lock; it is released before the
    // texture is locked again or destroyed.
    if (g_sdl.locked) {
        SDL_UnlockTexture(g_sdl.texture);
        g_sdl.locked = false;
    }
    if (!g_sdl.texture || g_sdl.tex_w != width || g_sdl.tex_h != height) {
        if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
        g_sdl.texture = nullptr;
        if (!create_texture(width, height)) fatal_error("SDL texture allocation failed");
    }
    SDL_SetTextureBlendMode(g_sdl.texture, SDL_BLENDMODE_NONE);
    int ow = 0, oh = 0;
    sdl_video_output_size(&ow, &oh);
    viewport_fit(width, height, ow, oh, g_config.DisplayAspect, g_config.IgnoreAspectRatio, 0, &g_sdl.dest);
    const TitleDescriptor *t = host_title();
    // Runs after the fit, so the title's hook sees the fitted rectangle and can overwrite it
    // through the pointer to its first member.
    if (t && t->output_rect_hook) t->output_rect_hook(width, height, ow, oh, &g_sdl.dest.x);
    g_sdl.lock_rect = SDL_Rect{0, 0, width, height};
    void *p = nullptr;
    // Memory locked for streaming is write-only: it need not hold the previous frame, so the whole
    // frame has to be written each time.
    if (SDL_LockTexture(g_sdl.texture, &g_sdl.lock_rect, &p, pitch) != 0) {
        std::fprintf(stderr, "Failed to lock texture: %s\n", SDL_GetError());
        *pitch = 0;
        return;
    }
    g_sdl.locked = true;
    *pixels = static_cast<uint32_t *>(p);
}

void sdl_video_present(void) {
    if (!g_sdl.renderer) return;
    // Unlocking hands the written pixels to the texture, so it has to come before the copy below.
    if (g_sdl.locked) {
        SDL_UnlockTexture(g_sdl.texture);
        g_sdl.locked = false;
    }
    SDL_SetRenderDrawColor(g_sdl.renderer, 0, 0, 0, 255);
    // Paints black whatever the destination rectangle leaves uncovered, such as the bars beside
    // the picture.
    SDL_RenderClear(g_sdl.renderer);
    SDL_FRect dest{(float)g_sdl.dest.x, (float)g_sdl.dest.y, (float)g_sdl.dest.w, (float)g_sdl.dest.h};
    if (g_sdl.texture) SDL_RenderCopyF(g_sdl.renderer, g_sdl.texture, nullptr, &dest);
    SDL_RenderPresent(g_sdl.renderer);
}

void sdl_video_apply_settings(int swap_interval) {
    if (!g_sdl.renderer) return;
    set_vsync(swap_interval);
    // Changes the filter on the live texture, so the setting takes effect without making a new
    // one.
    if (g_sdl.texture) SDL_SetTextureScaleMode(g_sdl.texture, scale_mode());
}

void sdl_video_dim_output(void) {
    if (!g_sdl.renderer) return;
    SDL_SetRenderDrawBlendMode(g_sdl.renderer, SDL_BLENDMODE_BLEND);
    // Alpha 159 of 255 keeps about 38% of the brightness: a white channel of 255 ends near 96.
    SDL_SetRenderDrawColor(g_sdl.renderer, 0, 0, 0, 159);
    SDL_RenderFillRect(g_sdl.renderer, nullptr);
    SDL_RenderPresent(g_sdl.renderer);
    SDL_SetRenderDrawBlendMode(g_sdl.renderer, SDL_BLENDMODE_NONE);
}
