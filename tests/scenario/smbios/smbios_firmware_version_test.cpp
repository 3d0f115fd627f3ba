// The OEM firmware version record (type 221) the board driver adds once all drivers are
// connected, with the versions its collectors gathered: the network boot agent, the graphics
// driver, the embedded controller (from the BIOS information record) and the LAN PHY.
#include <gtest/gtest.h>

#include <functional>

#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/services/smbios_service.h"
#include "support/uefi/runtime_services.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::LanPhyFault;
using emu::Phase;
using emu::Platform;
using emu::SmbiosBoardConfig;

constexpr char kDriver[] = "BoardPlatformDxe";
const EFI_GUID kCacheGuid = Guid("f375cc65-6065-48f3-8370-6c6533741d3f");
constexpr char16_t kCacheName[] = u"PlatformFviSetupDataVar";

struct Version {
  uint8_t major, minor, revision;
  uint16_t build;
  bool operator==(const Version&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Version& v) {
  return os << int(v.major) << "." << int(v.minor) << "." << int(v.revision) << "." << v.build;
}
constexpr Version kNotAvailable{0xFF, 0xFF, 0xFF, 0xFFFF};

// The driver's type 221 records (there must be one) and the element versions of the first.
std::vector<const emu::SmbiosRecord*> FirmwareVersionRecords(Platform& platform) {
  std::vector<const emu::SmbiosRecord*> out;
  if (emu::SmbiosService* service = emu::SmbiosServiceOf(platform))
    for (const emu::SmbiosRecord* r : service->RecordsBy(kDriver))
      if (r->Type() == 0xDD) out.push_back(r);
  return out;
}
Version Element(const emu::SmbiosRecord& r, size_t index) {
  const size_t at = 5 + 7 * index;
  return {r.bytes[at + 2], r.bytes[at + 3], r.bytes[at + 4],
          static_cast<uint16_t>(r.bytes[at + 5] | r.bytes[at + 6] << 8)};
}

struct Booted {
  std::unique_ptr<Platform> platform;
  const emu::SmbiosRecord* record = nullptr;
};
Booted BootWith(const std::function<void(SmbiosBoardConfig&)>& change, Phase through = Phase::ReadyToBoot) {
  Board board = emu::DefaultBoard();
  if (change) change(*emu::SmbiosConfig(board));
  Booted b;
  b.platform = std::make_unique<Platform>(board);
  b.platform->RunThrough(through);
  const auto records = FirmwareVersionRecords(*b.platform);
  EXPECT_EQ(records.size(), 1u);
  if (!records.empty()) b.record = records[0];
  EXPECT_TRUE(b.platform->GetCore().Faults().empty());
  EXPECT_TRUE(b.platform->GetMachine().UnmappedAccesses().empty());
  EXPECT_TRUE(b.platform->FindLeaks().empty());
  return b;
}

size_t CacheWrites(Platform& platform) {
  size_t n = 0;
  for (const auto& w : platform.GetCore().Variables().Writes())
    if (w.agent == kDriver && w.name == kCacheName) ++n;
  return n;
}

TEST(SmbiosFirmwareVersion, DefaultBoardRecordListsElevenComponentsWithTheirStringsAndVersions) {
  Booted b = BootWith(nullptr);
  ASSERT_NE(b.record, nullptr);
  const auto& r = b.record->bytes;
  EXPECT_EQ(r[1], 82);
  EXPECT_EQ(r[4], 11);
  const std::vector<std::string> strings = emu::SmbiosStrings(r.data(), r.size());
  EXPECT_EQ(strings,
            (std::vector<std::string>{"Lan Phy Version", "Sensor Firmware Version", "Debug Mode Status", "Disabled",
                                      "Performance Mode Status", "Disabled", "Debug Use USB(Disabled:Serial)",
                                      "Disabled", "ICC Overclocking Version", "UNDI Version", "EC FW Version",
                                      "GOP Version", "Quenmoor Version", "Platform Version"}));
  const uint8_t names[] = {1, 2, 3, 5, 7, 9, 10, 11, 12, 13, 14};
  const uint8_t status[] = {0, 0, 4, 6, 8, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(r[5 + 7 * i], names[i]) << i;
    EXPECT_EQ(r[6 + 7 * i], status[i]) << i;
  }
  EXPECT_EQ(
      r.size(), 82 + 1 + [&] {
        size_t n = 0;
        for (const auto& s : strings) n += s.size() + 1;
        return n;
      }());

  EXPECT_EQ(Element(*b.record, 0), (Version{0, 0, 0, 0x0154}));  // read from the PHY on this first boot
  for (size_t i : {1, 2, 3, 4, 5, 9}) EXPECT_EQ(Element(*b.record, i), kNotAvailable) << i;
  EXPECT_EQ(Element(*b.record, 6), (Version{3, 1, 2, 3}));             // UNDI binding 0x03010203
  EXPECT_EQ(Element(*b.record, 7), (Version{1, 23, 0, 0}));            // EC release of the type 0 record
  EXPECT_EQ(Element(*b.record, 8), (Version{0, 0x21, 0x00, 0x1040}));  // "21.0.1040"
  EXPECT_EQ(Element(*b.record, 10), (Version{0, 7, 0, 0}));

  // The PHY cache: low byte of the revision, the rest zero, NV + BS.
  const emu::Variable* cache = b.platform->GetCore().Variables().Find(kCacheName, kCacheGuid);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(cache->data, (std::vector<uint8_t>{0x54, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SmbiosFirmwareVersion, ThePhySequenceTakesOwnershipRunsItsFourCommandsAndRestoresTheController) {
  Booted b = BootWith(nullptr);
  emu::LanController* lan = emu::LanControllerOf(*b.platform);
  ASSERT_NE(lan, nullptr);
  std::vector<uint32_t> commands;
  for (const auto& t : lan->Transactions()) {
    commands.push_back(t.command);
    EXPECT_TRUE(t.completed);
  }
  EXPECT_EQ(commands, (std::vector<uint32_t>{0x043F6020, 0x04302580, 0x08430000, 0x04302180}));
  EXPECT_EQ(lan->PhyRegister(31), 0x6020);
  EXPECT_EQ(lan->PhyRegister(16), 0x2180);
  EXPECT_EQ(lan->WindowRegister(emu::kLanExtConfig) & emu::kLanSwOwnership, 0u);  // released
  EXPECT_EQ(lan->WindowRegister(emu::kLanCtrlExt) & emu::kLanCtrlExtForceSmbus, 0u);
  // Memory decoding and the power state are back as they were.
  EXPECT_EQ(lan->Get16(emu::kPciCommand), 0);
  EXPECT_EQ(lan->Get16(emu::kLanPowerControl), 0);
}

TEST(SmbiosFirmwareVersion, LaterBootsPublishTheCachedLowByteWithoutTouchingThePhy) {
  Board board = emu::DefaultBoard();
  Platform platform(board);
  platform.Boot();
  ASSERT_EQ(FirmwareVersionRecords(platform).size(), 1u);
  EXPECT_EQ(Element(*FirmwareVersionRecords(platform)[0], 0).build, 0x0154);
  platform.Reboot();
  platform.Boot();
  const auto records = FirmwareVersionRecords(platform);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Element(*records[0], 0), (Version{0, 0, 0, 0x0054}));
  EXPECT_TRUE(emu::LanControllerOf(platform)->Transactions().empty());
  EXPECT_EQ(CacheWrites(platform), 0u);
}

TEST(SmbiosFirmwareVersion, ACachedZeroIsPublishedAndTheVariableIsNotRewritten) {
  Board board = emu::DefaultBoard();
  board.setup.push_back([](Platform& p) {
    p.GetCore().Variables().Put(kCacheName, kCacheGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                std::vector<uint8_t>(9, 0));
  });
  Platform platform(board);
  platform.RunThrough(Phase::ReadyToBoot);
  const auto records = FirmwareVersionRecords(platform);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Element(*records[0], 0), (Version{0, 0, 0, 0}));
  EXPECT_EQ(CacheWrites(platform), 0u);
  EXPECT_TRUE(emu::LanControllerOf(platform)->Transactions().empty());
}

// The LAN PHY element under the board's variants and the PHY's misbehaviour.
TEST(SmbiosFirmwareVersion, LanPhyElement) {
  struct Row {
    const char* what;
    std::function<void(SmbiosBoardConfig&)> change;
    Version element;
    bool variableWritten;
    size_t commands;  // management commands issued
  } rows[] = {
      {"controller variant 0x5186 has no PHY", [](SmbiosBoardConfig& c) { c.platformControllerDeviceId = 0x5186; },
       kNotAvailable, false, 0},
      {"controller variant 0x5187 has no PHY", [](SmbiosBoardConfig& c) { c.platformControllerDeviceId = 0x5187; },
       kNotAvailable, false, 0},
      {"LAN disabled in the presence register", [](SmbiosBoardConfig& c) { c.lanDisabledStrap = true; }, kNotAvailable,
       false, 0},
      {"no LAN region in the flash descriptor", [](SmbiosBoardConfig& c) { c.flashLanRegion = 0x7FFF; }, kNotAvailable,
       false, 0},
      {"no flash controller to ask", [](SmbiosBoardConfig& c) { c.flashController = false; }, kNotAvailable, false, 0},
      {"no LAN controller on the bus", [](SmbiosBoardConfig& c) { c.lanController = false; }, Version{0, 0, 0, 0}, true,
       0},
      {"PHY never answers", [](SmbiosBoardConfig& c) { c.phyFault = LanPhyFault::kNoAnswer; }, Version{0, 0, 0, 0},
       true, 2},
      {"ownership never granted", [](SmbiosBoardConfig& c) { c.phyFault = LanPhyFault::kNoOwnership; },
       Version{0, 0, 0, 0}, true, 0},
      {"interface asleep until forced out", [](SmbiosBoardConfig& c) { c.phyFault = LanPhyFault::kAsleepUntilForced; },
       Version{0, 0, 0, 0x0154}, true, 5},
      {"revision readable only after a PHY reset",
       [](SmbiosBoardConfig& c) { c.phyFault = LanPhyFault::kRevisionZeroUntilReset; }, Version{0, 0, 0, 0x0154}, true,
       5},
      {"PHY reset never completes", [](SmbiosBoardConfig& c) { c.phyFault = LanPhyFault::kResetNeverCompletes; },
       Version{0, 0, 0, 0}, true, 4},
      {"revision 0x1234", [](SmbiosBoardConfig& c) { c.phyRevision = 0x1234; }, Version{0, 0, 0, 0x1234}, true, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Booted b = BootWith(row.change);
    ASSERT_NE(b.record, nullptr);
    EXPECT_EQ(Element(*b.record, 0), row.element);
    EXPECT_EQ(CacheWrites(*b.platform), row.variableWritten ? 1u : 0u);
    if (row.variableWritten) {
      const emu::Variable* cache = b.platform->GetCore().Variables().Find(kCacheName, kCacheGuid);
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(cache->data[0], static_cast<uint8_t>(row.element.build));
    }
    if (emu::LanController* lan = emu::LanControllerOf(*b.platform)) {
      EXPECT_EQ(lan->Transactions().size(), row.commands);
      // Whatever happened, the PHY is released (ownership that was never granted is left as
      // requested: there is nothing to release), out of reset, and the function restored.
      if (emu::SmbiosConfig(b.platform->GetBoard())->phyFault != LanPhyFault::kNoOwnership)
        EXPECT_EQ(lan->WindowRegister(emu::kLanExtConfig) & emu::kLanSwOwnership, 0u);
      EXPECT_EQ(lan->WindowRegister(emu::kLanCtrl) & emu::kLanCtrlPhyReset, 0u);
      EXPECT_EQ(lan->Get16(emu::kPciCommand), 0);
    }
  }
}

TEST(SmbiosFirmwareVersion, PhyTimeoutsEndWithinTheirBoundedWaits) {
  // A dead PHY costs two 4000-poll waits of 50 microseconds each; a PHY that never leaves reset
  // costs 101 polls of 1 ms. Both stay well under a second of virtual time.
  for (LanPhyFault fault : {LanPhyFault::kNoAnswer, LanPhyFault::kNoOwnership, LanPhyFault::kResetNeverCompletes}) {
    SCOPED_TRACE(static_cast<int>(fault));
    Booted b = BootWith([fault](SmbiosBoardConfig& c) { c.phyFault = fault; }, Phase::AllDriversConnected);
    const auto& phase = b.platform->Phases().back();
    ASSERT_EQ(phase.phase, Phase::AllDriversConnected);
    const uint64_t ns = phase.end.timeNs - phase.begin.timeNs;
    EXPECT_GE(ns, fault == LanPhyFault::kResetNeverCompletes ? 100'000'000u : 199'000'000u);
    EXPECT_LT(ns, 1'000'000'000u);
  }
}

TEST(SmbiosFirmwareVersion, NetworkBootAgentElement) {
  struct Row {
    const char* what;
    std::function<void(SmbiosBoardConfig&)> change;
    Version element;
  } rows[] = {
      {"binding version 0x03010203", nullptr, Version{3, 1, 2, 3}},
      {"binding version 0x0A0B0C0D", [](SmbiosBoardConfig& c) { c.agent.bindingVersion = 0x0A0B0C0D; },
       Version{0x0A, 0x0B, 0x0C, 0x0D}},
      {"no PXE protocol at all", [](SmbiosBoardConfig& c) { c.networkBootAgent = false; }, kNotAvailable},
      {"PXE installed only after all drivers were connected",
       [](SmbiosBoardConfig& c) { c.componentsPhase = Phase::ReadyToBoot; }, kNotAvailable},
      {"image from another file", [](SmbiosBoardConfig& c) { c.agent.fileGuid.Data1 ^= 1; },
       Version{0xFF, 0xFF, 0xFF, 0x00FF}},
      {"image without a file path", [](SmbiosBoardConfig& c) { c.agent.filePath = false; },
       Version{0xFF, 0xFF, 0xFF, 0x00FF}},
      {"image without a driver binding", [](SmbiosBoardConfig& c) { c.agent.driverBinding = false; },
       Version{0xFF, 0xFF, 0xFF, 0x00FF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Booted b = BootWith(row.change);
    ASSERT_NE(b.record, nullptr);
    EXPECT_EQ(Element(*b.record, 6), row.element);
  }
}

TEST(SmbiosFirmwareVersion, GraphicsDriverElement) {
  struct Row {
    const char* what;
    std::function<void(SmbiosBoardConfig&)> change;
    Version element;
  } rows[] = {
      {"21.0.1040", nullptr, Version{0, 0x21, 0x00, 0x1040}},
      {"9.0", [](SmbiosBoardConfig& c) { c.graphics.version = u"9.0"; }, Version{0, 0x09, 0x00, 0}},
      {"1.2.3.4 ignores its fourth part", [](SmbiosBoardConfig& c) { c.graphics.version = u"1.2.3.4"; },
       Version{0, 1, 2, 3}},
      {"letters are skipped", [](SmbiosBoardConfig& c) { c.graphics.version = u"v17.b0.1071x"; },
       Version{0, 0x17, 0x00, 0x1071}},
      {"empty text", [](SmbiosBoardConfig& c) { c.graphics.version = u""; }, Version{0, 0, 0, 0}},
      {"version call fails", [](SmbiosBoardConfig& c) { c.graphics.status = EFI_DEVICE_ERROR; }, kNotAvailable},
      {"no graphics driver", [](SmbiosBoardConfig& c) { c.graphicsDriver = false; }, kNotAvailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Booted b = BootWith(row.change);
    ASSERT_NE(b.record, nullptr);
    EXPECT_EQ(Element(*b.record, 8), row.element);
  }
}

TEST(SmbiosFirmwareVersion, EmbeddedControllerElementComesFromTheFirstBiosInformationRecord) {
  struct Row {
    const char* what;
    std::function<void(SmbiosBoardConfig&)> change;
    Version element;
  } rows[] = {
      {"no type 0 record", [](SmbiosBoardConfig& c) { c.earlierRecords = {emu::DefaultSystemInformationRecord()}; },
       kNotAvailable},
      {"type 0 after type 1, EC 2.5",
       [](SmbiosBoardConfig& c) {
         auto t0 = emu::DefaultBiosInformationRecord();
         t0[0x16] = 2;
         t0[0x17] = 5;
         c.earlierRecords = {emu::DefaultSystemInformationRecord(), t0};
       },
       Version{2, 5, 0, 0}},
      {"a type 0 record too short for the EC release",
       [](SmbiosBoardConfig& c) {
         std::vector<uint8_t> f(0x14, 0);
         f[4] = 1;
         c.earlierRecords = {emu::SmbiosStructure(f, {"Old Firmware"})};
       },
       kNotAvailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Booted b = BootWith(row.change);
    ASSERT_NE(b.record, nullptr);
    EXPECT_EQ(Element(*b.record, 7), row.element);
  }
}

TEST(SmbiosFirmwareVersion, WithoutTheSmbiosProtocolThereIsNoRecordButThePhyIsStillCached) {
  Board board = emu::DefaultBoard();
  emu::SmbiosConfig(board)->smbiosProtocol = false;
  Platform platform(board);
  platform.Boot();
  EXPECT_TRUE(FirmwareVersionRecords(platform).empty());
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  EXPECT_NE(platform.GetCore().Variables().Find(kCacheName, kCacheGuid), nullptr);
}

TEST(SmbiosFirmwareVersion, TheRecordIsAddedOnceAtAllDriversConnected) {
  Board board = emu::DefaultBoard();
  Platform platform(board);
  platform.RunThrough(Phase::Connect);
  EXPECT_TRUE(FirmwareVersionRecords(platform).empty());
  platform.RunThrough(Phase::AllDriversConnected);
  EXPECT_EQ(FirmwareVersionRecords(platform).size(), 1u);
  // A second installation of the protocol finds the notification closed.
  platform.GetCore().InstallProtocol(nullptr, emu::kAllDriversConnectedProtocolGuid, nullptr);
  platform.Boot();
  EXPECT_EQ(FirmwareVersionRecords(platform).size(), 1u);
}

}  // namespace
