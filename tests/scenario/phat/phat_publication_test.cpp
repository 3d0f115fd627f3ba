// The platform health assessment table as the board driver publishes it: built at ready to boot,
// replaced on every refresh signal (one PHAT in the ACPI set at any time), patched in place at
// ExitBootServices, found through whichever root table the RSDP names.
#include <gtest/gtest.h>

#include "platform/boards/default_board.h"
#include "platform/core/status_code_router.h"
#include "platform/services/acpi_table_service.h"
#include "platform/services/firmware_performance.h"
#include "support/uefi/phat.h"
#include "tests/scenario/phat_scenario.h"

namespace {

using emu::Phase;
using emu::PhatBoardConfig;
using phattest::BootWith;
using phattest::SameGuid;

TEST(PhatPublication, DefaultBoardTableCarriesEveryElementAndRecordInOrder) {
  auto platform = BootWith(nullptr);
  phattest::ExpectCleanBoot(*platform);
  const phattest::AcpiView acpi = phattest::ReadAcpi(*platform);
  ASSERT_EQ(acpi.root, "XSDT");
  auto phat = phattest::InstalledPhat(*platform);
  ASSERT_TRUE(phat.has_value());
  const auto& t = phat->bytes;
  // OEM identification from the root table.
  const auto xsdt = phattest::TableAt(reinterpret_cast<uint64_t>(emu::AcpiServiceOf(*platform)->Xsdt()));
  EXPECT_EQ(std::string(t.begin() + 10, t.begin() + 24), std::string(xsdt.begin() + 10, xsdt.begin() + 24));

  // HOB elements first, then the adapter's, each as its producer made it.
  ASSERT_EQ(phat->elements.size(), 4u);
  EXPECT_EQ(phat->elements[0].version, 0xB4u);
  EXPECT_EQ(phat->elements[1].version, 0x0000000200110005ull);
  EXPECT_EQ(phat->elements[2].version, 0x0000001500041040ull);
  EXPECT_EQ(phat->elements[3].version, 0x0000000100070002ull);
  EXPECT_EQ(phat->elements[0].producer, 0x4452424Du);

  // Health records in the order of the four information types.
  ASSERT_EQ(phat->health.size(), 4u);
  EXPECT_TRUE(SameGuid(phat->health[0].signature, BOARD_HEALTH_INFO_TYPE_GUID));
  EXPECT_EQ(phat->health[1].devicePath, u"PciRoot(0x0)");
  EXPECT_EQ(phat->health[1].dataOffset, 28u + 26u);
  EXPECT_EQ(phat->health[1].data, (std::vector<uint8_t>{0x00, 0x64, 0x00, 0x00}));
  EXPECT_EQ(phat->health[2].devicePath, u"MemoryMapped(0xB,0xFE0B0000,0xFE0BFFFF)");
  EXPECT_EQ(phat->health[2].amHealthy, 0);
  EXPECT_EQ(phat->health[3].devicePath.substr(0, 6), u"VenHw(");
  EXPECT_TRUE(phat->health[3].data.empty());
  for (const auto& h : phat->health) EXPECT_EQ(h.revision, 1);

  // The board record: 19 bytes of boot-time fields, then one update entry per FMP instance in
  // place of the block's 32-byte placeholder (two instances: 32 bytes more).
  const auto* board = phat->Board();
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->length, 28 + 26 + 19 + 64);
  EXPECT_EQ(board->data[0], 0x01) << "left as the adapter supplied it";
  const uint64_t bootTime = emu::PerformanceOf(*platform)->Fbpt()->BasicBoot.OsLoaderStartImageStart;
  EXPECT_GT(bootTime, 0u);
  EXPECT_EQ(phattest::Get<uint64_t>(board->data, 1), bootTime) << "first boot: average is this boot";
  EXPECT_EQ(phattest::Get<uint64_t>(board->data, 9), bootTime);
  EXPECT_EQ(phattest::Get<uint16_t>(board->data, 17), 1);
  EXPECT_TRUE(SameGuid(phattest::GetGuid(board->data, 19 + 16), emu::kSystemFirmwareImageType));
  EXPECT_TRUE(SameGuid(phattest::GetGuid(board->data, 19 + 48), emu::kEcFirmwareImageType));
  EXPECT_EQ(phattest::Get<uint16_t>(board->data, 19), 2026);  // the last successful system update
  EXPECT_EQ(board->data[19 + 32 + 3], 3) << "EC: the successful result of Dec 3, not the failed one of Dec 2";
}

TEST(PhatPublication, EveryRefreshSignalReplacesTheTableUnderANewKey) {
  auto platform = BootWith([](PhatBoardConfig& c) { c.refreshSignals = {{Phase::ExitBootServices, 2}}; });
  phattest::ExpectCleanBoot(*platform);
  EXPECT_EQ(phattest::DriverAcpiCalls(*platform),
            (std::vector<std::string>{"install 2", "uninstall 2", "install 3", "uninstall 3", "install 4"}));
  const auto acpi = phattest::ReadAcpi(*platform);
  ASSERT_EQ(acpi.All("PHAT").size(), 1u);
  EXPECT_EQ(emu::AcpiServiceOf(*platform)->FindTable("PHAT")->key, 4u);
  EXPECT_NE(acpi.Find("FPDT"), nullptr) << "the other tables stay";
}

TEST(PhatPublication, NoRefreshBeforeReadyToBootAndTheTableIsBuiltOnce) {
  auto platform = BootWith([](PhatBoardConfig& c) { c.refreshSignals = {{Phase::Connect, 1}}; });
  EXPECT_EQ(phattest::DriverAcpiCalls(*platform), (std::vector<std::string>{"install 2"}));
}

struct RootRow {
  const char* name;
  std::function<void(emu::AcpiConfig&)> change;
  const char* root;   // what the OS finds
  bool installed;     // a PHAT in the protocol's table set
  bool errorRecords;  // the first pass found the installed table
};

TEST(PhatPublication, TheRootTableIsTheOneTheRsdpNames) {
  const RootRow rows[] = {
      {"revision 2 with an XSDT", [](emu::AcpiConfig&) {}, "XSDT", true, true},
      {"revision 2 with a zero XSDT address: the RSDT", [](emu::AcpiConfig& a) { a.zeroXsdtAddress = true; }, "RSDT",
       true, true},
      {"revision 0: the RSDT, though the XSDT field is set", [](emu::AcpiConfig& a) { a.rsdpRevision = 0; }, "RSDT",
       true, true},
      {"only under the ACPI 1.0 GUID",
       [](emu::AcpiConfig& a) {
         a.acpi20Table = false;
         a.acpi10Table = true;
       },
       "XSDT", true, true},
      {"an XSDT whose length ends 7 bytes into an entry: whole entries only",
       [](emu::AcpiConfig& a) { a.rootTrailingBytes = 7; }, "XSDT", true, true},
      {"an RSDT whose length ends 3 bytes into an entry",
       [](emu::AcpiConfig& a) {
         a.zeroXsdtAddress = true;
         a.rootTrailingBytes = 3;
       },
       "RSDT", true, true},
      {"no RSDP: installed with zero OEM fields, nothing found", [](emu::AcpiConfig& a) { a.rsdp = false; }, "", true,
       false},
      {"no protocol: nothing installed", [](emu::AcpiConfig& a) { a.protocol = false; }, "XSDT", false, false},
  };
  for (const RootRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto platform = BootWith([&](PhatBoardConfig& c) { row.change(c.acpi); });
    phattest::ExpectCleanBoot(*platform);
    const auto acpi = phattest::ReadAcpi(*platform);
    EXPECT_EQ(acpi.root, row.root);
    const emu::AcpiTable* phat = emu::AcpiServiceOf(*platform)->FindTable("PHAT");
    EXPECT_EQ(phat != nullptr, row.installed);
    if (phat != nullptr && !acpi.root.empty()) {
      ASSERT_NE(acpi.Find("PHAT"), nullptr);
      phattest::DecodePhat(acpi.Find("PHAT")->bytes);
    }
    if (phat != nullptr && acpi.root.empty()) {
      const auto bytes = phattest::TableAt(reinterpret_cast<uint64_t>(phat->address));
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 24), std::vector<uint8_t>(14, 0));
    }
    EXPECT_EQ(!phattest::ErrorRecords(*platform).empty(), row.errorRecords);
    // The ExitBootServices update found the table and the FPDT through the same root.
    if (row.errorRecords) {
      auto phat = phattest::InstalledPhat(*platform);
      ASSERT_TRUE(phat.has_value());
      EXPECT_EQ(phattest::Get<uint16_t>(phat->Board()->data, 17), 1) << "boot count written";
    }
  }
}

TEST(PhatPublication, NoSourcesGiveAFortyEightByteTable) {
  auto platform = BootWith([](PhatBoardConfig& c) {
    c.versionHobs.clear();
    c.adapters.clear();
  });
  auto phat = phattest::InstalledPhat(*platform);
  ASSERT_TRUE(phat.has_value());
  EXPECT_EQ(phat->bytes.size(), 48u);
  EXPECT_EQ(phat->versionCount, 0u);
  EXPECT_TRUE(phattest::ErrorRecords(*platform).empty());
}

TEST(PhatPublication, ElementsOverflowingTheVersionRecordAreAllLeftOutAndHealthFollows) {
  auto platform = BootWith([](PhatBoardConfig& c) {
    // 2,340 adapter elements (65,520 bytes) fit beside no HOB element; with the two HOB elements
    // the record would pass 65,535 bytes.
    std::vector<emu::VersionElement> many(2340, emu::VersionElement{{1, 2, 3, {4}}, 7, 9});
    c.adapters[1].blocks[0].bytes = emu::VersionBlock(many);
  });
  phattest::ExpectCleanBoot(*platform);
  auto phat = phattest::InstalledPhat(*platform);
  ASSERT_TRUE(phat.has_value());
  EXPECT_EQ(phat->versionLength, 12);
  EXPECT_EQ(phat->versionCount, 0u);
  EXPECT_EQ(phat->health.size(), 4u);
  EXPECT_EQ(phat->health[0].offset, 48u) << "directly behind the empty version record";
}

TEST(PhatPublication, FirmwareOlderThanUefi2NeverBuildsATable) {
  emu::Board board = emu::DefaultBoard();
  board.systemTableRevision = EFI_1_10_SYSTEM_TABLE_REVISION;
  emu::Platform platform(board);
  platform.Boot();
  phattest::ExpectCleanBoot(platform);
  EXPECT_TRUE(phattest::DriverAcpiCalls(platform).empty());
  EXPECT_TRUE(phattest::ErrorRecords(platform).empty());
  // The listener still acted once at ExitBootServices: a second attempt finds it gone.
  EXPECT_EQ(platform.GetCore().StatusCodes().ListenerCount(), 1u) << "only the performance component's listener";
}

TEST(PhatPublication, TheListenerActsOnceAndOnlyOnTheExitBootServicesProgressCode) {
  auto platform = BootWith(nullptr, Phase::ReadyToBoot);
  emu::Core& core = platform->GetCore();
  const size_t listeners = core.StatusCodes().ListenerCount();
  // A progress code with severity bits above the low byte still counts as a progress code.
  core.StatusCodes().Report(0x8000'0000 | EFI_PROGRESS_CODE, 0x03090001, 0, nullptr, nullptr);
  core.StatusCodes().Report(EFI_ERROR_CODE, kExitBootServicesProgressCode, 0, nullptr, nullptr);
  EXPECT_EQ(core.StatusCodes().ListenerCount(), listeners) << "neither code ends the listener";
  platform->RunThrough(Phase::VirtualAddressChange);
  EXPECT_EQ(core.StatusCodes().ListenerCount(), listeners - 1);
  phattest::ExpectCleanBoot(*platform);
}

TEST(PhatPublication, AFailedInstallLeavesNoTableUntilTheNextRefresh) {
  emu::Board board = emu::DefaultBoard();
  auto platform = std::make_unique<emu::Platform>(board);
  int installs = 0;
  emu::AcpiServiceOf(*platform)->SetInstallFilter(
      [&](const EFI_ACPI_DESCRIPTION_HEADER&) { return ++installs == 1 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS; });
  platform->RunThrough(Phase::ReadyToBoot);
  EXPECT_EQ(phattest::DriverAcpiCalls(*platform), (std::vector<std::string>{"install 0 failed"}));
  EXPECT_FALSE(phattest::InstalledPhat(*platform).has_value());
  EXPECT_TRUE(phattest::ErrorRecords(*platform).empty()) << "the first pass found no table";
  platform->Boot();  // the refresh at ExitBootServices installs it
  EXPECT_EQ(phattest::DriverAcpiCalls(*platform), (std::vector<std::string>{"install 0 failed", "install 2"}));
  EXPECT_TRUE(phattest::InstalledPhat(*platform).has_value());
  // The refresh build reports the unhealthy device the failed first build could not.
  EXPECT_EQ(phattest::ErrorRecords(*platform).size(), 1u);
  phattest::ExpectCleanBoot(*platform);
}

TEST(PhatPublication, AFailedUninstallKeepsTheOldTableAndAddsNoSecond) {
  emu::Board board = emu::DefaultBoard();
  auto platform = std::make_unique<emu::Platform>(board);
  emu::AcpiServiceOf(*platform)->SetUninstallFilter([](uint64_t) { return EFI_ACCESS_DENIED; });
  platform->Boot();
  phattest::ExpectCleanBoot(*platform);
  EXPECT_EQ(phattest::DriverAcpiCalls(*platform), (std::vector<std::string>{"install 2", "uninstall 2 failed"}));
  EXPECT_EQ(phattest::ReadAcpi(*platform).All("PHAT").size(), 1u);
  EXPECT_EQ(emu::AcpiServiceOf(*platform)->FindTable("PHAT")->key, 2u);
  EXPECT_EQ(phattest::ErrorRecords(*platform).size(), 1u);
}

// Every allocation of the ready-to-boot build and of the refresh can fail: the boot goes on, the
// driver leaks nothing, and what is in the ACPI set and the variable store is whole.
TEST(PhatPublication, EachAllocationOfTheBuildCanFail) {
  size_t allocations = 0;
  {
    auto probe = BootWith(nullptr, Phase::AllDriversConnected);
    const uint64_t before = probe->GetCore().AllocationCount();
    probe->RunThrough(Phase::ExitBootServices);
    allocations = probe->GetCore().AllocationCount() - before;
  }
  ASSERT_GT(allocations, 10u);
  for (uint64_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    auto platform = BootWith(nullptr, Phase::AllDriversConnected);
    platform->GetCore().FailAllocation(k);
    platform->Boot();
    phattest::ExpectCleanBoot(*platform);
    EXPECT_LE(phattest::ReadAcpi(*platform).All("PHAT").size(), 1u);
    if (auto phat = phattest::InstalledPhat(*platform)) EXPECT_EQ(phat->health.size() <= 4, true);
    for (const auto& r : phattest::ErrorRecords(*platform)) EXPECT_EQ(r.amHealthy, 0);
  }
}

}  // namespace
