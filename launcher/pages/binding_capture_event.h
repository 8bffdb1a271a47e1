// The capture handler the backend loop hands every SDL event to before the
// UI sees it, and the short labels of BindingCodes and gamepad buttons.
#pragma once

#include <cstddef>

#include "launcher/core/launcher_model.h"

union SDL_Event;

// True when the event was consumed; false only while no capture waits.
bool handle_binding_capture_event(LauncherModel *model, const SDL_Event *event);
void binding_label(int code, char *out, size_t size);
const char *gamepad_button_label(int button);
