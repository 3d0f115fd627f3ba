// The "imageSecurity" report section: each load and connection with its outcome, the deferred
// images, device admission, the ready-to-lock check, the Secure Boot databases and the image
// execution information table decoded; and its export, that table as the boot left it.
#include "platform/areas/image_security/image_security_section.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/areas/image_security/default_board_security.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"
#include "platform/machine/pci_expansion_rom.h"
#include "platform/text/device_path_display.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/tcg_events.h"

namespace emu {
namespace {

using nlohmann::json;

std::string Outcome(const ImageRequest& r) {
  if (!r.securityInstalled) return "admitted (no security protocol installed)";
  if (!EFI_ERROR(r.status)) return "admitted (" + StatusText(r.status) + ")";
  if (r.kind == ImageRequestKind::kLoad && r.status == EFI_ACCESS_DENIED && r.phase == Phase::EndOfDxe)
    return "deferred (Access Denied)";
  return "refused (" + StatusText(r.status) + ")";
}

std::string TcgEventTypeName(uint32_t type) {
  switch (type) {
    case EV_EFI_BOOT_SERVICES_APPLICATION: return "EV_EFI_BOOT_SERVICES_APPLICATION";
    case EV_EFI_BOOT_SERVICES_DRIVER: return "EV_EFI_BOOT_SERVICES_DRIVER";
    case EV_EFI_RUNTIME_SERVICES_DRIVER: return "EV_EFI_RUNTIME_SERVICES_DRIVER";
    case EV_EFI_GPT_EVENT: return "EV_EFI_GPT_EVENT";
    default: return Hex(type);
  }
}

std::string ActionName(uint32_t action) {
  switch (action) {
    case 0: return "EFI_IMAGE_EXECUTION_AUTH_UNTESTED";
    case 1: return "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED";
    case 2: return "EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED";
    case 3: return "EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND";
    case 4: return "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND";
    case 9: return "INITIALIZED | AUTH_SIG_FAILED (audit)";
    case 10: return "INITIALIZED | AUTH_SIG_PASSED (audit)";
    case 12: return "INITIALIZED | AUTH_SIG_FOUND (audit)";
    case 13: return "INITIALIZED | POLICY_FAILED (no signature service)";
    default: return "action " + std::to_string(action);
  }
}

std::string SignatureTypeName(const EFI_GUID& type) {
  struct Row {
    const EFI_GUID* guid;
    const char* name;
  } rows[] = {{&published::EFI_CERT_X509_GUID, "X.509"},
              {&published::EFI_CERT_SHA256_GUID, "SHA-256"},
              {&published::EFI_CERT_SHA384_GUID, "SHA-384"},
              {&published::EFI_CERT_SHA512_GUID, "SHA-512"},
              {&published::EFI_CERT_SHA1_GUID, "SHA-1"},
              {&published::EFI_CERT_X509_SHA256_GUID, "X.509 SHA-256"},
              {&published::EFI_CERT_X509_SHA384_GUID, "X.509 SHA-384"},
              {&published::EFI_CERT_X509_SHA512_GUID, "X.509 SHA-512"}};
  for (const Row& r : rows)
    if (GuidEquals(*r.guid, type)) return r.name;
  return GuidText(type);
}

// The entries of a sequence of signature lists, each as {offset, type, owner, content}.
json DecodeSignatureLists(const uint8_t* data, size_t size) {
  json entries = json::array();
  size_t offset = 0;
  while (size - offset >= sizeof(EFI_SIGNATURE_LIST)) {
    EFI_SIGNATURE_LIST list;
    std::memcpy(&list, data + offset, sizeof list);
    if (list.SignatureListSize < sizeof list || list.SignatureListSize > size - offset ||
        list.SignatureHeaderSize > list.SignatureListSize - sizeof list || list.SignatureSize <= 16)
      break;
    const size_t count = (list.SignatureListSize - sizeof list - list.SignatureHeaderSize) / list.SignatureSize;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = offset + sizeof list + list.SignatureHeaderSize + i * list.SignatureSize;
      EFI_GUID owner;
      std::memcpy(&owner, data + at, 16);
      const uint8_t* content = data + at + 16;
      const size_t length = list.SignatureSize - 16;
      const bool certificate = GuidEquals(list.SignatureType, published::EFI_CERT_X509_GUID);
      entries.push_back({{"offset", at},
                         {"signatureSize", list.SignatureSize},
                         {"type", SignatureTypeName(list.SignatureType)},
                         {"owner", GuidText(owner)},
                         {"content", certificate ? CertificateSubject(content, length) : HexDigits(content, length)}});
    }
    offset += list.SignatureListSize;
  }
  return entries;
}

json DatabaseSection(Core& core, const char16_t* name) {
  const Variable* v = core.Variables().Find(name, published::EFI_IMAGE_SECURITY_DATABASE_GUID);
  if (v == nullptr) return nullptr;
  return {{"size", v->data.size()}, {"entries", DecodeSignatureLists(v->data.data(), v->data.size())}};
}

json ExecutionTableSection(Core& core) {
  json entries = json::array();
  const auto* table =
      static_cast<const uint8_t*>(core.FindConfigurationTable(published::EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (table == nullptr) return entries;
  uint64_t count;
  std::memcpy(&count, table, 8);
  size_t offset = 8;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t action, infoSize;
    std::memcpy(&action, table + offset, 4);
    std::memcpy(&infoSize, table + offset + 4, 4);
    size_t at = offset + 8;
    std::u16string name;
    for (char16_t c; std::memcpy(&c, table + at, 2), at += 2, c != 0;) name.push_back(c);
    const std::vector<uint8_t> path =
        CopyCheckedDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(table + at));
    at += path.size();
    json list = nullptr;
    if (at < offset + infoSize) {
      const json decoded = DecodeSignatureLists(table + at, offset + infoSize - at);
      if (!decoded.empty()) list = decoded[0];
    }
    entries.push_back({{"action", action},
                       {"actionName", ActionName(action)},
                       {"infoSize", infoSize},
                       {"name", Utf16ToText(name)},
                       {"devicePath", DevicePathText(path)},
                       {"signature", list}});
    offset += infoSize;
  }
  return entries;
}

// What a refusal record's digest says about the image: listed in "dbx", or simply not admitted.
std::string RecordReason(Core& core, const json& entry) {
  const uint32_t action = entry["action"];
  if (action == 9 || action == 10 || action == 12) {
    const bool certificate = !entry["signature"].is_null() && entry["signature"]["type"] == "X.509";
    const std::string what = certificate ? "a certificate of the signature" : "a digest of the image";
    return "audit: " + what + (action == 10 ? ", admitted" : action == 12 ? ", forbidden by dbx" : ", not admitted");
  }
  if (entry["signature"].is_null()) {
    if (entry["action"] == 13) return "no signature service";
    if (entry["action"] == 0) return "not a PE32/PE32+ image";
    return "no digest could be computed";
  }
  const json dbx = DatabaseSection(core, u"dbx");
  if (!dbx.is_null())
    for (const json& e : dbx["entries"])
      if (e["content"] == entry["signature"]["content"])
        return "its " + entry["signature"]["type"].get<std::string>() + " digest is revoked in dbx";
  return "nothing in db admits it";
}

// The option ROM of every PCI device the board presents, as its PCI I/O protocol's RomImage
// holds it: an expansion ROM's images, or a bare PE image, or none.
json OptionRomsSection(Platform& platform) {
  json roms = json::array();
  const SecurityBoardConfig* config = SecurityConfig(platform.GetBoard());
  if (config == nullptr) return roms;
  for (const SecurityPciDevice& d : config->pciDevices) {
    const std::vector<uint8_t>& rom = d.device.optionRom;
    json r = {{"path", DevicePathText(d.device.devicePath)}, {"size", rom.size()}, {"embedded", d.device.embeddedRom}};
    if (rom.empty()) {
      r["form"] = "none";
    } else if (!IsExpansionRom(rom)) {
      r["form"] = "bare PE image";
    } else {
      std::string problem;
      const auto images = ReadExpansionRom(rom, &problem);
      r["form"] = "PCI expansion ROM";
      if (!images) r["problem"] = problem;
      json list = json::array();
      for (const ExpansionRomImage& m : images.value_or(std::vector<ExpansionRomImage>{})) {
        json i = {{"offset", m.offset},
                  {"length", m.length},
                  {"vendorId", m.vendorId},
                  {"deviceId", m.deviceId},
                  {"classCode", m.classCode},
                  {"codeType", m.codeType},
                  {"codeTypeName", RomCodeTypeName(m.codeType)},
                  {"last", m.last}};
        if (m.codeType == kRomCodeTypeEfi)
          i["efi"] = {{"subsystem", PeSubsystemName(m.subsystem)},
                      {"machine", PeMachineName(m.machineType)},
                      {"compressed", m.compression != kRomCompressionNone},
                      {"imageOffset", m.efiImageOffset},
                      {"imageSize", m.efiImage.size()}};
        list.push_back(i);
      }
      r["images"] = list;
    }
    roms.push_back(r);
  }
  return roms;
}

json BuildSection(Platform& platform, const SecurityComponents& parts) {
  Core& core = platform.GetCore();
  json section;
  const json table = ExecutionTableSection(core);
  json requests = json::array();
  for (size_t i = 0; i < parts.log->requests.size(); ++i) {
    const ImageRequest& r = parts.log->requests[i];
    json checks = json::array();
    size_t hashes = 0;
    for (const SignatureServiceCall& c : parts.signatures.Calls()) {
      if (c.tag != i) continue;
      if (c.member == "HashRegions") {
        ++hashes;
        continue;
      }
      if (c.operation == PKCS7_OP_CLOSE || c.operation == PKCS7_OP_DIGEST_ALGORITHM) continue;
      checks.push_back({{"operation", Hex(c.operation)}, {"status", StatusText(c.status)}, {"detail", c.detail}});
    }
    json records = json::array();
    const uint64_t before = i == 0 ? 0 : parts.executionEntriesAfter[i - 1];
    const uint64_t after = i < parts.executionEntriesAfter.size() ? parts.executionEntriesAfter[i] : before;
    for (uint64_t e = before; e < after && e < table.size(); ++e) {
      json record = table[e];
      record["index"] = e;
      record["reason"] = RecordReason(core, table[e]);
      records.push_back(record);
    }
    json measured = json::array();
    for (const MeasurementCall& m : parts.measurements.Calls())
      if (m.tag == i) measured.push_back({{"member", m.member}, {"status", StatusText(m.status)}});
    requests.push_back({{"phase", PhaseName(r.phase)},
                        {"kind", ImageRequestKindName(r.kind)},
                        {"label", r.label},
                        {"origin", r.origin},
                        {"path", DevicePathText(r.path)},
                        {"fileSize", r.fileSize},
                        {"bootPolicy", r.bootPolicy},
                        {"status", StatusText(r.status)},
                        {"outcome", Outcome(r)},
                        {"signatureChecks", checks},
                        {"digestsComputed", hashes},
                        {"records", records},
                        {"measurements", measured}});
  }
  section["requests"] = requests;
  json listings = json::array();
  for (const DeferredListing& l : parts.log->listings) {
    json images = json::array();
    for (const DeferredImageInfo& i : l.images)
      images.push_back({{"path", DevicePathText(i.path)},
                        {"bootOption", i.bootOption},
                        {"imageNull", i.imageNull},
                        {"imageSize", i.imageSize}});
    listings.push_back({{"phase", PhaseName(l.phase)},
                        {"protocolInstalled", l.protocolInstalled},
                        {"images", images},
                        {"end", StatusText(l.endStatus)}});
  }
  section["deferredListings"] = listings;
  json checks = json::array();
  for (const AdmissionCheck& c : parts.admission.Checks()) {
    checks.push_back({{"path", DevicePathText(c.path)}, {"decision", c.decision}, {"status", StatusText(c.status)}});
  }
  section["admissionChecks"] = checks;
  json halt = nullptr;
  for (const ReportedStatusCode& code : core.StatusCodes().Reported())
    if (code.type == kIllegalStateType && code.value == kIllegalStateValue)
      halt = {{"agent", code.agent},
              {"type", Hex(code.type)},
              {"value", Hex(code.value)},
              {"callerId", GuidText(code.callerId)}};
  section["readyToLockHalt"] = halt;
  section["readyToLockReached"] = platform.HasRun(Phase::ReadyToLock);

  section["secureBoot"] = {{"SecureBoot", parts.secureBoot},
                           {"AuditMode", parts.auditMode},
                           {"db", DatabaseSection(core, u"db")},
                           {"dbx", DatabaseSection(core, u"dbx")},
                           {"dbt", DatabaseSection(core, u"dbt")}};
  // The two modes only a board that names them has.
  if (parts.deployedMode) section["secureBoot"]["DeployedMode"] = *parts.deployedMode;
  if (parts.setupMode) section["secureBoot"]["SetupMode"] = *parts.setupMode;
  section["executionInfo"] = table;
  json match = nullptr;
  if (const auto* record = static_cast<const uint8_t*>(core.FindConfigurationTable(kDbMatchRecordGuid))) {
    uint32_t offset, size;
    std::memcpy(&offset, record, 4);
    std::memcpy(&size, record + 4, 4);
    match = {{"offset", offset}, {"signatureSize", size}, {"entry", nullptr}};
    const json db = DatabaseSection(core, u"db");
    if (!db.is_null())
      for (const json& e : db["entries"])
        if (e["offset"] == offset) match["entry"] = e;
  }
  section["dbMatchRecord"] = match;
  json measurements = json::array();
  for (const MeasurementCall& m : parts.measurements.Calls()) {
    json call = {{"member", m.member},
                 {"path", DevicePathText(m.path)},
                 {"status", StatusText(m.status)},
                 {"request", m.tag},
                 {"tpm", nullptr}};
    if (m.extended) call["tpm"] = {{"pcr", m.pcr}, {"eventType", TcgEventTypeName(m.eventType)}};
    if (m.member == "MeasurePeImage") {
      call["imageSize"] = m.imageSize;
      call["linkedAddress"] = Hex(m.linkedAddress);
      call["imageType"] = m.imageType;
      call["sha256"] = HexDigits(m.sha256.data(), m.sha256.size());
    } else {
      call["detail"] = m.detail;
      call["gptEventSize"] = m.gptEvent.size();
    }
    measurements.push_back(call);
  }
  section["measurements"] = measurements;
  section["optionRoms"] = OptionRomsSection(platform);
  return section;
}

std::string EntryText(const json& e) {
  return e["type"].get<std::string>() + " " + e["content"].get<std::string>() + "  (owner " +
         e["owner"].get<std::string>() + ", at offset " + std::to_string(e["offset"].get<size_t>()) + ")";
}

std::string RenderSection(const json& s) {
  std::string out = "Image security (ImageSecurityDxe)\n";
  const json& sb = s["secureBoot"];
  out += "  Secure Boot: SecureBoot=" + std::to_string(sb["SecureBoot"].get<int>()) +
         " AuditMode=" + std::to_string(sb["AuditMode"].get<int>());
  for (const char* mode : {"DeployedMode", "SetupMode"})
    if (sb.contains(mode)) out += std::string(" ") + mode + "=" + std::to_string(sb[mode].get<int>());
  out += "\n";
  for (const char* name : {"db", "dbx", "dbt"}) {
    out += std::string("    ") + name + ": ";
    if (sb[name].is_null()) {
      out += "(none)\n";
      continue;
    }
    out += std::to_string(sb[name]["size"].get<size_t>()) + " bytes\n";
    for (const json& e : sb[name]["entries"]) out += "      " + EntryText(e) + "\n";
  }
  if (s.contains("optionRoms") && !s["optionRoms"].empty()) {
    out += "  PCI option ROMs:\n";
    for (const json& r : s["optionRoms"]) {
      out += "    " + r["path"].get<std::string>() + ": ";
      if (r["form"] == "none") {
        out += "no option ROM\n";
        continue;
      }
      out += std::to_string(r["size"].get<size_t>()) + " bytes, " + r["form"].get<std::string>() +
             (r["embedded"].get<bool>() ? " (embedded)" : "") + "\n";
      if (r.contains("problem")) out += "      MALFORMED: " + r["problem"].get<std::string>() + "\n";
      if (!r.contains("images")) continue;
      for (size_t n = 0; n < r["images"].size(); ++n) {
        const json& i = r["images"][n];
        char line[200];
        std::snprintf(line, sizeof line,
                      "      image %zu at 0x%zX, %zu bytes: vendor 0x%04X device 0x%04X class 0x%06X, %s%s\n", n,
                      i["offset"].get<size_t>(), i["length"].get<size_t>(), i["vendorId"].get<unsigned>(),
                      i["deviceId"].get<unsigned>(), i["classCode"].get<unsigned>(),
                      i["codeTypeName"].get<std::string>().c_str(), i["last"].get<bool>() ? ", last image" : "");
        out += line;
        if (i.contains("efi")) {
          const json& e = i["efi"];
          std::snprintf(line, sizeof line, "        %s for %s, %s, PE image at 0x%zX (%zu bytes)\n",
                        e["subsystem"].get<std::string>().c_str(), e["machine"].get<std::string>().c_str(),
                        e["compressed"].get<bool>() ? "EFI-compressed" : "uncompressed", e["imageOffset"].get<size_t>(),
                        e["imageSize"].get<size_t>());
          out += line;
        }
      }
    }
  }
  out += "  Image and connection requests:\n";
  for (const json& r : s["requests"]) {
    out += "    [" + r["phase"].get<std::string>() + "] " + r["kind"].get<std::string>() + " ";
    out += r["label"].get<std::string>();
    out += "\n      path    " +
           (r["path"].get<std::string>().empty() ? std::string("(none)") : r["path"].get<std::string>());
    if (!r["origin"].get<std::string>().empty()) out += "\n      origin  " + r["origin"].get<std::string>();
    out += "\n      outcome " + r["outcome"].get<std::string>();
    if (r["kind"] == "load")
      out += "  (" + std::to_string(r["fileSize"].get<size_t>()) + " bytes" +
             (r["bootPolicy"].get<bool>() ? ", boot policy" : "") + ")";
    out += "\n";
    for (const json& c : r["signatureChecks"])
      out += "      check   Pkcs7Operation " + c["operation"].get<std::string>() + ": " +
             c["status"].get<std::string>() + " - " + c["detail"].get<std::string>() + "\n";
    if (r["digestsComputed"].get<size_t>() != 0)
      out +=
          "      digests " + std::to_string(r["digestsComputed"].get<size_t>()) + " Authenticode digest(s) computed\n";
    for (const json& e : r["records"]) {
      out += "      record  #" + std::to_string(e["index"].get<uint64_t>()) + " action " +
             std::to_string(e["action"].get<uint32_t>()) + " (" + e["actionName"].get<std::string>() + ")";
      if (!e["signature"].is_null())
        out += ", " + e["signature"]["type"].get<std::string>() + " " + e["signature"]["content"].get<std::string>();
      out += ": " + e["reason"].get<std::string>() + "\n";
    }
    for (const json& m : r["measurements"])
      out += "      measure " + m["member"].get<std::string>() + ": " + m["status"].get<std::string>() + "\n";
  }
  for (const json& l : s["deferredListings"]) {
    out += "  Deferred images as GetImageInfo reports them [" + l["phase"].get<std::string>() + "]:\n";
    if (!l["protocolInstalled"].get<bool>()) {
      out += "    (no deferred-image-load protocol)\n";
      continue;
    }
    size_t index = 0;
    for (const json& i : l["images"])
      out += "    " + std::to_string(index++) + ": " + i["path"].get<std::string>() +
             "  BootOption=" + (i["bootOption"].get<bool>() ? "TRUE" : "FALSE") +
             " Image=" + (i["imageNull"].get<bool>() ? "null" : "set") +
             " ImageSize=" + std::to_string(i["imageSize"].get<uint64_t>()) + "\n";
    out += "    " + std::to_string(index) + ": " + l["end"].get<std::string>() + "\n";
  }
  if (!s["admissionChecks"].empty()) {
    out += "  Device admission checks:\n";
    for (const json& c : s["admissionChecks"])
      out += "    " + c["path"].get<std::string>() + "  decision " + std::to_string(c["decision"].get<uint32_t>()) +
             (c["decision"].get<uint32_t>() == 1 ? " (refused)" : " (admitted)") + ", " +
             c["status"].get<std::string>() + "\n";
  }
  out += "  Image execution information table (" + std::to_string(s["executionInfo"].size()) + " entries):\n";
  size_t index = 0;
  for (const json& e : s["executionInfo"]) {
    out += "    #" + std::to_string(index++) + " action " + std::to_string(e["action"].get<uint32_t>()) + " (" +
           e["actionName"].get<std::string>() + "), InfoSize " + std::to_string(e["infoSize"].get<uint32_t>()) + "\n";
    out += "       name        " + e["name"].get<std::string>() + "\n";
    out += "       device path " + e["devicePath"].get<std::string>() + "\n";
    out += "       signature   " +
           (e["signature"].is_null()
                ? std::string("(none)")
                : e["signature"]["type"].get<std::string>() + " " + e["signature"]["content"].get<std::string>()) +
           "\n";
  }
  out += "  DbMatchRecord: ";
  if (s["dbMatchRecord"].is_null()) {
    out += "(not installed)\n";
  } else {
    const json& m = s["dbMatchRecord"];
    out += "offset " + std::to_string(m["offset"].get<uint32_t>()) + ", SignatureSize " +
           std::to_string(m["signatureSize"].get<uint32_t>());
    out += m["entry"].is_null() ? std::string(" (no db entry there)") : " = db " + EntryText(m["entry"]);
    out += "\n";
  }
  out += "  Measurements (" + std::to_string(s["measurements"].size()) + "):\n";
  for (const json& m : s["measurements"]) {
    out += "    " + m["member"].get<std::string>() + " " + m["path"].get<std::string>() + ": " +
           m["status"].get<std::string>();
    if (m["member"] == "MeasurePeImage")
      out += ", " + std::to_string(m["imageSize"].get<uint64_t>()) + " bytes, linked at " +
             m["linkedAddress"].get<std::string>() + ", subsystem " + std::to_string(m["imageType"].get<int>()) +
             ", file SHA-256 " + m["sha256"].get<std::string>();
    else
      out += ", " + m["detail"].get<std::string>();
    if (!m["tpm"].is_null())
      out += "; TPM PCR " + std::to_string(m["tpm"]["pcr"].get<uint32_t>()) + " " +
             m["tpm"]["eventType"].get<std::string>();
    out += "\n";
  }
  out += "  Ready to lock: ";
  if (!s["readyToLockHalt"].is_null())
    out += "HALTED - " + s["readyToLockHalt"]["agent"].get<std::string>() + " reported " +
           s["readyToLockHalt"]["type"].get<std::string>() + "/" + s["readyToLockHalt"]["value"].get<std::string>() +
           " (external image ran between end of DXE and ready to lock) and stopped the boot\n";
  else if (s["readyToLockReached"].get<bool>())
    out += "passed, no external image ran between end of DXE and ready to lock\n";
  else
    out += "not reached\n";
  return out;
}

bool ExportExecutionTable(Platform& platform, const std::string& directory, std::string* error) {
  Core& core = platform.GetCore();
  const auto* table =
      static_cast<const uint8_t*>(core.FindConfigurationTable(published::EFI_IMAGE_SECURITY_DATABASE_GUID));
  std::vector<uint8_t> bytes(8, 0);
  if (table != nullptr) {
    uint64_t count;
    std::memcpy(&count, table, 8);
    size_t size = 8;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t infoSize;
      std::memcpy(&infoSize, table + size + 4, 4);
      size += infoSize;
    }
    bytes.assign(table, table + size);
  }
  const std::string file = directory + "/image-execution-info.bin";
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    *error = "cannot write " + file;
    return false;
  }
  return true;
}

}  // namespace

ReportContributor ImageSecurityReportContributor(std::shared_ptr<SecurityComponents> parts) {
  return {"imageSecurity", [parts](Platform& platform) { return BuildSection(platform, *parts); }, RenderSection,
          ExportExecutionTable};
}

}  // namespace emu
