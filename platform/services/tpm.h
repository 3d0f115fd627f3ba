// The platform's TPM: the TCG reference implementation (reference_tpm.h), a TPM 2.0 or a TPM 1.2,
// behind a firmware that talks to it only in command buffers of its family (tpm2_commands.h,
// tpm12_commands.h), and the firmware's one TPM event log.
//
// A TPM 2.0 keeps the crypto-agile log of the TCG PC Client Platform Firmware Profile: a Spec ID
// event (SHA-1 form, EV_NO_ACTION, PCR 0) naming the active banks, then one TCG_PCR_EVENT2 record
// per logged measurement with a digest for each active bank. Each power-on is _TPM_Init and
// TPM2_Startup(CLEAR); the first one of a TPM (until one succeeds) also allocates the board's PCR
// banks with TPM2_PCR_Allocate and resets the TPM for the allocation to take effect.
// Then the firmware asks the TPM for its PCR banks and fixed properties (TPM2_GetCapability) and
// keeps the answers (Identity). RequestBanks allocates other banks for the next power-on.
//
// A TPM 1.2 has one SHA-1 bank and keeps the TCG 1.2 log that EFI_TCG_PROTOCOL's StatusCheck hands
// out (TCG EFI Protocol 1.22 section 6): TCG_PCR_EVENT records only, no Spec ID event. Each
// power-on is TPM_Init, TPM_Startup(ST_CLEAR) and TPM_ContinueSelfTest; the firmware reads the
// manufacturer, the version, the PCR count, the input buffer size and the permanent flags with
// TPM_GetCapability. Extends are TPM_Extend, reads TPM_PcrRead.
//
// The non-volatile memory is the TPM's own and stays with this object across power-ons, as the
// board keeps it across boots.
//
// This is the measurement path every emulated component shares. The TCG2 and TCG 1.2 protocol
// front-ends (tcg_protocols.h) call it for the drivers; another emulated service measures with
//
//   if (Tpm* tpm = Tpm::Active())
//     tpm->HashLogExtend(4, EV_EFI_BOOT_SERVICES_DRIVER, image, imageSize,     // hashed in every bank
//                        eventData, eventDataSize, "ImageSecurityDxe", "measurement service");
//   tpm->LogExtend(5, EV_EFI_GPT_EVENT, digests, ...);                           // digests of its own
//
// Both extend (TPM2_PCR_Extend or TPM_Extend) and log only when the TPM answered success; they
// return false (nothing logged) for a PCR above 23 or a TPM that refused. The event log bytes
// (EventLog) are what an operating system reads from the firmware and what `tpm2_eventlog`
// decodes; Replay recomputes the PCRs from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/reference_tpm.h"
#include "support/uefi/tcg2.h"

namespace emu {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;
using Sha384Digest = std::array<uint8_t, 48>;
using Sha512Digest = std::array<uint8_t, 64>;

// A set of PCR banks, in the bits of EFI_TCG2_BOOT_HASH_ALG_*.
using TpmBanks = EFI_TCG2_EVENT_ALGORITHM_BITMAP;
inline constexpr TpmBanks kTpmBanksSha1Sha256 = EFI_TCG2_BOOT_HASH_ALG_SHA1 | EFI_TCG2_BOOT_HASH_ALG_SHA256;
inline constexpr TpmBanks kTpmAllBanks =
    kTpmBanksSha1Sha256 | EFI_TCG2_BOOT_HASH_ALG_SHA384 | EFI_TCG2_BOOT_HASH_ALG_SHA512;

// One bank this platform knows: its bit, TPM_ALG_ID and digest size, in TPM_ALG_ID order.
struct TpmBankInfo {
  TpmBanks bit;
  uint16_t alg;
  size_t size;
  const char* name;     // "SHA-1", as board files and the report name it
  const char* logName;  // "sha1", as tpm2_eventlog names it
};
extern const TpmBankInfo kTpmBankInfo[4];
const TpmBankInfo* TpmBankOf(uint16_t alg);

struct TpmDigests {
  Sha1Digest sha1{};
  Sha256Digest sha256{};
  Sha384Digest sha384{};
  Sha512Digest sha512{};
  // The digests of `size` bytes at `data` in the banks (the others stay zero).
  static TpmDigests Of(const void* data, size_t size, TpmBanks banks = kTpmAllBanks);
  // The digest of a bank by its TPM_ALG_ID (null: not a bank).
  const uint8_t* Of(uint16_t alg) const;
  uint8_t* Of(uint16_t alg);
  bool operator==(const TpmDigests&) const = default;
};

// One measurement as the TPM received it.
struct TpmEvent {
  uint32_t pcr = 0;
  uint32_t type = 0;  // TCG_EVENTTYPE
  TpmDigests digests;
  std::vector<uint8_t> data;  // the event data logged
  bool logged = true;         // false: extended only (EFI_TCG2_EXTEND_ONLY)
  bool extended = true;       // false: logged only (the TCG 1.2 LogEvent)
  std::string agent;          // the component that measured
  std::string via;            // the interface it used ("EFI_TCG2_PROTOCOL", "EFI_TCG_PROTOCOL", ...)
};

// A TPM command that did not succeed: its code and the TPM's answer.
struct TpmFailedCommand {
  uint32_t commandCode = 0;
  uint32_t responseCode = 0;  // tpm2::kMalformedResponse: the TPM gave no answer
  std::string agent;          // who sent it ("firmware" for the platform's own commands)
};

// PCR values by index, of each bank.
struct PcrBanks {
  std::map<uint32_t, Sha1Digest> sha1;
  std::map<uint32_t, Sha256Digest> sha256;
  std::map<uint32_t, Sha384Digest> sha384;
  std::map<uint32_t, Sha512Digest> sha512;
  // The bank's values as bytes, by PCR.
  std::map<uint32_t, std::vector<uint8_t>> Bank(uint16_t alg) const;
  void Set(uint16_t alg, uint32_t pcr, const uint8_t* digest);
};

// What the firmware learnt of the TPM at power-on (TPM2_GetCapability).
struct TpmIdentity {
  bool started = false;                                 // TPM2_Startup succeeded
  TpmBanks supportedBanks{0};                           // banks the TPM implements
  TpmBanks activeBanks{0};                              // banks with PCRs allocated
  uint32_t manufacturer = 0;                            // TPM_PT_MANUFACTURER: four characters, first in the high byte
  std::string vendor;                                   // TPM_PT_VENDOR_STRING_1 .. 4
  uint32_t firmwareVersion1 = 0, firmwareVersion2 = 0;  // TPM 1.2: revMajor and revMinor in the first
  uint32_t family = 0;                                  // TPM_PT_FAMILY_INDICATOR
  uint32_t revision = 0;                                // TPM_PT_REVISION
  uint32_t maxCommandSize = 0, maxResponseSize = 0;
  bool deactivated = false;                // TPM 1.2: the permanent flag `deactivated`
  uint32_t level = 0, errataRevision = 0;  // TPM 1.2: specLevel and errataRev of TPM_CAP_VERSION_INFO
};

// How a TPM misbehaves from its n-th command of a boot on.
enum class TpmFailure : uint8_t {
  kNone,
  kError,        // every command answers `failureCode`
  kFailureMode,  // TPM_RC_FAILURE, but TPM2_GetCapability and TPM2_GetTestResult still answer
};

struct TpmConfig {
  TpmBanks banks = kTpmBanksSha1Sha256;  // allocated at the first power-on (a TPM 1.2: SHA-1 only)
  TpmFailure failure = TpmFailure::kNone;
  uint32_t failFromCommand = 1;  // 1: the first command of each boot (TPM2_Startup, TPM_Startup)
  uint32_t failureCode = 0;      // 0: the family's own (TPM_RC_FAILURE, TPM_FAIL)
  TpmFamily family = TpmFamily::k20;
};

// The outcome of the last request for other PCR banks (the TCG2 SetActivePcrBanks).
struct TpmBankRequest {
  bool present = false;   // a request was made
  TpmBanks banks{0};      // the banks asked for
  uint32_t response = 0;  // the TPM's answer to TPM2_PCR_Allocate (0: allocated for the next boot)
};

class Tpm {
 public:
  static constexpr uint32_t kPcrCount = 24;

  Tpm();
  ~Tpm();
  Tpm(const Tpm&) = delete;
  Tpm& operator=(const Tpm&) = delete;
  // The TPM most recently powered on and still alive, or null (a board without a TPM).
  static Tpm* Active();

  // Takes effect at the next PowerOn (the banks: at the first).
  void Configure(const TpmConfig& config) { config_ = config; }
  const TpmConfig& Config() const { return config_; }

  // A new boot: _TPM_Init and TPM2_Startup(CLEAR) (a TPM 1.2: TPM_Init, TPM_Startup(ST_CLEAR)),
  // the log empty but for a TPM 2.0's Spec ID event; becomes the active TPM.
  void PowerOn();
  const TpmIdentity& Identity() const { return identity_; }
  // The family of the TPM powered on last (the configured one before the first power-on).
  TpmFamily Family() const { return poweredOn_ ? reference_->Family() : config_.family; }
  bool IsTpm12() const { return Family() == TpmFamily::k12; }

  // TPM 2.0: allocates `banks` (a subset of the supported banks) with TPM2_PCR_Allocate for the
  // next power-on; this boot's banks stay. The TPM's answer, 0 for an allocation that will take
  // effect; tpm2::kMalformedResponse for a TPM 1.2 or a TPM that did not start.
  uint32_t RequestBanks(TpmBanks banks, const std::string& agent);
  // The last request, kept across power-ons.
  const TpmBankRequest& BankRequest() const { return bankRequest_; }

  // One command buffer to the TPM, as a firmware's TPM driver passes it: the response, or a
  // response of only a header when the TPM gave none. `agent` is kept with a failure.
  std::vector<uint8_t> Submit(const std::vector<uint8_t>& command, const std::string& agent = "firmware");
  // Commands that did not succeed this boot, in order.
  const std::vector<TpmFailedCommand>& FailedCommands() const { return failed_; }
  // Commands sent this boot.
  uint32_t CommandCount() const { return commands_; }

  // Hashes `hashSize` bytes at `hashData` in every active bank, extends PCR `pcr` with the digests
  // and logs the event with `eventSize` bytes of event data.
  bool HashLogExtend(uint32_t pcr, uint32_t eventType, const void* hashData, size_t hashSize, const void* eventData,
                     size_t eventSize, const std::string& agent, const std::string& via);
  // Extends PCR `pcr` with digests the caller computed and, when `log`, logs the event.
  bool LogExtend(uint32_t pcr, uint32_t eventType, const TpmDigests& digests, const void* eventData, size_t eventSize,
                 const std::string& agent, const std::string& via, bool log = true);
  // Logs an event with the caller's digests and extends nothing (the TCG 1.2 LogEvent).
  bool LogOnly(uint32_t pcr, uint32_t eventType, const TpmDigests& digests, const void* eventData, size_t eventSize,
               const std::string& agent, const std::string& via);

  // TPM2_PCR_Read of every PCR of every active bank; false when the TPM refused or did not start.
  bool ReadPcrs(PcrBanks* pcrs, const std::string& agent = "firmware");
  // One PCR of a bank by TPM2_PCR_Read (zero when the TPM refused or the bank is not active).
  Sha1Digest Sha1Pcr(uint32_t pcr);
  Sha256Digest Sha256Pcr(uint32_t pcr);
  std::vector<uint8_t> Pcr(uint16_t alg, uint32_t pcr);
  // Every measurement of this boot, logged or not, in order.
  const std::vector<TpmEvent>& Events() const { return events_; }

  // The event log as the firmware keeps it in memory (crypto-agile for a TPM 2.0, TCG 1.2 for a
  // TPM 1.2); `lastEntry`: the offset of its last record (0 for an empty TCG 1.2 log).
  std::vector<uint8_t> EventLog(size_t* lastEntry = nullptr) const;
  // The PCRs a verifier obtains by replaying a log from zero, for the PCRs it names: a
  // crypto-agile log when it opens with the Spec ID event, else a TCG 1.2 log (SHA-1 bank only).
  // False when the log is not well formed (truncated record, unknown algorithm, PCR above 23).
  static bool Replay(const std::vector<uint8_t>& log, PcrBanks* pcrs);

  // The TPM's non-volatile memory (empty before the first power-on).
  const ReferenceTpm& Reference() const { return *reference_; }

 private:
  bool Startup();
  bool ReadIdentity();
  bool AllocateBanks();
  void PowerOn12();
  bool ReadIdentity12();
  bool Extend(uint32_t pcr, const TpmDigests& digests, const std::string& agent);
  uint32_t Run(const std::vector<uint8_t>& command, std::vector<uint8_t>* response, const std::string& agent);

  TpmConfig config_;
  std::unique_ptr<ReferenceTpm> reference_;
  TpmIdentity identity_;
  std::vector<TpmEvent> events_;
  std::vector<TpmFailedCommand> failed_;
  uint32_t commands_ = 0;
  bool poweredOn_ = false;
  bool banksProvisioned_ = false;  // the board's banks were allocated (or already active) once
  TpmBankRequest bankRequest_;
};

// "0x" and the digest in lower-case hexadecimal, as tpm2_eventlog prints PCR values.
std::string DigestText(const uint8_t* digest, size_t size);

}  // namespace emu
