#include "platform/services/volume_device.h"

#include <cstddef>
#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/read_only_volume_members.h"
#include "support/uefi/firmware_volume_header.h"

namespace emu {

namespace {

// Lives in core memory; the protocols are reached from their interface pointers.
struct VolumeBinding {
  EFI_FIRMWARE_VOLUME2_PROTOCOL volume;
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL block;
  // Where the header really landed, which may differ from the configured address.
  uint64_t base;
  uint64_t length;
  bool failPhysicalAddress;
};

// Steps back from the embedded block member to the binding around it. The pointer must be the
// installed one: a copy of the protocol structure would lead to unrelated memory.
const VolumeBinding* FromBlock(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* block) {
  return reinterpret_cast<const VolumeBinding*>(reinterpret_cast<const uint8_t*>(block) -
                                                offsetof(VolumeBinding, block));
}

constexpr EFI_FV_ATTRIBUTES kVolumeAttributes = 0x0000000000004FFFull;  // readable, memory-mapped, aligned
constexpr uint32_t kBlockSize = 0x1000;

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  *attributes = kVolumeAttributes;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, VOID**, UINTN*, EFI_FV_FILETYPE*,
                           EFI_FV_FILE_ATTRIBUTES*, UINT32*) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, EFI_SECTION_TYPE, UINTN, VOID**,
                              UINTN*, UINT32*) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetBlockAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, EFI_FVB_ATTRIBUTES_2* attributes) {
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  *attributes = static_cast<EFI_FVB_ATTRIBUTES_2>(kVolumeAttributes);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetBlockAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, EFI_FVB_ATTRIBUTES_2*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_PHYSICAL_ADDRESS* address) {
  if (This == nullptr || address == nullptr) return EFI_INVALID_PARAMETER;
  const VolumeBinding* binding = FromBlock(This);
  // The configured failure leaves the caller's address variable untouched.
  if (binding->failPhysicalAddress) return EFI_UNSUPPORTED;
  *address = binding->base;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA lba, UINTN* blockSize,
                               UINTN* numberOfBlocks) {
  if (This == nullptr || blockSize == nullptr || numberOfBlocks == nullptr) return EFI_INVALID_PARAMETER;
  // Counts whole blocks only; a partial last block is dropped. With a length of 0x20000 there are
  // 32 blocks, so lba 30 reports 2 remaining and lba 32 is refused. A length below 0x1000 refuses
  // every lba.
  const uint64_t blocks = FromBlock(This)->length / kBlockSize;
  if (lba >= blocks) return EFI_INVALID_PARAMETER;
  *blockSize = kBlockSize;
  *numberOfBlocks = blocks - lba;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ReadBlock(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, EFI_LBA, UINTN, UINTN*, UINT8*) {
  return EFI_DEVICE_ERROR;  // only the header is backed by memory
}
EFI_STATUS EFIAPI WriteBlock(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, EFI_LBA, UINTN, UINTN*, UINT8*) {
  return EFI_ACCESS_DENIED;
}
EFI_STATUS EFIAPI EraseBlocks(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, ...) { return EFI_ACCESS_DENIED; }

void WriteHeader(uint64_t base, const VolumeDeviceConfig& config) {
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = published::EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = config.length;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = static_cast<UINT32>(kVolumeAttributes);
  header.HeaderLength = sizeof header + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<UINT32>(config.length / kBlockSize), kBlockSize};
  uint16_t sum = 0;
  const auto* words = reinterpret_cast<const uint16_t*>(&header);
  for (size_t i = 0; i < sizeof header / 2; ++i) sum = static_cast<uint16_t>(sum + words[i]);
  // The terminating {0, 0} block-map entry follows and adds nothing to the sum.
  header.Checksum = static_cast<uint16_t>(0x10000 - sum);
  auto* p = reinterpret_cast<uint8_t*>(base);
  std::memcpy(p, &header, sizeof header);
  std::memset(p + sizeof header, 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));
}

}  // namespace

VolumeDevice InstallVolumeDevice(Core& core, const VolumeDeviceConfig& config) {
  VolumeDevice device;
  uint64_t base = config.base;
  core.RunAs("platform", [&] {
    if (base != 0) {
      EFI_PHYSICAL_ADDRESS address = base;
      if (EFI_ERROR(core.BootServices()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &address))) base = 0;
    }
  });
  if (base == 0) base = reinterpret_cast<uint64_t>(core.AllocatePoolHost(EfiBootServicesData, EFI_PAGE_SIZE));
  WriteHeader(base, config);
  device.base = base;

  auto* binding = static_cast<VolumeBinding*>(core.AllocatePoolHost(EfiBootServicesData, sizeof(VolumeBinding)));
  binding->volume = {GetVolumeAttributes,         SetVolumeAttributes,           ReadFile,          ReadSection,
                     read_only_volume::WriteFile, read_only_volume::GetNextFile, sizeof(UINTN) * 2, config.parent,
                     read_only_volume::GetInfo,   read_only_volume::SetInfo};
  binding->block = {GetBlockAttributes, SetBlockAttributes, GetPhysicalAddress, GetBlockSize,
                    ReadBlock,          WriteBlock,         EraseBlocks,        config.parent};
  binding->base = base;
  binding->length = config.length;
  binding->failPhysicalAddress = config.failPhysicalAddress;

  EFI_HANDLE handle = nullptr;
  if (!config.devicePath.empty())
    handle = core.InstallProtocol(handle, published::EFI_DEVICE_PATH_PROTOCOL_GUID,
                                  PlaceDevicePath(core, config.devicePath));
  if (config.blockProtocol)
    handle = core.InstallProtocol(handle, published::EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &binding->block);
  handle = core.InstallProtocol(handle, published::EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &binding->volume);
  device.handle = handle;
  return device;
}

}  // namespace emu
