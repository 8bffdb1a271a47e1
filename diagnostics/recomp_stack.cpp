// Shadow stack of the compiled routines (and interpreter runs) now running.
// Only names are kept; depth keeps counting past the 64 kept entries so a
// crash report can say how deep the real stack went.
#include <cstdio>

#include "diagnostics/diagnostics.h"

namespace {
struct RecompStack {
    int depth = 0;
    const char *names[RECOMP_STACK_MAX] = {};
} g_stack;
}  // namespace

void recomp_stack_push(const char *name) {
    if (g_stack.depth >= 0 && g_stack.depth < RECOMP_STACK_MAX) g_stack.names[g_stack.depth] = name;
    g_stack.depth++;
}

void recomp_stack_leave(void) {
    if (g_stack.depth > 0) g_stack.depth--;
}

void recomp_stack_clear(void) { g_stack.depth = 0; }

int recomp_stack_depth(void) { return g_stack.depth; }

const char *recomp_stack_entry(int index) {
    if (index < 0 || index >= g_stack.depth || index >= RECOMP_STACK_MAX) return nullptr;
    return g_stack.names[index];
}

const char *recomp_stack_current(void) {
    if (g_stack.depth <= 0) return "(none)";
    int top = g_stack.depth - 1;
    if (top >= RECOMP_STACK_MAX) return "(none)";
    return g_stack.names[top] ? g_stack.names[top] : "<none>";
}

void recomp_stack_print(void) {
    // Runs from crash handlers too: no allocation, plain stdio only.
    int depth = g_stack.depth;
    std::fprintf(stderr, "Recomp call stack (%d deep):\n", depth);
    int kept = depth < RECOMP_STACK_MAX ? depth : RECOMP_STACK_MAX;
    for (int i = kept - 1; i >= 0; i--)
        std::fprintf(stderr, "  #%d %s\n", i, g_stack.names[i] ? g_stack.names[i] : "<none>");
}
