// The "SMBIOS" report section: every record the board driver added, decoded field by field with
// plain-language notes; and its export, the table in the form dmidecode --from-dump reads.
#include "platform/areas/smbios/smbios_section.h"

#include <sstream>

#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/boot/platform.h"
#include "platform/boot/export_file.h"
#include "platform/text/text_format.h"
#include "platform/services/smbios_service.h"

namespace emu {
namespace {

uint16_t Get16(const std::vector<uint8_t>& v, size_t at) {
  return at + 2 <= v.size() ? static_cast<uint16_t>(v[at] | v[at + 1] << 8) : 0;
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return at + 4 <= v.size() ? static_cast<uint32_t>(Get16(v, at) | static_cast<uint32_t>(Get16(v, at + 2)) << 16) : 0;
}
uint64_t Get64(const std::vector<uint8_t>& v, size_t at) {
  return at + 8 <= v.size() ? (Get32(v, at) | static_cast<uint64_t>(Get32(v, at + 4)) << 32) : 0;
}

// Field-by-field views of the record types the report shows.
struct Field {
  const char* name;
  size_t offset;
  int width;  // bytes; 0 = string number
};
constexpr Field kType0Fields[] = {{"Vendor", 0x04, 0},
                                  {"BIOS Version", 0x05, 0},
                                  {"BIOS Starting Address Segment", 0x06, 2},
                                  {"BIOS Release Date", 0x08, 0},
                                  {"BIOS ROM Size", 0x09, 1},
                                  {"BIOS Characteristics", 0x0A, 8},
                                  {"System BIOS Major Release", 0x14, 1},
                                  {"System BIOS Minor Release", 0x15, 1},
                                  {"Embedded Controller Firmware Major Release", 0x16, 1},
                                  {"Embedded Controller Firmware Minor Release", 0x17, 1}};
constexpr Field kType1Fields[] = {{"Manufacturer", 0x04, 0},  {"Product Name", 0x05, 0}, {"Version", 0x06, 0},
                                  {"Serial Number", 0x07, 0}, {"Wake-up Type", 0x18, 1}, {"SKU Number", 0x19, 0},
                                  {"Family", 0x1A, 0}};
constexpr Field kType4Fields[] = {{"Socket Designation", 0x04, 0},
                                  {"Processor Type", 0x05, 1},
                                  {"Processor Family", 0x06, 1},
                                  {"Processor Manufacturer", 0x07, 0},
                                  {"Processor ID", 0x08, 8},
                                  {"Processor Version", 0x10, 0},
                                  {"Voltage", 0x11, 1},
                                  {"External Clock", 0x12, 2},
                                  {"Max Speed", 0x14, 2},
                                  {"Current Speed", 0x16, 2},
                                  {"Status", 0x18, 1},
                                  {"Processor Upgrade", 0x19, 1},
                                  {"L1 Cache Handle", 0x1A, 2},
                                  {"L2 Cache Handle", 0x1C, 2},
                                  {"L3 Cache Handle", 0x1E, 2},
                                  {"Serial Number", 0x20, 0},
                                  {"Asset Tag", 0x21, 0},
                                  {"Part Number", 0x22, 0},
                                  {"Core Count", 0x23, 1},
                                  {"Core Enabled", 0x24, 1},
                                  {"Thread Count", 0x25, 1},
                                  {"Processor Characteristics", 0x26, 2},
                                  {"Processor Family 2", 0x28, 2},
                                  {"Core Count 2", 0x2A, 2},
                                  {"Core Enabled 2", 0x2C, 2},
                                  {"Thread Count 2", 0x2E, 2}};
constexpr Field kType7Fields[] = {
    {"Socket Designation", 0x04, 0}, {"Cache Configuration", 0x05, 2},   {"Maximum Cache Size", 0x07, 2},
    {"Installed Size", 0x09, 2},     {"Supported SRAM Type", 0x0B, 2},   {"Current SRAM Type", 0x0D, 2},
    {"Cache Speed", 0x0F, 1},        {"Error Correction Type", 0x10, 1}, {"System Cache Type", 0x11, 1},
    {"Associativity", 0x12, 1},      {"Maximum Cache Size 2", 0x13, 4},  {"Installed Cache Size 2", 0x17, 4}};

template <size_t N>
void DecodeFields(const std::vector<uint8_t>& r, const Field (&fields)[N], const std::vector<std::string>& strings,
                  nlohmann::json& out) {
  const size_t length = r[1];
  for (const Field& f : fields) {
    if (f.offset + static_cast<size_t>(f.width ? f.width : 1) > length) continue;  // not in this length
    nlohmann::json field;
    field["offset"] = f.offset;
    if (f.width == 0) {
      const uint8_t n = r[f.offset];
      field["string"] = n;
      field["value"] = n == 0                ? std::string("(none)")
                       : n <= strings.size() ? strings[n - 1]
                                             : std::string("(bad string number)");
    } else {
      const uint64_t v = f.width == 1   ? r[f.offset]
                         : f.width == 2 ? Get16(r, f.offset)
                         : f.width == 4 ? Get32(r, f.offset)
                                        : Get64(r, f.offset);
      field["value"] = v;
      field["hex"] = Hex(v, f.width * 2);
    }
    out["fields"][f.name] = field;
    out["order"].push_back(f.name);
  }
}

std::string KiB(uint64_t kib) {
  if (kib >= 1024 && kib % 1024 == 0) return std::to_string(kib / 1024) + " MiB";
  return std::to_string(kib) + " KiB";
}

// Plain-language readings of the fields a firmware engineer checks first.
void AddNotes(nlohmann::json& j) {
  if (!j.contains("fields")) return;
  auto& fields = j["fields"];
  auto value = [&](const char* name) { return fields[name]["value"].get<uint64_t>(); };
  auto note = [&](const char* name, const std::string& text) {
    if (fields.contains(name)) fields[name]["note"] = text;
  };
  const int type = j["type"].get<int>();
  if (type == 7) {
    if (fields.contains("Cache Configuration")) {
      const uint64_t c = value("Cache Configuration");
      static const char* const kModes[] = {"write-through", "write-back", "varies with address", "unknown"};
      note("Cache Configuration", "level " + std::to_string((c & 7) + 1) + ", " +
                                      ((c & 0x80) ? "enabled" : "disabled") + ", " +
                                      ((c & 0x08) ? "socketed" : "not socketed") + ", " + kModes[(c >> 8) & 3]);
    }
    for (const char* name : {"Maximum Cache Size", "Installed Size"})
      if (fields.contains(name)) {
        const uint64_t v = value(name);
        note(name, KiB((v & 0x8000) ? (v & 0x7FFF) * 64 : v));
      }
    for (const char* name : {"Maximum Cache Size 2", "Installed Cache Size 2"})
      if (fields.contains(name)) {
        const uint64_t v = value(name);
        note(name, KiB((v & 0x80000000u) ? (v & 0x7FFFFFFF) * 64 : v));
      }
  } else if (type == 4) {
    if (fields.contains("Voltage")) {
      const uint64_t v = value("Voltage");
      char text[32];
      std::snprintf(text, sizeof text, "%.1f V", static_cast<double>(v & 0x7F) / 10.0);
      if (v & 0x80) note("Voltage", text);
    }
    for (const char* name : {"External Clock", "Max Speed", "Current Speed"})
      if (fields.contains(name)) note(name, std::to_string(value(name)) + " MHz");
    if (fields.contains("Status")) {
      const uint64_t v = value("Status");
      note("Status", std::string((v & 0x40) ? "populated" : "unpopulated") + ", " +
                         ((v & 7) == 1 ? "enabled" : "CPU status " + std::to_string(v & 7)));
    }
  }
}

std::string Version(const nlohmann::json& e) {
  return std::to_string(e["major"].get<int>()) + "." + std::to_string(e["minor"].get<int>()) + "." +
         std::to_string(e["revision"].get<int>()) + "." + std::to_string(e["build"].get<int>());
}

std::string HexVersion(const nlohmann::json& e) {
  return Hex(e["major"].get<int>(), 2) + "." + Hex(e["minor"].get<int>(), 2) + "." + Hex(e["revision"].get<int>(), 2) +
         "." + Hex(e["build"].get<int>(), 4);
}

nlohmann::json BuildSection(Platform& platform) {
  nlohmann::json section;
  SmbiosService* service = SmbiosServiceOf(platform);
  section["protocol"] = service != nullptr;
  if (service == nullptr) return section;
  const auto* ep = service->EntryPoint();
  section["version"] = std::to_string(ep->MajorVersion) + "." + std::to_string(ep->MinorVersion);
  section["entryPoint"] = {{"address", Hex(reinterpret_cast<uint64_t>(ep), 8)},
                           {"tableAddress", Hex(ep->TableAddress, 8)},
                           {"tableMaximumSize", ep->TableMaximumSize},
                           {"checksum", Hex(ep->EntryPointStructureChecksum, 2)}};
  section["records"] = nlohmann::json::array();
  for (const SmbiosRecord& r : service->Records()) {
    nlohmann::json j = DecodeSmbiosRecord(r.bytes);
    j["agent"] = r.agent;
    section["records"].push_back(j);
  }
  section["faults"] = service->Faults();
  return section;
}

std::string RenderSection(const nlohmann::json& section) {
  std::ostringstream out;
  out << "SMBIOS\n";
  if (!section.value("protocol", false)) {
    out << "  no EFI_SMBIOS_PROTOCOL on this board\n";
    return out.str();
  }
  out << "  SMBIOS " << section["version"].get<std::string>() << " entry point at "
      << section["entryPoint"]["address"].get<std::string>() << ", table at "
      << section["entryPoint"]["tableAddress"].get<std::string>() << " ("
      << section["entryPoint"]["tableMaximumSize"].get<uint32_t>() << " bytes), " << section["records"].size()
      << " records\n";
  for (const auto& r : section["records"]) {
    if (r["agent"] != "BoardPlatformDxe") {
      out << "  handle " << r["handle"].get<std::string>() << ": type " << r["type"].get<int>() << ", "
          << r["length"].get<int>() << " bytes, added by " << r["agent"].get<std::string>() << "\n";
      continue;
    }
    out << "  handle " << r["handle"].get<std::string>() << ": type " << r["type"].get<int>() << " ("
        << r["typeName"].get<std::string>() << "), " << r["length"].get<int>() << " bytes, added by BoardPlatformDxe\n";
    if (r.contains("order"))
      for (const auto& name : r["order"]) {
        const auto& f = r["fields"][name.get<std::string>()];
        char offset[8];
        std::snprintf(offset, sizeof offset, "%02X", f["offset"].get<unsigned>());
        out << "    " << offset << " " << name.get<std::string>() << ": ";
        if (f.contains("string"))
          out << f["string"].get<int>() << " \"" << f["value"].get<std::string>() << "\"";
        else
          out << f["hex"].get<std::string>() << " (" << f["value"].get<uint64_t>() << ")";
        if (f.contains("note")) out << " " << f["note"].get<std::string>();
        out << "\n";
      }
    if (r.contains("elements"))
      for (const auto& e : r["elements"]) {
        out << "    element " << e["index"].get<int>() << ": \"" << e["name"].get<std::string>() << "\"";
        if (e.contains("status")) out << " [" << e["status"].get<std::string>() << "]";
        out << " version " << Version(e) << " (" << HexVersion(e) << ")";
        if (e["available"] == false) out << " (not available)";
        out << "\n";
      }
    out << "    strings:";
    int i = 1;
    for (const auto& s : r["strings"]) out << " " << i++ << "=\"" << s.get<std::string>() << "\"";
    if (r["strings"].empty()) out << " (none)";
    out << "\n";
  }
  for (const auto& f : section["faults"]) out << "  fault: " << f.get<std::string>() << "\n";
  return out.str();
}

bool ExportSection(Platform& platform, const std::string& directory, std::string* error) {
  SmbiosService* service = SmbiosServiceOf(platform);
  if (service == nullptr) return true;
  // The dump form (entry point, then the table) for dmidecode --from-dump, and the bare structure
  // table for tools that read the table without its entry point.
  const std::vector<uint8_t> image = service->DumpImage();
  const std::vector<uint8_t> table = service->TableBytes();
  return WriteExportFile(directory + "/smbios.bin", image.data(), image.size(), error) &&
         WriteExportFile(directory + "/smbios-table.bin", table.data(), table.size(), error);
}

}  // namespace

nlohmann::json DecodeSmbiosRecord(const std::vector<uint8_t>& r) {
  nlohmann::json j;
  j["type"] = r[0];
  j["length"] = r[1];
  j["handle"] = Hex(Get16(r, 2), 4);
  j["bytes"] = r.size();
  const std::vector<std::string> strings = SmbiosStrings(r.data(), r.size());
  j["strings"] = strings;
  switch (r[0]) {
    case 0:
      j["typeName"] = "BIOS Information";
      DecodeFields(r, kType0Fields, strings, j);
      break;
    case 1:
      j["typeName"] = "System Information";
      DecodeFields(r, kType1Fields, strings, j);
      break;
    case 4:
      j["typeName"] = "Processor Information";
      DecodeFields(r, kType4Fields, strings, j);
      break;
    case 7:
      j["typeName"] = "Cache Information";
      DecodeFields(r, kType7Fields, strings, j);
      j["level"] = (Get16(r, 5) & 7) + 1;
      break;
    case SMBIOS_TYPE_OEM_FIRMWARE_VERSION: {
      j["typeName"] = "OEM Firmware Version Information";
      const size_t count = r.size() > 4 ? r[4] : 0;
      j["count"] = count;
      j["elements"] = nlohmann::json::array();
      for (size_t i = 0; i < count && 5 + 7 * (i + 1) <= r[1]; ++i) {
        const size_t at = 5 + 7 * i;
        nlohmann::json e;
        e["index"] = i;
        auto text = [&](uint8_t n) { return n && n <= strings.size() ? strings[n - 1] : std::string(); };
        e["nameString"] = r[at];
        e["name"] = text(r[at]);
        e["statusString"] = r[at + 1];
        if (r[at + 1]) e["status"] = text(r[at + 1]);
        e["major"] = r[at + 2];
        e["minor"] = r[at + 3];
        e["revision"] = r[at + 4];
        e["build"] = Get16(r, at + 5);
        e["available"] = !(r[at + 2] == 0xFF && r[at + 3] == 0xFF && r[at + 4] == 0xFF && Get16(r, at + 5) == 0xFFFF);
        j["elements"].push_back(e);
      }
      break;
    }
    default: j["typeName"] = ""; break;
  }
  AddNotes(j);
  return j;
}

ReportContributor SmbiosReportContributor() {
  return ReportContributor{"smbios", BuildSection, RenderSection, ExportSection};
}

}  // namespace emu
