#include "platform/boot/call_site.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/call_stack.h"

namespace emu {
namespace {

struct Symbol {
  uint64_t start, size;
  std::string name;
};

// The function symbols of one ELF file, by address.
std::vector<Symbol> ReadFunctionSymbols(const std::string& path) {
  std::vector<Symbol> out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
    close(fd);
    return out;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return out;
  const auto* base = static_cast<const uint8_t*>(map);
  Elf64_Ehdr eh;
  std::memcpy(&eh, base, sizeof eh);
  const bool sane = std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
                    eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shoff <= size &&
                    eh.e_shnum <= (size - eh.e_shoff) / sizeof(Elf64_Shdr);
  for (unsigned i = 0; sane && i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, base + eh.e_shoff + i * sizeof sh, sizeof sh);
    if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= eh.e_shnum || sh.sh_offset > size || sh.sh_size > size - sh.sh_offset)
      continue;
    Elf64_Shdr strings;
    std::memcpy(&strings, base + eh.e_shoff + sh.sh_link * sizeof strings, sizeof strings);
    if (strings.sh_offset > size || strings.sh_size > size - strings.sh_offset) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= sh.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, base + sh.sh_offset + at, sizeof sym);
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size) continue;
      const char* name = reinterpret_cast<const char*>(base + strings.sh_offset + sym.st_name);
      out.push_back({sym.st_value, sym.st_size, std::string(name, strnlen(name, strings.sh_size - sym.st_name))});
    }
  }
  munmap(map, size);
  std::sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  return out;
}

// "emu::(anonymous namespace)::Foo(int)" -> "Foo"; a C name stays as it is.
std::string ShortName(const std::string& mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  for (const char* noise : {"(anonymous namespace)::"}) {
    for (size_t at; (at = name.find(noise)) != std::string::npos;) name.erase(at, std::strlen(noise));
  }
  if (const size_t paren = name.find('('); paren != std::string::npos) name.resize(paren);
  if (const size_t colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

std::mutex cacheMutex;
std::map<std::string, std::vector<Symbol>>& Cache() {
  static auto* cache = new std::map<std::string, std::vector<Symbol>>;
  return *cache;
}

bool IsDriverModule(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  return file.size() > 6 && file.compare(file.size() - 6, 6, "Dxe.so") == 0;
}

}  // namespace

std::vector<CallFrame> DriverFrames(const std::vector<void*>& stack) {
  std::vector<CallFrame> frames;
  const GuestCode* guest = CurrentGuestCode();
  for (void* address : stack) {
    CallFrame frame;
    if (guest != nullptr && guest->Name(address, &frame.module, &frame.function, &frame.offset)) {
      frames.push_back(frame);
      continue;
    }
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || !IsDriverModule(info.dli_fname)) continue;
    const std::string path = info.dli_fname;
    // The return address is just past the call: look the call itself up.
    const uint64_t offset = reinterpret_cast<uint64_t>(address) - reinterpret_cast<uint64_t>(info.dli_fbase);
    const size_t slash = path.rfind('/');
    frame.module = path.substr(slash == std::string::npos ? 0 : slash + 1);
    frame.module.resize(frame.module.size() - 3);
    frame.offset = offset;
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = Cache().find(path);
    if (it == Cache().end()) it = Cache().emplace(path, ReadFunctionSymbols(path)).first;
    const std::vector<Symbol>& symbols = it->second;
    auto s = std::upper_bound(symbols.begin(), symbols.end(), offset - 1,
                              [](uint64_t v, const Symbol& sym) { return v < sym.start; });
    if (s != symbols.begin()) {
      --s;
      if (offset - 1 < s->start + std::max<uint64_t>(s->size, 1)) frame.function = ShortName(s->name);
      // A driver's entry symbols carry its name in the host build ("KavrelBootDxe_DriverMain").
      if (frame.function.rfind(frame.module + "_", 0) == 0) frame.function.erase(0, frame.module.size() + 1);
    }
    frames.push_back(frame);
  }
  return frames;
}

std::string CallSiteText(const std::vector<void*>& stack, size_t depth) {
  const std::vector<CallFrame> frames = DriverFrames(stack);
  if (frames.empty()) return "(not in a driver)";
  std::string text = frames.front().module + ": ";
  size_t shown = 0;
  std::string last;
  for (const CallFrame& f : frames) {
    if (f.module != frames.front().module || shown == depth) break;
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(f.offset));
    const std::string name = f.function.empty() ? std::string(offset) : f.function;
    if (name == last) continue;  // recursion or an inlined step: one name
    text += (shown ? " < " : "") + name;
    last = name;
    ++shown;
  }
  return text;
}

}  // namespace emu
