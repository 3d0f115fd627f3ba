#include "platform/services/load_option_view.h"

#include "platform/text/text_format.h"

namespace emu {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) { return Read16(p) | (static_cast<uint32_t>(Read16(p + 2)) << 16); }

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
  // With the description "Hi" the path list starts at 6 + 4 + 2 = 12, and a list length of 20 puts
  // the optional data at 32. A sum equal to the data size is accepted and leaves the optional data
  // empty.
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
    // Printed bits are cleared, so what remains has no name here and goes out in hex: 0x5 gives
    // ACTIVE, then 0x4.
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

std::vector<uint16_t> OrderEntries(const std::vector<uint8_t>& data) {
  std::vector<uint16_t> entries;
  for (size_t i = 0; i + 2 <= data.size(); i += 2) entries.push_back(Read16(data.data() + i));
  return entries;
}

}  // namespace emu
