// The provisioning display: SetProvisioningDisplay switches the console's graphics output to
// 800 x 600 (the text consoles reconnected, an 80 x 25 console), and ready to boot puts the
// saved graphics mode, text mode and attribute back.
#include <gtest/gtest.h>

#include "platform/services/graphics_output.h"
#include "platform/services/text_output.h"
#include "tests/scenario/provisioning_scenario.h"

namespace {

using emu::GraphicsResolution;
using emu::Phase;
using emu::Platform;
using emu::ServicesMember;
using emu::TextResolution;

struct DisplayBoard {
  std::vector<GraphicsResolution> modes;
  uint32_t current;
  std::vector<TextResolution> textModes;
  int32_t textMode;
  std::vector<uint32_t> failingModes;
};

// The default board with its console replaced by the row's graphics and text outputs.
emu::Board BoardWith(const DisplayBoard& d) {
  emu::Board board = scenario::QuietProvisioningBoard();
  auto graphics = std::make_shared<emu::GraphicsOutput>(d.modes, d.current);
  auto text = std::make_shared<emu::TextOutput>(d.textModes, d.textMode, 0x1F);
  for (uint32_t m : d.failingModes) graphics->FailSetMode(m);
  graphics->SetModeListener([t = text.get()](GraphicsResolution r) { t->FollowResolution(r.width, r.height); });
  board.setup.push_back([graphics, text](Platform& p) {
    emu::Core& core = p.GetCore();
    EFI_HANDLE console = core.SystemTable()->ConsoleOutHandle;
    auto* bs = core.BootServices();
    bs->UninstallProtocolInterface(console, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                   emu::ConsoleGraphicsOutput(core)->Protocol());
    bs->UninstallProtocolInterface(console, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, core.SystemTable()->ConOut);
    graphics->Reset();
    text->Reset();
    core.InstallProtocol(console, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, graphics->Protocol());
    core.InstallProtocol(console, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, text->Protocol());
    core.SetConsoles(core.SystemTable()->ConsoleInHandle, core.SystemTable()->ConIn, console, text->Protocol());
  });
  return board;
}

struct Controllers {
  size_t disconnects = 0, connects = 0;
};
Controllers CountControllerCalls(Platform& p, size_t from) {
  Controllers c;
  const auto& calls = p.GetCore().ControllerCalls();
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].connect) {
      ++c.connects;
      EXPECT_TRUE(calls[i].recursive);
      EXPECT_EQ(calls[i].driverImage, nullptr);
      EXPECT_EQ(calls[i].remainingDevicePath, nullptr);
    } else {
      ++c.disconnects;
      EXPECT_EQ(calls[i].driverImage, nullptr);
      EXPECT_EQ(calls[i].child, nullptr);
    }
  }
  return c;
}

const std::vector<GraphicsResolution> kModes = {{1024, 768}, {640, 480}, {800, 600}, {1920, 1080}};
const std::vector<TextResolution> kTextModes = {{80, 25}, {80, 50}, {128, 40}};

TEST(ProvisioningDisplay, SwitchesTo800x600AndBackAtReadyToBoot) {
  struct Row {
    const char* what;
    DisplayBoard board;
    EFI_STATUS status;
    std::vector<uint32_t> setModes;  // graphics SetMode calls by the switch
    size_t reconnected;
    int32_t textMode;  // after the switch
  } rows[] = {
      {"1024x768, 800x600 is mode 2", {kModes, 0, kTextModes, 2, {}}, EFI_SUCCESS, {2}, 1, 0},
      {"mode 2 refuses, mode 4 is another 800x600",
       {{{1024, 768}, {640, 480}, {800, 600}, {1920, 1080}, {800, 600}}, 0, kTextModes, 2, {2}},
       EFI_SUCCESS,
       {2, 4},
       1,
       0},
      {"already 800x600 with 80x25", {kModes, 2, kTextModes, 0, {}}, EFI_SUCCESS, {}, 0, 0},
      {"already 800x600, the text mode is not 80x25", {kModes, 2, kTextModes, 1, {}}, EFI_SUCCESS, {}, 0, 0},
      {"already 800x600, no 80x25 text mode", {kModes, 2, {{80, 50}, {100, 31}}, 1, {}}, EFI_UNSUPPORTED, {}, 0, 1},
      {"no 800x600 mode", {{{1024, 768}, {1920, 1080}}, 0, kTextModes, 2, {}}, EFI_UNSUPPORTED, {}, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    emu::Board board = BoardWith(row.board);
    Platform platform(board);
    platform.RunThrough(Phase::AllDriversConnected);
    emu::Core& core = platform.GetCore();
    ASSERT_EQ(emu::CallRequestProvisioningBoot(core, {1, 0, 0x40, 0}), EFI_ALREADY_STARTED);
    emu::GraphicsOutput* graphics = emu::ConsoleGraphicsOutput(core);
    emu::TextOutput* text = emu::ConsoleTextOutput(core);
    const size_t before = core.ControllerCalls().size();

    EXPECT_EQ(emu::CallProvisioningServices(core, ServicesMember::SetProvisioningDisplay), row.status);
    EXPECT_EQ(graphics->SetModeCalls(), row.setModes);
    const Controllers c = CountControllerCalls(platform, before);
    EXPECT_EQ(c.disconnects, row.reconnected);
    EXPECT_EQ(c.connects, row.reconnected);
    EXPECT_EQ(text->CurrentMode(), row.textMode);
    if (row.status == EFI_SUCCESS) {
      EXPECT_EQ(graphics->CurrentResolution().width, 800u);
      EXPECT_EQ(graphics->CurrentResolution().height, 600u);
      EXPECT_EQ(text->Modes()[static_cast<size_t>(text->CurrentMode())].columns, 80u);
      EXPECT_EQ(text->Modes()[static_cast<size_t>(text->CurrentMode())].rows, 25u);
    }

    // Ready to boot applies the saved modes: graphics, then attribute, then text mode.
    const size_t setModes = graphics->SetModeCalls().size();
    const size_t textCalls = text->Calls().size();
    platform.RunThrough(Phase::ReadyToBoot);
    ASSERT_EQ(graphics->SetModeCalls().size(), setModes + 1);
    EXPECT_EQ(graphics->SetModeCalls().back(), row.board.current);
    EXPECT_EQ(graphics->CurrentMode(), row.board.current);
    ASSERT_EQ(text->Calls().size(), textCalls + 2);
    EXPECT_EQ(text->Calls()[textCalls].member, "SetAttribute");
    EXPECT_EQ(text->Calls()[textCalls].value, 0x1Fu);
    EXPECT_EQ(text->Calls()[textCalls + 1].member, "SetMode");
    EXPECT_EQ(text->Calls()[textCalls + 1].value, static_cast<UINTN>(row.board.textMode));
    EXPECT_EQ(text->CurrentMode(), row.board.textMode);
    EXPECT_EQ(text->Attribute(), 0x1F);
    platform.Boot();
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  }
}

TEST(ProvisioningDisplay, WithoutASaveReadyToBootTouchesNothing) {
  Platform platform(scenario::QuietProvisioningBoard());
  platform.RunThrough(Phase::AllDriversConnected);
  emu::Core& core = platform.GetCore();
  ASSERT_EQ(emu::CallRequestProvisioningBoot(core, {1, 0, 0xC0, 0}), EFI_SUCCESS);
  platform.RunThrough(Phase::ReadyToBoot);
  EXPECT_TRUE(emu::ConsoleGraphicsOutput(core)->SetModeCalls().empty());
  EXPECT_TRUE(emu::ConsoleTextOutput(core)->Calls().empty());
}

TEST(ProvisioningDisplay, ARestoreStepThatFailsDoesNotStopTheOthers) {
  emu::Board board = scenario::QuietProvisioningBoard();
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  emu::Core& core = platform.GetCore();
  ASSERT_EQ(emu::CallRequestProvisioningBoot(core, {1, 0, 0x40, 0}), EFI_ALREADY_STARTED);
  ASSERT_EQ(emu::CallProvisioningServices(core, ServicesMember::SetProvisioningDisplay), EFI_SUCCESS);
  emu::GraphicsOutput* graphics = emu::ConsoleGraphicsOutput(core);
  emu::TextOutput* text = emu::ConsoleTextOutput(core);
  graphics->FailSetMode(0);
  text->FailSetAttribute(true);
  platform.RunThrough(Phase::ReadyToBoot);
  EXPECT_EQ(graphics->SetModeCalls().back(), 0u);
  EXPECT_EQ(graphics->CurrentMode(), 2u);  // refused: the provisioning mode stays
  ASSERT_GE(text->Calls().size(), 2u);
  EXPECT_EQ(text->Calls().back().member, "SetMode");
  EXPECT_EQ(text->CurrentMode(), 2);
}

TEST(ProvisioningDisplay, NoGraphicsOnTheConsoleHandleIsUnsupported) {
  emu::Board board = scenario::QuietProvisioningBoard();
  board.setup.push_back([](Platform& p) {
    emu::Core& core = p.GetCore();
    core.BootServices()->UninstallProtocolInterface(core.SystemTable()->ConsoleOutHandle,
                                                    &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                    emu::ConsoleGraphicsOutput(core)->Protocol());
  });
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  ASSERT_EQ(emu::CallRequestProvisioningBoot(platform.GetCore(), {1, 0, 0x40, 0}), EFI_ALREADY_STARTED);
  EXPECT_EQ(emu::CallProvisioningServices(platform.GetCore(), ServicesMember::SetProvisioningDisplay), EFI_UNSUPPORTED);
  platform.Boot();
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

}  // namespace
