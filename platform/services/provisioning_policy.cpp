#include "platform/services/provisioning_policy.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {
namespace {

EFI_HANDLE PolicyHandle(Core& core, void** interface) {
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  EFI_HANDLE handle = nullptr;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  if (!EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &published::PROVISIONING_POLICY_PROTOCOL_GUID, nullptr, &count,
                                        &handles)) &&
      count != 0) {
    handle = handles[0];
    bs->HandleProtocol(handle, &published::PROVISIONING_POLICY_PROTOCOL_GUID, interface);
  }
  if (handles != nullptr) bs->FreePool(handles);
  return handle;
}

void* CopyBlock(Core& core, const ProvisioningPolicyBlock& block) {
  void* memory = core.AllocatePoolHost(EfiBootServicesData, block.size());
  std::memcpy(memory, block.data(), block.size());
  return memory;
}

}  // namespace

ProvisioningPolicyBlock MakeProvisioningPolicy(uint8_t requestFlags) {
  ProvisioningPolicyBlock block{'K', 'P', 'O', 'L', 1, 0, 0, 0, 0, 0, 0, 0, 0};
  block[PROVISIONING_POLICY_FLAGS_OFFSET] = requestFlags;
  return block;
}

EFI_HANDLE InstallProvisioningPolicy(Core& core, const ProvisioningPolicyBlock& block) {
  return core.RunAs("ProvisioningPolicy", [&] {
    return core.InstallProtocol(nullptr, published::PROVISIONING_POLICY_PROTOCOL_GUID, CopyBlock(core, block));
  });
}

bool ReplaceProvisioningPolicy(Core& core, const ProvisioningPolicyBlock& block) {
  return core.RunAs("ProvisioningPolicy", [&] {
    void* old = nullptr;
    EFI_HANDLE handle = PolicyHandle(core, &old);
    if (handle == nullptr) return false;
    void* fresh = CopyBlock(core, block);
    if (EFI_ERROR(core.BootServices()->ReinstallProtocolInterface(handle, &published::PROVISIONING_POLICY_PROTOCOL_GUID,
                                                                  old, fresh)))
      return false;
    core.FreePoolHost(old);
    return true;
  });
}

bool UninstallProvisioningPolicy(Core& core) {
  return core.RunAs("ProvisioningPolicy", [&] {
    void* old = nullptr;
    EFI_HANDLE handle = PolicyHandle(core, &old);
    if (handle == nullptr) return false;
    if (EFI_ERROR(core.BootServices()->UninstallProtocolInterface(handle, &published::PROVISIONING_POLICY_PROTOCOL_GUID,
                                                                  old)))
      return false;
    core.FreePoolHost(old);
    return true;
  });
}

}  // namespace emu
