#include "platform/pe_runtime/link_map.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace emu {

std::string ReadableSymbol(const std::string& decorated) {
  // Cuts a C++ decorated name to the part before its first '@': "?Run@Foo@@QEAAXXZ" gives "Run".
  if (decorated.empty() || decorated[0] != '?') return decorated;
  const size_t end = decorated.find('@', 1);
  return decorated.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

bool LinkMap::Read(const std::string& path) {
  symbols_.clear();
  std::ifstream in(path);
  if (!in) return false;
  uint64_t preferred = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (auto at = line.find("Preferred load address is "); at != std::string::npos) {
      preferred = std::strtoull(line.c_str() + at + 26, nullptr, 16);
      continue;
    }
    // " 0001:000000a8       EntryPoint                 00000001400010a8     board_entry.cpp.obj"
    std::istringstream fields(line);
    std::string where, name, value;
    if (!(fields >> where >> name >> value)) continue;
    // Keeps only rows of section 0001 whose third field is a 16-digit address; 13 is four digits,
    // a colon and eight digits.
    if (where.size() != 13 || where[4] != ':' || where.compare(0, 4, "0001") != 0 || value.size() != 16) continue;
    const uint64_t address = std::strtoull(value.c_str(), nullptr, 16);
    // 0x1400010a8 less a preferred base of 0x140000000 gives RVA 0x10a8. Without the base line
    // first, such an address exceeds 32 bits and is dropped.
    if (address < preferred || address - preferred > UINT32_MAX) continue;
    symbols_.push_back({static_cast<uint32_t>(address - preferred), ReadableSymbol(name)});
  }
  std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) { return a.rva < b.rva; });
  return !symbols_.empty();
}

std::string LinkMap::Describe(uint32_t rva) const {
  auto it =
      std::upper_bound(symbols_.begin(), symbols_.end(), rva, [](uint32_t v, const Symbol& s) { return v < s.rva; });
  if (it == symbols_.begin()) return "";
  --it;
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%" PRIx32, rva - it->rva);
  return it->name + offset;
}

bool LinkMap::FunctionAt(uint32_t rva, std::string* name, uint32_t* start) const {
  auto it =
      std::upper_bound(symbols_.begin(), symbols_.end(), rva, [](uint32_t v, const Symbol& s) { return v < s.rva; });
  if (it == symbols_.begin()) return false;
  --it;
  if (name != nullptr) *name = it->name;
  if (start != nullptr) *start = it->rva;
  return true;
}

bool LinkMap::Find(const std::string& name, uint32_t* rva) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) {
      *rva = s.rva;
      return true;
    }
  return false;
}

std::vector<std::pair<uint32_t, std::string>> LinkMap::Functions() const {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const Symbol& s : symbols_) out.emplace_back(s.rva, s.name);
  return out;
}

std::vector<uint32_t> LinkMap::Starts() const {
  std::vector<uint32_t> starts;
  // Symbols sharing an address yield repeated starts.
  for (const Symbol& s : symbols_) starts.push_back(s.rva);
  return starts;
}

}  // namespace emu
