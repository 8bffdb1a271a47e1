// The network settings file ("saves/netplay/network settings") as the
// start that names its held writes sees it: its path, relative to the
// working folder, and how its reader sees its lines.
#pragma once

struct SettingsFormat;

const char *network_settings_path();
const SettingsFormat &network_settings_format();
