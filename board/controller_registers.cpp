#include "board/controller_registers.h"

#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pm_timer.h"
#include "support/hw.h"
#include "support/uefi/platform_data_area.h"

UINT8* gPlatformDataArea = nullptr;

EFI_STATUS ReadControllerRegister(UINT32 offset, UINT32* value) {
  // Words 1-3 of the request carry nothing for this command.
  const UINT32 request[kMailboxWords] = {offset, 0, 0, 0};
  for (UINTN i = 0; i < kMailboxWords; ++i) MmioWrite32(kControllerMailboxBase + kMailboxRequest + 4 * i, request[i]);
  MmioWrite32(kControllerMailboxBase + kMailboxCommand, kMailboxReadRegister);

  UINT32 status = MmioRead32(kControllerMailboxBase + kMailboxStatus);
  for (UINT32 stalls = 0; (status & kMailboxStatusBusy) != 0 && stalls < kMailboxMaxStalls; ++stalls) {
    StallMicroseconds(kMailboxPollMicroseconds);
    status = MmioRead32(kControllerMailboxBase + kMailboxStatus);
  }
  EFI_STATUS result = (status & kMailboxStatusBusy) != 0 ? EFI_TIMEOUT : EFI_SUCCESS;
  if ((status & kMailboxStatusError) != 0) result = EFI_DEVICE_ERROR;
  if (EFI_ERROR(result)) return result;

  UINT32 response[kMailboxWords];
  for (UINTN i = 0; i < kMailboxWords; ++i) response[i] = MmioRead32(kControllerMailboxBase + kMailboxResponse + 4 * i);
  *value = response[0];
  return EFI_SUCCESS;
}

void PublishControllerRegisterTable() {
  void* interface = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&PLATFORM_DATA_AREA_PROTOCOL_GUID, nullptr, &interface)) ||
      interface == nullptr)
    return;
  gPlatformDataArea = static_cast<UINT8*>(static_cast<PLATFORM_DATA_AREA_PROTOCOL*>(interface)->Area);
  // An interface without an area has nowhere to take the address.
  if (gPlatformDataArea == nullptr) return;

  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  if (EFI_ERROR(gBootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page))) return;
  UINT32* table = reinterpret_cast<UINT32*>(static_cast<UINTN>(page));
  ZeroBytes(table, kRegisterTableEntries * sizeof(UINT32));

  // A failed read ends the table: it is not published, so the ACPI code never sees a partly
  // filled table, and the page goes back, since nothing would ever refer to it.
  for (UINTN i = 0; i < kRegisterTableEntries; ++i) {
    if (EFI_ERROR(ReadControllerRegister(RegisterTableOffset(i), &table[i]))) {
      // Not examined: a page the core will not take back stays allocated, which is all it can be.
      (void)gBootServices->FreePages(page, 1);
      return;
    }
  }
  WriteUnaligned32(gPlatformDataArea + kDataAreaControllerRegisterTableOffset, static_cast<UINT32>(page));
}
