#include "platform/boot/export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/text/guid_names.h"

namespace emu {

std::string EfivarfsName(const std::u16string& name, const EFI_GUID& guid) {
  std::string out;
  for (char16_t c : name) {
    // File names hold the name as UTF-8; a path separator cannot be part of one.
    if (c == u'/' || c == 0)
      out += '_';
    else if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0x800)
      out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
    else
      out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out + "-" + GuidTextLower(guid);
}

bool WriteExportFile(const std::string& path, const void* data, size_t size, std::string* error) {
  const std::string fresh = path + ".bootsim-new";
  errno = 0;
  std::FILE* file = std::fopen(fresh.c_str(), "wb");
  bool ok = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
  int reason = errno;
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (ok && std::rename(fresh.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  if (!ok && file != nullptr) std::remove(fresh.c_str());
  if (!ok && error != nullptr) *error = "cannot write " + path + ": " + std::strerror(reason != 0 ? reason : EIO);
  return ok;
}

}  // namespace emu
