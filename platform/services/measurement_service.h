// The platform's measurement service (MeasurementServiceProtocol): every call is recorded with
// what it measured, and measured into the platform's TPM (Tpm::Active(), the one event log):
//   MeasurePeImage: the PE/COFF (Authenticode) image hash in every active bank, the whole file
//     for an image that is not PE32/PE32+; PCR 4 with EV_EFI_BOOT_SERVICES_APPLICATION for an application,
//     PCR 2 with EV_EFI_BOOT_SERVICES_DRIVER (EV_EFI_RUNTIME_SERVICES_DRIVER for subsystem 12) for a
//     driver, the event data a UEFI_IMAGE_LOAD_EVENT with the image's device path;
//   MeasureDiskGpt: the GUID partition table (header at LBA 1 and the entries in use) of the disk
//     at the path, read through EFI_BLOCK_IO_PROTOCOL, once per disk and boot; PCR 5 with
//     EV_EFI_GPT_EVENT and UEFI_GPT_DATA as event data.
// Without a TPM the calls are only recorded. Knobs: a member failing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/uefi/measurement_service.h"

namespace emu {

class Core;

struct MeasurementCall {
  std::string member;         // "MeasurePeImage" or "MeasureDiskGpt"
  std::vector<uint8_t> path;  // the image or disk path as passed (empty for null)
  uint64_t imageSize = 0;
  uint64_t linkedAddress = 0;
  uint16_t imageType = 0;
  uint64_t reserved0 = 0, reserved5 = 0;
  std::array<uint8_t, 32> sha256{};  // of the image file, or of the GPT event data
  std::vector<uint8_t> gptEvent;     // UEFI_GPT_DATA: the header and the used entries
  uint32_t pcr = 0, eventType = 0;   // of the TPM event, when one was logged
  bool extended = false;
  EFI_STATUS status = EFI_SUCCESS;
  std::string detail;
  size_t tag = 0;
};

class MeasurementService {
 public:
  MeasurementService();
  ~MeasurementService();
  MeasurementService(const MeasurementService&) = delete;
  MeasurementService& operator=(const MeasurementService&) = delete;

  EFI_HANDLE Install(Core& core);
  void FailMeasurePeImage(EFI_STATUS status) { imageFailure_ = status; }
  void FailMeasureDiskGpt(EFI_STATUS status) { gptFailure_ = status; }
  void SetTagSource(std::function<size_t()> source) { tagSource_ = std::move(source); }
  const std::vector<MeasurementCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

 private:
  static EFI_STATUS EFIAPI MeasurePeImageThunk(UINTN reserved0, const VOID* image, UINTN imageSize,
                                               UINT64 linkedAddress, UINT16 imageType, UINTN reserved5,
                                               const EFI_DEVICE_PATH_PROTOCOL* imagePath);
  static EFI_STATUS EFIAPI ReservedThunk();
  static EFI_STATUS EFIAPI MeasureDiskGptThunk(const EFI_DEVICE_PATH_PROTOCOL* diskPath);
  EFI_STATUS ReadGpt(const EFI_DEVICE_PATH_PROTOCOL* diskPath, std::vector<uint8_t>* event, std::string* detail);

  MEASUREMENT_SERVICE_PROTOCOL protocol_{};
  Core* core_ = nullptr;
  EFI_STATUS imageFailure_ = EFI_SUCCESS;
  EFI_STATUS gptFailure_ = EFI_SUCCESS;
  std::function<size_t()> tagSource_;
  std::vector<MeasurementCall> calls_;
  std::vector<std::vector<uint8_t>> measuredDisks_;
};

}  // namespace emu
