#include "platform/services/measured_boot.h"

#include <cstring>
#include <map>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/services/tpm.h"
#include "support/uefi/firmware_volume_header.h"

namespace emu {
namespace {

MeasuredBoot* gActive = nullptr;

// The earlier firmware measures PCR 0; the board's TPM driver the rest.
constexpr const char* kEarlierFirmware = "PreMemoryFirmware";
constexpr const char* kTpmDriver = "PlatformTpmDxe";
constexpr const char* kDirect = "TPM";  // the component's way in: the TPM itself, no protocol

// The board's flash: the pre-memory volume ends at 4 GiB, the main volume lies below it.
constexpr uint64_t kPreMemoryVolumeBase = 0xFFFC0000;
constexpr uint64_t kPreMemoryVolumeLength = 0x40000;
constexpr uint64_t kMainVolumeBase = 0xFF800000;
constexpr uint64_t kMainVolumeLength = 0x100000;
constexpr uint32_t kFlashBlockSize = 0x1000;
constexpr uint8_t kErasedFlash = 0xFF;

// A volume as the flash holds it: its header (one block run) and erased space behind it.
std::vector<uint8_t> ErasedVolume(uint64_t length) {
  std::vector<uint8_t> bytes(length, kErasedFlash);
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = published::EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = length;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = 0x0004FEFF;  // readable, memory-mapped, erase polarity 1, 64 KiB aligned
  header.HeaderLength = sizeof header + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<UINT32>(length / kFlashBlockSize), kFlashBlockSize};
  uint16_t sum = 0;
  const auto* words = reinterpret_cast<const uint16_t*>(&header);
  for (size_t i = 0; i < sizeof header / 2; ++i) sum = static_cast<uint16_t>(sum + words[i]);
  header.Checksum = static_cast<uint16_t>(0x10000 - sum);  // the {0, 0} entry after it adds nothing
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memset(bytes.data() + sizeof header, 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));
  return bytes;
}

// The 8 bytes DbMatchRecord points at: the entry's offset in "db" and its size.
struct DbMatch {
  uint32_t offset = 0;
  uint32_t size = 0;
};

}  // namespace

std::vector<uint8_t> pfp::VariableData(const EFI_GUID& guid, const std::u16string& name,
                                       const std::vector<uint8_t>& data) {
  UEFI_VARIABLE_DATA_HEADER header{guid, name.size(), data.size()};
  std::vector<uint8_t> event(sizeof header + 2 * name.size() + data.size());
  std::memcpy(event.data(), &header, sizeof header);
  for (size_t i = 0; i < name.size(); ++i) {
    event[sizeof header + 2 * i] = static_cast<uint8_t>(name[i]);
    event[sizeof header + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  if (!data.empty()) std::memcpy(event.data() + sizeof header + 2 * name.size(), data.data(), data.size());
  return event;
}

std::vector<FirmwareBlob> MeasuredBootConfig::DefaultFirmwareBlobs() {
  // The same flash contents for every board of the process.
  static const auto preMemory = std::make_shared<const std::vector<uint8_t>>(ErasedVolume(kPreMemoryVolumeLength));
  static const auto main = std::make_shared<const std::vector<uint8_t>>(ErasedVolume(kMainVolumeLength));
  return {{kPreMemoryVolumeBase, preMemory}, {kMainVolumeBase, main}};
}

MeasuredBoot::~MeasuredBoot() {
  if (gActive == this) gActive = nullptr;
}

MeasuredBoot* MeasuredBoot::Active() { return gActive; }

void MeasuredBoot::Measure(const std::string& what, uint32_t pcr, uint32_t type, const void* hashed, size_t hashedSize,
                           const std::vector<uint8_t>& event, const std::string& agent) {
  // A TPM that refuses the extend logs nothing; the boot goes on, as a board's does.
  const bool extended = tpm_->HashLogExtend(pcr, type, hashed, hashedSize, event.data(), event.size(), agent, kDirect);
  measurements_.push_back({what, pcr, extended});
}

void MeasuredBoot::PowerOn(Tpm& tpm, const MeasuredBootConfig& config) {
  tpm_ = config.enabled ? &tpm : nullptr;  // a firmware that measures nothing has no TPM to use
  config_ = config;
  authorities_.clear();
  separated_ = false;
  measurements_.clear();
  gActive = config.enabled ? this : nullptr;
  if (!config.enabled) return;
  // The S-CRTM's version: a UCS-2 string with its NUL, the digest that of the event data.
  std::vector<uint8_t> version;
  for (char16_t c : config.crtmVersion + u'\0') {
    version.push_back(static_cast<uint8_t>(c));
    version.push_back(static_cast<uint8_t>(c >> 8));
  }
  Measure("S-CRTM version", 0, pfp::EV_S_CRTM_VERSION, version.data(), version.size(), version, kEarlierFirmware);
  for (const FirmwareBlob& blob : config.blobs) {
    if (blob.bytes == nullptr) continue;
    const pfp::UEFI_PLATFORM_FIRMWARE_BLOB where{blob.base, blob.bytes->size()};
    std::vector<uint8_t> event(sizeof where);
    std::memcpy(event.data(), &where, sizeof where);
    // The flash does not change between boots: its digests are worked out once per process (the
    // key holds the bytes, so that their address names them for as long as the digests are kept).
    static std::map<std::pair<std::shared_ptr<const std::vector<uint8_t>>, TpmBanks>, TpmDigests> digests;
    const TpmBanks banks = tpm.Identity().activeBanks;
    auto [it, fresh] = digests.try_emplace({blob.bytes, banks});
    if (fresh) it->second = TpmDigests::Of(blob.bytes->data(), blob.bytes->size(), banks);
    const bool extended = tpm.LogExtend(0, pfp::EV_EFI_PLATFORM_FIRMWARE_BLOB, it->second, event.data(), event.size(),
                                        kEarlierFirmware, kDirect);
    measurements_.push_back({"firmware volume at " + std::to_string(blob.base), 0, extended});
  }
}

void MeasuredBoot::MeasureSecureBootPolicy(Core& core) {
  if (tpm_ == nullptr) return;
  struct PolicyVariable {
    const char16_t* name;
    const EFI_GUID& guid;
    bool always;  // measured (with no data) when absent
  };
  const PolicyVariable policy[] = {
      {u"SecureBoot", published::EFI_GLOBAL_VARIABLE, true},
      {u"PK", published::EFI_GLOBAL_VARIABLE, true},
      {u"KEK", published::EFI_GLOBAL_VARIABLE, true},
      {u"db", published::EFI_IMAGE_SECURITY_DATABASE_GUID, true},
      {u"dbx", published::EFI_IMAGE_SECURITY_DATABASE_GUID, true},
      {u"dbt", published::EFI_IMAGE_SECURITY_DATABASE_GUID, false},
  };
  for (const PolicyVariable& v : policy) {
    // Read as the TPM driver reads it, through the variable services: a variable it cannot read
    // is measured as absent.
    std::vector<uint8_t> data;
    UINTN size = 0;
    EFI_STATUS status = core.Variables().GetVariable(v.name, &v.guid, nullptr, &size, nullptr);
    if (status == EFI_BUFFER_TOO_SMALL) {
      data.resize(size);
      status = core.Variables().GetVariable(v.name, &v.guid, nullptr, &size, data.data());
    }
    if (status != EFI_SUCCESS) data.clear();
    if (status != EFI_SUCCESS && !v.always) continue;
    const std::vector<uint8_t> event = pfp::VariableData(v.guid, v.name, data);
    Measure("\"" + std::string(v.name, v.name + std::char_traits<char16_t>::length(v.name)) + "\"", 7,
            pfp::EV_EFI_VARIABLE_DRIVER_CONFIG, event.data(), event.size(), event, kTpmDriver);
  }
}

void MeasuredBoot::ImageAdmitted(Core& core) {
  if (tpm_ == nullptr) return;
  const void* table = core.FindConfigurationTable(published::DB_MATCH_RECORD_TABLE_GUID);
  if (table == nullptr) return;  // no signature in "db" has admitted an image yet
  DbMatch match;
  std::memcpy(&match, table, sizeof match);
  // The entry as "db" holds it now; a record that points outside it names nothing to measure.
  const Variable* db = core.Variables().Find(u"db", published::EFI_IMAGE_SECURITY_DATABASE_GUID);
  if (db == nullptr || match.size == 0 || match.offset > db->data.size() || match.size > db->data.size() - match.offset)
    return;
  std::vector<uint8_t> entry(db->data.begin() + match.offset, db->data.begin() + match.offset + match.size);
  if (!authorities_.insert(entry).second) return;  // this entry admitted an earlier image
  const std::vector<uint8_t> event = pfp::VariableData(published::EFI_IMAGE_SECURITY_DATABASE_GUID, u"db", entry);
  Measure("\"db\" entry at offset " + std::to_string(match.offset), 7, pfp::EV_EFI_VARIABLE_AUTHORITY, event.data(),
          event.size(), event, kTpmDriver);
}

void MeasuredBoot::MeasureSeparators() {
  if (tpm_ == nullptr || separated_) return;
  separated_ = true;
  const std::vector<uint8_t> event(std::begin(pfp::kSeparator), std::end(pfp::kSeparator));
  for (uint32_t pcr = 0; pcr <= 7; ++pcr)
    Measure("separator", pcr, pfp::EV_SEPARATOR, pfp::kSeparator, sizeof pfp::kSeparator, event, kTpmDriver);
}

}  // namespace emu
