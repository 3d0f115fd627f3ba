// The frame on the emulated board: constructor sequence, HOB and configuration-table look-ups,
// pool shortcuts, variables, PCDs, events, timing, CMOS and PCI Express configuration reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/core/variable_store.h"
#include "platform/services/pcd_database.h"
#include "support/frame/cmos.h"
#include "support/frame/configuration_table.h"
#include "support/frame/events.h"
#include "support/frame/hob_list.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pci_express.h"
#include "support/frame/pcd.h"
#include "support/frame/pm_timer.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/hw.h"
#include "tests/support/frame_fixture.h"

namespace {

// The division truncates, so a bound built as n * kTickNs falls slightly under the real duration:
// 364 ticks come to 101556 ns here against roughly 101690 ns.
constexpr uint64_t kTickNs = 1000000000ull / kPmTimerFrequency;  // about 279 ns

// --- constructor sequence -------------------------------------------------------------------

TEST_F(FrameFixture, ConstructorsSetTheGlobalsFromTheSystemTable) {
  // SetUp has already run the sequence and drops its status, so this test is what shows that the
  // globals were filled in.
  EXPECT_EQ(gSystemTable, core.SystemTable());
  EXPECT_EQ(gBootServices, core.BootServices());
  EXPECT_EQ(gRuntimeServices, core.RuntimeServices());
  EXPECT_EQ(gDxeServices, core.DxeServices());
  EXPECT_NE(LocateHobList(), nullptr);
}

// Timing is read from the emulated machine's clock around a second run of the constructors. The
// lower bound gives up one tick, 363 * 279 = 101277 ns, because a wait can start in the middle of
// a tick; the upper bound is 380 * 279 = 106020 ns.
TEST_F(FrameFixture, SettlingWaitRunsOnlyWithoutTheMarkerHob) {
  for (bool marker : {true, false}) {
    const uint64_t before = machine.NowNs();
    ASSERT_EQ(Enter(marker), EFI_SUCCESS);
    const uint64_t waited = machine.NowNs() - before;
    if (marker) {
      EXPECT_LT(waited, 10 * kTickNs) << "no wait with the marker HOB";
    } else {
      EXPECT_GE(waited, 364 * kTickNs - kTickNs);  // 364 ticks, about 101.7 microseconds
      EXPECT_LT(waited, 380 * kTickNs);
    }
  }
}

// Both starting states matter: a wait that ended by simply enabling interrupts would pass the
// first round and fail the second.
TEST_F(FrameFixture, SettlingWaitRestoresTheInterruptFlagAsItWas) {
  for (bool on : {true, false}) {
    on ? InterruptsOn() : InterruptsOff();
    WaitPmTimerSettle();
    EXPECT_EQ((ReadFlags() & kFlagsInterruptEnable) != 0, on);
  }
}

EFI_STATUS RecordingStep(EFI_HANDLE, EFI_SYSTEM_TABLE*);
// The step's signature has no context argument, so RecordingStep leaves what it saw in this global
// for the test to read after the sequence returns.
bool gDxeServicesSeenByStep = false;
EFI_STATUS RecordingStep(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gDxeServicesSeenByStep = gDxeServices != nullptr;
  return EFI_SUCCESS;
}
EFI_STATUS FailingStep(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_DEVICE_ERROR; }

TEST_F(FrameFixture, DxeServicesAreLookedUpBeforeOrAfterTheDriverSteps) {
  // SetUp's own run already filled gDxeServices. It is cleared before each run so that a leftover
  // pointer cannot be taken for one found before the step; the second run depends on this to
  // observe null inside the step.
  gDxeServices = nullptr;
  ASSERT_EQ(Enter(true, {RecordingStep, DxeServicesLookup::BeforeDriverSteps}), EFI_SUCCESS);
  EXPECT_TRUE(gDxeServicesSeenByStep);
  gDxeServices = nullptr;
  ASSERT_EQ(Enter(true, {RecordingStep, DxeServicesLookup::AfterDriverSteps}), EFI_SUCCESS);
  EXPECT_FALSE(gDxeServicesSeenByStep);
  EXPECT_EQ(gDxeServices, core.DxeServices());
}

// The removals build on each other, so the order of the blocks matters. The failing step runs
// while both tables are still present, which shows that its own status is passed on unchanged.
TEST_F(FrameFixture, MissingTablesAndFailingStepsEndTheSequenceWithAnError) {
  EXPECT_EQ(Enter(true, {FailingStep, DxeServicesLookup::AfterDriverSteps}), EFI_DEVICE_ERROR);
  core.InstallConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, nullptr);
  EXPECT_EQ(Enter(true), EFI_NOT_FOUND);
  // SetUp had stored a valid pointer here, so null means the failed look-up replaced the old value
  // instead of leaving it behind.
  EXPECT_EQ(gDxeServices, nullptr);
  core.InstallConfigurationTable(EFI_HOB_LIST_GUID, nullptr);
  // RunConstructors is called directly because Enter would install a new HOB list first and undo
  // the removal just made.
  EXPECT_EQ(RunConstructors(core.CoreImageHandle(), core.SystemTable(), {nullptr, DxeServicesLookup::AfterDriverSteps}),
            EFI_NOT_FOUND);
}

// --- HOBs and configuration tables ------------------------------------------------------------

constexpr EFI_GUID kTestHob = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// This GUID differs from kTestHob in its last byte alone, so a comparison that stops short of the
// full 16 bytes would confuse the two.
constexpr EFI_GUID kOtherHob = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST_F(FrameFixture, FindGuidHobReturnsEachMatchInOrderAndSkipsOthers) {
  const uint32_t a = 0xA, b = 0xB;
  emu::HobListBuilder hobs;
  hobs.AddGuid(kOtherHob, &b, sizeof b)
      .AddGuid(kTestHob, &a, sizeof a)
      .AddFv(0x1000, 0x2000)
      .AddGuid(kTestHob, &b, sizeof b);
  core.InstallHobList(hobs);
  ASSERT_EQ(RunConstructors(core.CoreImageHandle(), core.SystemTable(), {}), EFI_SUCCESS);
  const EFI_HOB_GENERIC_HEADER* first = FindGuidHob(&kTestHob);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ReadUnaligned32(GuidHobData(first)), a);
  EXPECT_GE(GuidHobDataSize(first), sizeof a);
  const EFI_HOB_GENERIC_HEADER* second = FindNextGuidHob(&kTestHob, first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadUnaligned32(GuidHobData(second)), b);
  EXPECT_EQ(FindNextGuidHob(&kTestHob, second), nullptr);
  const EFI_GUID absent = {0, 0, 0, {0}};
  EXPECT_EQ(FindGuidHob(&absent), nullptr);
}

TEST_F(FrameFixture, ADamagedHobListEndsTheWalk) {
  // A GUID HOB whose length is zero would make a walker spin; one shorter than its header would
  // make the name read run past it. Neither is returned, and the walk ends.
  struct {
    EFI_HOB_GENERIC_HEADER header;
  } zeroLength = {{EFI_HOB_TYPE_GUID_EXTENSION, 0, 0}};
  emu::HobListBuilder hobs;
  // The header goes in as raw bytes because the zero length has to reach the list unchanged.
  hobs.AddRawBytes(&zeroLength, sizeof zeroLength);
  core.InstallHobList(hobs);
  // The constructors look for the marker HOB in this same list, so they too have to get past the
  // damaged entry before the explicit search below.
  ASSERT_EQ(RunConstructors(core.CoreImageHandle(), core.SystemTable(), {}), EFI_SUCCESS);
  EXPECT_EQ(FindGuidHob(&kTestHob), nullptr);
}

TEST_F(FrameFixture, FindConfigurationTableClearsTheOutputAndReportsAbsence) {
  // A non-null starting value makes the later null check prove that the output was written on the
  // failure path.
  void* table = reinterpret_cast<void*>(1);
  EXPECT_EQ(FindConfigurationTable(&kTestHob, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
  int marker = 0;
  core.InstallConfigurationTable(kTestHob, &marker);
  EXPECT_EQ(FindConfigurationTable(&kTestHob, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &marker);
  // With no entries at all.
  const UINTN saved = gSystemTable->NumberOfTableEntries;
  // The kTestHob entry installed above is still in the array, so not finding it shows that the
  // entry count bounds the search. The count is put back afterwards because the table belongs to
  // the core shared by the fixture.
  gSystemTable->NumberOfTableEntries = 0;
  EXPECT_EQ(FindConfigurationTable(&kTestHob, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
  gSystemTable->NumberOfTableEntries = saved;
}

// --- pool shortcuts -------------------------------------------------------------------------------

TEST_F(FrameFixture, PoolShortcutsZeroDuplicateAndResize) {
  auto* zeroed = static_cast<uint8_t*>(PoolAllocZeroed(64));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(zeroed, zeroed + 64), std::vector<uint8_t>(64, 0));
  const char text[] = "frame";
  // sizeof text is 6 and includes the terminator, which is why the copy can be compared as a
  // string.
  auto* copy = static_cast<char*>(PoolDuplicate(sizeof text, text));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "frame");

  // Smaller: only the new size is copied; larger: the tail is zero.
  auto* smaller = static_cast<char*>(PoolResize(sizeof text, 3, copy));
  // PoolResize takes the old size, the new size and the buffer. On success the caller goes on with
  // the returned pointer alone: copy and smaller are not freed here, while larger is freed at the
  // end.
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(std::memcmp(smaller, "fra", 3), 0);
  auto* larger = static_cast<char*>(PoolResize(3, 8, smaller));
  ASSERT_NE(larger, nullptr);
  // Growing from 3 to 8 bytes keeps "fra" and leaves five zero bytes behind it.
  EXPECT_EQ(std::memcmp(larger, "fra\0\0\0\0\0", 8), 0);

  // A failed resize leaves the old buffer as it was.
  core.FailAllocation(1);
  // The next allocation is made to fail. Ownership of the old buffer then stays with the caller,
  // so larger is still readable here and still has to be freed below.
  EXPECT_EQ(PoolResize(8, 16, larger), nullptr);
  EXPECT_EQ(std::memcmp(larger, "fra", 3), 0);
  // The failed resize used up the first injected failure, so it is armed again; the zeroing
  // shortcut has to return null without trying to clear it.
  core.FailAllocation(1);
  EXPECT_EQ(PoolAllocZeroed(8), nullptr);
  FreePool(larger);
  FreePool(zeroed);
  EXPECT_TRUE(core.Faults().empty());
}

// --- variables and PCDs ---------------------------------------------------------------------------

constexpr EFI_GUID kVendor = Guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");

TEST_F(FrameFixture, GetVariableAllocReadsProbesAndFailsCleanly) {
  core.Variables().Put(u"Setup", kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2, 3});
  // This count is the baseline for the leak checks. Each buffer returned below is freed before the
  // final comparison, so the count must come back to the same number.
  const size_t liveBefore = core.LiveAllocations().size();

  // Junk in both outputs makes it visible that a missing variable sets the data pointer to null.
  void* data = reinterpret_cast<void*>(1);
  UINTN size = 99;
  EXPECT_EQ(GetVariableAlloc(u"Missing", &kVendor, &data, &size), EFI_NOT_FOUND);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(core.LiveAllocations().size(), liveBefore) << "nothing allocated for a missing variable";

  ASSERT_EQ(GetVariableAlloc(u"Setup", &kVendor, &data, &size), EFI_SUCCESS);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data, "\1\2\3", 3), 0);
  FreePool(data);
  // The size output may be absent.
  ASSERT_EQ(GetVariableAlloc(u"Setup", &kVendor, &data, nullptr), EFI_SUCCESS);
  FreePool(data);

  // The variable exists, so the failure comes from allocating its buffer. data still holds the
  // address freed just above, and the call must overwrite it with null so that a caller cannot
  // free it twice.
  core.FailAllocation(1);
  EXPECT_EQ(GetVariableAlloc(u"Setup", &kVendor, &data, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(core.LiveAllocations().size(), liveBefore);
}

TEST_F(FrameFixture, PcdAccessorsReadThroughTheProtocolsOrReportTheirAbsence) {
  BOOLEAN value = 0;
  UINT32 word = 0;
  // These calls run before the database is installed. The same accessors succeed further down, so
  // a failed protocol look-up must not be remembered as final.
  EXPECT_EQ(PcdGetBool(502, &value), EFI_NOT_FOUND) << "no PCD protocol on this platform yet";
  EXPECT_EQ(PcdGet32Ex(&kVendor, 1, &word), EFI_NOT_FOUND);
  emu::PcdDatabase pcd;
  pcd.SetBool(502, true);
  pcd.Set32Ex(kVendor, 0x200001, 0x1234);
  pcd.Install(core);
  ASSERT_EQ(PcdGetBool(502, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(PcdGet32Ex(&kVendor, 0x200001, &word), EFI_SUCCESS);
  EXPECT_EQ(word, 0x1234u);
  // Token 549 was not given a value beforehand; reading it back from the database itself shows
  // that the setter went through the protocol.
  ASSERT_EQ(PcdSetBool(549, 1), EFI_SUCCESS);
  EXPECT_TRUE(pcd.GetBoolValue(549));
  EXPECT_EQ(LocateTokenPcd(), LocateTokenPcd()) << "cached";
}

// --- events -----------------------------------------------------------------------------------------

int gNotified = 0;
// The count is shared by the event tests, so each of them resets it before creating its events.
VOID EFIAPI CountingNotify(EFI_EVENT, VOID*) { ++gNotified; }

TEST_F(FrameFixture, WatchProtocolRunsOnceAtOnceAndOnEveryInstall) {
  gNotified = 0;
  void* registration = nullptr;
  // The helper signals its new event once itself, which lets a notification notice interfaces
  // installed before the watch began. That gives a count of 1 here, and the install below raises
  // it to 2.
  EFI_EVENT event = WatchProtocol(&kTestHob, TPL_CALLBACK, CountingNotify, &registration);
  ASSERT_NE(event, nullptr);
  EXPECT_NE(registration, nullptr);
  EXPECT_EQ(gNotified, 1) << "the initial signal";
  int iface = 0;
  core.InstallProtocol(nullptr, kTestHob, &iface);
  EXPECT_EQ(gNotified, 2);
  gBootServices->CloseEvent(event);
}

// Both events are in the group when it is signalled. Only the first has a function, so the count
// of 1 also shows that the event without one was handled without a fault.
TEST_F(FrameFixture, OnReadyToBootJoinsTheGroupAndAcceptsANullNotification) {
  gNotified = 0;
  EFI_EVENT counting = nullptr, empty = nullptr;
  ASSERT_EQ(OnReadyToBoot(TPL_CALLBACK, CountingNotify, nullptr, &counting), EFI_SUCCESS);
  ASSERT_EQ(OnReadyToBoot(TPL_CALLBACK, nullptr, nullptr, &empty), EFI_SUCCESS);
  core.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(gNotified, 1);
  EXPECT_TRUE(core.Faults().empty());
}

// --- timing -------------------------------------------------------------------------------------------

TEST_F(FrameFixture, PmTimerWaitsLastAtLeastTheTicksAskedFor) {
  // The larger values lie around multiples of 0x400000: one below it, exactly on it, between one
  // and two of them, and one past three of them. A wait that mishandles a long request would come
  // out too short or too long here.
  struct Row {
    UINT32 ticks;
  } rows[] = {{0}, {1}, {364}, {0x3FFFFF}, {0x400000}, {0x500000}, {0xC00001}};
  for (const Row& row : rows) {
    const uint64_t before = machine.NowNs();
    WaitPmTimerTicks(row.ticks);
    // Multiplying before dividing keeps the precision, and the largest row, about 3.5 seconds,
    // still fits 64 bits. The division can drop a partial tick, hence the + 1 in the lower bound.
    // The upper bound allows 8 ticks plus a thousandth: 364 may measure up to 372.
    const uint64_t ticks = (machine.NowNs() - before) * kPmTimerFrequency / 1000000000ull;
    EXPECT_GE(ticks + 1, std::max<uint64_t>(row.ticks, 1)) << row.ticks;
    EXPECT_LE(ticks, row.ticks + 8 + row.ticks / 1000) << row.ticks;
  }
}

// A timer that moves only every few reads still gives the exact wait; one that reads a constant
// ends every wait after its bound of unchanged reads, the settling wait and a stall included.
TEST_F(FrameFixture, PmTimerWaitsAreExactOnASlowReadAndEndOnAStoppedTimer) {
  machine.PmBlock().SetTimerAdvancePerRead(20);  // about 14 reads per tick
  uint64_t before = machine.NowNs();
  EXPECT_TRUE(WaitPmTimerTicks(364));
  uint64_t ticks = (machine.NowNs() - before) * kPmTimerFrequency / 1000000000ull;
  EXPECT_GE(ticks + 1, 364u);
  EXPECT_LE(ticks, 364u + 8);

  machine.PmBlock().SetTimerAdvancePerRead(emu::kPmTimerDefaultAdvanceNs);
  machine.PmBlock().SetTimerStopped(true);
  const struct {
    const char* what;
    std::function<bool()> wait;
  } rows[] = {
      {"a short wait", [] { return WaitPmTimerTicks(1); }},
      {"a wait of several chunks: the first ends it", [] { return WaitPmTimerTicks(0xC00001); }},
      {"the settling wait",
       [] {
         WaitPmTimerSettle();
         return false;
       }},
      {"a stall of a second", [] { return StallMicroseconds(1000000) != 1000000; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const uint64_t reads = machine.PmBlock().TimerReadCount();
    EXPECT_FALSE(row.wait());
    // The first reading, then the bound of readings that match it.
    EXPECT_EQ(machine.PmBlock().TimerReadCount() - reads, 1u + kPmTimerStoppedReads);
  }
  InterruptsOn();
  WaitPmTimerSettle();
  EXPECT_NE(ReadFlags() & kFlagsInterruptEnable, 0u) << "restored after a wait that gave up";
}

TEST_F(FrameFixture, StallMicrosecondsConvertsToTicksAndReturnsItsArgument) {
  const uint64_t before = machine.NowNs();
  // One million microseconds times the timer frequency is about 3.58e12, beyond 32 bits, so a
  // conversion done in 32-bit arithmetic would wait far too briefly. The bounds allow a thousandth
  // either way.
  EXPECT_EQ(StallMicroseconds(1000000), 1000000u);
  const uint64_t waited = machine.NowNs() - before;
  EXPECT_GE(waited, 999000000u);
  EXPECT_LT(waited, 1001000000u);
  EXPECT_EQ(StallMicroseconds(0), 0u);
}

// --- CMOS -------------------------------------------------------------------------------------------

using emu::CmosAccess;
using emu::CmosAccessKind;

TEST_F(FrameFixture, ReadCmosExtendedBankUsesPorts72And73Only) {
  machine.Cmos().SetByte(0x83, 0x5A);
  // The log is cleared after the byte is planted so that it holds the accesses of the read alone.
  machine.Cmos().ClearAccesses();
  EXPECT_EQ(ReadCmos(0x83), 0x5A);
  const std::vector<CmosAccess>& a = machine.Cmos().Accesses();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].kind, CmosAccessKind::kPortWrite);
  EXPECT_EQ(a[0].address, 0x72u);
  // Offset 0x83 is entry 3 of the extended bank: the index written to port 0x72 has bit 7 removed.
  EXPECT_EQ(a[0].value, 0x03u);
  EXPECT_EQ(a[1].kind, CmosAccessKind::kPortRead);
  EXPECT_EQ(a[1].address, 0x73u);
  EXPECT_EQ(machine.Cmos().ReadBackRegister() & kRtcIndexReadBackEnable, 0u);
}

TEST_F(FrameFixture, ReadCmosStandardBankKeepsTheNmiBitItReadsBack) {
  for (uint8_t nmi : {uint8_t(0), uint8_t(0x80)}) {
    machine.Cmos().SetByte(0x0E, 0x42);
    // The old index 0x0D differs from the new one in its low bits, so the read must replace those
    // and keep bit 7: 0x8D becomes 0x8E. Merging the two indexes with a plain OR would give 0x8F.
    machine.Cmos().SetIndexRegister(nmi | 0x0D);
    machine.Cmos().ClearAccesses();
    EXPECT_EQ(ReadCmos(0x0E), 0x42);
    std::vector<std::pair<uint64_t, uint32_t>> writes;  // (address, value) of the writes
    // Reads are left out, since the order of the writes is what counts: read-back on, read-back
    // off, then the new index to port 0x70.
    for (const CmosAccess& x : machine.Cmos().Accesses())
      if (x.kind == CmosAccessKind::kPortWrite || x.kind == CmosAccessKind::kRegisterWrite)
        writes.emplace_back(x.address, x.value);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].first, kRtcIndexReadBackRegister);
    EXPECT_NE(writes[0].second & kRtcIndexReadBackEnable, 0u);
    EXPECT_EQ(writes[1].first, kRtcIndexReadBackRegister);
    EXPECT_EQ(writes[1].second & kRtcIndexReadBackEnable, 0u);
    EXPECT_EQ(writes[2], std::make_pair(uint64_t{0x70}, uint32_t(0x0E | nmi)));
  }
}

TEST_F(FrameFixture, ReadCmosRestoresTheInterruptFlag) {
  for (bool on : {true, false}) {
    on ? InterruptsOn() : InterruptsOff();
    // 0x10 takes the standard-bank path and 0x90 the extended-bank path, so both are covered for
    // each flag state.
    ReadCmos(0x10);
    ReadCmos(0x90);
    EXPECT_EQ((ReadFlags() & kFlagsInterruptEnable) != 0, on);
  }
}

// --- PCI Express configuration reads ------------------------------------------------------------

TEST_F(FrameFixture, PciExpressReadsAreNaturallyAligned) {
  struct Row {
    UINT64 address;
    UINTN size;
    std::vector<uint8_t> widths;
  } rows[] = {
      {PciExpressAddress(0, 0, 31, 6, 0x18), 8, {4, 4}},       {PciExpressAddress(0, 0, 31, 6, 0x01), 3, {1, 2}},
      {PciExpressAddress(0, 0, 31, 6, 0x01), 8, {1, 2, 4, 1}}, {PciExpressAddress(0, 0, 31, 6, 0x02), 7, {2, 4, 1}},
      {PciExpressAddress(1, 2, 0, 0, 0x00), 6, {4, 2}},
  };
  for (const Row& row : rows) {
    machine.SetAccessTrace(true);
    machine.ClearAccessTrace();
    std::vector<uint8_t> buffer(row.size);
    EXPECT_EQ(ReadPciExpressBuffer(row.address, row.size, buffer.data()), row.size);
    machine.SetAccessTrace(false);
    std::vector<uint8_t> widths;
    uint64_t expected = 0xC0000000 + (row.address & 0xFFFFFFFF) + ((row.address >> 32) ? 0x10000000 : 0);
    for (const emu::BusAccess& a : machine.AccessTrace()) {
      if (a.space != emu::BusSpace::kMmio) continue;
      EXPECT_EQ(a.address, expected);
      EXPECT_EQ(a.address % a.width, 0u) << "aligned";
      expected += a.width;
      widths.push_back(a.width);
    }
    EXPECT_EQ(widths, row.widths) << std::hex << row.address << " size " << row.size;
  }
  EXPECT_EQ(ReadPciExpressBuffer(0, 4, nullptr), 0u);
}

TEST_F(FrameFixture, PciExpressReadOfAnAbsentFunctionGivesAllOnes) {
  // Starting from zero makes the all-ones result proof that the buffer was written.
  uint32_t id = 0;
  ReadPciExpressBuffer(PciExpressAddress(0, 7, 7, 7, 0), 4, &id);
  EXPECT_EQ(id, 0xFFFFFFFFu);
}

// --- memory primitives ----------------------------------------------------------------------------

TEST(MemoryPrimitives, CopyBytesHandlesOverlapInBothDirections) {
  struct Row {
    int dst, src, n;
  } rows[] = {{2, 0, 10}, {0, 2, 10}, {1, 0, 17}, {0, 1, 17}, {5, 5, 4}, {0, 9, 0}, {9, 0, 9}};
  for (const Row& row : rows) {
    uint8_t buffer[32], expected[32];
    // Distinct byte values make a byte read after it was overwritten show up, and comparing all 32
    // bytes also catches writes outside the range.
    for (int i = 0; i < 32; ++i) buffer[i] = expected[i] = static_cast<uint8_t>(i + 1);
    std::memmove(expected + row.dst, expected + row.src, row.n);
    CopyBytes(buffer + row.dst, buffer + row.src, row.n);
    EXPECT_EQ(std::memcmp(buffer, expected, 32), 0) << row.dst << " " << row.src << " " << row.n;
  }
}

// Eight bytes a store and then the tail: every length up to three stores at every misalignment
// fills exactly its range.
TEST(MemoryPrimitives, FillBytesFillsExactlyItsRange) {
  for (int offset = 0; offset < 8; ++offset) {
    for (int n = 0; n <= 25; ++n) {
      // The furthest fill ends at 7 + 25 = 32, so at least eight bytes of 0x11 remain behind it to
      // reveal an overrun.
      uint8_t buffer[40], expected[40];
      std::memset(buffer, 0x11, sizeof buffer);
      std::memset(expected, 0x11, sizeof expected);
      std::memset(expected + offset, 0xC3, n);
      FillBytes(buffer + offset, n, 0xC3);
      EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0) << "offset " << offset << " length " << n;
    }
  }
}

TEST(MemoryPrimitives, FillsZeroAndCompare) {
  uint8_t b[20];
  FillBytes(b, 20, 0xAB);
  EXPECT_EQ(b[19], 0xAB);
  // The count is in units of the fill value: two qwords cover bytes 0 to 15, and the single dword
  // covers bytes 16 to 19.
  FillQwords(b, 2, 0x0102030405060708ull);
  EXPECT_EQ(ReadUnaligned64(b + 8), 0x0102030405060708ull);
  FillDwords(b + 16, 1, 0xDEADBEEF);
  EXPECT_EQ(ReadUnaligned32(b + 16), 0xDEADBEEFu);
  ZeroBytes(b, 19);
  EXPECT_EQ(b[18], 0);
  // Clearing 19 bytes must spare the last one, which holds the top byte of the little-endian
  // 0xDEADBEEF.
  EXPECT_EQ(b[19], 0xDE);
  const uint8_t x[] = {1, 2, 200}, y[] = {1, 2, 100};
  // The result is the difference of the first unequal pair, taken as unsigned bytes: 200 - 100 =
  // 100. With signed bytes 200 would count as -56 and change the sign.
  EXPECT_EQ(CompareBytes(x, y, 3), 100);
  EXPECT_EQ(CompareBytes(y, x, 3), -100);
  EXPECT_EQ(CompareBytes(x, y, 2), 0);
}

}  // namespace
