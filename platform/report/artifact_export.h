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

// Writes the export whole into a new directory beside `directory` and puts it in its place only
// then: false with `error` set when anything cannot be written, and then `directory` is as it
// was and nothing of the new export is left. An earlier export in `directory` (its manifest,
// kExportManifest, lists what it wrote) is replaced; files of others in it are kept (the new
// export refuses to write where one of them is); a non-empty directory that holds no export is
// refused, untouched. `report` is the report document of every boot (report_document.h) or the
// report of one; report.json holds the document.
bool ExportBootArtifacts(Platform& platform, const nlohmann::json& report, const std::string& directory,
                         std::string* error);

// Whether an export into `directory` can be made, said before the boot: it is new (under a
// directory this process can write), empty or an earlier export. False with `error` otherwise.
bool CheckExportDirectory(const std::string& directory, std::string* error);
// Whether `path` can be written as a file: its directory is there and writable, and it is no
// directory itself. False with `error` naming the file and the reason.
bool CheckExportFile(const std::string& path, std::string* error);

// The list of files an export wrote, relative to its directory, one a line.
inline constexpr const char* kExportManifest = ".bootsim-export";

}  // namespace emu
