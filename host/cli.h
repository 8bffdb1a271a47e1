/* The desktop command line: options, the usage text and the unknown-option
 * check. Messages go to standard error. */
#ifndef TALVEX_HOST_CLI_H
#define TALVEX_HOST_CLI_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CommandLineOptions {
    const char *opt_rom;
    const char *opt_config;
    const char *opt_script;
    const char *opt_framedump;
    const char *opt_resume_state;
    int32_t opt_paused;
    int32_t opt_launcher;
    int32_t opt_no_launcher;
    int32_t opt_expose_coverage;
    int32_t opt_coverage_capture; /* -1 not given, 0 off, 1 on */
    int32_t opt_help;
    char rom_abs[1024];
    char config_abs[1024];
    char script_abs[1024];
    char framedump_abs[1024];
    char resume_state_abs[1024];
} CommandLineOptions;

/* Parses and compacts the vector in place (kept arguments move to the front
 * after the program name; *argc is updated and argv[*argc] is null). */
int cli_parse(int *argc, char **argv, CommandLineOptions *options);
int cli_check_unknown(int argc, char **argv, const char *program, const char *extra);
/* The usage text on standard error (after a rejected command line), or on
 * `out` (a help request prints it on standard output). */
void print_usage(const char *program, const char *extra);
void print_usage_to(FILE *out, const char *program, const char *extra);

#ifdef __cplusplus
}
#endif

#endif
