#include "platform/services/graphics_output.h"

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {
namespace {

constexpr uint64_t kSignature = 0x454d55474f50ull;  // "EMUGOP"

EFI_STATUS EFIAPI QueryModeThunk(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode, UINTN* size,
                                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  GraphicsOutput* g = GraphicsOutput::FromProtocol(self);
  return g != nullptr ? g->QueryMode(mode, size, info) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SetModeThunk(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode) {
  GraphicsOutput* g = GraphicsOutput::FromProtocol(self);
  return g != nullptr ? g->SetMode(mode) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI BltThunk(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN) {
  return EFI_SUCCESS;  // no picture is kept
}

}  // namespace

GraphicsOutput::GraphicsOutput(std::vector<GraphicsResolution> modes, uint32_t current)
    : modes_(std::move(modes)), powerOnMode_(current) {
  // The binding stores the addresses of mode_ and of this object, so the object has to stay in
  // place and outlive the use of its protocol pointer.
  binding_.protocol = {QueryModeThunk, SetModeThunk, BltThunk, &mode_};
  binding_.signature = kSignature;
  binding_.owner = this;
  Reset();
}

// The cast relies on protocol being the binding's first member; the signature behind it tells
// these bindings from other implementations.
GraphicsOutput* GraphicsOutput::FromProtocol(const EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  const auto* b = reinterpret_cast<const Binding*>(protocol);
  return b->signature == kSignature ? b->owner : nullptr;
}

// Does not check the mode; callers make sure it is below modes_.size(). Scan lines carry no
// padding, so their length equals the width.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::InfoOf(uint32_t mode) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = modes_[mode].width;
  info.VerticalResolution = modes_[mode].height;
  info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info.PixelsPerScanLine = modes_[mode].width;
  return info;
}

// An out-of-range power-on mode becomes mode 0, and an empty mode list gives zeroed information.
// Injected failures and the listener are kept.
void GraphicsOutput::Reset() {
  setModeCalls_.clear();
  mode_.MaxMode = static_cast<UINT32>(modes_.size());
  mode_.Mode = powerOnMode_ < modes_.size() ? powerOnMode_ : 0;
  info_ = modes_.empty() ? EFI_GRAPHICS_OUTPUT_MODE_INFORMATION{} : InfoOf(mode_.Mode);
  mode_.Info = &info_;
  mode_.SizeOfInfo = sizeof info_;
  mode_.FrameBufferBase = 0xA0000000;
  // Four bytes a pixel: 1920 by 1080 needs 8294400 bytes.
  mode_.FrameBufferSize = static_cast<UINTN>(info_.PixelsPerScanLine) * info_.VerticalResolution * 4;
}

EFI_STATUS GraphicsOutput::QueryMode(uint32_t mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  if (size == nullptr || info == nullptr || mode >= modes_.size()) return EFI_INVALID_PARAMETER;
  if (failQuery_.count(mode)) return EFI_DEVICE_ERROR;
  void* buffer = nullptr;
  // Each query allocates a fresh copy that the caller has to free, so changing it cannot disturb
  // info_.
  if (EFI_ERROR(Core::Active()->BootServices()->AllocatePool(EfiBootServicesData, sizeof **info, &buffer)))
    return EFI_OUT_OF_RESOURCES;
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer) = InfoOf(mode);
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer);
  *size = sizeof **info;
  return EFI_SUCCESS;
}

// The call is recorded before any check. A refused mode leaves the current mode, its information
// and the frame buffer size as they were, and the listener runs only after all of them are
// updated.
EFI_STATUS GraphicsOutput::SetMode(uint32_t mode) {
  setModeCalls_.push_back(mode);
  if (mode >= modes_.size()) return EFI_UNSUPPORTED;
  if (failSet_.count(mode)) return EFI_DEVICE_ERROR;
  mode_.Mode = mode;
  info_ = InfoOf(mode);
  mode_.FrameBufferSize = static_cast<UINTN>(info_.PixelsPerScanLine) * info_.VerticalResolution * 4;
  if (listener_) listener_(modes_[mode]);
  return EFI_SUCCESS;
}

GraphicsOutput* ConsoleGraphicsOutput(Core& core) {
  EFI_HANDLE console = core.SystemTable()->ConsoleOutHandle;
  void* interface = nullptr;
  if (console == nullptr || EFI_ERROR(core.BootServices()->HandleProtocol(
                                console, &published::EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface)))
    return nullptr;
  return GraphicsOutput::FromProtocol(static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface));
}

}  // namespace emu
