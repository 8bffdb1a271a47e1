// Automation scripts (--script): a list of timed commands that wait, press
// buttons, poke WRAM, wait for a WRAM value, load states, reset, toggle turbo
// and the renderer, take state dumps and end the run, each step logged with
// its frame number. The host runs one script step before every frame and
// reads the quit and failure flags after it. Every number of a line is range
// checked without wrapping: a bad line is reported with its line number and
// skipped, and waits add up saturating.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_internal.h"
#include "platform/platform_file.h"

namespace {
// Parses script text into a list of entries in g_script and plays them back, one script_run_frame
// call per frame. Waits are not entries; their sum is attached to the next command. Presses,
// pokes, state loads and resets each use up frames, while until, dump, turbo, renderer and quit
// are handled in a loop, so several can finish in one call. The host hooks must be set before
// loading, because button names are resolved during parsing.
constexpr uint32_t kLoadState = 1u << 31, kPoke = 1u << 30, kForcePoke = 1u << 29, kReset = 1u << 28,
                   kUntil = 1u << 27, kDump = 1u << 26, kQuit = 1u << 25, kTurbo = 1u << 24;
// The top eight bits name the command and the low 24 carry its data: the button mask, the state
// slot, or on and off for turbo.
constexpr uint32_t kCommandKinds = 0xFF000000u;  // none of them: a press with its button mask
constexpr uint32_t kWramBytes = 0x20000;
constexpr int kRendererToggle = 73;
constexpr size_t kLineBytes = 255;
// A script is a hand-written list of commands; a file far larger than any
// such list is refused rather than read into memory.
constexpr size_t kMaxScriptBytes = 16u << 20;

// One parsed command. Only the fields its kind uses are set; the rest keep their defaults.
struct ScriptCommand {
    uint32_t kind = 0;
    // Number of calls the command stays in effect once its wait is over.
    int32_t frames = 1;
    int32_t wait = 0;
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    uint8_t width = 1;
    uint8_t negate = 0;
    uint16_t expected = 0;
    int32_t timeout = 36000;
    // Counts the failed tests of an until and is compared with timeout.
    int32_t waited = 0;
    std::string dump_name;
    // Nonzero marks a kTurbo entry as a renderer toggle, since both share that kind.
    int32_t renderer_command = 0;
};

// A poke repeated on every script call from the one after it is reached, until another script is
// loaded.
struct ForcePoke {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Says what counter means: the wait still to pass, or the frames the command still has to run.
enum class Phase { Waiting, Running };

struct Script {
    std::vector<ScriptCommand> entries;
    size_t index = 0;
    Phase phase = Phase::Waiting;
    int32_t counter = 0;
    // A normal quit sets quit alone; wherever failed is set, quit is set with it.
    bool quit = false, failed = false;
    uint32_t pad_usage = 0; // bit 0 a press uses pad 1, bit 1 pad 2
    std::vector<ForcePoke> forcepokes;
} g_script;

// Only the pointer is kept, so the host's structure must stay alive while scripts load and run.
const DiagnosticsHostHooks *g_host = nullptr;

// Asks for the pointer on each use rather than storing it; null without the hook.
uint8_t *wram() {
    DiagnosticsConsoleView c{};
    if (diag_hooks().console_view) diag_hooks().console_view(&c);
    return c.wram;
}

// HEX: an even count of hexadecimal digits, two per byte.
bool parse_hex_bytes(const char *text, std::vector<uint8_t> *out) {
    size_t n = std::strlen(text);
    if (n == 0 || n % 2) return false;
    out->clear();
    for (size_t i = 0; i < n; i += 2) {
        // Each character is tested because strtoul alone would accept a sign or a space, as in
        // "+1". "8F0A" gives the bytes 8F and 0A.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        char pair[3] = {text[i], text[i + 1], 0};
        out->push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return true;
}

// By subtraction, so an address near 2^32 cannot wrap back into WRAM.
bool fits(uint32_t address, size_t length) { return address <= kWramBytes && length <= kWramBytes - address; }

// Adds in 64 bits, where two 32-bit values cannot overflow, then clamps: 2147483647 plus 10 stays
// 2147483647.
int32_t add_saturating(int32_t a, int32_t b) {
    int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}

// Writes all the bytes or none; without WRAM it does nothing.
void write_bytes(uint32_t address, const std::vector<uint8_t> &bytes) {
    uint8_t *ram = wram();
    if (ram && fits(address, bytes.size())) std::memcpy(ram + address, bytes.data(), bytes.size());
}

// Parses one line (comment already removed); appends at most one entry.
void parse_line(const char *line, const char *shown, int line_number, int32_t *pending_wait) {
    char command[64] = {}, argument[64] = {};
    int number = 0;
    // A blank line, or one that held only a comment, yields no word and is passed over silently.
    if (std::sscanf(line, "%63s %63s %d", command, argument, &number) < 1) return;
    ScriptCommand e;
    if (!std::strcmp(command, "wait")) {
        int n = 0;
        // Two lines "wait 10" and "wait 20" give the next command a wait of 30. Waits after the
        // last command have no entry to join and have no effect.
        if (std::sscanf(line, "%*s %d", &n) == 1) *pending_wait = add_saturating(*pending_wait, n);
        return;
    } else if (!std::strcmp(command, "turbo")) {
        char word[64] = {};
        std::sscanf(line, "%*s %63s", word);
        if (std::strcmp(word, "on") && std::strcmp(word, "off")) {
            std::printf("script: line %d: expected 'turbo on' or 'turbo off': %s\n", line_number, shown);
            // A bad turbo or renderer line sets both flags already at load time, whereas the other
            // bad lines are only printed and skipped.
            g_script.quit = g_script.failed = true;
            return;
        }
        e.kind = kTurbo | (!std::strcmp(word, "on") ? 1u : 0u);
    } else if (!std::strcmp(command, "renderer")) {
        char word[64] = {};
        std::sscanf(line, "%*s %63s", word);
        if (std::strcmp(word, "toggle")) {
            std::printf("script: line %d: expected 'renderer toggle': %s\n", line_number, shown);
            g_script.quit = g_script.failed = true;
            return;
        }
        e.kind = kTurbo;
        e.renderer_command = kRendererToggle;
    } else if (!std::strcmp(command, "loadstate")) {
        int slot = 0;
        std::sscanf(line, "%*s %d", &slot);
        // Keeps the low four bits of the slot, so 17 becomes 1; a missing number gives slot 0.
        e.kind = kLoadState | (static_cast<uint32_t>(slot) & 15u);
    } else if (!std::strcmp(command, "reset")) {
        e.kind = kReset;
    } else if (!std::strcmp(command, "poke") || !std::strcmp(command, "pokefor") ||
               !std::strcmp(command, "forcepoke")) {
        unsigned address = 0;
        char hex[256] = {};
        int frames = 1;
        int fields = std::sscanf(line, "%*s %x %255s %d", &address, hex, &frames);
        if (fields < 2 || !parse_hex_bytes(hex, &e.bytes) || !fits(address, e.bytes.size())) {
            std::printf("script: line %d: bad %s line: %s\n", line_number, command, shown);
            return;
        }
        e.address = address;
        e.kind = !std::strcmp(command, "forcepoke") ? kForcePoke : kPoke;
        // Only pokefor reads the frame count; a missing count or one below 1 becomes 1. The other
        // two forms keep the default of 1.
        if (!std::strcmp(command, "pokefor")) e.frames = fields >= 3 && frames >= 1 ? frames : 1;
    } else if (!std::strcmp(command, "until") || !std::strcmp(command, "until16")) {
        unsigned address = 0, value = 0;
        char op[8] = {};
        int timeout = 36000;
        int fields = std::sscanf(line, "%*s %x %7s %x %d", &address, op, &value, &timeout);
        // Set before the range test, which depends on it: address 1FFFF is valid for until but
        // refused for until16, which needs two bytes.
        e.width = !std::strcmp(command, "until16") ? 2 : 1;
        if (fields < 3 || (std::strcmp(op, "==") && std::strcmp(op, "!=")) || !fits(address, e.width)) {
            std::printf("script: line %d: bad %s line: %s\n", line_number, command, shown);
            return;
        }
        e.kind = kUntil;
        e.address = address;
        e.negate = op[0] == '!';
        e.expected = static_cast<uint16_t>(value);
        e.timeout = fields >= 4 ? timeout : 36000;
    } else if (!std::strcmp(command, "dump")) {
        char name[64] = {};
        if (std::sscanf(line, "%*s %63s", name) != 1) {
            std::printf("script: line %d: bad %s line: %s\n", line_number, command, shown);
            return;
        }
        e.kind = kDump;
        e.dump_name = name;
    } else if (!std::strcmp(command, "quit")) {
        e.kind = kQuit;
    } else if (!std::strcmp(command, "press")) {
        int frames = 1;
        if (std::sscanf(line, "%*s %*s %d", &frames) != 1) frames = 1;
        // Without the host hook the mask is 0: the press then holds no buttons but still takes its
        // frames.
        uint32_t mask = g_host && g_host->button_parse ? g_host->button_parse(argument) : 0;
        // Cut to 24 bits so a button mask can never be mistaken for a command kind.
        e.kind = mask & 0xFFFFFFu;
        e.frames = frames;
        // The low 12 bits belong to pad 1 and the next 12 to pad 2, so a mask of 0x1000 marks pad
        // 2.
        if (mask & 0xFFFu) g_script.pad_usage |= 1;
        if (mask & 0xFFF000u) g_script.pad_usage |= 2;
    } else {
        std::printf("script: line %d: unknown command '%s'\n", line_number, command);
        return;
    }
    // Reached only by a well-formed command. A bad line returns earlier, so the wait before it
    // passes to the next good one.
    e.wait = *pending_wait;
    *pending_wait = 0;
    g_script.entries.push_back(std::move(e));
}

// Reads the low byte first, so 34 12 in memory compares as 0x1234 at width 2. Without WRAM the
// condition counts as unmet, and the timeout still runs.
bool until_met(ScriptCommand &e) {
    const uint8_t *ram = wram();
    if (!ram) return false;
    uint16_t v = ram[e.address];
    if (e.width == 2) v = static_cast<uint16_t>(v | ram[e.address + 1] << 8);
    return (v == e.expected) != (e.negate != 0);
}

// Loads the next entry's wait into the counter; past the end it is 0.
void next_entry() {
    g_script.index++;
    g_script.phase = Phase::Waiting;
    g_script.counter = g_script.index < g_script.entries.size() ? g_script.entries[g_script.index].wait : 0;
}

// When the host has no picture, the null pointer makes state_dump leave out the picture files and
// write the rest.
void run_dump(const ScriptCommand &e, uint32_t f) {
    const char *folder = std::getenv("TALVEX_DUMP_DIR");
    const uint32_t *pixels = nullptr;
    int pitch = 0, left = 0, height = 0;
    if (!(g_host && g_host->frame_buffer && g_host->frame_buffer(&pixels, &pitch, &left, &height)))
        pixels = nullptr, height = 0;
    int result = state_dump(folder ? folder : "", e.dump_name.c_str(), pixels, pitch, left, height, f);
    std::printf("script f=%u dump %s %s\n", f, e.dump_name.c_str(), result == 0 ? "ok" : "partial");
}
}  // namespace

void diagnostics_set_host_hooks(const DiagnosticsHostHooks *hooks) { g_host = hooks; }

// Replaces the whole script, including repeated pokes and the quit and failure flags. Lines are
// copied out by length, so the text needs no terminating NUL and may be freed afterwards.
int script_load_text(const char *name, const char *text, size_t size) {
    g_script = Script{};
    int32_t pending_wait = 0;
    int line_number = 0;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\n') end++;
        // Blank lines count too, so reported numbers match the file.
        line_number++;
        // Lines hold up to 255 bytes; the rest of a longer line is dropped,
        // never read as a line of its own.
        std::string line(text + start, std::min(end - start, kLineBytes));
        start = end + 1;
        line.resize(std::strlen(line.c_str()));  // a NUL byte ends the line
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        parse_line(line.c_str(), line.c_str(), line_number, &pending_wait);
    }
    // The flags may already be set here: a script holding nothing but a bad turbo line returns 0
    // yet counts as finished and failed.
    if (g_script.entries.empty()) return 0;
    g_script.index = 0;
    g_script.phase = Phase::Waiting;
    g_script.counter = g_script.entries[0].wait;
    std::printf("script: loaded %d entries from '%s'\n", static_cast<int>(g_script.entries.size()), name);
    std::fflush(stdout);
    return static_cast<int>(g_script.entries.size());
}

// Returns the number of entries, 0 on failure. The buffer can be freed at once because parsing
// copies what it keeps.
int script_load(const char *path) {
    char *text = nullptr;
    size_t size = 0;
    int status = path ? platform_read_regular_file(path, kMaxScriptBytes, &text, &size) : PLATFORM_FILE_MISSING;
    if (status != PLATFORM_FILE_OK) {
        std::printf("script: cannot open '%s': %s\n", path ? path : "", platform_file_status_text(status));
        std::fflush(stdout);
        return 0;
    }
    int count = script_load_text(path, text, size);
    std::free(text);
    return count;
}

void script_apply_forcepokes(void) {
    for (const ForcePoke &p : g_script.forcepokes) write_bytes(p.address, p.bytes);
}

// Returns the button mask to hold for this frame, or 0.
uint32_t script_run_frame(void) {
    // Comes before the checks on the list, so repeated pokes go on after the last entry has run.
    script_apply_forcepokes();
    if (g_script.entries.empty()) return 0;
    const uint32_t f = g_host && g_host->frame ? g_host->frame() : 0;
    while (g_script.index < g_script.entries.size()) {
        ScriptCommand &e = g_script.entries[g_script.index];
        if (g_script.phase == Phase::Waiting) {
            // A wait of 2 uses two calls; the command starts on the third.
            if (g_script.counter > 0) {
                g_script.counter--;
                return 0;
            }
            g_script.counter = e.frames;
            g_script.phase = Phase::Running;
        }
        // Commands that use up frames leave the loop and are carried out below.
        if (!(e.kind & kCommandKinds) || e.kind & (kLoadState | kReset | kPoke | kForcePoke)) break;
        if (e.kind & kUntil) {
            if (!until_met(e)) {
                if (e.waited < INT32_MAX) e.waited++;
                // With a timeout of 3, the fourth failed test ends the run.
                if (e.waited > e.timeout) {
                    std::printf("script f=%u until %05X timed out after %d frames\n", f, e.address, e.timeout);
                    g_script.quit = g_script.failed = true;
                }
                std::fflush(stdout);
                return 0;
            }
            std::printf("script f=%u until %05X ok after %d frames\n", f, e.address, e.waited);
        } else if (e.kind & kDump) {
            run_dump(e, f);
        } else if (e.kind & kTurbo) {
            if (e.renderer_command) {
                if (g_host && g_host->command) g_host->command(static_cast<uint16_t>(e.renderer_command), 1);
                const char *name = g_host && g_host->renderer_name ? g_host->renderer_name() : "?";
                std::printf("script f=%u renderer=%s\n", f, name);
            } else {
                if (g_host && g_host->set_turbo) g_host->set_turbo(e.kind & 1);
                std::printf("script f=%u turbo %s\n", f, (e.kind & 1) ? "on" : "off");
            }
        } else if (e.kind & kQuit) {
            std::printf("script f=%u quit\n", f);
            g_script.quit = true;
        }
        std::fflush(stdout);
        next_entry();
        // Stops here so that entries after a quit do not run in the same call.
        if (g_script.quit) return 0;
    }
    if (g_script.index >= g_script.entries.size()) return 0;

    ScriptCommand &e = g_script.entries[g_script.index];
    // Moving on takes a call of its own: "press" with 2 frames returns its mask twice, then 0
    // once. Two presses in a row therefore always have a released frame between them.
    if (g_script.counter < 1) {
        next_entry();
        return 0;
    }
    g_script.counter--;
    if (e.kind & kLoadState) {
        if (g_host && g_host->load_state) g_host->load_state(static_cast<int>(e.kind & 15));
    } else if (e.kind & kReset) {
        if (g_host && g_host->console_reset) g_host->console_reset();
    } else if (e.kind & kPoke) {
        write_bytes(e.address, e.bytes);
    } else if (e.kind & kForcePoke) {
        g_script.forcepokes.push_back(ForcePoke{e.address, e.bytes});
    } else {
        return e.kind;  // press
    }
    return 0;
}

// Becomes true through quit, a timeout or a bad turbo or renderer line; running past the last
// entry does not set it.
int script_finished(void) { return g_script.quit; }
int script_timed_out(void) { return g_script.failed; }
// Known as soon as the script is loaded, since parsing collects it from the press lines.
uint32_t script_pad_usage(void) { return g_script.pad_usage; }
