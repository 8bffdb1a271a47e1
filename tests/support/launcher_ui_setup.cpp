// The test binary puts the launcher's user interface together before any
// test runs, as the host does at start-up, so the frames and footers drawn
// here show their netplay parts.
#include "launcher/netplay/launcher_ui.h"

namespace {

struct InstallLauncherUi {
    InstallLauncherUi() { launcher_ui_install(); }
} g_install_launcher_ui;

}  // namespace
