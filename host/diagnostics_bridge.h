/* Installs what the automation scripts and state dumps ask of the host: the
 * frame number, button names, commands, turbo, state loads, reset and the
 * frame buffer. */
#ifndef TALVEX_HOST_DIAGNOSTICS_BRIDGE_H
#define TALVEX_HOST_DIAGNOSTICS_BRIDGE_H

void host_install_diagnostics(void);

#endif
