// The launcher's user interface put together: the pages installed in the
// core's frame loop and the netplay client's pages, rows and dialogs in the
// pages. The host calls it once at start-up, before the first window.
#pragma once

void launcher_ui_install();
