#include "platform/text/tcg_event_types.h"

#include "platform/text/text_format.h"
#include "support/uefi/tcg_events.h"

namespace emu {

const TcgEventTypeEntry kTcgEventTypes[] = {
    {"EV_POST_CODE", EV_POST_CODE},
    {"EV_NO_ACTION", EV_NO_ACTION},
    {"EV_SEPARATOR", EV_SEPARATOR},
    {"EV_S_CRTM_CONTENTS", EV_S_CRTM_CONTENTS},
    {"EV_S_CRTM_VERSION", EV_S_CRTM_VERSION},
    {"EV_EFI_VARIABLE_DRIVER_CONFIG", EV_EFI_VARIABLE_DRIVER_CONFIG},
    {"EV_EFI_VARIABLE_BOOT", EV_EFI_VARIABLE_BOOT},
    {"EV_EFI_BOOT_SERVICES_APPLICATION", EV_EFI_BOOT_SERVICES_APPLICATION},
    {"EV_EFI_BOOT_SERVICES_DRIVER", EV_EFI_BOOT_SERVICES_DRIVER},
    {"EV_EFI_RUNTIME_SERVICES_DRIVER", EV_EFI_RUNTIME_SERVICES_DRIVER},
    {"EV_EFI_GPT_EVENT", EV_EFI_GPT_EVENT},
    {"EV_EFI_ACTION", EV_EFI_ACTION},
    {"EV_EFI_PLATFORM_FIRMWARE_BLOB", EV_EFI_PLATFORM_FIRMWARE_BLOB},
    {"EV_EFI_HANDOFF_TABLES", EV_EFI_HANDOFF_TABLES},
    // The board logs it, no driver does (TCG PC Client Platform Firmware Profile, 10.4.1).
    {"EV_EFI_VARIABLE_AUTHORITY", 0x800000E0},
};
const size_t kTcgEventTypeCount = sizeof kTcgEventTypes / sizeof kTcgEventTypes[0];

std::string TcgEventTypeName(uint32_t type) {
  for (size_t i = 0; i < kTcgEventTypeCount; ++i)
    if (kTcgEventTypes[i].type == type) return kTcgEventTypes[i].name;
  return Hex(type, 8);
}

}  // namespace emu
