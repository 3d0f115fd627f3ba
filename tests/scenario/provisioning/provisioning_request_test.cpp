// Provisioning requests made by an outside caller once all drivers are connected, on the default
// board: the outcome of every flag combination and enable value, repeated requests, which
// options count as provisioning options, and the request protocol's other members.
#include <gtest/gtest.h>

#include "platform/services/firmware_volume.h"
#include "platform/services/pcd_database.h"
#include "platform/text/status_text.h"
#include "support/uefi/provisioning_services_protocol.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/provisioning_scenario.h"

namespace {

using emu::Phase;
using emu::Platform;
using scenario::QuietProvisioningBoard;
using scenario::Var;

struct Outcome {
  UINT8 flags;
  UINT32 enable;
  EFI_STATUS status;
  bool optionCreated;
  bool servicesInstalled;
  bool restricted;
};

TEST(ProvisioningRequest, EachFlagCombinationAndEnableValueGivesItsOutcome) {
  const Outcome rows[] = {
      {0x00, 1, EFI_UNSUPPORTED, false, false, false},   {0x80, 1, EFI_UNSUPPORTED, false, false, false},
      {0x40, 1, EFI_ALREADY_STARTED, true, true, false}, {0x40, 0, EFI_ALREADY_STARTED, false, true, false},
      {0xC0, 1, EFI_SUCCESS, true, true, true},          {0xC0, 0, EFI_ABORTED, false, true, true},
      {0xFF, 1, EFI_SUCCESS, true, true, true},          {0x3F, 1, EFI_UNSUPPORTED, false, false, false},
  };
  for (const Outcome& row : rows) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(row.flags) << " enable " << row.enable);
    emu::Board board = QuietProvisioningBoard();
    auto log = std::make_shared<std::vector<emu::ProvisioningCall>>();
    board.steps[Phase::AllDriversConnected].push_back(
        emu::RequestProvisioningStep(Phase::AllDriversConnected, {row.enable, 0, row.flags, 0x01}, log));
    Platform platform(board);
    const auto conInBefore = Var(platform, u"ConIn");
    platform.RunThrough(Phase::AllDriversConnected);

    ASSERT_EQ(log->size(), 1u);
    EXPECT_TRUE(log->front().found);
    EXPECT_EQ(log->front().status, row.status) << emu::StatusText(log->front().status);

    if (row.optionCreated) {
      EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{1, 0}));
      auto option = scenario::SysPrepOption(platform, 1);
      ASSERT_TRUE(option.has_value());
      EXPECT_EQ(option->attributes, 0x0Bu);
      EXPECT_EQ(option->description, u"KavrelBoot");
      EXPECT_TRUE(option->optionalData.empty());
      EXPECT_EQ(emu::DevicePathText(option->filePath),
                "Fv(A8B1C6F2-3D94-4E7B-8C25-61F09E3AB418)/FvFile(658D56F0-4364-4721-B70E-732DDC8A2771)");
      EXPECT_EQ(platform.GetCore().Variables().Find(u"SysPrep0001", EFI_GLOBAL_VARIABLE)->attributes, 7u);
    } else {
      EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{0}));
      EXPECT_FALSE(Var(platform, u"SysPrep0001").has_value());
    }
    EXPECT_EQ(scenario::CountProtocol(platform, PROVISIONING_SERVICES_PROTOCOL_GUID), row.servicesInstalled ? 1u : 0u);

    EXPECT_EQ(*Var(platform, u"OsIndicationsSupported"), scenario::U64Bytes(row.restricted ? 0x14 : 0x15));
    if (row.restricted)
      EXPECT_EQ(*Var(platform, u"ConIn"), scenario::kEndNodeOnly);
    else
      EXPECT_EQ(Var(platform, u"ConIn"), conInBefore);
    EXPECT_EQ(platform.Pcd().GetBoolValue(549), row.restricted);
    bool pcdWritten = false;
    for (const auto& w : platform.Pcd().Writes()) pcdWritten |= w.token == 549;
    EXPECT_EQ(pcdWritten, row.restricted);

    // The run finishes cleanly whatever the outcome: no faults, nothing leaked.
    platform.Boot();
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  }
}

TEST(ProvisioningRequest, OsIndicationsWithoutTheFirmwareUiBitIsNotWritten) {
  emu::Board board = QuietProvisioningBoard();
  board.setup.push_back([](Platform& p) {
    p.GetCore().Variables().Put(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, 6, scenario::U64Bytes(0x14));
  });
  auto log = std::make_shared<std::vector<emu::ProvisioningCall>>();
  board.steps[Phase::AllDriversConnected].push_back(
      emu::RequestProvisioningStep(Phase::AllDriversConnected, {1, 0, 0xC0, 0}, log));
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  EXPECT_EQ(log->front().status, EFI_SUCCESS);
  for (const auto& w : platform.GetCore().Variables().Writes()) EXPECT_NE(w.name, u"OsIndicationsSupported");
}

TEST(ProvisioningRequest, MissingOsIndicationsAndPcdProtocolsAreSilent) {
  emu::Board board = QuietProvisioningBoard();
  board.pcdProtocols = false;
  board.setup.push_back(
      [](Platform& p) { p.GetCore().Variables().Remove(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE); });
  auto log = std::make_shared<std::vector<emu::ProvisioningCall>>();
  board.steps[Phase::AllDriversConnected].push_back(
      emu::RequestProvisioningStep(Phase::AllDriversConnected, {1, 0, 0xC0, 0}, log));
  Platform platform(board);
  platform.Boot();
  EXPECT_EQ(log->front().status, EFI_SUCCESS);
  EXPECT_FALSE(Var(platform, u"OsIndicationsSupported").has_value());
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

TEST(ProvisioningRequest, ASecondRequestReplacesTheOptionOfTheFirst) {
  emu::Board board = QuietProvisioningBoard();
  auto log = std::make_shared<std::vector<emu::ProvisioningCall>>();
  for (int i = 0; i < 2; ++i)
    board.steps[Phase::AllDriversConnected].push_back(
        emu::RequestProvisioningStep(Phase::AllDriversConnected, {1, 0, 0x40, 0}, log));
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  ASSERT_EQ(log->size(), 2u);
  // After the first: 0001, 0000. The second removes 0001 and takes the lowest free number again.
  for (const auto& v : log->at(0).sysPrep)
    if (v.name == u"SysPrepOrder") EXPECT_EQ(emu::OrderEntries(v.data), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(scenario::CountProtocol(platform, PROVISIONING_SERVICES_PROTOCOL_GUID), 2u);
  size_t deletes = 0;
  for (const auto& w : platform.GetCore().Variables().Writes())
    if (w.name == u"SysPrep0001" && w.data.empty()) ++deletes;
  EXPECT_EQ(deletes, 1u);
  scenario::ExpectSysPrepConsistent(platform, "after two requests");
}

TEST(ProvisioningRequest, OnlyTheFirstOptionWhoseDescriptionBeginsWithKavrelBootIsReplaced) {
  // Order: 0003 "Kavrel", 0002 "KavrelBootX", 0000 diagnostics, 0004 "KavrelBoot".
  emu::Board board = QuietProvisioningBoard();
  board.setup.push_back([](Platform& p) {
    auto& vars = p.GetCore().Variables();
    vars.Put(u"SysPrep0003", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, scenario::LoadOption(1, u"Kavrel"));
    vars.Put(u"SysPrep0002", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, scenario::LoadOption(1, u"KavrelBootX"));
    vars.Put(u"SysPrep0004", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, scenario::LoadOption(1, u"KavrelBoot"));
    vars.Put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, scenario::OrderBytes({3, 2, 0, 4}));
  });
  auto log = std::make_shared<std::vector<emu::ProvisioningCall>>();
  board.steps[Phase::AllDriversConnected].push_back(
      emu::RequestProvisioningStep(Phase::AllDriversConnected, {1, 0, 0x40, 0}, log));
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  // 0002 went; the new option takes the lowest free number (1) and goes first.
  EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{1, 3, 0, 4}));
  EXPECT_FALSE(Var(platform, u"SysPrep0002").has_value());
  EXPECT_TRUE(Var(platform, u"SysPrep0003").has_value());
  EXPECT_TRUE(Var(platform, u"SysPrep0004").has_value());
  // At ready to boot the first provisioning option in the order, the new one, is removed.
  platform.Boot();
  EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{3, 0, 4}));
  scenario::ExpectSysPrepConsistent(platform, "after ready to boot");
}

TEST(ProvisioningRequest, GetRequestValueReportsBitZeroOfTheLatestValueEvenOfARefusedRequest) {
  emu::Board board = QuietProvisioningBoard();
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  emu::Core& core = platform.GetCore();
  EXPECT_EQ(emu::CallRequestProvisioningBoot(core, {1, 0, 0x40, 0x02}), EFI_ALREADY_STARTED);
  EXPECT_EQ(emu::CallProvisioningServices(core, emu::ServicesMember::GetRequestValue), 0u);
  EXPECT_EQ(emu::CallProvisioningServices(core, emu::ServicesMember::IsServiceAvailable), 1u);
  EXPECT_EQ(emu::CallRequestProvisioningBoot(core, {1, 0, 0x00, 0x03}), EFI_UNSUPPORTED);
  EXPECT_EQ(emu::CallProvisioningServices(core, emu::ServicesMember::GetRequestValue), 1u);
}

TEST(ProvisioningRequest, TheOtherMembersReportTheFlags) {
  Platform platform(QuietProvisioningBoard());
  platform.RunThrough(Phase::DriverEntry);
  emu::Core& core = platform.GetCore();
  const auto* request = emu::LocateProvisioningRequest(core);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Revision, 1u);
  for (UINT8 flags : {0x00, 0x40, 0x80, 0xC0, 0xBF, 0xFF})
    EXPECT_EQ(emu::CallIsOptionRequested(core, flags), (flags & 0x40) != 0) << int(flags);
  EXPECT_EQ(emu::CallGetSupportedRequestFlags(core, 0), 0x1C0u);
  EXPECT_EQ(emu::CallGetSupportedRequestFlags(core, 0x3), 0x1C3u);
  // Installed on the driver's own image handle.
  bool onImage = false;
  for (const auto& e : core.ProtocolEvents())
    if (GuidEquals(e.protocol, PROVISIONING_REQUEST_PROTOCOL_GUID))
      onImage = e.handle == scenario::FindDriver(platform, "KavrelBootDxe")->image;
  EXPECT_TRUE(onImage);
}

TEST(ProvisioningRequest, NoVolumeWithTheApplicationCreatesNoOption) {
  emu::Board board = QuietProvisioningBoard();
  // The application's volume refuses every read.
  board.setup.push_back([](Platform& p) {
    for (emu::FirmwareVolume* v : emu::InstalledVolumes(p.GetCore())) v->FailReadSection(EFI_NOT_FOUND);
  });
  auto log = std::make_shared<std::vector<emu::ProvisioningCall>>();
  board.steps[Phase::AllDriversConnected].push_back(
      emu::RequestProvisioningStep(Phase::AllDriversConnected, {1, 0, 0xC0, 0}, log));
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  EXPECT_EQ(log->front().status, EFI_ABORTED);
  EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{0}));
  EXPECT_EQ(scenario::CountProtocol(platform, PROVISIONING_SERVICES_PROTOCOL_GUID), 1u);
}

TEST(ProvisioningRequest, AVolumeWithoutADevicePathGivesAPathOfTheFileNodeAlone) {
  emu::Board board = QuietProvisioningBoard();
  // Reinstall the application's volume without its device path: take the volumes' paths away.
  board.setup.push_back([](Platform& p) {
    for (emu::FirmwareVolume* v : emu::InstalledVolumes(p.GetCore())) {
      void* path = nullptr;
      if (!EFI_ERROR(p.GetCore().BootServices()->HandleProtocol(v->Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)))
        p.GetCore().BootServices()->UninstallProtocolInterface(v->Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, path);
    }
  });
  auto log = std::make_shared<std::vector<emu::ProvisioningCall>>();
  board.steps[Phase::AllDriversConnected].push_back(
      emu::RequestProvisioningStep(Phase::AllDriversConnected, {1, 0, 0x40, 0}, log));
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  auto option = scenario::SysPrepOption(platform, 1);
  ASSERT_TRUE(option.has_value());
  EXPECT_EQ(option->filePathListLength, 24u);
  EXPECT_EQ(emu::DevicePathText(option->filePath), "FvFile(658D56F0-4364-4721-B70E-732DDC8A2771)");
}

}  // namespace

namespace {

TEST(ProvisioningRequest, ARequestWithEnableZeroStillRemovesTheEarlierOption) {
  Platform platform(QuietProvisioningBoard());
  platform.RunThrough(Phase::AllDriversConnected);
  emu::Core& core = platform.GetCore();
  ASSERT_EQ(emu::CallRequestProvisioningBoot(core, {1, 0, 0x40, 0}), EFI_ALREADY_STARTED);
  ASSERT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(emu::CallRequestProvisioningBoot(core, {0, 0, 0xC0, 0}), EFI_ABORTED);
  EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{0}));
  EXPECT_FALSE(Var(platform, u"SysPrep0001").has_value());
  EXPECT_EQ(scenario::CountProtocol(platform, PROVISIONING_SERVICES_PROTOCOL_GUID), 2u);
  EXPECT_EQ(*Var(platform, u"ConIn"), scenario::kEndNodeOnly);
  // Both requests armed their clean-up; at ready to boot there is nothing left to remove.
  platform.Boot();
  EXPECT_EQ(scenario::SysPrepOrder(platform), (std::vector<uint16_t>{0}));
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
}

}  // namespace
