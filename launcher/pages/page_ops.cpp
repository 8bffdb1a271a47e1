// The pages' part of the launcher's frame loop and the netplay client's part
// of the pages: the pages hand the loop their frame, their event handler and
// what they keep per run; the netplay client hands the pages its table.
#include "launcher/pages/pages.h"

#include "launcher/core/launcher_backend.h"
#include "launcher/pages/binding_capture_event.h"
#include "launcher/pages/cover_gallery.h"

namespace {

const LauncherNetplayPages *g_netplay;

void begin_run(const char *asset_folder) {
    if (g_netplay && g_netplay->run_begin) g_netplay->run_begin(asset_folder);
}

void end_run() { cover_gallery_free_textures(&g_cover_gallery); }

const LauncherPageOps kPageOps = {draw_launcher_frame, handle_binding_capture_event, begin_run, end_run};

}  // namespace

void launcher_pages_install() { backend_set_page_ops(&kPageOps); }

void launcher_pages_set_netplay(const LauncherNetplayPages *netplay) { g_netplay = netplay; }

const LauncherNetplayPages *launcher_pages_netplay() { return g_netplay; }
