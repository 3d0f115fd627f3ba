// An outside caller of the provisioning protocols: locates ProvisioningRequestProtocol and the
// newest ProvisioningServicesProtocol and calls their members as another firmware component (or
// the provisioning application) would, under its own agent name. Steps built here can be put into
// board.steps at any phase; each call is recorded with what the variables held right after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "platform/core/variable_store.h"
#include "support/uefi/provisioning_request_protocol.h"
#include "support/uefi/provisioning_services_protocol.h"

namespace emu {

class Core;

inline constexpr char kProvisioningRequesterAgent[] = "ProvisioningRequester";
inline constexpr char kProvisioningApplicationAgent[] = "ProvisioningApplication";

struct ProvisioningRequestArgs {
  UINT32 enable = 1;
  UINTN reserved = 0;  // the ignored second argument
  UINT8 flags = REQUEST_CREATE_OPTION | REQUEST_RESTRICT_PLATFORM;
  UINT8 value = 0;
};

// One member call and the state it left.
struct ProvisioningCall {
  std::string member;                 // "RequestProvisioningBoot", "SetProvisioningDisplay" ...
  Phase phase = Phase::DriverEntry;   // the phase whose step made the call
  int boot = 0;                       // Platform::BootNumber()
  bool found = false;                 // the protocol was there
  EFI_STATUS status = EFI_NOT_FOUND;  // status members; BOOLEAN members as 0 or 1
  ProvisioningRequestArgs args;       // RequestProvisioningBoot only
  // Right after the call: "SysPrepOrder" and every "SysPrep####" variable, in store order.
  std::vector<Variable> sysPrep;
  // The "SysPrep####" option the call wrote and left in the store; empty when it created none.
  std::u16string createdOption;
};
using ProvisioningCallLog = std::shared_ptr<std::vector<ProvisioningCall>>;

// Direct calls; nullopt when the protocol is not installed.
std::optional<EFI_STATUS> CallRequestProvisioningBoot(Core& core, const ProvisioningRequestArgs& args);
std::optional<bool> CallIsOptionRequested(Core& core, UINT8 flags);
std::optional<UINT32> CallGetSupportedRequestFlags(Core& core, UINT32 initial);
// The request protocol's interface (revision check), or null.
const PROVISIONING_REQUEST_PROTOCOL* LocateProvisioningRequest(Core& core);
// Every installed services instance, in handle order (newest last).
std::vector<const PROVISIONING_SERVICES_PROTOCOL*> LocateProvisioningServices(Core& core);

enum class ServicesMember {
  IsServiceAvailable,
  GetRequestValue,
  RestoreConsoleInput,
  DisableConsoleInput,
  SetProvisioningDisplay
};
const char* ServicesMemberName(ServicesMember member);
// Calls a member of the newest services instance; nullopt when there is none. BOOLEAN results
// come back as 0 or 1.
std::optional<EFI_STATUS> CallProvisioningServices(Core& core, ServicesMember member);

// Board steps that make a call and append it to the log.
PlatformStep RequestProvisioningStep(Phase phase, ProvisioningRequestArgs args, ProvisioningCallLog log);
PlatformStep ProvisioningServicesStep(Phase phase, std::vector<ServicesMember> members, ProvisioningCallLog log);

// "SysPrepOrder" and the "SysPrep####" variables the store holds now.
std::vector<Variable> SysPrepVariables(Core& core);

}  // namespace emu
