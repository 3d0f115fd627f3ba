#include "platform/text/guid_names.h"

#include <cstdio>
#include <map>
#include <string_view>

#include "platform/text/published_guids.h"
#include "support/uefi/device_path.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/pcd.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/simple_text_input.h"
#include "support/uefi/simple_text_output.h"
#include "support/uefi/status_code.h"

namespace emu {
namespace {

// The standard names, then whatever services and boards register.
std::map<std::string, std::string>& Names() {
  static std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> table;
    const std::pair<EFI_GUID, const char*> known[] = {
        {published::EFI_GLOBAL_VARIABLE, "EFI_GLOBAL_VARIABLE"},
        {published::EFI_HOB_LIST_GUID, "HOB list"},
        {published::EFI_DXE_SERVICES_TABLE_GUID, "DXE services table"},
        {published::EFI_EVENT_GROUP_READY_TO_BOOT, "ready-to-boot group"},
        {published::EFI_END_OF_DXE_EVENT_GROUP_GUID, "end-of-DXE group"},
        {published::EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, "exit-boot-services group"},
        {published::EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE, "virtual-address-change group"},
        {published::EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL"},
        {published::EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, "EFI_DEVICE_PATH_TO_TEXT_PROTOCOL"},
        {published::EFI_UNICODE_COLLATION_PROTOCOL_GUID, "EFI_UNICODE_COLLATION_PROTOCOL"},
        {published::EFI_UNICODE_COLLATION_PROTOCOL2_GUID, "EFI_UNICODE_COLLATION_PROTOCOL2"},
        {published::EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL"},
        {published::EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL"},
        {published::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL"},
        {published::EFI_RSC_HANDLER_PROTOCOL_GUID, "EFI_RSC_HANDLER_PROTOCOL"},
        {published::EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "EFI_STATUS_CODE_RUNTIME_PROTOCOL"},
        {published::TOKEN_PCD_PROTOCOL_GUID, "token PCD protocol"},
        {published::EFI_PCD_PROTOCOL_GUID, "EFI_PCD_PROTOCOL"},
        {published::EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL"},
        {published::ALL_DRIVERS_CONNECTED_PROTOCOL_GUID, "all-drivers-connected protocol"},
    };
    for (const auto& [guid, name] : known) table[GuidText(guid)] = name;
    return table;
  }();
  return names;
}

}  // namespace

std::string GuidText(const EFI_GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string GuidTextLower(const EFI_GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string GuidName(const EFI_GUID& guid) {
  auto& names = Names();
  auto it = names.find(GuidText(guid));
  return it == names.end() ? std::string() : it->second;
}

std::string GuidLabel(const EFI_GUID& guid) {
  const std::string name = GuidName(guid);
  return name.empty() ? GuidText(guid) : name + " " + GuidText(guid);
}

void RegisterGuidName(const EFI_GUID& guid, const std::string& name) { Names()[GuidText(guid)] = name; }

std::optional<EFI_GUID> ParseGuidText(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  UINT64 fields[5] = {};
  size_t field = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      ++field;
      continue;
    }
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    fields[field] = fields[field] << 4 | static_cast<UINT64>(digit);
  }
  EFI_GUID g{};
  g.Data1 = static_cast<UINT32>(fields[0]);
  g.Data2 = static_cast<UINT16>(fields[1]);
  g.Data3 = static_cast<UINT16>(fields[2]);
  g.Data4[0] = static_cast<UINT8>(fields[3] >> 8);
  g.Data4[1] = static_cast<UINT8>(fields[3]);
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<UINT8>(fields[4] >> (8 * (5 - i)));
  return g;
}

}  // namespace emu
