// Console input: a restricting request empties "ConIn" so that no keyboard is connected for the
// provisioning run; the application can put it back. On the way back the toggle state of the
// USB keyboards is kept and every keyboard leaves the exposed mode.
#include "provisioning/console_input.h"

#include "support/device_path_utilities.h"
#include "support/uefi/device_path_nodes.h"
#include "support/frame/globals.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/simple_text_input_ex.h"
#include "support/uefi/usb_io.h"

SavedConsoleInput gSavedConsoleInput = {nullptr, 0};

namespace {
constexpr CHAR16 kConInName[] = u"ConIn";
constexpr EFI_VARIABLE_ATTRIBUTES kConInAttributes = kNonVolatileGlobalVariableAttributes;
constexpr EFI_VARIABLE_ATTRIBUTES kToggleStateAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS;  // volatile: gone at the next boot
}  // namespace

EFI_STATUS DisableConsoleInput() {
  // A second call before a restore keeps the newer (emptied) value; the older copy is freed.
  if (gSavedConsoleInput.Data != nullptr) FreePool(gSavedConsoleInput.Data);
  gSavedConsoleInput = {nullptr, 0};
  void* data = nullptr;
  UINTN size = 0;
  GetVariableAlloc(kConInName, &EFI_GLOBAL_VARIABLE, &data, &size);  // a missing "ConIn" saves nothing
  gSavedConsoleInput = {data, data != nullptr ? size : 0};
  return gRuntimeServices->SetVariable(kConInName, &EFI_GLOBAL_VARIABLE, kConInAttributes, END_DEVICE_PATH_LENGTH,
                                       &gEndEntireDevicePath);
}

EFI_STATUS RestoreConsoleInput() {
  if (gSavedConsoleInput.Size == 0 || gSavedConsoleInput.Data == nullptr) return EFI_NOT_FOUND;
  SaveKeyboardToggleState();
  const EFI_STATUS status = gRuntimeServices->SetVariable(kConInName, &EFI_GLOBAL_VARIABLE, kConInAttributes,
                                                          gSavedConsoleInput.Size, gSavedConsoleInput.Data);
  FreePool(gSavedConsoleInput.Data);
  gSavedConsoleInput = {nullptr, 0};
  return status;
}

void SaveKeyboardToggleState() {
  EFI_KEY_TOGGLE_STATE state = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED;
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, nullptr, &count,
                                                  &handles)))
    count = 0;

  // The last USB keyboard in handle order gives the state.
  for (UINTN i = 0; i < count; ++i) {
    void* usb = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &EFI_USB_IO_PROTOCOL_GUID, &usb))) continue;
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* input = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&input))) ||
        input == nullptr)
      continue;
    EFI_KEY_DATA key = {};
    // Status not examined: with no key waiting the call still reports the key state.
    input->ReadKeyStrokeEx(input, &key);
    state = key.KeyState.KeyToggleState;
  }

  // A failed write only loses the record of the state.
  gRuntimeServices->SetVariable(kKavrelToggleStateName, &PROVISIONING_TOGGLE_STATE_VARIABLE_GUID,
                                kToggleStateAttributes, sizeof state, &state);

  EFI_KEY_TOGGLE_STATE keyboards = static_cast<EFI_KEY_TOGGLE_STATE>(state & ~EFI_KEY_STATE_EXPOSED);
  for (UINTN i = 0; i < count; ++i) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* input = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&input))) ||
        input == nullptr)
      continue;
    EFI_KEY_TOGGLE_STATE value = keyboards;  // each keyboard gets its own copy to work on
    input->SetState(input, &value);          // a keyboard that refuses keeps its lights
  }
  if (handles != nullptr) FreePool(handles);
}
