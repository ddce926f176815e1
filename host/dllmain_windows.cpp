// The Windows library entry that the C run-time's start-up calls once it has initialised
// itself. It only forwards, so the run-time's own start-up and shut-down stay in place.
#include <windows.h>

#include "velmo.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return velmo_dllmain(module, reason, reserved);
}
