// The drivers' ways into the platform's TPM: EFI_TCG2_PROTOCOL and, as older firmware provides it,
// EFI_TCG_PROTOCOL (TCG 1.2). Each is installed or not by the board and can be told to fail its
// HashLogExtendEvent; every call is recorded with the component that made it.
//
// TCG2 HashLogExtendEvent checks the event (header size 14, header version 1, PCR 0-23, Size
// covering the header), hashes the data in every bank, extends with TPM2_PCR_Extend and logs
// through Tpm (EXTEND_ONLY: extend without logging; PE_COFF_IMAGE is not supported by this TPM's
// firmware: EFI_UNSUPPORTED); a TPM that refuses the extend gives EFI_DEVICE_ERROR, nothing logged.
// GetCapability and GetActivePcrBanks report what the TPM answered to TPM2_GetCapability at
// power-on; SubmitCommand passes a command buffer to the TPM and returns its response;
// SetActivePcrBanks allocates banks for the next boot with TPM2_PCR_Allocate (Tpm::RequestBanks)
// and GetResultOfSetActivePcrBanks reports the TPM's answer to it.
// EFI_TCG_PROTOCOL (TCG EFI Protocol 1.22 section 6) over a TPM 1.2: StatusCheck reports the
// TPM's presence and its deactivated flag and points at the TCG 1.2 log; HashAll gives the SHA-1
// digest; LogEvent logs the caller's event without extending; PassThroughToTpm passes a TPM 1.2
// command buffer; HashLogExtendEvent accepts SHA-1 only, writes the digest into the caller's
// event, extends with TPM_Extend and logs (EFI_DEVICE_ERROR, nothing logged, when the TPM refuses).
// Over a TPM 2.0 (a board that installs both protocols) HashLogExtendEvent extends every bank of
// the TPM 2.0 and logs into the crypto-agile log; StatusCheck names no log; LogEvent and
// PassThroughToTpm are not supported there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services/tpm.h"
#include "support/uefi/tcg.h"
#include "support/uefi/tcg2.h"

namespace emu {

class Core;

struct TcgCall {
  std::string agent;
  std::string protocol;  // "EFI_TCG2_PROTOCOL" or "EFI_TCG_PROTOCOL"
  std::string member;
  uint64_t flags = 0;  // TCG2 flags; TCG 1.2: the algorithm
  uint32_t pcr = 0;
  uint32_t eventType = 0;
  std::vector<uint8_t> eventData;
  std::vector<uint8_t> hashedData;
  EFI_STATUS status = EFI_SUCCESS;
};

class Tcg2Protocol {
 public:
  explicit Tcg2Protocol(Tpm& tpm);
  Tcg2Protocol(const Tcg2Protocol&) = delete;
  Tcg2Protocol& operator=(const Tcg2Protocol&) = delete;

  // A new boot: no calls, no failure; installed on a new handle.
  void Install(Core& core);
  EFI_TCG2_PROTOCOL* Protocol() { return &interface_.protocol; }
  const std::vector<TcgCall>& Calls() const { return calls_; }
  // Knob: every HashLogExtendEvent returns `status` and measures nothing (EFI_SUCCESS: normal).
  void FailHashLogExtend(EFI_STATUS status) { failure_ = status; }

 private:
  struct Interface {
    EFI_TCG2_PROTOCOL protocol;  // first: the drivers' pointer is the interface's
    Tcg2Protocol* owner;
  };
  static Tcg2Protocol* OwnerOf(EFI_TCG2_PROTOCOL* This);
  static EFI_STATUS EFIAPI GetCapability(EFI_TCG2_PROTOCOL* This, EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability);
  static EFI_STATUS EFIAPI GetEventLog(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT format,
                                       EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* lastEntry,
                                       BOOLEAN* truncated);
  static EFI_STATUS EFIAPI HashLogExtendEvent(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EXTEND_FLAGS flags,
                                              EFI_PHYSICAL_ADDRESS data, UINT64 dataSize, EFI_TCG2_EVENT* event);
  static EFI_STATUS EFIAPI SubmitCommand(EFI_TCG2_PROTOCOL* This, UINT32, UINT8*, UINT32, UINT8*);
  static EFI_STATUS EFIAPI GetActivePcrBanks(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_ALGORITHM_BITMAP* banks);
  static EFI_STATUS EFIAPI SetActivePcrBanks(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_ALGORITHM_BITMAP banks);
  static EFI_STATUS EFIAPI GetResultOfSetActivePcrBanks(EFI_TCG2_PROTOCOL* This, UINT32* present, UINT32* response);
  EFI_STATUS Record(TcgCall call, const void* returnAddress);

  Interface interface_;
  Tpm& tpm_;
  Core* core_ = nullptr;
  std::vector<TcgCall> calls_;
  EFI_STATUS failure_ = EFI_SUCCESS;
  std::vector<uint8_t> logCopy_;  // what GetEventLog points at
};

class TcgProtocol {
 public:
  explicit TcgProtocol(Tpm& tpm);
  TcgProtocol(const TcgProtocol&) = delete;
  TcgProtocol& operator=(const TcgProtocol&) = delete;

  void Install(Core& core);
  EFI_TCG_PROTOCOL* Protocol() { return &interface_.protocol; }
  const std::vector<TcgCall>& Calls() const { return calls_; }
  void FailHashLogExtend(EFI_STATUS status) { failure_ = status; }

 private:
  struct Interface {
    EFI_TCG_PROTOCOL protocol;
    TcgProtocol* owner;
  };
  static TcgProtocol* OwnerOf(EFI_TCG_PROTOCOL* This);
  static EFI_STATUS EFIAPI StatusCheck(EFI_TCG_PROTOCOL* This, TCG_EFI_BOOT_SERVICE_CAPABILITY* capability,
                                       UINT32* features, EFI_PHYSICAL_ADDRESS* location,
                                       EFI_PHYSICAL_ADDRESS* lastEntry);
  static EFI_STATUS EFIAPI HashAll(EFI_TCG_PROTOCOL* This, UINT8* data, UINT64 size, TCG_ALGORITHM_ID algorithm,
                                   UINT64* hashedSize, UINT8** result);
  static EFI_STATUS EFIAPI LogEvent(EFI_TCG_PROTOCOL* This, TCG_PCR_EVENT* event, UINT32* number, UINT32 flags);
  static EFI_STATUS EFIAPI PassThroughToTpm(EFI_TCG_PROTOCOL* This, UINT32, UINT8*, UINT32, UINT8*);
  static EFI_STATUS EFIAPI HashLogExtendEvent(EFI_TCG_PROTOCOL* This, EFI_PHYSICAL_ADDRESS data, UINT64 size,
                                              TCG_ALGORITHM_ID algorithm, TCG_PCR_EVENT* event, UINT32* number,
                                              EFI_PHYSICAL_ADDRESS* lastEntry);
  EFI_STATUS Record(TcgCall call, const void* returnAddress);

  Interface interface_;
  Tpm& tpm_;
  Core* core_ = nullptr;
  std::vector<TcgCall> calls_;
  EFI_STATUS failure_ = EFI_SUCCESS;
  std::vector<uint8_t> lastEntry_;  // the last event in TCG 1.2 form, where EventLogLastEntry points
  std::vector<uint8_t> logCopy_;    // over a TPM 1.2: what StatusCheck points at
  uint32_t eventNumber_ = 0;
};

}  // namespace emu
