// Console input through the services protocol, as the provisioning application uses it: "ConIn"
// emptied and put back, and the keyboards' toggle state kept in "KavrelToggleState".
#include <gtest/gtest.h>

#include "platform/services/keyboard.h"
#include "tests/scenario/provisioning_scenario.h"

namespace {

using emu::Phase;
using emu::Platform;
using emu::ServicesMember;
using scenario::Var;

constexpr EFI_GUID kToggleGuid = PROVISIONING_TOGGLE_STATE_VARIABLE_GUID;

// A platform after a non-restricting request, so that a services instance exists and "ConIn" is
// still the board's.
struct ConsoleRun {
  explicit ConsoleRun(emu::Board board) : platform(std::move(board)) {
    platform.RunThrough(Phase::AllDriversConnected);
    EXPECT_EQ(emu::CallRequestProvisioningBoot(platform.GetCore(), {1, 0, 0x40, 0}), EFI_ALREADY_STARTED);
  }
  std::optional<EFI_STATUS> Call(ServicesMember m) { return emu::CallProvisioningServices(platform.GetCore(), m); }
  size_t Writes(const std::u16string& name) {
    size_t n = 0;
    for (const auto& w : platform.GetCore().Variables().Writes()) n += w.name == name;
    return n;
  }
  Platform platform;
};

TEST(ProvisioningConsole, DisableThenRestoreBringsConInBackAndKeepsTheLastUsbKeyboardsState) {
  struct Row {
    const char* what;
    std::vector<std::pair<bool, EFI_KEY_TOGGLE_STATE>> keyboards;  // usb, toggle state
    EFI_KEY_TOGGLE_STATE saved;
    EFI_KEY_TOGGLE_STATE set;
  } rows[] = {
      {"default board: PS/2 and USB", {}, 0x86, 0x86},
      {"two USB keyboards, the last wins, exposed bit cleared", {{true, 0x81}, {true, 0xC4}}, 0xC4, 0x84},
      {"no USB keyboard", {{false, 0x82}}, 0xC0, 0x80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    emu::Board board = scenario::QuietProvisioningBoard();
    auto extra = std::make_shared<std::vector<std::shared_ptr<emu::Keyboard>>>();
    for (const auto& [usb, state] : row.keyboards) extra->push_back(std::make_shared<emu::Keyboard>("k", usb, state));
    if (!row.keyboards.empty())
      board.setup.push_back([extra](Platform& p) {
        // Only the row's keyboards: the board's own are taken away first.
        for (emu::Keyboard* k : emu::InstalledKeyboards(p.GetCore())) {
          auto* bs = p.GetCore().BootServices();
          if (k->Usb()) bs->UninstallProtocolInterface(k->Handle(), &EFI_USB_IO_PROTOCOL_GUID, nullptr);
          bs->UninstallProtocolInterface(k->Handle(), &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, k->Protocol());
        }
        for (auto& k : *extra) k->Install(p.GetCore());
      });
    ConsoleRun run(board);
    const auto conIn = Var(run.platform, u"ConIn");
    ASSERT_TRUE(conIn.has_value());

    EXPECT_EQ(run.Call(ServicesMember::DisableConsoleInput), EFI_SUCCESS);
    EXPECT_EQ(*Var(run.platform, u"ConIn"), scenario::kEndNodeOnly);
    EXPECT_FALSE(Var(run.platform, u"KavrelToggleState", kToggleGuid).has_value());

    EXPECT_EQ(run.Call(ServicesMember::RestoreConsoleInput), EFI_SUCCESS);
    EXPECT_EQ(Var(run.platform, u"ConIn"), conIn);
    const auto* toggle = run.platform.GetCore().Variables().Find(u"KavrelToggleState", kToggleGuid);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->attributes, 2u);
    EXPECT_EQ(toggle->data, std::vector<uint8_t>{row.saved});
    const auto keyboards = emu::InstalledKeyboards(run.platform.GetCore());
    ASSERT_FALSE(keyboards.empty());
    for (emu::Keyboard* k : keyboards) EXPECT_EQ(k->SetStateCalls(), std::vector<EFI_KEY_TOGGLE_STATE>{row.set});

    // A second restore has nothing to put back and writes nothing.
    const size_t conInWrites = run.Writes(u"ConIn"), toggleWrites = run.Writes(u"KavrelToggleState");
    EXPECT_EQ(run.Call(ServicesMember::RestoreConsoleInput), EFI_NOT_FOUND);
    EXPECT_EQ(run.Writes(u"ConIn"), conInWrites);
    EXPECT_EQ(run.Writes(u"KavrelToggleState"), toggleWrites);
  }
}

TEST(ProvisioningConsole, KeyboardsThatFailToReportOrToSetTheirStateDoNotStopTheRestore) {
  emu::Board board = scenario::QuietProvisioningBoard();
  board.setup.push_back([](Platform& p) {
    for (emu::Keyboard* k : emu::InstalledKeyboards(p.GetCore())) {
      k->FailRead(k->Usb());
      k->FailSetState(true);
    }
  });
  ConsoleRun run(board);
  const auto conIn = Var(run.platform, u"ConIn");
  EXPECT_EQ(run.Call(ServicesMember::DisableConsoleInput), EFI_SUCCESS);
  EXPECT_EQ(run.Call(ServicesMember::RestoreConsoleInput), EFI_SUCCESS);
  EXPECT_EQ(Var(run.platform, u"ConIn"), conIn);
  // The USB keyboard's read failed without filling the key data: its state reads as 0.
  EXPECT_EQ(*Var(run.platform, u"KavrelToggleState", kToggleGuid), std::vector<uint8_t>{0x00});
}

TEST(ProvisioningConsole, WithoutConInTheDisableCreatesAnEmptyOneAndTheRestoreFindsNothing) {
  emu::Board board = scenario::QuietProvisioningBoard();
  board.setup.push_back([](Platform& p) { p.GetCore().Variables().Remove(u"ConIn", EFI_GLOBAL_VARIABLE); });
  ConsoleRun run(board);
  EXPECT_EQ(run.Call(ServicesMember::DisableConsoleInput), EFI_SUCCESS);
  EXPECT_EQ(*Var(run.platform, u"ConIn"), scenario::kEndNodeOnly);
  EXPECT_EQ(run.platform.GetCore().Variables().Find(u"ConIn", EFI_GLOBAL_VARIABLE)->attributes, 7u);
  EXPECT_EQ(run.Call(ServicesMember::RestoreConsoleInput), EFI_NOT_FOUND);
  EXPECT_EQ(*Var(run.platform, u"ConIn"), scenario::kEndNodeOnly);
  EXPECT_FALSE(Var(run.platform, u"KavrelToggleState", kToggleGuid).has_value());
}

TEST(ProvisioningConsole, ASecondDisableSavesTheEmptiedValue) {
  ConsoleRun run(scenario::QuietProvisioningBoard());
  EXPECT_EQ(run.Call(ServicesMember::DisableConsoleInput), EFI_SUCCESS);
  EXPECT_EQ(run.Call(ServicesMember::DisableConsoleInput), EFI_SUCCESS);
  EXPECT_EQ(run.Call(ServicesMember::RestoreConsoleInput), EFI_SUCCESS);
  EXPECT_EQ(*Var(run.platform, u"ConIn"), scenario::kEndNodeOnly);
  run.platform.Boot();
  EXPECT_TRUE(run.platform.LeaksAtExitBootServices().empty());
}

TEST(ProvisioningConsole, AnEmptiedConInOutlivesAReset) {
  emu::Board board = scenario::QuietProvisioningBoard();
  ConsoleRun run(board);
  EXPECT_EQ(emu::CallRequestProvisioningBoot(run.platform.GetCore(), {1, 0, 0xC0, 0}), EFI_SUCCESS);
  run.platform.Reboot();
  run.platform.RunThrough(Phase::DriverEntry);
  EXPECT_EQ(*Var(run.platform, u"ConIn"), scenario::kEndNodeOnly);
  // The toggle state is volatile.
  EXPECT_FALSE(Var(run.platform, u"KavrelToggleState", kToggleGuid).has_value());
}

}  // namespace
