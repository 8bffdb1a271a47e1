/* Key files of the NES (keybinds.ini: four players, the Zapper and the 3D
 * camera keys), the Genesis (settings.ini: four players, key and pad
 * entries) and the Game Boy (runtime_prefs.ini: two keys per button). Each
 * table is read once per process (on first use, or when the controls model
 * loads again) and each change is written into the file in place, keeping
 * the lines and sections the launcher does not own. */
#ifndef TALVEX_LAUNCHER_CORE_CART_KEY_FILES_H
#define TALVEX_LAUNCHER_CORE_CART_KEY_FILES_H

#ifdef __cplusplus
extern "C" {
#endif

enum { NES_PLAYERS = 4, NES_BUTTONS = 8, NES_CAMERA_KEYS = 12, GENESIS_PLAYERS = 4, GENESIS_BUTTONS = 12,
       GB_BUTTONS = 8 };

/* NES: buttons up, down, left, right, a, b, start, select; players 0..3. */
void nes_keys_load(const char *path);
int nes_keys_get(const char *path, int player, int button);
void nes_keys_set(const char *path, int player, int button, int code);
void nes_keys_reset_player(const char *path, int player);
int nes_camera_get(const char *path, int key);
void nes_camera_set(const char *path, int key, int code);
void nes_camera_reset(const char *path);
void nes_zapper_get(const char *path, int *mouse, int *crosshair);
void nes_zapper_set(const char *path, int mouse, int crosshair);

/* Genesis: buttons Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode. */
typedef struct GenesisPadEntry {
    int type;      /* 0 none, 1 button, 2 axis */
    int number;
    int direction; /* +1 / -1 for an axis, else 0 */
} GenesisPadEntry;
void genesis_keys_load(const char *path);
int genesis_key_get(const char *path, int player, int button);
GenesisPadEntry genesis_pad_get(const char *path, int player, int button);
void genesis_key_set(const char *path, int player, int button, int code);
void genesis_pad_set(const char *path, int player, int button, int type, int number, int direction);
void genesis_reset_player(const char *path, int player);
int genesis_button_index(const char *name);

/* Game Boy: buttons up, down, left, right, a, b, start, select; slots 0..1. */
void gb_keys_load(const char *path);
int gb_key_get(const char *path, int button, int slot);
void gb_key_set(const char *path, int button, int slot, int code);
void gb_keys_reset(const char *path);

/* Forgets the three tables, so the next call loads again (tests). */
void cart_key_files_reset_for_test(void);

#ifdef __cplusplus
}
#endif

#endif
