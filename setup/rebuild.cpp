// Deferred rebuild, relaunch and hand-off. The helper is a POSIX shell script
// whose values are single-quoted, so no path can change what it runs; it is
// started from an argument vector in a terminal when one can be shown, else
// detached in its own session with its output appended to the rebuild log.
#include "setup/rebuild.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_file.h"
#include "platform/process.h"
#include "setup/setup_host.h"
#include "setup/toolchain.h"

namespace {

// Replaces the running program with a rebuilt one, in two steps because the build starts only
// after this process has gone. codegen_rebuild makes sure of the tools, has
// write_deferred_rebuild_helper write the script and sets rebuild_pending; setup_relaunch_with
// later reads that flag to decide whether its path is a script for sh or a program to start.
// Separately, setup_handoff_to_rebuilt starts an existing rebuilt game and ends this process.
// Paths, flag and log handle are shared through setup_host_state().
const char kHelperName[] = "recomp_deferred_rebuild.sh";

void report(JobProgressFn progress, void *user, float fraction, const char *text) {
    if (progress) progress(user, fraction, text);
}

// 'text' for the shell: every ' becomes '\'' (close, escaped quote, reopen).
std::string sh_quote(const char *text) {
    // For example, it's becomes 'it'\''s'. Inside single quotes the shell expands nothing, so
    // blanks, $ and backquotes stay literal. Null gives '', an empty value.
    std::string out = "'";
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '\'')
            out += "'\\''";
        else
            out += *p;
    }
    return out + "'";
}

// The script after its variable lines: wait for the parent, configure when
// the build folder has no cache yet, build with the output also appended to
// the rebuild log, start the rebuilt game detached.
const char kScriptBody[] =
    "LOG=\"$BUILD_DIR/talvex_rebuild.log\"\n"
    "if [ -t 1 ]; then printf '\\033]0;%s - rebuilding\\007' \"$GAME_NAME\"; fi\n"
    "pause() {\n"
    "  if [ -t 0 ]; then printf 'Press Enter to close.'; read -r _ || true; fi\n"
    "}\n"
    "# A parent that has ended but is not yet reaped (a zombie) counts as gone.\n"
    "parent_running() {\n"
    "  if [ -r \"/proc/$PARENT_PID/stat\" ]; then\n"
    "    state=$(sed -n 's/^.*) \\(.\\).*$/\\1/p' \"/proc/$PARENT_PID/stat\" 2>/dev/null)\n"
    "    [ -n \"$state\" ] && [ \"$state\" != Z ] && [ \"$state\" != X ]\n"
    "  else\n"
    "    kill -0 \"$PARENT_PID\" 2>/dev/null\n"
    "  fi\n"
    "}\n"
    "echo \"Waiting for $GAME_NAME to exit...\"\n"
    "while parent_running; do sleep 1; done\n"
    "if [ -n \"$PACK\" ] && [ -f \"$PACK/env.sh\" ]; then . \"$PACK/env.sh\"; fi\n"
    "cd \"$ROOT\" || { echo \"Cannot enter $ROOT\"; pause; exit 1; }\n"
    "if [ ! -f \"$BUILD_DIR/CMakeCache.txt\" ]; then\n"
    "  # Sources unpacked from a zip made in a later time zone are dated in the\n"
    "  # future, which keeps the build regenerating forever: date them now.\n"
    "  stamp=$(mktemp) && {\n"
    "    find . -path ./build -prune -o -type f -newer \"$stamp\" -exec touch -c {} + 2>/dev/null\n"
    "    rm -f \"$stamp\"\n"
    "  }\n"
    "  echo \"Configuring...\"\n"
    "  if ! \"$CMAKE\" -S \"$ROOT\" -B \"$BUILD_DIR\" -G Ninja -DCMAKE_BUILD_TYPE=Release; then\n"
    "    echo\n"
    "    echo \"Configure failed. Fix the errors above, then retry.\"\n"
    "    pause\n"
    "    exit 1\n"
    "  fi\n"
    "fi\n"
    "echo \"Building...\"\n"
    "if [ -t 1 ]; then\n"
    "  status_file=\"$BUILD_DIR/recomp_deferred_rebuild.status\"\n"
    "  { \"$CMAKE\" --build \"$BUILD_DIR\" --parallel --target \"$TARGET\" 2>&1; echo $? > \"$status_file\"; } "
    "| tee -a \"$LOG\"\n"
    "  status=$(cat \"$status_file\" 2>/dev/null || echo 1)\n"
    "  rm -f \"$status_file\"\n"
    "else\n"
    "  # Started detached: the output already goes to the log.\n"
    "  \"$CMAKE\" --build \"$BUILD_DIR\" --parallel --target \"$TARGET\" 2>&1\n"
    "  status=$?\n"
    "fi\n"
    "if [ \"$status\" -ne 0 ]; then\n"
    "  echo\n"
    "  echo \"Build failed. Fix the errors above, then rebuild manually.\"\n"
    "  pause\n"
    "  exit 1\n"
    "fi\n"
    "echo \"Starting $GAME_NAME...\"\n"
    "nohup \"$EXE\" --launcher </dev/null >/dev/null 2>&1 &\n";

// Called once the replacement has started. std::exit runs the exit handlers and does not return to
// the caller.
[[noreturn]] void end_process(int status) {
    SetupHostState &s = *setup_host_state();
    if (s.log) std::fflush(s.log);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

// Only the first character is looked at: unset, empty and anything that starts with '0' leave the
// hand-off on, while "1" or "yes" switch it off.
bool handoff_switched_off(const char *name) {
    const char *value = std::getenv(name);
    return value && *value && *value != '0';
}

}  // namespace

// The script carries this process's id, so it has to be written by the process whose end it waits
// for. The file name is fixed, so a new helper takes the place of the previous one.
int write_deferred_rebuild_helper(char *message, size_t size) {
    SetupHostState &s = *setup_host_state();
    if (!path_join(s.helper_path, sizeof s.helper_path, s.build_dir, kHelperName)) {
        std::snprintf(message, size, "Failed to form helper path.");
        return 0;
    }
    std::string script = "#!/bin/sh\n# Rebuilds " + std::string(s.display_name) +
                         " after it has exited, then starts the rebuilt game.\n";
    // These names are the ones kScriptBody reads, so a rename has to be made in both places. An
    // empty PACK makes the script skip sourcing env.sh.
    const struct {
        const char *name;
        std::string value;
    } vars[] = {
        {"PARENT_PID", std::to_string(static_cast<long>(getpid()))},
        {"CMAKE", toolchain_cmake_path()},
        {"BUILD_DIR", s.build_dir},
        {"EXE", s.rebuilt_exe},
        {"ROOT", s.project_root},
        {"TARGET", s.target},
        {"GAME_NAME", s.display_name},
        {"PACK", toolchain_pack_dir()},
    };
    // Gives one assignment per line, such as TARGET='game'.
    for (const auto &v : vars) script += std::string(v.name) + "=" + sh_quote(v.value.c_str()) + "\n";
    // The body comes after the assignments because its first line already derives LOG from
    // BUILD_DIR.
    script += kScriptBody;
    make_dirs(s.build_dir);
    // The script needs no execute permission, since setup_relaunch_with passes it to sh as an
    // argument.
    if (platform_write_file_atomic(s.helper_path, script.data(), script.size()) != PLATFORM_FILE_OK) {
        std::snprintf(message, size, "Failed to write rebuild helper: %s", s.helper_path);
        return 0;
    }
    return 1;
}

// Builds nothing itself: success means the script is written and waits for the relaunch.
int codegen_rebuild(const char *input, char *output, size_t output_size, char *message, size_t message_size,
                    JobProgressFn progress, void *user) {
    SetupHostState &s = *setup_host_state();
    // Cleared before the first check, so that a failed attempt does not leave an earlier request
    // pending and have the next relaunch path run by sh.
    s.rebuild_pending = 0;
    if (!s.project_available || !s.build_dir[0]) {
        std::snprintf(message, message_size, "Project tree is not available.");
        return 0;
    }
    if (!resolve_build_tools(message, message_size)) {
        report(progress, user, 0.02f, "Toolchain missing — fetching…");
        if (!toolchain_ensure(1, nullptr, message, message_size, progress, user)) return 0;
    }
    // The path is written into the script as CMAKE, where a missing one would show up only after
    // this process has ended.
    if (!toolchain_cmake_path()[0]) {
        std::snprintf(message, message_size, "CMake build environment is not available.");
        return 0;
    }
    report(progress, user, 0.40f, "Scheduling rebuild after exit…");
    if (!write_deferred_rebuild_helper(message, message_size)) return 0;
    // Set only after the script exists; from here on the relaunch path is taken as a shell script.
    s.rebuild_pending = 1;
    std::snprintf(output, output_size, "%s", s.helper_path);
    report(progress, user, 1.0f, "Exiting so the rebuild can run safely…");
    return 1;
}

// Starts one of three things: the script in a terminal, the script without one, or the relaunch
// path as a program. It returns after the start, and the caller has to end this process, because
// the script polls once a second until it is gone.
int setup_relaunch_with(const char *relaunch_path, const char *rom_path) {
    SetupHostState &s = *setup_host_state();
    if (!relaunch_path || !*relaunch_path) {
        std::fprintf(stderr, "talvex-codegen: relaunch requested but no path\n");
        return 1;
    }
    if (s.log) std::fflush(s.log);  // the script appends to the same log
    // The name is relative, so the file lands in this process's current folder, which need not be
    // the project root given to the child. It is written before the start so the new process can
    // find it.
    if (rom_path && *rom_path) {
        std::string line = std::string(rom_path) + "\n";
        platform_write_file_atomic("rom.cfg", line.data(), line.size());
    }
    ProcessSpec spec{};
    spec.cwd = s.project_root[0] ? s.project_root : nullptr;
    std::string log;
    char terminal[1024];
    int err;
    if (s.rebuild_pending) {
        std::fprintf(stderr, "talvex-codegen: starting deferred rebuild helper\n");
        // Needs both a display and the terminal program; if either is missing, the script runs
        // without a window. The path is an argument of its own, so blanks in it do no harm to this
        // call.
        if (platform_display_available() && process_find_program("x-terminal-emulator", nullptr, terminal, sizeof terminal)) {
            // In a terminal the player sees the build; after a failure the
            // script waits for Enter before the window closes.
            char *argv[] = {terminal, (char *)"-e", (char *)"sh", (char *)relaunch_path, nullptr};
            spec.argv = argv;
            spec.new_session = 1;
            err = process_start_detached(&spec, nullptr);
        } else {
            // Cuts the script's path at its last slash: /g/build/x.sh gives /g/build, hence
            // /g/build/talvex_rebuild.log, the file the script calls LOG when it lies in the build
            // folder. A path without a slash uses the current folder.
            char folder[1100];
            std::snprintf(folder, sizeof folder, "%s", relaunch_path);
            char *slash = std::strrchr(folder, '/');
            if (slash) *slash = 0;
            log = std::string(slash ? folder : ".") + "/talvex_rebuild.log";
            char *argv[] = {(char *)"sh", (char *)relaunch_path, nullptr};
            spec.argv = argv;
            spec.new_session = 1;
            // With no terminal on standard input the script's pause returns at once instead of
            // waiting for Enter. With the output in a file it also takes the branch without tee,
            // which would otherwise write the build lines to the log twice.
            spec.stdin_null = 1;
            spec.stdout_mode = spec.stderr_mode = PROCESS_OUT_FILE;
            spec.output_file = log.c_str();
            err = process_start_detached(&spec, nullptr);
        }
    } else {
        std::fprintf(stderr, "talvex-codegen: relaunching %s\n", relaunch_path);
        char *argv[] = {(char *)relaunch_path, (char *)"--launcher", nullptr};
        spec.argv = argv;
        err = process_start_detached(&spec, nullptr);
    }
    if (err == 0) return 0;
    std::fprintf(stderr, "talvex-codegen: could not start %s (%s)\n", relaunch_path, std::strerror(err));
    return 1;
}

// When the launcher has no path, null is passed on, which gives the "no path" message and status
// 1.
int setup_relaunch(const char *rom_path) {
    char path[512];
    return setup_relaunch_with(launcher_relaunch_path(path, sizeof path) ? path : nullptr, rom_path);
}

void setup_handoff_to_rebuilt(void) {
    SetupHostState &s = *setup_host_state();
    // The second variable is set for the child further down, so a rebuilt game that calls this
    // function returns here instead of starting itself again and again.
    if (handoff_switched_off("TALVEX_NO_HANDOFF") || handoff_switched_off("TALVEX_SETUP_HANDOFF")) return;
    struct stat rebuilt;
    if (!s.rebuilt_exe[0] || stat(s.rebuilt_exe, &rebuilt) != 0 || !S_ISREG(rebuilt.st_mode)) return;
    char setup_exe[1100];
    struct stat self;
    // When this executable's own path cannot be formed or read, both comparisons are skipped and
    // the hand-off goes ahead.
    if (s.exe_dir[0] && path_join(setup_exe, sizeof setup_exe, s.exe_dir, s.exe_name) && stat(setup_exe, &self) == 0) {
        // Device and inode identify the file itself, so a link or another spelling of the path is
        // still recognised.
        if (self.st_dev == rebuilt.st_dev && self.st_ino == rebuilt.st_ino) return;  // this is the rebuilt game
        // Nanoseconds count only when the seconds are equal: 100.5 s is newer than 100.2 s. Equal
        // times are not newer, so the rebuilt game is started.
        bool newer = self.st_mtim.tv_sec > rebuilt.st_mtim.tv_sec ||
                     (self.st_mtim.tv_sec == rebuilt.st_mtim.tv_sec && self.st_mtim.tv_nsec > rebuilt.st_mtim.tv_nsec);
        if (newer) {
            std::fprintf(stderr,
                         "talvex-codegen: %s is newer than the rebuilt game in build/ — rebuild before playing, or "
                         "the update does nothing\n",
                         setup_exe);
            return;
        }
    }
    std::fprintf(stderr, "talvex-codegen: this is the setup build; the rebuilt game is %s — starting it instead\n",
                 s.rebuilt_exe);
    char *argv[] = {s.rebuilt_exe, (char *)"--launcher", nullptr};
    const char *env[] = {"TALVEX_SETUP_HANDOFF=1", nullptr};
    ProcessSpec spec{};
    spec.argv = argv;
    spec.env = env;
    spec.cwd = s.project_root[0] ? s.project_root : nullptr;
    int err = process_start_detached(&spec, nullptr);
    // This process ends only if the start worked; otherwise the function returns and the setup
    // program carries on.
    if (err == 0) end_process(0);
    std::fprintf(stderr, "talvex-codegen: could not start it (%d) — staying in the setup host\n", err);
}
