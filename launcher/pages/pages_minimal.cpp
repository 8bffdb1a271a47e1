// Stand-ins for the page bodies and panels that later launcher pages
// provide: each draws nothing, so the frame, header, dashboard and footer
// around them still work.
#include "launcher/pages/pages.h"
#include "launcher/pages/panels.h"

void draw_lobby_room_page(LauncherModel *, const LauncherTheme *) {}
