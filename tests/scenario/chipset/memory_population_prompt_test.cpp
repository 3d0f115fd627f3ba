// The memory population prompt on the emulated board: shown when the all-drivers-connected
// protocol is installed with PCD 502 TRUE, answered by the keys the user types; 'N' powers the
// board off, 'Y' lets the boot go on, a script that runs out leaves the boot halted at the prompt.
#include <gtest/gtest.h>

#include <string>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/services/console_input.h"
#include "platform/services/text_output.h"
#include "support/uefi/runtime_services.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::ConsoleKey;
using emu::Phase;
using emu::Platform;

constexpr const char* kBoard = "BoardPlatformDxe";
const std::u16string kPrompt =
    u"Error...! Invalid DIMM Population."
    u"Slot 0 can't be populated when Slot 1 is not populated on the same channel"
    u"Press <Y> to Continue. <N> to Shutdown";

Board PromptBoard(const std::string& keys, bool invalid = true) {
  Board board = emu::DefaultBoard();
  emu::ChipsetConfig(board)->invalidMemoryPopulation = invalid;
  EXPECT_TRUE(emu::ParseKeyScript(keys, &emu::ChipsetConfig(board)->keys));
  return board;
}

// The console output, and what it showed after `before` characters; the prompt's phase is
// entered with `before` taken.
struct Console {
  emu::TextOutput* out = nullptr;
  size_t before = 0;
  explicit Console(Platform& platform) {
    platform.RunThrough(Phase::Connect);
    out = emu::ConsoleTextOutput(platform.GetCore());
    before = out ? out->Written().size() : 0;
  }
  // The text written since, as long as the display was not reset after the prompt.
  std::u16string Shown() const {
    const std::u16string& all = out->Written();
    return all.size() > before ? all.substr(before) : std::u16string();
  }
};

TEST(MemoryPopulationPrompt, TheAnswerDecidesBetweenGoingOnAndPoweringOff) {
  enum class End { Continued, PoweredOff, Halted };
  struct Row {
    const char* keys;
    End end;
    std::vector<ConsoleKey> read;
  } rows[] = {
      {"x<Esc>y", End::Continued, {{0, u'x'}, {0x17, 0}, {0, u'y'}}},
      {"Y", End::Continued, {{0, u'Y'}}},
      {"N", End::PoweredOff, {{0, u'N'}}},
      {"<F1>n", End::PoweredOff, {{0x0B, 0}, {0, u'n'}}},
      {"9yN", End::Continued, {{0, u'9'}, {0, u'y'}}},  // '9' is 'Y' less 0x20: not a yes
      {"q", End::Halted, {{0, u'q'}}},
      {"", End::Halted, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    Platform platform(PromptBoard(row.keys));
    Console console(platform);
    ASSERT_NE(console.out, nullptr);
    platform.RunThrough(Phase::AllDriversConnected);
    EXPECT_EQ(console.Shown(), kPrompt);
    platform.Boot();
    EXPECT_EQ(emu::ConsoleInputOf(platform)->Read(), row.read);
    const auto& resets = platform.GetCore().ResetCalls();
    switch (row.end) {
      case End::Continued:
        EXPECT_TRUE(resets.empty());
        EXPECT_FALSE(platform.Halted());
        EXPECT_FALSE(platform.ResetByDriver());
        EXPECT_TRUE(platform.HasRun(Phase::ReadyToBoot));
        break;
      case End::PoweredOff:
        ASSERT_EQ(resets.size(), 1u);
        EXPECT_EQ(resets[0].agent, kBoard);
        EXPECT_EQ(resets[0].type, EfiResetShutdown);
        EXPECT_EQ(resets[0].status, EFI_SUCCESS);
        EXPECT_TRUE(resets[0].data.empty());
        EXPECT_TRUE(platform.ResetByDriver());
        EXPECT_EQ(platform.HaltPhase(), Phase::AllDriversConnected);
        EXPECT_FALSE(platform.HasRun(Phase::ReadyToBoot));
        break;
      case End::Halted:
        EXPECT_TRUE(resets.empty());
        EXPECT_TRUE(platform.Halted());
        EXPECT_EQ(platform.HaltAgent(), kBoard);
        EXPECT_EQ(platform.HaltPhase(), Phase::AllDriversConnected);
        break;
    }
    EXPECT_TRUE(platform.GetCore().Faults().empty());
  }
}

TEST(MemoryPopulationPrompt, WithPcd502FalseNothingIsShownOrRead) {
  Platform platform(PromptBoard("n", false));
  Console console(platform);
  platform.RunThrough(Phase::AllDriversConnected);
  EXPECT_EQ(console.Shown().find(u"DIMM"), std::u16string::npos);
  platform.Boot();
  EXPECT_TRUE(emu::ConsoleInputOf(platform)->Read().empty());
  EXPECT_EQ(emu::ConsoleInputOf(platform)->Polls(), 0u);
  EXPECT_TRUE(platform.GetCore().ResetCalls().empty());
}

TEST(MemoryPopulationPrompt, AFailedKeyReadIsIgnoredAndTheKeyReadAgain) {
  Board board = PromptBoard("n");
  board.steps[Phase::AllDriversConnected].push_back([](Platform& p) { emu::ConsoleInputOf(p)->FailNextReads(3); });
  Platform platform(board);
  platform.Boot();
  EXPECT_EQ(emu::ConsoleInputOf(platform)->Read(), (std::vector<ConsoleKey>{{0, u'n'}}));
  EXPECT_TRUE(platform.ResetByDriver());
}

TEST(MemoryPopulationPrompt, AResetThatReturnsKeepsThePromptWaiting) {
  Platform platform(PromptBoard("Nxy"));
  platform.GetCore().SetResetHook(nullptr);  // this board's reset returns to its caller
  platform.Boot();
  EXPECT_EQ(platform.GetCore().ResetCalls().size(), 1u);
  EXPECT_EQ(emu::ConsoleInputOf(platform)->Read().size(), 3u);
  EXPECT_TRUE(platform.HasRun(Phase::ReadyToBoot));
}

TEST(MemoryPopulationPrompt, ItRunsOnceAndWaitsForConsolesThatAreNotThereYet) {
  struct Row {
    const char* name;
    bool in, out;
  } rows[] = {{"no console input", false, true}, {"no console output", true, false}, {"neither", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = PromptBoard("y");
    emu::ChipsetConfig(board)->consoleInput = row.in;
    emu::ChipsetConfig(board)->consoleOutput = row.out;
    Platform platform(board);
    platform.RunThrough(Phase::AllDriversConnected);
    EXPECT_TRUE(emu::ConsoleInputOf(platform)->Read().empty());
    EXPECT_FALSE(platform.Halted());
    // The consoles come; the boot manager installs the protocol again: the prompt runs now.
    emu::Core& core = platform.GetCore();
    emu::ConsoleInput* in = emu::ConsoleInputOf(platform);
    emu::TextOutput* out = emu::ConsoleTextOutput(core);
    EFI_SYSTEM_TABLE* st = core.SystemTable();
    if (out == nullptr) {
      EFI_HANDLE* handles = nullptr;
      UINTN count = 0;
      ASSERT_EQ(core.BootServices()->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr,
                                                        &count, &handles),
                EFI_SUCCESS);
      void* interface = nullptr;
      core.BootServices()->HandleProtocol(handles[0], &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &interface);
      core.SetConsoles(st->ConsoleInHandle, st->ConIn, handles[0],
                       static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(interface));
      core.BootServices()->FreePool(handles);
      out = emu::ConsoleTextOutput(core);
    }
    core.SetConsoles(st->ConsoleInHandle, in->Protocol(), st->ConsoleOutHandle, st->ConOut);
    const size_t before = out->Written().size();
    core.InstallProtocol(nullptr, emu::kAllDriversConnectedProtocolGuid, nullptr);
    EXPECT_EQ(out->Written().substr(before), kPrompt);
    EXPECT_EQ(in->Read().size(), 1u);
    // Closed after its complete run: a third installation shows nothing.
    const size_t after = out->Written().size();
    core.InstallProtocol(nullptr, emu::kAllDriversConnectedProtocolGuid, nullptr);
    EXPECT_EQ(out->Written().size(), after);
  }
}

TEST(MemoryPopulationPrompt, TheBootsimBoardsShowThePromptAndTheAnswer) {
  for (const char* name : {"memory-prompt", "memory-prompt-shutdown"}) {
    SCOPED_TRACE(name);
    Board board;
    ASSERT_TRUE(emu::BoardByName(name, &board));
    Platform platform(board);
    platform.Boot();
    EXPECT_EQ(platform.ResetByDriver(), std::string(name) == "memory-prompt-shutdown");
    EXPECT_FALSE(platform.Halted());
  }
}

}  // namespace

namespace {

TEST(MemoryPopulationPrompt, WithoutThePcdProtocolThereIsNoPrompt) {
  Board board = PromptBoard("n");
  board.pcdProtocols = false;
  Platform platform(board);
  platform.Boot();
  EXPECT_EQ(emu::ConsoleInputOf(platform)->Polls(), 0u);
  EXPECT_TRUE(platform.GetCore().ResetCalls().empty());
  EXPECT_TRUE(platform.HasRun(Phase::ReadyToBoot));
}

}  // namespace
