#include "platform/services/keyboard.h"

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {
namespace {

constexpr uint64_t kSignature = 0x454d554b4244ull;  // "EMUKBD"

// Reports success but leaves the toggle state alone; only Install restores it.
EFI_STATUS EFIAPI ResetThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_DATA* key) {
  Keyboard* k = Keyboard::FromProtocol(self);
  return k != nullptr ? k->ReadKeyStrokeEx(key) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SetStateThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_TOGGLE_STATE* state) {
  Keyboard* k = Keyboard::FromProtocol(self);
  return k != nullptr ? k->SetState(state) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RegisterThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA*, EFI_KEY_NOTIFY_FUNCTION, VOID**) {
  return EFI_OUT_OF_RESOURCES;  // no keystroke notifications on this keyboard
}
// Registration never succeeds, so no notification handle passed here can be valid.
EFI_STATUS EFIAPI UnregisterThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, VOID*) { return EFI_INVALID_PARAMETER; }

// The USB interface is there for its presence; transfers are not emulated.
EFI_STATUS EFIAPI UsbControl(EFI_USB_IO_PROTOCOL*, EFI_USB_DEVICE_REQUEST*, EFI_USB_DATA_DIRECTION, UINT32, VOID*,
                             UINTN, UINT32*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbBulk(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN*, UINTN, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UsbAsyncInterrupt(EFI_USB_IO_PROTOCOL*, UINT8, BOOLEAN, UINTN, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                    VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbSyncInterrupt(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN*, UINTN, UINT32*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbIsochronous(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UsbAsyncIsochronous(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                      VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbDeviceDescriptor(EFI_USB_IO_PROTOCOL*, EFI_USB_DEVICE_DESCRIPTOR* d) {
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  *d = {};
  d->Length = sizeof *d;
  d->DescriptorType = 1;
  d->BcdUSB = 0x0200;
  d->MaxPacketSize0 = 8;
  d->NumConfigurations = 1;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbConfigDescriptor(EFI_USB_IO_PROTOCOL*, EFI_USB_CONFIG_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UsbInterfaceDescriptor(EFI_USB_IO_PROTOCOL*, EFI_USB_INTERFACE_DESCRIPTOR* d) {
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  *d = {};
  d->Length = sizeof *d;
  d->DescriptorType = 4;
  d->NumEndpoints = 1;
  d->InterfaceClass = 3;     // HID
  d->InterfaceSubClass = 1;  // boot interface
  d->InterfaceProtocol = 1;  // keyboard
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbEndpointDescriptor(EFI_USB_IO_PROTOCOL*, UINT8, EFI_USB_ENDPOINT_DESCRIPTOR*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbString(EFI_USB_IO_PROTOCOL*, UINT16, UINT8, CHAR16**) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI UsbLanguages(EFI_USB_IO_PROTOCOL*, UINT16**, UINT16*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL*) { return EFI_SUCCESS; }

}  // namespace

Keyboard::Keyboard(std::string name, bool usb, EFI_KEY_TOGGLE_STATE toggleState)
    : name_(std::move(name)), usb_(usb), powerOnToggle_(toggleState), toggle_(toggleState) {
  binding_.protocol = {ResetThunk, ReadThunk, nullptr, SetStateThunk, RegisterThunk, UnregisterThunk};
  binding_.signature = kSignature;
  binding_.owner = this;
  usbIo_ = {UsbControl,
            UsbBulk,
            UsbAsyncInterrupt,
            UsbSyncInterrupt,
            UsbIsochronous,
            UsbAsyncIsochronous,
            UsbDeviceDescriptor,
            UsbConfigDescriptor,
            UsbInterfaceDescriptor,
            UsbEndpointDescriptor,
            UsbString,
            UsbLanguages,
            UsbPortReset};
}

// The cast needs protocol to be the first member of Binding; a signature mismatch means another
// driver's keyboard and gives null.
Keyboard* Keyboard::FromProtocol(const EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  const auto* b = reinterpret_cast<const Binding*>(protocol);
  return b->signature == kSignature ? b->owner : nullptr;
}

EFI_HANDLE Keyboard::Install(Core& core) {
  toggle_ = powerOnToggle_;
  setStateCalls_.clear();
  handle_ = core.InstallProtocol(nullptr, published::EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &binding_.protocol);
  if (usb_) core.InstallProtocol(handle_, published::EFI_USB_IO_PROTOCOL_GUID, &usbIo_);
  return handle_;
}

// The toggle state comes back together with EFI_NOT_READY, so a caller has to look at KeyState
// despite the error status. After an injected failure the key data is not written at all.
EFI_STATUS Keyboard::ReadKeyStrokeEx(EFI_KEY_DATA* key) {
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  if (failRead_) return EFI_DEVICE_ERROR;
  // No keystroke is ever waiting; the state is reported all the same.
  key->Key = {0, 0};
  // The valid bit alone says that the shift state is known and no shift key is down.
  key->KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID;
  key->KeyState.KeyToggleState = toggle_;
  return EFI_NOT_READY;
}

// A non-null request is recorded even if it is then refused. The valid bit is required: 0x84
// switches caps lock on, while 0x04 without that bit gets EFI_UNSUPPORTED and changes nothing.
EFI_STATUS Keyboard::SetState(const EFI_KEY_TOGGLE_STATE* state) {
  if (state == nullptr) return EFI_INVALID_PARAMETER;
  setStateCalls_.push_back(*state);
  if (failSetState_) return EFI_UNSUPPORTED;
  if ((*state & EFI_TOGGLE_STATE_VALID) == 0) return EFI_UNSUPPORTED;
  toggle_ = *state;
  return EFI_SUCCESS;
}

std::vector<Keyboard*> InstalledKeyboards(Core& core) {
  std::vector<Keyboard*> result;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &published::EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, nullptr, &count,
                                       &handles)))
    return result;
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &published::EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &interface)))
      continue;
    if (Keyboard* k = Keyboard::FromProtocol(static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(interface)))
      result.push_back(k);
  }
  bs->FreePool(handles);
  return result;
}

}  // namespace emu
