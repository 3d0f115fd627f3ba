// Load options as anyone who can write variables may leave them: fuzzed "SysPrep####" and
// "Boot####" option bytes and fuzzed "SysPrepOrder" and "BootOrder" variables in the emulated
// variable store, read back through the provisioning driver's load-option store. Every option
// body is also checked directly from a buffer of exactly its size, so that a read past it is
// seen by the address sanitizer. The store must neither crash nor leak, and what it returns must
// be sound: well-formed paths, terminated descriptions, and an order left pointing only at
// options it accepts.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_frame.h"
#include "platform/core/variable_store.h"
#include "provisioning/load_option_store.h"
#include "support/device_path_utilities.h"
#include "support/text_helpers.h"
#include "support/uefi/runtime_services.h"

namespace {

using fuzzframe::Check;

std::u16string OptionName(const char16_t* prefix, unsigned number) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = prefix;
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
  return name;
}

void CheckRecord(const LoadOptionRecord& r, UINT32 kind) {
  Check(r.Kind == kind && r.Number < kLoadOptionNumberUnassigned, "record of the wrong kind or number");
  Check(r.Description != nullptr && r.FilePath != nullptr, "record without description or path");
  (void)Utf16Length(r.Description);
  Check(DevicePathIsWellFormed(r.FilePath, 0xFFFF), "record with a malformed path");
  Check((r.OptionalData == nullptr) == (r.OptionalDataSize == 0), "optional data and its size disagree");
}

}  // namespace

// Input: a sequence of variables, each a tag byte, a 16-bit little-endian length and that many
// bytes (cut at the end of the input). Tag bits 0-1: 0 "SysPrepOrder", 1 "BootOrder",
// 2 "SysPrep####", 3 "Boot####"; bits 2-4: the option number (0-7).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzframe::Frame frame;
  std::vector<std::u16string> bootNames;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t tag = data[at];
    size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (length > size - at) length = size - at;
    std::vector<uint8_t> bytes(data + at, data + at + length);
    at += length;
    const unsigned number = (tag >> 2) & 7;
    std::u16string name;
    switch (tag & 3) {
      case 0: name = u"SysPrepOrder"; break;
      case 1: name = u"BootOrder"; break;
      case 2: name = OptionName(u"SysPrep", number); break;
      default:
        name = OptionName(u"Boot", number);
        bootNames.push_back(name);
        break;
    }
    if ((tag & 3) >= 2) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
      if (length != 0) std::memcpy(exact.get(), bytes.data(), length);
      frame.Run([&] { (void)CheckLoadOptionData(exact.get(), length); });
    }
    frame.core.Variables().Put(name, EFI_GLOBAL_VARIABLE, kLoadOptionVariableAttributes, std::move(bytes));
  }

  frame.Run([&] {
    UINTN count = 0;
    LoadOptionRecord* records = CollectLoadOptions(&count);
    Check((records == nullptr) == (count == 0), "records and count disagree");
    for (UINTN i = 0; i < count; ++i) CheckRecord(records[i], LoadOptionKindSysPrep);
    if (records != nullptr) ReleaseLoadOptionRecords(records, count);

    // The collection pruned what it refused: a second one keeps every entry it finds.
    UINTN again = 0;
    records = CollectLoadOptions(&again);
    Check(again == count, "a second collection found a different set");
    if (records != nullptr) ReleaseLoadOptionRecords(records, again);

    for (const std::u16string& name : bootNames) {
      LoadOptionRecord record = {};
      if (!EFI_ERROR(
              ReadLoadOptionVariable(reinterpret_cast<const CHAR16*>(name.c_str()), &EFI_GLOBAL_VARIABLE, &record))) {
        CheckRecord(record, LoadOptionKindBoot);
        // What was read writes back as it was read.
        Check(WriteLoadOptionVariable(&record) == EFI_SUCCESS, "an accepted option does not write back");
      }
      ReleaseLoadOptionRecord(&record);
    }

    // A new number for the boot order goes in front of the order and comes out again.
    UINT16 number = 0;
    if (PickFreeOptionNumber(LoadOptionKindBoot, &number) == EFI_SUCCESS) {
      Check(PrependToOptionOrder(u"BootOrder", number) == EFI_SUCCESS, "free number not prepended");
      (void)RemoveLoadOption(number, LoadOptionKindBoot);
    }
  });
  frame.CheckClean();
  return 0;
}
