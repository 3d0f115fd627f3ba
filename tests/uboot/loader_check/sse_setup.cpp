// Compiled with -mgeneral-regs-only: nothing in this file may use an XMM register.
#include "tests/uboot/loader_check/sse_setup.h"

#include "support/hw.h"
#include "support/processor_registers.h"

bool SseEnabled(UINT64 cr0, UINT64 cr4) {
  return (cr4 & kCr4OsFxsr) != 0 && (cr4 & kCr4OsXmmExceptions) != 0 && (cr0 & kCr0Emulation) == 0 &&
         (cr0 & kCr0MonitorCoprocessor) != 0;
}

SseSetup EnableSse() {
  SseSetup setup{};
  setup.cr0AtEntry = ReadCr0();
  setup.cr4AtEntry = ReadCr4();
  const UINT64 cr0 = (setup.cr0AtEntry & ~kCr0Emulation) | kCr0MonitorCoprocessor;
  if (cr0 != setup.cr0AtEntry) WriteCr0(cr0);
  const UINT64 cr4 = setup.cr4AtEntry | kCr4OsFxsr | kCr4OsXmmExceptions;
  if (cr4 != setup.cr4AtEntry) WriteCr4(cr4);
  setup.cr0After = ReadCr0();
  setup.cr4After = ReadCr4();
  return setup;
}
