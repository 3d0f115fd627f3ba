// Entry of the loader check application. Compiled with -mgeneral-regs-only: the firmware may
// start the application with SSE off, and the rest of the application and the drivers it starts
// are compiled code that uses SSE registers, so they are turned on before anything else runs.
#include "tests/uboot/loader_check/loader_check.h"
#include "tests/uboot/loader_check/sse_setup.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  const SseSetup sse = EnableSse();
  return RunLoaderCheck(imageHandle, systemTable, sse);
}
