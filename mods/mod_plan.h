// The mod plan (the verdict on the player's choices), the executable's
// table of trusted plugins, and commit: the step between the launcher and
// the game that checks the ROM, writes state.toml and applies the plan to
// the process (the MSU-1 pack path and the variant registry).
#pragma once

#include <map>
#include <string>

#include "mods/snes_mod_runtime.h"

// Plugin id -> activation function of the plugins compiled into this
// executable. Nothing is ever loaded from a package: only the executable's
// own code (and test hosts) register here.
std::map<std::string, void (*)(void)> &mod_trusted_plugins();

// Every feature that is on, checked for its target, requirements, required
// files and trusted plugins; diagnostics accumulate, nothing stops early.
ModPlan mod_resolve_plan(SnesModRuntime &runtime);
// pending_plan of the process's runtime rebuilt.
void mod_refresh_statuses();

// Checks the ROM (an empty path skips the check), resolves the plan, writes
// state.toml, makes the plan active and applies it. False with the reason
// in error and last_error; steps already done stay done. True without
// doing anything when the runtime is not initialized.
bool mod_runtime_commit(SnesModRuntime &runtime, const std::string &rom_path, std::string &error);
// Sets TALVEX_MSU1 to the first checked MSU-1 pack of a feature that is on,
// or removes it. False with the failing pack's status text.
bool mod_apply_plan(SnesModRuntime &runtime, std::string &error);
