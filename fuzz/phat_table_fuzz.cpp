// The walkers over an installed platform health assessment table: the boot-time update of the
// board record and the hardware error record writer (first pass and a later one). The fuzzed
// bytes are the table behind its header; the table lies in a host buffer of exactly its length
// (its Length field says so, as the ACPI table protocol's copy would), so a read past it is seen
// by the address sanitizer. Every record written must be a whole CPER record of its health
// record, and the walkers may leave nothing allocated but the board's reserve.
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/phat/phat.h"
#include "fuzz/fuzz_frame.h"
#include "platform/core/variable_store.h"
#include "support/frame/pool.h"

namespace {

using fuzzframe::Check;

constexpr size_t kHeader = 36;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzframe::Frame frame;
  // The whole table: header (length and checksum set), then the fuzzed records.
  std::vector<uint8_t> table(kHeader + size, 0);
  std::memcpy(table.data(), "PHAT", 4);
  const uint32_t length = static_cast<uint32_t>(table.size());
  std::memcpy(&table[4], &length, 4);
  if (size != 0) std::memcpy(table.data() + kHeader, data, size);
  auto* phat = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(table.data());

  // The boot-time statistic needs its variable and a boot performance table.
  std::vector<uint8_t> health(16, 0);
  health[0] = 0x40;
  health[8] = 1;
  frame.core.Variables().Put(u"MotherBoardHealth", MOTHER_BOARD_HEALTH_VARIABLE_GUID, 7, health);
  std::vector<uint8_t> fbpt(56, 0);
  fbpt[32] = 0xC8;

  gErrorRecordFirstPass = kTrue;
  gErrorRecordAtExitBootServices = kFalse;
  gReservedBoardErrorRecord = nullptr;
  gReservedBoardErrorRecordSize = 0;
  frame.Run([&] {
    WriteHealthErrorRecords(phat);
    UpdateBootTimeHealth(phat, reinterpret_cast<UINT64>(fbpt.data()));
    WriteHealthErrorRecords(phat);
  });
  Check(phat->Length == length, "the table's length changed");

  for (const emu::Variable& v : frame.core.Variables().All()) {
    if (!GuidEquals(v.guid, emu::kHardwareErrorVariableGuid)) continue;
    const auto& r = v.data;
    Check(r.size() >= 228, "a record shorter than its fixed parts");
    uint32_t recordLength = 0, sectionLength = 0, dataOffset = 0;
    std::memcpy(&recordLength, &r[20], 4);
    std::memcpy(&sectionLength, &r[132], 4);
    std::memcpy(&dataOffset, &r[224], 4);
    Check(recordLength == r.size(), "record length is not the variable's size");
    Check(sectionLength + 200 == r.size() && dataOffset == sectionLength, "section length does not fit the record");
    Check(std::memcmp(r.data(), "CPER", 4) == 0, "no CPER signature");
  }
  // The reserve the first pass made for a board record is the writer's to keep; nothing else.
  size_t kept = 0;
  if (gReservedBoardErrorRecord != nullptr) {
    kept = 1;
  }
  frame.CheckClean(kept);
  if (gReservedBoardErrorRecord != nullptr) {
    frame.Run([] { FreePool(gReservedBoardErrorRecord); });
    gReservedBoardErrorRecord = nullptr;
  }
  return 0;
}
