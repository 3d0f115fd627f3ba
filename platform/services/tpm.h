// The platform's TPM 2.0: a SHA-1 and a SHA-256 PCR bank of 24 PCRs each, extended for real
// (libcrypto), and the firmware's one TPM event log in the crypto-agile format of the TCG PC
// Client Platform Firmware Profile: a Spec ID event (SHA-1 form, EV_NO_ACTION, PCR 0) naming the
// two banks, then one TCG_PCR_EVENT2 record per logged measurement with both digests.
//
// This is the measurement path every emulated component shares. The TCG2 and TCG 1.2 protocol
// front-ends (tcg_protocols.h) call it for the drivers; another emulated service measures with
//
//   if (Tpm* tpm = Tpm::Active())
//     tpm->HashLogExtend(4, EV_EFI_BOOT_SERVICES_DRIVER, image, imageSize,     // hashed in both banks
//                        eventData, eventDataSize, "ImageSecurityDxe", "measurement service");
//   tpm->LogExtend(5, EV_EFI_GPT_EVENT, TpmDigests{sha1, sha256}, ...);          // digests of its own
//
// Both return false (nothing extended, nothing logged) for a PCR above 23. The event log bytes
// (EventLog) are what an operating system reads from the firmware and what `tpm2_eventlog`
// decodes; Replay recomputes the PCRs from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;

struct TpmDigests {
  Sha1Digest sha1{};
  Sha256Digest sha256{};
  // The digests of `size` bytes at `data` in both banks.
  static TpmDigests Of(const void* data, size_t size);
  bool operator==(const TpmDigests&) const = default;
};

// One measurement as the TPM received it.
struct TpmEvent {
  uint32_t pcr = 0;
  uint32_t type = 0;  // TCG_EVENTTYPE
  TpmDigests digests;
  std::vector<uint8_t> data;  // the event data logged
  bool logged = true;         // false: extended only (EFI_TCG2_EXTEND_ONLY)
  std::string agent;          // the component that measured
  std::string via;            // the interface it used ("EFI_TCG2_PROTOCOL", "EFI_TCG_PROTOCOL", ...)
};

// PCR values by index, of one bank.
struct PcrBanks {
  std::map<uint32_t, Sha1Digest> sha1;
  std::map<uint32_t, Sha256Digest> sha256;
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

  // TPM reset of a new boot: every PCR zero, the log only its Spec ID event; becomes the active TPM.
  void PowerOn();

  // Hashes `hashSize` bytes at `hashData` in both banks, extends PCR `pcr` with the digests and
  // logs the event with `eventSize` bytes of event data.
  bool HashLogExtend(uint32_t pcr, uint32_t eventType, const void* hashData, size_t hashSize, const void* eventData,
                     size_t eventSize, const std::string& agent, const std::string& via);
  // Extends PCR `pcr` with digests the caller computed and, when `log`, logs the event.
  bool LogExtend(uint32_t pcr, uint32_t eventType, const TpmDigests& digests, const void* eventData,
                 size_t eventSize, const std::string& agent, const std::string& via, bool log = true);

  const Sha1Digest& Sha1Pcr(uint32_t pcr) const { return sha1_.at(pcr); }
  const Sha256Digest& Sha256Pcr(uint32_t pcr) const { return sha256_.at(pcr); }
  // Every measurement of this boot, logged or not, in order.
  const std::vector<TpmEvent>& Events() const { return events_; }

  // The event log as the firmware keeps it in memory.
  std::vector<uint8_t> EventLog() const;
  // The PCRs a verifier obtains by replaying a crypto-agile log from zero, for the PCRs it names.
  // False when the log is not well formed (truncated record, unknown algorithm, missing Spec ID).
  static bool Replay(const std::vector<uint8_t>& log, PcrBanks* pcrs);

 private:
  std::array<Sha1Digest, kPcrCount> sha1_{};
  std::array<Sha256Digest, kPcrCount> sha256_{};
  std::vector<TpmEvent> events_;
};

// "0x" and the digest in lower-case hexadecimal, as tpm2_eventlog prints PCR values.
std::string DigestText(const uint8_t* digest, size_t size);

}  // namespace emu
