// Process entry. Until the desktop start-up lands this only exercises the
// console constructor of whichever title code is linked.
#include <cstdio>
#include "runtime/core/runtime.h"

int main(int argc, char **argv) {
    (void)argc; (void)argv;
    Snes *snes = SnesInit(nullptr, 0);
    return snes ? 0 : 1;
}
