/* The launcher's own config.ini keys: the fixed table that ties 26
 * section/key pairs to LauncherSettings fields, the import before a run, the
 * export of the values changed during a run, and ini_set_value, the in-place
 * line editor that rewrites one key and keeps every other line. */
#ifndef TALVEX_LAUNCHER_CORE_CONFIG_EXCHANGE_H
#define TALVEX_LAUNCHER_CORE_CONFIG_EXCHANGE_H

#include <stddef.h>

#include "base/ini_reader.h"
#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

enum LauncherConfigType {
    CONFIG_TYPE_INTEGER = 0,
    CONFIG_TYPE_BOOLEAN = 1,
    CONFIG_TYPE_TEXT = 2,
    CONFIG_TYPE_OUTPUT_METHOD = 3,
    CONFIG_TYPE_VSYNC = 4,
    CONFIG_TYPE_DISPLAY_ASPECT = 5,
};

typedef struct LauncherConfigField {
    const char *section;
    const char *key;
    size_t offset;        /* of the field inside LauncherSettings */
    size_t size;          /* bytes */
    size_t capability;    /* offset of the enabling LauncherDescriptor flag, or CONFIG_ALWAYS */
    int type;
    int min, max;
} LauncherConfigField;

#define CONFIG_ALWAYS ((size_t)-1)
enum { LAUNCHER_CONFIG_FIELD_COUNT = 26 };
extern const LauncherConfigField launcher_config_fields[LAUNCHER_CONFIG_FIELD_COUNT];

/* Both directions run only for the "SUPER NINTENDO" system. */
void config_ini_import(LauncherSettings *settings, const LauncherDescriptor *descriptor);
void config_ini_export(const LauncherSettings *current, const LauncherSettings *baseline,
                       const LauncherDescriptor *descriptor);

/* Stores one value by the row's type; an unreadable value changes nothing.
 * Returns 1 when stored. */
int launcher_config_field_parse(const LauncherConfigField *row, const char *value, LauncherSettings *settings);

/* config.ini's line rules as the host reads them: '#' ends a line's text. */
extern const IniOptions config_ini_host_lines;

/* One key of a batch for ini_set_values. */
typedef struct IniValue {
    const char *section, *key, *value;
} IniValue;

/* Writes again every file whose held keys are still this run's change
 * (one rewrite each): the launcher's end and the game's exit call it.
 * Returns how many such files are still held or failed. */
int ini_write_held(void);

#ifdef __cplusplus
}

#include <string>

#include "base/settings_merge.h"

/* config.ini for the settings merge, as the host's reader takes it (the last
 * line of a key wins), and one of its rows. */
const SettingsFormat &config_ini_format();
SettingsRow config_ini_row(const char *section, const char *key, const std::string &value);

/* The key a "[section] key = value" row is merged by (the classify of a
 * format for ini_set_values names its rows so): both names, ASCII case
 * folded. */
std::string ini_row_key(const std::string &section, const std::string &key);

/* Sets key = value in [section] of the file as the settings merge puts one
 * changed row in (settings_merge.h), keeping every other line; the format
 * is the file's own reader's, so the value lands on the line that reader
 * takes. A null value counts as empty. Returns 1 when the file was written. */
int ini_set_value(const SettingsFormat &format, const char *path, const char *section, const char *key,
                  const char *value);

/* Sets every key of the batch (in order; a later one of the same key wins)
 * in one rewrite of the file, so one page action's keys take one lock and
 * one wait. Keys that another copy held the file too long for (kept whole
 * in a held file, and said) stay this run's change: the next write of the
 * file by this process, or ini_write_held, sets them again. Returns 1 when
 * the file was written. */
int ini_set_values(const SettingsFormat &format, const char *path, const IniValue *values, int count);

/* The value of [section] key that this run set in the file and another copy
 * held the file too long for (still to be written): true with it in *value.
 * A reader of a setting this run changed asks it first, so the run goes on
 * with its own choice while the file lacks it. */
bool ini_held_value(const char *path, const char *section, const char *key, std::string *value);
#endif

#endif
