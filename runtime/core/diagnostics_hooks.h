/* Installs what the diagnostics read of the running console (frame counter,
 * registers, bus reads, the floor's history, the emulator lock and the
 * console state the dumps read). Called when a title is attached. */
#ifndef TALVEX_CORE_DIAGNOSTICS_HOOKS_H
#define TALVEX_CORE_DIAGNOSTICS_HOOKS_H

void runtime_install_diagnostics_hooks(void);

#endif
