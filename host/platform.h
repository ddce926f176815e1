// The one operating-system service the module uses: turning off thread notifications.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
using module_handle = HMODULE;
#else
// Natively there is no loader; the program that links the binding provides this routine
// (the stand-in host records the call).
using module_handle = void*;
extern "C" int32_t DisableThreadLibraryCalls(void* module);
#endif

inline constexpr uint32_t kProcessAttach = 1;
