// Trusted firmware volumes. The descriptor table names the volumes the platform vouches for (by
// name or by address range); a volume is trusted when its device path leads to such a descriptor,
// when its parent volume is trusted, or when the HOBs say it was extracted from a trusted volume.
// Trusted handles are collected as volumes are installed, until ready to boot.
#include "security/trusted_volumes.h"

#include "support/device_path_utilities.h"
#include "support/frame/configuration_table.h"
#include "support/frame/events.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/firmware_volume2.h"
#include "support/uefi/firmware_volume_block2.h"
#include "support/uefi/firmware_volume_header.h"

namespace {

// Private copy of the descriptors: `count` entries of `entrySize` bytes, packed.
UINT8* gDescriptors = nullptr;
UINT8* gDescriptorsEnd = nullptr;
UINTN gDescriptorEntrySize = 0;

EFI_HANDLE* TrustedFvList = nullptr;  // NOLINT(readability-identifier-naming): the list's established name
UINTN gTrustedFvCount = 0;
UINTN gTrustedFvCapacity = 0;

EFI_EVENT gFvWatchEvent = nullptr;
EFI_EVENT gReadyToBootEvent = nullptr;
void* gFvRegistration = nullptr;

FvDescriptor ReadDescriptor(const UINT8* entry) {
  FvDescriptor d;
  CopyBytes(&d, entry, sizeof d);
  return d;
}

// The first descriptor with that volume name.
bool FindDescriptorByName(const EFI_GUID& name, FvDescriptor* found) {
  for (const UINT8* p = gDescriptors; p != nullptr && p < gDescriptorsEnd; p += gDescriptorEntrySize) {
    const FvDescriptor d = ReadDescriptor(p);
    if (GuidEquals(d.Name, name)) {
      *found = d;
      return true;
    }
  }
  return false;
}

// The first descriptor whose range [Base, Base + Length) holds the address. The byte after the
// range belongs to whatever lies there, which the descriptor does not vouch for.
bool FindDescriptorByAddress(UINT64 address, FvDescriptor* found) {
  for (const UINT8* p = gDescriptors; p != nullptr && p < gDescriptorsEnd; p += gDescriptorEntrySize) {
    const FvDescriptor d = ReadDescriptor(p);
    if (address >= d.Base && address - d.Base < d.Length) {
      *found = d;
      return true;
    }
  }
  return false;
}

// The volume name of a firmware-volume node long enough to hold one.
bool VolumeNodeName(const EFI_DEVICE_PATH_PROTOCOL* node, EFI_GUID* name) {
  if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_PIWG_FW_VOL_DP ||
      DevicePathNodeLength(node) < sizeof(MEDIA_FW_VOL_DEVICE_PATH))
    return false;
  CopyBytes(name, reinterpret_cast<const UINT8*>(node) + offsetof(MEDIA_FW_VOL_DEVICE_PATH, FvName), sizeof *name);
  return true;
}

// The handle's device path when it is well formed, else null.
const EFI_DEVICE_PATH_PROTOCOL* WellFormedPathOf(EFI_HANDLE handle) {
  const EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(handle);
  return path != nullptr && DevicePathIsWellFormed(path) ? path : nullptr;
}

// The last node before the first end node (of either kind); null for an empty path.
const EFI_DEVICE_PATH_PROTOCOL* LastNode(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path; node->Type != END_DEVICE_PATH_TYPE; node = NextDevicePathNode(node))
    last = node;
  return last;
}

BOOLEAN IsTrustedFvHandleAt(EFI_HANDLE volume, UINTN depth);

// The volume that a FV2 or FV3 HOB says holds this one, when that volume is trusted.
BOOLEAN TrustedByHobs(UINT64 base, UINT64 length, UINTN depth) {
  const EFI_HOB_GENERIC_HEADER* first = static_cast<const EFI_HOB_GENERIC_HEADER*>(LocateHobList());
  // Extracted volumes (FV3 HOBs) first, then the FV2 HOBs.
  constexpr UINT16 kSearchOrder[] = {EFI_HOB_TYPE_FV3, EFI_HOB_TYPE_FV2};
  for (UINT16 type : kSearchOrder) {
    for (const EFI_HOB_GENERIC_HEADER* hob = first; hob != nullptr && HobTypeOf(hob) != EFI_HOB_TYPE_END_OF_HOB_LIST;
         hob = NextHob(hob)) {
      if (HobTypeOf(hob) != type) continue;
      EFI_GUID container;
      if (type == EFI_HOB_TYPE_FV3) {
        if (HobLengthOf(hob) < sizeof(EFI_HOB_FIRMWARE_VOLUME3)) continue;
        const auto* fv3 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3*>(hob);
        if (fv3->BaseAddress != base || fv3->Length != length || !fv3->ExtractedFv) continue;
        container = fv3->FvName;
      } else {
        if (HobLengthOf(hob) < sizeof(EFI_HOB_FIRMWARE_VOLUME2)) continue;
        const auto* fv2 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2*>(hob);
        if (fv2->BaseAddress != base || fv2->Length != length) continue;
        container = fv2->FvName;
      }
      EFI_HANDLE parent = FindFvHandleByName(&container);
      if (parent != nullptr) return IsTrustedFvHandleAt(parent, depth + 1);
    }
  }
  return kFalse;
}

BOOLEAN IsTrustedFvHandleAt(EFI_HANDLE volume, UINTN depth) {
  // Volumes naming each other as parents or containers would recurse without end.
  if (depth > kMaxFvNesting) return kFalse;
  if (IsInTrustedFvList(volume)) return kTrue;

  const EFI_DEVICE_PATH_PROTOCOL* path = WellFormedPathOf(volume);
  if (path == nullptr) return kFalse;
  bool lastNodeHadDescriptor = false;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path; node->Type != END_DEVICE_PATH_TYPE;
       node = NextDevicePathNode(node)) {
    FvDescriptor d;
    bool found = false;
    EFI_GUID name;
    if (VolumeNodeName(node, &name)) {
      found = FindDescriptorByName(name, &d);
    } else if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == HW_MEMMAP_DP &&
               DevicePathNodeLength(node) >= offsetof(MEMMAP_DEVICE_PATH, StartingAddress) + sizeof(UINT64)) {
      const UINT64 start =
          ReadUnaligned64(reinterpret_cast<const UINT8*>(node) + offsetof(MEMMAP_DEVICE_PATH, StartingAddress));
      found = FindDescriptorByAddress(start, &d);
    }
    if (found && (d.Flags & FV_DESC_TRUSTED) != 0) return kTrue;
    lastNodeHadDescriptor = found;
  }
  // The volume's own node names an untrusted descriptor: the platform has spoken.
  if (lastNodeHadDescriptor) return kFalse;

  void* interface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(volume, &EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &interface)) ||
      interface == nullptr)
    return kFalse;
  auto* block = static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*>(interface);
  if (block->ParentHandle != nullptr) return IsTrustedFvHandleAt(block->ParentHandle, depth + 1);
  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(block->GetPhysicalAddress(block, &address))) return kFalse;
  const auto* header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(address);
  if (header == nullptr) return kFalse;
  return TrustedByHobs(address, header->FvLength, depth);
}

void AppendTrusted(EFI_HANDLE volume) {
  if (gTrustedFvCount == gTrustedFvCapacity) {
    const UINTN capacity = gTrustedFvCapacity + kTrustedFvGrowth;
    void* grown = PoolResize(gTrustedFvCapacity * sizeof(EFI_HANDLE), capacity * sizeof(EFI_HANDLE), TrustedFvList);
    if (grown == nullptr) return;  // the volume stays untrusted
    TrustedFvList = static_cast<EFI_HANDLE*>(grown);
    gTrustedFvCapacity = capacity;
  }
  TrustedFvList[gTrustedFvCount++] = volume;
}

VOID EFIAPI OnFirmwareVolumeInstalled(EFI_EVENT, VOID*) {
  for (;;) {
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof handle;
    if (EFI_ERROR(gBootServices->LocateHandle(ByRegisterNotify, nullptr, gFvRegistration, &size, &handle))) break;
    if (IsTrustedFvHandle(handle)) AppendTrusted(handle);
  }
}

// Volumes installed from ready to boot on are never trusted.
VOID EFIAPI OnReadyToBootEndWatch(EFI_EVENT event, VOID*) {
  gBootServices->CloseEvent(gFvWatchEvent);
  gFvWatchEvent = nullptr;
  gBootServices->CloseEvent(event);
  gReadyToBootEvent = nullptr;
}

}  // namespace

void LoadFvDescriptorTable() {
  const UINT8* table = nullptr;
  bool fromHob = false;
  void* published = nullptr;
  if (!EFI_ERROR(FindConfigurationTable(&kFvDescriptorTableGuid, &published)) && published != nullptr) {
    table = static_cast<const UINT8*>(published);
  } else if (const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kFvDescriptorTableGuid); hob != nullptr) {
    table = reinterpret_cast<const UINT8*>(hob);
    fromHob = true;
  }
  if (table == nullptr) return;

  const UINT16 total = ReadUnaligned16(table + kFvTableLengthOffset);
  if (total < kFvTableSlotsOffset) return;
  const UINT32 entrySize = ReadUnaligned32(table + kFvTableEntrySizeOffset);
  const UINT32 stride = ReadUnaligned32(table + kFvTableStrideOffset);
  // Every descriptor must hold the fields read here and fit its slot, so that the last one ends
  // inside the table; a table that breaks this yields no descriptors and is not republished.
  if (entrySize < sizeof(FvDescriptor) || stride < kFvSlotDescriptorOffset ||
      entrySize > stride - kFvSlotDescriptorOffset)
    return;
  const UINTN count = (total - kFvTableSlotsOffset) / stride;
  if (count != 0) {
    auto* copy = static_cast<UINT8*>(PoolAlloc(count * entrySize));
    if (copy == nullptr) return;
    for (UINTN i = 0; i < count; ++i)
      CopyBytes(copy + i * entrySize, table + kFvTableSlotsOffset + i * stride + kFvSlotDescriptorOffset, entrySize);
    gDescriptors = copy;
    gDescriptorsEnd = copy + count * entrySize;
    gDescriptorEntrySize = entrySize;
  }
  if (!fromHob) return;
  // Later consumers find the table without the HOB list; the copy stays for the OS's lifetime.
  void* runtimeCopy = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiRuntimeServicesData, total, &runtimeCopy)) || runtimeCopy == nullptr)
    return;
  CopyBytes(runtimeCopy, table, total);
  gBootServices->InstallConfigurationTable(&kFvDescriptorTableGuid, runtimeCopy);  // a failure leaves it unpublished
}

UINTN FvDescriptorCount() {
  return gDescriptors == nullptr ? 0 : static_cast<UINTN>(gDescriptorsEnd - gDescriptors) / gDescriptorEntrySize;
}

bool FvDescriptorAt(UINTN index, FvDescriptor* descriptor) {
  if (index >= FvDescriptorCount()) return false;
  *descriptor = ReadDescriptor(gDescriptors + index * gDescriptorEntrySize);
  return true;
}

void StartFirmwareVolumeWatch() {
  if (gFvWatchEvent != nullptr) return;
  OnReadyToBoot(TPL_CALLBACK, OnReadyToBootEndWatch, nullptr, &gReadyToBootEvent);  // status not examined
  gFvWatchEvent =
      WatchProtocol(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, TPL_CALLBACK, OnFirmwareVolumeInstalled, &gFvRegistration);
}

void StopFirmwareVolumeWatch() {
  if (gReadyToBootEvent != nullptr) gBootServices->CloseEvent(gReadyToBootEvent);
  if (gFvWatchEvent != nullptr) gBootServices->CloseEvent(gFvWatchEvent);
  gReadyToBootEvent = gFvWatchEvent = nullptr;
}

bool IsInTrustedFvList(EFI_HANDLE volume) {
  for (UINTN i = 0; i < gTrustedFvCount; ++i)
    if (TrustedFvList[i] == volume) return true;
  return false;
}

BOOLEAN IsTrustedFvHandle(EFI_HANDLE volume) { return IsTrustedFvHandleAt(volume, 0); }

EFI_HANDLE FindFvHandleByName(const EFI_GUID* name) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count,
                                                  &handles)))
    return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    const EFI_DEVICE_PATH_PROTOCOL* path = WellFormedPathOf(handles[i]);
    if (path == nullptr) continue;
    const EFI_DEVICE_PATH_PROTOCOL* last = LastNode(path);
    EFI_GUID volumeName;
    if (last != nullptr && VolumeNodeName(last, &volumeName) && GuidEquals(volumeName, *name)) found = handles[i];
  }
  FreePool(handles);
  return found;
}

UINTN TrustedFvCount() { return gTrustedFvCount; }
EFI_HANDLE TrustedFvAt(UINTN index) { return index < gTrustedFvCount ? TrustedFvList[index] : nullptr; }

void ResetTrustedVolumes() {
  if (gDescriptors != nullptr) FreePool(gDescriptors);
  if (TrustedFvList != nullptr) FreePool(TrustedFvList);
  gDescriptors = gDescriptorsEnd = nullptr;
  gDescriptorEntrySize = 0;
  TrustedFvList = nullptr;
  gTrustedFvCount = gTrustedFvCapacity = 0;
  gFvWatchEvent = gReadyToBootEvent = nullptr;
  gFvRegistration = nullptr;
}
