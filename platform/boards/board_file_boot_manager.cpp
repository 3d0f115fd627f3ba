// [boot_manager] and [[boot_options]] of a board file: the load options the board's variable
// store holds on its first boot ("Boot####" and "BootOrder", "BootNext"), and whether the boot
// manager boots them after ready to boot (on the images: a boot option is an image).
#include <algorithm>

#include "platform/boards/board_file_printer.h"
#include "platform/boards/board_file_reader.h"
#include "platform/boards/boot_manager_section.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/published_values.h"
#include "platform/core/variable_store.h"
#include "platform/services/device_path_builder.h"
#include "platform/text/published_guids.h"
#include "support/uefi/runtime_services.h"

namespace emu::board_file {

namespace {

constexpr UINT32 kNvBsRt =
    (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS).Value;

void Append16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

std::u16string OptionName(uint16_t number) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::u16string name = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) name.push_back(static_cast<char16_t>(kDigits[(number >> shift) & 0xF]));
  return name;
}

// An EFI_LOAD_OPTION (UEFI 2.10 section 3.1.3): attributes, path length, description, path, data.
std::vector<uint8_t> LoadOption(uint32_t attributes, const std::string& description, const std::vector<uint8_t>& path,
                                const std::vector<uint8_t>& optionalData) {
  std::vector<uint8_t> data;
  Append16(data, static_cast<uint16_t>(attributes));
  Append16(data, static_cast<uint16_t>(attributes >> 16));
  Append16(data, static_cast<uint16_t>(path.size()));
  for (unsigned char c : description) Append16(data, c);
  Append16(data, 0);
  data.insert(data.end(), path.begin(), path.end());
  data.insert(data.end(), optionalData.begin(), optionalData.end());
  return data;
}

}  // namespace

constexpr const char* kBootOptionKeys[] = {"number", "description", "device_path",
                                           "active", "category",    "optional_data"};
constexpr const char* kBootManagerKeys[] = {"run", "order", "next"};

void ReadBootManager(const Table& root, Board& b) {
  std::vector<uint16_t> numbers;
  for (const Table& t : root.Tables("boot_options", kBootOptionKeys)) {
    auto number = t.Int("number", 0, 0xFFFF);
    if (!number) t.Fail("number", "missing: the option's #### (0 to 0xFFFF)");
    if (std::find(numbers.begin(), numbers.end(), *number) != numbers.end()) t.Fail("number", "given twice");
    numbers.push_back(static_cast<uint16_t>(*number));
    auto description = t.String("description");
    if (!description || description->empty()) t.Fail("description", "missing");
    for (unsigned char c : *description)
      if (c < 0x20 || c >= 0x7F) t.Fail("description", "printable ASCII only");
    if (!t.Has("device_path")) t.Fail("device_path", "missing: the image's device path and file");
    std::vector<uint8_t> path;
    std::string error;
    if (!ParseDevicePathText(*t.String("device_path"), &path, &error))
      t.Fail("device_path", "not a device path: " + error);
    uint32_t attributes = t.Bool("active").value_or(true) ? published::LOAD_OPTION_ACTIVE.Value : 0;
    const std::string category = t.String("category").value_or("boot");
    if (category == "app")
      attributes |= published::LOAD_OPTION_CATEGORY_APP.Value;
    else if (category != "boot")
      t.Fail("category", "one of \"boot\", \"app\"");
    std::vector<uint8_t> optional;
    if (auto text = t.String("optional_data")) {
      // UCS-2 with a NUL, as a loader reads its load options.
      for (unsigned char c : *text) {
        if (c >= 0x80) t.Fail("optional_data", "ASCII characters only");
        Append16(optional, c);
      }
      Append16(optional, 0);
    }
    const std::u16string name = OptionName(static_cast<uint16_t>(*number));
    const std::vector<uint8_t> data = LoadOption(attributes, *description, path, optional);
    b.setup.push_back(FirstBootStep([name, data](Platform& p) {
      p.GetCore().Variables().Put(name, published::EFI_GLOBAL_VARIABLE, kNvBsRt, data);
    }));
  }
  auto manager = root.Sub("boot_manager", kBootManagerKeys);
  std::vector<uint16_t> order = numbers;
  if (manager && manager->Has("order")) {
    order.clear();
    for (int64_t n : manager->Ints("order", 0, 0xFFFF)) order.push_back(static_cast<uint16_t>(n));
  }
  if (!order.empty()) {
    std::vector<uint8_t> data;
    for (uint16_t n : order) Append16(data, n);
    b.setup.push_back(FirstBootStep([data](Platform& p) {
      p.GetCore().Variables().Put(u"BootOrder", published::EFI_GLOBAL_VARIABLE, kNvBsRt, data);
    }));
  }
  if (manager) {
    if (auto next = manager->Int("next", 0, 0xFFFF)) {
      std::vector<uint8_t> data;
      Append16(data, static_cast<uint16_t>(*next));
      b.setup.push_back(FirstBootStep([data](Platform& p) {
        p.GetCore().Variables().Put(u"BootNext", published::EFI_GLOBAL_VARIABLE, kNvBsRt, data);
      }));
    }
    const bool already = std::any_of(b.reports.begin(), b.reports.end(),
                                     [](const ReportContributor& c) { return c.name == "boot_manager"; });
    if (manager->Bool("run").value_or(false) && !already) AddBootManager(b);
  }
}

void PrintBootManager(Printer& printer, Board& b) {
  PrintGiven(printer, b, "boot_options", kBootOptionKeys, "Load options \"Boot####\" put on the first boot.", true);
  PrintGiven(printer, b, "boot_manager", kBootManagerKeys, "The boot manager after ready to boot.", false);
}

}  // namespace emu::board_file
