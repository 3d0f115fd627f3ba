// The MTRR update of every processor before boot: the variable MTRRs are laid out again with WB
// as the default type, the flash window and the graphics aperture become UC, and memory up to the
// host bridge's top of upper usable DRAM is made WB; the boot processor writes the result, then
// every application processor writes the same settings.
#pragma once

#include "board/mtrr/mtrr_settings.h"
#include "support/uefi/boot_services.h"
#include "support/board_memory_map.h"

// GUID-extension HOB of an earlier boot phase; a first data byte of 1 asks for the large MMIO
// window [256 GiB, 512 GiB) to be uncacheable.
inline constexpr EFI_GUID kLargeWindowHobGuid = Guid("3b682d57-d402-40a6-b134-a0c4f6311d09");

// Host bridge (bus 0, device 0, function 0): top of upper usable DRAM, low and high halves.
inline constexpr UINT64 kHostBridgeTopOfUpperMemoryLow = 0xC00000A8;
inline constexpr UINT64 kHostBridgeTopOfUpperMemoryHigh = 0xC00000AC;
inline constexpr UINT64 kTopOfUpperMemoryMask = 0x7FFFF00000;  // bits 20-38

// Graphics device (bus 0, device 2, function 0): vendor ID and the aperture BAR (64 bits).
inline constexpr UINT64 kGraphicsVendorIdAddress = 0xC0010000;
inline constexpr UINT64 kGraphicsApertureBarLow = 0xC0010018;
inline constexpr UINT64 kGraphicsApertureBarHigh = 0xC001001C;

// The 16 MiB below 4 GiB (the flash window).

// The memory map of the current MTRRs has room for every range the variable MTRRs can make.
inline constexpr UINT32 kReadyToBootMapCapacity = kMtrrMemoryMapCapacity;

// Ready-to-boot notification: reprograms the MTRRs of all processors, then closes its event. When
// the settings cannot be computed the event stays open and a later signal tries again.
VOID EFIAPI OnReadyToBootMtrr(EFI_EVENT event, VOID* context);

// Computes the new settings into `current` (read from the boot processor first) and writes them
// into the boot processor. EFI_UNSUPPORTED without MTRRs, EFI_INVALID_PARAMETER for null,
// EFI_NOT_STARTED when the earlier phase left MTRRs off (MSR 0x2FF bit 11); any failure of the
// computation is returned and nothing is written. The enables (bits 10 and 11) are written as read.
EFI_STATUS BuildReadyToBootMtrrs(MtrrSettings* current);

// Retypes the flash window (WP now) and the graphics aperture (WC now) to UC in `current`, each
// where a variable MTRR begins at its base. The MTRRs are matched as they were read, and the
// fixed MTRRs stay as read. An aperture BAR of 0 is an unprogrammed BAR, not an aperture.
void RetypeKnownRegions(MtrrSettings* current);

// Gives `settings` the memory map's types range by range, the large window UC when the HOB asks
// for it (the part of it in the address space), and WB from the last WB range up to the top of
// upper memory (a power-of-two span, halved until it fits). The WB extension covers only what the
// map leaves at its default type `mapDefaultType` and no variable MTRR of `explicitRanges` types
// otherwise: an aperture, the large window or a UC hole above the top keeps its type. The
// graphics aperture's window (its BAR, typed by an MTRR or not) is never made WB.
struct ReadMtrrRanges {
  const MemoryRange* ranges;  // the variable MTRRs the map was made of (length 0: unused slot)
  UINT32 count;
  UINT32 mapDefaultType;  // the default type the map was made with
};
EFI_STATUS ApplyMapToSettings(MtrrSettings* settings, UINT64 topOfUpperMemory, const MemoryRange* map, UINT32 count,
                              const ReadMtrrRanges& read);

// What each application processor runs: writes the settings into its own registers.
VOID EFIAPI ApplyMtrrsOnAp(VOID* settings);
