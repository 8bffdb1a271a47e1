// The model's netplay block as the model builds it: the gate over the
// provider table, the defaults at model build and the start in the lobby
// browser. The netplay client reads and changes the block afterwards.
#pragma once

#include <cstddef>

#include "launcher/core/launcher_model.h"
#include "launcher/core/netplay_provider.h"

// The provider when netplay is enabled and the table is set, else null;
// callers then test the slot.
const NetplayProvider *netplay_provider_of(const LauncherModel *model);
// Bounded copy that never splits a UTF-8 sequence; null copies "".
void netplay_copy_text(char *dst, size_t size, const char *src);

// Model build: the name, lobby server, room name, hosting defaults and the
// online player limit; and the start in the lobby browser when the
// descriptor asks for it.
void netplay_model_init(LauncherModel *model);
void netplay_model_start(LauncherModel *model, const LauncherDescriptor *descriptor);
