// Image handles and the phases of the boot that the core drives: starting an image as its own
// agent, ExitBootServices and the virtual-address change.
#include "platform/core/core_state.h"
#include "platform/text/published_guids.h"
#include "platform/core/published_values.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"

namespace emu {

EFI_HANDLE CoreState::CreateImageHandle(const std::string& name, EFI_HANDLE parent) {
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      InternalAllocate(published::EfiBootServicesData, sizeof(EFI_LOADED_IMAGE_PROTOCOL)));
  image->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  image->ParentHandle = parent;
  image->SystemTable = st;
  image->ImageCodeType = published::EfiBootServicesCode;
  image->ImageDataType = published::EfiBootServicesData;
  EFI_HANDLE handle = nullptr;
  InstallProtocolInterface(&handle, &published::EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, image);
  images[handle] = Image{name, image};
  return handle;
}

EFI_STATUS CoreState::StartImage(EFI_HANDLE image, EFI_IMAGE_ENTRY_POINT entry) {
  auto it = images.find(image);
  if (it == images.end() || entry == nullptr) return EFI_INVALID_PARAMETER;
  if (exited) {
    Fault(RuleId::kBootServiceAfterExit, "StartImage", "called after ExitBootServices");
    return EFI_UNSUPPORTED;
  }
  std::string name = it->second.name;
  EFI_TPL before = tpl;
  agents.push_back(name);
  RunBegins(RunKind::kEntry, name);
  EFI_STATUS status = entry(image, st);
  RunEnds(RunKind::kEntry, name);
  agents.pop_back();
  if (tpl != before) {
    Fault(RuleId::kTplLeftRaised, "StartImage",
          name + " returned at TPL " + std::to_string(tpl) + " instead of " + std::to_string(before));
    if (tpl > before)
      DispatchAbove(before);
    else
      tpl = before;
  }
  // A dispatcher unloads an image whose entry point fails: its loaded-image protocol goes and its
  // memory is freed. Whatever the image left registered now points into freed code.
  if (EFI_ERROR(status)) {
    auto& entryImage = images[image];
    UninstallProtocolInterface(image, &published::EFI_LOADED_IMAGE_PROTOCOL_GUID, entryImage.loadedImage);
    entryImage.unloaded = true;
    unloadedImages.insert(name);
  }
  return status;
}

bool CoreState::CalledByImage() const {
  const std::string agent = Agent();
  for (const auto& [handle, image] : images)
    if (image.name == agent) return handle != coreImage;
  return false;
}

bool CoreState::CallsUnloadedImage(const void* code, const char* what) {
  if (unloadedImages.empty() || !callerResolver) return false;
  const std::string owner = callerResolver(code);
  if (owner.empty() || unloadedImages.count(owner) == 0) return false;
  // The image that left the registration behind broke the rule, not whoever signalled.
  agents.push_back(owner);
  Fault(RuleId::kUnloadedImageCall, what, "call into unloaded image " + owner);
  agents.pop_back();
  return true;
}

EFI_STATUS CoreState::ExitBootServices(bool checkKey, UINTN key) {
  if (exited) return EFI_SUCCESS;
  // The progress code goes out first, also when the map key turns out to be stale, so listeners
  // see every attempt.
  inExitBootServices = true;
  statusCodes->Report(EFI_PROGRESS_CODE, kExitBootServicesProgressCode, 0, nullptr, nullptr);
  if (checkKey && key != mapKey) {
    inExitBootServices = false;
    return EFI_INVALID_PARAMETER;
  }
  SignalGroup(published::EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  inExitBootServices = false;
  CheckOsTables();  // what the OS takes over from here
  exited = true;
  // What belongs to boot services leaves the system table.
  st->ConsoleInHandle = nullptr;
  st->ConIn = nullptr;
  st->ConsoleOutHandle = nullptr;
  st->ConOut = nullptr;
  st->StandardErrorHandle = nullptr;
  st->StdErr = nullptr;
  st->BootServices = nullptr;
  UpdateCrc(&st->Hdr);
  variables->EnterRuntime();
  statusCodes->EnterRuntime();
  return EFI_SUCCESS;
}

void CoreState::VirtualAddressChange() { SignalGroup(published::EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE); }

}  // namespace emu
