#include "platform/pe_runtime/elf_symbol_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace emu {

namespace {

template <class T>
void Put(std::vector<uint8_t>& out, const T& value) {
  const auto* b = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), b, b + sizeof value);
}

uint32_t AddString(std::string& table, const std::string& s) {
  const auto at = static_cast<uint32_t>(table.size());
  table += s;
  table += '\0';
  return at;
}

}  // namespace

bool WriteElfSymbolFile(const std::string& path, const std::vector<ElfCodeSection>& sections,
                        const std::vector<std::pair<uint64_t, std::string>>& functions, std::string* error) {
  // Sections: null, the code sections (no contents), .symtab, .strtab, .shstrtab.
  std::string shstrtab(1, '\0'), strtab(1, '\0');
  std::vector<uint32_t> sectionNames;
  for (const ElfCodeSection& s : sections) sectionNames.push_back(AddString(shstrtab, s.name));
  const uint32_t symtabName = AddString(shstrtab, ".symtab"), strtabName = AddString(shstrtab, ".strtab"),
                 shstrtabName = AddString(shstrtab, ".shstrtab");

  std::vector<Elf64_Sym> symbols(1);  // the null symbol
  for (size_t i = 0; i < functions.size(); ++i) {
    const auto& [address, name] = functions[i];
    size_t section = 0;
    while (section < sections.size() &&
           !(address >= sections[section].address && address < sections[section].address + sections[section].size))
      ++section;
    if (section == sections.size()) continue;  // not code
    const uint64_t end = sections[section].address + sections[section].size;
    const uint64_t next = i + 1 < functions.size() && functions[i + 1].first < end ? functions[i + 1].first : end;
    Elf64_Sym sym{};
    sym.st_name = AddString(strtab, name);
    sym.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    sym.st_shndx = static_cast<Elf64_Half>(1 + section);
    sym.st_value = address;
    sym.st_size = next - address;
    symbols.push_back(sym);
  }

  const size_t sectionCount = 1 + sections.size() + 3;
  std::vector<uint8_t> body;  // everything after the ELF header, before the section headers
  const uint64_t symtabOffset = sizeof(Elf64_Ehdr);
  for (const Elf64_Sym& s : symbols) Put(body, s);
  const uint64_t strtabOffset = symtabOffset + body.size();
  body.insert(body.end(), strtab.begin(), strtab.end());
  const uint64_t shstrtabOffset = symtabOffset + body.size();
  body.insert(body.end(), shstrtab.begin(), shstrtab.end());
  while (body.size() % 8 != 0) body.push_back(0);
  const uint64_t headersOffset = symtabOffset + body.size();

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_shoff = headersOffset;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<Elf64_Half>(sectionCount);
  header.e_shstrndx = static_cast<Elf64_Half>(sectionCount - 1);

  std::vector<uint8_t> file;
  Put(file, header);
  file.insert(file.end(), body.begin(), body.end());
  Put(file, Elf64_Shdr{});
  for (size_t i = 0; i < sections.size(); ++i) {
    Elf64_Shdr s{};
    s.sh_name = sectionNames[i];
    s.sh_type = SHT_NOBITS;
    s.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
    s.sh_addr = sections[i].address;
    s.sh_offset = headersOffset;
    s.sh_size = sections[i].size;
    s.sh_addralign = 16;
    Put(file, s);
  }
  Elf64_Shdr symtab{};
  symtab.sh_name = symtabName;
  symtab.sh_type = SHT_SYMTAB;
  symtab.sh_offset = symtabOffset;
  symtab.sh_size = symbols.size() * sizeof(Elf64_Sym);
  symtab.sh_link = static_cast<Elf64_Word>(1 + sections.size() + 1);  // .strtab
  symtab.sh_info = 1;                                                 // the first global symbol
  symtab.sh_addralign = 8;
  symtab.sh_entsize = sizeof(Elf64_Sym);
  Put(file, symtab);
  Elf64_Shdr strings{};
  strings.sh_name = strtabName;
  strings.sh_type = SHT_STRTAB;
  strings.sh_offset = strtabOffset;
  strings.sh_size = strtab.size();
  strings.sh_addralign = 1;
  Put(file, strings);
  Elf64_Shdr names = strings;
  names.sh_name = shstrtabName;
  names.sh_offset = shstrtabOffset;
  names.sh_size = shstrtab.size();
  Put(file, names);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size())) ||
      !out.flush()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace emu
