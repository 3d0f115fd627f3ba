// What a boot leaves behind, written in the formats of the field: every variable as an efivarfs
// file (a 4-byte attribute word, then the data) named Name-guid, the POST codes with their decoded
// trace messages as text, the whole report as JSON, the boot chart as SVG and the report page as
// HTML.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/uefi/guid.h"

namespace emu {

class Platform;

// Creates `directory` (and variables/ inside); false with `error` set when a file cannot be written.
bool ExportBootArtifacts(Platform& platform, const nlohmann::json& report, const std::string& directory,
                         std::string* error);

// Writes `text` to the file at `path` (created or truncated); false with `error` set on failure.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* error);

// The efivarfs file name of a variable: the name, '-', the GUID in lower case.
std::string EfivarfsName(const std::u16string& name, const EFI_GUID& guid);

}  // namespace emu
