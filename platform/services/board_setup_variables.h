// The board's setup component as the drivers see it: the "Setup" and "SaSetup" variables with the
// contents a freshly configured board has, and the HOB by which an earlier phase asks that "Setup"
// be written back once.
#pragma once

#include <cstdint>
#include <vector>

#include "support/uefi/guid.h"

namespace emu {

class HobListBuilder;
class VariableStore;

inline constexpr EFI_GUID kBoardSetupGuid = Guid("ec87d643-eba4-4bb5-a1e5-3f3e36b20da9");
inline constexpr EFI_GUID kBoardSaSetupGuid = Guid("72c5e28c-7783-43a1-8767-fad73fccafa4");
inline constexpr EFI_GUID kBoardSetupRewriteHobGuid = Guid("74a81eaa-033c-4783-be2b-848574a697b7");
inline constexpr size_t kBoardSetupSize = 5916;
inline constexpr size_t kBoardSaSetupSize = 1271;
inline constexpr uint32_t kBoardSetupAttributes = 0x7;  // NV | BS | RT

// Bytes of the two variables with a meaning on this board.
inline constexpr size_t kSetupByteForcedFlag = 2150;
inline constexpr size_t kSetupByteSaSelector = 2523;
inline constexpr size_t kSetupByteFlagSelector = 2782;
inline constexpr size_t kSaSetupByteDmaProtection = 125;
inline constexpr size_t kSaSetupByteClearedFlag = 194;
inline constexpr uint8_t kBoardCmosSetupSwitch = 0xF2;

// Contents of a board configured with the defaults: the flag at 2150 clear with its selector at 1
// (so the firmware sets it), the SaSetup selector at 3 with the SaSetup flag set (so the firmware
// clears it), DMA protection on.
std::vector<uint8_t> DefaultBoardSetup();
std::vector<uint8_t> DefaultBoardSaSetup();

// Puts both variables unless they are there already (a reboot keeps what the last boot left).
void PutBoardSetupVariables(VariableStore& variables);
void AddSetupRewriteHob(HobListBuilder& hobs);

}  // namespace emu
