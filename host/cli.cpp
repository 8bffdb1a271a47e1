// Command-line parsing for the desktop start-up. Options are matched exactly
// and case-sensitively; the path options take the next argument whatever it
// looks like, so a ROM file named "--paused" can still be given.
#include "host/cli.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "host/workdir.h"

// Turns the argument vector into a CommandLineOptions and prints the usage text or the reason for
// a refusal. cli_parse takes out the arguments it knows, leaves the rest in argv for other
// parsers, and makes the paths absolute. cli_check_unknown belongs after all parsers have run,
// since it rejects any option still left. Both return 1 to go on and 0 after printing an error.
void print_usage_to(FILE *out, const char *program, const char *extra) {
    std::fprintf(out, "usage: %s [options] [<rom>]\n\n", (program && *program) ? program : "<game>");
    std::fputs("  <rom>                 ROM to run. Optional: the launcher or a\n"
               "                        cached rom.cfg supplies one otherwise.\n"
               "  --rom <path>          the same thing under a flag, for callers\n"
               "                        that build a command line programmatically.\n"
               "  --no-launcher         boot straight into the game.\n"
               "  --launcher            force the launcher even with a ROM given.\n"
               "  --config <path>       use this config.ini instead of anchoring to\n"
               "                        the executable's directory.\n"
               "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
               "  --coverage-capture=on|off override capture for this run.\n"
               "  --paused              start paused.\n"
               "  --script <path>       run an input script.\n"
               "  --framedump <dir>     write frames to this directory.\n"
               "  --resume-state <path> load this save state before the first frame,\n"
               "                        then delete it (the in-game launcher's restart).\n"
               "  --help, -h            this message.\n",
               out);
    if (extra && *extra) std::fputs(extra, out);
}

void print_usage(const char *program, const char *extra) { print_usage_to(stderr, program, extra); }

// Says why a relative path could not be made absolute within `limit` bytes.
static void refuse_relative_path(const char *option, const char *path, size_t limit) {
    char cwd[PATH_MAX];
    char why[160];
    // Picks the most specific reason: no readable working folder, a folder that alone fills the
    // limit, or a joined path that is too long. The limit includes the terminating null, so 1024
    // leaves 1023 bytes.
    if (!getcwd(cwd, sizeof cwd))
        std::snprintf(why, sizeof why, "the working folder cannot be read (%s)", std::strerror(errno));
    else if (std::strlen(cwd) >= limit - 1)
        std::snprintf(why, sizeof why, "the working folder's path is %zu bytes long, more than the %zu a path may have",
                      std::strlen(cwd), limit - 1);
    else
        std::snprintf(why, sizeof why, "joined to the working folder it is longer than the %zu bytes a path may have",
                      limit - 1);
    std::fprintf(stderr, "%s %s: the path cannot be made absolute: %s; give it as an absolute path\n", option, path,
                 why);
}

// Returns 0 on a missing path, a bad coverage value, both launcher options together or a relative
// path that cannot be made absolute. On these early errors argv may be only partly compacted and
// *argc is unchanged.
int cli_parse(int *argc, char **argv, CommandLineOptions *o) {
    *o = CommandLineOptions{};
    // The cleared struct holds 0 here, which would mean capture off; -1 says the option was not
    // given.
    o->opt_coverage_capture = -1;
    const char *program = (*argc > 0 && argv[0]) ? argv[0] : "<game>";
    const char *positional = nullptr;
    const char *flag_rom = nullptr;
    // The next free slot in argv. It starts after the program name and never passes i, so keeping
    // an argument cannot overwrite one not yet read.
    int kept = *argc > 0 ? 1 : 0;
    for (int i = 1; i < *argc; i++) {
        char *a = argv[i];
        if (!a) continue;
        // Pairs each path option with the pointer it fills; --rom goes to a local so that it can
        // be weighed against the positional ROM later.
        struct { const char *name; const char **field; } paths[] = {
            {"--rom", &flag_rom},           {"--config", &o->opt_config},       {"--script", &o->opt_script},
            {"--framedump", &o->opt_framedump}, {"--resume-state", &o->opt_resume_state}};
        bool matched = false;
        for (auto &p : paths) {
            if (std::strcmp(a, p.name) != 0) continue;
            // Only a missing argument is an error; the next one is taken even if it starts with a
            // dash. When an option is repeated, the last one wins.
            if (i + 1 >= *argc || !argv[i + 1]) {
                std::fprintf(stderr, "%s requires a path\n\n", a);
                print_usage(program, nullptr);
                return 0;
            }
            *p.field = argv[++i];
            matched = true;
            break;
        }
        if (matched) continue;
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) o->opt_help = 1;
        else if (!std::strcmp(a, "--no-launcher")) o->opt_no_launcher = 1;
        else if (!std::strcmp(a, "--launcher")) o->opt_launcher = 1;
        else if (!std::strcmp(a, "--paused")) o->opt_paused = 1;
        else if (!std::strcmp(a, "--expose-coverage-mod")) o->opt_expose_coverage = 1;
        else if (!std::strncmp(a, "--coverage-capture=", 19)) {
            // 19 is the length of "--coverage-capture=", so v points at the text after the equals
            // sign.
            const char *v = a + 19;
            if (!std::strcmp(v, "on")) o->opt_coverage_capture = 1;
            else if (!std::strcmp(v, "off")) o->opt_coverage_capture = 0;
            else {
                std::fprintf(stderr, "--coverage-capture requires on or off\n");
                return 0;
            }
        } else {
            // The first non-empty argument without a dash becomes the ROM; everything else
            // unrecognised is kept. For "game --paused a.sfc --foo b", argv ends as "game --foo b"
            // with a count of 3.
            if (!positional && a[0] && a[0] != '-') positional = a;
            else argv[kept++] = a;
        }
    }
    // If nothing was taken out, the slot after the last argument already holds the vector's own
    // null.
    if (kept < *argc) argv[kept] = nullptr;
    *argc = kept;
    // A help request returns before the launcher conflict and the path checks, so neither can hide
    // the usage text. The paths are then still as typed.
    if (o->opt_help) return 1;
    if (o->opt_launcher && o->opt_no_launcher) {
        std::fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
        print_usage(program, nullptr);
        return 0;
    }
    // --rom wins over the positional ROM; the note appears only when the two texts differ.
    if (flag_rom && positional && std::strcmp(flag_rom, positional) != 0)
        std::fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", flag_rom, positional);
    o->opt_rom = flag_rom ? flag_rom : positional;
    // Each row holds the name for an error message, the option's pointer and the buffer its
    // absolute form goes into. The ROM's name depends on which form supplied it.
    struct { const char *name; const char **field; char *buffer; } absolute[] = {
        {flag_rom ? "--rom" : "<rom>", &o->opt_rom, o->rom_abs}, {"--config", &o->opt_config, o->config_abs},
        {"--script", &o->opt_script, o->script_abs},           {"--framedump", &o->opt_framedump, o->framedump_abs},
        {"--resume-state", &o->opt_resume_state, o->resume_state_abs}};
    for (auto &p : absolute) {
        if (!*p.field) continue;
        // All five buffers have the same size, so rom_abs stands for each. Once a field points
        // into its buffer, a plain copy of the struct would still point into the original.
        if (path_make_absolute(*p.field, p.buffer, sizeof o->rom_abs)) {
            *p.field = p.buffer;
            continue;
        }
        // Start-up changes the working folder, so a relative path kept as
        // given would name a file in another folder.
        if ((*p.field)[0] != '/') {
            refuse_relative_path(p.name, *p.field, sizeof o->rom_abs);
            return 0;
        }
    }
    // Reached only once the whole line is accepted, so a refused line or a help request leaves the
    // coverage options untouched.
    coverage_set_options(o->opt_expose_coverage, -1, o->opt_coverage_capture);
    return 1;
}

// Expects the vector as the parsers left it, because a known option still in it would be reported
// as unknown.
int cli_check_unknown(int argc, char **argv, const char *program, const char *extra) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // A lone "-" and arguments without a dash pass; the first real option left over ends the
        // check.
        if (a && a[0] == '-' && a[1]) {
            std::fprintf(stderr, "unknown option: %s\n\n", a);
            const char *name = (program && *program) ? program : (argc > 0 && argv[0]) ? argv[0] : "<game>";
            print_usage(name, extra);
            return 0;
        }
    }
    return 1;
}
