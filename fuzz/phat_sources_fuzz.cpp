// The table's sources as devices publish them: adapter information blocks of the version type and
// of the four health types, with the devices' paths, turned into a published table by one build.
// The fuzzed bytes describe up to eight devices: a kind (version or one of the health types), the
// block and the device path's nodes. The path's chain is kept walkable (each node's length within
// the path, an end node behind it), because a walk follows lengths and cannot know more; a node
// shorter than its header stays, as the last one. The installed table must be a whole PHAT and the
// build may leave nothing allocated but the board's error-record reserve.
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "board/phat/phat.h"
#include "fuzz/fuzz_frame.h"
#include "platform/services/acpi_table_service.h"
#include "platform/services/adapter_information.h"
#include "support/frame/pool.h"

namespace {

using fuzzframe::Check;

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, size - at);
    std::vector<uint8_t> out(data + at, data + at + n);
    at += n;
    return out;
  }
};

std::vector<uint8_t> WalkablePath(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> path;
  size_t at = 0;
  while (at + 4 <= raw.size()) {
    uint16_t length = static_cast<uint16_t>(raw[at + 2] | raw[at + 3] << 8);
    if (raw[at] == 0x7F) break;  // an end node of its own ends the path early
    if (length < 4) {
      path.insert(path.end(), raw.begin() + at, raw.begin() + at + 4);
      break;
    }
    length = static_cast<uint16_t>(std::min<size_t>(length, raw.size() - at));
    path.insert(path.end(), raw.begin() + at, raw.begin() + at + length);
    path[path.size() - length + 2] = static_cast<uint8_t>(length);
    path[path.size() - length + 3] = static_cast<uint8_t>(length >> 8);
    at += length;
  }
  const uint8_t end[4] = {0x7F, 0xFF, 4, 0};
  path.insert(path.end(), end, end + 4);
  return path;
}

void CheckTable(const emu::AcpiTable& t) {
  const uint8_t* p = t.address;
  Check(emu::AcpiByteSum(p, t.length) == 0, "table checksum");
  uint16_t versionLength = 0;
  uint32_t count = 0;
  std::memcpy(&versionLength, p + 38, 2);
  std::memcpy(&count, p + 44, 4);
  Check(versionLength >= 12 && 12 + 28ull * count == versionLength, "version record length and count");
  size_t at = 36 + versionLength;
  while (at < t.length) {
    uint16_t type = 0, length = 0;
    uint32_t dataOffset = 0;
    Check(at + 28 <= t.length, "a health record past the table");
    std::memcpy(&type, p + at, 2);
    std::memcpy(&length, p + at + 2, 2);
    std::memcpy(&dataOffset, p + at + 24, 4);
    Check(type == 1 && length >= 30 && at + length <= t.length, "health record header");
    Check(dataOffset >= 30 && dataOffset <= length, "device-specific data offset");
    Check(p[at + dataOffset - 1] == 0 && p[at + dataOffset - 2] == 0, "device path text terminated");
    at += length;
  }
  Check(at == t.length, "records fill the table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzframe::Frame frame;
  emu::AcpiTableService acpi(frame.core, emu::AcpiConfig{});
  const EFI_GUID* kinds[] = {&PHAT_VERSION_INFO_TYPE_GUID, &BOARD_HEALTH_INFO_TYPE_GUID,
                             &DEVICE_HEALTH_INFO_TYPE_A_GUID, &DEVICE_HEALTH_INFO_TYPE_B_GUID,
                             &DEVICE_HEALTH_INFO_TYPE_C_GUID};
  std::list<emu::AdapterDevice> devices;  // stable addresses for the installed interfaces
  Reader in{data, size};
  while (in.More() && devices.size() < 8) {
    emu::AdapterDevice d;
    d.name = "FuzzedDevice";
    const uint8_t kind = in.Byte();
    const size_t blockSize = in.Byte() | static_cast<size_t>(in.Byte() & 0x0F) << 8;
    d.blocks = {{*kinds[kind % 5], in.Bytes(blockSize)}};
    if (kind & 0x80) d.blocks[0].status = EFI_DEVICE_ERROR;
    const size_t pathSize = in.Byte();
    if ((kind & 0x40) == 0) d.devicePath = WalkablePath(in.Bytes(pathSize));
    devices.push_back(d);
  }
  for (const auto& d : devices) emu::InstallAdapterDevice(frame.core, d);

  gAcpiTableProtocol = nullptr;
  gPhatInstalled = kFalse;
  gPhatTableKey = 0;
  gErrorRecordFirstPass = kTrue;
  gErrorRecordAtExitBootServices = kFalse;
  gReservedBoardErrorRecord = nullptr;
  gReservedBoardErrorRecordSize = 0;
  frame.Run([] { BuildAndPublishPhat(); });

  const emu::AcpiTable* phat = acpi.FindTable("PHAT");
  Check(phat != nullptr, "no table published");
  CheckTable(*phat);
  const bool reserved = gReservedBoardErrorRecord != nullptr;
  frame.CheckClean(reserved ? 1 : 0);
  if (reserved) {
    frame.Run([] { FreePool(gReservedBoardErrorRecord); });
    gReservedBoardErrorRecord = nullptr;
  }
  return 0;
}
