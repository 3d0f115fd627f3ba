// The load-option store on each of the four kinds, and its handling of option and order
// variables that anyone who can write variables may have left malformed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/variable_store.h"
#include "provisioning/load_option_store.h"
#include "support/frame/pool.h"
#include "support/uefi/runtime_services.h"
#include "tests/support/frame_fixture.h"

namespace {

// Non-volatile (1), boot-service access (2) and runtime access (4) combined; the store is expected
// to write its options with exactly these attributes.
constexpr UINT32 kNvBsRt = 7;

// Builds a 24-byte device path: one node of 20 bytes (0x14, a 4-byte header and 16 bytes counted
// up from seed) and the 4-byte end node. Different seeds give paths that compare unequal.
std::vector<uint8_t> FilePath(uint8_t seed) {
  std::vector<uint8_t> path = {0x04, 0x06, 0x14, 0x00};
  for (int i = 0; i < 16; ++i) path.push_back(static_cast<uint8_t>(seed + i));
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return path;
}

std::vector<uint8_t> Option(uint32_t attributes, const std::u16string& description, const std::vector<uint8_t>& path,
                            const std::vector<uint8_t>& optional = {}) {
  std::vector<uint8_t> d = {static_cast<uint8_t>(attributes),       static_cast<uint8_t>(attributes >> 8),
                            static_cast<uint8_t>(attributes >> 16), static_cast<uint8_t>(attributes >> 24),
                            static_cast<uint8_t>(path.size()),      static_cast<uint8_t>(path.size() >> 8)};
  for (char16_t c : description) d.insert(d.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  d.insert(d.end(), {0, 0});
  d.insert(d.end(), path.begin(), path.end());
  d.insert(d.end(), optional.begin(), optional.end());
  return d;
}

// Two bytes per entry, low byte first: {0x1A, 2} becomes 1A 00 02 00.
std::vector<uint8_t> Order(const std::vector<uint16_t>& entries) {
  std::vector<uint8_t> b;
  for (uint16_t e : entries) b.insert(b.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
  return b;
}

class LoadOptionStore : public FrameFixture {
 protected:
  emu::VariableStore& Vars() { return core.Variables(); }
  void Put(const std::u16string& name, std::vector<uint8_t> data) {
    Vars().Put(name, EFI_GLOBAL_VARIABLE, kNvBsRt, std::move(data));
  }
  std::optional<std::vector<uint8_t>> Get(const std::u16string& name) {
    const emu::Variable* v = Vars().Find(name, EFI_GLOBAL_VARIABLE);
    if (v == nullptr) return std::nullopt;
    return v->data;
  }
  std::vector<uint16_t> OrderOf(const std::u16string& name) {
    std::vector<uint16_t> entries;
    if (auto d = Get(name))
      for (size_t i = 0; i + 2 <= d->size(); i += 2)
        entries.push_back(static_cast<uint16_t>((*d)[i] | ((*d)[i + 1] << 8)));
    return entries;
  }
  void SetUp() override {
    FrameFixture::SetUp();
    baseline_ = core.LiveAllocations().size();
  }
  // Pool the store holds beyond what the fixture started with.
  size_t LiveDriverPool() { return core.LiveAllocations().size() - baseline_; }
  size_t baseline_ = 0;
};

// One row per option kind, giving the variable prefix and the order variable that the tests expect
// for it.
struct Kind {
  UINT32 kind;
  const char16_t* prefix;
  const char16_t* order;  // null: none
};
const Kind kKinds[] = {{LoadOptionKindDriver, u"Driver", u"DriverOrder"},
                       {LoadOptionKindSysPrep, u"SysPrep", u"SysPrepOrder"},
                       {LoadOptionKindBoot, u"Boot", u"BootOrder"},
                       {LoadOptionKindPlatformRecovery, u"PlatformRecovery", nullptr}};

TEST_F(LoadOptionStore, StoresReadsAndRemovesOptionsOfEveryKind) {
  const auto path = FilePath(0x30);
  const std::vector<uint8_t> optional = {0xDE, 0xAD, 0xBE};
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(std::string(k.prefix, k.prefix + std::char_traits<char16_t>::length(k.prefix)));
    // The number 0x1A appears in the variable name as four uppercase hex digits.
    const std::u16string name = std::u16string(k.prefix) + u"001A";
    LoadOptionRecord record;
    ASSERT_EQ(FillLoadOptionRecord(&record, 0x1A, k.kind, 0x0101, u"Tool",
                                   reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), optional.data(),
                                   static_cast<UINT32>(optional.size())),
              EFI_SUCCESS);
    if (k.order != nullptr) {
      // Entries 2 and 0 have no option variables behind them. Storing does not mind, and must put
      // the new number in front of them without dropping either.
      Put(k.order, Order({2, 0}));
      EXPECT_EQ(StoreNewLoadOption(&record), EFI_SUCCESS);
      EXPECT_EQ(OrderOf(k.order), (std::vector<uint16_t>{0x1A, 2, 0}));
    } else {
      // Platform recovery options have no order variable and are not stored as new ones.
      EXPECT_EQ(StoreNewLoadOption(&record), EFI_INVALID_PARAMETER);
      // The direct write takes this kind because it touches only the option variable and needs no
      // order.
      EXPECT_EQ(WriteLoadOptionVariable(&record), EFI_SUCCESS);
    }
    ASSERT_EQ(Get(name), Option(0x0101, u"Tool", path, optional));
    EXPECT_EQ(Vars().Find(name, EFI_GLOBAL_VARIABLE)->attributes, kNvBsRt);
    // The record holds pool of its own, so it is released before the variable is read back into a
    // second one; the leak check at the end covers both.
    ReleaseLoadOptionRecord(&record);

    LoadOptionRecord read;
    ASSERT_EQ(ReadLoadOptionVariable(reinterpret_cast<const CHAR16*>(name.c_str()), &EFI_GLOBAL_VARIABLE, &read),
              EFI_SUCCESS);
    EXPECT_EQ(read.Number, 0x1Au);
    EXPECT_EQ(read.Kind, k.kind);
    EXPECT_EQ(read.Attributes, 0x0101u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read.Description)), u"Tool");
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(read.FilePath),
                                   reinterpret_cast<uint8_t*>(read.FilePath) + path.size()),
              path);
    ASSERT_EQ(read.OptionalDataSize, 3u);
    EXPECT_EQ(std::vector<uint8_t>(read.OptionalData, read.OptionalData + 3), optional);
    EXPECT_TRUE(GuidEquals(read.VendorGuid, EFI_GLOBAL_VARIABLE));
    EXPECT_EQ(ReleaseLoadOptionRecord(&read), EFI_SUCCESS);

    // Removal takes away both the variable and its order entry, leaving the other entries as they
    // were before the store.
    EXPECT_EQ(RemoveLoadOption(0x1A, k.kind), EFI_SUCCESS);
    EXPECT_FALSE(Get(name).has_value());
    if (k.order != nullptr) EXPECT_EQ(OrderOf(k.order), (std::vector<uint16_t>{2, 0}));
    // With the variable gone a repeated removal reports EFI_NOT_FOUND, also for the kind that has
    // no order.
    EXPECT_EQ(RemoveLoadOption(0x1A, k.kind), EFI_NOT_FOUND);
  }
  EXPECT_EQ(LiveDriverPool(), 0u);
}

// The search takes the lowest gap, not the number after the highest: {0, 2} gives 1 and {5, 7}
// gives 0. A missing order counts as an empty one.
TEST_F(LoadOptionStore, PicksTheLowestNumberTheOrderDoesNotList) {
  struct Row {
    std::optional<std::vector<uint8_t>> order;
    UINT16 number;
  } rows[] = {
      {std::nullopt, 0},
      {Order({0, 2}), 1},
      {Order({0, 1}), 2},
      {Order({5, 7}), 0},
      {std::vector<uint8_t>{0x00, 0x00, 0x01}, 1},  // odd length: one whole entry
  };
  for (const Row& row : rows) {
    // Removed first, so that the row without an order does not see one left by an earlier step.
    Vars().Remove(u"BootOrder", EFI_GLOBAL_VARIABLE);
    if (row.order) Put(u"BootOrder", *row.order);
    // A value no row expects, so a success that leaves the output unset is caught.
    UINT16 number = 0xFFFF;
    EXPECT_EQ(PickFreeOptionNumber(LoadOptionKindBoot, &number), EFI_SUCCESS);
    EXPECT_EQ(number, row.number);
  }
  // An option variable that the order does not list does not block its number.
  Vars().Remove(u"BootOrder", EFI_GLOBAL_VARIABLE);
  Put(u"Boot0000", Option(1, u"x", FilePath(1)));
  UINT16 number = 0xFFFF;
  EXPECT_EQ(PickFreeOptionNumber(LoadOptionKindBoot, &number), EFI_SUCCESS);
  // Boot0000 exists and 0 is still returned: the order alone decides which numbers are taken.
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(PickFreeOptionNumber(LoadOptionKindPlatformRecovery, &number), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptionStore, ANumberAlreadyInTheOrderIsRefusedAndNothingIsWritten) {
  Put(u"SysPrepOrder", Order({3, 1}));
  const auto path = FilePath(2);
  LoadOptionRecord record;
  ASSERT_EQ(FillLoadOptionRecord(&record, 1, LoadOptionKindSysPrep, 1, u"dup",
                                 reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0),
            EFI_SUCCESS);
  // Drops the writes logged by the setup, so the check below sees only what the refused store did.
  Vars().ClearWrites();
  EXPECT_EQ(StoreNewLoadOption(&record), EFI_ALREADY_STARTED);
  EXPECT_TRUE(Vars().Writes().empty());
  ReleaseLoadOptionRecord(&record);
}

TEST_F(LoadOptionStore, RemovingKeepsTheOtherEntriesInOrderAndTheLastRemovalDeletesTheOrder) {
  Put(u"DriverOrder", Order({4, 2, 9}));
  // n indexes the digit string to form the last character of the name, which works for numbers 0
  // to 9 only.
  for (uint16_t n : {4, 2, 9}) Put(u"Driver000" + std::u16string(1, u"0123456789"[n]), Option(1, u"d", FilePath(3)));
  EXPECT_EQ(RemoveLoadOption(2, LoadOptionKindDriver), EFI_SUCCESS);
  EXPECT_EQ(OrderOf(u"DriverOrder"), (std::vector<uint16_t>{4, 9}));
  EXPECT_EQ(RemoveLoadOption(9, LoadOptionKindDriver), EFI_SUCCESS);
  EXPECT_EQ(RemoveLoadOption(4, LoadOptionKindDriver), EFI_SUCCESS);
  // Once the last entry goes, the order variable is deleted instead of being left with no entries.
  EXPECT_FALSE(Get(u"DriverOrder").has_value());
  // An odd trailing byte is not an entry; it is dropped when the order is rewritten.
  Put(u"DriverOrder", {0x04, 0x00, 0x02, 0x00, 0x07});
  EXPECT_EQ(RemoveLoadOption(4, LoadOptionKindDriver), EFI_NOT_FOUND);  // the variable was already gone
  // The stale entry 4 is taken out although the call reported EFI_NOT_FOUND, so a removal also
  // repairs an order that names a missing option.
  EXPECT_EQ(Get(u"DriverOrder"), Order({2}));
  // 0x10000 is one past the largest 16-bit option number; cutting it to 16 bits would address
  // option 0 instead.
  EXPECT_EQ(RemoveLoadOption(0x10000, LoadOptionKindDriver), EFI_INVALID_PARAMETER);
  // Kind 4 is one past the four valid kinds, 0 to 3.
  EXPECT_EQ(RemoveLoadOption(1, 4), EFI_INVALID_PARAMETER);
}

// A name must be one of the four prefixes, matched by case from its first character, followed by
// exactly four uppercase hex digits. So 001a, 01A and 00G1 fail as numbers, and Sysprep and XBoot
// fail as prefixes.
TEST_F(LoadOptionStore, SplitsOnlyNamesOfTheStoresOwnForm) {
  struct Row {
    const char16_t* name;
    bool ok;
    UINT32 kind;
    UINT16 number;
  } rows[] = {
      {u"SysPrep001A", true, LoadOptionKindSysPrep, 0x1A},
      {u"PlatformRecovery0000", true, LoadOptionKindPlatformRecovery, 0},
      {u"BootFFFF", true, LoadOptionKindBoot, 0xFFFF},
      {u"Driver0100", true, LoadOptionKindDriver, 0x100},
      {u"SysPrep001a", false, 0, 0},
      {u"SysPrep01A", false, 0, 0},
      {u"Sysprep001A", false, 0, 0},
      {u"Boot", false, 0, 0},
      {u"0000", false, 0, 0},
      {u"BootOrder", false, 0, 0},
      {u"SysPrep00G1", false, 0, 0},
      {u"XBoot0000", false, 0, 0},
  };
  for (const Row& row : rows) {
    // Neither start value is expected by a row, so a successful split must have written both
    // outputs.
    UINT32 kind = 99;
    UINT16 number = 0x5555;
    const auto* name = reinterpret_cast<const CHAR16*>(row.name);
    EXPECT_EQ(SplitOptionVariableName(name, &kind, &number) != 0, row.ok);
    if (row.ok) {
      EXPECT_EQ(kind, row.kind);
      EXPECT_EQ(number, row.number);
      // Both outputs are optional: a caller may pass null to test only whether the name has the
      // right form.
      EXPECT_NE(SplitOptionVariableName(name, nullptr, nullptr), 0);
    }
  }
}

TEST_F(LoadOptionStore, RefusesOptionDataThatDoesNotHoldTogether) {
  const auto good = Option(1, u"ok", FilePath(4));
  auto withLength = [&](uint16_t length) {
    auto d = good;
    d[4] = static_cast<uint8_t>(length);
    d[5] = static_cast<uint8_t>(length >> 8);
    return d;
  };
  auto withNodeLength = [&](uint16_t length) {
    auto d = good;
    d[6 + 6 + 2] = static_cast<uint8_t>(length);  // first node's length, after "ok\0"
    d[6 + 6 + 3] = static_cast<uint8_t>(length >> 8);
    return d;
  };
  std::vector<uint8_t> unterminated = {1, 0, 0, 0, 4, 0, 'a', 0, 'b', 0, 'c'};  // odd byte, no NUL
  std::vector<uint8_t> fileNameUnterminated = {1,    0,    0,    0,   12, 0,    0,    0,    0x04,
                                               0x04, 0x08, 0x00, 'a', 0,  0x7F, 0xFF, 0x04, 0x00};
  std::vector<uint8_t> endShort = {1, 0, 0, 0, 4, 0, 0, 0, 0x7F, 0xFF, 0x00, 0x00};
  struct Row {
    const char* what;
    std::vector<uint8_t> data;
    bool ok;
  } rows[] = {
      {"a well-formed option", good, true},
      {"with optional data", Option(1, u"ok", FilePath(4), {1, 2, 3}), true},
      {"empty description", Option(1, u"", FilePath(4)), true},
      {"the fixed header only", std::vector<uint8_t>(good.begin(), good.begin() + 6), false},
      {"shorter than the header", {1, 0, 0}, false},
      {"description without its NUL", unterminated, false},
      {"file-path list beyond the data", withLength(static_cast<uint16_t>(FilePath(4).size() + 1)), false},
      {"file-path list length 0", withLength(0), false},
      {"file-path list cutting the end node", withLength(22), false},
      {"a node of length 0", withNodeLength(0), false},
      {"a node shorter than its header", withNodeLength(2), false},
      {"a node running past the list", withNodeLength(40), false},
      {"a file name without its NUL", fileNameUnterminated, false},
      {"an end node of length 0", endShort, false},
  };
  for (const Row& row : rows) {
    // Exactly the bytes of the row: a read past them would show under a memory checker.
    std::vector<uint8_t> exact(row.data);
    EXPECT_EQ(CheckLoadOptionData(exact.data(), exact.size()) != 0, row.ok) << row.what;
    Put(u"Boot0003", row.data);
    LoadOptionRecord record;
    const EFI_STATUS status = ReadLoadOptionVariable(u"Boot0003", &EFI_GLOBAL_VARIABLE, &record);
    EXPECT_EQ(status, row.ok ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << row.what;
    if (status == EFI_SUCCESS) ReleaseLoadOptionRecord(&record);
  }
  LoadOptionRecord record;
  EXPECT_EQ(ReadLoadOptionVariable(u"Boot0009", &EFI_GLOBAL_VARIABLE, &record), EFI_NOT_FOUND);
  EXPECT_EQ(ReadLoadOptionVariable(u"Boot9", &EFI_GLOBAL_VARIABLE, &record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LiveDriverPool(), 0u);
}

TEST_F(LoadOptionStore, CollectionPrunesMissingAndMalformedEntriesAndKeepsTheRestInOrder) {
  Put(u"SysPrep0004", Option(1, u"four", FilePath(5)));
  Put(u"SysPrep0001", Option(1, u"one", FilePath(6)));
  Put(u"SysPrep0002", {1, 0, 0, 0, 0x18, 0});          // 6 bytes
  Put(u"SysPrep0003", {1, 0, 0, 0, 0x18, 0, 'x', 0});  // no NUL
  Put(u"SysPrep0005", Option(1, u"five", FilePath(7), {9}));
  auto order = Order({4, 2, 7, 1, 3, 5});
  order.push_back(0xAA);  // odd length
  Put(u"SysPrepOrder", order);

  UINTN count = 0;
  LoadOptionRecord* records = CollectLoadOptions(&count);
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(records[0].Number, 4u);
  EXPECT_EQ(records[1].Number, 1u);
  EXPECT_EQ(records[2].Number, 5u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(records[1].Description)), u"one");
  EXPECT_EQ(OrderOf(u"SysPrepOrder"), (std::vector<uint16_t>{4, 1, 5}));
  EXPECT_FALSE(Get(u"SysPrep0002").has_value());
  EXPECT_FALSE(Get(u"SysPrep0003").has_value());
  EXPECT_EQ(ReleaseLoadOptionRecords(records, count), EFI_SUCCESS);
  EXPECT_EQ(LiveDriverPool(), 0u);

  // Nothing left to prune: a second collection writes nothing.
  Vars().ClearWrites();
  records = CollectLoadOptions(&count);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(Vars().Writes().empty());
  ReleaseLoadOptionRecords(records, count);
}

TEST_F(LoadOptionStore, AnOptionThatCannotBeReadForWantOfPoolIsNotDeleted) {
  Put(u"SysPrep0000", Option(1, u"zero", FilePath(8)));
  Put(u"SysPrep0001", Option(1, u"one", FilePath(9)));
  Put(u"SysPrepOrder", Order({0, 1}));
  // Allocations: the order, the record array, then option 0's data buffer.
  core.FailAllocation(3);
  UINTN count = 0;
  LoadOptionRecord* records = CollectLoadOptions(&count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].Number, 1u);
  // Running out of pool says nothing about the option's content. It is left out of this result,
  // but its variable and its order entry both stay for a later collection.
  EXPECT_TRUE(Get(u"SysPrep0000").has_value());
  EXPECT_EQ(OrderOf(u"SysPrepOrder"), (std::vector<uint16_t>{0, 1}));
  ReleaseLoadOptionRecords(records, count);
}

TEST_F(LoadOptionStore, RecordsAreCheckedBeforeTheyAreMade) {
  const auto path = FilePath(10);
  const auto* p = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  const UINT8 data[] = {1};
  LoadOptionRecord record;
  EXPECT_EQ(FillLoadOptionRecord(&record, 0, 1, 1, nullptr, p, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOptionRecord(&record, 0, 1, 1, u"x", nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  // Optional data and its size must come together: a pointer with size 0 is refused, and so is a
  // size without a pointer on the next line.
  EXPECT_EQ(FillLoadOptionRecord(&record, 0, 1, 1, u"x", p, data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOptionRecord(&record, 0, 1, 1, u"x", p, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOptionRecord(&record, 0, 4, 1, u"x", p, nullptr, 0), EFI_INVALID_PARAMETER);
  // The node claims 2 bytes, less than its own 4-byte header, so the path is checked when the
  // record is filled and not only when it is read from a variable.
  const std::vector<uint8_t> bad = {0x04, 0x06, 0x02, 0x00};
  EXPECT_EQ(FillLoadOptionRecord(&record, 0, 1, 1, u"x", reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bad.data()),
                                 nullptr, 0),
            EFI_INVALID_PARAMETER);
  // A record without a description is written with an empty one.
  ASSERT_EQ(FillLoadOptionRecord(&record, 7, 2, 1, u"x", p, nullptr, 0), EFI_SUCCESS);
  FreePool(record.Description);
  // The pointer must be cleared after the free, or the release further down would free the
  // description a second time.
  record.Description = nullptr;
  EXPECT_EQ(WriteLoadOptionVariable(&record), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Boot0007"), Option(1, u"", path));
  // A direct write does not choose a number for an unassigned record; StoreNewLoadOption does that
  // before it writes.
  record.Number = kLoadOptionNumberUnassigned;
  EXPECT_EQ(WriteLoadOptionVariable(&record), EFI_INVALID_PARAMETER);
  ReleaseLoadOptionRecord(&record);
  // Releasing nothing is reported with a status and does not crash, for a single record as for an
  // array.
  EXPECT_EQ(ReleaseLoadOptionRecord(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(ReleaseLoadOptionRecords(nullptr, 0), EFI_NOT_FOUND);
  EXPECT_EQ(LiveDriverPool(), 0u);
}

// Under a failing allocation or variable write, a store or a removal leaves the option and its
// order entry together: both or neither, and the options already there untouched.
struct StoreFailure {
  const char* name;
  bool allocations;      // every allocation from the k-th on fails, else the k-th SetVariable
  EFI_STATUS setStatus;  // for a failing SetVariable
};
class LoadOptionStoreUnderFailure : public LoadOptionStore, public ::testing::WithParamInterface<StoreFailure> {
 protected:
  // The two modes differ in reach. With allocations, the k-th and those after it fail, so cleaning
  // up cannot count on new pool; with writes only the k-th fails, so a later write that undoes a
  // step can succeed.
  void Arm(UINT64 k) {
    if (GetParam().allocations)
      core.FailAllocationsFrom(k);
    else
      Vars().FailSet(k, GetParam().setStatus);
  }
  // Resets both mechanisms whichever was armed. It has to run before the next round, whose
  // FillLoadOptionRecord must be able to allocate.
  void Disarm() {
    core.FailAllocationsFrom(0);
    Vars().FailSet(0, EFI_SUCCESS);
  }
  // Every listed number names an option; `number` is listed exactly when its option exists.
  void ExpectConsistent(uint16_t number, const char* what, UINT64 k) {
    const auto order = OrderOf(u"SysPrepOrder");
    for (uint16_t n : order) {
      char16_t name[16];
      // Spells the name by hand: 7 prefix characters, 4 hex digits from the highest down, then the
      // NUL. For n = 0x1A the shifts 12, 8, 4 and 0 give 001A.
      for (int i = 0; i < 7; ++i) name[i] = u"SysPrep"[i];
      const char16_t* hex = u"0123456789ABCDEF";
      for (int i = 0; i < 4; ++i) name[7 + i] = hex[(n >> (12 - 4 * i)) & 0xF];
      name[11] = 0;
      EXPECT_TRUE(Get(name).has_value()) << what << " k=" << k << ": order names missing option " << n;
    }
    const bool listed = std::find(order.begin(), order.end(), number) != order.end();
    char16_t name[] = u"SysPrep0000";
    // Replaces just the last digit, so number must be between 0 and 9; the tests pass 1.
    name[10] = static_cast<char16_t>(u'0' + number);
    // Compares both directions at once: an option without an order entry fails just like an entry
    // without its option.
    EXPECT_EQ(listed, Get(name).has_value()) << what << " k=" << k;
    EXPECT_TRUE(Get(u"SysPrep0000").has_value()) << what << " k=" << k << ": the board's option was lost";
  }
};

TEST_P(LoadOptionStoreUnderFailure, AStoreLeavesTheOptionAndItsOrderEntryTogether) {
  const auto path = FilePath(0x40);
  // Moves the failure one call further each round. When k lies beyond the calls the store makes,
  // nothing fails and the success branch below is checked.
  for (UINT64 k = 1; k <= 8; ++k) {
    // Each round starts from the same state, because a round that succeeded has left SysPrep0001
    // and the order {1, 0} behind.
    Put(u"SysPrep0000", Option(1, u"board", FilePath(1)));
    Put(u"SysPrepOrder", Order({0}));
    Vars().Remove(u"SysPrep0001", EFI_GLOBAL_VARIABLE);
    LoadOptionRecord record;
    // With the number unassigned the store must pick one, and the order {0} makes that 1, the
    // number the checks below use.
    ASSERT_EQ(FillLoadOptionRecord(&record, kLoadOptionNumberUnassigned, LoadOptionKindSysPrep, 0x0B, u"new",
                                   reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0),
              EFI_SUCCESS);
    // Armed only after the record is filled, so that k counts the calls of the store alone.
    Arm(k);
    const EFI_STATUS status = StoreNewLoadOption(&record);
    Disarm();
    ReleaseLoadOptionRecord(&record);
    ExpectConsistent(1, "store", k);
    if (EFI_ERROR(status)) {
      // A failed store leaves the order as it was, with no half-added entry and with the existing
      // one still listed.
      EXPECT_EQ(OrderOf(u"SysPrepOrder"), (std::vector<uint16_t>{0})) << "k=" << k;
    } else {
      EXPECT_EQ(OrderOf(u"SysPrepOrder"), (std::vector<uint16_t>{1, 0})) << "k=" << k;
    }
    EXPECT_EQ(LiveDriverPool(), 0u) << "k=" << k;
  }
}

TEST_P(LoadOptionStoreUnderFailure, ARemovalLeavesTheOptionAndItsOrderEntryTogether) {
  for (UINT64 k = 1; k <= 6; ++k) {
    Put(u"SysPrep0000", Option(1, u"board", FilePath(1)));
    // Option 1 stands first in the order, so a removal has to move the remaining entry forward and
    // not merely shorten the list.
    Put(u"SysPrep0001", Option(0x0B, u"one-shot", FilePath(2)));
    Put(u"SysPrepOrder", Order({1, 0}));
    Arm(k);
    const EFI_STATUS status = RemoveLoadOption(1, LoadOptionKindSysPrep);
    Disarm();
    ExpectConsistent(1, "removal", k);
    // The status must tell the truth: an error means the option is still there, and success means
    // it is gone. Together with the check above, this ties the order entry to the status as well.
    EXPECT_EQ(EFI_ERROR(status), Get(u"SysPrep0001").has_value()) << "k=" << k;
    EXPECT_EQ(LiveDriverPool(), 0u) << "k=" << k;
  }
}

// The status in the allocation row is not used, since Arm reads it only for failing writes. The
// lambda names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(, LoadOptionStoreUnderFailure,
                         ::testing::Values(StoreFailure{"AllocationsFail", true, EFI_SUCCESS},
                                           StoreFailure{"WriteOutOfResources", false, EFI_OUT_OF_RESOURCES},
                                           StoreFailure{"WriteDeviceError", false, EFI_DEVICE_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadOptionStore, AnOrderThatCannotBeReadStopsTheStoreWithNothingWritten) {
  Put(u"SysPrep0000", Option(1, u"board", FilePath(1)));
  Put(u"SysPrepOrder", Order({0}));
  const auto path = FilePath(0x50);
  LoadOptionRecord record;
  ASSERT_EQ(FillLoadOptionRecord(&record, kLoadOptionNumberUnassigned, LoadOptionKindSysPrep, 0x0B, u"new",
                                 reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0),
            EFI_SUCCESS);
  Vars().ClearWrites();
  // The first allocation is the order buffer of the number search.
  core.FailAllocation(1);
  // The failure must not pass for a missing order. An empty order would give number 0, and the new
  // option would then overwrite SysPrep0000.
  EXPECT_EQ(StoreNewLoadOption(&record), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Vars().Writes().empty());
  EXPECT_EQ(OrderOf(u"SysPrepOrder"), (std::vector<uint16_t>{0}));
  // And once the number is known, a failed read of the order in the prepend step as well.
  record.Number = 3;
  core.FailAllocation(1);
  EXPECT_EQ(StoreNewLoadOption(&record), EFI_OUT_OF_RESOURCES);
  // No write at all means the order was read before the option variable was written, so there was
  // nothing to undo.
  EXPECT_TRUE(Vars().Writes().empty());
  ReleaseLoadOptionRecord(&record);
  EXPECT_EQ(LiveDriverPool(), 0u);
}

}  // namespace
