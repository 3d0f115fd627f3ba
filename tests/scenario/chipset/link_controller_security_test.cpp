// The discrete link controllers on the emulated board: each enabled HOB entry is resolved to its
// root port for the processor and platform-controller variants, reached through a temporary bus
// number and a re-enabled link where needed, asked for its security level, and what was changed
// on the port is put back (the bus numbers) or left as described (the re-enabled link).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/machine/pcie_root_port.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::LinkControllerSlot;
using emu::Phase;
using emu::Platform;

constexpr const char* kBoard = "BoardPlatformDxe";
const std::string kDowngraded = "Security Level is Downgraded to 0";
const std::string kDma = "DMA Protection Disabled";

// DMA protection on, so that a measurement is there only for the controllers.
Board LinkBoard(std::vector<LinkControllerSlot> slots) {
  Board board = emu::DefaultBoard();
  emu::ChipsetConfig(board)->linkControllers = std::move(slots);
  emu::ChipsetConfig(board)->dmaProtection = 1;
  return board;
}

std::vector<std::string> MeasuredTexts(Platform& platform) {
  std::vector<std::string> out;
  for (const emu::TpmEvent& e : emu::TpmOf(platform)->Events())
    if (e.agent == kBoard) out.emplace_back(e.data.begin(), e.data.end());
  return out;
}

size_t PostCodes(Platform& platform, uint16_t code) {
  size_t n = 0;
  for (const auto& o : platform.GetMachine().Outputs())
    if (o.kind == emu::OutputKind::kPostCode && o.postCode == code) ++n;
  return n;
}

struct Write {
  uint16_t reg;
  uint32_t after;
  bool operator==(const Write&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << std::hex << "{0x" << w.reg << ", 0x" << w.after << "}";
}

std::vector<Write> PortWrites(Platform& platform, size_t slot) {
  std::vector<Write> out;
  for (const emu::RootPortWrite& w : emu::LinkRootPortOf(platform, slot)->Writes()) out.push_back({w.reg, w.after});
  return out;
}

TEST(LinkControllerSecurity, TheLevelDecidesWhetherTheDowngradeIsMeasured) {
  struct Row {
    const char* name;
    std::vector<LinkControllerSlot> slots;
    std::vector<std::string> measured;
    size_t queries;
  } rows[] = {
      {"level 5: not downgraded", {{.securityLevel = 5}}, {}, 1},
      {"level 0: not downgraded", {{.securityLevel = 0}}, {}, 1},
      {"level 2: downgraded", {{.securityLevel = 2}}, {kDowngraded}, 1},
      {"0 then 3: the last answer counts",
       {{.securityLevel = 0}, {.rootPortNumber = 2, .securityLevel = 3}},
       {kDowngraded},
       2},
      {"3 then 5: the last answer counts", {{.securityLevel = 3}, {.rootPortNumber = 2, .securityLevel = 5}}, {}, 2},
      {"never answers: 0xFF is downgraded", {{.neverAnswers = true}}, {kDowngraded}, 1},
      {"mailbox reads all ones", {{.mailboxAllOnes = true}}, {kDowngraded}, 1},
      {"unrecognised device: nothing answered", {{.deviceId = 0x1234}}, {kDowngraded}, 0},
      {"no enabled entry: not queried", {{.hobEnable = 0, .securityLevel = 2}}, {}, 0},
      {"enable byte 2 is not enabled", {{.hobEnable = 2, .securityLevel = 2}}, {}, 0},
      {"no controller behind the port", {{.fitted = false}}, {kDowngraded}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Platform platform(LinkBoard(row.slots));
    platform.Boot();
    EXPECT_EQ(MeasuredTexts(platform), row.measured);
    EXPECT_EQ(PostCodes(platform, 0x7680), row.queries);
    EXPECT_EQ(PostCodes(platform, 0x7681), row.queries);
    EXPECT_FALSE(platform.Halted());
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  }
}

TEST(LinkControllerSecurity, BothFactsAreMeasuredDmaFirst) {
  for (const bool tcg2 : {true, false}) {
    SCOPED_TRACE(tcg2 ? "EFI_TCG2_PROTOCOL" : "EFI_TCG_PROTOCOL only");
    Board board = LinkBoard({{.securityLevel = 2}});
    emu::ChipsetConfig(board)->dmaProtection = 0;
    emu::TpmConfig(board)->tcg2Protocol = tcg2;
    emu::TpmConfig(board)->tcgProtocol = !tcg2;
    Platform platform(board);
    platform.Boot();
    EXPECT_EQ(MeasuredTexts(platform), (std::vector<std::string>{kDma, kDowngraded}));
    if (!tcg2) {
      // Two TCG_PCR_EVENTs with EventSize 23 and 33.
      const auto& calls = emu::TcgOf(platform)->Calls();
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].eventData.size(), 23u);
      EXPECT_EQ(calls[1].eventData.size(), 33u);
    }
  }
}

TEST(LinkControllerSecurity, ATemporaryBusIsGivenAndTakenBackAndTheMailboxCleared) {
  Platform platform(LinkBoard({{.securityLevel = 5}}));
  platform.RunThrough(Phase::DriverEntry);
  // Secondary and subordinate to 0x3F, then both back to 0; nothing else on the port.
  EXPECT_EQ(PortWrites(platform, 0), (std::vector<Write>{{0x19, 0x3F}, {0x1A, 0x3F}, {0x19, 0}, {0x1A, 0}}));
  emu::PcieRootPort* port = emu::LinkRootPortOf(platform, 0);
  EXPECT_EQ(port->SecondaryBus(), 0);
  EXPECT_EQ(port->SubordinateBus(), 0);
  std::vector<uint32_t> commands;
  for (const auto& c : port->Device()->Commands()) commands.push_back(c.command);
  EXPECT_EQ(commands, (std::vector<uint32_t>{0x13, 0}));
}

TEST(LinkControllerSecurity, APortWithItsOwnBusNumbersIsLeftAlone) {
  Platform platform(LinkBoard({{.securityLevel = 2, .secondaryBus = 4, .subordinateBus = 6}}));
  platform.RunThrough(Phase::DriverEntry);
  EXPECT_TRUE(PortWrites(platform, 0).empty());
  EXPECT_EQ(emu::LinkRootPortOf(platform, 0)->Device()->Commands().size(), 2u);
  platform.Boot();
  EXPECT_EQ(MeasuredTexts(platform), std::vector<std::string>{kDowngraded});
}

TEST(LinkControllerSecurity, ADisabledProcessorLinkIsReenabledAndTrainedBeforeTheQuery) {
  struct Row {
    const char* name;
    bool neverTrains;
    std::vector<std::string> measured;
  } rows[] = {
      {"the link trains", false, {}},
      // Training is waited for at most 16 x 2 ms; the controller then stays invisible for the
      // 500 presence polls and is given up.
      {"the link never trains", true, {kDowngraded}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Platform platform(LinkBoard({{.securityLevel = 5, .linkDisabled = true, .neverTrains = row.neverTrains}}));
    const uint64_t start = platform.GetMachine().NowNs();
    platform.RunThrough(Phase::DriverEntry);
    const std::vector<Write> expected = {{0x19, 0x3F}, {0x1A, 0x3F},  {0xC20, 0x20}, {0xC20, 0x00}, {0xC38, 0x00},
                                         {0xB0, 0x00}, {0x508, 0x02}, {0x19, 0},     {0x1A, 0}};
    EXPECT_EQ(PortWrites(platform, 0), expected);
    // The re-enabled link stays enabled; the bus numbers are restored.
    emu::PcieRootPort* port = emu::LinkRootPortOf(platform, 0);
    EXPECT_EQ(port->Get8(0xB0) & 0x10, 0);
    EXPECT_EQ(port->SecondaryBus(), 0);
    const uint64_t elapsed = platform.GetMachine().NowNs() - start;
    if (row.neverTrains) EXPECT_GE(elapsed, 16 * 2000000ull + 500 * 1000000ull);
    platform.Boot();
    EXPECT_EQ(MeasuredTexts(platform), row.measured);
  }
}

TEST(LinkControllerSecurity, AControllerSlowToAppearIsWaitedForUpTo500Milliseconds) {
  struct Row {
    uint64_t startDelayUs;
    size_t queries;
  } rows[] = {{100000, 1}, {499000, 1}, {600000, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.startDelayUs);
    Platform platform(LinkBoard({{.securityLevel = 5, .startDelayMicroseconds = row.startDelayUs}}));
    platform.Boot();
    EXPECT_EQ(PostCodes(platform, 0x7680), row.queries);
    EXPECT_EQ(emu::LinkRootPortOf(platform, 0)->SecondaryBus(), 0);
  }
}

TEST(LinkControllerSecurity, AControllerThatNeverAnswersIsGivenUpAfterFiveSecondsAndStillCleared) {
  Platform platform(LinkBoard({{.neverAnswers = true}}));
  const uint64_t start = platform.GetMachine().NowNs();
  platform.RunThrough(Phase::DriverEntry);
  const uint64_t elapsed = platform.GetMachine().NowNs() - start;
  EXPECT_GE(elapsed, 5000ull * 1000000ull);  // 5000 polls of 1 ms for the done bit
  EXPECT_LT(elapsed, 7000ull * 1000000ull);  // the clear is seen at once
  std::vector<uint32_t> commands;
  for (const auto& c : emu::LinkRootPortOf(platform, 0)->Device()->Commands()) commands.push_back(c.command);
  EXPECT_EQ(commands, (std::vector<uint32_t>{0x13, 0}));
  EXPECT_EQ(emu::LinkRootPortOf(platform, 0)->SecondaryBus(), 0);
  EXPECT_EQ(PostCodes(platform, 0x7681), 1u);
}

TEST(LinkControllerSecurity, RootPortsResolveByProcessorAndPlatformControllerVariant) {
  struct Row {
    const char* name;
    LinkControllerSlot slot;
    std::optional<uint32_t> cpuid;
    std::optional<uint16_t> hostBridge, pch;
    std::map<uint8_t, uint32_t> sideband;
    size_t queries;
  } rows[] = {
      {"processor port 1 on the board's own processor (variant 4)", {.rootPortNumber = 1}, {}, {}, {}, {}, 1},
      {"processor port 3, variant 4", {.rootPortNumber = 3}, {}, {}, {}, {}, 1},
      {"processor port 3, variant 0", {.rootPortNumber = 3}, 0x000906A2, 0x4601, {}, {}, 1},
      {"processor port 2, variant 2: skipped", {.rootPortNumber = 2}, 0x000906A2, 0x4602, {}, {}, 0},
      {"processor port 3, variant 2 (second family): skipped", {.rootPortNumber = 3}, 0x000B06E1, 0x4618, {}, {}, 0},
      {"processor port 1, variant 2", {.rootPortNumber = 1}, 0x000B06E1, 0x4618, {}, {}, 1},
      {"processor port 4: out of range", {.rootPortNumber = 4}, {}, {}, {}, {}, 0},
      {"processor port 0: out of range", {.rootPortNumber = 0}, {}, {}, {}, {}, 0},
      {"platform-controller port without a known controller",
       {.rootPortKind = 1, .rootPortNumber = 1},
       {},
       {},
       {},
       {},
       0},
      {"platform-controller port 1, variant 5", {.rootPortKind = 1, .rootPortNumber = 1}, {}, {}, 0x5181, {}, 1},
      {"platform-controller port 12, variant 5", {.rootPortKind = 1, .rootPortNumber = 12}, {}, {}, 0x519F, {}, 1},
      {"platform-controller port 13, variant 5: out of range",
       {.rootPortKind = 1, .rootPortNumber = 13},
       {},
       {},
       0x5181,
       {},
       0},
      {"platform-controller port 24, variant 4", {.rootPortKind = 1, .rootPortNumber = 24}, {}, {}, 0x7A8A, {}, 1},
      {"platform-controller port 25, variant 4: no place in the table",
       {.rootPortKind = 1, .rootPortNumber = 25},
       {},
       {},
       0x7A8A,
       {},
       0},
      {"platform-controller port 6 through a remapped function",
       {.rootPortKind = 1, .rootPortNumber = 6},
       {},
       {},
       0x5181,
       {{0x81, 0x00000520}},
       1},
      {"root-port kind 3: unknown", {.rootPortKind = 3, .rootPortNumber = 1}, {}, {}, {}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = LinkBoard({row.slot});
    emu::ChipsetBoardConfig* config = emu::ChipsetConfig(board);
    config->processorSignature = row.cpuid;
    config->hostBridgeDeviceId = row.hostBridge;
    config->platformControllerDeviceId = row.pch;
    config->sidebandFunctionMaps = row.sideband;
    Platform platform(board);
    platform.Boot();
    EXPECT_EQ(PostCodes(platform, 0x7680), row.queries);
    if (emu::PcieRootPort* port = emu::LinkRootPortOf(platform, 0)) {
      EXPECT_EQ(port->SecondaryBus(), 0);
      if (row.queries == 0) EXPECT_TRUE(port->Writes().empty());
    }
    EXPECT_EQ(platform.GetMachine().UnmappedAccesses().size(), 0u);
  }
}

TEST(LinkControllerSecurity, ShortOrMalformedHobsQueryOnlyWhatTheyHold) {
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    size_t queries;
  } rows[] = {
      {"empty HOB", {}, 0},
      {"header only", std::vector<uint8_t>(8, 0), 0},
      {"entry 0 cut after its enable byte", {0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
      {"entry 0 cut after its kind", {0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, 0},
      {"entry 0 whole up to its port, no entry 1", {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = LinkBoard({{.securityLevel = 5}});
    emu::ChipsetConfig(board)->discreteControllerHob = row.data;
    Platform platform(board);
    platform.Boot();
    EXPECT_EQ(PostCodes(platform, 0x7680), row.queries);
    EXPECT_FALSE(platform.Halted());
    EXPECT_TRUE(platform.GetCore().Faults().empty());
  }
}

}  // namespace

namespace {

TEST(LinkControllerSecurity, AfterARebootThePortsAreBackAtPowerOnAndAskedAgain) {
  Board board;
  ASSERT_TRUE(emu::BoardByName("link-controllers", &board));
  Platform platform(board);
  platform.Boot();
  const size_t firstWrites = emu::LinkRootPortOf(platform, 0)->Writes().size();
  const auto firstMeasured = MeasuredTexts(platform);
  platform.Reboot();
  EXPECT_EQ(emu::LinkRootPortOf(platform, 0)->Get8(0xB0) & 0x10, 0x10);  // disabled again
  EXPECT_TRUE(emu::LinkRootPortOf(platform, 0)->Writes().empty());
  platform.Boot();
  EXPECT_EQ(emu::LinkRootPortOf(platform, 0)->Writes().size(), firstWrites);
  EXPECT_EQ(MeasuredTexts(platform), firstMeasured);
  EXPECT_EQ(PostCodes(platform, 0x7680), 4u);  // the machine's log runs on across the reboot
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

}  // namespace
