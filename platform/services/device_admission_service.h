// The platform's device-admission service (DeviceAdmissionProtocol): refuses the device paths it
// is told to refuse, and everything below them; admits all others. Every check is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/uefi/device_admission.h"

namespace emu {

class Core;

struct AdmissionCheck {
  std::vector<uint8_t> path;  // the path as checked (empty when it was malformed)
  uint32_t decision;
  EFI_STATUS status;
};

class DeviceAdmissionService {
 public:
  DeviceAdmissionService();
  DeviceAdmissionService(const DeviceAdmissionService&) = delete;
  DeviceAdmissionService& operator=(const DeviceAdmissionService&) = delete;

  // A path whose nodes begin with these nodes is refused (the end node of `path` is ignored).
  void Refuse(const std::vector<uint8_t>& path) { refused_.push_back(path); }
  // The refused paths replaced by these (none: every device is admitted).
  void SetRefused(std::vector<std::vector<uint8_t>> paths) { refused_ = std::move(paths); }
  // Every check fails with this status (decision 1 written all the same), e.g. EFI_DEVICE_ERROR.
  void FailChecks(EFI_STATUS status) { failure_ = status; }
  // The decision given for refused paths (1 refuses; other values test that only 1 does).
  void SetRefusalDecision(uint32_t decision) { refusalDecision_ = decision; }

  EFI_HANDLE Install(Core& core);
  const std::vector<AdmissionCheck>& Checks() const { return checks_; }
  void ClearChecks() { checks_.clear(); }

 private:
  struct Binding {
    DEVICE_ADMISSION_PROTOCOL protocol;  // first: the interface pointer is the binding's address
    DeviceAdmissionService* owner;
  };
  static EFI_STATUS EFIAPI CheckThunk(DEVICE_ADMISSION_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* path,
                                      UINT32* decision);
  EFI_STATUS Check(const EFI_DEVICE_PATH_PROTOCOL* path, UINT32* decision);

  Binding binding_{};
  std::vector<std::vector<uint8_t>> refused_;
  std::vector<AdmissionCheck> checks_;
  EFI_STATUS failure_ = EFI_SUCCESS;
  uint32_t refusalDecision_ = DEVICE_ADMISSION_REFUSED;
};

// Bytes of a device path read node by node with every length checked, end node included; empty
// when the path is malformed or longer than `limit` bytes.
std::vector<uint8_t> CopyCheckedDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit = 0x10000);

}  // namespace emu
