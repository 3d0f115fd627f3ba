// The firmware version record's elements: version HOBs first (in HOB order), then the adapters
// that support the version type (in handle order), each element copied as its producer made it;
// sources that are short, lie about their counts or fail are left out without a read past them.
#include <gtest/gtest.h>

#include "tests/scenario/phat_scenario.h"

namespace {

using emu::AdapterDevice;
using emu::PhatBoardConfig;
using emu::VersionElement;

VersionElement E(uint32_t id, uint64_t version) { return {{id, 0, 0, {0}}, version, 0x54534554}; }

std::vector<uint64_t> Versions(emu::Platform& platform) {
  std::vector<uint64_t> out;
  if (auto phat = phattest::InstalledPhat(platform))
    for (const auto& e : phat->elements) out.push_back(e.version);
  return out;
}

AdapterDevice VersionAdapter(const std::vector<uint8_t>& block) {
  AdapterDevice d;
  d.name = "VersionSource";
  d.devicePath = emu::DevicePathBuilder().PciRoot(1).Bytes();
  d.blocks = {{PHAT_VERSION_INFO_TYPE_GUID, block}};
  return d;
}

struct Row {
  const char* name;
  std::function<void(PhatBoardConfig&)> change;
  std::vector<uint64_t> versions;
};

TEST(PhatVersionElements, SourcesContributeWholeElementsInOrder) {
  auto hobOnly = [](std::vector<uint8_t> data) {
    return [data](PhatBoardConfig& c) {
      c.adapters = {c.adapters[0]};  // the board record only
      c.versionHobs = {data};
    };
  };
  std::vector<uint8_t> length27(27, 0);
  length27[2] = 27;
  std::vector<uint8_t> length55 = emu::VersionHobData({E(1, 0x11)});
  std::vector<uint8_t> cutHob = emu::VersionHobData({E(1, 0x11), E(2, 0x22)});
  cutHob.resize(cutHob.size() - 10);  // the structure says more than the HOB holds
  std::vector<uint8_t> shortHob = {0, 0};
  const Row rows[] = {
      {"HOB with L = 27: nothing", hobOnly(length27), {}},
      {"HOB with L = 55: one element", hobOnly(length55), {0x11}},
      {"HOB shorter than its structure: nothing read past it", hobOnly(cutHob), {}},
      {"HOB too short for its length field", hobOnly(shortHob), {}},
      {"two HOBs in list order, then the adapters in handle order",
       [](PhatBoardConfig& c) {
         c.versionHobs = {emu::VersionHobData({E(1, 1)}), emu::VersionHobData({E(2, 2), E(3, 3)})};
         c.adapters.push_back(VersionAdapter(emu::VersionBlock({E(4, 4)})));
       },
       {1, 2, 3, 0x0000001500041040ull, 0x0000000100070002ull, 4}},
      {"a 16-byte adapter block: skipped",
       [](PhatBoardConfig& c) {
         c.versionHobs.clear();
         c.adapters = {VersionAdapter(emu::VersionBlock({}, 0))};
       },
       {}},
      {"an empty block: skipped, and freed",
       [](PhatBoardConfig& c) {
         c.versionHobs.clear();
         c.adapters = {VersionAdapter({}), VersionAdapter(emu::VersionBlock({E(9, 9)}))};
       },
       {9}},
      {"a count larger than the block: the whole elements it holds",
       [](PhatBoardConfig& c) {
         c.versionHobs.clear();
         auto block = emu::VersionBlock({E(5, 5), E(6, 6)}, 0xFFFF);
         block.resize(block.size() - 1);  // the second element is cut
         c.adapters = {VersionAdapter(block)};
       },
       {5}},
      {"an adapter whose type list fails, and one with a null list: skipped",
       [](PhatBoardConfig& c) {
         c.versionHobs.clear();
         auto failing = VersionAdapter(emu::VersionBlock({E(7, 7)}));
         failing.supportedTypesStatus = EFI_DEVICE_ERROR;
         auto nullList = VersionAdapter(emu::VersionBlock({E(8, 8)}));
         nullList.nullTypeList = true;
         c.adapters = {failing, nullList, VersionAdapter(emu::VersionBlock({E(9, 9)}))};
       },
       {9}},
      {"GetInformation failing or giving a null block: skipped",
       [](PhatBoardConfig& c) {
         c.versionHobs.clear();
         auto failing = VersionAdapter(emu::VersionBlock({E(7, 7)}));
         failing.blocks[0].status = EFI_DEVICE_ERROR;
         auto nullBlock = VersionAdapter(emu::VersionBlock({E(8, 8)}));
         nullBlock.blocks[0].nullBlock = true;
         c.adapters = {failing, nullBlock, VersionAdapter(emu::VersionBlock({E(9, 9)}))};
       },
       {9}},
      {"adapters beyond 65,535 bytes: one that does not fit is skipped, a later small one taken",
       [](PhatBoardConfig& c) {
         c.versionHobs.clear();
         c.adapters = {VersionAdapter(emu::VersionBlock(std::vector<VersionElement>(1200, E(1, 1)))),
                       VersionAdapter(emu::VersionBlock(std::vector<VersionElement>(1200, E(2, 2)))),
                       VersionAdapter(emu::VersionBlock({E(3, 3)}))};
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto platform = phattest::BootWith(row.change, emu::Phase::ReadyToBoot);
    phattest::ExpectCleanBoot(*platform);
    if (std::string(row.name).rfind("adapters beyond", 0) == 0) {
      const auto v = Versions(*platform);
      ASSERT_EQ(v.size(), 1201u);
      EXPECT_EQ(v[0], 1u);
      EXPECT_EQ(v[1199], 1u);
      EXPECT_EQ(v[1200], 3u);
      continue;
    }
    EXPECT_EQ(Versions(*platform), row.versions);
  }
}

// A refresh build whose k-th allocation fails: abandoned before the old table is touched (out of
// memory in the version sources or for the record buffer), or the old table removed and no new one
// (out of memory for the table buffer), or replaced; never two tables, never a leak.
TEST(PhatVersionElements, AFailedAllocationInARefreshBuildKeepsOrRemovesTheOldTableCleanly) {
  uint64_t allocations = 0;
  {
    auto probe = phattest::BootWith(nullptr, emu::Phase::ReadyToBoot);
    const uint64_t before = probe->GetCore().AllocationCount();
    probe->GetCore().SignalEventGroup(PHAT_REFRESH_GROUP_GUID);
    allocations = probe->GetCore().AllocationCount() - before;
  }
  size_t abandoned = 0, removed = 0, replaced = 0;
  for (uint64_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(k);
    auto p = phattest::BootWith(nullptr, emu::Phase::ReadyToBoot);
    emu::Core& core = p->GetCore();
    core.FailAllocation(k);
    core.RunAs("PlatformHealthAgent", [&] { core.SignalEventGroup(PHAT_REFRESH_GROUP_GUID); });
    core.FailAllocation(0);
    phattest::ExpectCleanBoot(*p);
    EXPECT_TRUE(p->FindLeaks().empty());
    const auto calls = phattest::DriverAcpiCalls(*p);
    const size_t tables = phattest::ReadAcpi(*p).All("PHAT").size();
    if (calls == std::vector<std::string>{"install 2"}) {
      ++abandoned;
      EXPECT_EQ(tables, 1u);
    } else if (calls == std::vector<std::string>{"install 2", "uninstall 2"}) {
      ++removed;
      EXPECT_EQ(tables, 0u);
    } else {
      EXPECT_EQ(calls, (std::vector<std::string>{"install 2", "uninstall 2", "install 3"}));
      ++replaced;
      EXPECT_EQ(tables, 1u);
    }
  }
  EXPECT_GT(abandoned, 0u);
  EXPECT_EQ(removed, 1u) << "only the table buffer's failure";
  EXPECT_GT(replaced, 0u);
}

}  // namespace
