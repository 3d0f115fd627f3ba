#include "platform/report/artifact_export.h"

#include <set>
#include <filesystem>
#include <fstream>

#include "platform/boot/export_file.h"
#include "platform/boot/platform.h"
#include "platform/core/variable_store.h"
#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/report/boot_chart.h"
#include "platform/report/boot_report.h"
#include "platform/text/guid_names.h"
#include "platform/report/report_page.h"

namespace emu {

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  return WriteExportFile(path.string(), bytes.data(), bytes.size(), error);
}

// Makes `root` ready for a new export: created when missing; cleared of an earlier export's files
// (and of the folders they leave empty); refused when it holds anything else.
bool PrepareExportDirectory(const std::filesystem::path& root, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(root, ec)) return true;
  if (!fs::is_directory(root, ec)) {
    *error = root.string() + " is not a directory";
    return false;
  }
  if (fs::is_empty(root, ec)) return true;
  std::ifstream manifest(root / kExportManifest);
  if (!manifest) {
    *error = root.string() + " is not empty and holds no earlier export; choose an empty or new directory";
    return false;
  }
  std::set<fs::path> folders;
  for (std::string line; std::getline(manifest, line);) {
    const fs::path relative(line);
    // Only plain relative paths inside the directory, as an export writes them.
    if (line.empty() || relative.is_absolute() || line.find("..") != std::string::npos) continue;
    fs::remove(root / relative, ec);
    for (fs::path p = relative.parent_path(); !p.empty(); p = p.parent_path()) folders.insert(p);
  }
  manifest.close();
  // Deepest folders first, so that each is empty when its turn comes; a folder holding files of
  // someone else's stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (fs::is_empty(root / *it, ec)) fs::remove(root / *it, ec);
  fs::remove(root / kExportManifest, ec);
  return true;
}

// Lists every file under `root` in its manifest.
bool WriteManifest(const std::filesystem::path& root, std::string* error) {
  namespace fs = std::filesystem;
  std::string list;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) list += fs::relative(it->path(), root).string() + "\n";
  return WriteExportFile((root / kExportManifest).string(), list.data(), list.size(), error);
}

std::string PostCodesText(Platform& platform) {
  std::string text;
  char line[96];
  for (const MachineOutput& o : platform.GetMachine().Outputs()) {
    std::snprintf(line, sizeof line, "%14.9f  ", o.timeNs / 1e9);
    text += line;
    if (o.kind == OutputKind::kPostCode) {
      std::snprintf(line, sizeof line, "POST 0x%04X\n", o.postCode);
      text += line;
    } else {
      std::string t = o.message.text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      text += o.message.malformed ? "TRACE (malformed: " + o.message.problem + ")\n" : "TRACE " + t + "\n";
    }
  }
  return text;
}

}  // namespace

bool ExportBootArtifacts(Platform& platform, const nlohmann::json& report, const std::string& directory,
                         std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(directory);
  if (directory.empty()) {
    *error = "the export directory is empty";
    return false;
  }
  if (!PrepareExportDirectory(root, error)) return false;
  fs::create_directories(root / "variables", ec);
  if (ec) {
    *error = "cannot create " + (root / "variables").string() + ": " + ec.message();
    return false;
  }
  for (const Variable& v : platform.GetCore().Variables().All()) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v.attributes >> (8 * i)) & 0xFF);
    bytes.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
    if (!WriteFile(root / "variables" / EfivarfsName(v.name, v.guid), bytes, error)) return false;
  }
  if (!WriteFile(root / "post-codes.txt", PostCodesText(platform), error)) return false;
  for (const ReportContributor& c : platform.GetBoard().reports)
    if (c.exportTo && !c.exportTo(platform, directory, error)) return false;
  // The pictures: the boot chart, and the page that holds it with the memory picture and the report.
  if (!WriteFile(root / "boot.svg", RenderBootChart(report), error)) return false;
  if (!WriteFile(root / "report.html", RenderReportPage(report, &platform.GetBoard()), error)) return false;
  if (!WriteFile(root / "report.json", report.dump(2) + "\n", error)) return false;
  return WriteManifest(root, error);
}

}  // namespace emu
