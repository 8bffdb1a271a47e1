// Stand-ins for services the launcher core calls but later subsystems
// provide: applying the mods when the in-game launcher closes. Each keeps
// the model consistent without doing the real work.

#include "launcher/core/launcher_model.h"

void launch_apply_mods(LauncherModel *) {}
