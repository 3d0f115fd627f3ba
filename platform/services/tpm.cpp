#include "platform/services/tpm.h"

#include <cstring>

#include <openssl/evp.h>

#include "platform/services/tpm12_commands.h"
#include "platform/services/tpm2_commands.h"
#include "platform/text/text_format.h"
#include "support/uefi/tcg_events.h"

namespace emu {
namespace {

// The Tpm powered on last. It is not owned; the destructor clears it.
Tpm* gActive = nullptr;

constexpr char kSpecIdSignature[16] = "Spec ID Event03";
constexpr uint8_t kSpecErrata = 2;
constexpr uint8_t kUintnSize64 = 2;
constexpr uint32_t kAllPcrs = (1u << Tpm::kPcrCount) - 1;
// The fixed properties the firmware reads at power-on: TPM_PT_FAMILY_INDICATOR up to
// TPM_PT_MAX_RESPONSE_SIZE.
constexpr uint32_t kIdentityPropertyCount = tpm2::TPM_PT_MAX_RESPONSE_SIZE - tpm2::TPM_PT_FIXED + 1;
// TPM_PT_FAMILY_INDICATOR's form ("1.2" and a NUL) for a TPM 1.2, which has no such property.
constexpr uint32_t kFamily12 = 0x312E3200;

const EVP_MD* DigestOf(uint16_t alg) {
  switch (alg) {
    case tpm2::TPM_ALG_SHA1: return EVP_sha1();
    case tpm2::TPM_ALG_SHA256: return EVP_sha256();
    case tpm2::TPM_ALG_SHA384: return EVP_sha384();
    case tpm2::TPM_ALG_SHA512: return EVP_sha512();
    default: return nullptr;
  }
}

void Hash(uint16_t alg, const void* a, size_t aSize, const void* b, size_t bSize, uint8_t* out) {
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, DigestOf(alg), nullptr) == 1 && EVP_DigestUpdate(ctx, a, aSize) == 1 &&
      (b == nullptr || EVP_DigestUpdate(ctx, b, bSize) == 1))
    EVP_DigestFinal_ex(ctx, out, &length);
  EVP_MD_CTX_free(ctx);
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Lowest byte first: 0x00010203 is stored as 03 02 01 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// A bounded little-endian reader over the log.
struct Reader {
  // Only a reference, so the log must outlive the reader and the pointers Take returns.
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  // Once a read fails this stays false and all later reads fail too, so a caller can read several
  // fields and test once.
  bool ok = true;
  // at never exceeds the size, so the subtraction cannot wrap, whereas at + n could for a huge n.
  bool Has(size_t n) const { return ok && n <= bytes.size() - at; }
  uint32_t Get(size_t n) {
    if (!Has(n)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    at += n;
    return v;
  }
  const uint8_t* Take(size_t n) {
    if (!Has(n)) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = bytes.data() + at;
    at += n;
    return p;
  }
};

// The banks of a selection that have PCRs, as a bank set.
TpmBanks BanksOf(const std::vector<tpm2::PcrSelection>& selection, bool allocatedOnly) {
  TpmBanks banks{0};
  for (const tpm2::PcrSelection& s : selection)
    if (const TpmBankInfo* b = TpmBankOf(s.alg); b != nullptr && (!allocatedOnly || s.pcrs != 0)) banks |= b->bit;
  return banks;
}

}  // namespace

const TpmBankInfo kTpmBankInfo[4] = {
    {EFI_TCG2_BOOT_HASH_ALG_SHA1, tpm2::TPM_ALG_SHA1, 20, "SHA-1", "sha1"},
    {EFI_TCG2_BOOT_HASH_ALG_SHA256, tpm2::TPM_ALG_SHA256, 32, "SHA-256", "sha256"},
    {EFI_TCG2_BOOT_HASH_ALG_SHA384, tpm2::TPM_ALG_SHA384, 48, "SHA-384", "sha384"},
    {EFI_TCG2_BOOT_HASH_ALG_SHA512, tpm2::TPM_ALG_SHA512, 64, "SHA-512", "sha512"},
};

const TpmBankInfo* TpmBankOf(uint16_t alg) {
  for (const TpmBankInfo& b : kTpmBankInfo)
    if (b.alg == alg) return &b;
  return nullptr;
}

TpmDigests TpmDigests::Of(const void* data, size_t size, TpmBanks banks) {
  TpmDigests d;
  for (const TpmBankInfo& b : kTpmBankInfo)
    if (banks & b.bit) Hash(b.alg, data, size, nullptr, 0, d.Of(b.alg));
  return d;
}

const uint8_t* TpmDigests::Of(uint16_t alg) const { return const_cast<TpmDigests*>(this)->Of(alg); }

uint8_t* TpmDigests::Of(uint16_t alg) {
  switch (alg) {
    case tpm2::TPM_ALG_SHA1: return sha1.data();
    case tpm2::TPM_ALG_SHA256: return sha256.data();
    case tpm2::TPM_ALG_SHA384: return sha384.data();
    case tpm2::TPM_ALG_SHA512: return sha512.data();
    default: return nullptr;
  }
}

std::map<uint32_t, std::vector<uint8_t>> PcrBanks::Bank(uint16_t alg) const {
  std::map<uint32_t, std::vector<uint8_t>> out;
  auto copy = [&out](const auto& bank) {
    for (const auto& [pcr, d] : bank) out[pcr].assign(d.begin(), d.end());
  };
  switch (alg) {
    case tpm2::TPM_ALG_SHA1: copy(sha1); break;
    case tpm2::TPM_ALG_SHA256: copy(sha256); break;
    case tpm2::TPM_ALG_SHA384: copy(sha384); break;
    case tpm2::TPM_ALG_SHA512: copy(sha512); break;
    default: break;
  }
  return out;
}

void PcrBanks::Set(uint16_t alg, uint32_t pcr, const uint8_t* digest) {
  auto set = [&](auto& bank) { std::memcpy(bank[pcr].data(), digest, bank[pcr].size()); };
  switch (alg) {
    case tpm2::TPM_ALG_SHA1: set(sha1); break;
    case tpm2::TPM_ALG_SHA256: set(sha256); break;
    case tpm2::TPM_ALG_SHA384: set(sha384); break;
    case tpm2::TPM_ALG_SHA512: set(sha512); break;
    default: break;
  }
}

Tpm::Tpm() : reference_(std::make_unique<ReferenceTpm>()) {}

Tpm::~Tpm() {
  // Another Tpm may have been powered on since; that one stays active.
  if (gActive == this) gActive = nullptr;
}

Tpm* Tpm::Active() { return gActive; }

uint32_t Tpm::Run(const std::vector<uint8_t>& command, std::vector<uint8_t>* response, const std::string& agent) {
  *response = Submit(command, agent);
  return tpm2::ResponseCode(*response);
}

std::vector<uint8_t> Tpm::Submit(const std::vector<uint8_t>& command, const std::string& agent) {
  ++commands_;
  const uint32_t code = tpm2::CommandCode(command);
  std::vector<uint8_t> response;
  const bool tpm12 = IsTpm12();
  // The family's own failure: TPM_RC_FAILURE, or TPM_FAILEDSELFTEST of a TPM 1.2 whose self-test
  // failed (TPM_FAIL for an error without a code of the board's).
  const uint32_t failureMode = tpm12 ? tpm12::TPM_FAILEDSELFTEST : tpm2::TPM_RC_FAILURE;
  const uint32_t failure = tpm12 ? tpm12::TPM_FAIL : tpm2::TPM_RC_FAILURE;
  auto error = [tpm12](uint32_t rc) { return tpm12 ? tpm12::ErrorResponse(rc) : tpm2::ErrorResponse(rc); };
  if (config_.failure != TpmFailure::kNone && commands_ >= config_.failFromCommand) {
    // A TPM in failure mode still reports its capabilities and its self-test result.
    const bool answers = config_.failure == TpmFailure::kFailureMode &&
                         (tpm12 ? code == tpm12::TPM_ORD_GetCapability || code == tpm12::TPM_ORD_GetTestResult
                                : code == tpm2::TPM_CC_GetCapability || code == tpm2::TPM_CC_GetTestResult);
    if (!answers)
      response = error(config_.failure == TpmFailure::kFailureMode ? failureMode
                       : config_.failureCode != 0                  ? config_.failureCode
                                                                   : failure);
  }
  if (response.empty()) response = reference_->Execute(command);
  if (response.empty()) response = error(failure);  // the library gave no answer
  // Both families answer in a header of the same shape: tag, size, code.
  const uint32_t rc = tpm2::ResponseCode(response);
  if (rc != tpm2::TPM_RC_SUCCESS) failed_.push_back({code, rc, agent});
  return response;
}

bool Tpm::Startup() {
  std::vector<uint8_t> response;
  return Run(tpm2::StartupCommand(tpm2::TPM_SU_CLEAR), &response, "firmware") == tpm2::TPM_RC_SUCCESS;
}

bool Tpm::ReadIdentity() {
  std::vector<uint8_t> response;
  std::vector<tpm2::PcrSelection> banks;
  if (Run(tpm2::GetCapabilityCommand(tpm2::TPM_CAP_PCRS, 0, 1), &response, "firmware") != tpm2::TPM_RC_SUCCESS ||
      !tpm2::ParsePcrCapability(response, &banks))
    return false;
  identity_.supportedBanks = BanksOf(banks, false);
  identity_.activeBanks = BanksOf(banks, true);
  std::vector<tpm2::TaggedProperty> properties;
  bool more = false;
  identity_.vendor.clear();
  if (Run(tpm2::GetCapabilityCommand(tpm2::TPM_CAP_TPM_PROPERTIES, tpm2::TPM_PT_FIXED, kIdentityPropertyCount),
          &response, "firmware") != tpm2::TPM_RC_SUCCESS ||
      !tpm2::ParsePropertyCapability(response, &properties, &more))
    return false;
  for (const tpm2::TaggedProperty& p : properties) {
    switch (p.property) {
      case tpm2::TPM_PT_FAMILY_INDICATOR: identity_.family = p.value; break;
      case tpm2::TPM_PT_REVISION: identity_.revision = p.value; break;
      case tpm2::TPM_PT_MANUFACTURER: identity_.manufacturer = p.value; break;
      case tpm2::TPM_PT_FIRMWARE_VERSION_1: identity_.firmwareVersion1 = p.value; break;
      case tpm2::TPM_PT_FIRMWARE_VERSION_2: identity_.firmwareVersion2 = p.value; break;
      case tpm2::TPM_PT_MAX_COMMAND_SIZE: identity_.maxCommandSize = p.value; break;
      case tpm2::TPM_PT_MAX_RESPONSE_SIZE: identity_.maxResponseSize = p.value; break;
      default:
        if (p.property >= tpm2::TPM_PT_VENDOR_STRING_1 && p.property <= tpm2::TPM_PT_VENDOR_STRING_4)
          identity_.vendor += tpm2::PropertyCharacters(p.value);
        break;
    }
  }
  return true;
}

// The board's banks get every PCR, the TPM's other banks none; the allocation takes effect at the
// next TPM reset.
bool Tpm::AllocateBanks() {
  std::vector<tpm2::PcrSelection> allocation;
  for (const TpmBankInfo& b : kTpmBankInfo)
    if (identity_.supportedBanks & b.bit) allocation.push_back({b.alg, (config_.banks & b.bit) ? kAllPcrs : 0});
  std::vector<uint8_t> response;
  bool success = false;
  return Run(tpm2::PcrAllocateCommand(allocation), &response, "firmware") == tpm2::TPM_RC_SUCCESS &&
         tpm2::ParsePcrAllocate(response, &success) && success;
}

void Tpm::PowerOn() {
  events_.clear();
  failed_.clear();
  commands_ = 0;
  identity_ = {};
  gActive = this;
  poweredOn_ = true;
  if (config_.family == TpmFamily::k12) return PowerOn12();
  // A new chip has the library's banks until the firmware allocates the board's; a power-on that
  // failed before it did leaves that to the next one. Banks allocated since (SetActivePcrBanks)
  // are the TPM's and stay.
  if (reference_->NonVolatile().empty() || reference_->Family() != TpmFamily::k20) banksProvisioned_ = false;
  if (!reference_->Init(TpmFamily::k20) || !Startup()) return;
  if (!ReadIdentity()) return;
  if (!banksProvisioned_ && identity_.activeBanks != (config_.banks & identity_.supportedBanks)) {
    // A TPM reset puts the allocation into effect.
    if (!AllocateBanks() || !reference_->Init() || !Startup() || !ReadIdentity()) return;
  }
  banksProvisioned_ = true;
  identity_.started = true;
}

void Tpm::PowerOn12() {
  std::vector<uint8_t> response;
  if (!reference_->Init(TpmFamily::k12) ||
      Run(tpm12::StartupCommand(tpm12::TPM_ST_CLEAR), &response, "firmware") != tpm12::TPM_SUCCESS)
    return;
  // The self-test of what the startup did not test; the TPM answers at once and tests on its own.
  if (Run(tpm12::ContinueSelfTestCommand(), &response, "firmware") != tpm12::TPM_SUCCESS) return;
  if (!ReadIdentity12()) return;
  identity_.started = true;
}

bool Tpm::ReadIdentity12() {
  std::vector<uint8_t> response;
  uint32_t pcrs = 0;
  std::vector<uint8_t> version, flags;
  if (Run(tpm12::GetCapabilityCommand(tpm12::TPM_CAP_PROPERTY, tpm12::TPM_CAP_PROP_MANUFACTURER), &response,
          "firmware") != tpm12::TPM_SUCCESS ||
      !tpm12::ParseCapabilityValue(response, &identity_.manufacturer))
    return false;
  if (Run(tpm12::GetCapabilityCommand(tpm12::TPM_CAP_PROPERTY, tpm12::TPM_CAP_PROP_PCR), &response, "firmware") !=
          tpm12::TPM_SUCCESS ||
      !tpm12::ParseCapabilityValue(response, &pcrs) || pcrs < kPcrCount)
    return false;
  if (Run(tpm12::GetCapabilityCommand(tpm12::TPM_CAP_PROPERTY, tpm12::TPM_CAP_PROP_INPUT_BUFFER), &response,
          "firmware") != tpm12::TPM_SUCCESS ||
      !tpm12::ParseCapabilityValue(response, &identity_.maxCommandSize))
    return false;
  identity_.maxResponseSize = identity_.maxCommandSize;
  tpm12::TPM_CAP_VERSION_INFO info;
  if (Run(tpm12::GetCapabilityCommand(tpm12::TPM_CAP_VERSION_VAL), &response, "firmware") != tpm12::TPM_SUCCESS ||
      !tpm12::ParseCapability(response, &version) || version.size() < sizeof info)
    return false;
  std::memcpy(&info, version.data(), sizeof info);
  if (info.tag.Get() != tpm12::TPM_TAG_CAP_VERSION_INFO || info.major != 1 || info.minor != 2) return false;
  identity_.firmwareVersion1 = static_cast<uint32_t>(info.revMajor) << 8 | info.revMinor;
  identity_.vendor = tpm2::PropertyCharacters(static_cast<uint32_t>(info.tpmVendorID[0]) << 24 |
                                              static_cast<uint32_t>(info.tpmVendorID[1]) << 16 |
                                              static_cast<uint32_t>(info.tpmVendorID[2]) << 8 | info.tpmVendorID[3]);
  identity_.level = info.specLevel.Get();
  identity_.errataRevision = info.errataRev;
  if (Run(tpm12::GetCapabilityCommand(tpm12::TPM_CAP_FLAG, tpm12::TPM_CAP_FLAG_PERMANENT), &response, "firmware") !=
          tpm12::TPM_SUCCESS ||
      !tpm12::ParseCapability(response, &flags) || flags.size() <= tpm12::kPermanentFlagDeactivated)
    return false;
  identity_.deactivated = flags[tpm12::kPermanentFlagDeactivated] != 0;
  identity_.family = kFamily12;
  identity_.supportedBanks = identity_.activeBanks = EFI_TCG2_BOOT_HASH_ALG_SHA1;
  return true;
}

uint32_t Tpm::RequestBanks(TpmBanks banks, const std::string& agent) {
  if (!poweredOn_) PowerOn();
  if (IsTpm12() || !identity_.started) return tpm2::kMalformedResponse;
  std::vector<tpm2::PcrSelection> allocation;
  for (const TpmBankInfo& b : kTpmBankInfo)
    if (identity_.supportedBanks & b.bit) allocation.push_back({b.alg, (banks & b.bit) ? kAllPcrs : 0});
  std::vector<uint8_t> response;
  bool success = false;
  uint32_t rc = Run(tpm2::PcrAllocateCommand(allocation), &response, agent);
  if (rc == tpm2::TPM_RC_SUCCESS && (!tpm2::ParsePcrAllocate(response, &success) || !success))
    rc = tpm2::TPM_RC_FAILURE;  // the TPM could not allocate them
  bankRequest_ = {true, banks, rc};
  return rc;
}

bool Tpm::Extend(uint32_t pcr, const TpmDigests& digests, const std::string& agent) {
  std::vector<uint8_t> response;
  if (IsTpm12()) {
    // A firmware whose TPM did not start measures nothing into it.
    if (!identity_.started) return false;
    tpm12::Digest digest;
    std::memcpy(digest.data(), digests.sha1.data(), digest.size());
    return Run(tpm12::ExtendCommand(pcr, digest), &response, agent) == tpm12::TPM_SUCCESS;
  }
  std::vector<tpm2::TaggedHash> values;
  for (const TpmBankInfo& b : kTpmBankInfo)
    if (identity_.activeBanks & b.bit) values.push_back({b.alg, {digests.Of(b.alg), digests.Of(b.alg) + b.size}});
  return Run(tpm2::PcrExtendCommand(pcr, values), &response, agent) == tpm2::TPM_RC_SUCCESS;
}

bool Tpm::HashLogExtend(uint32_t pcr, uint32_t eventType, const void* hashData, size_t hashSize, const void* eventData,
                        size_t eventSize, const std::string& agent, const std::string& via) {
  if (pcr >= kPcrCount) return false;
  if (!poweredOn_) PowerOn();
  return LogExtend(pcr, eventType, TpmDigests::Of(hashData, hashSize, identity_.activeBanks), eventData, eventSize,
                   agent, via);
}

namespace {

// The record of one measurement, its data copied.
TpmEvent EventOf(uint32_t pcr, uint32_t eventType, const TpmDigests& digests, const void* eventData, size_t eventSize,
                 const std::string& agent, const std::string& via) {
  TpmEvent e;
  e.pcr = pcr;
  e.type = eventType;
  e.digests = digests;
  if (eventData != nullptr && eventSize != 0) {
    const auto* p = static_cast<const uint8_t*>(eventData);
    e.data.assign(p, p + eventSize);
  }
  e.agent = agent;
  e.via = via;
  return e;
}

}  // namespace

bool Tpm::LogExtend(uint32_t pcr, uint32_t eventType, const TpmDigests& digests, const void* eventData,
                    size_t eventSize, const std::string& agent, const std::string& via, bool log) {
  if (pcr >= kPcrCount) return false;
  if (!poweredOn_) PowerOn();
  if (!Extend(pcr, digests, agent)) return false;
  TpmEvent e = EventOf(pcr, eventType, digests, eventData, eventSize, agent, via);
  e.logged = log;
  events_.push_back(std::move(e));
  return true;
}

bool Tpm::LogOnly(uint32_t pcr, uint32_t eventType, const TpmDigests& digests, const void* eventData, size_t eventSize,
                  const std::string& agent, const std::string& via) {
  if (pcr >= kPcrCount) return false;
  if (!poweredOn_) PowerOn();
  TpmEvent e = EventOf(pcr, eventType, digests, eventData, eventSize, agent, via);
  e.extended = false;
  events_.push_back(std::move(e));
  return true;
}

bool Tpm::ReadPcrs(PcrBanks* pcrs, const std::string& agent) {
  *pcrs = {};
  if (!poweredOn_) PowerOn();
  if (!identity_.started) return false;  // the firmware knows no banks to read
  if (IsTpm12()) {
    for (uint32_t pcr = 0; pcr < kPcrCount; ++pcr) {
      std::vector<uint8_t> response;
      tpm12::Digest digest;
      if (Run(tpm12::PcrReadCommand(pcr), &response, agent) != tpm12::TPM_SUCCESS ||
          !tpm12::ParseDigest(response, &digest))
        return false;
      pcrs->Set(tpm2::TPM_ALG_SHA1, pcr, digest.data());
    }
    return true;
  }
  for (const TpmBankInfo& b : kTpmBankInfo) {
    if (!(identity_.activeBanks & b.bit)) continue;
    for (uint32_t first = 0; first < kPcrCount; first += tpm2::kPcrReadMaxDigests) {
      const uint32_t wanted = ((1u << tpm2::kPcrReadMaxDigests) - 1) << first & kAllPcrs;
      std::vector<uint8_t> response;
      std::vector<tpm2::PcrSelection> selection;
      std::vector<std::vector<uint8_t>> digests;
      if (Run(tpm2::PcrReadCommand({{b.alg, wanted}}), &response, agent) != tpm2::TPM_RC_SUCCESS ||
          !tpm2::ParsePcrRead(response, &selection, &digests) || selection.size() != 1 || selection[0].alg != b.alg)
        return false;
      // The digests follow the PCRs the TPM selected, from low to high.
      size_t next = 0;
      for (uint32_t pcr = 0; pcr < kPcrCount && next < digests.size(); ++pcr) {
        if (!(selection[0].pcrs & (1u << pcr))) continue;
        if (digests[next].size() != b.size) return false;
        pcrs->Set(b.alg, pcr, digests[next++].data());
      }
    }
  }
  return true;
}

std::vector<uint8_t> Tpm::Pcr(uint16_t alg, uint32_t pcr) {
  const TpmBankInfo* bank = TpmBankOf(alg);
  std::vector<uint8_t> value(bank ? bank->size : 0, 0);
  if (bank == nullptr || pcr >= kPcrCount) return value;
  if (!poweredOn_) PowerOn();
  if (!(identity_.activeBanks & bank->bit)) return value;
  std::vector<uint8_t> response;
  if (IsTpm12()) {
    tpm12::Digest digest;
    if (Run(tpm12::PcrReadCommand(pcr), &response, "firmware") == tpm12::TPM_SUCCESS &&
        tpm12::ParseDigest(response, &digest))
      value.assign(digest.begin(), digest.end());
    return value;
  }
  std::vector<tpm2::PcrSelection> selection;
  std::vector<std::vector<uint8_t>> digests;
  if (Run(tpm2::PcrReadCommand({{alg, 1u << pcr}}), &response, "firmware") == tpm2::TPM_RC_SUCCESS &&
      tpm2::ParsePcrRead(response, &selection, &digests) && digests.size() == 1 && digests[0].size() == bank->size)
    value = digests[0];
  return value;
}

Sha1Digest Tpm::Sha1Pcr(uint32_t pcr) {
  Sha1Digest d{};
  const std::vector<uint8_t> v = Pcr(tpm2::TPM_ALG_SHA1, pcr);
  std::memcpy(d.data(), v.data(), d.size());
  return d;
}

Sha256Digest Tpm::Sha256Pcr(uint32_t pcr) {
  Sha256Digest d{};
  const std::vector<uint8_t> v = Pcr(tpm2::TPM_ALG_SHA256, pcr);
  std::memcpy(d.data(), v.data(), d.size());
  return d;
}

std::vector<uint8_t> Tpm::EventLog(size_t* lastEntry) const {
  std::vector<uint8_t> log;
  if (IsTpm12()) {
    // TCG_PCR_EVENT records: PCR, type, the SHA-1 digest, the event data's size and the data.
    size_t last = 0;
    for (const TpmEvent& e : events_) {
      if (!e.logged) continue;
      last = log.size();
      Put32(log, e.pcr);
      Put32(log, e.type);
      PutBytes(log, e.digests.sha1.data(), SHA1_DIGEST_SIZE);
      Put32(log, static_cast<uint32_t>(e.data.size()));
      PutBytes(log, e.data.data(), e.data.size());
    }
    static_assert(offsetof(TCG_PCR_EVENT, EventSize) == 8 + SHA1_DIGEST_SIZE);
    if (lastEntry != nullptr) *lastEntry = last;
    return log;
  }
  std::vector<const TpmBankInfo*> banks;
  for (const TpmBankInfo& b : kTpmBankInfo)
    if (identity_.activeBanks & b.bit) banks.push_back(&b);
  // The Spec ID event, in the SHA-1 form of a TCG 1.2 event, tells a reader the banks that follow:
  // the fixed part of TCG_EfiSpecIDEventStruct, one size entry per bank, no vendor information.
  std::vector<uint8_t> spec;
  PutBytes(spec, kSpecIdSignature, sizeof kSpecIdSignature);
  Put32(spec, 0);     // platformClass: client
  spec.push_back(0);  // specVersionMinor
  spec.push_back(2);  // specVersionMajor
  spec.push_back(kSpecErrata);
  spec.push_back(kUintnSize64);
  Put32(spec, static_cast<uint32_t>(banks.size()));
  static_assert(offsetof(TCG_EfiSpecIDEventStruct, digestSizes) == 28);
  for (const TpmBankInfo* b : banks) {
    Put16(spec, b->alg);
    Put16(spec, static_cast<uint16_t>(b->size));
  }
  spec.push_back(0);  // vendorInfoSize
  Put32(log, 0);      // PCR 0
  Put32(log, EV_NO_ACTION);
  log.insert(log.end(), SHA1_DIGEST_SIZE, 0);
  Put32(log, static_cast<uint32_t>(spec.size()));
  PutBytes(log, spec.data(), spec.size());
  size_t last = 0;

  for (const TpmEvent& e : events_) {
    if (!e.logged) continue;
    last = log.size();
    Put32(log, e.pcr);
    Put32(log, e.type);
    Put32(log, static_cast<uint32_t>(banks.size()));
    for (const TpmBankInfo* b : banks) {
      Put16(log, b->alg);
      PutBytes(log, e.digests.Of(b->alg), b->size);
    }
    Put32(log, static_cast<uint32_t>(e.data.size()));
    PutBytes(log, e.data.data(), e.data.size());
  }
  if (lastEntry != nullptr) *lastEntry = last;
  return log;
}

namespace {

// Whether the log opens with the Spec ID event of a crypto-agile log.
bool OpensWithSpecId(const std::vector<uint8_t>& log) {
  constexpr size_t kSignatureAt = TCG_PCR_EVENT_HEADER_SIZE;
  if (log.size() < kSignatureAt + sizeof kSpecIdSignature) return false;
  uint32_t type = 0;
  std::memcpy(&type, log.data() + offsetof(TCG_PCR_EVENT, EventType), 4);
  return type == EV_NO_ACTION && std::memcmp(log.data() + kSignatureAt, kSpecIdSignature, sizeof kSpecIdSignature) == 0;
}

// A TCG 1.2 log: each record's SHA-1 digest into its PCR, EV_NO_ACTION events left out.
bool ReplaySha1Log(const std::vector<uint8_t>& log, PcrBanks* pcrs) {
  Reader r{log};
  while (r.ok && r.at < log.size()) {
    const uint32_t pcr = r.Get(4);
    const uint32_t type = r.Get(4);
    const uint8_t* digest = r.Take(SHA1_DIGEST_SIZE);
    r.Take(r.Get(4));
    if (!r.ok || pcr >= Tpm::kPcrCount) return false;
    if (type == EV_NO_ACTION) continue;
    Sha1Digest& value = pcrs->sha1[pcr];
    Hash(tpm2::TPM_ALG_SHA1, value.data(), value.size(), digest, SHA1_DIGEST_SIZE, value.data());
  }
  return r.ok;
}

}  // namespace

bool Tpm::Replay(const std::vector<uint8_t>& log, PcrBanks* pcrs) {
  *pcrs = {};
  if (!OpensWithSpecId(log)) return ReplaySha1Log(log, pcrs);
  Reader r{log};
  // Spec ID event: PCR 0, EV_NO_ACTION, 20-byte digest, then the structure with the banks.
  r.Get(4);
  const uint32_t firstType = r.Get(4);
  r.Take(SHA1_DIGEST_SIZE);
  const uint32_t specSize = r.Get(4);
  const uint8_t* spec = r.Take(specSize);
  if (!r.ok || firstType != EV_NO_ACTION || specSize < 29 || std::memcmp(spec, kSpecIdSignature, 16) != 0) return false;
  uint32_t algorithms = 0;
  std::memcpy(&algorithms, spec + 24, 4);
  if (specSize < 28 + 4ull * algorithms + 1) return false;
  std::map<uint16_t, uint16_t> sizes;
  for (uint32_t i = 0; i < algorithms; ++i) {
    uint16_t id = 0, size = 0;
    std::memcpy(&id, spec + 28 + 4 * i, 2);
    std::memcpy(&size, spec + 30 + 4 * i, 2);
    sizes[id] = size;
  }
  std::map<uint16_t, std::map<uint32_t, std::vector<uint8_t>>> values;  // by bank, by PCR
  while (r.ok && r.at < log.size()) {
    const uint32_t pcr = r.Get(4);
    const uint32_t type = r.Get(4);
    const uint32_t count = r.Get(4);
    std::vector<std::pair<uint16_t, const uint8_t*>> digests;
    for (uint32_t i = 0; r.ok && i < count; ++i) {
      const uint16_t alg = static_cast<uint16_t>(r.Get(2));
      auto it = sizes.find(alg);
      if (it == sizes.end()) return false;
      digests.push_back({alg, r.Take(it->second)});
    }
    const uint32_t size = r.Get(4);
    r.Take(size);
    if (!r.ok || pcr >= kPcrCount) return false;
    if (type == EV_NO_ACTION) continue;  // not extended
    for (const auto& [alg, digest] : digests) {
      const TpmBankInfo* bank = TpmBankOf(alg);
      if (bank == nullptr || sizes[alg] != bank->size) continue;
      std::vector<uint8_t>& value = values[alg][pcr];
      if (value.empty()) value.resize(bank->size);
      Hash(alg, value.data(), value.size(), digest, bank->size, value.data());
    }
  }
  for (const auto& [alg, bank] : values)
    for (const auto& [pcr, value] : bank) pcrs->Set(alg, pcr, value.data());
  return r.ok;
}

std::string DigestText(const uint8_t* digest, size_t size) { return "0x" + HexDigits(digest, size); }

}  // namespace emu
