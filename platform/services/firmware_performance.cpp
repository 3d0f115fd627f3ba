#include "platform/services/firmware_performance.h"

#include <cstring>
#include <vector>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/status_code_router.h"
#include "platform/machine/machine.h"
#include "platform/services/acpi_table_service.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/status_code.h"

namespace emu {

// The status code callback has no context argument, so it finds its object here; the latest one
// constructed receives the codes.
FirmwarePerformance* FirmwarePerformance::active_ = nullptr;

namespace {
constexpr char kAgent[] = "FirmwarePerformanceDxe";
}

FirmwarePerformance::FirmwarePerformance(Core& core, Machine& machine, AcpiTableService& acpi, uint32_t fpdtLength)
    : machine_(machine), resetNs_(machine.NowNs()) {
  active_ = this;
  core.RunAs(kAgent, [&] {
    fbpt_ = static_cast<EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE*>(
        core.AllocatePoolHost(EfiReservedMemoryType, sizeof(EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE)));
    fbpt_->Header.Signature = ACPI_FBPT_SIGNATURE;
    fbpt_->Header.Length = sizeof *fbpt_;
    fbpt_->BasicBoot.Header = {EFI_ACPI_FPDT_RECORD_TYPE_FIRMWARE_BASIC_BOOT, 48, 2};
    fbpt_->BasicBoot.ResetEnd = 0;

    // FPDT: the header, then the pointer record to the FBPT.
    std::vector<uint8_t> fpdt(sizeof(EFI_ACPI_DESCRIPTION_HEADER) +
                              sizeof(EFI_ACPI_FPDT_BOOT_PERFORMANCE_TABLE_POINTER_RECORD));
    auto* h = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(fpdt.data());
    h->Signature = ACPI_FPDT_SIGNATURE;
    h->Revision = 1;
    std::memcpy(h->OemId, acpi.Config().oemId.data(), std::min<size_t>(6, acpi.Config().oemId.size()));
    std::memcpy(&h->OemTableId, acpi.Config().oemTableId.data(), std::min<size_t>(8, acpi.Config().oemTableId.size()));
    h->OemRevision = 1;
    h->CreatorId = AcpiSignature('B', 'R', 'D', ' ');
    h->CreatorRevision = 0x00010000;
    EFI_ACPI_FPDT_BOOT_PERFORMANCE_TABLE_POINTER_RECORD record{};
    record.Header = {EFI_ACPI_FPDT_RECORD_TYPE_FIRMWARE_BASIC_BOOT_POINTER, 16, 1};
    record.BootPerformanceTablePointer = reinterpret_cast<uint64_t>(fbpt_);
    std::memcpy(fpdt.data() + sizeof *h, &record, sizeof record);
    fpdt.resize(std::max<size_t>(fpdtLength, sizeof *h));
    h = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(fpdt.data());
    h->Length = static_cast<uint32_t>(fpdt.size());
    h->Checksum = static_cast<uint8_t>(0x100 - AcpiByteSum(fpdt.data(), fpdt.size()));
    acpi.InstallHost(fpdt, kAgent);

    core.StatusCodes().Register(&OnStatusCode, TPL_HIGH_LEVEL);
    EFI_EVENT event = nullptr;
    core.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &OnExitBootServices, this,
                                       &published::EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &event);
  });
}

FirmwarePerformance::~FirmwarePerformance() {
  // A newer object may have taken over active_, and must keep it.
  if (active_ == this) active_ = nullptr;
}

uint64_t FirmwarePerformance::SinceReset() const { return machine_.NowNs() - resetNs_; }

void FirmwarePerformance::LoaderStarted(uint64_t startAtNs) {
  // The boot manager reads the loader (1 ms), starts it, and the loader runs 3 ms before it
  // exits boot services.
  fbpt_->BasicBoot.OsLoaderLoadImageStart = SinceReset();
  machine_.Clock().Advance(1000000);
  // Adds only the time still missing: called 5 ms after the reset with a start at 10 ms, the clock
  // stands at 6 ms and moves on by 4. The comparison also keeps the unsigned difference from
  // wrapping.
  if (startAtNs > SinceReset()) machine_.Clock().Advance(startAtNs - SinceReset());
  fbpt_->BasicBoot.OsLoaderStartImageStart = SinceReset();
  machine_.Clock().Advance(3000000);
}

EFI_STATUS EFIAPI FirmwarePerformance::OnStatusCode(UINT32 type, UINT32 value, UINT32, EFI_GUID*,
                                                    EFI_STATUS_CODE_DATA*) {
  if (active_ == nullptr || (type & EFI_STATUS_CODE_TYPE_MASK) != EFI_PROGRESS_CODE ||
      value != kExitBootServicesProgressCode)
    return EFI_UNSUPPORTED;
  active_->fbpt_->BasicBoot.ExitBootServicesEntry = active_->SinceReset();
  return EFI_SUCCESS;
}

VOID EFIAPI FirmwarePerformance::OnExitBootServices(EFI_EVENT, VOID* context) {
  auto* self = static_cast<FirmwarePerformance*>(context);
  self->fbpt_->BasicBoot.ExitBootServicesExit = self->SinceReset();
}

}  // namespace emu
