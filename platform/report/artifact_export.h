// What a boot leaves behind, written in the formats of the field: every variable as an efivarfs
// file (a 4-byte attribute word, then the data) named Name-guid, the POST codes with their decoded
// trace messages as text, the whole report as JSON, the boot chart as SVG and the report page as
// HTML.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/boot/export_file.h"

namespace emu {

class Platform;

// Creates `directory` (and variables/ inside); false with `error` set when a file cannot be written.
// A directory that holds an earlier export is cleared of what that export wrote (its manifest,
// kExportManifest, lists it); a non-empty directory that holds no export is refused, untouched.
bool ExportBootArtifacts(Platform& platform, const nlohmann::json& report, const std::string& directory,
                         std::string* error);

// The list of files an export wrote, relative to its directory, one a line.
inline constexpr const char* kExportManifest = ".bootsim-export";

}  // namespace emu
