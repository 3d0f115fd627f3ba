// The board's boot-time statistic, at ExitBootServices: the running average of the OS loader's
// start time is kept in "MotherBoardHealth", and the installed table's board record receives the
// average, this boot's time and the boot count. A boot that took more than one and a half times
// the average (this boot included) marks the board unhealthy.
#include "board/phat/phat.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/uefi/runtime_services.h"

namespace {
constexpr EFI_VARIABLE_ATTRIBUTES kMotherBoardHealthAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT64 kMaxAverage = 0x051EB851EB851EB8ull;  // the largest value whose product with 50 fits
constexpr UINTN kTableHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr UINTN kWalkTail = 41;  // the walk stops this close to the table's end
constexpr UINTN kMinimumRecordLength = 5;
}  // namespace

void UpdateBootTimeHealth(EFI_ACPI_DESCRIPTION_HEADER* phat, UINT64 fbptAddress) {
  MOTHER_BOARD_HEALTH_VARIABLE health;
  ZeroBytes(&health, sizeof health);
  UINTN size = sizeof health;
  EFI_VARIABLE_ATTRIBUTES attributes{};
  if (EFI_ERROR(gRuntimeServices->GetVariable(u"MotherBoardHealth", &MOTHER_BOARD_HEALTH_VARIABLE_GUID, &attributes,
                                              &size, &health)))
    return;
  if (fbptAddress == 0) return;
  const UINT64 bootTime = ReadUnaligned64(reinterpret_cast<const UINT8*>(static_cast<UINTN>(fbptAddress)) +
                                          EFI_ACPI_FBPT_START_IMAGE_OFFSET);
  UINT64 average = health.AverageBootTime;
  UINT16 count = health.BootCount;

  if (count != 0 && (~0ull / count <= average || ~0ull - bootTime < count * average)) return;
  average = (count * average + bootTime) / (static_cast<UINT64>(count) + 1);
  count = static_cast<UINT16>(count + 1);  // 65,535 wraps to 0: the average restarts next boot
  health.AverageBootTime = average;
  health.BootCount = count;
  if (EFI_ERROR(gRuntimeServices->SetVariable(u"MotherBoardHealth", &MOTHER_BOARD_HEALTH_VARIABLE_GUID,
                                              kMotherBoardHealthAttributes, sizeof health, &health)))
    return;

  if (phat->Length <= kWalkTail) return;  // no record can start before the walk's end
  auto* table = reinterpret_cast<UINT8*>(phat);
  EFI_ACPI_PHAT_HEALTH_RECORD* board = nullptr;
  for (UINT32 passed = 0; passed < phat->Length - kWalkTail;) {
    auto* header = reinterpret_cast<EFI_ACPI_PHAT_RECORD_HEADER*>(table + kTableHeaderSize + passed);
    const UINT16 length = ReadUnaligned16(&header->RecordLength);
    if (length <= kMinimumRecordLength) break;
    // A record that runs past the table's end is not a record of this table.
    if (length > phat->Length - kTableHeaderSize - passed) break;
    if (ReadUnaligned16(&header->RecordType) == EFI_ACPI_PHAT_RECORD_TYPE_HEALTH_DATA &&
        length >= sizeof(EFI_ACPI_PHAT_HEALTH_RECORD)) {
      auto* record = reinterpret_cast<EFI_ACPI_PHAT_HEALTH_RECORD*>(header);
      EFI_GUID signature;
      CopyBytes(&signature, &record->DeviceSignature, sizeof signature);
      if (GuidEquals(signature, BOARD_HEALTH_INFO_TYPE_GUID)) {
        board = record;
        break;
      }
    }
    passed += length;
  }
  if (board == nullptr) return;

  // The fields need 19 bytes of device-specific data inside the record; a board record without
  // them keeps its bytes (the variable above is still updated).
  const UINT32 dataOffset = ReadUnaligned32(&board->DeviceSpecificDataOffset);
  const UINT16 length = ReadUnaligned16(&board->Header.RecordLength);
  if (dataOffset > length || length - dataOffset < kBoardHealthFieldsSize) return;
  UINT8* data = reinterpret_cast<UINT8*>(board) + dataOffset;
  WriteUnaligned64(data + kBoardHealthAverageOffset, average);
  WriteUnaligned64(data + kBoardHealthBootTimeOffset, bootTime);
  WriteUnaligned16(data + kBoardHealthBootCountOffset, count);
  if (average > kMaxAverage || bootTime > average + (average * 50) / 100) board->AmHealthy = EFI_ACPI_PHAT_ERRORS_FOUND;
  SetAcpiChecksum(phat);
}
