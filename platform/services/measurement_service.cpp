#include "platform/services/measurement_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/tpm.h"
#include "support/uefi/block_io.h"
#include "support/uefi/tcg_events.h"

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

// Copies the value out, because fields in an image or table may sit at addresses that are not
// aligned for T.
template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The PE/COFF image hash: the file without the checksum, the certificate-table entry and the
// certificate table, sections in file order. False when the headers do not allow it.
bool PeImageDigests(const uint8_t* image, size_t size, TpmDigests* digests) {
  if (size < 64 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint64_t pe = Load<uint32_t>(image + 0x3C);
  if (pe + 24 + 96 > size || Load<uint32_t>(image + pe) != 0x00004550) return false;
  const uint16_t magic = Load<uint16_t>(image + pe + 24);
  if (magic != 0x10B && magic != 0x20B) return false;
  const uint64_t dirs = pe + 24 + (magic == 0x10B ? 96 : 112);
  if (dirs + 5 * 8 > size) return false;
  const uint32_t rvaCount = Load<uint32_t>(image + dirs - 4);
  const uint64_t headers = Load<uint32_t>(image + pe + 24 + 60);
  const uint64_t checksum = pe + 24 + 64;
  const uint64_t security = dirs + 4 * 8;
  const uint32_t certificateSize = rvaCount > 4 ? Load<uint32_t>(image + security + 4) : 0;
  std::vector<std::pair<uint64_t, uint64_t>> regions;  // [start, end)
  regions.push_back({0, checksum});
  if (rvaCount > 4) {
    regions.push_back({checksum + 4, security});
    regions.push_back({security + 8, headers});
  } else {
    regions.push_back({checksum + 4, headers});
  }
  const uint16_t count = Load<uint16_t>(image + pe + 6);
  const uint64_t table = pe + 24 + Load<uint16_t>(image + pe + 20);
  if (table + uint64_t{count} * 40 > size) return false;
  std::vector<std::pair<uint32_t, uint32_t>> sections;  // pointer, size
  for (uint16_t i = 0; i < count; ++i)
    sections.push_back({Load<uint32_t>(image + table + i * 40 + 20), Load<uint32_t>(image + table + i * 40 + 16)});
  std::stable_sort(sections.begin(), sections.end(), [](auto a, auto b) { return a.first < b.first; });
  uint64_t hashed = headers;
  for (const auto& [pointer, length] : sections) {
    if (length == 0) continue;
    regions.push_back({pointer, uint64_t{pointer} + length});
    hashed += length;
  }
  if (size > hashed + certificateSize) regions.push_back({hashed, size - certificateSize});
  std::vector<std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>> contexts;
  for (const TpmBankInfo& bank : kTpmBankInfo) {
    contexts.emplace_back(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(contexts.back().get(), EVP_get_digestbyname(bank.logName), nullptr);
  }
  for (const auto& [start, end] : regions) {
    if (end < start || end > size) return false;
    for (auto& ctx : contexts) EVP_DigestUpdate(ctx.get(), image + start, end - start);
  }
  unsigned n = 0;
  for (size_t i = 0; i < contexts.size(); ++i)
    EVP_DigestFinal_ex(contexts[i].get(), digests->Of(kTpmBankInfo[i].alg), &n);
  return true;
}

constexpr uint16_t kSubsystemApplication = 10;
constexpr uint16_t kSubsystemRuntimeDriver = 12;

}  // namespace

MeasurementService::MeasurementService() {
  protocol_.MeasurePeImage = MeasurePeImageThunk;
  protocol_.Reserved = ReservedThunk;
  protocol_.MeasureDiskGpt = MeasureDiskGptThunk;
}

// Clears the global only while it still points here, so a service installed later keeps answering.
MeasurementService::~MeasurementService() {
  if (gInstalled == this) gInstalled = nullptr;
}

EFI_HANDLE MeasurementService::Install(Core& core) {
  core_ = &core;
  calls_.clear();
  measuredDisks_.clear();
  gInstalled = this;
  return core.InstallProtocol(nullptr, published::MEASUREMENT_SERVICE_PROTOCOL_GUID, &protocol_);
}

EFI_STATUS EFIAPI MeasurementService::ReservedThunk() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI MeasurementService::MeasurePeImageThunk(UINTN reserved0, const VOID* image, UINTN imageSize,
                                                          UINT64 linkedAddress, UINT16 imageType, UINTN reserved5,
                                                          const EFI_DEVICE_PATH_PROTOCOL* imagePath) {
  MeasurementService* self = gInstalled;
  if (self == nullptr) return EFI_NOT_READY;
  const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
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
  Tpm* tpm = Tpm::Active();
  if (!EFI_ERROR(call.status) && tpm != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(image);
    TpmDigests digests;
    if (!PeImageDigests(bytes, imageSize, &digests)) digests = TpmDigests::Of(image, imageSize);
    UEFI_IMAGE_LOAD_EVENT header{reinterpret_cast<uint64_t>(image), imageSize, linkedAddress, call.path.size()};
    std::vector<uint8_t> event(sizeof header);
    std::memcpy(event.data(), &header, sizeof header);
    event.insert(event.end(), call.path.begin(), call.path.end());
    call.pcr = imageType == kSubsystemApplication ? 4 : 2;
    call.eventType = imageType == kSubsystemApplication     ? EV_EFI_BOOT_SERVICES_APPLICATION
                     : imageType == kSubsystemRuntimeDriver ? EV_EFI_RUNTIME_SERVICES_DRIVER
                                                            : EV_EFI_BOOT_SERVICES_DRIVER;
    call.extended = tpm->LogExtend(call.pcr, call.eventType, digests, event.data(), event.size(), agent,
                                   "MeasurementServiceProtocol");
  }
  self->calls_.push_back(call);
  return call.status;
}

EFI_STATUS EFIAPI MeasurementService::MeasureDiskGptThunk(const EFI_DEVICE_PATH_PROTOCOL* diskPath) {
  MeasurementService* self = gInstalled;
  if (self == nullptr) return EFI_NOT_READY;
  const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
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
    if (!EFI_ERROR(call.status) && !call.gptEvent.empty()) {
      call.sha256 = Sha256(call.gptEvent.data(), call.gptEvent.size());
      if (Tpm* tpm = Tpm::Active()) {
        call.pcr = 5;
        call.eventType = EV_EFI_GPT_EVENT;
        call.extended =
            tpm->HashLogExtend(call.pcr, call.eventType, call.gptEvent.data(), call.gptEvent.size(),
                               call.gptEvent.data(), call.gptEvent.size(), agent, "MeasurementServiceProtocol");
      }
    }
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
    if (EFI_ERROR(bs->LocateDevicePath(&published::EFI_BLOCK_IO_PROTOCOL_GUID, &cursor, &handle)) ||
        EFI_ERROR(bs->HandleProtocol(handle, &published::EFI_BLOCK_IO_PROTOCOL_GUID, &interface))) {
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
