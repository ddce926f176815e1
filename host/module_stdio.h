// Read first by every unit of the Windows module: the formatted print is the Windows C
// run-time's own sprintf (msvcrt.dll). The C++ library's configuration otherwise swaps in its
// replacement formatter, which would have to be linked into the module with its allocations.
// Its configuration header is read here, once, so that the setting below is the one in force.
#pragma once

#include <bits/c++config.h>

#undef __USE_MINGW_ANSI_STDIO
#define __USE_MINGW_ANSI_STDIO 0
