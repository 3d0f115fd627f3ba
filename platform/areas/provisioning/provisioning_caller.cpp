#include "platform/areas/provisioning/provisioning_caller.h"

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "support/uefi/runtime_services.h"

namespace emu {

const PROVISIONING_REQUEST_PROTOCOL* LocateProvisioningRequest(Core& core) {
  void* interface = nullptr;
  if (EFI_ERROR(
          core.BootServices()->LocateProtocol(&published::PROVISIONING_REQUEST_PROTOCOL_GUID, nullptr, &interface)) ||
      interface == nullptr)
    return nullptr;
  const auto* request = static_cast<const PROVISIONING_REQUEST_PROTOCOL*>(interface);
  // A caller relies on the members of revision 1 and later.
  return request->Revision >= PROVISIONING_REQUEST_PROTOCOL_REVISION ? request : nullptr;
}

std::vector<const PROVISIONING_SERVICES_PROTOCOL*> LocateProvisioningServices(Core& core) {
  std::vector<const PROVISIONING_SERVICES_PROTOCOL*> result;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &published::PROVISIONING_SERVICES_PROTOCOL_GUID, nullptr, &count,
                                       &handles)))
    return result;
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (!EFI_ERROR(bs->HandleProtocol(handles[i], &published::PROVISIONING_SERVICES_PROTOCOL_GUID, &interface)))
      result.push_back(static_cast<const PROVISIONING_SERVICES_PROTOCOL*>(interface));
  }
  bs->FreePool(handles);
  return result;
}

std::optional<EFI_STATUS> CallRequestProvisioningBoot(Core& core, const ProvisioningRequestArgs& args) {
  return core.RunAs(kProvisioningRequesterAgent, [&]() -> std::optional<EFI_STATUS> {
    const PROVISIONING_REQUEST_PROTOCOL* request = LocateProvisioningRequest(core);
    if (request == nullptr) return std::nullopt;
    return request->RequestProvisioningBoot(args.enable, args.reserved, args.flags, args.value);
  });
}

std::optional<bool> CallIsOptionRequested(Core& core, UINT8 flags) {
  return core.RunAs(kProvisioningRequesterAgent, [&]() -> std::optional<bool> {
    const PROVISIONING_REQUEST_PROTOCOL* request = LocateProvisioningRequest(core);
    if (request == nullptr) return std::nullopt;
    return request->IsOptionRequested(flags) != 0;
  });
}

std::optional<UINT32> CallGetSupportedRequestFlags(Core& core, UINT32 initial) {
  return core.RunAs(kProvisioningRequesterAgent, [&]() -> std::optional<UINT32> {
    const PROVISIONING_REQUEST_PROTOCOL* request = LocateProvisioningRequest(core);
    if (request == nullptr) return std::nullopt;
    UINT32 flags = initial;
    request->GetSupportedRequestFlags(&flags);
    return flags;
  });
}

const char* ServicesMemberName(ServicesMember member) {
  switch (member) {
    case ServicesMember::IsServiceAvailable: return "IsServiceAvailable";
    case ServicesMember::GetRequestValue: return "GetRequestValue";
    case ServicesMember::RestoreConsoleInput: return "RestoreConsoleInput";
    case ServicesMember::DisableConsoleInput: return "DisableConsoleInput";
    case ServicesMember::SetProvisioningDisplay: return "SetProvisioningDisplay";
  }
  return "?";
}

std::optional<EFI_STATUS> CallProvisioningServices(Core& core, ServicesMember member) {
  return core.RunAs(kProvisioningApplicationAgent, [&]() -> std::optional<EFI_STATUS> {
    const auto all = LocateProvisioningServices(core);
    if (all.empty()) return std::nullopt;
    const PROVISIONING_SERVICES_PROTOCOL* services = all.back();
    switch (member) {
      case ServicesMember::IsServiceAvailable: return services->IsServiceAvailable() != 0 ? 1 : 0;
      case ServicesMember::GetRequestValue: return services->GetRequestValue() != 0 ? 1 : 0;
      case ServicesMember::RestoreConsoleInput: return services->RestoreConsoleInput();
      case ServicesMember::DisableConsoleInput: return services->DisableConsoleInput();
      case ServicesMember::SetProvisioningDisplay: return services->SetProvisioningDisplay();
    }
    return std::nullopt;
  });
}

std::vector<Variable> SysPrepVariables(Core& core) {
  std::vector<Variable> result;
  for (const Variable& v : core.Variables().All()) {
    if (!GuidEquals(v.guid, published::EFI_GLOBAL_VARIABLE)) continue;
    if (v.name == u"SysPrepOrder" || (v.name.size() == 11 && v.name.rfind(u"SysPrep", 0) == 0)) result.push_back(v);
  }
  return result;
}

PlatformStep RequestProvisioningStep(Phase phase, ProvisioningRequestArgs args, ProvisioningCallLog log) {
  return [phase, args, log](Platform& platform) {
    ProvisioningCall call;
    call.member = "RequestProvisioningBoot";
    call.phase = phase;
    call.boot = platform.BootNumber();
    call.args = args;
    const size_t writesBefore = platform.GetCore().Variables().Writes().size();
    const auto status = CallRequestProvisioningBoot(platform.GetCore(), args);
    call.found = status.has_value();
    call.status = status.value_or(EFI_NOT_FOUND);
    call.sysPrep = SysPrepVariables(platform.GetCore());
    // The option the request created: an option variable it wrote that is still there after it.
    const auto& writes = platform.GetCore().Variables().Writes();
    for (size_t i = writesBefore; i < writes.size(); ++i) {
      const VariableWrite& w = writes[i];
      if (w.name.rfind(u"SysPrep", 0) != 0 || w.name == u"SysPrepOrder" || EFI_ERROR(w.status)) continue;
      call.createdOption = w.data.empty() ? std::u16string() : w.name;
    }
    if (!call.createdOption.empty() &&
        !platform.GetCore().Variables().Find(call.createdOption, published::EFI_GLOBAL_VARIABLE))
      call.createdOption.clear();
    log->push_back(std::move(call));
  };
}

PlatformStep ProvisioningServicesStep(Phase phase, std::vector<ServicesMember> members, ProvisioningCallLog log) {
  return [phase, members, log](Platform& platform) {
    for (ServicesMember member : members) {
      ProvisioningCall call;
      call.member = ServicesMemberName(member);
      call.phase = phase;
      call.boot = platform.BootNumber();
      const auto status = CallProvisioningServices(platform.GetCore(), member);
      call.found = status.has_value();
      call.status = status.value_or(EFI_NOT_FOUND);
      call.sysPrep = SysPrepVariables(platform.GetCore());
      log->push_back(std::move(call));
    }
  };
}

}  // namespace emu
