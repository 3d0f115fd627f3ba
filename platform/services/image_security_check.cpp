#include "platform/services/image_security_check.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/measured_boot.h"
#include "platform/text/published_guids.h"
#include "support/uefi/security_arch.h"

namespace emu {

namespace {

constexpr const char* kCoreAgent = "core";

EFI_SECURITY2_ARCH_PROTOCOL* LocateSecurity2(Core& core) {
  void* protocol = nullptr;
  if (EFI_ERROR(core.BootServices()->LocateProtocol(&published::EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &protocol)))
    return nullptr;
  return static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(protocol);
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
  return hash;
}

EFI_STATUS CheckLoad(Core& core, const std::vector<uint8_t>& path, const std::vector<uint8_t>& file, bool bootPolicy,
                     bool* securityInstalled) {
  return core.RunAs(kCoreAgent, [&]() -> EFI_STATUS {
    EFI_SECURITY2_ARCH_PROTOCOL* security = LocateSecurity2(core);
    *securityInstalled = security != nullptr;
    if (security == nullptr) return EFI_SUCCESS;
    EFI_DEVICE_PATH_PROTOCOL* placedPath = path.empty() ? nullptr : PlaceDevicePath(core, path);
    void* buffer = core.AllocatePoolHost(EfiBootServicesData, file.empty() ? 1 : file.size());
    if (!file.empty()) std::memcpy(buffer, file.data(), file.size());
    const EFI_STATUS status =
        security->FileAuthentication(security, placedPath, buffer, file.size(), bootPolicy ? kTrue : kFalse);
    core.FreePoolHost(buffer);
    if (placedPath != nullptr) core.FreePoolHost(placedPath);
    // The core goes on to load the image: the board measures the "db" entry that admitted it.
    if (status == EFI_SUCCESS && !file.empty())
      if (MeasuredBoot* measured = MeasuredBoot::Active()) measured->ImageAdmitted(core);
    return status;
  });
}

EFI_STATUS CheckConnect(Core& core, const std::vector<uint8_t>& path, bool* securityInstalled) {
  return core.RunAs(kCoreAgent, [&]() -> EFI_STATUS {
    EFI_SECURITY2_ARCH_PROTOCOL* security = LocateSecurity2(core);
    *securityInstalled = security != nullptr;
    if (security == nullptr) return EFI_SUCCESS;
    EFI_DEVICE_PATH_PROTOCOL* placedPath = path.empty() ? nullptr : PlaceDevicePath(core, path);
    const EFI_STATUS status = security->FileAuthentication(security, placedPath, nullptr, 0, kFalse);
    if (placedPath != nullptr) core.FreePoolHost(placedPath);
    return status;
  });
}

}  // namespace

EFI_STATUS CoreLoadImageCheck(Core& core, const std::vector<uint8_t>& path, const std::vector<uint8_t>& file,
                              bool bootPolicy, bool* securityInstalled) {
  ImageVerdict verdict{true, path, file.size(), Fnv1a(file), false, EFI_SUCCESS};
  verdict.status = CheckLoad(core, path, file, bootPolicy, &verdict.securityInstalled);
  if (securityInstalled != nullptr) *securityInstalled = verdict.securityInstalled;
  core.RecordImageVerdict(verdict);
  return verdict.status;
}

EFI_STATUS CoreConnectCheck(Core& core, const std::vector<uint8_t>& path, bool* securityInstalled) {
  ImageVerdict verdict{false, path, 0, 0, false, EFI_SUCCESS};
  verdict.status = CheckConnect(core, path, &verdict.securityInstalled);
  if (securityInstalled != nullptr) *securityInstalled = verdict.securityInstalled;
  core.RecordImageVerdict(verdict);
  return verdict.status;
}

}  // namespace emu
