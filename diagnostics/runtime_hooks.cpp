// The hooks through which the diagnostics read the running console and write
// host log lines; the runtime and the host install them at start-up.
#include <cstdarg>
#include <cstdio>

#include "diagnostics/diagnostics_internal.h"

namespace {
struct Hooks {
    DiagnosticsRuntimeHooks runtime = {};
    DiagnosticsLogHook log = nullptr;
} g_hooks;
}  // namespace

void diagnostics_set_runtime_hooks(const DiagnosticsRuntimeHooks *hooks) {
    g_hooks.runtime = hooks ? *hooks : DiagnosticsRuntimeHooks{};
}

void diagnostics_set_log_hook(DiagnosticsLogHook hook) { g_hooks.log = hook; }

const DiagnosticsRuntimeHooks &diag_hooks() { return g_hooks.runtime; }

int32_t diag_frame() { return g_hooks.runtime.frame ? g_hooks.runtime.frame() : 0; }

const char *diag_game_name() {
    const char *name = g_hooks.runtime.game_name ? g_hooks.runtime.game_name() : nullptr;
    return name ? name : "unknown";
}

void diag_registers(DiagnosticsRegisters *out) {
    *out = DiagnosticsRegisters{};
    if (g_hooks.runtime.registers) g_hooks.runtime.registers(out);
}

void diagnostics_log(const char *format, ...) {
    if (!g_hooks.log) return;
    char line[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_hooks.log(line);
}
