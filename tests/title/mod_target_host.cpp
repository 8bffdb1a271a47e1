// The test host with a mod target of the test's choosing: this title's
// descriptor has no ROM digest, so its mods never load. TALVEX_TEST_MOD_TARGET
// ("<catalogue id> <sha256> [<crc32>]") gives the copy run here a catalogue
// id and the digests of the guest ROM the test plays; with both digests the
// ROM check and the launcher verify the ROM against them.
// The trusted plugin "talvextest.count" is compiled into this host only.
// TALVEX_TEST_TEXT_FIT and TALVEX_TEST_TEXT_GLYPHS work as in the test host
// (title/text_fit_probe.cpp).
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/desktop_main.h"
#include "host/title_descriptor.h"
#include "tests/title/talvextest_plugin.h"

int main(int argc, char **argv) {
    static TitleDescriptor title = kQuorvaneTitle;
    static std::string id, sha256, crc32;
    if (const char *target = std::getenv("TALVEX_TEST_MOD_TARGET")) {
        const char *space = std::strchr(target, ' ');
        if (space) {
            id.assign(target, space);
            sha256 = space + 1;
            size_t more = sha256.find(' ');
            if (more != std::string::npos) {
                crc32 = sha256.substr(more + 1);
                sha256.resize(more);
                title.rom_crc32 = crc32.c_str();
            }
            title.catalog_id = id.c_str();
            title.rom_sha256 = sha256.c_str();
        }
    }
    talvextest_register_plugins();
    return talvex_desktop_main(&title, argc, argv);
}
