// Trusted firmware volumes: the descriptor table the pre-DXE phase hands over, and the handles of
// the volumes judged trusted as they are installed, up to the ready-to-boot event.
#pragma once

#include "support/uefi/guid.h"

// GUID of the descriptor table, as a GUID-extension HOB and as a configuration table.
inline constexpr EFI_GUID kFvDescriptorTableGuid = Guid("00781ca1-5de3-405f-abb8-379c3c076984");

// The table: a GUID-extension HOB header, then these words, then the slots.
inline constexpr UINTN kFvTableLengthOffset = 2;      // u16 total length of the table
inline constexpr UINTN kFvTableEntrySizeOffset = 28;  // u32 bytes of each descriptor
inline constexpr UINTN kFvTableStrideOffset = 32;     // u32 distance between slots
inline constexpr UINTN kFvTableSlotsOffset = 40;      // first slot
inline constexpr UINTN kFvSlotDescriptorOffset = 8;   // the descriptor within its slot

// The part of a descriptor this driver reads.
struct FvDescriptor {
  EFI_GUID Name;  // name GUID of the firmware volume
  UINT64 Base;    // base address
  UINT32 Unused24;
  UINT32 Length;  // bytes of the volume
  UINT32 Unused32;
  UINT32 Flags;  // FV_DESC_TRUSTED ...
};
static_assert(sizeof(FvDescriptor) == 40);
static_assert(offsetof(FvDescriptor, Base) == 16 && offsetof(FvDescriptor, Length) == 28 &&
              offsetof(FvDescriptor, Flags) == 36);
inline constexpr UINT32 FV_DESC_TRUSTED = 0x200;

// Growth step of the list of trusted volume handles.
inline constexpr UINTN kTrustedFvGrowth = 10;
// Parent and extraction chains longer than this are cut (a cycle of volumes naming each other).
inline constexpr UINTN kMaxFvNesting = 16;

// Loads the private copy of the descriptors from the configuration table or else the HOB, and
// republishes a table that came from the HOB as a configuration table.
void LoadFvDescriptorTable();
// The copied descriptors, in table order (for inspection).
UINTN FvDescriptorCount();
// Descriptors are packed at their entry size, which need not keep them aligned: read as a copy.
bool FvDescriptorAt(UINTN index, FvDescriptor* descriptor);

// Starts the firmware-volume watch and the ready-to-boot event that ends it (once).
void StartFirmwareVolumeWatch();
// Closes both events when they exist (the driver's stop steps).
void StopFirmwareVolumeWatch();

bool IsInTrustedFvList(EFI_HANDLE volume);
BOOLEAN IsTrustedFvHandle(EFI_HANDLE volume);
// The firmware-volume handle whose device path ends with a volume node of that name, or null.
EFI_HANDLE FindFvHandleByName(const EFI_GUID* name);

UINTN TrustedFvCount();
EFI_HANDLE TrustedFvAt(UINTN index);
// Forgets descriptors, trusted handles and the watch (tests start the driver code more than once).
void ResetTrustedVolumes();
