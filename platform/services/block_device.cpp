#include "platform/services/block_device.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_path_builder.h"

namespace emu {

namespace {

using BlockContents = std::map<uint64_t, std::vector<uint8_t>>;

struct BlockBinding {
  EFI_BLOCK_IO_PROTOCOL io;
  EFI_BLOCK_IO2_PROTOCOL io2;
  EFI_BLOCK_IO_MEDIA media;  // the protocols' Media: the binding is found from it
  const BlockContents* contents;
};

// The written blocks of every device installed in this process (the bindings live in core
// memory, which holds no host objects).
std::vector<std::unique_ptr<BlockContents>>& AllContents() {
  static std::vector<std::unique_ptr<BlockContents>> all;
  return all;
}

EFI_STATUS CheckRead(const EFI_BLOCK_IO_MEDIA* media, UINT32 mediaId, EFI_LBA lba, UINTN size, VOID* buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (mediaId != media->MediaId) return EFI_MEDIA_CHANGED;
  if (size % media->BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  if (lba > media->LastBlock || size / media->BlockSize > media->LastBlock - lba + 1) return EFI_INVALID_PARAMETER;
  std::memset(buffer, 0, size);
  const auto* binding =
      reinterpret_cast<const BlockBinding*>(reinterpret_cast<const uint8_t*>(media) - offsetof(BlockBinding, media));
  if (binding->contents == nullptr) return EFI_SUCCESS;
  const uint64_t blocks = size / media->BlockSize;
  for (auto it = binding->contents->lower_bound(lba); it != binding->contents->end() && it->first < lba + blocks; ++it)
    std::memcpy(static_cast<uint8_t*>(buffer) + (it->first - lba) * media->BlockSize, it->second.data(),
                std::min<size_t>(it->second.size(), media->BlockSize));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba, UINTN size, VOID* buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return CheckRead(This->Media, mediaId, lba, size, buffer);
}
EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA, UINTN, VOID*) { return EFI_WRITE_PROTECTED; }
EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ResetEx(EFI_BLOCK_IO2_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token,
                               UINTN size, VOID* buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = CheckRead(This->Media, mediaId, lba, size, buffer);
  // Completed at once: a token's event is signalled as a finished request would signal it.
  if (token != nullptr && token->Event != nullptr && !EFI_ERROR(status)) {
    token->TransactionStatus = status;
    Core::Active()->BootServices()->SignalEvent(token->Event);
  }
  return status;
}
EFI_STATUS EFIAPI WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL*, UINT32, EFI_LBA, EFI_BLOCK_IO2_TOKEN*, UINTN, VOID*) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL*, EFI_BLOCK_IO2_TOKEN*) { return EFI_SUCCESS; }

}  // namespace

EFI_HANDLE InstallBlockDevice(Core& core, const BlockDeviceConfig& config) {
  auto* b = static_cast<BlockBinding*>(core.AllocatePoolHost(EfiBootServicesData, sizeof(BlockBinding)));
  b->media.MediaId = 1;
  b->media.RemovableMedia = config.removable;
  b->media.MediaPresent = 1;
  b->media.LogicalPartition = config.partition;
  b->media.ReadOnly = 1;
  b->media.BlockSize = config.blockSize;
  b->media.IoAlign = 0;
  b->media.LastBlock = config.lastBlock;
  b->media.LogicalBlocksPerPhysicalBlock = 1;
  b->contents = nullptr;
  if (!config.blocks.empty()) {
    AllContents().push_back(std::make_unique<BlockContents>(config.blocks));
    b->contents = AllContents().back().get();
  }
  b->io = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &b->media, Reset, ReadBlocks, WriteBlocks, FlushBlocks};
  b->io2 = {&b->media, ResetEx, ReadBlocksEx, WriteBlocksEx, FlushBlocksEx};
  EFI_HANDLE handle =
      core.InstallProtocol(nullptr, published::EFI_DEVICE_PATH_PROTOCOL_GUID, PlaceDevicePath(core, config.devicePath));
  if (config.blockIo) core.InstallProtocol(handle, published::EFI_BLOCK_IO_PROTOCOL_GUID, &b->io);
  if (config.blockIo2) core.InstallProtocol(handle, published::EFI_BLOCK_IO2_PROTOCOL_GUID, &b->io2);
  return handle;
}

}  // namespace emu
