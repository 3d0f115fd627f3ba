// The protocol database through the boot-services table: install rules, notifications with
// ByRegisterNotify look-ups, LocateDevicePath, InstallMultiple's all-or-nothing and OpenProtocol.
#include <cstring>

#include "tests/platform/core_fixture.h"

namespace emu::test {
namespace {

// Checks installing, looking up, opening and removing protocols through the boot-services table,
// by comparing handles, interface addresses and statuses. The integers serve as interfaces, and
// the tests tell instances apart by address alone. For notifications, a Watcher carries a
// registration to DrainRegistration, which empties it one look-up at a time; raising the TPL holds
// that notification back so that several installs can pile up. Path builds the device paths as
// byte vectors, which are installed by address and so must stay alive and unmoved while their
// handles are used.
int gInterfaceA = 1, gInterfaceA2 = 2, gInterfaceB = 3, gInterfaceC = 4;

TEST_F(CoreTest, InstallCreatesHandlesAndRefusesDuplicates) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA), EFI_SUCCESS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA2), EFI_INVALID_PARAMETER);
  EFI_HANDLE same = h;
  ASSERT_EQ(bs->InstallProtocolInterface(&same, &kProtocolB, EFI_NATIVE_INTERFACE, &gInterfaceB), EFI_SUCCESS);
  EXPECT_EQ(same, h);

  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &gInterfaceB);
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolC, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);

  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(GuidEquals(*guids[0], kProtocolA));
  EXPECT_TRUE(GuidEquals(*guids[1], kProtocolB));
  bs->FreePool(guids);

  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kProtocolA, &gInterfaceA2), EFI_NOT_FOUND);  // wrong interface
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kProtocolA, &gInterfaceA), EFI_SUCCESS);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kProtocolB, &gInterfaceB), EFI_SUCCESS);
  // The handle went with its last protocol.
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolA, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA), EFI_INVALID_PARAMETER);

  ASSERT_EQ(core.ProtocolEvents().size() >= 4, true);
  const ProtocolEvent& last = core.ProtocolEvents().back();
  EXPECT_EQ(last.action, "uninstall");
  EXPECT_TRUE(GuidEquals(last.protocol, kProtocolB));
}

// The order is that of the protocol's instances, not of the handles: h1 exists first, through
// protocol B, but h2 receives protocol A before it does.
TEST_F(CoreTest, LocateProtocolAndHandlesAnswerInInstallOrder) {
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kProtocolB, EFI_NATIVE_INTERFACE, &gInterfaceB), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA2), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA), EFI_SUCCESS);
  void* found = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kProtocolA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &gInterfaceA2);  // h2's instance was installed first

  EFI_HANDLE buffer[4];
  // Room for one handle where two match. The failed call writes the needed size back, and the next
  // call uses that same variable.
  UINTN size = sizeof(EFI_HANDLE);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], h2);
  EXPECT_EQ(buffer[1], h1);

  UINTN count = 0;
  EFI_HANDLE* all = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &all), EFI_SUCCESS);
  EXPECT_GE(count, 2u);
  bs->FreePool(all);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kProtocolC, nullptr, &count, &all), EFI_NOT_FOUND);
  // The count was at least 2 from the call before, so it has to be reset when nothing is found.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bs->LocateProtocol(&kProtocolC, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

// ---------------------------------------------------------------------------------------------
// RegisterProtocolNotify and ByRegisterNotify.

struct Watcher {
  // The callback is a plain function without access to the fixture, so the table comes with the
  // context.
  EFI_BOOT_SERVICES* bs;
  // Filled by RegisterProtocolNotify. It must be set before the first notification, which uses it
  // for its look-ups.
  void* registration = nullptr;
  // Kept apart from the handles, because one notification may find several handles or none.
  int calls = 0;
  std::vector<EFI_HANDLE> handles;  // what each notification found, one look-up at a time
};
VOID EFIAPI DrainRegistration(EFI_EVENT, VOID* context) {
  auto* w = static_cast<Watcher*>(context);
  ++w->calls;
  // Runs until a look-up fails. With two instances pending there are three look-ups: two return a
  // handle and the third ends the loop.
  for (;;) {
    EFI_HANDLE h = nullptr;
    UINTN size = sizeof h;
    EFI_STATUS status = w->bs->LocateHandle(ByRegisterNotify, nullptr, w->registration, &size, &h);
    if (status != EFI_SUCCESS) break;
    EXPECT_EQ(size, sizeof h);  // one handle per look-up
    w->handles.push_back(h);
  }
}

TEST_F(CoreTest, ProtocolNotifyReportsEachNewInstanceOnceByRegisterNotify) {
  EFI_HANDLE before = nullptr;
  // Installed before the registration exists, so it must not be reported until it is reinstalled
  // further down.
  ASSERT_EQ(bs->InstallProtocolInterface(&before, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA), EFI_SUCCESS);

  Watcher w{bs, nullptr, 0, {}};
  EFI_EVENT e;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DrainRegistration, &w, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, e, &w.registration), EFI_SUCCESS);
  bs->SignalEvent(e);  // the initial signal: the instance from before is not new
  EXPECT_EQ(w.calls, 1);
  EXPECT_TRUE(w.handles.empty());

  // Installed at once: one notification per install.
  EFI_HANDLE h1 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA), EFI_SUCCESS);
  // The test runs below TPL_CALLBACK, so the notification has run by the time the install returns.
  EXPECT_EQ(w.calls, 2);
  EXPECT_EQ(w.handles, std::vector<EFI_HANDLE>{h1});

  // Installed above the notification's TPL: one notification finds them all, in order,
  // including a reinstall of the old instance.
  w.handles.clear();
  // TPL_NOTIFY is above the event's TPL_CALLBACK, so signals stay pending until RestoreTPL.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE h2 = nullptr, h3 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA), EFI_SUCCESS);
  // Another protocol, which must not show up in a registration for protocol A.
  ASSERT_EQ(bs->InstallProtocolInterface(&h3, &kProtocolB, EFI_NATIVE_INTERFACE, &gInterfaceB), EFI_SUCCESS);
  ASSERT_EQ(bs->ReinstallProtocolInterface(before, &kProtocolA, &gInterfaceA, &gInterfaceA2), EFI_SUCCESS);
  EXPECT_EQ(w.calls, 2);
  bs->RestoreTPL(old);
  EXPECT_EQ(w.calls, 3);
  // Three installs were made at the raised TPL, but h3 carries only protocol B. The reinstalled
  // handle comes last, in the order of the reinstall and not of its first install.
  EXPECT_EQ(w.handles, (std::vector<EFI_HANDLE>{h2, before}));
}

TEST_F(CoreTest, RegistrationCursorIsSharedByLocateProtocolAndLocateHandleBuffer) {
  EFI_EVENT e;
  // The context is null and LogNotify dereferences it, so this notification must not run. The
  // raised TPL and the CloseEvent before RestoreTPL both serve that.
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, LogNotify, nullptr, &e), EFI_SUCCESS);
  void* key = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, e, &key), EFI_SUCCESS);
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);  // keep the notification from running
  EFI_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
  bs->InstallProtocolInterface(&h1, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA);
  bs->InstallProtocolInterface(&h2, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA2);
  bs->InstallProtocolInterface(&h3, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceC);
  // Leaves h1 and h3 pending for the registration. The look-ups have to step over h2 and not
  // return a handle without the protocol.
  bs->UninstallProtocolInterface(h2, &kProtocolA, &gInterfaceA2);  // gone before anyone looked

  EFI_HANDLE h = nullptr;
  UINTN size = 0;
  // A size of zero makes this a pure size query. h1 must still be the next instance afterwards, as
  // the following LocateProtocol shows.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, key, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));  // the probe does not consume
  void* found = nullptr;
  // Takes h1 from the registration, so the handle buffer below starts after it.
  ASSERT_EQ(bs->LocateProtocol(&kProtocolA, key, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &gInterfaceA);
  UINTN count = 0;
  EFI_HANDLE* list = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByRegisterNotify, nullptr, key, &count, &list), EFI_SUCCESS);
  // The buffer variant takes what is left, which is h3 alone since h1 is consumed and h2 is gone.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0], h3);
  bs->FreePool(list);
  size = sizeof h;
  // The registration is used up for both kinds of look-up, although h1 and h3 still carry the
  // protocol.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, key, &size, &h), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, key, &found), EFI_NOT_FOUND);
  // Must come before RestoreTPL: closing the event drops the pending notification, which would
  // otherwise run with its null context.
  bs->CloseEvent(e);
  bs->RestoreTPL(old);
}

// ---------------------------------------------------------------------------------------------
// LocateDevicePath.

// Device paths as bytes: nodes of (type, subtype, payload), then the end node.
struct Node {
  UINT8 type, subtype;
  std::vector<UINT8> payload;
};
// Turns nodes into the packed form that device paths have in memory, and adds the end node so that
// a reader knows where to stop. An empty list gives just those four bytes.
std::vector<UINT8> Path(const std::vector<Node>& nodes) {
  std::vector<UINT8> bytes;
  for (const Node& n : nodes) {
    // The length counts the 4-byte header too and is stored low byte first. An 8-byte payload
    // gives 12, stored as 0x0C, 0x00.
    UINT16 length = static_cast<UINT16>(4 + n.payload.size());
    bytes.insert(bytes.end(), {n.type, n.subtype, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)});
    bytes.insert(bytes.end(), n.payload.begin(), n.payload.end());
  }
  bytes.insert(bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return bytes;
}
// With their headers these five nodes take 12, 6, 6, 6 and 8 bytes, which is where the offsets in
// the case table come from. The two device nodes differ only in the first payload byte, so telling
// them apart requires comparing payloads and not just types.
const Node kRoot{ACPI_DEVICE_PATH, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}};
const Node kBridge{HARDWARE_DEVICE_PATH, 1, {0, 0x1C}};
const Node kDevice{HARDWARE_DEVICE_PATH, 1, {0, 0}};
const Node kOtherDevice{HARDWARE_DEVICE_PATH, 1, {1, 0}};
const Node kFile{MEDIA_DEVICE_PATH, 4, {'a', 0, 0, 0}};

struct DevicePathCase {
  const char* name;
  std::vector<Node> search;
  int expectedHandle;  // index into root / bridge / device handles, -1: not found
  size_t remainingAt;  // bytes into the search path where the remaining path starts
};

class LocateDevicePathCases : public CoreTest, public ::testing::WithParamInterface<DevicePathCase> {};

TEST_P(LocateDevicePathCases, FindsTheLongestPrefixAmongHandlesWithTheProtocol) {
  const DevicePathCase& c = GetParam();
  // Handles: the root, the bridge below it and a device below that; only the first two carry
  // protocol A, so the device is never the answer.
  std::vector<std::vector<UINT8>> paths = {Path({kRoot}), Path({kRoot, kBridge}), Path({kRoot, kBridge, kDevice})};
  // Sized before the loop, since each install writes its new handle into its own element.
  std::vector<EFI_HANDLE> handles(3, nullptr);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(bs->InstallProtocolInterface(&handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           paths[i].data()),
              EFI_SUCCESS);
    // Adds protocol A to the handle just created for the device path, because handles[i] is no
    // longer null.
    if (i < 2)
      ASSERT_EQ(bs->InstallProtocolInterface(&handles[i], &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA),
                EFI_SUCCESS);
  }
  std::vector<UINT8> search = Path(c.search);
  auto* start = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(search.data());
  // The service moves this pointer, while start keeps the beginning for comparison.
  EFI_DEVICE_PATH_PROTOCOL* cursor = start;
  EFI_HANDLE device = nullptr;
  EFI_STATUS status = bs->LocateDevicePath(&kProtocolA, &cursor, &device);
  if (c.expectedHandle < 0) {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    // A failed search must leave the caller's path pointer where it was.
    EXPECT_EQ(cursor, start);
    return;
  }
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(device, handles[c.expectedHandle]);
  // The cursor points into the caller's own buffer, just past the matched nodes. For OnlyTheRoot
  // the 12-byte root matches and the next node differs from the bridge, so the offset is 12; a
  // match of root and bridge gives 12 + 6 = 18.
  EXPECT_EQ(reinterpret_cast<UINT8*>(cursor) - search.data(), static_cast<ptrdiff_t>(c.remainingAt));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocateDevicePathCases,
    ::testing::Values(DevicePathCase{"ExactBridge", {kRoot, kBridge}, 1, 12 + 6},
                      DevicePathCase{"BelowTheDeviceStopsAtTheBridge", {kRoot, kBridge, kDevice, kFile}, 1, 18},
                      DevicePathCase{"OtherBranchMatchesTheBridge", {kRoot, kBridge, kOtherDevice}, 1, 18},
                      DevicePathCase{"OnlyTheRoot", {kRoot, kDevice}, 0, 12},
                      DevicePathCase{"NothingInCommon", {kBridge, kDevice}, -1, 0},
                      // Same leading bytes but a different node length: no match at node level.
                      DevicePathCase{"PartialNodeIsNoMatch",
                                     {Node{ACPI_DEVICE_PATH, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 9, 9}}},
                                     -1,
                                     0}),
    [](const auto& info) { return std::string(info.param.name); });

// No handle carries protocol A in this test, so a search would end in EFI_NOT_FOUND.
// EFI_INVALID_PARAMETER therefore shows that the arguments are checked first.
TEST_F(CoreTest, LocateDevicePathRejectsMissingArguments) {
  std::vector<UINT8> path = Path({kRoot});
  auto* dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  EFI_DEVICE_PATH_PROTOCOL* none = nullptr;
  EFI_HANDLE device;
  EXPECT_EQ(bs->LocateDevicePath(nullptr, &dp, &device), EFI_INVALID_PARAMETER);
  // The pointer to the path is given, but the path it points at is null. Both levels have to be
  // checked.
  EXPECT_EQ(bs->LocateDevicePath(&kProtocolA, &none, &device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateDevicePath(&kProtocolA, &dp, nullptr), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// InstallMultipleProtocolInterfaces / UninstallMultipleProtocolInterfaces.

TEST_F(CoreTest, InstallMultipleInstallsAllOrNothing) {
  Watcher w{bs, nullptr, 0, {}};
  EFI_EVENT e;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DrainRegistration, &w, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, e, &w.registration), EFI_SUCCESS);

  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kProtocolA, &gInterfaceA, &kProtocolB, &gInterfaceB, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w.handles, std::vector<EFI_HANDLE>{h});

  // B is on the handle already: nothing of the list is installed, no notification runs.
  size_t events = core.ProtocolEvents().size();
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kProtocolC, &gInterfaceC, &kProtocolB, &gInterfaceB, nullptr),
            EFI_INVALID_PARAMETER);
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolC, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(core.ProtocolEvents().size(), events);

  // The same GUID twice in one list.
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(
      bs->InstallMultipleProtocolInterfaces(&fresh, &kProtocolA, &gInterfaceA, &kProtocolA, &gInterfaceA2, nullptr),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(w.calls, 1);

  // Uninstall with one wrong interface removes nothing.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kProtocolA, &gInterfaceA, &kProtocolB, &gInterfaceC, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolA, &found), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kProtocolA, &gInterfaceA, &kProtocolB, &gInterfaceB, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolA, &found), EFI_INVALID_PARAMETER);
}

TEST_F(CoreTest, InstallMultipleRefusesASecondHandleWithTheSameDevicePath) {
  std::vector<UINT8> path = Path({kRoot, kBridge});
  // A comparison of pointers would miss this duplicate, so the paths have to be compared by
  // content.
  std::vector<UINT8> samePath = path;  // equal bytes, another buffer
  std::vector<UINT8> longer = Path({kRoot, kBridge, kDevice});
  EFI_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h1, &EFI_DEVICE_PATH_PROTOCOL_GUID, path.data(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h2, &kProtocolA, &gInterfaceA, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  samePath.data(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(h2, nullptr);
  void* found = nullptr;
  // Protocol A stood before the device path in the refused list and must not have been left
  // installed.
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, nullptr, &found), EFI_NOT_FOUND);
  // Sharing a prefix is no conflict: a path that goes one node further names a different device.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h3, &EFI_DEVICE_PATH_PROTOCOL_GUID, longer.data(), nullptr),
            EFI_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// OpenProtocol / CloseProtocol / OpenProtocolInformation.

TEST_F(CoreTest, OpenProtocolTracksAgentsAndRefusesASecondDriver) {
  EFI_HANDLE controller = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&controller, &kProtocolA, EFI_NATIVE_INTERFACE, &gInterfaceA), EFI_SUCCESS);
  EFI_HANDLE driver1 = core.CreateImageHandle("Driver1");
  EFI_HANDLE driver2 = core.CreateImageHandle("Driver2");

  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, nullptr, driver1, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolB, nullptr, driver1, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  void* iface = nullptr;
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, &iface, driver1, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(iface, &gInterfaceA);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, nullptr, driver1, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, &iface, driver1, nullptr, EFI_OPEN_PROTOCOL_ATTRIBUTES{0x40}),
            EFI_INVALID_PARAMETER);

  ASSERT_EQ(bs->OpenProtocol(controller, &kProtocolA, &iface, driver1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, &iface, driver1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(iface, &gInterfaceA);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, &iface, driver2, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kProtocolA, &gInterfaceA), EFI_ACCESS_DENIED);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(controller, &kProtocolA, &entries, &count), EFI_SUCCESS);
  bool byDriver = false;
  for (UINTN i = 0; i < count; ++i)
    if (entries[i].AgentHandle == driver1 && entries[i].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) byDriver = true;
  EXPECT_TRUE(byDriver);
  bs->FreePool(entries);

  EXPECT_EQ(bs->CloseProtocol(controller, &kProtocolA, driver2, controller), EFI_NOT_FOUND);
  ASSERT_EQ(bs->CloseProtocol(controller, &kProtocolA, driver1, controller), EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, &iface, driver2, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
}

TEST_F(CoreTest, ControllerConnectionsAreRecorded) {
  EFI_HANDLE controller = core.InstallProtocol(nullptr, kProtocolA, &gInterfaceA);
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, kTrue), EFI_SUCCESS);
  // A value that is no handle is not found, whereas the null handle below is an invalid argument.
  EXPECT_EQ(bs->ConnectController(reinterpret_cast<EFI_HANDLE>(0x1234), nullptr, nullptr, kFalse), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ConnectController(nullptr, nullptr, nullptr, kFalse), EFI_INVALID_PARAMETER);
  // The hook's status becomes the result of ConnectController. The disconnect below still succeeds
  // with the hook in place.
  core.SetConnectHook([](const ControllerCall&) { return EFI_SECURITY_VIOLATION; });
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, kFalse), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  // Failed calls are recorded too: index 0 is the plain connect, 1 the unknown handle, 2 the null
  // handle, 3 the connect answered by the hook and 4 the disconnect.
  ASSERT_EQ(core.ControllerCalls().size(), 5u);
  EXPECT_TRUE(core.ControllerCalls()[0].connect);
  EXPECT_TRUE(core.ControllerCalls()[0].recursive);
  EXPECT_EQ(core.ControllerCalls()[0].controller, controller);
  EXPECT_EQ(core.ControllerCalls()[3].status, EFI_SECURITY_VIOLATION);
  EXPECT_FALSE(core.ControllerCalls()[4].connect);
}

}  // namespace
}  // namespace emu::test
