// The processor state SSE code needs, which a firmware may leave off when it starts an image:
// CR4.OSFXSR (FXSAVE/FXRSTOR and SSE instructions allowed), CR4.OSXMMEXCPT (SIMD floating-point
// exceptions delivered as #XM), CR0.EM clear (no x87 emulation trap) and CR0.MP set.
#pragma once

#include "support/uefi/base.h"

struct SseSetup {
  UINT64 cr0AtEntry;
  UINT64 cr4AtEntry;
  UINT64 cr0After;
  UINT64 cr4After;
};

// True when CR0 and CR4 allow SSE instructions as the compiler emits them.
bool SseEnabled(UINT64 cr0, UINT64 cr4);

// Sets the bits above (nothing else) and returns the registers before and after. Compiled for
// general registers only: it runs before SSE instructions are allowed.
SseSetup EnableSse();
