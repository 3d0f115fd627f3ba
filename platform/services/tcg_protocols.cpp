#include "platform/services/tcg_protocols.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/services/tpm2_commands.h"
#include "platform/text/published_guids.h"

namespace emu {
namespace {

constexpr uint32_t kMaxEventData = 0x10000;  // larger events are refused as out of resources
constexpr const char* kTcg2 = "EFI_TCG2_PROTOCOL";
constexpr const char* kTcg = "EFI_TCG_PROTOCOL";

// Copies the caller's memory, so that a recorded call stays readable after the caller reuses its
// buffer. Null or zero size gives an empty vector and nothing is read.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
  if (data == nullptr || size == 0) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  return {p, p + size};
}

// The address is a plain pointer of this process held in an integer; the step through uintptr_t
// brings it to pointer width before the cast.
const void* AsPointer(EFI_PHYSICAL_ADDRESS address) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

}  // namespace

// EFI_TCG2_PROTOCOL ------------------------------------------------------------------------------

Tcg2Protocol::Tcg2Protocol(Tpm& tpm) : tpm_(tpm) {
  // The entries are assigned by position, so their order must follow the member order of
  // EFI_TCG2_PROTOCOL.
  interface_.protocol = {GetCapability,     GetEventLog,       HashLogExtendEvent,          SubmitCommand,
                         GetActivePcrBanks, SetActivePcrBanks, GetResultOfSetActivePcrBanks};
  // The static entry points find the object through this pointer. It holds the object's address,
  // which is why the class cannot be copied.
  interface_.owner = this;
}

void Tcg2Protocol::Install(Core& core) {
  core_ = &core;
  calls_.clear();
  failure_ = EFI_SUCCESS;
  core.InstallProtocol(nullptr, published::EFI_TCG2_PROTOCOL_GUID, &interface_.protocol);
}

// The cast works because protocol is the first member of Interface and so shares its address. Only
// a null pointer is detected: a copy of the table placed elsewhere would have no owner behind it.
Tcg2Protocol* Tcg2Protocol::OwnerOf(EFI_TCG2_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<Interface*>(This)->owner;
}

// The return address must be taken in the entry point itself; taken here it would lead back to the
// entry point and not to the driver. Without a Core, before Install, the agent is "platform".
EFI_STATUS Tcg2Protocol::Record(TcgCall call, const void* returnAddress) {
  call.agent = core_ ? core_->CallerAgent(returnAddress) : std::string("platform");
  call.protocol = kTcg2;
  // Read before the move below, after which the contents of call can no longer be relied on.
  const EFI_STATUS status = call.status;
  calls_.push_back(std::move(call));
  return status;
}

EFI_STATUS EFIAPI Tcg2Protocol::GetCapability(EFI_TCG2_PROTOCOL* This, EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability) {
  Tcg2Protocol* self = OwnerOf(This);
  TcgCall call{.member = "GetCapability"};
  if (self == nullptr || capability == nullptr)
    call.status = EFI_INVALID_PARAMETER;
  else if (capability->Size < sizeof *capability)
    call.status = EFI_BUFFER_TOO_SMALL;
  else {
    // What the TPM answered to TPM2_GetCapability at power-on; a TPM that did not start is
    // reported absent.
    const TpmIdentity& tpm = self->tpm_.Identity();
    *capability = {};
    capability->Size = sizeof *capability;
    capability->StructureVersion = {1, 1};
    capability->ProtocolVersion = {1, 1};
    capability->HashAlgorithmBitmap = tpm.supportedBanks;
    capability->SupportedEventLogs = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
    capability->TPMPresentFlag = tpm.started ? 1 : 0;
    capability->MaxCommandSize = static_cast<UINT16>(tpm.maxCommandSize);
    capability->MaxResponseSize = static_cast<UINT16>(tpm.maxResponseSize);
    capability->ManufacturerID = tpm.manufacturer;
    capability->NumberOfPCRBanks = static_cast<UINT32>(__builtin_popcount(tpm.supportedBanks));
    capability->ActivePcrBanks = tpm.activeBanks;
  }
  return self ? self->Record(std::move(call), __builtin_return_address(0)) : call.status;
}

EFI_STATUS EFIAPI Tcg2Protocol::GetEventLog(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT format,
                                            EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* lastEntry,
                                            BOOLEAN* truncated) {
  Tcg2Protocol* self = OwnerOf(This);
  TcgCall call{.member = "GetEventLog", .flags = format};
  if (self == nullptr || location == nullptr || lastEntry == nullptr || truncated == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
  } else if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    call.status = EFI_INVALID_PARAMETER;  // only the crypto-agile log is kept
  } else {
    // A snapshot of the log as it stands; the last entry is the last record in it.
    size_t last = 0;
    self->logCopy_ = self->tpm_.EventLog(&last);
    const auto base = static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(self->logCopy_.data()));
    *location = base;
    *lastEntry = base + last;
    *truncated = 0;
  }
  return self ? self->Record(std::move(call), __builtin_return_address(0)) : call.status;
}

EFI_STATUS EFIAPI Tcg2Protocol::HashLogExtendEvent(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EXTEND_FLAGS flags,
                                                   EFI_PHYSICAL_ADDRESS data, UINT64 dataSize, EFI_TCG2_EVENT* event) {
  Tcg2Protocol* self = OwnerOf(This);
  TcgCall call{.member = "HashLogExtendEvent", .flags = flags};
  if (self == nullptr || event == nullptr || (data == 0 && dataSize != 0)) {
    call.status = EFI_INVALID_PARAMETER;
    return self ? self->Record(std::move(call), __builtin_return_address(0)) : call.status;
  }
  EFI_TCG2_EVENT_HEADER header;
  std::memcpy(&header, reinterpret_cast<const uint8_t*>(event) + offsetof(EFI_TCG2_EVENT, Header), sizeof header);
  uint32_t size = 0;
  std::memcpy(&size, event, sizeof size);
  call.pcr = header.PCRIndex;
  call.eventType = header.EventType;
  if (header.HeaderSize != sizeof(EFI_TCG2_EVENT_HEADER) || header.HeaderVersion != EFI_TCG2_EVENT_HEADER_VERSION ||
      header.PCRIndex >= Tpm::kPcrCount || size < sizeof(UINT32) + header.HeaderSize) {
    call.status = EFI_INVALID_PARAMETER;
    return self->Record(std::move(call), __builtin_return_address(0));
  }
  const uint32_t eventSize = size - static_cast<uint32_t>(sizeof(UINT32) + header.HeaderSize);
  if (eventSize > kMaxEventData || dataSize > (1ull << 32)) {
    call.status = EFI_OUT_OF_RESOURCES;
    return self->Record(std::move(call), __builtin_return_address(0));
  }
  call.eventData = Bytes(event->Event, eventSize);
  call.hashedData = Bytes(AsPointer(data), dataSize);
  if (flags & PE_COFF_IMAGE)
    call.status = EFI_UNSUPPORTED;
  else if (flags & ~(EFI_TCG2_EXTEND_ONLY))
    call.status = EFI_INVALID_PARAMETER;
  else if (self->failure_ != EFI_SUCCESS)
    call.status = self->failure_;
  if (call.status != EFI_SUCCESS) return self->Record(std::move(call), __builtin_return_address(0));

  const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
  // A TPM that refuses TPM2_PCR_Extend leaves the PCR and the log as they were.
  if (!self->tpm_.LogExtend(
          header.PCRIndex, header.EventType,
          TpmDigests::Of(call.hashedData.data(), call.hashedData.size(), self->tpm_.Identity().activeBanks),
          call.eventData.data(), call.eventData.size(), agent, kTcg2, (flags & EFI_TCG2_EXTEND_ONLY) == 0))
    call.status = EFI_DEVICE_ERROR;
  return self->Record(std::move(call), __builtin_return_address(0));
}

EFI_STATUS EFIAPI Tcg2Protocol::SubmitCommand(EFI_TCG2_PROTOCOL* This, UINT32 inputSize, UINT8* input,
                                              UINT32 outputSize, UINT8* output) {
  Tcg2Protocol* self = OwnerOf(This);
  TcgCall call{.member = "SubmitCommand"};
  if (self == nullptr || input == nullptr || output == nullptr || inputSize == 0) {
    call.status = EFI_INVALID_PARAMETER;
    return self ? self->Record(std::move(call), __builtin_return_address(0)) : call.status;
  }
  // The command goes to the TPM as it is; whatever it answers, a TPM error included, is the
  // caller's to read. Only an answer that does not fit is an error of the protocol.
  std::vector<uint8_t> command(input, input + inputSize);
  const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
  const std::vector<uint8_t> response = self->tpm_.Submit(command, agent);
  if (response.size() > outputSize)
    call.status = EFI_BUFFER_TOO_SMALL;
  else
    std::memcpy(output, response.data(), response.size());
  return self->Record(std::move(call), __builtin_return_address(0));
}

EFI_STATUS EFIAPI Tcg2Protocol::GetActivePcrBanks(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_ALGORITHM_BITMAP* banks) {
  Tcg2Protocol* self = OwnerOf(This);
  TcgCall call{.member = "GetActivePcrBanks"};
  if (self == nullptr || banks == nullptr)
    call.status = EFI_INVALID_PARAMETER;
  else if (!self->tpm_.Identity().started)
    call.status = EFI_DEVICE_ERROR;
  else
    *banks = self->tpm_.Identity().activeBanks;
  return self ? self->Record(std::move(call), __builtin_return_address(0)) : call.status;
}

// The banks for the next boot: TPM2_PCR_Allocate now, taking effect at the next TPM reset, as the
// TCG EFI Protocol (family 2.0, revision 00.13) section 6 asks; this boot goes on measuring into the banks it
// has. Asking for the banks already active allocates them again, which withdraws an earlier
// request for others.
EFI_STATUS EFIAPI Tcg2Protocol::SetActivePcrBanks(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_ALGORITHM_BITMAP banks) {
  Tcg2Protocol* self = OwnerOf(This);
  TcgCall call{.member = "SetActivePcrBanks", .flags = banks};
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  const TpmIdentity& tpm = self->tpm_.Identity();
  if (!tpm.started)
    call.status = EFI_DEVICE_ERROR;  // no banks known to choose from
  else if (banks == 0 || (banks & ~tpm.supportedBanks) != 0)
    call.status = EFI_INVALID_PARAMETER;
  else {
    const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
    if (self->tpm_.RequestBanks(banks, agent) != tpm2::TPM_RC_SUCCESS) call.status = EFI_DEVICE_ERROR;
  }
  return self->Record(std::move(call), __builtin_return_address(0));
}

// The outcome of the last SetActivePcrBanks, on this boot or an earlier one: the TPM's answer to
// its TPM2_PCR_Allocate (0 when it took the allocation).
EFI_STATUS EFIAPI Tcg2Protocol::GetResultOfSetActivePcrBanks(EFI_TCG2_PROTOCOL* This, UINT32* present,
                                                             UINT32* response) {
  Tcg2Protocol* self = OwnerOf(This);
  TcgCall call{.member = "GetResultOfSetActivePcrBanks"};
  if (self == nullptr || present == nullptr || response == nullptr)
    call.status = EFI_INVALID_PARAMETER;
  else {
    const TpmBankRequest& request = self->tpm_.BankRequest();
    *present = request.present ? 1 : 0;
    *response = request.present ? request.response : 0;
  }
  return self ? self->Record(std::move(call), __builtin_return_address(0)) : call.status;
}

// EFI_TCG_PROTOCOL -------------------------------------------------------------------------------

TcgProtocol::TcgProtocol(Tpm& tpm) : tpm_(tpm) {
  // Assigned by position, as in Tcg2Protocol: the order must follow the members of
  // EFI_TCG_PROTOCOL.
  interface_.protocol = {StatusCheck, HashAll, LogEvent, PassThroughToTpm, HashLogExtendEvent};
  interface_.owner = this;
}

void TcgProtocol::Install(Core& core) {
  core_ = &core;
  calls_.clear();
  failure_ = EFI_SUCCESS;
  eventNumber_ = 0;
  lastEntry_.clear();
  core.InstallProtocol(nullptr, published::EFI_TCG_PROTOCOL_GUID, &interface_.protocol);
}

// Depends on protocol staying the first member of Interface.
TcgProtocol* TcgProtocol::OwnerOf(EFI_TCG_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<Interface*>(This)->owner;
}

EFI_STATUS TcgProtocol::Record(TcgCall call, const void* returnAddress) {
  call.agent = core_ ? core_->CallerAgent(returnAddress) : std::string("platform");
  call.protocol = kTcg;
  const EFI_STATUS status = call.status;
  calls_.push_back(std::move(call));
  return status;
}

EFI_STATUS EFIAPI TcgProtocol::StatusCheck(EFI_TCG_PROTOCOL* This, TCG_EFI_BOOT_SERVICE_CAPABILITY* capability,
                                           UINT32* features, EFI_PHYSICAL_ADDRESS* location,
                                           EFI_PHYSICAL_ADDRESS* lastEntry) {
  TcgProtocol* self = OwnerOf(This);
  TcgCall call{.member = "StatusCheck"};
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  const TpmIdentity& tpm = self->tpm_.Identity();
  if (capability != nullptr) {
    *capability = {};
    capability->Size = sizeof *capability;
    capability->StructureVersion = {1, 2, 0, 0};
    capability->ProtocolSpecVersion = {1, 2, 0, 0};
    capability->HashAlgorithmBitmap = 1;
    capability->TPMPresentFlag = self->tpm_.IsTpm12() ? tpm.started : 1;
    capability->TPMDeactivatedFlag = tpm.deactivated;
  }
  if (features != nullptr) *features = 0;
  if (self->tpm_.IsTpm12()) {
    // A snapshot of the TCG 1.2 log as it stands; the last entry is the last record in it (both
    // zero while the log is empty).
    size_t last = 0;
    self->logCopy_ = self->tpm_.EventLog(&last);
    const auto base = static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(self->logCopy_.data()));
    if (location != nullptr) *location = self->logCopy_.empty() ? 0 : base;
    if (lastEntry != nullptr) *lastEntry = self->logCopy_.empty() ? 0 : base + last;
  } else {
    // Over a TPM 2.0 no TCG 1.2 format log is kept: the log is the crypto-agile one of
    // EFI_TCG2_PROTOCOL.
    if (location != nullptr) *location = 0;
    if (lastEntry != nullptr)
      *lastEntry = self->lastEntry_.empty() ? 0 : reinterpret_cast<uintptr_t>(self->lastEntry_.data());
  }
  return self->Record(std::move(call), __builtin_return_address(0));
}

// The SHA-1 digest of the data, into the caller's buffer of *hashedSize bytes, or into a pool
// buffer of the caller's (EfiBootServicesData, freed with FreePool) when *result is null.
EFI_STATUS EFIAPI TcgProtocol::HashAll(EFI_TCG_PROTOCOL* This, UINT8* data, UINT64 size, TCG_ALGORITHM_ID algorithm,
                                       UINT64* hashedSize, UINT8** result) {
  TcgProtocol* self = OwnerOf(This);
  TcgCall call{.member = "HashAll", .flags = algorithm};
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  if (hashedSize == nullptr || result == nullptr || (data == nullptr && size != 0))
    call.status = EFI_INVALID_PARAMETER;
  else if (algorithm != TPM_ALG_SHA)
    call.status = EFI_UNSUPPORTED;
  else if (size > (1ull << 32))
    call.status = EFI_OUT_OF_RESOURCES;
  else if (*result != nullptr && *hashedSize < SHA1_DIGEST_SIZE) {
    *hashedSize = SHA1_DIGEST_SIZE;
    call.status = EFI_BUFFER_TOO_SMALL;
  }
  if (call.status != EFI_SUCCESS) return self->Record(std::move(call), __builtin_return_address(0));
  call.hashedData = Bytes(data, size);
  const TpmDigests digests =
      TpmDigests::Of(call.hashedData.data(), call.hashedData.size(), EFI_TCG2_BOOT_HASH_ALG_SHA1);
  if (*result == nullptr) {
    void* buffer = nullptr;
    if (self->core_ == nullptr ||
        self->core_->BootServices()->AllocatePool(EfiBootServicesData, SHA1_DIGEST_SIZE, &buffer) != EFI_SUCCESS) {
      call.status = EFI_OUT_OF_RESOURCES;
      return self->Record(std::move(call), __builtin_return_address(0));
    }
    *result = static_cast<UINT8*>(buffer);
  }
  std::memcpy(*result, digests.sha1.data(), SHA1_DIGEST_SIZE);
  *hashedSize = SHA1_DIGEST_SIZE;
  return self->Record(std::move(call), __builtin_return_address(0));
}

// Logs the caller's event with the caller's digest and extends nothing: the caller extends the
// PCR itself (PassThroughToTpm) or logs an event that extends nothing (EV_NO_ACTION). Over a TPM
// 2.0 the log is crypto-agile and a SHA-1 digest alone cannot make its record.
EFI_STATUS EFIAPI TcgProtocol::LogEvent(EFI_TCG_PROTOCOL* This, TCG_PCR_EVENT* event, UINT32* number, UINT32 flags) {
  TcgProtocol* self = OwnerOf(This);
  TcgCall call{.member = "LogEvent", .flags = flags};
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  if (!self->tpm_.IsTpm12()) {
    call.status = EFI_UNSUPPORTED;
    return self->Record(std::move(call), __builtin_return_address(0));
  }
  if (event == nullptr || number == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
    return self->Record(std::move(call), __builtin_return_address(0));
  }
  uint32_t pcr = 0, type = 0, eventSize = 0;
  auto* raw = reinterpret_cast<uint8_t*>(event);
  std::memcpy(&pcr, raw + offsetof(TCG_PCR_EVENT, PCRIndex), 4);
  std::memcpy(&type, raw + offsetof(TCG_PCR_EVENT, EventType), 4);
  std::memcpy(&eventSize, raw + offsetof(TCG_PCR_EVENT, EventSize), 4);
  call.pcr = pcr;
  call.eventType = type;
  if (pcr >= Tpm::kPcrCount)
    call.status = EFI_INVALID_PARAMETER;
  else if (eventSize > kMaxEventData)
    call.status = EFI_OUT_OF_RESOURCES;
  else if (!self->tpm_.Identity().started)
    call.status = EFI_DEVICE_ERROR;
  if (call.status != EFI_SUCCESS) return self->Record(std::move(call), __builtin_return_address(0));
  call.eventData = Bytes(raw + TCG_PCR_EVENT_HEADER_SIZE, eventSize);
  TpmDigests digests;
  std::memcpy(digests.sha1.data(), raw + offsetof(TCG_PCR_EVENT, Digest), SHA1_DIGEST_SIZE);
  const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
  self->tpm_.LogOnly(pcr, type, digests, call.eventData.data(), call.eventData.size(), agent, kTcg);
  *number = self->eventNumber_++;
  return self->Record(std::move(call), __builtin_return_address(0));
}

// A TPM 1.2 command buffer to the TPM as it is; whatever it answers, a TPM error included, is the
// caller's to read. Only an answer that does not fit is an error of the protocol.
EFI_STATUS EFIAPI TcgProtocol::PassThroughToTpm(EFI_TCG_PROTOCOL* This, UINT32 inputSize, UINT8* input,
                                                UINT32 outputSize, UINT8* output) {
  TcgProtocol* self = OwnerOf(This);
  TcgCall call{.member = "PassThroughToTpm"};
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  if (!self->tpm_.IsTpm12())
    call.status = EFI_UNSUPPORTED;  // a TPM 2.0 takes no TPM 1.2 commands
  else if (input == nullptr || output == nullptr || inputSize == 0)
    call.status = EFI_INVALID_PARAMETER;
  if (call.status != EFI_SUCCESS) return self->Record(std::move(call), __builtin_return_address(0));
  const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
  const std::vector<uint8_t> response = self->tpm_.Submit({input, input + inputSize}, agent);
  if (response.size() > outputSize)
    call.status = EFI_BUFFER_TOO_SMALL;
  else
    std::memcpy(output, response.data(), response.size());
  return self->Record(std::move(call), __builtin_return_address(0));
}

EFI_STATUS EFIAPI TcgProtocol::HashLogExtendEvent(EFI_TCG_PROTOCOL* This, EFI_PHYSICAL_ADDRESS data, UINT64 size,
                                                  TCG_ALGORITHM_ID algorithm, TCG_PCR_EVENT* event, UINT32* number,
                                                  EFI_PHYSICAL_ADDRESS* lastEntry) {
  TcgProtocol* self = OwnerOf(This);
  TcgCall call{.member = "HashLogExtendEvent", .flags = algorithm};
  if (self == nullptr || event == nullptr || number == nullptr || lastEntry == nullptr || (data == 0 && size != 0)) {
    call.status = EFI_INVALID_PARAMETER;
    return self ? self->Record(std::move(call), __builtin_return_address(0)) : call.status;
  }
  uint32_t pcr = 0, type = 0, eventSize = 0;
  auto* raw = reinterpret_cast<uint8_t*>(event);
  std::memcpy(&pcr, raw + offsetof(TCG_PCR_EVENT, PCRIndex), 4);
  std::memcpy(&type, raw + offsetof(TCG_PCR_EVENT, EventType), 4);
  std::memcpy(&eventSize, raw + offsetof(TCG_PCR_EVENT, EventSize), 4);
  call.pcr = pcr;
  call.eventType = type;
  if (algorithm != TPM_ALG_SHA)
    call.status = EFI_UNSUPPORTED;
  else if (pcr >= Tpm::kPcrCount)
    call.status = EFI_INVALID_PARAMETER;
  else if (eventSize > kMaxEventData || size > (1ull << 32))
    call.status = EFI_OUT_OF_RESOURCES;
  else if (self->failure_ != EFI_SUCCESS)
    call.status = self->failure_;
  if (eventSize <= kMaxEventData && size <= (1ull << 32)) {
    call.eventData = Bytes(raw + TCG_PCR_EVENT_HEADER_SIZE, eventSize);
    call.hashedData = Bytes(AsPointer(data), size);
  }
  if (call.status != EFI_SUCCESS) return self->Record(std::move(call), __builtin_return_address(0));

  // The caller's event gets the SHA-1 digest whether or not the TPM has a SHA-1 bank.
  const TpmDigests digests = TpmDigests::Of(call.hashedData.data(), call.hashedData.size(),
                                            self->tpm_.Identity().activeBanks | EFI_TCG2_BOOT_HASH_ALG_SHA1);
  const std::string agent = self->core_ ? self->core_->CallerAgent(__builtin_return_address(0)) : "platform";
  if (!self->tpm_.LogExtend(pcr, type, digests, call.eventData.data(), call.eventData.size(), agent, kTcg)) {
    call.status = EFI_DEVICE_ERROR;
    return self->Record(std::move(call), __builtin_return_address(0));
  }
  std::memcpy(raw + offsetof(TCG_PCR_EVENT, Digest), digests.sha1.data(), SHA1_DIGEST_SIZE);
  self->lastEntry_.assign(raw, raw + TCG_PCR_EVENT_HEADER_SIZE + eventSize);
  *number = self->eventNumber_++;
  *lastEntry = reinterpret_cast<uintptr_t>(self->lastEntry_.data());
  return self->Record(std::move(call), __builtin_return_address(0));
}

}  // namespace emu
