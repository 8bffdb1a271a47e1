// A scripted stand-in for the launcher window, linked into a second test
// host with --wrap=pzr_run_window. The file named by
// TALVEX_LAUNCHER_STANDIN_SCRIPT holds one command a line: "dump <file>"
// writes the records' host fields, "set <Field> <value>" edits a setting
// (SourceP<n>: player n's source),
// "rom <path>" chooses a ROM, "action <n>" is the result, "waitfile <path>"
// holds the stand-in until that file exists (two minutes at most; it says
// "[standin] waiting for <path>" first), so a test can run another copy
// while this one has its records filled; "signal TERM" (INT, HUP, QUIT) sends the
// process that signal, as a kill, Ctrl+C or the session's end would while
// the launcher is open. TALVEX_TEST_LOCK_WAIT_MS sets how long the game's
// writes wait for another copy's locks, as in the test host. Like the real
// launcher it opens and closes its own SDL window and OpenGL context, which
// the host must take back from. Without the variable the real launcher runs.
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/core/launcher.h"
#include "platform/platform_file.h"

extern "C" int __real_pzr_run_window(const char *title, LauncherSettings *settings,
                                     const LauncherDescriptor *descriptor, const char *folder, const char *rom_path,
                                     char *rom_out, size_t rom_out_size);

namespace {

int32_t *setting_field(LauncherSettings *s, const char *name) {
    struct Field {
        const char *name;
        int32_t LauncherSettings::*member;
    } fields[] = {
        {"OutputMethod", &LauncherSettings::OutputMethod}, {"WindowScale", &LauncherSettings::WindowScale},
        {"Fullscreen", &LauncherSettings::Fullscreen},     {"EnableAudio", &LauncherSettings::EnableAudio},
        {"AudioFreq", &LauncherSettings::AudioFreq},       {"Volume", &LauncherSettings::Volume},
        {"VSync", &LauncherSettings::VSync},               {"FrameBlend", &LauncherSettings::FrameBlend},
        {"RunAhead", &LauncherSettings::RunAhead},
    };
    for (const Field &f : fields)
        if (!std::strcmp(f.name, name)) return &(s->*f.member);
    // SourceP1 .. SourceP8: a player's source.
    if (!std::strncmp(name, "SourceP", 7) && name[7] >= '1' && name[7] <= '8' && !name[8]) return &s->Source[name[7] - '1'];
    return nullptr;
}

void dump_records(const char *path, const LauncherSettings *s, const LauncherDescriptor *d, const char *rom) {
    FILE *f = std::fopen(path, "w");
    if (!f) return;
    std::fprintf(f,
                 "title=%s\nlaunched_in_game=%d\nrom=%s\nAudioFreq=%d\nVolume=%d\nEnableAudio=%d\nWindowScale=%d\n"
                 "window_scale_largest=%d\n",
                 d->title ? d->title : "", d->launched_in_game, rom ? rom : "", s->AudioFreq, s->Volume,
                 s->EnableAudio, s->WindowScale, d->window_scale_largest);
    std::fclose(f);
}

int signal_named(const char *name) {
    if (!std::strcmp(name, "INT")) return SIGINT;
    if (!std::strcmp(name, "HUP")) return SIGHUP;
    if (!std::strcmp(name, "QUIT")) return SIGQUIT;
    return SIGTERM;
}

void wait_for_file(const char *path) {
    std::fprintf(stderr, "[standin] waiting for %s\n", path);
    std::fflush(stderr);
    for (int tries = 0; tries < 12000 && access(path, F_OK) != 0; tries++) SDL_Delay(10);
}

// Its own window and context, made current and dropped again. Like the
// launcher's frames, a few frames take in the events that came meanwhile,
// the hidden game window's among them (its new place, which SDL keeps),
// and drop the keys, as the launcher's page takes them: the launcher key's
// release does not reach the game. Its window stays hidden, so it takes no
// keyboard focus from the game window.
void open_and_close_window() {
    SDL_Window *w = SDL_CreateWindow("launcher stand-in", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) return;
    if (SDL_GLContext c = SDL_GL_CreateContext(w)) {
        SDL_GL_MakeCurrent(w, c);
        SDL_GL_DeleteContext(c);
    }
    for (int frame = 0; frame < 10; frame++) {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
        SDL_Delay(16);
    }
    SDL_DestroyWindow(w);
}

}  // namespace

extern "C" int __wrap_pzr_run_window(const char *title, LauncherSettings *settings,
                                     const LauncherDescriptor *descriptor, const char *folder, const char *rom_path,
                                     char *rom_out, size_t rom_out_size) {
    const char *script = std::getenv("TALVEX_LAUNCHER_STANDIN_SCRIPT");
    if (!script || !*script)
        return __real_pzr_run_window(title, settings, descriptor, folder, rom_path, rom_out, rom_out_size);
    if (const char *ms = std::getenv("TALVEX_TEST_LOCK_WAIT_MS")) platform_set_lock_wait_ms(std::atoi(ms));
    if (rom_out && rom_out_size) rom_out[0] = 0;
    FILE *f = std::fopen(script, "r");
    if (!f) return 2;
    int action = 2;
    char line[1200];
    while (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = 0;
        char word[32] = "", field[64] = "", value[64] = "", rest[1100] = "";
        if (std::sscanf(line, "%31s %1099[^\n]", word, rest) < 1) continue;
        if (!std::strcmp(word, "dump")) dump_records(rest, settings, descriptor, rom_path);
        else if (!std::strcmp(word, "rom") && rom_out) std::snprintf(rom_out, rom_out_size, "%s", rest);
        else if (!std::strcmp(word, "action")) action = std::atoi(rest);
        else if (!std::strcmp(word, "waitfile")) wait_for_file(rest);
        else if (!std::strcmp(word, "signal")) raise(signal_named(rest));
        else if (!std::strcmp(word, "set") && std::sscanf(rest, "%63s %63s", field, value) == 2)
            if (int32_t *v = setting_field(settings, field)) *v = std::atoi(value);
    }
    std::fclose(f);
    open_and_close_window();
    return action;
}
