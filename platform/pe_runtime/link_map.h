// The symbols of an image as its linker map (lld-link /map) lists them: public and static
// functions with their RVAs, so that an offset in the image can be named and the code scanned
// from every function start.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emu {

class LinkMap {
 public:
  // Reads `path`; an absent or unreadable map leaves the map empty (false).
  bool Read(const std::string& path);
  bool Empty() const { return symbols_.empty(); }

  // "Function+0x12" for the symbol at or below rva, "" when none.
  std::string Describe(uint32_t rva) const;
  // The function holding rva: its name and start; false when no symbol is at or below it.
  bool FunctionAt(uint32_t rva, std::string* name, uint32_t* start) const;
  // RVAs of the symbols, ascending.
  std::vector<uint32_t> Starts() const;
  // The RVA of the function named `name` (its readable name, as Describe gives it); false when
  // none is.
  bool Find(const std::string& name, uint32_t* rva) const;
  // Every symbol: its RVA and readable name, ascending.
  std::vector<std::pair<uint32_t, std::string>> Functions() const;

 private:
  struct Symbol {
    uint32_t rva;
    std::string name;
  };
  std::vector<Symbol> symbols_;
};

// The readable part of a decorated C++ name ("?DriverMain@@YA..." is "DriverMain").
std::string ReadableSymbol(const std::string& decorated);

}  // namespace emu
