// The test host with a mod target of the test's choosing: this title's
// descriptor has no ROM digest, so its mods never load. TALVEX_TEST_MOD_TARGET
// ("<catalogue id> <sha256>") gives the copy run here a catalogue id and the
// digest of the guest ROM the test plays, which the ROM check then accepts.
// The trusted plugin "talvextest.count" is compiled into this host only.
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/desktop_main.h"
#include "host/title_descriptor.h"
#include "tests/title/talvextest_plugin.h"

int main(int argc, char **argv) {
    static TitleDescriptor title = kQuorvaneTitle;
    static std::string id, sha256;
    if (const char *target = std::getenv("TALVEX_TEST_MOD_TARGET")) {
        const char *space = std::strchr(target, ' ');
        if (space) {
            id.assign(target, space);
            sha256 = space + 1;
            title.catalog_id = id.c_str();
            title.rom_sha256 = sha256.c_str();
        }
    }
    talvextest_register_plugins();
    return talvex_desktop_main(&title, argc, argv);
}
