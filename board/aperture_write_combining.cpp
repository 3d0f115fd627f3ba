// Once the PCI bus driver has placed the graphics aperture, it is made write-combining through
// the processor's architectural protocol. Should the processor refuse, the flash window is made
// uncached first (the MTRRs then have room) and the aperture tried once more.
#include "board/aperture_write_combining.h"

#include "board/mtrr/ready_to_boot_mtrr.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/pci_express.h"
#include "support/hw.h"
#include "support/uefi/cpu_arch.h"
#include "support/uefi/memory.h"
#include "support/uefi/pci_enumeration_complete.h"

namespace {

constexpr UINT64 kGraphicsConfig = PciExpressAddress(0, 0, 2, 0, 0);
constexpr UINT16 kNoDevice = 0xFFFF;

UINT64 GraphicsRegister(UINT64 offset) { return kPciExpressWindowBase + kGraphicsConfig + offset; }

}  // namespace

bool ReadGraphicsApertureWindow(UINT64* base, UINT64* length) {
  if (MmioRead16(GraphicsRegister(kGraphicsConfigVendorId)) == kNoDevice) return false;
  const UINT32 sizeCode =
      (MmioRead32(GraphicsRegister(kGraphicsConfigApertureSize)) >> kApertureSizeCodeShift) & kApertureSizeCodeMask;
  *length = (static_cast<UINT64>(sizeCode) + 1) * kApertureSizeUnit;
  UINT64 bar = 0;
  ReadPciExpressBuffer(kGraphicsConfig + kGraphicsConfigApertureBar, sizeof bar, &bar);
  *base = bar & ~kApertureBarFlags;

  const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kLargeWindowHobGuid);
  if (hob != nullptr && GuidHobDataSize(hob) >= 1 &&
      *static_cast<const UINT8*>(GuidHobData(hob)) == kLargeWindowHobCoversAperture &&
      *base >= kApertureLargeWindowFloor)
    *length = kApertureLargeWindowLength;

  // A BAR the bus driver left unassigned (zero) or that reads back all ones places no window:
  // retyping from address 0, or a range that wraps, would make system memory write-combining.
  return *base != 0 && *base + *length >= *base;
}

VOID EFIAPI SetApertureWriteCombining(EFI_EVENT event, VOID*) {
  void* enumerationComplete = nullptr;
  // The immediate signal of the watch comes before enumeration: stay armed.
  if (gBootServices->LocateProtocol(&EFI_PCI_ENUMERATION_COMPLETE_GUID, nullptr, &enumerationComplete) != EFI_SUCCESS)
    return;
  gBootServices->CloseEvent(event);

  UINT64 base = 0, length = 0;
  if (!ReadGraphicsApertureWindow(&base, &length)) return;

  void* interface = nullptr;
  // Without the processor's protocol nothing can be changed (the call would go through null).
  if (EFI_ERROR(gBootServices->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, &interface)) ||
      interface == nullptr)
    return;
  auto* cpu = static_cast<EFI_CPU_ARCH_PROTOCOL*>(interface);

  if (cpu->SetMemoryAttributes(cpu, base, length, EFI_MEMORY_WC) == EFI_SUCCESS) return;
  // Status not examined: the retry below is the answer either way.
  cpu->SetMemoryAttributes(cpu, kFlashWindowBase, kFlashWindowLength, EFI_MEMORY_UC);
  cpu->SetMemoryAttributes(cpu, base, length, EFI_MEMORY_WC);
}
