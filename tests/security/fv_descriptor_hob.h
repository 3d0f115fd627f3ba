// Descriptor-table HOBs for the tests: rows laid out in slots of a given stride.
#pragma once

#include <cstring>
#include <vector>

#include "platform/core/hob_list_builder.h"
#include "security/trusted_volumes.h"

namespace sectest {

struct DescriptorRow {
  EFI_GUID name;
  uint64_t base;
  uint32_t length;
  uint32_t flags;
};

// The HOB's data (table offset 24 on): unused word, entry size, stride, unused word, the slots.
inline std::vector<uint8_t> DescriptorTableData(const std::vector<DescriptorRow>& rows, uint32_t entrySize = 40,
                                                uint32_t stride = 48) {
  std::vector<uint8_t> body(16 + static_cast<size_t>(stride) * rows.size(), 0xEE);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(body.data() + at, &v, 4); };
  put32(4, entrySize);
  put32(8, stride);
  for (size_t i = 0; i < rows.size(); ++i) {
    uint8_t* d = body.data() + 16 + i * stride + 8;
    if (i * stride + 8 + 40 > body.size() - 16) break;  // rows that do not fit a short stride
    std::memcpy(d, &rows[i].name, 16);
    std::memcpy(d + 16, &rows[i].base, 8);
    std::memcpy(d + 28, &rows[i].length, 4);
    std::memcpy(d + 36, &rows[i].flags, 4);
  }
  return body;
}

inline void AddDescriptorTable(emu::HobListBuilder& hobs, const std::vector<DescriptorRow>& rows,
                               uint32_t entrySize = 40, uint32_t stride = 48) {
  const std::vector<uint8_t> data = DescriptorTableData(rows, entrySize, stride);
  hobs.AddGuid(kFvDescriptorTableGuid, data.data(), data.size());
}

}  // namespace sectest
