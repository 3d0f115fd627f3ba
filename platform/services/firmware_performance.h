// The firmware performance component: the FPDT, installed through the ACPI table service, and the
// Firmware Basic Boot Performance Table it points at. The boot-time fields are filled from the
// machine's clock, counted from this boot's reset: the OS loader's load and start at the start of
// ExitBootServices (the loader runs just before it exits boot services), the ExitBootServices
// entry when the core reports its progress code, the exit when the exit-boot-services group runs.
#pragma once

#include <cstdint>

#include "support/uefi/acpi.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/status_code.h"

namespace emu {

class Core;
class Machine;
class AcpiTableService;

class FirmwarePerformance {
 public:
  // fpdtLength: the FPDT's length (52 for a whole boot pointer record; shorter for a damaged one).
  FirmwarePerformance(Core& core, Machine& machine, AcpiTableService& acpi, uint32_t fpdtLength = 52);
  ~FirmwarePerformance();
  FirmwarePerformance(const FirmwarePerformance&) = delete;
  FirmwarePerformance& operator=(const FirmwarePerformance&) = delete;

  // The loader is loaded now and started 1 ms later, or at `startAtNs` after the reset when that
  // is later (a boot that spent longer before it).
  void LoaderStarted(uint64_t startAtNs = 0);
  const EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE* Fbpt() const { return fbpt_; }

 private:
  static EFI_STATUS EFIAPI OnStatusCode(UINT32 type, UINT32 value, UINT32 instance, EFI_GUID* callerId,
                                        EFI_STATUS_CODE_DATA* data);
  static VOID EFIAPI OnExitBootServices(EFI_EVENT event, VOID* context);
  uint64_t SinceReset() const;

  static FirmwarePerformance* active_;
  Machine& machine_;
  uint64_t resetNs_;
  EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE* fbpt_ = nullptr;
};

}  // namespace emu
