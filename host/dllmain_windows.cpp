// The Windows module's entry point, which the loader calls on process attach and detach.
//
// The module is linked without the C run-time's library start-up: it has no static
// initialisers, no thread-local data and no exit handlers of its own, and the only C run-time
// function it calls (sprintf, in msvcrt.dll) is initialised by that library's own entry. So
// the start-up had nothing left to do but call velmo_dllmain, and this entry does just that.
// Without the start-up's thread-local support the module carries no TLS directory, which is
// what lets velmo_dllmain's DisableThreadLibraryCalls succeed.
#include <windows.h>

#include "velmo.h"

extern "C" BOOL WINAPI velmo_library_entry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return velmo_dllmain(module, reason, reserved);
}
