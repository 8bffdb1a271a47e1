// Stand-ins for services the launcher core calls but later subsystems
// provide: the controls model and the console profile catalogue (SNES
// only). Each keeps the model consistent without doing the real work.

#include "launcher/core/launcher_model.h"

namespace {

const ProfileButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3}, {"A", 4},      {"B", 5},
                                      {"X", 6},  {"Y", 7},    {"L", 8},     {"R", 9},     {"Start", 10}, {"Select", 11}};
const int32_t kSnesLayout[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const char *const kSnesDashboard[] = {"game", "controller", nullptr};
const char *const kSnesSettings[] = {"video", "audio", "hotkeys", nullptr};
const char *const kControllerPanels[] = {"controller_config", nullptr};
const char *const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

const SystemProfile kSnesProfile = {
    "snes", "SUPER NINTENDO", kSnesButtons, 12, "pad.tga", nullptr, nullptr, 2, 1, nullptr, 0, 1, kSnesLayout, 3, 4,
    0, 1, 1, nullptr, 0, 0xC7FF, kSnesDashboard, kSnesSettings, kControllerPanels, nullptr, 0, kSnesPatterns, 4,
    "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0, nullptr, nullptr};

}  // namespace

const SystemProfile *system_profile_for_name(const LauncherDescriptor *) { return &kSnesProfile; }


void launch_apply_mods(LauncherModel *) {}
