// The default board: firmware volumes, devices and the images the core loads, and the report
// section that shows how the image security driver answered every request.
//
// The flash part holds one memory-mapped volume that the pre-DXE phase declares trusted in its
// descriptor table; the DXE volume is extracted from it (its block protocol names the flash
// volume as parent); an update volume is described but not trusted. The dispatcher installs the
// volumes once the drivers run, then loads platform drivers from them and from the on-board
// graphics' embedded option ROM before the end of DXE; a plug-in network card's option ROM, a
// diagnostics application on the fixed disk and a driver from the update volume are external and
// are deferred. After ready to lock the boot manager connects the devices (a USB stick is refused
// by the admission service), loads the deferred images again and finally the OS loader.
//
// Secure Boot is on: "db" holds the board's CA, "dbx" one revoked image hash, "dbt" a timestamp
// authority (signature lists made by efitools), and the signature service verifies on OpenSSL. The
// images are the fixtures of tests/fixtures/secure_boot (built by clang and lld-link, signed by
// sbsign and osslsigncode): the plug-in card's option ROM is signed by an unrelated CA, the
// diagnostics application is unsigned, an old loader is signed but revoked by hash, the update
// driver and the OS loader are signed under the board's CA. The measurement service measures
// every external image and the fixed disk's GUID partition table. The "audit" board is the same
// with Secure Boot off and "AuditMode" on.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/boards/board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/status_code_router.h"
#include "platform/report/device_path_display.h"
#include "platform/report/guid_names.h"
#include "platform/report/status_text.h"
#include "platform/report/text_format.h"
#include "platform/services/block_device.h"
#include "platform/services/gpt_layout.h"
#include "platform/services/pcd_database.h"
#include "platform/services/measurement_service.h"
#include "platform/services/signature_service.h"
#include "platform/services/verifier_trigger.h"
#include "platform/core/variable_store.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/image_loads.h"
#include "platform/services/pci_io_device.h"
#include "platform/services/volume_device.h"
#include "support/uefi/block_io.h"
#include "support/uefi/block_io2.h"
#include "support/uefi/deferred_image_load.h"
#include "support/uefi/device_admission.h"
#include "support/uefi/firmware_volume2.h"
#include "support/uefi/firmware_volume_block2.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/measurement_service.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/signature_service.h"
#include "support/uefi/tcg_events.h"
#include "support/uefi/load_file.h"
#include "support/uefi/memory.h"
#include "support/uefi/pci_io.h"
#include "support/uefi/security_arch.h"
#include "support/uefi/verifier_trigger.h"

namespace emu {
namespace {

using nlohmann::json;

// The descriptor table of trusted volumes, as the pre-DXE phase hands it over.
constexpr EFI_GUID kFvDescriptorTableGuid = {
    0x00781ca1, 0x5de3, 0x405f, {0xab, 0xb8, 0x37, 0x9c, 0x3c, 0x07, 0x69, 0x84}};
constexpr uint32_t kFvDescriptorTrusted = 0x200;
// The ready-to-lock report of the security driver.
constexpr uint32_t kIllegalStateType = 0x90000002;
constexpr uint32_t kIllegalStateValue = 0x03050007;

constexpr EFI_GUID kFlashVolumeName = {0x4d37da42, 0x3a0c, 0x4eda, {0xb9, 0xeb, 0xbc, 0x0e, 0x1d, 0xb4, 0x71, 0x3b}};
constexpr EFI_GUID kDxeVolumeName = {0x5c60f367, 0xa505, 0x419a, {0x85, 0x9e, 0x2a, 0x4f, 0xf6, 0xca, 0x6f, 0xe5}};
constexpr EFI_GUID kUpdateVolumeName = {0x6e3c6a31, 0x9d7f, 0x4b5c, {0x8f, 0x23, 0x58, 0x0a, 0x4f, 0x1e, 0x2d, 0x7b}};
constexpr EFI_GUID kChipsetDriverFile = {0x7a3f1d52, 0x0e94, 0x4a61, {0x9b, 0x3c, 0x21, 0x8d, 0x5e, 0x77, 0x40, 0x1a}};
constexpr EFI_GUID kStorageDriverFile = {0x8b2e6f13, 0x4c51, 0x4d08, {0xa7, 0x92, 0x3e, 0x61, 0x0b, 0xd4, 0x58, 0xc6}};
constexpr EFI_GUID kUpdateDriverFile = {0x9c1d7e24, 0x5b62, 0x4e19, {0xb8, 0xa3, 0x4f, 0x72, 0x1c, 0xe5, 0x69, 0xd7}};
constexpr EFI_GUID kDiskPartition = {0x1f3e5a77, 0x2b4c, 0x4d6e, {0x8f, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}};

constexpr uint64_t kFlashBase = 0xFF000000;
constexpr uint64_t kFlashLength = 0x01000000;
constexpr uint64_t kDxeVolumeLength = 0x00400000;
constexpr EFI_GUID kDiskGuid = {0x2a7c4f10, 0x5d3e, 0x4b81, {0x9c, 0x6a, 0x0e, 0x1f, 0x2d, 0x3c, 0x4b, 0x5a}};
// Room behind the partition for the backup table.
constexpr uint64_t kDiskLastBlock = 0x40003F;
constexpr EFI_GUID kDbMatchRecordGuid = {0x6683d10c, 0xcf6e, 0x4914, {0xb5, 0xb4, 0xab, 0x8e, 0xd7, 0x37, 0x0e, 0xd7}};
constexpr UINT32 kAuthenticatedDatabase = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                          EFI_VARIABLE_RUNTIME_ACCESS |
                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Platform setting: measure the partition table of an image's disk (token PCD boolean).
constexpr UINTN kPcdMeasureGpt = 489;

// What the board's components keep between the boot's steps and its report.
struct SecurityComponents {
  std::shared_ptr<ImageRequestLog> log = std::make_shared<ImageRequestLog>();
  DeviceAdmissionService admission;
  std::vector<EFI_HANDLE> connectHandles;
  SignatureService signatures;
  MeasurementService measurements;
  uint8_t secureBoot = 1;
  uint8_t auditMode = 0;
  // Entries of the image execution information table after each request.
  std::vector<uint64_t> executionEntriesAfter;
};

// A fixture image or signature list (made by the field's tools, see make_fixtures.sh).
std::vector<uint8_t> FixtureFile(const std::string& name) {
  std::ifstream in(std::string(DXE_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint64_t ExecutionEntryCount(Core& core) {
  const void* table = core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID);
  uint64_t count = 0;
  if (table != nullptr) std::memcpy(&count, table, 8);
  return count;
}

std::vector<uint8_t> FlashVolumePath() {
  return DevicePathBuilder().MemoryMapped(EfiMemoryMappedIO, kFlashBase, kFlashBase + kFlashLength - 1).Bytes();
}
std::vector<uint8_t> DiskPath() { return DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Bytes(); }
std::vector<uint8_t> PartitionPath() {
  return DevicePathBuilder(DiskPath()).HardDrive(1, 0x800, 0x3FF800, kDiskPartition).Bytes();
}
std::vector<uint8_t> UsbStickPath() { return DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).Bytes(); }
std::vector<uint8_t> GraphicsPath() { return DevicePathBuilder().PciRoot(0).Pci(0x2, 0).Bytes(); }
std::vector<uint8_t> NetworkCardPath() { return DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Bytes(); }

// The descriptor table HOB: 48-byte descriptors in 56-byte slots.
std::vector<uint8_t> DescriptorTableBody() {
  constexpr uint32_t kEntrySize = 48, kStride = 56;
  struct Row {
    EFI_GUID name;
    uint64_t base;
    uint32_t length, flags;
  } rows[] = {{kFlashVolumeName, kFlashBase, static_cast<uint32_t>(kFlashLength), kFvDescriptorTrusted},
              {kUpdateVolumeName, 0, 0, 0}};
  // The HOB's data starts at table offset 24: four words, then the slots.
  std::vector<uint8_t> body(16 + kStride * std::size(rows), 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(body.data() + at, &v, 4); };
  put32(4, kEntrySize);
  put32(8, kStride);
  for (size_t i = 0; i < std::size(rows); ++i) {
    uint8_t* d = body.data() + 16 + i * kStride + 8;
    std::memcpy(d, &rows[i].name, 16);
    std::memcpy(d + 16, &rows[i].base, 8);
    std::memcpy(d + 28, &rows[i].length, 4);
    std::memcpy(d + 36, &rows[i].flags, 4);
  }
  return body;
}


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
  } rows[] = {{&EFI_CERT_X509_GUID, "X.509"},           {&EFI_CERT_SHA256_GUID, "SHA-256"},
              {&EFI_CERT_SHA384_GUID, "SHA-384"},       {&EFI_CERT_SHA512_GUID, "SHA-512"},
              {&EFI_CERT_SHA1_GUID, "SHA-1"},           {&EFI_CERT_X509_SHA256_GUID, "X.509 SHA-256"},
              {&EFI_CERT_X509_SHA384_GUID, "X.509 SHA-384"}, {&EFI_CERT_X509_SHA512_GUID, "X.509 SHA-512"}};
  for (const Row& r : rows)
    if (GuidEquals(*r.guid, type)) return r.name;
  return GuidText(type);
}

std::string HexRun(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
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
      const bool certificate = GuidEquals(list.SignatureType, EFI_CERT_X509_GUID);
      entries.push_back({{"offset", at},
                         {"signatureSize", list.SignatureSize},
                         {"type", SignatureTypeName(list.SignatureType)},
                         {"owner", GuidText(owner)},
                         {"content", certificate ? CertificateSubject(content, length) : HexRun(content, length)}});
    }
    offset += list.SignatureListSize;
  }
  return entries;
}

json DatabaseSection(Core& core, const char16_t* name) {
  const Variable* v = core.Variables().Find(name, EFI_IMAGE_SECURITY_DATABASE_GUID);
  if (v == nullptr) return nullptr;
  return {{"size", v->data.size()}, {"entries", DecodeSignatureLists(v->data.data(), v->data.size())}};
}

json ExecutionTableSection(Core& core) {
  json entries = json::array();
  const auto* table = static_cast<const uint8_t*>(core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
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
      images.push_back({{"path", DevicePathText(i.path)}, {"bootOption", i.bootOption}, {"imageNull", i.imageNull},
                        {"imageSize", i.imageSize}});
    listings.push_back({{"phase", PhaseName(l.phase)},
                        {"protocolInstalled", l.protocolInstalled},
                        {"images", images},
                        {"end", StatusText(l.endStatus)}});
  }
  section["deferredListings"] = listings;
  json checks = json::array();
  for (const AdmissionCheck& c : parts.admission.Checks()) {
    checks.push_back({{"path", DevicePathText(c.path)},
                      {"decision", c.decision},
                      {"status", StatusText(c.status)}});
  }
  section["admissionChecks"] = checks;
  json halt = nullptr;
  for (const ReportedStatusCode& code : core.StatusCodes().Reported())
    if (code.type == kIllegalStateType && code.value == kIllegalStateValue)
      halt = {{"agent", code.agent}, {"type", Hex(code.type)}, {"value", Hex(code.value)},
              {"callerId", GuidText(code.callerId)}};
  section["readyToLockHalt"] = halt;
  section["readyToLockReached"] = platform.HasRun(Phase::ReadyToLock);

  section["secureBoot"] = {{"SecureBoot", parts.secureBoot},
                           {"AuditMode", parts.auditMode},
                           {"db", DatabaseSection(core, u"db")},
                           {"dbx", DatabaseSection(core, u"dbx")},
                           {"dbt", DatabaseSection(core, u"dbt")}};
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
    json call = {{"member", m.member}, {"path", DevicePathText(m.path)}, {"status", StatusText(m.status)},
                 {"request", m.tag}, {"tpm", nullptr}};
    if (m.extended) call["tpm"] = {{"pcr", m.pcr}, {"eventType", TcgEventTypeName(m.eventType)}};
    if (m.member == "MeasurePeImage") {
      call["imageSize"] = m.imageSize;
      call["linkedAddress"] = Hex(m.linkedAddress);
      call["imageType"] = m.imageType;
      call["sha256"] = HexRun(m.sha256.data(), m.sha256.size());
    } else {
      call["detail"] = m.detail;
      call["gptEventSize"] = m.gptEvent.size();
    }
    measurements.push_back(call);
  }
  section["measurements"] = measurements;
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
         " AuditMode=" + std::to_string(sb["AuditMode"].get<int>()) + "\n";
  for (const char* name : {"db", "dbx", "dbt"}) {
    out += std::string("    ") + name + ": ";
    if (sb[name].is_null()) {
      out += "(none)\n";
      continue;
    }
    out += std::to_string(sb[name]["size"].get<size_t>()) + " bytes\n";
    for (const json& e : sb[name]["entries"]) out += "      " + EntryText(e) + "\n";
  }
  out += "  Image and connection requests:\n";
  for (const json& r : s["requests"]) {
    out += "    [" + r["phase"].get<std::string>() + "] " + r["kind"].get<std::string>() + " ";
    out += r["label"].get<std::string>();
    out += "\n      path    " + (r["path"].get<std::string>().empty() ? std::string("(none)") : r["path"].get<std::string>());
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
      out += "      digests " + std::to_string(r["digestsComputed"].get<size_t>()) + " Authenticode digest(s) computed\n";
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
           (e["signature"].is_null() ? std::string("(none)")
                                     : e["signature"]["type"].get<std::string>() + " " +
                                           e["signature"]["content"].get<std::string>()) +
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
      out += "; TPM PCR " + std::to_string(m["tpm"]["pcr"].get<uint32_t>()) + " " + m["tpm"]["eventType"].get<std::string>();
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
  const auto* table = static_cast<const uint8_t*>(core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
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

void AddSecurityDefaults(Board& board, uint8_t secureBoot, uint8_t auditMode) {
  auto parts = std::make_shared<SecurityComponents>();
  parts->secureBoot = secureBoot;
  parts->auditMode = auditMode;
  parts->admission.Refuse(UsbStickPath());
  RegisterGuidName(kFvDescriptorTableGuid, "FvDescriptorTable");
  RegisterGuidName(EFI_SECURITY_ARCH_PROTOCOL_GUID, "EFI_SECURITY_ARCH_PROTOCOL");
  RegisterGuidName(EFI_SECURITY2_ARCH_PROTOCOL_GUID, "EFI_SECURITY2_ARCH_PROTOCOL");
  RegisterGuidName(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, "EFI_DEFERRED_IMAGE_LOAD_PROTOCOL");
  RegisterGuidName(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL");
  RegisterGuidName(EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL");
  RegisterGuidName(EFI_BLOCK_IO_PROTOCOL_GUID, "EFI_BLOCK_IO_PROTOCOL");
  RegisterGuidName(EFI_BLOCK_IO2_PROTOCOL_GUID, "EFI_BLOCK_IO2_PROTOCOL");
  RegisterGuidName(EFI_LOAD_FILE_PROTOCOL_GUID, "EFI_LOAD_FILE_PROTOCOL");
  RegisterGuidName(DEVICE_ADMISSION_PROTOCOL_GUID, "DeviceAdmissionProtocol");
  RegisterGuidName(VERIFIER_TRIGGER_PROTOCOL_GUID, "VerifierTriggerProtocol");
  RegisterGuidName(SIGNATURE_SERVICE_PROTOCOL_GUID, "SignatureServiceProtocol");
  RegisterGuidName(MEASUREMENT_SERVICE_PROTOCOL_GUID, "MeasurementServiceProtocol");
  RegisterGuidName(EFI_IMAGE_SECURITY_DATABASE_GUID, "EFI_IMAGE_SECURITY_DATABASE (image execution information)");
  RegisterGuidName(kDbMatchRecordGuid, "DbMatchRecord");
  board.hobs.push_back([](HobListBuilder& hobs) {
    const std::vector<uint8_t> body = DescriptorTableBody();
    hobs.AddGuid(kFvDescriptorTableGuid, body.data(), body.size());
  });

  // Devices present before the drivers run: PCI functions, the disk, the USB stick, admission,
  // the signature and measurement services, and the Secure Boot variables.
  board.setup.push_back([parts](Platform& platform) {
    Core& core = platform.GetCore();
    parts->log->Clear();
    parts->connectHandles.clear();
    parts->executionEntriesAfter.clear();
    parts->admission.Install(core);
    const std::shared_ptr<ImageRequestLog> log = parts->log;
    auto tag = [log] { return log->requests.size(); };
    parts->signatures.SetTagSource(tag);
    parts->measurements.SetTagSource(tag);
    parts->signatures.Install(core);
    parts->measurements.Install(core);
    SecurityComponents* raw = parts.get();
    Core* corePtr = &core;
    log->observers.clear();
    log->observers.push_back(
        [raw, corePtr](const ImageRequest&) { raw->executionEntriesAfter.push_back(ExecutionEntryCount(*corePtr)); });
    VariableStore& vars = core.Variables();
    vars.Put(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kAuthenticatedDatabase, FixtureFile("db.esl"));
    vars.Put(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, kAuthenticatedDatabase, FixtureFile("dbx-app64.esl"));
    vars.Put(u"dbt", EFI_IMAGE_SECURITY_DATABASE_GUID, kAuthenticatedDatabase, FixtureFile("dbt.esl"));
    vars.Put(u"SecureBoot", EFI_GLOBAL_VARIABLE, kBsRt, {parts->secureBoot});
    vars.Put(u"AuditMode", EFI_GLOBAL_VARIABLE, kBsRt, {parts->auditMode});
    platform.Pcd().SetBool(kPcdMeasureGpt, true);

    PciIoDeviceConfig graphics;
    graphics.devicePath = GraphicsPath();
    graphics.device = 2;
    graphics.embeddedRom = true;
    graphics.optionRom = FixtureFile("app32.efi");
    parts->connectHandles.push_back(InstallPciIoDevice(core, graphics));
    PciIoDeviceConfig card;
    card.devicePath = NetworkCardPath();
    card.bus = 1;
    card.optionRom = FixtureFile("driver-wrong-key.efi");
    parts->connectHandles.push_back(InstallPciIoDevice(core, card));
    BlockDeviceConfig disk;
    disk.devicePath = DiskPath();
    disk.lastBlock = kDiskLastBlock;
    disk.blocks = GptBlocks(kDiskGuid, kDiskLastBlock,
                            {{kEfiSystemPartitionType, kDiskPartition, 0x800, 0x800 + 0x3FF800 - 1, u"EFI system"}});
    parts->connectHandles.push_back(InstallBlockDevice(core, disk));
    BlockDeviceConfig partition;
    partition.devicePath = PartitionPath();
    partition.partition = true;
    partition.lastBlock = 0x3FF800 - 1;
    InstallBlockDevice(core, partition);
    BlockDeviceConfig stick;
    stick.devicePath = UsbStickPath();
    stick.removable = true;
    stick.blockIo = false;
    stick.blockIo2 = true;
    parts->connectHandles.push_back(InstallBlockDevice(core, stick));
    RouteConnectsThroughSecurity(platform, parts->log);
  });

  // Before the end of DXE: the platform signals that the Secure Boot settings can be read, the
  // dispatcher installs the volumes and loads from them and from option ROMs; external images
  // are deferred.
  board.steps[Phase::EndOfDxe].push_back(
      [](Platform& platform) { platform.GetCore().RunAs("platform", [&] { InstallVerifierTrigger(platform.GetCore()); }); });
  board.steps[Phase::EndOfDxe].push_back([parts](Platform& platform) {
    Core& core = platform.GetCore();
    VolumeDeviceConfig flash;
    flash.devicePath = FlashVolumePath();
    flash.base = kFlashBase;
    flash.length = kFlashLength;
    const VolumeDevice flashVolume = InstallVolumeDevice(core, flash);
    VolumeDeviceConfig dxe;
    dxe.devicePath = DevicePathBuilder().Fv(kDxeVolumeName).Bytes();
    dxe.length = kDxeVolumeLength;
    dxe.parent = flashVolume.handle;
    InstallVolumeDevice(core, dxe);
    VolumeDeviceConfig update;
    update.devicePath = DevicePathBuilder().Fv(kUpdateVolumeName).Bytes();
    InstallVolumeDevice(core, update);
  });
  const auto log = parts->log;
  const std::vector<uint8_t> cardRomPath = DevicePathBuilder(NetworkCardPath()).Offset(0, 0x5FF).Bytes();
  const std::vector<uint8_t> updatePath = DevicePathBuilder().Fv(kUpdateVolumeName).FvFile(kUpdateDriverFile).Bytes();
  const std::vector<uint8_t> diagnosticsPath = DevicePathBuilder(PartitionPath()).File(u"\\EFI\\Tools\\Diag.efi").Bytes();
  auto& endOfDxe = board.steps[Phase::EndOfDxe];
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "chipset driver", "DXE volume (extracted from flash)",
                                   DevicePathBuilder().Fv(kDxeVolumeName).FvFile(kChipsetDriverFile).Bytes(),
                                   FixtureFile("driver.efi")));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "storage driver", "flash volume (memory-mapped)",
                                   DevicePathBuilder(FlashVolumePath()).FvFile(kStorageDriverFile).Bytes(),
                                   FixtureFile("app64.efi")));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "graphics option ROM", "on-board PCI device, embedded ROM",
                                   DevicePathBuilder(GraphicsPath()).Offset(0, 0x7FF).Bytes(), FixtureFile("app32.efi")));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "network card option ROM",
                                   "plug-in PCI card, signed by an unrelated CA", cardRomPath,
                                   FixtureFile("driver-wrong-key.efi")));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "update driver",
                                   "update volume (not trusted), signed under the board's CA (SHA-384)", updatePath,
                                   FixtureFile("driver-sha384.efi")));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "diagnostics application", "fixed disk, unsigned (PE32)",
                                   diagnosticsPath, FixtureFile("app32.efi")));

  // After ready to lock: the boot manager connects the devices, loads the deferred images again
  // from their devices, and at ready to boot an old loader and the OS loader from the fixed disk.
  board.steps[Phase::Connect].push_back([parts](Platform& platform) {
    Core& core = platform.GetCore();
    core.RunAs("boot manager", [&] {
      for (EFI_HANDLE handle : parts->connectHandles)
        core.BootServices()->ConnectController(handle, nullptr, nullptr, kTrue);  // refusals are recorded
    });
  });
  board.steps[Phase::Connect].push_back(ReloadDeferredImagesStep(
      log, Phase::Connect, [cardRomPath, updatePath, diagnosticsPath](const std::vector<uint8_t>& path) {
        if (path == cardRomPath) return FixtureFile("driver-wrong-key.efi");
        if (path == updatePath) return FixtureFile("driver-sha384.efi");
        if (path == diagnosticsPath) return FixtureFile("app32.efi");
        return std::vector<uint8_t>();
      }));
  board.steps[Phase::ReadyToBoot].push_back(
      LoadImageStep(log, Phase::ReadyToBoot, "old OS loader", "fixed disk, signed under the board's CA, hash revoked",
                    DevicePathBuilder(PartitionPath()).File(u"\\EFI\\Old\\Loader.efi").Bytes(),
                    FixtureFile("app64-signed.efi"), true));
  board.steps[Phase::ReadyToBoot].push_back(
      LoadImageStep(log, Phase::ReadyToBoot, "OS loader", "fixed disk, signed under the board's CA, timestamped",
                    DevicePathBuilder(PartitionPath()).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes(),
                    FixtureFile("driver-timestamped.efi"), true));

  board.reports.push_back({"imageSecurity", [parts](Platform& platform) { return BuildSection(platform, *parts); },
                           RenderSection, ExportExecutionTable});
}

}  // namespace

void AddImageSecurityDefaults(Board& board) { AddSecurityDefaults(board, 1, 0); }

void AddImageSecurityAuditDefaults(Board& board) { AddSecurityDefaults(board, 0, 1); }

}  // namespace emu
