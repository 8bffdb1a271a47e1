/* Reads single fields out of the small JSON documents of setup: the code
 * generator's progress lines, the toolchain pack's version file and release
 * answers. Not a JSON parser: a field is found by its quoted key, and blanks
 * may stand around the colon, as JSON writers and pretty printers put them. */
#ifndef TALVEX_SETUP_JSON_FIELD_H
#define TALVEX_SETUP_JSON_FIELD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the string value of the first "key": "..." in the text into out
 * (terminated, cut to size - 1 bytes). Escapes: \b \f \n \r \t give their
 * control characters, \uXXXX the character when it lies in 0x20..0x7E (else
 * '?'), any other escaped character stands for itself. True when at least
 * one character was copied. */
int json_string_field(const char *text, const char *key, char *out, size_t size);

/* Reads the decimal number that follows the first "key": in the text. True
 * with the value; false when the key is missing or no number follows. */
int json_number_field(const char *text, const char *key, double *value);

#ifdef __cplusplus
}
#endif

#endif
