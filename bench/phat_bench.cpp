// One build and publication of the platform health assessment table, as a refresh signal runs
// it: 64 version elements (a version HOB with 32, four adapters with 8 each) and 32 health records
// (8 devices under each of the four health types, the board among them), two FMP instances and
// their capsule results, the table uninstalled and installed again through the ACPI table
// protocol, and the error-record purge and pass.
#include <benchmark/benchmark.h>

#include <vector>

#include "board/phat/phat.h"
#include "platform/areas/phat/default_board_phat.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/services/acpi_table_service.h"
#include "platform/services/device_path_builder.h"
#include "support/frame/constructors.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/uefi/capsule_report.h"

namespace {

using emu::AdapterDevice;
using emu::VersionElement;

std::vector<VersionElement> Elements(uint32_t first, size_t n) {
  std::vector<VersionElement> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({{first + static_cast<uint32_t>(i), 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}},
                   0x0001000200030004ull + i,
                   0x4452424D});
  return out;
}

class PhatBoard {
 public:
  PhatBoard() {
    hobs_.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
    const auto hob = emu::VersionHobData(Elements(0x1000, 32));
    hobs_.AddGuid(PHAT_VERSION_HOB_GUID, hob.data(), hob.size());
    core_.InstallHobList(hobs_);
    ResetHobListCache();
    RunConstructors(core_.CoreImageHandle(), core_.SystemTable(), {nullptr, DxeServicesLookup::BeforeDriverSteps});
    acpi_ = std::make_unique<emu::AcpiTableService>(core_, emu::AcpiConfig{});

    const EFI_GUID* types[] = {&BOARD_HEALTH_INFO_TYPE_GUID, &DEVICE_HEALTH_INFO_TYPE_A_GUID,
                               &DEVICE_HEALTH_INFO_TYPE_B_GUID, &DEVICE_HEALTH_INFO_TYPE_C_GUID};
    for (uint32_t a = 0; a < 4; ++a) {
      AdapterDevice d;
      d.name = "VersionSource";
      d.devicePath = emu::DevicePathBuilder().PciRoot(0).Pci(static_cast<uint8_t>(4 + a), 0).Bytes();
      d.blocks = {{PHAT_VERSION_INFO_TYPE_GUID, emu::VersionBlock(Elements(0x2000 + 8 * a, 8))}};
      devices_.push_back(d);
    }
    for (uint32_t t = 0; t < 4; ++t)
      for (uint32_t i = 0; i < 8; ++i) {
        AdapterDevice d;
        d.name = "HealthSource";
        d.devicePath = emu::DevicePathBuilder().PciRoot(t).Pci(static_cast<uint8_t>(i), 0).Bytes();
        const EFI_GUID signature = {0x5000 + 8 * t + i, 0, 0, {0}};
        d.blocks = {{*types[t], t == 0 && i == 0 ? emu::BoardHealthBlock(1)
                                                 : emu::HealthBlock(1, signature, std::vector<uint8_t>(16, 0x5A))}};
        devices_.push_back(d);
      }
    for (const auto& d : devices_) emu::InstallAdapterDevice(core_, d);
    fmps_ = emu::DefaultFmpDevices();
    for (const auto& f : fmps_) emu::InstallFmpDevice(core_, f);
    emu::CapsuleResult result{
        0, emu::kSystemFirmwareImageType, EFI_TIME{2026, 11, 30, 9, 41, 7, 0, 0, 0, 0, 0}, EFI_SUCCESS, {}};
    core_.Variables().Put(u"Capsule0000", EFI_CAPSULE_REPORT_GUID, 7, emu::CapsuleResultBytes(result));
    core_.Variables().Put(u"CapsuleLast", EFI_CAPSULE_REPORT_GUID, 7, emu::Utf16Bytes(u"Capsule0000"));
    gPhatInstalled = kFalse;
    gErrorRecordFirstPass = kTrue;
    gReservedBoardErrorRecord = nullptr;
  }
  emu::AcpiTableService& Acpi() { return *acpi_; }
  emu::Core& Core() { return core_; }

 private:
  emu::Machine machine_;
  emu::Core core_;
  emu::HobListBuilder hobs_;
  std::unique_ptr<emu::AcpiTableService> acpi_;
  std::vector<AdapterDevice> devices_;
  std::vector<emu::FmpDevice> fmps_;
};

void BM_BuildAndPublishPhat_64Elements_32HealthRecords(benchmark::State& state) {
  PhatBoard board;
  // An untimed first build shows that a table appears at all and makes every timed pass a rebuild
  // over an installed table.
  BuildAndPublishPhat();
  const emu::AcpiTable* phat = board.Acpi().FindTable("PHAT");
  if (phat == nullptr) {
    state.SkipWithError("no table built");
    return;
  }
  state.counters["table_bytes"] = phat->length;
  for (auto _ : state) {
    BuildAndPublishPhat();
    board.Core().Variables().ClearWrites();  // the store's log would grow without end
  }
  state.SetItemsProcessed(state.iterations());
  // The table is looked up afresh because each pass replaces it; the pointer from before the loop
  // must not be used here.
  if (board.Acpi().FindTable("PHAT") == nullptr) state.SkipWithError("table lost");
}
BENCHMARK(BM_BuildAndPublishPhat_64Elements_32HealthRecords);

}  // namespace
