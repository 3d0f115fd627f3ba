// The processor, cache and pass-through SMBIOS records the board driver builds from the HOBs of
// the default board and of varied, partly malformed, HOBs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/services/smbios_service.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;
using emu::SmbiosBoardConfig;

constexpr char kDriver[] = "BoardPlatformDxe";

uint16_t U16(const std::vector<uint8_t>& r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& r, size_t at) {
  return U16(r, at) | static_cast<uint32_t>(U16(r, at + 2)) << 16;
}

// What the driver left in the SMBIOS table after driver entry.
struct Published {
  std::vector<std::vector<uint8_t>> caches, processors, others;
  std::vector<uint16_t> cacheHandles;
  std::vector<std::string> faults;
  EFI_STATUS driverStatus = EFI_NOT_STARTED;
  bool protocol = false;
};

Published BootAndCollect(const std::function<void(SmbiosBoardConfig&)>& change, Phase through = Phase::DriverEntry) {
  Board board = emu::DefaultBoard();
  SmbiosBoardConfig* config = emu::SmbiosConfig(board);
  EXPECT_NE(config, nullptr);
  if (change) change(*config);
  Platform platform(board);
  platform.RunThrough(through);
  Published out;
  if (const auto* d = scenario::FindDriver(platform, kDriver)) out.driverStatus = d->status;
  emu::SmbiosService* service = emu::SmbiosServiceOf(platform);
  out.protocol = service != nullptr;
  if (service == nullptr) return out;
  for (const emu::SmbiosRecord* r : service->RecordsBy(kDriver)) {
    if (r->Type() == 7) {
      out.caches.push_back(r->bytes);
      out.cacheHandles.push_back(r->handle);
    } else if (r->Type() == 4) {
      out.processors.push_back(r->bytes);
    } else {
      out.others.push_back(r->bytes);
    }
  }
  out.faults = service->Faults();
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  EXPECT_TRUE(platform.FindLeaks().empty());
  return out;
}

std::vector<std::string> Strings(const std::vector<uint8_t>& r) { return emu::SmbiosStrings(r.data(), r.size()); }
std::string String(const std::vector<uint8_t>& r, size_t offset) {
  const auto s = Strings(r);
  const uint8_t n = r[offset];
  return n == 0 || n > s.size() ? std::string() : s[n - 1];
}

TEST(SmbiosRecords, DefaultBoardHasThreeCacheRecordsThenOneProcessorRecordPointingAtThem) {
  Board board = emu::DefaultBoard();
  Platform platform(board);
  platform.RunThrough(Phase::DriverEntry);
  emu::SmbiosService* service = emu::SmbiosServiceOf(platform);
  ASSERT_NE(service, nullptr);
  const auto records = service->RecordsBy(kDriver);
  ASSERT_EQ(records.size(), 4u);
  // Caches first, in HOB order, each the 27-byte layout of SMBIOS 3.2 with the HOB's fields.
  const std::vector<emu::CacheHob> hobs = emu::DefaultCacheHobs(0);
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = records[i]->bytes;
    SCOPED_TRACE(i);
    ASSERT_EQ(r[0], 7);
    EXPECT_EQ(r[1], 27);
    EXPECT_EQ(U16(r, 2), records[i]->handle);
    EXPECT_EQ(String(r, 4), hobs[i].strings[0]);
    EXPECT_EQ(U16(r, 5), hobs[i].configuration);
    EXPECT_EQ(U16(r, 7), hobs[i].maximumSize);
    EXPECT_EQ(U16(r, 9), hobs[i].installedSize);
    EXPECT_EQ(U16(r, 0x0B), hobs[i].supportedSram);
    EXPECT_EQ(U16(r, 0x0D), hobs[i].currentSram);
    EXPECT_EQ(r[0x10], hobs[i].errorCorrection);
    EXPECT_EQ(r[0x11], hobs[i].systemType);
    EXPECT_EQ(r[0x12], hobs[i].associativity);
    EXPECT_EQ(U32(r, 0x13), hobs[i].maximumSize2);
    EXPECT_EQ(U32(r, 0x17), hobs[i].installedSize2);
  }
  const auto& p = records[3]->bytes;
  const emu::ProcessorHob hob = emu::DefaultProcessorHob(0);
  ASSERT_EQ(p[0], 4);
  EXPECT_EQ(p[1], 0x30);
  EXPECT_EQ(p[5], hob.type);
  EXPECT_EQ(p[6], static_cast<uint8_t>(hob.family));
  EXPECT_EQ(U16(p, 0x28), hob.family);
  uint64_t id;
  std::memcpy(&id, &p[8], 8);
  EXPECT_EQ(id, hob.id);
  EXPECT_EQ(p[0x11], hob.voltage);
  EXPECT_EQ(U16(p, 0x12), hob.externalClock);
  EXPECT_EQ(U16(p, 0x14), hob.maxSpeed);
  EXPECT_EQ(U16(p, 0x16), hob.currentSpeed);
  EXPECT_EQ(p[0x18], hob.status);
  EXPECT_EQ(p[0x19], hob.upgrade);
  EXPECT_EQ(U16(p, 0x1A), records[0]->handle);
  EXPECT_EQ(U16(p, 0x1C), records[1]->handle);
  EXPECT_EQ(U16(p, 0x1E), records[2]->handle);
  EXPECT_EQ(U16(p, 0x26), hob.characteristics);
  EXPECT_EQ(p[0x23], 8);
  EXPECT_EQ(U16(p, 0x2A), 8);
  EXPECT_EQ(p[0x24], 8);
  EXPECT_EQ(U16(p, 0x2C), 8);
  EXPECT_EQ(p[0x25], 16);
  EXPECT_EQ(U16(p, 0x2E), 16);
  EXPECT_EQ(Strings(p), (std::vector<std::string>{"U3E1", hob.first, hob.second, "To Be Filled By O.E.M.",
                                                  "To Be Filled By O.E.M.", "To Be Filled By O.E.M."}));
  EXPECT_EQ(p[4], 1);
  EXPECT_EQ(p[7], 2);
  EXPECT_EQ(p[0x10], 3);
  EXPECT_EQ(p[0x20], 4);
  EXPECT_EQ(p[0x21], 5);
  EXPECT_EQ(p[0x22], 6);
  EXPECT_TRUE(service->Faults().empty());
}

TEST(SmbiosRecords, TheSmbiosVersionDecidesWhetherCacheRecordsCarryTheirSizeTwoFields) {
  struct Row {
    uint8_t major, minor, length;
  } rows[] = {{3, 0, 19}, {3, 1, 27}, {3, 2, 27}, {2, 8, 19}, {4, 0, 27}};  // 4.0 keeps the 3.1 fields
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor));
    const Published out = BootAndCollect([&](SmbiosBoardConfig& c) {
      c.majorVersion = row.major;
      c.minorVersion = row.minor;
    });
    ASSERT_EQ(out.caches.size(), 3u);
    for (const auto& r : out.caches) {
      EXPECT_EQ(r[1], row.length);
      // The string set follows the formatted area directly.
      ASSERT_EQ(Strings(r).size(), 1u);
      EXPECT_EQ(r.size(), row.length + Strings(r)[0].size() + 2);
    }
  }
}

// Rows of varied HOBs: what the board's earlier phases hand over, and what the records must be.
struct HobCase {
  const char* what;
  std::function<void(SmbiosBoardConfig&)> change;
  std::function<void(const Published&)> check;
};

emu::RawGuidHob Raw(const EFI_GUID& name, std::vector<uint8_t> data) { return {name, std::move(data), true}; }

std::vector<HobCase> HobCases() {
  return {
      {"two packages: each processor record names its own caches",
       [](SmbiosBoardConfig& c) {
         for (const auto& h : emu::DefaultCacheHobs(1)) c.caches.push_back(h);
         c.processors.push_back(emu::DefaultProcessorHob(1));
       },
       [](const Published& out) {
         ASSERT_EQ(out.caches.size(), 6u);
         ASSERT_EQ(out.processors.size(), 2u);
         for (size_t socket = 0; socket < 2; ++socket)
           for (size_t level = 0; level < 3; ++level)
             EXPECT_EQ(U16(out.processors[socket], 0x1A + 2 * level), out.cacheHandles[socket * 3 + level]);
       }},
      {"a missing level 2 leaves the L2 handle \"not provided\" (0xFFFF)",
       [](SmbiosBoardConfig& c) { c.caches.erase(c.caches.begin() + 1); },
       [](const Published& out) {
         ASSERT_EQ(out.processors.size(), 1u);
         EXPECT_EQ(U16(out.processors[0], 0x1A), out.cacheHandles[0]);
         EXPECT_EQ(U16(out.processors[0], 0x1C), 0xFFFF);
         EXPECT_EQ(U16(out.processors[0], 0x1E), out.cacheHandles[1]);
       }},
      {"a level 3 cache of socket 1 is the L3 handle of the socket 1 processor only",
       [](SmbiosBoardConfig& c) {
         c.caches.push_back(emu::DefaultCacheHobs(1)[2]);
         c.processors.push_back(emu::DefaultProcessorHob(1));
       },
       [](const Published& out) {
         ASSERT_EQ(out.caches.size(), 4u);
         ASSERT_EQ(out.processors.size(), 2u);
         EXPECT_EQ(U16(out.processors[1], 0x1A), 0xFFFF);
         EXPECT_EQ(U16(out.processors[1], 0x1C), 0xFFFF);
         EXPECT_EQ(U16(out.processors[1], 0x1E), out.cacheHandles[3]);
         EXPECT_EQ(U16(out.processors[0], 0x1E), out.cacheHandles[2]);
       }},
      {"a cache level above 3 is published but no processor refers to it",
       [](SmbiosBoardConfig& c) {
         c.caches = emu::DefaultCacheHobs(0);
         for (auto& h : c.caches) h.configuration = 0x0180 | 5;  // level 6 for all three
         c.caches.push_back(emu::DefaultCacheHobs(0)[0]);
       },
       [](const Published& out) {
         ASSERT_EQ(out.caches.size(), 4u);
         ASSERT_EQ(out.processors.size(), 1u);
         EXPECT_EQ(U16(out.processors[0], 0x1A), out.cacheHandles[3]);
         EXPECT_EQ(U16(out.processors[0], 0x1C), 0xFFFF);  // not provided
         EXPECT_EQ(U16(out.processors[0], 0x1E), 0xFFFF);
       }},
      {"socket index 8 or more gives no record",
       [](SmbiosBoardConfig& c) {
         c.caches.push_back(emu::DefaultCacheHobs(8)[0]);
         c.caches.push_back(emu::DefaultCacheHobs(0xFFFF)[1]);
         c.processors.push_back(emu::DefaultProcessorHob(8));
         c.processors.push_back(emu::DefaultProcessorHob(0x8000));
       },
       [](const Published& out) {
         EXPECT_EQ(out.caches.size(), 3u);
         EXPECT_EQ(out.processors.size(), 1u);
       }},
      {"cache and processor HOBs shorter than their fixed fields are skipped, later ones still used",
       [](SmbiosBoardConfig& c) {
         std::vector<uint8_t> cache = emu::DefaultCacheHobs(0)[0].Bytes();
         std::vector<uint8_t> processor = emu::DefaultProcessorHob(0).Bytes();
         c.extraHobs = {
             Raw(emu::kCacheInfoHobGuid, std::vector<uint8_t>(cache.begin(), cache.begin() + 20)),
             Raw(emu::kCacheInfoHobGuid, {}),
             Raw(emu::kProcessorInfoHobGuid, std::vector<uint8_t>(processor.begin(), processor.begin() + 0x21)),
             Raw(emu::kCacheInfoHobGuid, cache)};
       },
       [](const Published& out) {
         EXPECT_EQ(out.caches.size(), 4u);
         EXPECT_EQ(out.processors.size(), 1u);
       }},
      {"a cache string set without its double NUL gives no record",
       [](SmbiosBoardConfig& c) {
         std::vector<uint8_t> cache = emu::DefaultCacheHobs(0)[0].Bytes();
         cache.resize(0x1B);
         const char text[] = "L1 Cache";  // not terminated: the HOB ends with the text
         cache.insert(cache.end(), text, text + 7);
         c.caches.clear();
         c.extraHobs = {Raw(emu::kCacheInfoHobGuid, cache)};
       },
       [](const Published& out) {
         EXPECT_TRUE(out.caches.empty());
         ASSERT_EQ(out.processors.size(), 1u);
         EXPECT_EQ(U16(out.processors[0], 0x1A), 0xFFFF);
         EXPECT_TRUE(out.faults.empty());  // nothing malformed reached the protocol
       }},
      {"processor strings that run off the end of the HOB are treated as absent",
       [](SmbiosBoardConfig& c) {
         std::vector<uint8_t> p = emu::DefaultProcessorHob(0).Bytes();
         p.resize(0x22);
         const char text[] = "Maker";
         p.insert(p.end(), text, text + 5);  // the HOB ends inside the first string
         c.processors.clear();
         c.extraHobs = {Raw(emu::kProcessorInfoHobGuid, p)};
       },
       [](const Published& out) {
         ASSERT_EQ(out.processors.size(), 1u);
         const auto& p = out.processors[0];
         EXPECT_EQ(p[7], 0);
         EXPECT_EQ(p[0x10], 0);
         EXPECT_EQ(p[0x20], 2);
         EXPECT_EQ(Strings(p).size(), 4u);
       }},
      {"manufacturer first with an empty first string: manufacturer 0, version 2",
       [](SmbiosBoardConfig& c) {
         c.processors[0].first = "";
         c.processors[0].second = "Version Text";
       },
       [](const Published& out) {
         const auto& p = out.processors.at(0);
         EXPECT_EQ(p[7], 0);
         EXPECT_EQ(p[0x10], 2);
         EXPECT_EQ(String(p, 0x10), "Version Text");
         EXPECT_EQ(p[0x20], 3);
         EXPECT_EQ(p[0x21], 4);
         EXPECT_EQ(p[0x22], 5);
       }},
      {"version first: the second HOB string is the manufacturer, numbered first",
       [](SmbiosBoardConfig& c) {
         c.processors[0].manufacturerFirst = 0;
         c.processors[0].versionFirst = 1;
         c.processors[0].first = "The Version";
         c.processors[0].second = "The Maker";
       },
       [](const Published& out) {
         const auto& p = out.processors.at(0);
         EXPECT_EQ(p[7], 2);
         EXPECT_EQ(String(p, 7), "The Maker");
         EXPECT_EQ(p[0x10], 3);
         EXPECT_EQ(String(p, 0x10), "The Version");
       }},
      {"neither flag: no manufacturer or version, four strings",
       [](SmbiosBoardConfig& c) {
         c.processors[0].manufacturerFirst = 0;
         c.processors[0].versionFirst = 0;
       },
       [](const Published& out) {
         const auto& p = out.processors.at(0);
         EXPECT_EQ(p[7], 0);
         EXPECT_EQ(p[0x10], 0);
         EXPECT_EQ(Strings(p), (std::vector<std::string>{"U3E1", "To Be Filled By O.E.M.", "To Be Filled By O.E.M.",
                                                         "To Be Filled By O.E.M."}));
         EXPECT_EQ(p[0x20], 2);
         EXPECT_EQ(p[0x22], 4);
       }},
      {"counts above 255: 0xFF in the old fields, the whole value in the 2 fields",
       [](SmbiosBoardConfig& c) {
         c.processors[0].cores = 300;
         c.processors[0].enabled = 258;
         c.processors[0].threads = 600;
         c.processors[0].family = 0x01C2;
       },
       [](const Published& out) {
         const auto& p = out.processors.at(0);
         EXPECT_EQ(p[0x23], 0xFF);
         EXPECT_EQ(U16(p, 0x2A), 300);
         EXPECT_EQ(p[0x24], 0xFF);
         EXPECT_EQ(U16(p, 0x2C), 258);
         EXPECT_EQ(p[0x25], 0xFF);
         EXPECT_EQ(U16(p, 0x2E), 600);
         EXPECT_EQ(p[6], 0xC2);
         EXPECT_EQ(U16(p, 0x28), 0x01C2);
       }},
      {"counts of 254 and 255: 254 fits the old field, 255 gives 0xFF there as well",
       [](SmbiosBoardConfig& c) {
         c.processors[0].cores = 255;
         c.processors[0].enabled = 254;
         c.processors[0].threads = 255;
       },
       [](const Published& out) {
         const auto& p = out.processors.at(0);
         EXPECT_EQ(p[0x23], 0xFF);
         EXPECT_EQ(U16(p, 0x2A), 255);
         EXPECT_EQ(p[0x24], 254);
         EXPECT_EQ(U16(p, 0x2C), 254);
         EXPECT_EQ(p[0x25], 0xFF);
       }},
      {"complete records from HOBs pass through; malformed ones are not handed on",
       [](SmbiosBoardConfig& c) {
         std::vector<uint8_t> oem = emu::SmbiosStructure({11, 0, 0, 0, 2}, {"First", "Second"});
         c.recordHobs = {oem};
         c.extraHobs = {Raw(emu::kSmbiosRecordHobGuid, {0x0B, 5, 0, 0, 1, 'A', 'B', 0}),  // one NUL only
                        Raw(emu::kSmbiosRecordHobGuid, {0x0B, 40, 0, 0, 1, 0, 0}),        // longer than the HOB
                        Raw(emu::kSmbiosRecordHobGuid, {0x0B, 3, 0, 0, 0, 0}),            // shorter than a header
                        Raw(emu::kSmbiosRecordHobGuid, {0x0B, 4})};
       },
       [](const Published& out) {
         ASSERT_EQ(out.others.size(), 1u);
         EXPECT_EQ(out.others[0][0], 11);
         EXPECT_EQ(Strings(out.others[0]), (std::vector<std::string>{"First", "Second"}));
         EXPECT_TRUE(out.faults.empty());
       }},
  };
}

TEST(SmbiosRecords, VariedHobs) {
  for (const HobCase& row : HobCases()) {
    SCOPED_TRACE(row.what);
    const Published out = BootAndCollect(row.change);
    EXPECT_EQ(out.driverStatus, EFI_SUCCESS);
    row.check(out);
  }
}

TEST(SmbiosRecords, PassThroughRecordsArriveBeforeTheCacheRecords) {
  Board board = emu::DefaultBoard();
  emu::SmbiosConfig(board)->recordHobs = {emu::SmbiosStructure({0x85, 0, 0, 0, 0x11, 0x22}, {})};
  Platform platform(board);
  platform.RunThrough(Phase::DriverEntry);
  const auto records = emu::SmbiosServiceOf(platform)->RecordsBy(kDriver);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]->Type(), 0x85);
  EXPECT_EQ(records[0]->bytes.size(), 8u);  // six formatted bytes, the double NUL of an empty set
  EXPECT_EQ(records[1]->Type(), 7);
}

TEST(SmbiosRecords, AFailingCacheAddStopsTheCachesButTheProcessorRecordStillComes) {
  Board board = emu::DefaultBoard();
  board.setup.push_back([](Platform& p) {
    int caches = 0;
    emu::SmbiosServiceOf(p)->SetAddFilter([caches](const emu::SmbiosRecord& r) mutable {
      return r.Type() == 7 && ++caches == 2 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    });
  });
  Platform platform(board);
  platform.RunThrough(Phase::DriverEntry);
  const auto records = emu::SmbiosServiceOf(platform)->RecordsBy(kDriver);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->Type(), 7);
  ASSERT_EQ(records[1]->Type(), 4);
  EXPECT_EQ(U16(records[1]->bytes, 0x1A), records[0]->handle);
  // The levels without a record are "not provided", not handle 0 (the BIOS information record).
  EXPECT_EQ(U16(records[1]->bytes, 0x1C), 0xFFFF);
  EXPECT_EQ(U16(records[1]->bytes, 0x1E), 0xFFFF);
  EXPECT_TRUE(platform.FindLeaks().empty());
}

TEST(SmbiosRecords, WithoutTheSmbiosProtocolNothingIsPublishedAndTheDriverStillSucceeds) {
  const Published out = BootAndCollect([](SmbiosBoardConfig& c) { c.smbiosProtocol = false; }, Phase::ReadyToBoot);
  EXPECT_FALSE(out.protocol);
  EXPECT_EQ(out.driverStatus, EFI_SUCCESS);
}

TEST(SmbiosRecords, AFailedRecordAllocationEndsTheCachesOrDropsOneProcessorAndLeaksNothing) {
  // Allocations counted from the first cache record's Add: the second and third cache records,
  // then the processor record.
  struct Row {
    uint64_t failing;
    size_t caches, processors;
  } rows[] = {{1, 1, 1}, {2, 2, 1}, {3, 3, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing);
    Board board = emu::DefaultBoard();
    board.setup.push_back([failing = row.failing](Platform& p) {
      Platform* platform = &p;
      bool armed = false;
      emu::SmbiosServiceOf(p)->SetAddFilter([platform, failing, armed](const emu::SmbiosRecord& r) mutable {
        if (r.Type() == 7 && !armed) {
          armed = true;
          platform->GetCore().FailAllocation(failing);
        }
        return EFI_SUCCESS;
      });
    });
    Platform platform(board);
    platform.RunThrough(Phase::DriverEntry);
    size_t caches = 0, processors = 0;
    for (const emu::SmbiosRecord* r : emu::SmbiosServiceOf(platform)->RecordsBy(kDriver)) {
      caches += r->Type() == 7;
      processors += r->Type() == 4;
    }
    EXPECT_EQ(caches, row.caches);
    EXPECT_EQ(processors, row.processors);
    for (const auto& leak : platform.FindLeaks()) ADD_FAILURE() << leak.owner << " leaked " << leak.size << " bytes";
  }
}

TEST(SmbiosRecords, TheTableBehindTheEntryPointHoldsEveryRecordAndIsChecksummed) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  emu::SmbiosService* service = emu::SmbiosServiceOf(platform);
  ASSERT_NE(service, nullptr);
  const SMBIOS_TABLE_3_0_ENTRY_POINT* ep = service->EntryPoint();
  ASSERT_NE(ep, nullptr);
  EXPECT_EQ(std::memcmp(ep->AnchorString, "_SM3_", 5), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(ep);
  EXPECT_EQ(std::accumulate(bytes, bytes + sizeof *ep, 0u) & 0xFF, 0u);
  EXPECT_EQ(ep->MajorVersion, 3);
  EXPECT_EQ(ep->MinorVersion, 2);
  // The walk of the table finds every record, then the end-of-table structure.
  const auto* table = reinterpret_cast<const uint8_t*>(ep->TableAddress);
  size_t at = 0, count = 0;
  while (at < ep->TableMaximumSize) {
    const size_t size = emu::SmbiosStructureSize(table + at, ep->TableMaximumSize - at);
    ASSERT_NE(size, 0u);
    if (table[at] == 127) break;
    ASSERT_LT(count, service->Records().size());
    EXPECT_EQ(std::vector<uint8_t>(table + at, table + at + size), service->Records()[count].bytes);
    at += size;
    ++count;
  }
  EXPECT_EQ(count, service->Records().size());
  EXPECT_EQ(at + 6, ep->TableMaximumSize);
}

}  // namespace
