/* Stands in for the code generator's output in the build tests: a console
 * constructor that only says generated title code is linked. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

struct Snes;

struct Snes *SnesInit(const uint8_t *rom, size_t size) {
    (void)rom;
    (void)size;
    printf("talvex-test: generated title code is linked\n");
    fflush(stdout);
    exit(0);
}
