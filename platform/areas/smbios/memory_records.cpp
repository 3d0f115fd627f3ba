// Types 16, 17 and 19 from the memory layout, each type 17 and 19 pointing at the array's handle.
#include "platform/areas/smbios/memory_records.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/services/smbios_service.h"

namespace emu {

namespace {

constexpr uint16_t kNoErrorInformation = 0xFFFE;
constexpr uint32_t kCapacityInExtendedField = 0x80000000;  // type 16: the size is in the QWORD at 0x0F
constexpr uint16_t kSizeInExtendedField = 0x7FFF;          // type 17: the size is in the DWORD at 0x1C
constexpr uint32_t kAddressInExtendedField = 0xFFFFFFFF;   // type 19: the addresses are at 0x0F and 0x17

void Put(std::vector<uint8_t>& v, size_t at, uint64_t x, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace

void AddMemoryRecords(SmbiosService& service, const MemoryLayout& layout) {
  const uint64_t kib = layout.dram >> 10;
  std::vector<uint8_t> array(0x17, 0);
  array[0] = 16;
  array[0x04] = 0x03;  // location: system board
  array[0x05] = 0x03;  // use: system memory
  array[0x06] = 0x03;  // error correction: none
  Put(array, 0x07, kib < kCapacityInExtendedField ? kib : kCapacityInExtendedField, 4);
  Put(array, 0x0B, kNoErrorInformation, 2);
  Put(array, 0x0D, layout.dimms, 2);
  Put(array, 0x0F, kib < kCapacityInExtendedField ? 0 : layout.dram, 8);
  const EFI_SMBIOS_HANDLE arrayHandle = service.AddHost(SmbiosStructure(array, {}), "MemoryInit");

  const uint64_t dimmMiB = (layout.dram / layout.dimms) >> 20;
  for (unsigned i = 0; i < layout.dimms; ++i) {
    std::vector<uint8_t> device(0x28, 0);
    device[0] = 17;
    Put(device, 0x04, arrayHandle, 2);
    Put(device, 0x06, kNoErrorInformation, 2);
    Put(device, 0x08, 64, 2);  // total width
    Put(device, 0x0A, 64, 2);  // data width
    Put(device, 0x0C, dimmMiB < kSizeInExtendedField ? dimmMiB : kSizeInExtendedField, 2);
    device[0x0E] = 0x09;           // form factor: DIMM
    device[0x10] = 1;              // device locator
    device[0x11] = 2;              // bank locator
    device[0x12] = 0x1A;           // DDR4
    Put(device, 0x13, 0x0080, 2);  // synchronous
    Put(device, 0x15, 3200, 2);    // MT/s
    device[0x17] = 3;              // manufacturer
    device[0x18] = 4;              // serial number
    device[0x19] = 5;              // asset tag
    device[0x1A] = 6;              // part number
    device[0x1B] = 1;              // one rank
    Put(device, 0x1C, dimmMiB < kSizeInExtendedField ? 0 : dimmMiB, 4);
    Put(device, 0x20, 3200, 2);  // configured speed
    Put(device, 0x22, 1200, 2);  // minimum, maximum and configured voltage, mV
    Put(device, 0x24, 1200, 2);
    Put(device, 0x26, 1200, 2);
    service.AddHost(
        SmbiosStructure(device, {"DIMM" + std::to_string(i), "BANK " + std::to_string(i), "Board Memory Maker",
                                 "DM-" + std::to_string(1000 + i), "Not Specified", "BM4-3200"}),
        "MemoryInit");
  }

  for (const MemoryRange& r : MappedDram(layout)) {
    std::vector<uint8_t> mapped(0x1F, 0);
    mapped[0] = 19;
    const uint64_t start = r.base >> 10, end = (r.End() >> 10) - 1;  // KiB, the end inclusive
    const bool extended = end >= kAddressInExtendedField;
    Put(mapped, 0x04, extended ? kAddressInExtendedField : start, 4);
    Put(mapped, 0x08, extended ? kAddressInExtendedField : end, 4);
    Put(mapped, 0x0C, arrayHandle, 2);
    mapped[0x0E] = static_cast<uint8_t>(layout.dimms);  // partition width
    Put(mapped, 0x0F, extended ? r.base : 0, 8);
    Put(mapped, 0x17, extended ? r.End() - 1 : 0, 8);
    service.AddHost(SmbiosStructure(mapped, {}), "MemoryInit");
  }
}

}  // namespace emu
