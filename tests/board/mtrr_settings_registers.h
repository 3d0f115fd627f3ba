// A driver's MTRR settings as the register values a processor would hold, for the independent
// effective-map checker.
#pragma once

#include <cstdint>

#include "board/mtrr/mtrr_settings.h"
#include "platform/machine/mtrr_effective_map.h"

// The settings' default type, fixed MTRRs and first `variableCount` pairs on a processor with
// `physicalAddressBits` address bits.
inline emu::MtrrRegisters RegistersOf(const MtrrSettings& settings, uint32_t variableCount,
                                      unsigned physicalAddressBits = 39) {
  emu::MtrrRegisters registers;
  registers.physicalAddressBits = physicalAddressBits;
  registers.defaultType = settings.DefaultType;
  for (uint32_t i = 0; i < kMtrrFixedCount; ++i) registers.fixed[i] = settings.Fixed[i];
  for (uint32_t i = 0; i < variableCount; ++i) {
    registers.variable.push_back({settings.Variables[i].Base, settings.Variables[i].Mask});
  }
  return registers;
}
