// Installs the pages in the frame loop and the netplay client in the pages:
// the lower folders declare the tables, this folder, the top one, fills them.
#include "launcher/netplay/launcher_ui.h"

#include "launcher/netplay/lobby_room.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay.h"
#include "launcher/pages/pages.h"

namespace {

const LauncherNetplayPages kNetplayPages = {
    moderation_load,        netplay_lobby_guard,    draw_lobby_browser,       draw_lobby_room_page,
    draw_netplay_mode_page, draw_signin_page,       draw_netplay_name_button, draw_netplay_footer_row,
    draw_lobby_footer,      draw_netplay_dialogs,
};

}  // namespace

void launcher_ui_install() {
    launcher_pages_install();
    launcher_pages_set_netplay(&kNetplayPages);
}
