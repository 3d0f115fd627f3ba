#include "platform/services/device_admission_service.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {

std::vector<uint8_t> CopyCheckedDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit) {
  if (path == nullptr) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  for (;;) {
    if (offset + 4 > limit) return {};
    const uint16_t length = static_cast<uint16_t>(p[offset + 2] | (p[offset + 3] << 8));
    if (length < 4 || offset + length > limit) return {};
    const bool end = p[offset] == END_DEVICE_PATH_TYPE && p[offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    offset += length;
    if (end) break;
  }
  return std::vector<uint8_t>(p, p + offset);
}

DeviceAdmissionService::DeviceAdmissionService() {
  binding_.protocol.Revision = DEVICE_ADMISSION_PROTOCOL_REVISION;
  binding_.protocol.CheckDevicePath = CheckThunk;
  binding_.owner = this;
}

EFI_HANDLE DeviceAdmissionService::Install(Core& core) {
  checks_.clear();
  return core.InstallProtocol(nullptr, published::DEVICE_ADMISSION_PROTOCOL_GUID, &binding_.protocol);
}

EFI_STATUS EFIAPI DeviceAdmissionService::CheckThunk(DEVICE_ADMISSION_PROTOCOL* This,
                                                     const EFI_DEVICE_PATH_PROTOCOL* path, UINT32* decision) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return reinterpret_cast<Binding*>(This)->owner->Check(path, decision);
}

EFI_STATUS DeviceAdmissionService::Check(const EFI_DEVICE_PATH_PROTOCOL* path, UINT32* decision) {
  AdmissionCheck check{CopyCheckedDevicePath(path), 0, EFI_SUCCESS};
  if (decision == nullptr || check.path.empty()) {
    check.status = EFI_INVALID_PARAMETER;
  } else if (EFI_ERROR(failure_)) {
    check.status = failure_;
    check.decision = *decision = DEVICE_ADMISSION_REFUSED;
  } else {
    *decision = 0;
    for (const auto& refused : refused_) {
      const size_t nodes = refused.size() >= 4 ? refused.size() - 4 : 0;  // without its end node
      if (check.path.size() >= nodes + 4 && std::memcmp(check.path.data(), refused.data(), nodes) == 0) {
        *decision = refusalDecision_;
        break;
      }
    }
    check.decision = *decision;
  }
  checks_.push_back(check);
  return check.status;
}

}  // namespace emu
