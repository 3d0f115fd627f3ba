// The default board's components for the image security driver, as the board's steps fill them
// and the "imageSecurity" report section reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/services/device_admission_service.h"
#include "platform/services/image_loads.h"
#include "platform/services/measurement_service.h"
#include "platform/services/signature_service.h"
#include "support/uefi/guid.h"

namespace emu {

// The ready-to-lock report of the security driver (a status code of this type and value).
inline constexpr uint32_t kIllegalStateType = 0x90000002;
inline constexpr uint32_t kIllegalStateValue = 0x03050007;
// The configuration table of "db" match records.
inline constexpr EFI_GUID kDbMatchRecordGuid = Guid("6683d10c-cf6e-4914-b5b4-ab8ed7370ed7");

// What the board's components keep between the boot's steps and its report.
struct SecurityComponents {
  std::shared_ptr<ImageRequestLog> log = std::make_shared<ImageRequestLog>();
  DeviceAdmissionService admission;
  std::vector<EFI_HANDLE> connectHandles;
  SignatureService signatures;
  MeasurementService measurements;
  uint8_t secureBoot = 1;
  uint8_t auditMode = 0;
  // Entries of the image execution information table after each request.
  std::vector<uint64_t> executionEntriesAfter;
};


}  // namespace emu
