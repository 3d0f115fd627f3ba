// Main routine of KavrelBootDxe: installs the request protocol and, when the platform's policy
// asks for a restricted provisioning boot, drops a pending "BootNext" so that the provisioning
// option runs before any one-time boot choice.
#include "provisioning/provisioning_policy.h"
#include "provisioning/provisioning_request.h"
#include "support/frame/entry_point.h"
#include "support/frame/globals.h"
#include "support/uefi/runtime_services.h"

namespace {
constexpr CHAR16 kBootNextName[] = u"BootNext";
}  // namespace

EFI_STATUS DriverMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE*) {
  EFI_HANDLE handle = imageHandle;
  const EFI_STATUS status = gBootServices->InstallMultipleProtocolInterfaces(
      &handle, &PROVISIONING_REQUEST_PROTOCOL_GUID, &gProvisioningRequest, nullptr);

  const UINT8 flags = PolicyRequestFlags();
  constexpr UINT8 kBoth = REQUEST_CREATE_OPTION | REQUEST_RESTRICT_PLATFORM;
  if ((flags & kBoth) == kBoth) {
    UINT64 bootNext = 0;
    UINTN size = sizeof bootNext;
    // Statuses not examined: a "BootNext" that is not there needs no deletion.
    if (!EFI_ERROR(gRuntimeServices->GetVariable(kBootNextName, &EFI_GLOBAL_VARIABLE, nullptr, &size, &bootNext)))
      gRuntimeServices->SetVariable(kBootNextName, &EFI_GLOBAL_VARIABLE, kNonVolatileGlobalVariableAttributes, 0,
                                    nullptr);
  }
  return status;
}
