#include "board/pci_express_window.h"

#include "support/frame/globals.h"
#include "support/frame/pcd.h"
#include "support/uefi/memory.h"

void MakePciExpressWindowRuntime() {
  // Without the PCD protocol the window's size is unknown; the window then stays as it is.
  UINT32 windowSize = 0;
  if (EFI_ERROR(PcdGet32Ex(&kPciExpressWindowPcdTokenSpace, kPcdPciExpressWindowSize, &windowSize))) return;

  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor;
  if (EFI_ERROR(gDxeServices->GetMemorySpaceDescriptor(kPciExpressWindowBase, &descriptor))) return;
  // Status not examined: a refusal leaves the window without the runtime mapping.
  gDxeServices->SetMemorySpaceAttributes(kPciExpressWindowBase, windowSize, descriptor.Attributes | EFI_MEMORY_RUNTIME);
}
