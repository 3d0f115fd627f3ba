#include "platform/services/load_option_view.h"

#include <cstdio>
#include <cstring>

#include "platform/report/guid_names.h"
#include "support/uefi/device_path_nodes.h"

namespace emu {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) { return Read16(p) | (static_cast<uint32_t>(Read16(p + 2)) << 16); }

std::string GuidBody(const uint8_t* p) {
  EFI_GUID g;
  std::memcpy(&g, p, sizeof g);
  std::string text = GuidText(g);  // "{...}"
  return text.substr(1, text.size() - 2);
}

std::string Hex(uint64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(v));
  return buffer;
}

std::string NodeText(const uint8_t* node, uint16_t length) {
  const uint8_t type = node[0], subType = node[1];
  if (type == MEDIA_DEVICE_PATH && subType == MEDIA_PIWG_FW_VOL_DP && length == 20) return "Fv(" + GuidBody(node + 4) + ")";
  if (type == MEDIA_DEVICE_PATH && subType == MEDIA_PIWG_FW_FILE_DP && length == 20)
    return "FvFile(" + GuidBody(node + 4) + ")";
  if (type == ACPI_DEVICE_PATH && subType == ACPI_DP && length == 12) {
    const uint32_t hid = Read32(node + 4), uid = Read32(node + 8);
    if ((hid & 0xFFFF) == 0x41D0) {
      const uint32_t id = hid >> 16;
      if (id == 0x0A03 || id == 0x0A08) return id == 0x0A03 ? "PciRoot(" + Hex(uid) + ")" : "PcieRoot(" + Hex(uid) + ")";
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "Acpi(PNP%04X,%s)", id, Hex(uid).c_str());
      return buffer;
    }
  }
  if (type == HARDWARE_DEVICE_PATH && subType == HW_PCI_DP && length == 6)
    return "Pci(" + Hex(node[5]) + "," + Hex(node[4]) + ")";
  if (type == MESSAGING_DEVICE_PATH && subType == MSG_USB_DP && length == 6)
    return "USB(" + Hex(node[4]) + "," + Hex(node[5]) + ")";
  if (type == MESSAGING_DEVICE_PATH && subType == MSG_USB_CLASS_DP && length == 11) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "UsbClass(0x%X,0x%X,0x%X,0x%X,0x%X)", Read16(node + 4), Read16(node + 6),
                  node[8], node[9], node[10]);
    return buffer;
  }
  std::string text = "Path(" + std::to_string(type) + "," + std::to_string(subType) + ",";
  for (uint16_t i = 4; i < length; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", node[i]);
    text += b;
  }
  return text + ")";
}

}  // namespace

std::optional<LoadOptionView> ParseLoadOption(const std::vector<uint8_t>& data) {
  if (data.size() <= 6) return std::nullopt;
  LoadOptionView view;
  view.attributes = Read32(data.data());
  view.filePathListLength = Read16(data.data() + 4);
  size_t offset = 6;
  bool terminated = false;
  for (; offset + 2 <= data.size(); offset += 2) {
    const char16_t c = Read16(data.data() + offset);
    if (c == 0) {
      terminated = true;
      offset += 2;
      break;
    }
    view.description.push_back(c);
  }
  if (!terminated || offset + view.filePathListLength > data.size()) return std::nullopt;
  view.filePath.assign(data.begin() + static_cast<long>(offset),
                       data.begin() + static_cast<long>(offset + view.filePathListLength));
  view.optionalData.assign(data.begin() + static_cast<long>(offset + view.filePathListLength), data.end());
  return view;
}

std::string LoadOptionAttributeNames(uint32_t attributes) {
  std::string text;
  auto add = [&](uint32_t bit, const char* name) {
    if ((attributes & bit) == 0) return;
    if (!text.empty()) text += "|";
    text += name;
    attributes &= ~bit;
  };
  add(0x1, "ACTIVE");
  add(0x2, "FORCE_RECONNECT");
  add(0x8, "HIDDEN");
  add(0x100, "CATEGORY_APP");
  if (attributes != 0) {
    if (!text.empty()) text += "|";
    text += Hex(attributes);
  }
  return text.empty() ? "0" : text;
}

std::string DevicePathText(const std::vector<uint8_t>& path) {
  std::string text;
  size_t offset = 0;
  while (offset + 4 <= path.size()) {
    const uint8_t* node = path.data() + offset;
    const uint16_t length = Read16(node + 2);
    if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    if (length < 4 || offset + length > path.size()) {
      text += text.empty() ? "<malformed>" : "/<malformed>";
      break;
    }
    if (node[0] == END_DEVICE_PATH_TYPE) {
      text += ",";
    } else {
      if (!text.empty() && text.back() != ',') text += "/";
      text += NodeText(node, length);
    }
    offset += length;
  }
  return text;
}

std::vector<uint16_t> OrderEntries(const std::vector<uint8_t>& data) {
  std::vector<uint16_t> entries;
  for (size_t i = 0; i + 2 <= data.size(); i += 2) entries.push_back(Read16(data.data() + i));
  return entries;
}

}  // namespace emu
