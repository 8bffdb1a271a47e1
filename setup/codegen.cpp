// Code generation run. The generator is started from an argument vector with
// the project root as working folder; its standard output is read as lines
// of at most 1023 bytes, its standard error stays this process's.
#include "setup/codegen.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_file.h"
#include "platform/process.h"
#include "setup/json_field.h"
#include "setup/setup_host.h"
#include "setup/toolchain.h"

namespace {

// Runs an external generator over a ROM and turns its output into job progress, a log and one
// failure message. codegen_generate checks the preconditions, clears the hint and the error ring,
// opens the log and calls run_codegen, which builds the argument vector and waits for the child.
// Meanwhile on_output_line passes lines to codegen_progress_line or build_log_line, and the latter
// collects the hint and error lines that format_tool_failure reads afterwards. These live in the
// state behind setup_host_state(), so the clearing has to come before the run.
const char kTool[] = "talvex generate";
const char kDirtyHint[] =
    "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . -exec "
    "touch {} +";

void report(JobProgressFn progress, void *user, float fraction, const char *text) {
    if (progress) progress(user, fraction, text);
}

// Keeps the newest SETUP_ERROR_RING lines. Until the ring is full, the line goes behind the last
// one; after that it overwrites the oldest and ring_first moves on. With a ring of 4 holding slots
// 0 to 3, the fifth line lands in slot 0 and ring_first becomes 1.
void ring_add(SetupHostState &s, const char *line) {
    int slot;
    if (s.ring_count < SETUP_ERROR_RING) {
        slot = (s.ring_first + s.ring_count) % SETUP_ERROR_RING;
        s.ring_count++;
    } else {
        slot = s.ring_first;
        s.ring_first = (s.ring_first + 1) % SETUP_ERROR_RING;
    }
    std::snprintf(s.error_ring[slot], sizeof s.error_ring[slot], "%s", line);
}

// The ring line `age` steps back from the newest (0 the newest).
const char *ring_line(const SetupHostState &s, int age) {
    // Callers keep `age` below ring_count; a larger value would reach slots that hold no line of
    // this run, or a negative index.
    return s.error_ring[(s.ring_first + s.ring_count - 1 - age) % SETUP_ERROR_RING];
}

// Lives on the stack of run_codegen, which stays in process_run while the callbacks use it.
struct LineSink {
    JobProgressFn progress;
    void *user;
};

// Standard output carries the JSON progress; standard error (a Python
// traceback, a missing module) goes to the log the failure message names.
void on_output_line(void *user, int stream, const char *line) {
    const LineSink *sink = static_cast<const LineSink *>(user);
    // Standard error skips the JSON path, so a line there that starts with '{' is still logged as
    // plain text.
    if (stream == 2) {
        if (line && line[0]) build_log_line(line);
        return;
    }
    codegen_progress_line(line, sink->progress, sink->user);
}

}  // namespace

void build_log_line(const char *line) {
    if (!line) return;
    SetupHostState &s = *setup_host_state();
    std::fprintf(stderr, "  %s\n", line);
    if (s.log) {
        std::fprintf(s.log, "%s\n", line);
        std::fflush(s.log);
    }
    // The first hint stays until codegen_generate clears it for the next run.
    if (std::strstr(line, "still dirty after 100 tries") && !s.hint[0])
        std::snprintf(s.hint, sizeof s.hint, "%s", kDirtyHint);
    // Matched as case-sensitive substrings. The loop stops at the first hit, so "fatal error"
    // takes one ring slot, not two.
    static const char *const kErrorWords[] = {"error", "Error", "ERROR", "FAILED", "undefined reference",
                                              "fatal", "No such file", "ninja: build stopped"};
    for (const char *word : kErrorWords)
        if (std::strstr(line, word)) {
            ring_add(s, line);
            break;
        }
}

void codegen_progress_line(const char *line, JobProgressFn progress, void *user) {
    if (!line) return;
    if (line[0] != '{') {
        if (line[0]) build_log_line(line);
        return;
    }
    if (!progress) return;
    char event[64];
    json_string_field(line, "event", event, sizeof event);
    if (std::strcmp(event, "phase") == 0) {
        // The callback should use the text only during the call: this buffer is overwritten by the
        // next phase event on the thread, and the fallback `phase` is on the stack.
        static thread_local char message[4096];
        char phase[64];
        json_string_field(line, "message", message, sizeof message);
        json_string_field(line, "phase", phase, sizeof phase);
        // -1 stands for a report without a figure, as for the log and error events below; a number
        // that is found is passed on unscaled.
        double pct = -1;
        if (!json_number_field(line, "pct", &pct)) pct = -1;
        const char *text = message[0] ? message : phase[0] ? phase : nullptr;
        progress(user, static_cast<float>(pct), text);
    } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
        static thread_local char message[4096];
        // An empty or missing message gives 0 here, so such an event leaves neither a log line nor
        // a progress report.
        if (json_string_field(line, "message", message, sizeof message)) {
            build_log_line(message);
            progress(user, -1.0f, message);
        }
    }
}

void format_tool_failure(char *message, size_t size, const char *tool, int status) {
    const SetupHostState &s = *setup_host_state();
    if (message && size) {
        std::string text;
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s failed (exit %d).", tool, status);
        text = buffer;
        // Only checks that `need` more bytes fit, not that the whole addition does; the closing
        // snprintf cuts whatever runs past `size`.
        auto room = [&](size_t need) { return text.size() + need <= size; };
        if (s.hint[0] && room(8)) text += std::string("\n") + s.hint;
        // Newest line first, so the latest error survives when the message is cut. Each is limited
        // to 120 bytes to leave space for the log path.
        for (int age = 0; age < 2 && age < s.ring_count && room(8); age++) {
            std::snprintf(buffer, sizeof buffer, "\n%.120s", ring_line(s, age));
            text += buffer;
        }
        if (s.log_path[0] && room(12)) text += std::string("\nLog: ") + s.log_path;
        std::snprintf(message, size, "%s", text.c_str());
    }
    std::fprintf(stderr, "talvex-codegen: %s failed (exit %d)\n", tool, status);
    if (s.hint[0]) std::fprintf(stderr, "talvex-codegen: %s\n", s.hint);
    // The terminal report lists the whole ring from oldest to newest, the order in which the lines
    // appeared.
    for (int age = s.ring_count - 1; age >= 0; age--) std::fprintf(stderr, "talvex-codegen:   %s\n", ring_line(s, age));
    if (s.log_path[0]) std::fprintf(stderr, "talvex-codegen: full log: %s\n", s.log_path);
}

int run_codegen(const char *rom_path, JobProgressFn progress, void *user, char *message, size_t message_size) {
    SetupHostState &s = *setup_host_state();
    std::vector<std::string> args = {toolchain_python_path(), s.script_path, "generate", "--project-root", s.project_root,
                                     "--rom", rom_path, "--cfg-dir", s.cfg_dir, "--out-dir", s.out_dir};
    if (s.pass_funcs_h) {
        args.push_back("--funcs-h");
        args.push_back(s.funcs_h);
    }
    if (s.cfg_roots) args.push_back("--cfg-roots");
    if (s.host && s.host->expected_crc32) {
        args.push_back("--expected-crc32");
        args.push_back(s.host->expected_crc32);
    }
    if (s.host && s.host->expected_sha256) {
        args.push_back("--expected-sha256");
        args.push_back(s.host->expected_sha256);
    }
    args.push_back("--json-progress");
    // The pointers are taken only once `args` is complete: a later push_back could move the
    // strings and leave argv pointing at freed memory.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    LineSink sink{progress, user};
    ProcessSpec spec{};
    spec.argv = argv.data();
    spec.cwd = s.project_root;
    spec.env = toolchain_child_env();
    spec.stdout_mode = PROCESS_OUT_LINES;
    spec.stderr_mode = PROCESS_OUT_LINES;
    spec.on_line = on_output_line;
    spec.user = &sink;
    spec.line_max = 1023;
    // Closing the launcher ends this process while the job thread waits
    // here; the generator must not run on by itself.
    spec.stop_with_parent = 1;
    ProcessResult result;
    int status = process_run(&spec, &result);
    if (!result.started) {
        std::snprintf(message, message_size, "Failed to spawn talvex generate.");
        return 0;
    }
    // Overwriting the status keeps a killed run from passing as success (0) or as a ROM mismatch
    // (3).
    if (!result.exited) status = 1;  // killed by a signal: no exit status to read
    if (status == 0) return 1;
    // The generator's status 3 gets its own short message; the error lines and log path would not
    // help with a wrong ROM.
    if (status == 3) {
        std::snprintf(message, message_size, "ROM verification failed (wrong dump).");
        return 0;
    }
    format_tool_failure(message, message_size, kTool, status);
    return 0;
}

int codegen_generate(const char *rom_path, char *output, size_t output_size, char *message, size_t message_size,
                     JobProgressFn progress, void *user) {
    SetupHostState &s = *setup_host_state();
    if (!s.project_available) {
        std::snprintf(message, message_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!rom_path || !*rom_path) {
        std::snprintf(message, message_size, "No ROM selected.");
        return 0;
    }
    if (!resolve_build_tools(message, message_size)) return 0;
    // Without this, a failure message could show the hint or error lines of an earlier run.
    s.hint[0] = 0;
    s.ring_count = s.ring_first = 0;
    // The log is opened once and kept in the shared state, so later runs write to the same handle.
    // Without a build folder or a usable file the run goes on unlogged.
    if (!s.log && s.build_dir[0]) {
        make_dirs(s.build_dir);
        if (path_join(s.log_path, sizeof s.log_path, s.build_dir, "talvex_rebuild.log"))
            s.log = platform_create_output_file(s.log_path, 1, nullptr);
        if (!s.log) s.log_path[0] = 0;  // no log: the message carries no "Log:" line
    }
    if (s.log) {
        std::fprintf(s.log, "\n==== %s ====\n", kTool);
        std::fflush(s.log);
    }
    std::fprintf(stderr, "talvex-codegen: ==== %s ====\n", kTool);
    report(progress, user, 0.02f, "Starting talvex generate…");
    if (!run_codegen(rom_path, progress, user, message, message_size)) return 0;
    // On success the output is the ROM path itself, not a generated file.
    std::snprintf(output, output_size, "%s", rom_path);
    report(progress, user, 1.0f, "Generate complete");
    return 1;
}
