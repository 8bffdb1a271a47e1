/* The renameat2 flags the stand-ins look at, for C libraries whose headers
 * lack them. */
#pragma once

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
