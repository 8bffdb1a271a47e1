// A scenario-driven lobby provider for tests: the test title's launcher
// hook installs it when TALVEX_TEST_NETPLAY names a scenario file, and the
// in-process page tests use it directly. It writes <scenario>.calls (the
// calls that change something, with their arguments, in order, repeats
// folded) and, from poll, <scenario>.texts (each changed frame's widget
// texts). Scenario lines are "key=value"; see fake_netplay.cpp.
#pragma once

#include <string>

#include "launcher/core/netplay_provider.h"

// Reads the scenario and returns the table (null when the file cannot be
// read). One fake per process; a second load replaces the first.
const NetplayProvider *fake_netplay_load(const std::string &scenario_path);
// Same, from scenario text; the call and text logs go beside `log_base`.
const NetplayProvider *fake_netplay_from_text(const std::string &scenario, const std::string &log_base);
// The calls logged so far, one per line.
std::string fake_netplay_calls();
// Applies one scenario line to the running fake (a state that changes
// between frames).
void fake_netplay_set(const std::string &line);
