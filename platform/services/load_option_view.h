// Host-side reading of UEFI load-option variables (EFI_LOAD_OPTION) for reports and tests: the
// fields as a standard tool shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct LoadOptionView {
  uint32_t attributes = 0;
  uint16_t filePathListLength = 0;
  std::u16string description;
  std::vector<uint8_t> filePath;      // filePathListLength bytes
  std::vector<uint8_t> optionalData;  // the rest
};

// nullopt when the data does not hold a complete option (header, terminated description,
// file-path list inside the data).
std::optional<LoadOptionView> ParseLoadOption(const std::vector<uint8_t>& data);
// "ACTIVE|FORCE_RECONNECT|HIDDEN" (and "CATEGORY_APP"); "0" for none.
std::string LoadOptionAttributeNames(uint32_t attributes);
// UINT16 entries of an order variable as "0001,0000" (a trailing odd byte is ignored).
std::vector<uint16_t> OrderEntries(const std::vector<uint8_t>& data);

}  // namespace emu
