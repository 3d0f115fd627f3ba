// The board driver's entry on the emulated board: the order of its start-up and main sequence,
// what it leaves (register table, window attributes, events), and its failure paths.
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/memory_space_map.h"
#include "platform/core/variable_store.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/services/board_setup_variables.h"
#include "platform/services/pcd_database.h"
#include "platform/services/platform_data_area.h"
#include "support/uefi/memory.h"
#include "tests/scenario/board_main_call_log.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;
using scenario::BoardCallLog;

constexpr const char* kBoard = "BoardPlatformDxe";
constexpr EFI_GUID kChipsetTokenSpace = Guid("977c97c1-47e1-4b6b-9669-436699cbe45b");

EFI_STATUS BoardStatus(const Platform& platform) {
  const emu::DriverRun* run = scenario::FindDriver(platform, kBoard);
  return run ? run->status : EFI_NOT_STARTED;
}

// The controller register offsets of the table, in table order: six registers at the start of
// each 0x30-byte block from 0x1000.
std::vector<uint32_t> TableOffsets() {
  std::vector<uint32_t> offsets;
  for (uint32_t block = 0; block < 8; ++block)
    for (uint32_t reg = 0; reg < 6; ++reg) offsets.push_back(0x1000 + 0x30 * block + 4 * reg);
  return offsets;
}

std::vector<uint32_t> CommandOffsets(emu::Machine& machine) {
  std::vector<uint32_t> offsets;
  for (const auto& c : emu::ControllerMailboxOf(machine)->Commands()) offsets.push_back(c.request[0]);
  return offsets;
}

size_t WritesOf(Platform& platform, const std::u16string& name) {
  size_t n = 0;
  for (const auto& w : platform.GetCore().Variables().Writes())
    if (w.name == name && w.agent == kBoard) ++n;
  return n;
}

bool WindowMadeRuntime(Platform& platform) {
  for (const auto& c : platform.GetCore().MemorySpace().Changes())
    if (c.agent == kBoard && c.base == 0xC0000000 && (c.attributes & EFI_MEMORY_RUNTIME) != 0) return true;
  return false;
}

const emu::Allocation* BoardNvsPage(Platform& platform, std::vector<emu::Allocation>& all) {
  all = platform.GetCore().LiveAllocations();
  for (const auto& a : all)
    if (a.owner == kBoard && a.pages && a.type == EfiACPIMemoryNVS) return &a;
  return nullptr;
}

TEST(BoardMainSequence, StartUpAndMainRoutineRunInTheirFixedOrder) {
  Board board = emu::DefaultBoard();
  BoardCallLog log(board);
  Platform platform(board);
  platform.Pcd().SetBool(502, true);
  platform.RunThrough(Phase::DriverEntry);
  ASSERT_EQ(BoardStatus(platform), EFI_SUCCESS);

  const std::vector<std::string> expected = {
      // Start-up, before the main routine.
      "LocateProtocol S3SaveState",
      "RegisterProtocolNotify AllDriversConnected",
      "RegisterProtocolNotify PxeBaseCode",
      "RegisterProtocolNotify GraphicsDriverVersion",
      "CreateEventEx VirtualAddressChange tpl 16",
      "LocateProtocol RscHandler",
      "RscHandler.Register tpl 31",
      "CreateEventEx ReadyToBoot tpl 8",
      // Main routine.
      "POST 0x7600",
      "GetVariable Setup",
      "RegisterProtocolNotify PciEnumerationComplete",
      "GetVariable Setup",
      "GetVariable Setup",
      "GetVariable SaSetup",
      "SetVariable Setup",
      "SetVariable SaSetup",
      "CreateEvent tpl 8",
      "RegisterProtocolNotify AllDriversConnected",
      "LocateProtocol PlatformDataArea",
      "AllocatePages type 10 pages 1",
      "CreateEventEx EndOfDxe tpl 8",
      "CreateEventEx ReadyToBoot tpl 8",
      "GetVariable SaSetup",
      "GetMemorySpaceDescriptor 0xC0000000",
      "SetMemorySpaceAttributes 0xC0000000",
      "POST 0x767F",
  };
  std::string missing;
  EXPECT_TRUE(log.HasInOrder(expected, &missing)) << "missing or out of order: " << missing << "\n" << log.Text();
  // The two POST codes open and close the main routine and nothing of it runs outside them.
  const auto& entries = log.Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "POST 0x7600"), 1);
  EXPECT_EQ(entries.back(), "POST 0x767F") << log.Text();
  EXPECT_EQ(log.Count("SetVariable Setup"), 1u);
  EXPECT_EQ(log.Count("SetVariable SaSetup"), 1u);
}

TEST(BoardMainSequence, PostCodesCarryTheirTraceMessages) {
  Platform platform(emu::DefaultBoard());
  platform.RunThrough(Phase::DriverEntry);
  std::vector<std::string> seen;
  for (const auto& o : platform.GetMachine().Outputs()) {
    if (o.kind == emu::OutputKind::kPostCode)
      seen.push_back("POST " + std::to_string(o.postCode));
    else
      seen.push_back(o.message.text);
  }
  const std::vector<std::string> expected = {"POST 30208", "POSTCODE = <00007600>\r\n", "POST 30335",
                                             "POSTCODE = <0000767F>\r\n"};
  EXPECT_EQ(seen, expected);
}

TEST(BoardMainSequence, DefaultBoardPublishesTheControllerRegisterTableInTheDataArea) {
  Platform platform(emu::DefaultBoard());
  emu::ControllerMailbox* mailbox = emu::ControllerMailboxOf(platform.GetMachine());
  ASSERT_NE(mailbox, nullptr);
  mailbox->SetRegister(0x1000, 0xDEADBEEF);
  mailbox->SetRegister(0x1164, 0x12345678);
  platform.Boot();
  EXPECT_EQ(BoardStatus(platform), EFI_SUCCESS);

  // 48 reads of command 0x20A0, offsets 0x1000-0x1014, 0x1030-0x1044 ... 0x1150-0x1164.
  EXPECT_EQ(CommandOffsets(platform.GetMachine()), TableOffsets());
  for (const auto& c : mailbox->Commands()) {
    EXPECT_EQ(c.command, 0x20A0u);
    EXPECT_EQ(c.request[1] | c.request[2] | c.request[3], 0u);
  }

  std::vector<emu::Allocation> all;
  const emu::Allocation* page = BoardNvsPage(platform, all);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->size, 4096u);
  EXPECT_LT(page->address, 0x100000000ull);
  const emu::PlatformDataArea* area = emu::PlatformDataArea::Active();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->ControllerRegisterTable(), page->address);
  const auto* table = reinterpret_cast<const uint32_t*>(page->address);
  const std::vector<uint32_t> offsets = TableOffsets();
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(table[i], mailbox->RegisterValue(offsets[i])) << i;
  EXPECT_EQ(table[0], 0xDEADBEEFu);
  EXPECT_EQ(table[47], 0x12345678u);
  // Nothing leaks: the data area is where the page is known from.
  EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
}

TEST(BoardMainSequence, PciExpressWindowBecomesRuntimeOverThePcdSize) {
  struct Row {
    uint32_t pcdSize;
    uint64_t runtimeEnd;  // end of the range that carries EFI_MEMORY_RUNTIME
  } rows[] = {{0x10000000, 0xD0000000}, {0x20000000, 0xE0000000}};
  for (const Row& row : rows) {
    Platform platform(emu::DefaultBoard());
    platform.Pcd().Set32Ex(kChipsetTokenSpace, 0x200001, row.pcdSize);
    platform.RunThrough(Phase::DriverEntry);
    const auto& changes = platform.GetCore().MemorySpace().Changes();
    ASSERT_FALSE(changes.empty());
    const emu::AttributeChange& c = changes.back();
    EXPECT_EQ(c.agent, kBoard);
    EXPECT_EQ(c.base, 0xC0000000u);
    EXPECT_EQ(c.length, row.pcdSize);
    EXPECT_EQ(c.attributes, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME) << "the current attributes, plus runtime";
    EXPECT_EQ(c.status, EFI_SUCCESS);
    for (const auto& d : platform.GetCore().MemorySpace().Descriptors()) {
      if (d.BaseAddress < 0xC0000000 || d.BaseAddress >= 0xE0000000) continue;
      EXPECT_EQ((d.Attributes & EFI_MEMORY_RUNTIME) != 0, d.BaseAddress < row.runtimeEnd) << std::hex << d.BaseAddress;
    }
  }
}

TEST(BoardMainSequence, MemoryPopulationPromptIsRegisteredOnlyWhenThePcdSaysThePopulationIsInvalid) {
  for (bool invalid : {false, true}) {
    Board board = emu::DefaultBoard();
    BoardCallLog log(board);
    Platform platform(board);
    platform.Pcd().SetBool(502, invalid);
    platform.RunThrough(Phase::DriverEntry);
    // The version collector's watch is always there; the prompt adds its own registration,
    // with an event of its own that is not signalled.
    EXPECT_EQ(log.Count("RegisterProtocolNotify AllDriversConnected"), invalid ? 2u : 1u) << log.Text();
    EXPECT_EQ(log.Count("CreateEvent tpl 8"), invalid ? 4u : 3u) << log.Text();
  }
}

TEST(BoardMainSequence, FirmwareOlderThanUefi2SkipsBothReadyToBootRegistrationsOnly) {
  for (UINT32 revision : {EFI_2_70_SYSTEM_TABLE_REVISION, EFI_1_10_SYSTEM_TABLE_REVISION}) {
    Board board = emu::DefaultBoard();
    board.systemTableRevision = revision;
    Platform platform(board);
    // Listeners of the platform's own components (the boot performance record) come first.
    const size_t platformListeners = platform.GetCore().StatusCodes().ListenerCount();
    platform.RunThrough(Phase::DriverEntry);
    size_t readyToBoot = 0, endOfDxe = 0, addressChange = 0;
    for (const auto& e : platform.GetCore().LiveEvents()) {
      if (e.owner != kBoard || !e.inGroup) continue;
      readyToBoot += GuidEquals(e.group, EFI_EVENT_GROUP_READY_TO_BOOT);
      endOfDxe += GuidEquals(e.group, EFI_END_OF_DXE_EVENT_GROUP_GUID);
      addressChange += GuidEquals(e.group, EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE);
    }
    const bool uefi2 = revision >= 0x20000;
    EXPECT_EQ(readyToBoot, uefi2 ? 2u : 0u) << std::hex << revision;
    EXPECT_EQ(endOfDxe, 1u);
    EXPECT_EQ(addressChange, 1u);
    EXPECT_EQ(platform.GetCore().StatusCodes().ListenerCount(), platformListeners + 1);
    EXPECT_EQ(BoardStatus(platform), EFI_SUCCESS);
    EXPECT_NE(emu::PlatformDataArea::Active()->ControllerRegisterTable(), 0u);
    EXPECT_TRUE(WindowMadeRuntime(platform));
  }
}

// Every failure ends only its own step: the routine still runs to its last POST code and makes
// the window runtime. The entry succeeds, since its notifications are registered by then; the
// status of the first "Setup" read goes to the trace channel, and the board's notifications
// still run later (an image whose entry failed would have been unloaded under them).
TEST(BoardMainSequence, FailuresEndOnlyTheirOwnStep) {
  struct Row {
    const char* what;
    std::function<void(Platform&)> change;
    EFI_STATUS status;
    size_t mailboxCommands;
    bool tablePublished;
    size_t setupWrites, saSetupWrites;
  } rows[] = {
      {"default board", [](Platform&) {}, EFI_SUCCESS, 48, true, 1, 1},
      {"no \"Setup\"", [](Platform& p) { p.GetCore().Variables().Remove(u"Setup", emu::kBoardSetupGuid); },
       EFI_NOT_FOUND, 48, true, 0, 0},
      {"\"Setup\" larger than the board's layout",
       [](Platform& p) {
         std::vector<uint8_t> big = emu::DefaultBoardSetup();
         big.resize(6000, 0);
         p.GetCore().Variables().Put(u"Setup", emu::kBoardSetupGuid, emu::kBoardSetupAttributes, big);
       },
       EFI_BUFFER_TOO_SMALL, 48, true, 0, 0},
      {"no \"SaSetup\"", [](Platform& p) { p.GetCore().Variables().Remove(u"SaSetup", emu::kBoardSaSetupGuid); },
       EFI_SUCCESS, 48, true, 0, 0},
      {"mailbox stays busy",
       [](Platform& p) { emu::ControllerMailboxOf(p.GetMachine())->SetFault(emu::MailboxFault::kStaysBusy); },
       EFI_SUCCESS, 1, false, 1, 1},
      {"mailbox reports an error",
       [](Platform& p) { emu::ControllerMailboxOf(p.GetMachine())->SetFault(emu::MailboxFault::kReportsError); },
       EFI_SUCCESS, 1, false, 1, 1},
      {"mailbox fails at the tenth register",
       [](Platform& p) { emu::ControllerMailboxOf(p.GetMachine())->SetFault(emu::MailboxFault::kReportsError, 10); },
       EFI_SUCCESS, 10, false, 1, 1},
      {"no data-area protocol", [](Platform&) { ASSERT_TRUE(emu::PlatformDataArea::Active()->Withdraw()); },
       EFI_SUCCESS, 0, false, 1, 1},
      {"data-area protocol without an area", [](Platform&) { emu::PlatformDataArea::Active()->SetNullArea(); },
       EFI_SUCCESS, 0, false, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Board board = emu::DefaultBoard();
    BoardCallLog log(board);
    Platform platform(board);
    row.change(platform);
    platform.RunThrough(Phase::DriverEntry);
    EXPECT_EQ(log.Entries().back(), "POST 0x767F");
    platform.Boot();
    EXPECT_EQ(BoardStatus(platform), EFI_SUCCESS);
    EXPECT_EQ(scenario::TracedSetupReadStatus(platform), row.status == EFI_SUCCESS ? "" : emu::StatusText(row.status));
    EXPECT_TRUE(WindowMadeRuntime(platform));
    EXPECT_EQ(log.Count("CreateEventEx EndOfDxe tpl 8"), 1u);
    EXPECT_EQ(log.Count("CreateEventEx ReadyToBoot tpl 8"), 2u);
    EXPECT_EQ(emu::ControllerMailboxOf(platform.GetMachine())->Commands().size(), row.mailboxCommands);
    if (emu::PlatformDataArea::Active()->Area() != nullptr)
      EXPECT_EQ(emu::PlatformDataArea::Active()->ControllerRegisterTable() != 0, row.tablePublished);
    EXPECT_EQ(WritesOf(platform, u"Setup"), row.setupWrites);
    EXPECT_EQ(WritesOf(platform, u"SaSetup"), row.saSetupWrites);
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    // A page stays allocated only when it is published; after a failed read it goes back.
    std::vector<emu::Allocation> all;
    EXPECT_EQ(BoardNvsPage(platform, all) != nullptr, row.tablePublished);
    EXPECT_TRUE(platform.FindLeaks().empty());
  }
}

TEST(BoardMainSequence, MailboxThatStaysBusyIsGivenUpAfterAboutOneSecond) {
  Platform platform(emu::DefaultBoard());
  emu::ControllerMailboxOf(platform.GetMachine())->SetFault(emu::MailboxFault::kStaysBusy);
  platform.RunThrough(Phase::DriverEntry);
  const auto& entry = platform.Phases().front();
  const uint64_t ns = entry.end.timeNs - entry.begin.timeNs;
  EXPECT_GE(ns, 1000000000u);
  EXPECT_LT(ns, 1100000000u);
  EXPECT_EQ(emu::PlatformDataArea::Active()->ControllerRegisterTable(), 0u);
}

TEST(BoardMainSequence, SecondBootFindsTheSetupVariablesReconciledAndWritesNothing) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  EXPECT_EQ(WritesOf(platform, u"Setup"), 1u);
  platform.Reboot();
  platform.Boot();
  EXPECT_EQ(WritesOf(platform, u"Setup"), 0u);
  EXPECT_EQ(WritesOf(platform, u"SaSetup"), 0u);
  EXPECT_EQ(emu::ControllerMailboxOf(platform.GetMachine())->Commands().size(), 96u) << "48 per boot";
  EXPECT_NE(emu::PlatformDataArea::Active()->ControllerRegisterTable(), 0u);
}

}  // namespace

namespace {

// The end-of-DXE events of the board driver, with the size of the context each carries.
struct EndOfDxeEvents {
  size_t total = 0, withContext = 0;
};
EndOfDxeEvents BoardEndOfDxeEvents(Platform& platform) {
  EndOfDxeEvents n;
  for (const auto& e : platform.GetCore().LiveEvents()) {
    if (e.owner != kBoard || !e.inGroup || !GuidEquals(e.group, EFI_END_OF_DXE_EVENT_GROUP_GUID)) continue;
    ++n.total;
    n.withContext += e.context != nullptr;
  }
  return n;
}

TEST(BoardMainSequence, DmaProtectionOffRegistersTheSecurityMeasurementForTheEndOfDxe) {
  struct Row {
    const char* what;
    int dmaByte;    // SaSetup byte 125, or -1 for a variable too short to hold it
    size_t events;  // end-of-DXE events of the driver
  } rows[] = {
      {"DMA protection on", 1, 1},
      {"DMA protection off", 0, 2},
      {"SaSetup too short to hold the setting", -1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Platform platform(emu::DefaultBoard());
    std::vector<uint8_t> saSetup = emu::DefaultBoardSaSetup();
    if (row.dmaByte < 0)
      saSetup.resize(100);
    else
      saSetup[125] = static_cast<uint8_t>(row.dmaByte);
    platform.GetCore().Variables().Put(u"SaSetup", emu::kBoardSaSetupGuid, emu::kBoardSetupAttributes, saSetup);
    platform.RunThrough(Phase::DriverEntry);
    const EndOfDxeEvents events = BoardEndOfDxeEvents(platform);
    EXPECT_EQ(events.total, row.events);
    EXPECT_EQ(events.withContext, row.events - 1) << "the measurement's context";
    // The notification owns its context and frees it; nothing leaks and nothing faults.
    platform.Boot();
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
    EXPECT_TRUE(platform.GetCore().Faults().empty());
  }
}

}  // namespace
