// Processor primitives built on the hardware seam.
#pragma once

#include "support/hw.h"
#include "support/processor_registers.h"

// CR3 written with its own value: flushes the non-global TLB entries.
void ReloadCr3();
// CR0.CD set, CR0.NW clear, then WBINVD.
void DisableCaches();
// WBINVD, then CR0.NW and CR0.CD clear.
void EnableCaches();
