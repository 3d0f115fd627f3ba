// One file of an export: what the report's frame and every report section's export write with,
// so that each failure names the file and the system's reason the same way.
#pragma once

#include <cstddef>
#include <string>

#include "support/uefi/guid.h"

namespace emu {

// Writes `size` bytes at `data` to `path` (replacing it whole: the bytes go to a new file beside
// it, renamed over it when complete); false with `error` naming the file and the system's reason
// when that fails, and then `path` is as it was. Every export file is written through here.
bool WriteExportFile(const std::string& path, const void* data, size_t size, std::string* error);

// The efivarfs file name of a variable: the name, '-', the GUID in lower case.
std::string EfivarfsName(const std::u16string& name, const EFI_GUID& guid);

}  // namespace emu
