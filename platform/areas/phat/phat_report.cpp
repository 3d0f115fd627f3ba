#include "platform/areas/phat/phat_report.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/areas/phat/default_board_phat.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/boot/export_file.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "platform/services/acpi_table_service.h"
#include "platform/services/firmware_performance.h"
#include "support/uefi/cper.h"
#include "support/uefi/phat.h"

namespace emu {

namespace {

using nlohmann::json;

template <class T>
T Read(const std::vector<uint8_t>& v, size_t at) {
  T x{};
  if (at + sizeof(T) <= v.size()) std::memcpy(&x, v.data() + at, sizeof(T));
  return x;
}
EFI_GUID ReadGuid(const std::vector<uint8_t>& v, size_t at) { return Read<EFI_GUID>(v, at); }
std::string Text(const std::vector<uint8_t>& v, size_t at, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && at + i < v.size(); ++i)
    s.push_back(v[at + i] >= 0x20 && v[at + i] < 0x7F ? char(v[at + i]) : '.');
  return s;
}
uint8_t Sum(const std::vector<uint8_t>& v) { return AcpiByteSum(v.data(), v.size()); }
std::string GuidWithName(const EFI_GUID& g) {
  const std::string name = GuidName(g);
  return name.empty() ? GuidText(g) : GuidText(g) + " " + name;
}
// UTF-16 text from a byte range, up to its NUL; `terminated` tells whether the NUL was there.
std::string Utf16At(const std::vector<uint8_t>& v, size_t at, size_t end, bool* terminated) {
  std::u16string s;
  *terminated = false;
  for (size_t i = at; i + 1 < end && i + 1 < v.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(v[i] | v[i + 1] << 8);
    if (c == 0) {
      *terminated = true;
      break;
    }
    s.push_back(c);
  }
  return Utf16ToText(s);
}
std::string HealthText(uint8_t v) {
  switch (v) {
    case 0: return "errors found";
    case 1: return "no errors";
    case 2: return "unknown";
    case 3: return "advisory";
  }
  return "reserved";
}

json DecodeHealthRecord(const std::vector<uint8_t>& t, size_t at, size_t length) {
  json r;
  r["type"] = "health";
  r["offset"] = at;
  r["length"] = length;
  r["revision"] = t[at + 4];
  if (length < 28) {
    r["problem"] = "shorter than the 28-byte fixed part";
    return r;
  }
  const uint8_t healthy = t[at + 7];
  r["amHealthy"] = healthy;
  r["amHealthyText"] = HealthText(healthy);
  const EFI_GUID signature = ReadGuid(t, at + 8);
  r["deviceSignature"] = GuidWithName(signature);
  const uint32_t dataOffset = Read<uint32_t>(t, at + 24);
  r["dataOffset"] = dataOffset;
  if (dataOffset < 28 || dataOffset > length) {
    r["problem"] = "device-specific data offset outside the record";
    return r;
  }
  bool terminated = false;
  r["devicePath"] = Utf16At(t, at + 28, at + dataOffset, &terminated);
  if (!terminated) r["problem"] = "device path text without its NUL";
  std::vector<uint8_t> data(t.begin() + at + dataOffset, t.begin() + at + length);
  r["dataSize"] = data.size();
  r["data"] = HexBytes(data.data(), data.size(), 24);
  if (GuidEquals(signature, published::BOARD_HEALTH_INFO_TYPE_GUID) && data.size() >= kBoardHealthFieldsSize) {
    json b;
    b["statusByte"] = data[0];
    b["averageBootTimeNs"] = Read<uint64_t>(data, kBoardHealthAverageOffset);
    b["bootTimeNs"] = Read<uint64_t>(data, kBoardHealthBootTimeOffset);
    b["bootCount"] = Read<uint16_t>(data, kBoardHealthBootCountOffset);
    // The update entries fill the data area's tail, 32 bytes each.
    json updates = json::array();
    if (data.size() >= kBoardHealthFieldsSize + kFirmwareUpdateEntrySize) {
      const size_t n = (data.size() - kBoardHealthFieldsSize) / kFirmwareUpdateEntrySize;
      for (size_t i = 0; i < n; ++i) {
        const size_t e = data.size() - (n - i) * kFirmwareUpdateEntrySize;
        const EFI_TIME time = Read<EFI_TIME>(data, e);
        char text[40];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.Year, time.Month, time.Day, time.Hour,
                      time.Minute, time.Second);
        updates.push_back({{"time", time.Year == 0 ? std::string("none known") : std::string(text)},
                           {"imageType", GuidWithName(ReadGuid(data, e + 16))}});
      }
    }
    b["updates"] = updates;
    r["board"] = b;
  }
  return r;
}

}  // namespace

json DecodePhat(const std::vector<uint8_t>& t) {
  json j;
  j["problems"] = json::array();
  if (t.size() < 36) {
    j["problems"].push_back("shorter than an ACPI table header");
    return j;
  }
  const uint32_t length = Read<uint32_t>(t, 4);
  j["header"] = {{"signature", Text(t, 0, 4)},
                 {"length", length},
                 {"revision", t[8]},
                 {"checksum", Hex(t[9], 2)},
                 {"checksumOk", Sum(t) == 0},
                 {"oemId", Text(t, 10, 6)},
                 {"oemTableId", Text(t, 16, 8)},
                 {"oemRevision", Read<uint32_t>(t, 24)},
                 {"creatorId", Text(t, 28, 4)},
                 {"creatorRevision", Hex(Read<uint32_t>(t, 32), 8)}};
  if (length != t.size()) j["problems"].push_back("length field differs from the table size");
  json records = json::array();
  size_t at = 36;
  while (at + 5 <= t.size()) {
    const uint16_t type = Read<uint16_t>(t, at);
    const uint16_t rlength = Read<uint16_t>(t, at + 2);
    if (rlength < 5 || at + rlength > t.size()) {
      j["problems"].push_back("record at offset " + std::to_string(at) + " has a bad length " +
                              std::to_string(rlength));
      break;
    }
    if (type == 0) {
      json r{{"type", "version"}, {"offset", at}, {"length", rlength}, {"revision", t[at + 4]}};
      const uint32_t count = Read<uint32_t>(t, at + 8);
      r["recordCount"] = count;
      if (12 + 28ull * count != rlength) j["problems"].push_back("version record count does not match its length");
      json elements = json::array();
      for (size_t e = at + 12; e + 28 <= at + rlength; e += 28)
        elements.push_back({{"componentId", GuidWithName(ReadGuid(t, e))},
                            {"version", Hex(Read<uint64_t>(t, e + 16), 16)},
                            {"producerId", Text(t, e + 24, 4)}});
      r["elements"] = elements;
      records.push_back(r);
    } else if (type == 1) {
      records.push_back(DecodeHealthRecord(t, at, rlength));
    } else {
      records.push_back({{"type", "other " + std::to_string(type)}, {"offset", at}, {"length", rlength}});
    }
    at += rlength;
  }
  if (at != t.size()) j["problems"].push_back("records do not end at the table's end");
  j["records"] = records;
  return j;
}

json DecodeErrorRecord(const std::vector<uint8_t>& v, uint16_t nameIndex) {
  json j;
  json problems = json::array();
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  j["size"] = v.size();
  if (v.size() < 228) {
    problems.push_back("shorter than a CPER header, one section descriptor and the 28-byte section body header");
    j["problems"] = problems;
    return j;
  }
  const auto h = Read<EFI_COMMON_ERROR_RECORD_HEADER>(v, 0);
  const auto s = Read<EFI_ERROR_SECTION_DESCRIPTOR>(v, 128);
  expect(h.SignatureStart == EFI_ERROR_RECORD_SIGNATURE_START, "signature start is not \"CPER\"");
  expect(h.Revision == 0x0101, "revision is not 0x0101");
  expect(h.SignatureEnd == 0xFFFFFFFF, "signature end is not 0xFFFFFFFF");
  expect(h.SectionCount == 1, "section count is not 1");
  expect(h.ErrorSeverity <= 3, "error severity out of range");
  expect(h.RecordLength == v.size(), "record length is not the variable's size");
  expect(GuidEquals(h.NotificationType, published::EFI_EVENT_NOTIFICATION_TYPE_BOOT_GUID),
         "notification type is not boot error");
  expect(h.RecordID == nameIndex, "record ID is not the variable's index");
  expect(s.SectionOffset == 200, "section offset is not 200 (header and one descriptor)");
  expect(uint64_t(s.SectionOffset) + s.SectionLength == h.RecordLength, "section does not end at the record's end");
  expect(s.Revision == 0x0100, "section revision is not 0x0100");
  expect((s.SectionFlags & EFI_ERROR_SECTION_FLAGS_PRIMARY) != 0, "section not marked primary");
  const auto& ts = h.TimeStamp;
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%02u%02u-%02u-%02u %02u:%02u:%02u", ts.Century ? ts.Century - 1 : 0, ts.Year,
                ts.Month, ts.Day, ts.Hours, ts.Minutes, ts.Seconds);
  j["header"] = {{"revision", Hex(h.Revision, 4)},
                 {"sectionCount", h.SectionCount},
                 {"severity", h.ErrorSeverity},
                 {"validationBits", h.ValidationBits},
                 {"recordLength", h.RecordLength},
                 {"timestamp", stamp},
                 {"platformId", GuidText(h.PlatformID)},
                 {"creatorId", GuidText(h.CreatorID)},
                 {"notificationType", GuidWithName(h.NotificationType)},
                 {"recordId", h.RecordID}};
  j["section"] = {{"offset", s.SectionOffset},      {"length", s.SectionLength},
                  {"revision", Hex(s.Revision, 4)}, {"flags", s.SectionFlags},
                  {"severity", s.Severity},         {"sectionType", GuidWithName(s.SectionType)}};
  const uint32_t dataOffset = Read<uint32_t>(v, 200 + 24);
  expect(dataOffset == s.SectionLength, "body's data offset is not the section length");
  bool terminated = false;
  j["body"] = {{"recordLength", Read<uint16_t>(v, 200)},
               {"revision", v[202]},
               {"amHealthy", v[207]},
               {"deviceSignature", GuidWithName(ReadGuid(v, 208))},
               {"dataOffset", dataOffset},
               {"devicePath", Utf16At(v, 228, v.size(), &terminated)}};
  expect(terminated, "device path text without its NUL");
  j["problems"] = problems;
  return j;
}

namespace {

std::vector<uint8_t> TableBytes(const void* table) {
  const auto* p = static_cast<const uint8_t*>(table);
  uint32_t length = 0;
  std::memcpy(&length, p + 4, 4);
  return std::vector<uint8_t>(p, p + length);
}

std::string PhaseOfWrite(Platform& platform, size_t index) {
  for (const auto& r : platform.Phases())
    if (index >= r.begin[LogKind::kVariableWrites] && index < r.end[LogKind::kVariableWrites])
      return PhaseName(r.phase);
  return "platform set-up";
}

json BuildSection(Platform& platform) {
  json section;
  section["boot"] = platform.BootNumber();
  AcpiTableService* acpi = AcpiServiceOf(platform);
  section["acpi"] = acpi != nullptr;
  if (acpi == nullptr) return section;
  json rsdp = nullptr;
  if (const auto* p = acpi->Rsdp()) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    rsdp = {{"address", Hex(reinterpret_cast<uint64_t>(p), 8)},
            {"revision", p->Revision},
            {"oemId", std::string(reinterpret_cast<const char*>(p->OemId), 6)},
            {"rsdtAddress", Hex(p->RsdtAddress, 8)},
            {"xsdtAddress", Hex(p->XsdtAddress, 8)},
            {"checksumOk", AcpiByteSum(b, 20) == 0},
            {"extendedChecksumOk", AcpiByteSum(b, 36) == 0}};
  }
  section["rsdp"] = rsdp;
  section["protocol"] = acpi->Config().protocol;
  json roots = json::array();
  for (const auto* root : {acpi->Xsdt(), acpi->Rsdt()}) {
    if (root == nullptr) continue;
    const auto bytes = TableBytes(root);
    roots.push_back({{"signature", Text(bytes, 0, 4)},
                     {"address", Hex(reinterpret_cast<uint64_t>(root), 8)},
                     {"length", bytes.size()},
                     {"entries", (bytes.size() - 36) / (bytes[0] == 'X' ? 8 : 4)},
                     {"checksumOk", Sum(bytes) == 0}});
  }
  section["roots"] = roots;
  json tables = json::array();
  for (const auto& t : acpi->Tables()) {
    const auto bytes = TableBytes(t.address);
    tables.push_back({{"signature", t.signature},
                      {"key", t.key},
                      {"agent", t.agent},
                      {"address", Hex(reinterpret_cast<uint64_t>(t.address), 8)},
                      {"length", t.length},
                      {"checksumOk", Sum(bytes) == 0}});
  }
  section["tables"] = tables;
  json calls = json::array();
  for (const auto& c : acpi->Calls())
    calls.push_back({{"phase", c.phase},
                     {"agent", c.agent},
                     {"action", c.install ? "install" : "uninstall"},
                     {"key", c.key},
                     {"signature", c.signature},
                     {"length", c.length},
                     {"status", StatusText(c.status)}});
  section["calls"] = calls;

  if (const FirmwarePerformance* perf = PerformanceOf(platform)) {
    const auto& b = perf->Fbpt()->BasicBoot;
    section["fbpt"] = {{"address", Hex(reinterpret_cast<uint64_t>(perf->Fbpt()), 8)},
                       {"resetEnd", b.ResetEnd},
                       {"osLoaderLoadImageStart", b.OsLoaderLoadImageStart},
                       {"osLoaderStartImageStart", b.OsLoaderStartImageStart},
                       {"exitBootServicesEntry", b.ExitBootServicesEntry},
                       {"exitBootServicesExit", b.ExitBootServicesExit}};
  }
  if (const AcpiTable* phat = acpi->FindTable("PHAT")) {
    json decoded = DecodePhat(TableBytes(phat->address));
    decoded["key"] = phat->key;
    section["phat"] = decoded;
  }

  const VariableStore& vars = platform.GetCore().Variables();
  if (const Variable* v = vars.Find(u"MotherBoardHealth", published::MOTHER_BOARD_HEALTH_VARIABLE_GUID)) {
    section["motherBoardHealth"] = {{"size", v->data.size()},
                                    {"averageBootTimeNs", Read<uint64_t>(v->data, 0)},
                                    {"bootCount", Read<uint16_t>(v->data, 8)}};
  }
  json records = json::array();
  const auto& writes = vars.Writes();
  for (size_t i = 0; i < writes.size(); ++i) {
    const VariableWrite& w = writes[i];
    if (!GuidEquals(w.guid, kHardwareErrorVariableGuid) || w.name.rfind(u"HwErrRec", 0) != 0) continue;
    json r{{"name", Utf16ToText(w.name)},
           {"agent", w.agent},
           {"phase", PhaseOfWrite(platform, i)},
           {"action", w.data.empty() ? "delete" : "write"},
           {"status", StatusText(w.status)}};
    if (!w.data.empty()) {
      uint16_t index = 0;
      try {
        index = static_cast<uint16_t>(std::stoul(Utf16ToText(w.name.substr(8)), nullptr, 16));
      } catch (...) {
      }
      r["attributes"] = Hex(w.attributes, 2);
      r["record"] = DecodeErrorRecord(w.data, index);
    }
    records.push_back(r);
  }
  section["errorRecordWrites"] = records;
  json present = json::array();
  for (const Variable& v : vars.All())
    if (GuidEquals(v.guid, kHardwareErrorVariableGuid))
      present.push_back({{"name", Utf16ToText(v.name)}, {"size", v.data.size()}});
  section["errorRecords"] = present;
  return section;
}

std::string Ns(uint64_t ns) {
  char text[48];
  std::snprintf(text, sizeof text, "%llu ns (%.3f ms)", static_cast<unsigned long long>(ns), ns / 1e6);
  return text;
}

void RenderRecord(const json& r, std::ostringstream& out) {
  out << "    offset " << r["offset"].get<size_t>() << ": ";
  if (r["type"] == "version") {
    out << "firmware version data, " << r["length"].get<int>() << " bytes, revision " << r["revision"].get<int>()
        << ", " << r["recordCount"].get<uint32_t>() << " elements\n";
    int i = 0;
    for (const auto& e : r["elements"])
      out << "      element " << i++ << ": " << e["componentId"].get<std::string>() << " version "
          << e["version"].get<std::string>() << " producer \"" << e["producerId"].get<std::string>() << "\"\n";
    return;
  }
  if (r["type"] != "health") {
    out << r["type"].get<std::string>() << ", " << r["length"].get<int>() << " bytes\n";
    return;
  }
  out << "health data, " << r["length"].get<int>() << " bytes, revision " << r["revision"].get<int>() << "\n";
  if (r.contains("amHealthy"))
    out << "      AmHealthy " << r["amHealthy"].get<int>() << " (" << r["amHealthyText"].get<std::string>() << ")\n"
        << "      device signature " << r["deviceSignature"].get<std::string>() << "\n";
  if (r.contains("devicePath"))
    out << "      device path \"" << r["devicePath"].get<std::string>() << "\", data offset "
        << r["dataOffset"].get<uint32_t>() << "\n      device-specific data (" << r["dataSize"].get<size_t>()
        << " bytes): " << r["data"].get<std::string>() << "\n";
  if (r.contains("board")) {
    const auto& b = r["board"];
    out << "      board: average boot time " << Ns(b["averageBootTimeNs"].get<uint64_t>()) << ", this boot "
        << Ns(b["bootTimeNs"].get<uint64_t>()) << ", boot count " << b["bootCount"].get<int>() << "\n";
    for (const auto& u : b["updates"])
      out << "      update entry: " << u["imageType"].get<std::string>() << " last updated "
          << u["time"].get<std::string>() << "\n";
  }
  if (r.contains("problem")) out << "      problem: " << r["problem"].get<std::string>() << "\n";
}

std::string RenderSection(const json& s) {
  std::ostringstream out;
  out << "Platform health (PHAT)\n";
  if (!s.value("acpi", false)) {
    out << "  no ACPI table component on this board\n";
    return out.str();
  }
  if (s["rsdp"].is_null()) {
    out << "  no RSDP published\n";
  } else {
    const auto& r = s["rsdp"];
    out << "  RSDP at " << r["address"].get<std::string>() << ", revision " << r["revision"].get<int>() << ", RSDT "
        << r["rsdtAddress"].get<std::string>() << ", XSDT " << r["xsdtAddress"].get<std::string>() << ", checksums "
        << (r["checksumOk"].get<bool>() && r["extendedChecksumOk"].get<bool>() ? "ok" : "WRONG") << "\n";
  }
  for (const auto& r : s["roots"])
    out << "  " << r["signature"].get<std::string>() << " at " << r["address"].get<std::string>() << ": "
        << r["entries"].get<size_t>() << " entries, checksum " << (r["checksumOk"].get<bool>() ? "ok" : "WRONG")
        << "\n";
  if (!s.value("protocol", true)) out << "  no EFI_ACPI_TABLE_PROTOCOL on this board\n";
  out << "  ACPI table calls:\n";
  for (const auto& c : s["calls"])
    out << "    [" << c["phase"].get<std::string>() << "] " << c["agent"].get<std::string>() << " "
        << c["action"].get<std::string>() << " " << c["signature"].get<std::string>() << " key "
        << c["key"].get<uint64_t>() << ": " << c["status"].get<std::string>() << "\n";
  out << "  installed tables:";
  for (const auto& t : s["tables"])
    out << " " << t["signature"].get<std::string>() << " (key " << t["key"].get<uint64_t>() << ", "
        << t["length"].get<uint32_t>() << " bytes, checksum " << (t["checksumOk"].get<bool>() ? "ok" : "WRONG") << ")";
  out << "\n";
  if (s.contains("fbpt")) {
    const auto& f = s["fbpt"];
    out << "  FBPT at " << f["address"].get<std::string>() << ": OS loader StartImage at "
        << Ns(f["osLoaderStartImageStart"].get<uint64_t>()) << ", ExitBootServices entry "
        << Ns(f["exitBootServicesEntry"].get<uint64_t>()) << ", exit " << Ns(f["exitBootServicesExit"].get<uint64_t>())
        << "\n";
  }
  if (s.contains("phat")) {
    const auto& p = s["phat"];
    const auto& h = p["header"];
    out << "  PHAT (key " << p["key"].get<uint64_t>() << ") after ExitBootServices: signature \""
        << h["signature"].get<std::string>() << "\", length " << h["length"].get<uint32_t>() << ", revision "
        << h["revision"].get<int>() << ", checksum " << h["checksum"].get<std::string>() << " ("
        << (h["checksumOk"].get<bool>() ? "verified" : "WRONG") << "), OEM ID \"" << h["oemId"].get<std::string>()
        << "\", OEM table ID \"" << h["oemTableId"].get<std::string>() << "\", OEM revision "
        << h["oemRevision"].get<uint32_t>() << ", creator \"" << h["creatorId"].get<std::string>() << "\" revision "
        << h["creatorRevision"].get<std::string>() << "\n";
    for (const auto& r : p["records"]) RenderRecord(r, out);
    for (const auto& problem : p["problems"]) out << "    problem: " << problem.get<std::string>() << "\n";
  } else {
    out << "  no PHAT installed\n";
  }
  if (s.contains("motherBoardHealth")) {
    const auto& m = s["motherBoardHealth"];
    out << "  \"MotherBoardHealth\": average boot time " << Ns(m["averageBootTimeNs"].get<uint64_t>())
        << ", boot count " << m["bootCount"].get<int>() << "\n";
  }
  out << "  hardware error records written and deleted:" << (s["errorRecordWrites"].empty() ? " none" : "") << "\n";
  for (const auto& w : s["errorRecordWrites"]) {
    out << "    [" << w["phase"].get<std::string>() << "] " << w["agent"].get<std::string>() << " "
        << w["action"].get<std::string>() << " \"" << w["name"].get<std::string>()
        << "\": " << w["status"].get<std::string>() << "\n";
    if (!w.contains("record")) continue;
    const auto& r = w["record"];
    if (r.contains("header")) {
      const auto& h = r["header"];
      const auto& sec = r["section"];
      const auto& b = r["body"];
      out << "      CPER: " << r["size"].get<size_t>() << " bytes, revision " << h["revision"].get<std::string>()
          << ", severity " << h["severity"].get<int>() << ", record ID " << h["recordId"].get<uint64_t>() << ", "
          << h["timestamp"].get<std::string>() << ", platform " << h["platformId"].get<std::string>() << "\n"
          << "      section: offset " << sec["offset"].get<uint32_t>() << ", length " << sec["length"].get<uint32_t>()
          << ", type " << sec["sectionType"].get<std::string>() << ", severity " << sec["severity"].get<int>() << "\n"
          << "      body: AmHealthy " << b["amHealthy"].get<int>() << ", device "
          << b["deviceSignature"].get<std::string>() << ", device path \"" << b["devicePath"].get<std::string>()
          << "\"\n";
    }
    out << "      layout: " << (r["problems"].empty() ? "valid CPER record" : "INVALID") << "\n";
    for (const auto& p : r["problems"]) out << "      problem: " << p.get<std::string>() << "\n";
  }
  out << "  hardware error records in the store:";
  for (const auto& v : s["errorRecords"])
    out << " \"" << v["name"].get<std::string>() << "\" (" << v["size"].get<size_t>() << " bytes)";
  if (s["errorRecords"].empty()) out << " none";
  out << "\n";
  return out.str();
}

bool ExportSection(Platform& platform, const std::string& directory, std::string* error) {
  AcpiTableService* acpi = AcpiServiceOf(platform);
  if (acpi == nullptr) return true;
  const std::filesystem::path dir = std::filesystem::path(directory) / "acpi";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  std::map<std::string, int> seen;
  for (const auto& [signature, bytes] : acpi->TableImages()) {
    std::string name = signature;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    if (seen[name]++) name += "-" + std::to_string(seen[name]);
    if (!WriteExportFile((dir / (name + ".dat")).string(), bytes.data(), bytes.size(), error)) return false;
  }
  return true;
}

}  // namespace

ReportContributor PhatReportContributor() {
  return ReportContributor{"phat", BuildSection, RenderSection, ExportSection};
}

}  // namespace emu
