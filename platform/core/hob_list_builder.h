// Builds the HOB list that the pre-DXE phases hand to the DXE core: the phase hand-off information
// table (PHIT) first, then the HOBs in the order they were added, then the end-of-list HOB. Every HOB
// made here has its length rounded up to a multiple of 8 (the padding is zero), so each HOB starts
// 8-byte aligned. AddRawBytes is the exception: its bytes go into the list exactly as given, without
// padding, so that tests can place malformed HOBs (a length field that lies, an odd size).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "support/uefi/hob.h"

namespace emu {

inline constexpr UINT32 kHobHandoffTableVersion = 9;     // EFI_HOB_HANDOFF_TABLE_VERSION
inline constexpr UINT32 kBootWithFullConfiguration = 0;  // EFI_BOOT_MODE of a normal boot

class HobListBuilder {
 public:
  // Each returns *this. A HOB whose padded length does not fit the 16-bit length field throws
  // std::length_error.
  HobListBuilder& AddGuid(const EFI_GUID& name, const void* data, size_t size);
  HobListBuilder& AddFv(UINT64 base, UINT64 length);
  HobListBuilder& AddFv2(UINT64 base, UINT64 length, const EFI_GUID& fvName, const EFI_GUID& fileName);
  HobListBuilder& AddFv3(UINT64 base, UINT64 length, UINT32 authStatus, bool extracted, const EFI_GUID& fvName,
                         const EFI_GUID& fileName);
  HobListBuilder& AddRaw(UINT16 type, const void* body, size_t bodySize);  // header made here; body after it
  HobListBuilder& AddRawBytes(const void* bytes, size_t size);             // bytes exactly as given (malformed HOBs)
  HobListBuilder& SetBootMode(UINT32 bootMode);  // PHIT BootMode (default: full configuration)

  size_t Size() const;  // bytes of the whole list, PHIT to end HOB inclusive
  // Lays out: handoff (PHIT) HOB first, then the HOBs in order, each padded to 8 bytes, then the end
  // HOB. The image is written into memory supplied by `place` (the core's below-4-GiB memory), which
  // must be 8-byte aligned and at least Size() bytes. The PHIT describes that memory: bottom and top
  // are the list's first and last byte + 1, the free range is empty at its end, and EfiEndOfHobList is
  // the address of the end HOB. Returns the list, or null when `place` returns null.
  void* Build(std::function<void*(size_t)> place) const;

 private:
  HobListBuilder& Append(UINT16 type, const void* body, size_t bodySize);

  std::vector<uint8_t> body_;  // the HOBs between the PHIT and the end HOB
  UINT32 bootMode_ = kBootWithFullConfiguration;
};

}  // namespace emu
