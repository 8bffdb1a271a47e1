// Shadow stack of the compiled routines (and interpreter runs) now running,
// which names the current function in logs and crash reports and opens the
// per-call write log's window; and the crash-report sections of the
// recompiled-call bookkeeping. Only name pointers are kept, never copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics_internal.h"

namespace {
struct RecompStack {
    int depth = 0;
    const char *names[RECOMP_STACK_MAX] = {};
    const char *current = "(none)";
    int window_index = -1; // entry that armed the per-call write log, -1: none
    // The write-log prefix, read on the first push that could arm a window.
    const char *prefix = nullptr;
    size_t prefix_length = 0;
    int cap_abort = -1; // TALVEX_STACK_CAP_ABORT, read on the first refused push
} g_stack;

void maybe_arm_window(const char *name) {
    if (!wlog_call_allowed() || !name) return;
    if (!g_stack.prefix) {
        const char *p = std::getenv("TALVEX_WLOG_FUNC_PREFIX");
        g_stack.prefix = p ? p : "vram_payload_handler_M";
        g_stack.prefix_length = std::strlen(g_stack.prefix);
    }
    if (std::strncmp(name, g_stack.prefix, g_stack.prefix_length) != 0) return;
    g_stack.window_index = g_stack.depth;
    wlog_begin_call(name);
}

void print_cap_and_abort(const char *name) {
    if (g_stack.cap_abort < 0) g_stack.cap_abort = std::getenv("TALVEX_STACK_CAP_ABORT") ? 1 : 0;
    if (!g_stack.cap_abort) return;
    std::fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", g_stack.depth);
    recomp_stack_print();
    std::fflush(stderr);
    std::abort();
}
}  // namespace

void recomp_stack_push(const char *name) {
    if (g_stack.depth < RECOMP_STACK_MAX) {
        if (g_stack.window_index < 0) maybe_arm_window(name);
        g_stack.names[g_stack.depth++] = name;
    } else {
        print_cap_and_abort(name);
    }
    g_stack.current = name;
}

const char *recomp_stack_pop(void) {
    if (g_stack.depth <= 0) {
        g_stack.current = "(none)";
        return g_stack.current;
    }
    if (g_stack.depth == g_stack.window_index + 1) {
        wlog_end_call();
        g_stack.window_index = -1;
    }
    g_stack.depth--;
    g_stack.current = g_stack.depth > 0 ? g_stack.names[g_stack.depth - 1] : "(none)";
    return g_stack.current;
}

void recomp_stack_leave(void) { recomp_stack_pop(); }

void recomp_stack_clear(void) {
    // A frame-guard jump leaves the routines it skipped on the stack and may
    // leave the write-log window armed; the window closes with them.
    if (g_stack.window_index >= 0) {
        wlog_end_call();
        g_stack.window_index = -1;
    }
    g_stack.depth = 0;
    g_stack.current = "(none)";
}

int recomp_stack_depth(void) { return g_stack.depth; }

const char *recomp_stack_entry(int index) {
    if (index < 0 || index >= g_stack.depth) return nullptr;
    return g_stack.names[index];
}

const char *recomp_stack_current(void) { return g_stack.current; }

void recomp_stack_print_lines(void (*line)(const char *text)) {
    // Runs from crash handlers too: no allocation, a bounded local buffer.
    if (!line) return;
    char text[300];
    int depth = g_stack.depth;
    std::snprintf(text, sizeof text, "Recomp call stack (%d deep):\n", depth);
    line(text);
    for (int i = 0; i < depth; i++) {
        const char *name = g_stack.names[depth - 1 - i];
        std::snprintf(text, sizeof text, "  [%d] %s\n", i, name ? name : "(null)");
        line(text);
    }
}

void recomp_stack_print(void) {
    recomp_stack_print_lines([](const char *text) { std::fputs(text, stderr); });
}

void recomp_report_stack_balance(FILE *report) {
    if (!report) return;
    std::fputs("  \"stack_balance\": [],\n", report);
    std::fputs("  \"stack_balance_disabled\": true,\n", report);
}

// No part of this program abandons a guest site without resolving it, so the
// table is always empty: the section keeps its fixed layout for the readers
// of crash reports.
void recomp_report_abandons(FILE *report) {
    if (!report) return;
    std::fputs("  \"unresolved_abandons\": {\n    \"total_hits\": 0,\n    \"distinct_sites\": 0,\n"
               "    \"overflowed_hits\": 0,\n    \"sites\": [\n    ]\n  },\n",
               report);
}
