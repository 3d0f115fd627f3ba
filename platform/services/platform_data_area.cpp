#include "platform/services/platform_data_area.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {
namespace {
PlatformDataArea* gActive = nullptr;
}  // namespace

PlatformDataArea::~PlatformDataArea() {
  if (gActive == this) gActive = nullptr;
}

PlatformDataArea* PlatformDataArea::Active() { return gActive; }

void PlatformDataArea::Install(Core& core) {
  core_ = &core;
  auto* block = static_cast<uint8_t*>(core.AllocatePoolHost(EfiACPIMemoryNVS, 4 + kPlatformDataAreaSize));
  const uint32_t size = kPlatformDataAreaSize;
  std::memcpy(block, &size, 4);
  area_ = block + 4;
  interface_ = static_cast<PLATFORM_DATA_AREA_PROTOCOL*>(
      core.AllocatePoolHost(EfiBootServicesData, sizeof(PLATFORM_DATA_AREA_PROTOCOL)));
  interface_->Area = area_;
  handle_ = core.InstallProtocol(nullptr, published::PLATFORM_DATA_AREA_PROTOCOL_GUID, interface_);
  gActive = this;
}

bool PlatformDataArea::Withdraw() {
  if (core_ == nullptr || handle_ == nullptr) return false;
  const EFI_STATUS status = core_->RunAs("platform", [&] {
    return core_->BootServices()->UninstallProtocolInterface(handle_, &published::PLATFORM_DATA_AREA_PROTOCOL_GUID,
                                                             interface_);
  });
  handle_ = nullptr;
  return !EFI_ERROR(status);
}

uint32_t PlatformDataArea::ControllerRegisterTable() const {
  uint32_t address = 0;
  if (area_ != nullptr) std::memcpy(&address, area_ + kDataAreaControllerRegisterTableOffset, 4);
  return address;
}

}  // namespace emu
