// The status-code listener: the table's last update when the loader calls ExitBootServices. The
// board record receives this boot's time, the board's error record is written, and the listener
// removes itself so that a second ExitBootServices attempt finds nothing to do.
#include "board/phat/phat.h"
#include "board/phat/phat_initialize.h"
#include "support/frame/memory_primitives.h"

namespace {
// Reported by the core on every boot; acknowledged without action.
constexpr EFI_STATUS_CODE_VALUE kAcknowledgedProgressCode = 0x03090001;
}  // namespace

EFI_STATUS EFIAPI PhatStatusCodeHandler(EFI_STATUS_CODE_TYPE codeType, EFI_STATUS_CODE_VALUE value, UINT32, EFI_GUID*,
                                        EFI_STATUS_CODE_DATA*) {
  if ((codeType & EFI_STATUS_CODE_TYPE_MASK) != EFI_PROGRESS_CODE) return EFI_UNSUPPORTED;
  if (value == kAcknowledgedProgressCode) return EFI_SUCCESS;
  if (value != kExitBootServicesProgressCode) return EFI_UNSUPPORTED;

  // The root through the RSDP alone: the listener runs at TPL_HIGH_LEVEL, where the protocol
  // look-up of the publication path is not allowed.
  BOOLEAN isXsdt = kFalse;
  const EFI_ACPI_DESCRIPTION_HEADER* root = FindAcpiRootTableFromRsdp(&isXsdt);
  // The installed table is patched in place: it is the copy the operating system will read.
  auto* phat = const_cast<EFI_ACPI_DESCRIPTION_HEADER*>(FindAcpiTableBySignature(root, isXsdt, ACPI_PHAT_SIGNATURE));
  if (phat != nullptr) {
    const EFI_ACPI_DESCRIPTION_HEADER* fpdt = FindAcpiTableBySignature(root, isXsdt, ACPI_FPDT_SIGNATURE);
    // The FBPT address lies in the FPDT's first record; a table too short to hold it has none.
    if (fpdt != nullptr && fpdt->Length >= EFI_ACPI_FPDT_FIRST_FBPT_POINTER_OFFSET + sizeof(UINT64)) {
      const UINT64 fbpt =
          ReadUnaligned64(reinterpret_cast<const UINT8*>(fpdt) + EFI_ACPI_FPDT_FIRST_FBPT_POINTER_OFFSET);
      UpdateBootTimeHealth(phat, fbpt);
    }
  }
  gErrorRecordAtExitBootServices = kTrue;
  const EFI_STATUS status = WriteHealthErrorRecords(phat);
  gErrorRecordAtExitBootServices = kFalse;
  if (gRscHandler != nullptr) gRscHandler->Unregister(PhatStatusCodeHandler);
  return status;
}
