// Images as agents, ExitBootServices (status code, then the group, then boot services gone) and
// the virtual-address change.
#include <cstdio>

#include "platform/core/hob_list_builder.h"
#include "platform/core/status_code_router.h"
#include "support/uefi/hob.h"
#include "tests/platform/core_fixture.h"

namespace emu::test {
namespace {

// Starts an image, ends boot services and changes to virtual addresses, then checks what the
// callbacks saw through file-level variables. ProbeEntry fills gEntry and leaves behind an event
// whose notification allocates, so the image test can check ownership both during and after the
// entry. StatusListener and OrderNotify append to the string that gOrder points at, which turns
// the order of status codes and notifications into one comparable text. gOrder must therefore
// point at a live string before either of them runs; ExitBootServicesTest sets it first and clears
// it after the listener is unregistered.
struct EntryProbe {
  std::string agent;
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_EVENT event = nullptr;
} gEntry;

// The block is not freed, so it is still in LiveAllocations when the test asks who owns it.
VOID EFIAPI AllocateOnNotify(EFI_EVENT, VOID*) {
  void* p = nullptr;
  Core::Active()->BootServices()->AllocatePool(EfiBootServicesData, 16, &p);
}

EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  gEntry.agent = Core::Active()->CurrentAgent();
  gEntry.image = image;
  gEntry.st = st;
  // Created while the image is the current agent. The test expects the notification's allocation
  // to be charged to this image even though its entry has returned by then.
  st->BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AllocateOnNotify, nullptr, &kGroupA, &gEntry.event);
  return EFI_ALREADY_STARTED;
}

TEST_F(CoreTest, StartImageEntersTheImageAsItsOwnAgent) {
  gEntry = {};
  EFI_HANDLE image = core.CreateImageHandle("BoardPlatformDxe");
  EXPECT_EQ(core.ImageName(image), "BoardPlatformDxe");
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  ASSERT_EQ(bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded)), EFI_SUCCESS);
  EXPECT_EQ(loaded, core.LoadedImage(image));
  EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(loaded->SystemTable, st);
  EXPECT_EQ(loaded->ParentHandle, core.CoreImageHandle());

  EXPECT_EQ(core.StartImage(image, ProbeEntry), EFI_ALREADY_STARTED);  // the entry's status
  EXPECT_EQ(gEntry.agent, "BoardPlatformDxe");
  EXPECT_EQ(gEntry.image, image);
  EXPECT_EQ(gEntry.st, st);
  EXPECT_EQ(core.CurrentAgent(), "platform");

  // Later, its notification allocates on its behalf.
  core.SignalEventGroup(kGroupA);
  ASSERT_EQ(core.LiveAllocations().size(), 1u);
  EXPECT_EQ(core.LiveAllocations()[0].owner, "BoardPlatformDxe");

  EXPECT_EQ(core.StartImage(reinterpret_cast<EFI_HANDLE>(0x77), ProbeEntry), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// ExitBootServices.

std::string* gOrder = nullptr;

EFI_STATUS EFIAPI StatusListener(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32, EFI_GUID*,
                                 EFI_STATUS_CODE_DATA*) {
  char text[64];
  // The expected code gives "code(1,0x03101019) ", 19 characters. Even a ten-digit type needs only
  // 29 bytes with the terminator, so the text fits.
  std::snprintf(text, sizeof text, "code(%u,0x%08x) ", type, value);
  *gOrder += text;
  return EFI_SUCCESS;
}

VOID EFIAPI OrderNotify(EFI_EVENT, VOID* context) {
  *gOrder += static_cast<const char*>(context);
  *gOrder += ' ';
}

class ExitBootServicesTest : public CoreTest {
 protected:
  std::string order;
  EFI_RSC_HANDLER_PROTOCOL* rsc = nullptr;

  void SetUp() override {
    gOrder = &order;
    ASSERT_EQ(bs->LocateProtocol(&EFI_RSC_HANDLER_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&rsc)), EFI_SUCCESS);
    ASSERT_EQ(rsc->Register(StatusListener, TPL_HIGH_LEVEL), EFI_SUCCESS);
    EFI_EVENT e1, e2;
    ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, OrderNotify, (void*)"exit-cb", &e1),
              EFI_SUCCESS);
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OrderNotify, "exit-notify",
                                &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &e2),
              EFI_SUCCESS);
  }
  void TearDown() override {
    rsc->Unregister(StatusListener);
    gOrder = nullptr;
  }
};

TEST_F(ExitBootServicesTest, ReportsTheProgressCodeThenSignalsTheGroup) {
  void* statusCode = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &statusCode), EFI_SUCCESS);
  core.ExitBootServices();
  // The report comes first, then the TPL_NOTIFY notification, then the TPL_CALLBACK one.
  EXPECT_EQ(order, "code(1,0x03101019) exit-notify exit-cb ");
  EXPECT_TRUE(core.BootServicesExited());
  EXPECT_EQ(st->BootServices, nullptr);
  EXPECT_EQ(st->ConOut, nullptr);
  // Clearing the two pointers changes bytes that the table's CRC covers, so the CRC has to be
  // renewed with them.
  EXPECT_TRUE(TableCrcValid(&st->Hdr));
  // Checked before the refused call below, which adds a fault of its own.
  EXPECT_TRUE(core.Faults().empty()) << FaultText();

  // Boot services are gone: calls are recorded and refused; runtime services still answer.
  void* p = nullptr;
  // The call goes through the fixture's saved bs, since the pointer in the system table is null by
  // now.
  core.RunAs("Loader", [&] { EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_UNSUPPORTED); });
  EXPECT_TRUE(HasFault("AllocatePool", "after ExitBootServices"));
  EXPECT_EQ(core.Faults().back().agent, "Loader");
  EFI_TIME t;
  EXPECT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
  core.ExitBootServices();  // a second time changes nothing
  EXPECT_EQ(order, "code(1,0x03101019) exit-notify exit-cb ");
}

TEST_F(ExitBootServicesTest, StaleMapKeyFailsAfterTheReportAndARetrySucceeds) {
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> map(size + 8 * descriptorSize);
  size = map.size();
  ASSERT_EQ(
      bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version),
      EFI_SUCCESS);
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);  // the map changed
  EXPECT_EQ(bs->ExitBootServices(core.CoreImageHandle(), key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(order, "code(1,0x03101019) ");
  EXPECT_FALSE(core.BootServicesExited());

  size = map.size();
  ASSERT_EQ(
      bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version),
      EFI_SUCCESS);
  EXPECT_EQ(bs->ExitBootServices(core.CoreImageHandle(), key), EFI_SUCCESS);
  EXPECT_EQ(order, "code(1,0x03101019) code(1,0x03101019) exit-notify exit-cb ");
  EXPECT_TRUE(core.BootServicesExited());
}

TEST_F(CoreTest, VirtualAddressChangeSignalsItsGroup) {
  std::string log;
  LogEntry entry{&log, "va"};
  EFI_EVENT e;
  ASSERT_EQ(
      bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, LogNotify, &entry, &EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE, &e),
      EFI_SUCCESS);
  core.ExitBootServices();
  core.VirtualAddressChange();
  EXPECT_EQ(log, "va@16");
}

TEST_F(CoreTest, HobListIsInstalledAsAConfigurationTable) {
  HobListBuilder hobs;
  const UINT8 data[4] = {1, 2, 3, 4};
  hobs.AddGuid(kProtocolA, data, sizeof data);
  core.InstallHobList(hobs);
  auto* first = static_cast<EFI_HOB_GENERIC_HEADER*>(core.FindConfigurationTable(EFI_HOB_LIST_GUID));
  ASSERT_NE(first, nullptr);
  // The list begins with the handoff HOB, not with the GUID HOB added above.
  EXPECT_EQ(first->HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_LT(reinterpret_cast<UINT64>(first), 1ull << 32);
  EXPECT_TRUE(core.LiveAllocations().empty());  // the core's own memory, not a leak of anyone
}

}  // namespace
}  // namespace emu::test
