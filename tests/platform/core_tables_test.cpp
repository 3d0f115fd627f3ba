// The service tables themselves (headers, CRCs, every member present, unimplemented members
// recorded), configuration tables, and the runtime and DXE services the core answers itself.
#include <cstring>
#include <functional>
#include <type_traits>

#include "platform/core/memory_space_map.h"
#include "platform/core/variable_store.h"
#include "tests/platform/core_fixture.h"

namespace emu::test {
namespace {

// Drives the core's service tables the way a driver would, through st, bs, rt and ds, and then
// checks the effects against the core's own records of faults, resets, allocations and table
// changes. Header CRCs are tested again after a change, because each CRC covers fields that
// installing a table or setting the revision rewrites. Calls wrapped in RunAs carry an agent name,
// which must turn up in the matching record. The parameterised suites hold one row per service or
// per time value and share a single test body each.
template <class Table>
void ExpectEveryMemberPresent(const Table* table, const char* what) {
  // Treats everything after the header as an array of pointers, which works only while each member
  // there is exactly one pointer wide.
  const auto* slots = reinterpret_cast<void* const*>(reinterpret_cast<const UINT8*>(table) + sizeof(EFI_TABLE_HEADER));
  size_t count = (sizeof(Table) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  for (size_t i = 0; i < count; ++i) {
    // The index comes from the boot services layout whatever Table is, so the type test on the
    // next line is needed: the same index in another table is still checked.
    constexpr size_t kReserved = (offsetof(EFI_BOOT_SERVICES, Reserved) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
    if (std::is_same_v<Table, EFI_BOOT_SERVICES> && i == kReserved) continue;  // the one unused slot
    EXPECT_NE(slots[i], nullptr) << what << " member " << i;
  }
}

TEST_F(CoreTest, TablesHaveHeadersCrcsAndEveryMember) {
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(ds->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(st->Hdr.Revision, EFI_2_70_SYSTEM_TABLE_REVISION);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(rt->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EXPECT_EQ(ds->Hdr.HeaderSize, sizeof(EFI_DXE_SERVICES));
  for (const EFI_TABLE_HEADER* h : {&st->Hdr, &bs->Hdr, &rt->Hdr, &ds->Hdr}) EXPECT_TRUE(TableCrcValid(h));
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(st->RuntimeServices, rt);
  EXPECT_NE(st->FirmwareVendor, nullptr);
  // The table has to lie below 4 GiB so that its address fits in 32 bits.
  EXPECT_LT(reinterpret_cast<UINT64>(st), 1ull << 32);
  ExpectEveryMemberPresent(bs, "boot services");
  ExpectEveryMemberPresent(rt, "runtime services");
  ExpectEveryMemberPresent(ds, "DXE services");

  // The revision is part of the header the CRC covers, so the core must recompute the system
  // table's CRC along with it.
  core.SetSystemTableRevision(EFI_1_10_SYSTEM_TABLE_REVISION);
  EXPECT_EQ(st->Hdr.Revision, EFI_1_10_SYSTEM_TABLE_REVISION);
  EXPECT_TRUE(TableCrcValid(&st->Hdr));
  EXPECT_TRUE(TableCrcValid(&bs->Hdr));
}

TEST_F(CoreTest, CalculateCrc32MatchesTheStandardCheckValue) {
  const char text[] = "123456789";
  UINT32 crc = 0;
  // The length 9 leaves out the terminating null of the ten-byte array; including it would give
  // another CRC.
  ASSERT_EQ(bs->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(bs->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
  UINT8 buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  bs->CopyMem(buffer + 2, buffer, 4);  // overlapping
  // The copy must leave 1 2 1 2 3 4 7 8. A plain forward byte copy would read bytes it had already
  // overwritten and leave 2 here instead of 4.
  EXPECT_EQ(buffer[5], 4);
  bs->SetMem(buffer, 3, 0xEE);
  EXPECT_EQ(buffer[2], 0xEE);
  UINT64 c1 = 0, c2 = 0;
  bs->GetNextMonotonicCount(&c1);
  bs->GetNextMonotonicCount(&c2);
  // Only the step between two calls is checked, so the counter may start anywhere.
  EXPECT_EQ(c2, c1 + 1);
}

struct UnimplementedCase {
  // Serves both as the service name expected in the fault record and as the test name, so it may
  // hold only characters that GoogleTest accepts in names.
  const char* service;
  // Takes the core as an argument because the rows are built before a fixture object exists to
  // capture.
  std::function<EFI_STATUS(Core&)> call;
};

class UnimplementedMember : public CoreTest, public ::testing::WithParamInterface<UnimplementedCase> {};

TEST_P(UnimplementedMember, AnswersUnsupportedAndIsRecorded) {
  const UnimplementedCase& c = GetParam();
  EFI_STATUS status = core.RunAs("DriverX", [&] { return c.call(core); });
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  // Exactly one fault also means that creating the fixture recorded none; the assert guards the
  // indexing below.
  ASSERT_EQ(core.Faults().size(), 1u);
  EXPECT_EQ(core.Faults()[0].agent, "DriverX");
  EXPECT_EQ(core.Faults()[0].service, c.service);
  EXPECT_EQ(core.Faults()[0].detail, "unimplemented");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnimplementedMember,
    ::testing::Values(
        UnimplementedCase{"LoadImage",
                          [](Core& c) {
                            EFI_HANDLE h;
                            return c.BootServices()->LoadImage(kFalse, nullptr, nullptr, nullptr, 0, &h);
                          }},
        UnimplementedCase{"Exit", [](Core& c) { return c.BootServices()->Exit(nullptr, EFI_SUCCESS, 0, nullptr); }},
        UnimplementedCase{"UnloadImage", [](Core& c) { return c.BootServices()->UnloadImage(nullptr); }},
        UnimplementedCase{"GetWakeupTime",
                          [](Core& c) {
                            BOOLEAN e, p;
                            EFI_TIME t;
                            return c.RuntimeServices()->GetWakeupTime(&e, &p, &t);
                          }},
        UnimplementedCase{"UpdateCapsule", [](Core& c) { return c.RuntimeServices()->UpdateCapsule(nullptr, 0, 0); }},
        UnimplementedCase{"Dispatch", [](Core& c) { return c.DxeServices()->Dispatch(); }},
        UnimplementedCase{"AddIoSpace",
                          [](Core& c) { return c.DxeServices()->AddIoSpace(EfiGcdIoTypeIo, 0x1000, 0x100); }},
        UnimplementedCase{"ProcessFirmwareVolume",
                          [](Core& c) {
                            EFI_HANDLE h;
                            return c.DxeServices()->ProcessFirmwareVolume(nullptr, 0, &h);
                          }}),
    [](const auto& info) { return std::string(info.param.service); });

// ---------------------------------------------------------------------------------------------
// Configuration tables.

int gTable1 = 1, gTable2 = 2, gTable3 = 3;

// Takes a snapshot through the public system table fields, so it must be called again after each
// install, replace or remove.
std::vector<std::pair<EFI_GUID, void*>> Entries(const EFI_SYSTEM_TABLE* st) {
  std::vector<std::pair<EFI_GUID, void*>> out;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    out.emplace_back(st->ConfigurationTable[i].VendorGuid, st->ConfigurationTable[i].VendorTable);
  return out;
}

TEST_F(CoreTest, ConfigurationTablesAreAddedReplacedAndRemoved) {
  ASSERT_EQ(st->NumberOfTableEntries, 1u);  // the DXE services table
  EXPECT_EQ(core.FindConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID), ds);

  std::string log;
  LogEntry entry{&log, "g"};
  EFI_EVENT e;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &entry, &kGroupA, &e), EFI_SUCCESS);

  core.RunAs("DriverA", [&] {
    // A failing ASSERT inside the lambda leaves only the lambda, not the whole test.
    ASSERT_EQ(bs->InstallConfigurationTable(&kGroupA, &gTable1), EFI_SUCCESS);
    // This GUID names a different group from the one the event joined, so the install adds nothing
    // to the log.
    ASSERT_EQ(bs->InstallConfigurationTable(&kGroupB, &gTable2), EFI_SUCCESS);
  });
  EXPECT_EQ(log, "g@8");  // the table's GUID names the group signalled on a change
  ASSERT_EQ(Entries(st).size(), 3u);
  EXPECT_TRUE(TableCrcValid(&st->Hdr));

  // Installing a known GUID with a new pointer replaces the entry where it stands: the count stays
  // 3 and the index stays 1.
  ASSERT_EQ(bs->InstallConfigurationTable(&kGroupA, &gTable3), EFI_SUCCESS);
  auto entries = Entries(st);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(GuidEquals(entries[1].first, kGroupA));
  EXPECT_EQ(entries[1].second, &gTable3);
  EXPECT_TRUE(TableCrcValid(&st->Hdr));

  // A null table means removal. The later entry moves down, so kGroupB goes from index 2 to index
  // 1.
  ASSERT_EQ(bs->InstallConfigurationTable(&kGroupA, nullptr), EFI_SUCCESS);
  entries = Entries(st);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(GuidEquals(entries[1].first, kGroupB));
  EXPECT_TRUE(TableCrcValid(&st->Hdr));
  EXPECT_EQ(bs->InstallConfigurationTable(&kGroupA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &gTable1), EFI_INVALID_PARAMETER);
  // Add, replace and remove of kGroupA signal once each; the two refused calls signal nothing.
  EXPECT_EQ(log, "g@8 g@8 g@8");

  ASSERT_EQ(core.TableEvents().size(), 5u);  // DXE services, add, add, replace, remove
  EXPECT_EQ(core.TableEvents()[1].agent, "DriverA");
  EXPECT_EQ(core.TableEvents()[4].table, nullptr);
}

TEST_F(CoreTest, ConfigurationTableArrayGrowsAndStaysConsistent) {
  std::vector<EFI_GUID> guids(40, kProtocolA);
  std::vector<int> tables(40);
  for (size_t i = 0; i < guids.size(); ++i) {
    // The GUIDs differ only in Data1, running from 0x10000 to 0x10027, so a lookup has to compare
    // that field to find the right table.
    guids[i].Data1 = static_cast<UINT32>(0x10000 + i);
    ASSERT_EQ(bs->InstallConfigurationTable(&guids[i], &tables[i]), EFI_SUCCESS);
  }
  // The 40 installed here plus the DXE services table that was present from the start.
  ASSERT_EQ(st->NumberOfTableEntries, 41u);
  EXPECT_LT(reinterpret_cast<UINT64>(st->ConfigurationTable), 1ull << 32);
  for (size_t i = 0; i < guids.size(); ++i) EXPECT_EQ(core.FindConfigurationTable(guids[i]), &tables[i]);
  EXPECT_TRUE(TableCrcValid(&st->Hdr));
}

// ---------------------------------------------------------------------------------------------
// Runtime services answered by the core.

struct TimeCase {
  const char* name;
  // The rows fill this in declaration order: year, month, day, hour, minute, second, pad,
  // nanosecond, time zone, daylight, pad. In the first row 60 is therefore the time zone and 1 the
  // daylight flag.
  EFI_TIME time;
  EFI_STATUS expected;
};

class SetTimeCases : public CoreTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(SetTimeCases, ValidTimesAreKept) {
  const TimeCase& c = GetParam();
  EFI_TIME t = c.time;
  EFI_TIME before = core.Time();
  EXPECT_EQ(rt->SetTime(&t), c.expected);
  EFI_TIME now{};
  ASSERT_EQ(rt->GetTime(&now, nullptr), EFI_SUCCESS);
  // A refused time must leave the earlier one in force, so the expected value depends on the
  // status.
  const EFI_TIME& want = c.expected == EFI_SUCCESS ? c.time : before;
  // Comparing bytes works because EFI_TIME has no hidden padding; its pad fields are compared too.
  // It also needs the clock to stand still between setting and reading.
  EXPECT_EQ(std::memcmp(&now, &want, sizeof now), 0);
}

// The bad rows sit just past a limit: 29 February in a year not divisible by four, month 13, hour
// 24, and 1441 where the time zone ends at 1440 minutes. The unspecified time zone is accepted
// although its value lies outside that range.
INSTANTIATE_TEST_SUITE_P(
    Table, SetTimeCases,
    ::testing::Values(TimeCase{"Valid", {2025, 6, 30, 23, 59, 59, 0, 999999999, 60, 1, 0}, EFI_SUCCESS},
                      TimeCase{"LeapDay", {2024, 2, 29, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0}, EFI_SUCCESS},
                      TimeCase{"NoLeapDay", {2023, 2, 29, 0, 0, 0, 0, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
                      TimeCase{"Month13", {2024, 13, 1, 0, 0, 0, 0, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
                      TimeCase{"Hour24", {2024, 1, 1, 24, 0, 0, 0, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
                      TimeCase{"TimeZone", {2024, 1, 1, 0, 0, 0, 0, 0, 1441, 0, 0}, EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, ResetSystemIsRecordedAndReturns) {
  const char reason[] = "why";
  core.RunAs("DriverA", [&] { rt->ResetSystem(EfiResetWarm, EFI_SECURITY_VIOLATION, sizeof reason, (void*)reason); });
  ASSERT_EQ(core.ResetCalls().size(), 1u);
  EXPECT_EQ(core.ResetCalls()[0].agent, "DriverA");
  EXPECT_EQ(core.ResetCalls()[0].type, EfiResetWarm);
  EXPECT_EQ(core.ResetCalls()[0].status, EFI_SECURITY_VIOLATION);
  // Four bytes: the three letters and the terminating null.
  EXPECT_EQ(core.ResetCalls()[0].data.size(), sizeof reason);
}

TEST_F(CoreTest, ConvertPointerKeepsIdentity) {
  int x = 0;
  void* p = &x;
  EXPECT_EQ(rt->ConvertPointer(0, &p), EFI_SUCCESS);
  // The pointer converts to itself.
  EXPECT_EQ(p, &x);
  void* none = nullptr;
  // A null pointer value is refused with disposition 0 but accepted with 1, the optional-pointer
  // flag; a null address for the pointer itself is refused below.
  EXPECT_EQ(rt->ConvertPointer(0, &none), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->ConvertPointer(1, &none), EFI_SUCCESS);
  EXPECT_EQ(rt->ConvertPointer(0, nullptr), EFI_INVALID_PARAMETER);
}

// SetVirtualAddressMap takes a map once, at runtime, with every runtime range in it; afterwards
// ConvertPointer moves addresses inside those ranges and refuses others.
TEST_F(CoreTest, SetVirtualAddressMapChecksItsMapAndConvertPointerFollowsIt) {
  constexpr UINT64 kOffset = 0x100000000000ull;
  EFI_PHYSICAL_ADDRESS runtimePage = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &runtimePage), EFI_SUCCESS);
  // The runtime descriptors of the map, moved by the offset.
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> map(size);
  ASSERT_EQ(
      bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version),
      EFI_SUCCESS);
  std::vector<UINT8> runtime;
  for (size_t at = 0; at < size; at += descriptorSize) {
    auto* d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data() + at);
    if ((d->Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    d->VirtualStart = d->PhysicalStart + kOffset;
    runtime.insert(runtime.end(), map.data() + at, map.data() + at + descriptorSize);
  }
  auto* given = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(runtime.data());
  EXPECT_EQ(rt->SetVirtualAddressMap(runtime.size(), descriptorSize, version, given),
            EFI_UNSUPPORTED);  // not at runtime
  core.ExitBootServices();
  EXPECT_EQ(rt->SetVirtualAddressMap(runtime.size(), descriptorSize, version, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVirtualAddressMap(runtime.size(), descriptorSize, version + 1, given), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVirtualAddressMap(runtime.size() - descriptorSize, descriptorSize, version, given), EFI_NO_MAPPING);
  ASSERT_EQ(rt->SetVirtualAddressMap(runtime.size(), descriptorSize, version, given), EFI_SUCCESS);
  EXPECT_EQ(rt->SetVirtualAddressMap(runtime.size(), descriptorSize, version, given), EFI_UNSUPPORTED);  // once only
  void* p = reinterpret_cast<void*>(runtimePage + 8);
  EXPECT_EQ(rt->ConvertPointer(0, &p), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<UINT64>(p), runtimePage + 8 + kOffset);
  int host = 0;
  void* outside = &host;
  EXPECT_EQ(rt->ConvertPointer(0, &outside), EFI_NOT_FOUND);
  EXPECT_EQ(outside, &host);
}

TEST_F(CoreTest, VariableServicesReachTheStore) {
  const CHAR16 name[] = u"Probe";
  const UINT8 data[] = {1, 2, 3};
  ASSERT_EQ(rt->SetVariable(name, &kProtocolA, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof data, data), EFI_SUCCESS);
  const Variable* v = core.Variables().Find(u"Probe", kProtocolA);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data.size(), 3u);
  UINT8 out[3] = {};
  // Passed in as the capacity of the buffer, which here matches the three stored bytes exactly.
  UINTN size = sizeof out;
  EFI_VARIABLE_ATTRIBUTES attributes{};
  ASSERT_EQ(rt->GetVariable(name, &kProtocolA, &attributes, &size, out), EFI_SUCCESS);
  EXPECT_EQ(out[2], 3);
}

TEST_F(CoreTest, GetMemorySpaceMapCopiesTheDescriptorsIntoCallerPool) {
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* map = nullptr;
  // Running as DriverA makes that agent the owner of the pool block holding the map, which the
  // ownership check below relies on.
  core.RunAs("DriverA", [&] { ASSERT_EQ(ds->GetMemorySpaceMap(&count, &map), EFI_SUCCESS); });
  auto expected = core.MemorySpace().Descriptors();
  ASSERT_EQ(count, expected.size());
  for (UINTN i = 0; i < count; ++i) {
    EXPECT_EQ(map[i].BaseAddress, expected[i].BaseAddress);
    EXPECT_EQ(map[i].Length, expected[i].Length);
  }
  // The returned map is the only live allocation, and it belongs to the caller, who has to free
  // it.
  ASSERT_EQ(core.LiveAllocations().size(), 1u);
  EXPECT_EQ(core.LiveAllocations()[0].owner, "DriverA");
  EXPECT_EQ(bs->FreePool(map), EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  EXPECT_EQ(ds->GetMemorySpaceDescriptor(expected[0].BaseAddress, &d), EFI_SUCCESS);
  EXPECT_EQ(d.Length, expected[0].Length);
}

}  // namespace
}  // namespace emu::test
