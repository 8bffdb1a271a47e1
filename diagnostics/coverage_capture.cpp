// Coverage capture: the on/off switch and what decided it, the capture's
// identity and files (export and journal), the periodic checkpoint that
// replaces the export through the platform's atomic writer, and the crash
// report's execution share. The record tables and their JSON writers are in
// coverage_records.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "diagnostics/diagnostics_internal.h"
#include "platform/file_digest.h"
#include "platform/platform.h"
#include "platform/platform_file.h"

namespace {
// Decides whether coverage is captured, names the capture and writes its two files. The setters
// store their input in one shared Capture and run resolve, which picks the winner and handles a
// change from on to off. The first request for a path, a journal or a header opens the capture,
// and that fixes its id and paths until it is opened anew. After that coverage_frame_tick drives
// the work: it flushes the journal as the seconds change and has the whole export rewritten every
// few seconds. An error stays set until another capture is opened or everything is reset.
constexpr size_t kPathMax = 1024;       // export and journal paths, terminator included

// The defaults here are also the state after a reset, so a new field needs a default that means
// "not set yet".
struct Capture {
    // The switch and its inputs.
    bool default_on = false, mod_request = false, expose = false;
    // -1 means not given; 0 and 1 are explicit choices that override weaker inputs.
    int config_value = -1, launch_value = -1;
    bool enabled = false, resolved = false;
    const char *source = "default";
    // The capture.
    bool opened = false, opened_while_off = false, error = false;
    uint32_t capture_number = 0;
    char build_digest[65] = "";
    char capture_id[160] = "";
    char export_path[kPathMax] = "";
    char journal_path[kPathMax] = "";
    FILE *journal = nullptr;
    bool close_registered = false;
    uint64_t sequence = 0;
    long long last_flush_second = -1;
    long long last_checkpoint = 0; // 0: no tick yet
    int verbose = -1;              // TALVEX_TIER2_VERBOSE, read once
    // Identity and the generated code's inputs.
    char rom_sha256[80] = "";
    char module_id[128] = "main";
    char program_digest[80] = "";
    char generation_digest[80] = "";
    char mapper[32] = "unknown";
    const uint32_t *tier_hits = nullptr;
    void (*capture_off_hook)(void) = nullptr;
};
Capture g_cap;
// Lives outside Capture because the stream uses it until it is closed, and a reset must not copy
// over it. It serves one journal at a time.
char g_journal_buffer[64 * 1024]; // the journal's full buffering

bool env_set(const char *value) { return value && *value; }

// TALVEX_TIER2_JOURNAL counts only when set, non-empty and not exactly "0".
const char *journal_env() {
    const char *v = std::getenv("TALVEX_TIER2_JOURNAL");
    return env_set(v) && std::strcmp(v, "0") != 0 ? v : nullptr;
}

// Works out the switch from weakest to strongest input: default, mod request, config, environment,
// launch. Each stage that has a say overwrites candidate and source. It runs again on each setter
// call and reads the environment each time.
void resolve() {
    Capture &c = g_cap;
    // A mod can turn capturing on but not off; its 0 merely withdraws the request.
    bool candidate = c.default_on || c.mod_request;
    c.source = c.mod_request ? "mod" : "default";
    if (c.config_value >= 0) {
        candidate = c.config_value != 0;
        c.source = "config";
    }
    bool environment_decided = false;
    const char *text = std::getenv("TALVEX_TIER2_CAPTURE");
    // The second name is consulted when the first is unset or empty, not when its value is
    // invalid.
    if (!env_set(text)) text = std::getenv("TALVEX_TIER2");
    // Seven characters and the terminator fill lower exactly.
    if (env_set(text) && std::strlen(text) < 8) {
        char lower[8];
        size_t i = 0;
        for (; text[i]; i++) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        lower[i] = 0;
        static const char *const kOn[] = {"1", "true", "yes", "on"};
        static const char *const kOff[] = {"0", "false", "no", "off"};
        for (const char *w : kOn)
            if (!std::strcmp(lower, w)) candidate = environment_decided = true;
        for (const char *w : kOff)
            if (!std::strcmp(lower, w)) {
                candidate = false;
                environment_decided = true;
            }
        if (environment_decided) c.source = "environment";
        else std::fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", lower);
    }
    // Naming a journal implies capturing, even over a config value of 0, unless the environment
    // gave a valid yes or no. With config 0, no boolean and a journal path, the result is on with
    // source "journal environment".
    if (!environment_decided && journal_env()) {
        candidate = true;
        c.source = "journal environment";
    }
    if (c.launch_value >= 0) {
        candidate = c.launch_value != 0;
        c.source = "launch";
    }
    // This runs on the change from on to off alone. c.enabled is still true while the hook runs,
    // so what it records can still reach the journal, which is flushed afterwards but stays open.
    if (c.enabled && !candidate) {
        if (c.capture_off_hook) c.capture_off_hook();
        coverage_flush_journal();
    }
    // Forgetting the capture makes the next coverage_open_capture choose a new id, create the
    // folders and compute the digest.
    if (candidate && c.opened_while_off) c.opened = c.opened_while_off = false;
    c.enabled = candidate;
    c.resolved = true;
}

// SHA-256 of the running executable, hashed as it is read, so that a
// build of any size (a sanitized one passes 256 MiB) gets its digest; any
// failure leaves the digest empty.
void compute_build_digest() {
    char path[kPathMax];
    if (platform_exe_path(path, sizeof path)) platform_file_sha256_hex(path, g_cap.build_digest);
}

// A folder made one level at a time: an existing one is fine.
bool make_folder(const char *path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

// Fills both paths; false on any failure.
bool choose_paths(const char *safe_title) {
    Capture &c = g_cap;
    const char *manifest = std::getenv("TALVEX_TIER2_MANIFEST");
    if (env_set(manifest)) {
        // A path that is too long is refused, since copy_text would shorten it to the name of a
        // different file. A manifest path is used as given and its folder is not created.
        if (std::strlen(manifest) > kPathMax - 1) return false;
        copy_text(c.export_path, manifest);
    } else {
        char folder[kPathMax], title_folder[kPathMax];
        const char *dir = std::getenv("TALVEX_COVERAGE_DIR");
        int n;
        if (env_set(dir)) {
            n = std::snprintf(folder, sizeof folder, "%s", dir);
        } else {
            const char *base = std::getenv("LOCALAPPDATA");
            n = std::snprintf(folder, sizeof folder, "%s/talvex-coverage", env_set(base) ? base : ".");
        }
        // snprintf returns the length it wanted to write, so a value at or above the size means
        // the path was cut.
        if (n < 0 || static_cast<size_t>(n) >= sizeof folder) return false;
        n = std::snprintf(title_folder, sizeof title_folder, "%s/%s", folder, safe_title);
        if (n < 0 || static_cast<size_t>(n) >= sizeof title_folder) return false;
        n = std::snprintf(c.export_path, sizeof c.export_path, "%s/%s.json", title_folder, c.capture_id);
        if (n < 0 || static_cast<size_t>(n) >= sizeof c.export_path) return false;
        // A disabled capture still gets its paths for display but leaves nothing on disk.
        if (c.enabled && !(make_folder(folder) && make_folder(title_folder))) return false;
    }
    if (const char *journal = journal_env()) {
        if (std::strlen(journal) >= kPathMax) return false;
        copy_text(c.journal_path, journal);
        return true;
    }
    size_t len = std::strlen(c.export_path);
    // The length test keeps the pointer from going before the start of the path. "run.json"
    // becomes "run.jsonl", while "run" just gains the ending.
    if (len > 4 && !std::strcmp(c.export_path + len - 5, ".json")) len -= 5;
    // Leaves room for the six characters of ".jsonl" and the terminator.
    if (len + 6 >= kPathMax - 1) return false;
    std::snprintf(c.journal_path, sizeof c.journal_path, "%.*s.jsonl", static_cast<int>(len), c.export_path);
    return true;
}

// The title for the JSON header: control bytes, quotes and backslashes
// become '_', cut to 127 bytes.
void header_title(const char *title, char out[128]) {
    size_t i = 0;
    for (const char *p = title ? title : "unknown"; *p && i < 127; p++, i++) {
        unsigned char ch = static_cast<unsigned char>(*p);
        out[i] = (ch < 32 || ch == '"' || ch == '\\') ? '_' : static_cast<char>(ch);
    }
    out[i] = 0;
}

long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }

// Continues the JSON object in the middle: it first closes the discoveries array that
// coverage_write_checkpoint opened and ends with a comma, so another member has to follow.
void write_ram_routines(FILE *f) {
    const DiagnosticsRuntimeHooks &h = diag_hooks();
    uint64_t overflow = 0;
    DiagnosticsRamRoutine r{};
    int count = 0;
    // The first pass counts the routines, at most 64, and collects the overflow number, which is
    // printed before the array. The second pass asks the hook for each routine again.
    if (h.ram_routine) {
        while (count < 64 && h.ram_routine(count, &r, &overflow)) count++;
    }
    std::fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", static_cast<unsigned long long>(overflow));
    static const char *const kMx[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
    for (int i = 0; i < count; i++) {
        h.ram_routine(i, &r, &overflow);
        // A length of 0 means that no end was found: 512 bytes are dumped and "terminated" is
        // false. Longer routines are cut to 512, and likely_len gives the cut length, so it
        // matches the number of bytes printed.
        unsigned length = r.likely_length ? r.likely_length : 512;
        if (length > 512) length = 512;
        std::fprintf(f,
                     "%s%s{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\","
                     "\"hits\":%llu,\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\","
                     "\"emulation\":%u,\"nondeterministic\":%s,\"bytes\":\"",
                     i ? ",\n" : "\n", "  ", r.entry_pc24 & 0xFFFFFF, length, r.likely_length ? "true" : "false",
                     r.hash, static_cast<unsigned long long>(r.hits), r.first_frame, r.first_caller & 0xFFFFFF,
                     kMx[r.entry & 3], (r.entry >> 2) & 1u, r.nondeterministic ? "true" : "false");
        // Without a bytes pointer zeros are printed, so the string still has two digits per byte
        // of likely_len.
        for (unsigned b = 0; b < length; b++) std::fprintf(f, "%02X", r.bytes ? r.bytes[b] : 0);
        std::fputs("\"}", f);
    }
    std::fputs("],", f);
}
}  // namespace

// ---------------------------------------------------------------------------
// The switch

void coverage_set_options(int expose, int config_value, int launch_value) {
    g_cap.expose = expose != 0;
    // Any negative value becomes -1 and any positive one 1. The setters resolve at once, so a call
    // here can run the capture-off hook.
    g_cap.config_value = config_value < 0 ? -1 : config_value != 0;
    g_cap.launch_value = launch_value < 0 ? -1 : launch_value != 0;
    resolve();
}

void coverage_set_default_flag(int on) {
    g_cap.default_on = on != 0;
    resolve();
}

void coverage_set_mod_request(int on) {
    g_cap.mod_request = on != 0;
    resolve();
}

int coverage_enabled(void) {
    // Covers a query that comes before any setter. Later changes to the environment are not
    // noticed until a setter resolves again.
    if (!g_cap.resolved) resolve();
    return g_cap.enabled;
}

int coverage_user_flag(void) { return g_cap.expose; }
const char *coverage_source_word(void) { return g_cap.source; }

// ---------------------------------------------------------------------------
// Identity

void coverage_set_rom_sha256(const char *text) { copy_text(g_cap.rom_sha256, text); }
void coverage_set_module_id(const char *text) { copy_text(g_cap.module_id, text); }
void coverage_set_program_digest(const char *text) {
    copy_text(g_cap.program_digest, text);
}
void coverage_set_generation_digest(const char *text) {
    copy_text(g_cap.generation_digest, text);
}
void coverage_set_mapper(const char *text) { copy_text(g_cap.mapper, text); }
// Without a ROM digest coverage_write_manifest does nothing, so no export is written that cannot
// be tied to a ROM.
int coverage_has_rom_identity(void) { return g_cap.rom_sha256[0] != 0; }
// Keeps the pointer and reads through it at each checkpoint, so the counter must outlive the
// capture or be replaced by null.
void coverage_set_tier_hits_counter(const uint32_t *counter) { g_cap.tier_hits = counter; }
void coverage_set_capture_off_hook(void (*hook)(void)) { g_cap.capture_off_hook = hook; }

// ---------------------------------------------------------------------------
// The capture and its files

void coverage_open_capture(const char *title) {
    Capture &c = g_cap;
    if (c.opened) return;
    if (!c.resolved) resolve();
    // Set before the paths are chosen, so a failure is reported once and not retried on every
    // call.
    c.opened = true;
    c.opened_while_off = !c.enabled;
    // Hashing the executable is slow, so it is left out while disabled and not repeated once a
    // digest is there.
    if (c.enabled && !c.build_digest[0]) compute_build_digest();
    c.error = false;
    char safe[80];
    size_t i = 0;
    for (const char *p = title ? title : "unknown"; *p && i < 79; p++, i++)
        safe[i] = (std::isalnum(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) < 128) || *p == '-'
                      ? *p
                      : '_';
    safe[i] = 0;
    c.capture_number++;
    // Time, process id and capture number together tell apart runs of the same title; the number
    // separates captures opened within one second.
    std::snprintf(c.capture_id, sizeof c.capture_id, "%s_%lld_p%ld_s%u", safe, now_seconds(),
                  static_cast<long>(getpid()), c.capture_number);
    if (!choose_paths(safe)) {
        // Empty paths make coverage_write_checkpoint return early, so nothing is written under a
        // half-built name.
        c.export_path[0] = c.journal_path[0] = 0;
        c.error = true;
        std::fprintf(stderr, "[coverage] cannot create capture directory/path\n");
        return;
    }
    std::fprintf(stderr, "[coverage] %s (%s); export: %s\n", c.enabled ? "enabled" : "disabled", c.source,
                 c.export_path);
}

const char *coverage_export_path(const char *title) {
    coverage_open_capture(title);
    return g_cap.export_path;
}

FILE *coverage_open_journal(const char *title) {
    Capture &c = g_cap;
    if (!coverage_enabled()) return nullptr;
    // Must come before the error test: opening fills journal_path, and a failed choice of paths
    // sets the error tested next.
    coverage_open_capture(title);
    if (c.error) return nullptr;
    if (c.journal) return c.journal;
    // Append mode keeps what earlier runs wrote to a journal path fixed by the environment.
    c.journal = std::fopen(c.journal_path, "a");
    if (!c.journal) {
        std::fprintf(stderr, "[coverage] cannot open journal: %s\n", c.journal_path);
        c.error = true;
        return nullptr;
    }
    // Must come before the first write to the stream. Lines then wait in memory until the buffer
    // fills or a flush is asked for.
    std::setvbuf(c.journal, g_journal_buffer, _IOFBF, sizeof g_journal_buffer);
    // The handler is registered once per process, however often the journal is closed and opened
    // again; with no journal open it does nothing.
    if (!c.close_registered) {
        c.close_registered = true;
        std::atexit(coverage_close_journal);
    }
    return c.journal;
}

void coverage_flush_journal(void) {
    if (!g_cap.journal) return;
    if (std::fflush(g_cap.journal) != 0) {
        std::fprintf(stderr, "[coverage] journal flush failed\n");
        // coverage_open_journal returns null from now on, although the stream itself stays open
        // until it is closed.
        g_cap.error = true;
    }
}

void coverage_close_journal(void) {
    if (!g_cap.journal) return;
    FILE *f = g_cap.journal;
    // Cleared first, so that a second close, such as the one at exit, finds nothing to do.
    g_cap.journal = nullptr;
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "[coverage] journal close failed\n");
        g_cap.error = true;
    }
}

int coverage_error_flag(void) { return g_cap.error; }

// The first number handed out is 1. Headers print the current number without advancing it.
uint64_t coverage_next_sequence(void) { return ++g_cap.sequence; }

void coverage_frame_tick(void) {
    if (!coverage_enabled()) return;
    long long now = now_seconds();
    // The first tick starts the interval instead of writing at once. With a first tick at second
    // 100 the first export comes at 105, when the difference exceeds 4.
    if (!g_cap.last_checkpoint) g_cap.last_checkpoint = now;
    // Compares for a difference rather than for later, so a clock set back still leads to a flush.
    if (now != g_cap.last_flush_second) {
        coverage_flush_journal();
        g_cap.last_flush_second = now;
    }
    if (now - g_cap.last_checkpoint > 4) {
        coverage_write_manifest(diag_game_name());
        g_cap.last_checkpoint = now;
    }
}

void coverage_write_manifest(const char *title) {
    if (!coverage_enabled() || !coverage_has_rom_identity()) return;
    const char *path = coverage_export_path(title);
    coverage_write_checkpoint(path, title);
    if (g_cap.verbose < 0) {
        const char *v = std::getenv("TALVEX_TIER2_VERBOSE");
        g_cap.verbose = v && v[0] != '0';
    }
    if (g_cap.verbose) std::fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

// Opens the capture if needed, so the id exists, and leaves the JSON object open after a comma.
// The caller must add at least one member and the closing brace.
void coverage_write_header(FILE *stream, const char *title, const char *kind) {
    coverage_open_capture(title);
    const Capture &c = g_cap;
    char shown[128];
    header_title(title, shown);
    std::fprintf(stream,
                 "{\"schema\":\"talvex tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
                 "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\","
                 "\"build_digest\":\"%s\",\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
                 kind, c.capture_id, shown, static_cast<unsigned long long>(c.sequence), c.rom_sha256, c.module_id,
                 c.program_digest, c.build_digest, c.generation_digest, c.mapper);
}

void coverage_write_checkpoint(const char *export_path, const char *title) {
    if (!coverage_enabled() || !export_path || !export_path[0]) return;
    // Composed in memory and handed whole to the atomic writer: a crash keeps
    // the previous export, and no fixed temp name can be planted.
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f) {
        std::fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", export_path);
        return;
    }
    // Raised before the header is written, so successive exports of a capture carry rising
    // numbers.
    coverage_next_sequence();
    coverage_write_header(f, title, "coverage");
    CoverageCounters k{};
    coverage_counters(&k);
    long tier_hits = g_cap.tier_hits ? static_cast<long>(*g_cap.tier_hits) : 0;
    std::fprintf(f,
                 "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,"
                 "\"journal_write_failures\":%llu,\"discoveries\":[",
                 tier_hits, k.distinct_sites, static_cast<unsigned long long>(k.overflowed_tuples),
                 static_cast<unsigned long long>(k.journal_write_failures + (g_cap.error ? 1 : 0)));
    // Order matters from here on: the discoveries fill the array opened above, write_ram_routines
    // closes it, and the costs must leave the object ready for its last member.
    coverage_write_discoveries(f, "  ");
    write_ram_routines(f);
    coverage_write_costs(f);
    // Written last, so its presence tells a reader that the text was composed to its end.
    std::fputs("\"checkpoint_complete\":true}\n", f);
    // Asked before fclose, after which the stream may not be used.
    bool failed = std::ferror(f) != 0;
    // open_memstream guarantees text and size only after a flush or close, so the close must come
    // before the file is written.
    failed |= std::fclose(f) != 0;
    if (failed || platform_write_file_atomic(export_path, text, size) != PLATFORM_FILE_OK)
        std::fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", export_path);
    // The buffer belongs to the caller once the stream is closed, whether or not the write worked.
    std::free(text);
    coverage_flush_journal();
}

void coverage_write_execution_share(FILE *report) {
    if (!report) return;
    const DiagnosticsRuntimeHooks &h = diag_hooks();
    DiagnosticsExecution e{};
    // Without the hook e stays zero and the line is still printed, so the report keeps its shape.
    if (h.execution) h.execution(&e);
    double interp = 0, aot = 0;
    // With no cycles yet both shares stay 0 instead of dividing by zero. The second share is the
    // remainder, not a measurement: 250 interpreted of 1000 cycles gives 25 and 75.
    if (e.cpu_cycles) {
        interp = static_cast<double>(e.interp_cycles) * 100.0 / static_cast<double>(e.cpu_cycles);
        if (interp > 100) interp = 100;
        aot = 100 - interp;
    }
    std::fprintf(report,
                 "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %llu, \"interp_cycles\": %llu, "
                 "\"cpu_cycles\": %llu, \"master_cycles\": %llu, \"interp_cycle_pct\": %.4f, \"aot_cycle_pct\": "
                 "%.4f},\n",
                 diag_frame(), static_cast<unsigned long long>(e.interp_insns),
                 static_cast<unsigned long long>(e.interp_cycles), static_cast<unsigned long long>(e.cpu_cycles),
                 static_cast<unsigned long long>(e.master_cycles), interp, aot);
}

void coverage_capture_reset() {
    // Must come first: the assignment below overwrites the stream pointer, after which the journal
    // could no longer be closed.
    coverage_close_journal();
    // The executable does not change: its digest and the exit hook stay.
    Capture fresh;
    fresh.close_registered = g_cap.close_registered;
    std::memcpy(fresh.build_digest, g_cap.build_digest, sizeof fresh.build_digest);
    // The options, the identity texts, the hit counter and the off hook fall back to their
    // defaults too, so they have to be set again. resolved is false, so the next query decides the
    // switch afresh.
    g_cap = fresh;
}
