// The DRAM's addresses: the part below the top of lower memory stays where it is, the rest is
// remapped to start at 4 GiB, and holes take addresses away from both.
#include "platform/areas/mtrr/memory_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace emu {

uint64_t TopOfUpperOf(const MemoryLayout& layout) {
  return kFourGiB + (layout.dram > layout.topOfLower ? layout.dram - layout.topOfLower : 0);
}

std::vector<MemoryRange> MappedDram(const MemoryLayout& layout) {
  std::vector<MemoryRange> ranges = {{0, std::min(layout.topOfLower, layout.dram)}};
  if (TopOfUpperOf(layout) > kFourGiB) ranges.push_back({kFourGiB, TopOfUpperOf(layout) - kFourGiB});
  std::vector<MemoryRange> holes = layout.holes;
  std::sort(holes.begin(), holes.end(), [](const MemoryRange& a, const MemoryRange& b) { return a.base < b.base; });
  for (const MemoryRange& hole : holes) {
    std::vector<MemoryRange> out;
    for (const MemoryRange& r : ranges) {
      if (hole.End() <= r.base || hole.base >= r.End()) {
        out.push_back(r);
        continue;
      }
      if (hole.base > r.base) out.push_back({r.base, hole.base - r.base});
      if (hole.End() < r.End()) out.push_back({hole.End(), r.End() - hole.End()});
    }
    ranges = out;
  }
  return ranges;
}

bool ParseSize(const std::string& text, uint64_t* bytes) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[digits++] - '0');
  }
  if (digits == 0) return false;
  std::string unit = text.substr(digits);
  if (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  static const struct {
    const char* name;
    unsigned shift;
  } kUnits[] = {{"B", 0}, {"KiB", 10}, {"MiB", 20}, {"GiB", 30}, {"TiB", 40}};
  for (const auto& u : kUnits)
    if (unit == u.name) {
      if (u.shift != 0 && value > (UINT64_MAX >> u.shift)) return false;
      *bytes = value << u.shift;
      return true;
    }
  return false;
}

std::string SizeName(uint64_t bytes) {
  static const char* const kNames[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes == 0) return "0 bytes";
  for (int i = 3; i >= 0; --i) {
    const uint64_t unit = 1ull << (10 * (i + 1));
    if (bytes % unit == 0) {
      std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes / unit), kNames[i]);
      return text;
    }
  }
  std::snprintf(text, sizeof text, "0x%llX bytes", static_cast<unsigned long long>(bytes));
  return text;
}

}  // namespace emu
