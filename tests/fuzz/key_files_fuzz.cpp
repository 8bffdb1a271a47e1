// Fuzz target for the key files the launcher reads: every input is written
// as keybinds.ini (the console's two players), as the PlayStation
// keybinds.ini and as the Nintendo 64 input.cfg, and each is loaded. The
// console's file is then saved and loaded again, which must give the same
// keys (the written file is the reader's own format).
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/core/console_key_files.h"
#include "launcher/core/default_keys.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

const std::initializer_list<std::string> kSeeds = {
    "[player1]\nstart = Return\nselect = None\nA = X, Z\n[Player2]\na = Q\n[player3]\nb = Keypad 5\n",
    "# comment\n[Player 1]\nUp = W\nCross = Space\nCross2 = Keypad 0\n[Player 5]\nStart = Return\n",
    "[Keyboard]\nA = key(x) key(z)\nStart = key(return)\n[Pad]\nA = button(0) axis(1+)\nB = joyaxis(2-)\n",
};

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = fuzz_scratch_dir("talvex_keys_fuzz_");
    if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the loaders log each file
    fuzz_write_seeds("keys", kSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string keys = g_dir + "/keybinds.ini", psx = g_dir + "/psx.ini", n64 = g_dir + "/input.cfg";
    write_file(keys, input);
    write_file(psx, input);
    write_file(n64, input);

    default_keys_open(nullptr, keys.c_str());
    int before[2][DEFAULT_KEYS_ROWS];
    for (int p = 0; p < 2; p++)
        for (int r = 0; r < DEFAULT_KEYS_ROWS; r++) before[p][r] = default_keys_get(p + 1, r);
    if (default_keys_save()) {
        default_keys_open(nullptr, keys.c_str());
        for (int p = 0; p < 2; p++)
            for (int r = 0; r < DEFAULT_KEYS_ROWS; r++)
                if (default_keys_get(p + 1, r) != before[p][r]) std::abort();
    }

    console_key_files_reset_for_test();
    psx_keys_load(psx.c_str());
    psx_keys_get(psx.c_str(), 0, 0, 0);
    n64_input_load(n64.c_str());
    n64_input_get(n64.c_str(), 0, 0, 0);
    return 0;
}
