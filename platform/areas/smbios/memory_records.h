// The memory records the earlier firmware adds for the board's DRAM (SMBIOS 3.2 sections 7.17,
// 7.18 and 7.20): the physical memory array (type 16), one memory device per DIMM (type 17) and
// one mapped address range per range the DRAM is decoded at (type 19).
#pragma once

#include "platform/areas/mtrr/memory_layout.h"

namespace emu {

class SmbiosService;

void AddMemoryRecords(SmbiosService& service, const MemoryLayout& layout);

}  // namespace emu
