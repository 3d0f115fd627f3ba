// Display modes: the graphics mode of the first graphics output and the text mode and attribute
// of the system table's console output are saved, the console's graphics output is switched to
// 800 x 600 (the text consoles are reconnected so that they lay themselves out anew), and the
// saved modes are applied again at ready to boot.
#include "provisioning/display_mode.h"

#include "support/frame/globals.h"
#include "support/frame/pool.h"
#include "support/uefi/graphics_output.h"
#include "support/uefi/simple_text_output.h"

SavedDisplay gSavedDisplay = {0, 0, 0, kFalse};

namespace {

// The graphics output on the first handle that carries one, or null.
EFI_GRAPHICS_OUTPUT_PROTOCOL* FirstGraphicsOutput() {
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(
          gBootServices->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &count, &handles)))
    return nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics = nullptr;
  if (count == 0 || EFI_ERROR(gBootServices->HandleProtocol(handles[0], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                            reinterpret_cast<void**>(&graphics))))
    graphics = nullptr;
  if (handles != nullptr) FreePool(handles);
  return graphics;
}

bool IsProvisioningResolution(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  return info != nullptr && info->HorizontalResolution == kProvisioningHorizontalResolution &&
         info->VerticalResolution == kProvisioningVerticalResolution;
}

bool IsProvisioningTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text, UINTN mode) {
  UINTN columns = 0, rows = 0;
  return !EFI_ERROR(text->QueryMode(text, mode, &columns, &rows)) && columns == kProvisioningTextColumns &&
         rows == kProvisioningTextRows;
}

// The display is already 800 x 600: an 80 x 25 text mode is kept or chosen.
EFI_STATUS SelectProvisioningTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text) {
  if (IsProvisioningTextMode(text, static_cast<UINTN>(text->Mode->Mode))) return EFI_SUCCESS;
  for (INT32 j = 0; j < text->Mode->MaxMode; ++j)
    if (IsProvisioningTextMode(text, static_cast<UINTN>(j))) return text->SetMode(text, static_cast<UINTN>(j));
  return EFI_UNSUPPORTED;
}

// Every text output is disconnected and connected again, so that the console drivers pick the
// text mode that fits the new resolution.
bool ReconnectTextOutputs() {
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr, &count,
                                                  &handles)))
    return false;
  // Statuses not examined: a console that does not come back leaves the others working.
  for (UINTN i = 0; i < count; ++i) gBootServices->DisconnectController(handles[i], nullptr, nullptr);
  for (UINTN i = 0; i < count; ++i) gBootServices->ConnectController(handles[i], nullptr, nullptr, kTrue);
  if (handles != nullptr) FreePool(handles);
  return true;
}

}  // namespace

EFI_STATUS SetProvisioningDisplay() {
  SaveDisplayMode();  // nothing to save leaves the restore with nothing to do
  return SetDisplayMode();
}

EFI_STATUS SaveDisplayMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics = FirstGraphicsOutput();
  if (graphics == nullptr || graphics->Mode == nullptr) return EFI_UNSUPPORTED;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text = gSystemTable->ConOut;
  if (text == nullptr || text->Mode == nullptr) return EFI_UNSUPPORTED;
  gSavedDisplay.TextMode = text->Mode->Mode;
  gSavedDisplay.TextAttribute = text->Mode->Attribute;
  gSavedDisplay.GraphicsMode = graphics->Mode->Mode;
  gSavedDisplay.Saved = kTrue;
  return EFI_SUCCESS;
}

EFI_STATUS RestoreDisplayMode() {
  if (!gSavedDisplay.Saved) return EFI_SUCCESS;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics = FirstGraphicsOutput();
  if (graphics == nullptr) return EFI_UNSUPPORTED;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text = gSystemTable->ConOut;
  // All three are tried, whichever fails.
  bool failed = EFI_ERROR(graphics->SetMode(graphics, gSavedDisplay.GraphicsMode));
  if (text == nullptr) return EFI_UNSUPPORTED;
  failed |= EFI_ERROR(text->SetAttribute(text, static_cast<UINTN>(gSavedDisplay.TextAttribute)));
  failed |= EFI_ERROR(text->SetMode(text, static_cast<UINTN>(gSavedDisplay.TextMode)));
  return failed ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS SetDisplayMode() {
  const EFI_HANDLE console = gSystemTable->ConsoleOutHandle;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text = nullptr;
  if (console == nullptr ||
      EFI_ERROR(gBootServices->HandleProtocol(console, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&graphics))) ||
      EFI_ERROR(gBootServices->HandleProtocol(console, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&text))) ||
      graphics == nullptr || graphics->Mode == nullptr || text == nullptr || text->Mode == nullptr)
    return EFI_UNSUPPORTED;

  for (UINT32 i = 0; i < graphics->Mode->MaxMode; ++i) {
    UINTN infoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(graphics->QueryMode(graphics, i, &infoSize, &info))) continue;
    const bool wanted = IsProvisioningResolution(info);
    if (info != nullptr) FreePool(info);
    if (!wanted) continue;

    if (IsProvisioningResolution(graphics->Mode->Info)) return SelectProvisioningTextMode(text);

    if (EFI_ERROR(graphics->SetMode(graphics, i))) continue;  // try the next 800 x 600 mode
    if (!ReconnectTextOutputs()) continue;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
