#include "platform/services/measurement_service.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/core/core.h"
#include "platform/services/device_admission_service.h"
#include "support/uefi/block_io.h"

namespace emu {
namespace {

// Members of this protocol receive no interface pointer: the one installed service answers.
MeasurementService* gInstalled = nullptr;

constexpr const char* kAgent = "measurement service";
constexpr uint64_t kGptSignature = 0x5452415020494645ull;  // "EFI PART"
constexpr size_t kGptHeaderSize = 92;
constexpr uint32_t kMaxGptEntries = 1024;

std::array<uint8_t, 32> Sha256(const void* data, size_t size) {
  std::array<uint8_t, 32> digest{};
  unsigned n = 0;
  EVP_Digest(data, size, digest.data(), &n, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace

MeasurementService::MeasurementService() {
  protocol_.MeasurePeImage = MeasurePeImageThunk;
  protocol_.Reserved = ReservedThunk;
  protocol_.MeasureDiskGpt = MeasureDiskGptThunk;
}

MeasurementService::~MeasurementService() {
  if (gInstalled == this) gInstalled = nullptr;
}

EFI_HANDLE MeasurementService::Install(Core& core) {
  core_ = &core;
  calls_.clear();
  measuredDisks_.clear();
  gInstalled = this;
  return core.InstallProtocol(nullptr, MEASUREMENT_SERVICE_PROTOCOL_GUID, &protocol_);
}

EFI_STATUS EFIAPI MeasurementService::ReservedThunk() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI MeasurementService::MeasurePeImageThunk(UINTN reserved0, const VOID* image, UINTN imageSize,
                                                          UINT64 linkedAddress, UINT16 imageType, UINTN reserved5,
                                                          const EFI_DEVICE_PATH_PROTOCOL* imagePath) {
  MeasurementService* self = gInstalled;
  if (self == nullptr) return EFI_NOT_READY;
  MeasurementCall call;
  call.member = "MeasurePeImage";
  call.path = CopyCheckedDevicePath(imagePath);
  call.imageSize = imageSize;
  call.linkedAddress = linkedAddress;
  call.imageType = imageType;
  call.reserved0 = reserved0;
  call.reserved5 = reserved5;
  call.tag = self->tagSource_ ? self->tagSource_() : 0;
  if (image == nullptr || imageSize == 0) {
    call.status = EFI_INVALID_PARAMETER;
  } else {
    call.sha256 = Sha256(image, imageSize);
    call.status = self->imageFailure_;
  }
  self->calls_.push_back(call);
  return call.status;
}

EFI_STATUS EFIAPI MeasurementService::MeasureDiskGptThunk(const EFI_DEVICE_PATH_PROTOCOL* diskPath) {
  MeasurementService* self = gInstalled;
  if (self == nullptr) return EFI_NOT_READY;
  MeasurementCall call;
  call.member = "MeasureDiskGpt";
  // The caller cuts its path by turning a node into the end node, which keeps that node's length:
  // the path is recorded as it reads, with a plain 4-byte end node.
  call.path = CopyCheckedDevicePath(diskPath);
  if (call.path.size() >= 4) {
    size_t at = 0;
    while (!(call.path[at] == END_DEVICE_PATH_TYPE && call.path[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE))
      at += static_cast<size_t>(call.path[at + 2] | (call.path[at + 3] << 8));
    call.path.resize(at + 4);
    call.path[at + 2] = 4;
    call.path[at + 3] = 0;
  }
  call.tag = self->tagSource_ ? self->tagSource_() : 0;
  if (self->gptFailure_ != EFI_SUCCESS) {
    call.status = self->gptFailure_;
    call.detail = "failed on request";
  } else {
    call.status = self->ReadGpt(diskPath, &call.gptEvent, &call.detail);
    if (!EFI_ERROR(call.status)) call.sha256 = Sha256(call.gptEvent.data(), call.gptEvent.size());
  }
  self->calls_.push_back(call);
  return call.status;
}

EFI_STATUS MeasurementService::ReadGpt(const EFI_DEVICE_PATH_PROTOCOL* diskPath, std::vector<uint8_t>* event,
                                       std::string* detail) {
  const std::vector<uint8_t> path = CopyCheckedDevicePath(diskPath);
  if (path.empty() || core_ == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& disk : measuredDisks_)
    if (disk == path) {
      *detail = "partition table of this disk already measured";
      return EFI_SUCCESS;
    }
  return core_->RunAs(kAgent, [&]() -> EFI_STATUS {
    EFI_BOOT_SERVICES* bs = core_->BootServices();
    EFI_DEVICE_PATH_PROTOCOL* cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(diskPath);
    EFI_HANDLE handle = nullptr;
    void* interface = nullptr;
    if (EFI_ERROR(bs->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &cursor, &handle)) ||
        EFI_ERROR(bs->HandleProtocol(handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &interface))) {
      *detail = "no Block I/O for the disk";
      return EFI_NOT_FOUND;
    }
    auto* io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(interface);
    const UINT32 blockSize = io->Media->BlockSize;
    std::vector<uint8_t> header(blockSize);
    EFI_STATUS status = io->ReadBlocks(io, io->Media->MediaId, 1, header.size(), header.data());
    if (EFI_ERROR(status)) return status;
    uint64_t signature;
    uint32_t headerSize, entryCount, entrySize;
    uint64_t entriesLba;
    std::memcpy(&signature, header.data(), 8);
    std::memcpy(&headerSize, header.data() + 12, 4);
    std::memcpy(&entriesLba, header.data() + 72, 8);
    std::memcpy(&entryCount, header.data() + 80, 4);
    std::memcpy(&entrySize, header.data() + 84, 4);
    if (signature != kGptSignature || headerSize < kGptHeaderSize || headerSize > blockSize || entrySize < 128 ||
        entrySize % 8 != 0 || entryCount > kMaxGptEntries) {
      *detail = "no GUID partition table";
      return EFI_NOT_FOUND;
    }
    std::vector<uint8_t> entries(((uint64_t{entryCount} * entrySize + blockSize - 1) / blockSize) * blockSize);
    if (!entries.empty()) {
      status = io->ReadBlocks(io, io->Media->MediaId, entriesLba, entries.size(), entries.data());
      if (EFI_ERROR(status)) return status;
    }
    // UEFI_GPT_DATA: the header, the number of partitions, then the entries in use.
    event->assign(header.begin(), header.begin() + headerSize);
    uint64_t used = 0;
    std::vector<uint8_t> usedEntries;
    for (uint32_t i = 0; i < entryCount; ++i) {
      const uint8_t* e = entries.data() + static_cast<size_t>(i) * entrySize;
      bool empty = true;
      for (int b = 0; b < 16; ++b) empty = empty && e[b] == 0;
      if (empty) continue;
      usedEntries.insert(usedEntries.end(), e, e + entrySize);
      ++used;
    }
    const auto* u = reinterpret_cast<const uint8_t*>(&used);
    event->insert(event->end(), u, u + 8);
    event->insert(event->end(), usedEntries.begin(), usedEntries.end());
    measuredDisks_.push_back(path);
    *detail = std::to_string(used) + " partition(s)";
    return EFI_SUCCESS;
  });
}

}  // namespace emu
