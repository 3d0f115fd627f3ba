#include "platform/services/graphics_driver_version_service.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/text/guid_names.h"
#include "support/uefi/graphics_driver_version.h"

namespace emu {

namespace {
struct Instance {
  // Has to stay the first member: the callbacks cast the interface pointer straight to Instance.
  GRAPHICS_DRIVER_VERSION_PROTOCOL protocol;
  EFI_STATUS status;
  CHAR16* version;
  CHAR16 name[16];
};

EFI_STATUS EFIAPI GetDriverName(GRAPHICS_DRIVER_VERSION_PROTOCOL* This, CHAR8* language, CHAR16** name) {
  if (This == nullptr || language == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  *name = reinterpret_cast<Instance*>(This)->name;
  return EFI_SUCCESS;
}

// The language is checked before the configured status, so an unknown language gets
// EFI_UNSUPPORTED even when another error is configured. On an error *version is left untouched.
EFI_STATUS EFIAPI GetDriverVersion(GRAPHICS_DRIVER_VERSION_PROTOCOL* This, CHAR8* language, CHAR16** version) {
  if (This == nullptr || language == nullptr || version == nullptr) return EFI_INVALID_PARAMETER;
  auto* self = reinterpret_cast<Instance*>(This);
  if (std::strcmp(language, "en-US") != 0 && std::strcmp(language, "en") != 0) return EFI_UNSUPPORTED;
  if (EFI_ERROR(self->status)) return self->status;
  *version = self->version;
  return EFI_SUCCESS;
}
}  // namespace

EFI_HANDLE InstallGraphicsDriverVersion(Core& core, const GraphicsDriverConfig& config) {
  RegisterGuidName(published::GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID, "GraphicsDriverVersionProtocol");
  return core.RunAs("GraphicsDxe", [&] {
    auto* self = static_cast<Instance*>(core.AllocatePoolHost(EfiBootServicesData, sizeof(Instance)));
    self->protocol = GRAPHICS_DRIVER_VERSION_PROTOCOL{GetDriverName, GetDriverVersion};
    self->status = config.status;
    const size_t bytes = (config.version.size() + 1) * sizeof(CHAR16);
    self->version = static_cast<CHAR16*>(core.AllocatePoolHost(EfiBootServicesData, bytes));
    std::memcpy(self->version, config.version.c_str(), bytes);
    const char16_t name[] = u"Graphics Driver";
    std::memcpy(self->name, name, sizeof name);
    return core.InstallProtocol(nullptr, published::GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID, &self->protocol);
  });
}

}  // namespace emu
