// Fatal-error exit and the prefixed environment lookup shared by the host.
// The fatal box is the platform's, shown only when a display can show it, so
// that unattended runs (tests, CI, the dummy video driver) never block.
#include "host/host_env.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_log.h"
#include "platform/platform.h"

namespace {
struct HostEnv {
    const char *prefix = nullptr;
    char window_title[128] = "";
} g_env;
}  // namespace

void host_env_set_prefix(const char *prefix) { g_env.prefix = prefix; }

void host_env_set_window_title(const char *title) {
    std::snprintf(g_env.window_title, sizeof g_env.window_title, "%s", title ? title : "");
}


static const char *env_nonempty(const char *name) {
    const char *v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

const char *env_lookup(const char *name) {
    if (!name) return nullptr;
    char key[96];
    std::snprintf(key, sizeof key, "TALVEX_%s", name);
    if (const char *v = env_nonempty(key)) return v;
    if (g_env.prefix && *g_env.prefix) {
        char alt[160];
        std::snprintf(alt, sizeof alt, "%s_%s", g_env.prefix, name);
        return env_nonempty(alt);
    }
    return nullptr;
}

void fatal_error(const char *message) {
    const char *text = message ? message : "(null)";
    host_record_fatal(text);
    // The whole message reaches the terminal before the box, which waits
    // for the player: the log's record of it may be cut.
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
    // A quit from outside (SIGTERM, SIGHUP) closes the box and ends the
    // program here, as the player closing it does.
    platform_message_box_until_quit(PLATFORM_BOX_ERROR, g_env.window_title, text);
    std::exit(1);
}
