#include "platform/report/artifact_export.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/boot/platform.h"
#include "platform/core/variable_store.h"
#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/report/boot_chart.h"
#include "platform/report/boot_report.h"
#include "platform/report/guid_names.h"
#include "platform/report/report_page.h"

namespace emu {

std::string EfivarfsName(const std::u16string& name, const EFI_GUID& guid) {
  std::string out;
  for (char16_t c : name) {
    // File names hold the name as UTF-8; a path separator cannot be part of one.
    if (c == u'/' || c == 0) out += '_';
    else if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
    else
      out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out + "-" + GuidTextLower(guid);
}

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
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

bool WriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  return WriteFile(path, text, error);
}

bool ExportBootArtifacts(Platform& platform, const nlohmann::json& report, const std::string& directory,
                         std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(directory);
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
  return WriteFile(root / "report.json", report.dump(2) + "\n", error);
}

}  // namespace emu
