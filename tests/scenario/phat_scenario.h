// Boots a board for the platform health table and reads what the drivers left, independently of
// the driver's code: the RSDP from the configuration table, the root table it points at, the
// tables listed there, and the PHAT and hardware error records decoded from their bytes against
// the ACPI and UEFI layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/areas/phat/default_board_phat.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/services/device_path_builder.h"

namespace phattest {

// Copies the value out with memcpy, so fields at unaligned offsets can be read. A read past the
// end records a test failure and returns zeroes instead of stopping, so a decoder that calls this
// carries on after a short table.
template <class T>
T Get(const std::vector<uint8_t>& v, size_t at) {
  T x{};
  EXPECT_LE(at + sizeof(T), v.size()) << "read past the bytes at " << at;
  if (at + sizeof(T) <= v.size()) std::memcpy(&x, v.data() + at, sizeof(T));
  return x;
}
inline EFI_GUID GetGuid(const std::vector<uint8_t>& v, size_t at) { return Get<EFI_GUID>(v, at); }
inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// The sum wraps at 256. An ACPI table's checksum byte is chosen so that the whole table sums to 0,
// which is what the callers expect.
inline uint8_t ByteSum(const std::vector<uint8_t>& v) {
  uint8_t s = 0;
  for (uint8_t b : v) s = static_cast<uint8_t>(s + b);
  return s;
}

// One table as listed by the root table the RSDP names.
struct ListedTable {
  std::string signature;
  uint64_t address;
  std::vector<uint8_t> bytes;
};

// Takes the size from the table's own length field at offset 4, so the address must point at a
// readable ACPI header. The result is a copy and stays unchanged when the driver later patches or
// removes the table.
inline std::vector<uint8_t> TableAt(uint64_t address) {
  const auto* p = reinterpret_cast<const uint8_t*>(address);
  uint32_t length = 0;
  std::memcpy(&length, p + 4, 4);
  return std::vector<uint8_t>(p, p + length);
}

// The tables the operating system would find: RSDP (2.0 GUID, else 1.0), then the XSDT when the
// revision is 2 or more and its address is set, otherwise the RSDT.
struct AcpiView {
  // True with an empty root means an RSDP was found but gave neither an XSDT nor an RSDT address.
  bool rsdp = false;
  std::string root;  // "XSDT", "RSDT" or ""
  std::vector<ListedTable> tables;
  // The pointers refer into this view's tables, so the view must outlive them. Call it on a named
  // view, not on a temporary.
  std::vector<const ListedTable*> All(const std::string& signature) const {
    std::vector<const ListedTable*> out;
    for (const auto& t : tables)
      if (t.signature == signature) out.push_back(&t);
    return out;
  }
  const ListedTable* Find(const std::string& signature) const {
    auto all = All(signature);
    return all.empty() ? nullptr : all[0];
  }
};

inline AcpiView ReadAcpi(emu::Platform& platform) {
  AcpiView view;
  const EFI_GUID acpi20 = Guid("8868e871-e4f1-11d3-bc22-0080c73c8881");
  const EFI_GUID acpi10 = Guid("eb9d2d30-2d88-11d3-9a16-0090273fc14d");
  void* rsdp = platform.GetCore().FindConfigurationTable(acpi20);
  if (rsdp == nullptr) rsdp = platform.GetCore().FindConfigurationTable(acpi10);
  if (rsdp == nullptr) return view;
  view.rsdp = true;
  // Copies 36 bytes whatever the revision says, so even a revision 0 RSDP must have that much
  // readable memory behind it.
  const std::vector<uint8_t> r(static_cast<uint8_t*>(rsdp), static_cast<uint8_t*>(rsdp) + 36);
  EXPECT_EQ(std::string(r.begin(), r.begin() + 8), "RSD PTR ");
  // The first checksum covers the 20 bytes of the ACPI 1.0 structure. The extended one, checked
  // below when the XSDT is used, covers all 36.
  EXPECT_EQ(ByteSum(std::vector<uint8_t>(r.begin(), r.begin() + 20)), 0) << "RSDP checksum";
  uint64_t rootAddress = 0;
  // Size of one root table entry: 4 bytes in an RSDT, 8 in an XSDT.
  size_t width = 4;
  if (r[15] >= 2 && Get<uint64_t>(r, 24) != 0) {
    EXPECT_EQ(ByteSum(r), 0) << "RSDP extended checksum";
    rootAddress = Get<uint64_t>(r, 24);
    width = 8;
    view.root = "XSDT";
  } else if (Get<uint32_t>(r, 16) != 0) {
    rootAddress = Get<uint32_t>(r, 16);
    view.root = "RSDT";
  } else {
    return view;
  }
  const std::vector<uint8_t> root = TableAt(rootAddress);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 4), view.root);
  EXPECT_EQ(ByteSum(root), 0) << view.root << " checksum";
  // Whole entries only, as an operating system reads a root table.
  for (size_t at = 36; at + width <= root.size(); at += width) {
    // Entries start behind the 36-byte header. With two XSDT entries and 7 trailing bytes the root
    // is 59 bytes: offsets 36 and 44 are read, and 52 + 8 = 60 ends the loop.
    const uint64_t address = width == 8 ? Get<uint64_t>(root, at) : Get<uint32_t>(root, at);
    std::vector<uint8_t> bytes = TableAt(address);
    // The braces evaluate left to right, so the signature is read from the bytes before they are
    // moved away.
    view.tables.push_back({std::string(bytes.begin(), bytes.begin() + 4), address, std::move(bytes)});
  }
  return view;
}

// One 28-byte element of the version record: the GUID at 0, the version at 16 and the producer at
// 24.
struct VersionElementView {
  EFI_GUID component;
  uint64_t version;
  uint32_t producer;
};
struct HealthRecordView {
  size_t offset;  // in the table
  uint16_t length;
  uint8_t revision, amHealthy;
  EFI_GUID signature;
  // Counted from the start of the record, not of the table. The fixed part takes 28 bytes, and a
  // path of 12 characters with its terminator takes 26, so the data then starts at 54.
  uint32_t dataOffset;
  std::u16string devicePath;
  std::vector<uint8_t> data;
};
struct PhatView {
  std::vector<uint8_t> bytes;
  uint16_t versionLength = 0;
  uint32_t versionCount = 0;
  std::vector<VersionElementView> elements;
  std::vector<HealthRecordView> health;
  // Returns the first board record, or null when there is none. The pointer refers into this view
  // and ends with it.
  const HealthRecordView* Board() const {
    for (const auto& h : health)
      if (SameGuid(h.signature, BOARD_HEALTH_INFO_TYPE_GUID)) return &h;
    return nullptr;
  }
};

// Decodes a PHAT; every structural rule is an expectation.
inline PhatView DecodePhat(const std::vector<uint8_t>& t) {
  PhatView v;
  v.bytes = t;
  EXPECT_GE(t.size(), 48u);
  // 48 bytes are the 36-byte table header and the 12-byte fixed part of the version record. A
  // shorter table comes back with only its bytes filled in.
  if (t.size() < 48) return v;
  EXPECT_EQ(std::string(t.begin(), t.begin() + 4), "PHAT");
  EXPECT_EQ(Get<uint32_t>(t, 4), t.size());
  EXPECT_EQ(t[8], 1) << "revision";
  EXPECT_EQ(ByteSum(t), 0) << "checksum";
  EXPECT_EQ(Get<uint32_t>(t, 24), 5u) << "OEM revision";
  EXPECT_EQ(std::string(t.begin() + 28, t.begin() + 32), "MSFT");
  EXPECT_EQ(Get<uint32_t>(t, 32), 0x0100000Du);
  // The version record comes first, exactly once.
  EXPECT_EQ(Get<uint16_t>(t, 36), 0) << "first record is the version record";
  v.versionLength = Get<uint16_t>(t, 38);
  EXPECT_EQ(t[40], 1);
  EXPECT_EQ(t[41] | t[42] | t[43], 0) << "reserved bytes";
  v.versionCount = Get<uint32_t>(t, 44);
  // Count and length must agree: 4 elements need 12 + 28 * 4 = 124 bytes. The loop below follows
  // the length, not the count, so a wrong count cannot lengthen it.
  EXPECT_EQ(12u + 28u * v.versionCount, v.versionLength);
  for (size_t e = 48; e + 28 <= 36u + v.versionLength; e += 28)
    v.elements.push_back({GetGuid(t, e), Get<uint64_t>(t, e + 16), Get<uint32_t>(t, e + 24)});
  // The first health record begins where the version record's length ends, at 48 when it has no
  // elements.
  size_t at = 36 + v.versionLength;
  while (at < t.size()) {
    HealthRecordView h{};
    h.offset = at;
    EXPECT_EQ(Get<uint16_t>(t, at), 1) << "health record type at " << at;
    h.length = Get<uint16_t>(t, at + 2);
    EXPECT_GE(h.length, 28) << "at " << at;
    EXPECT_LE(at + h.length, t.size()) << "record past the table's end at " << at;
    // A length of 0 would keep the loop at the same offset forever, and one past the end would
    // make the copy below overrun the table. The expectations above have already recorded the
    // failure.
    if (h.length < 28 || at + h.length > t.size()) break;
    h.revision = t[at + 4];
    EXPECT_EQ(t[at + 5] | t[at + 6], 0) << "reserved";
    h.amHealthy = t[at + 7];
    h.signature = GetGuid(t, at + 8);
    h.dataOffset = Get<uint32_t>(t, at + 24);
    // 30 is the 28-byte fixed part plus the terminator of an empty device path.
    EXPECT_GE(h.dataOffset, 30u);
    EXPECT_LE(h.dataOffset, h.length);
    for (size_t c = at + 28; c + 1 < at + h.dataOffset; c += 2) {
      // The text is UTF-16 with the low byte first.
      const char16_t ch = static_cast<char16_t>(t[c] | t[c + 1] << 8);
      if (ch == 0) {
        EXPECT_EQ(c + 2, at + h.dataOffset) << "text ends right before the data";
        break;
      }
      h.devicePath.push_back(ch);
    }
    h.data.assign(t.begin() + at + h.dataOffset, t.begin() + at + h.length);
    v.health.push_back(h);
    at += h.length;
  }
  EXPECT_EQ(at, t.size()) << "records fill the table exactly";
  return v;
}

// Looks through the root table as an operating system would, so a PHAT that the protocol holds but
// no RSDP leads to gives nullopt. The returned view owns its bytes and can be compared with one
// taken after a refresh.
inline std::optional<PhatView> InstalledPhat(emu::Platform& platform) {
  const AcpiView acpi = ReadAcpi(platform);
  const auto all = acpi.All("PHAT");
  EXPECT_LE(all.size(), 1u) << "never two PHATs";
  if (all.empty()) return std::nullopt;
  return DecodePhat(all[0]->bytes);
}

// A decoded "HwErrRec" variable, checked against the CPER layout.
struct ErrorRecordView {
  std::u16string name;
  std::vector<uint8_t> bytes;
  EFI_GUID sectionType, deviceSignature;
  uint8_t amHealthy;
  std::u16string devicePath;
};

// Checks the record while decoding it. The smallest valid size is 230 bytes: the 128-byte record
// header, a 72-byte section descriptor, the 28-byte fixed part of the health record and a 2-byte
// text terminator.
inline ErrorRecordView CheckErrorRecord(const emu::Variable& v) {
  ErrorRecordView r{};
  r.name = v.name;
  r.bytes = v.data;
  const auto& b = v.data;
  // Non-volatile, boot service access, runtime access and hardware error record: 1 + 2 + 4 + 8.
  EXPECT_EQ(v.attributes, 0x0Fu);
  EXPECT_GE(b.size(), 230u);
  if (b.size() < 230) return r;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "CPER");
  EXPECT_EQ(Get<uint16_t>(b, 4), 0x0101);
  EXPECT_EQ(Get<uint32_t>(b, 6), 0xFFFFFFFFu);
  EXPECT_EQ(Get<uint16_t>(b, 10), 1) << "one section";
  EXPECT_EQ(Get<uint32_t>(b, 12), 3u) << "informational";
  EXPECT_EQ(Get<uint32_t>(b, 16), 1u) << "platform ID valid";
  EXPECT_EQ(Get<uint32_t>(b, 20), b.size()) << "record length";
  const EFI_GUID boot = Guid("3d61a466-ab40-409a-a698-f362d464b38f");
  EXPECT_TRUE(SameGuid(GetGuid(b, 80), boot)) << "boot error notification";
  EXPECT_TRUE(SameGuid(GetGuid(b, 32), GetGuid(b, 64))) << "platform ID is the creator ID";
  // Skips the 8 characters of "HwErrRec". The rest is read as upper-case hexadecimal, so 001A
  // gives index 26.
  const std::u16string digits = v.name.substr(8);
  uint64_t index = 0;
  for (char16_t c : digits) index = index * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
  EXPECT_EQ(Get<uint64_t>(b, 96), index) << "record ID is the name's index";
  EXPECT_EQ(Get<uint32_t>(b, 104), 0u) << "flags";
  // Section descriptor.
  EXPECT_EQ(Get<uint32_t>(b, 128), 200u);
  const uint32_t sectionLength = Get<uint32_t>(b, 132);
  EXPECT_EQ(200u + sectionLength, b.size());
  EXPECT_EQ(Get<uint16_t>(b, 136), 0x0100);
  EXPECT_EQ(Get<uint32_t>(b, 140), 1u) << "primary";
  r.sectionType = GetGuid(b, 144);
  EXPECT_EQ(Get<uint32_t>(b, 176), 3u);
  // Section body: the health record's fixed part and its device path text.
  EXPECT_EQ(b[203] | b[204] | b[205] | b[206], 0);
  // The section body starts at 200, so each field sits at its health record offset plus 200: the
  // health state at 7, the signature at 8, the data offset at 24 and the text at 28.
  r.amHealthy = b[207];
  r.deviceSignature = GetGuid(b, 208);
  // A data offset equal to the section length means that no device-specific data follows the path
  // text.
  EXPECT_EQ(Get<uint32_t>(b, 224), sectionLength) << "data offset is the section length";
  for (size_t c = 228; c + 1 < b.size(); c += 2) {
    const char16_t ch = static_cast<char16_t>(b[c] | b[c + 1] << 8);
    if (ch == 0) {
      EXPECT_EQ(c + 2, b.size()) << "the text ends the record";
      break;
    }
    r.devicePath.push_back(ch);
  }
  return r;
}

// Picks the variables by vendor GUID and keeps the store's order. Each call decodes the records
// again, so a malformed one fails the test at every call.
inline std::vector<ErrorRecordView> ErrorRecords(emu::Platform& platform) {
  std::vector<ErrorRecordView> out;
  for (const emu::Variable& v : platform.GetCore().Variables().All())
    if (SameGuid(v.guid, emu::kHardwareErrorVariableGuid)) out.push_back(CheckErrorRecord(v));
  return out;
}

// What a boot must never show: a core fault, a stray access, a leak before ExitBootServices.
inline void ExpectCleanBoot(emu::Platform& platform) {
  // Faults count against the test whichever agent caused them, while the leak check below looks at
  // the board driver's allocations alone.
  for (const auto& f : platform.GetCore().Faults()) ADD_FAILURE() << f.agent << " " << f.service << ": " << f.detail;
  EXPECT_TRUE(platform.GetMachine().UnmappedAccesses().empty());
  for (const auto& l : platform.LeaksAtExitBootServices())
    if (l.owner == "BoardPlatformDxe") ADD_FAILURE() << "leak of " << l.size << " bytes";
}

// Applies the change to the default board before the platform is built from it, then runs the
// phases up to and including the given one. A null change boots the default board.
inline std::unique_ptr<emu::Platform> BootWith(const std::function<void(emu::PhatBoardConfig&)>& change,
                                               emu::Phase through = emu::Phase::VirtualAddressChange) {
  emu::Board board = emu::DefaultBoard();
  if (change) change(*emu::PhatConfig(board));
  auto platform = std::make_unique<emu::Platform>(board);
  platform->RunThrough(through);
  return platform;
}

// Only the board driver's calls of the ACPI table protocol, as "install 2", "uninstall 2" ...
inline std::vector<std::string> DriverAcpiCalls(emu::Platform& platform) {
  // Calls by other agents are dropped, which is why the driver's first key can be 2. A status
  // other than success adds " failed" to the entry, so tests can compare the whole history as
  // text.
  std::vector<std::string> out;
  for (const auto& c : emu::AcpiServiceOf(platform)->Calls())
    if (c.agent == "BoardPlatformDxe")
      out.push_back(std::string(c.install ? "install " : "uninstall ") + std::to_string(c.key) +
                    (c.status == EFI_SUCCESS ? "" : " failed"));
  return out;
}

}  // namespace phattest
