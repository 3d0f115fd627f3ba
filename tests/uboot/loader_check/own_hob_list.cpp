#include "tests/uboot/loader_check/own_hob_list.h"

#include "support/frame/pool.h"
#include "support/uefi/hob.h"

namespace {
// The board's marker HOB: present when the earlier phases found the power-management timer
// already running steadily. Only its presence counts; it carries no data.
constexpr EFI_GUID kPmTimerSettledHob = Guid("3fca54f6-e1a2-4b20-be76-926b4b48bfaa");
constexpr UINT32 kHandoffTableVersion = 0x0009;
constexpr UINT32 kBootWithFullConfiguration = 0x00;

struct OwnHobList {
  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  EFI_HOB_GUID_TYPE pmTimerSettled;
  EFI_HOB_GENERIC_HEADER end;
};
static_assert(sizeof(OwnHobList) == 56 + 24 + 8 && offsetof(OwnHobList, pmTimerSettled) == 56 &&
              offsetof(OwnHobList, end) == 80);
}  // namespace

void* BuildOwnHobList() {
  auto* list = static_cast<OwnHobList*>(PoolAllocZeroed(sizeof(OwnHobList)));
  if (list == nullptr) return nullptr;
  const auto base = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(list);
  list->handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  list->handoff.Version = kHandoffTableVersion;
  list->handoff.BootMode = kBootWithFullConfiguration;
  // The list describes no memory of its own: its bounds are its own buffer.
  list->handoff.EfiMemoryBottom = base;
  list->handoff.EfiMemoryTop = base + sizeof(OwnHobList);
  list->handoff.EfiFreeMemoryBottom = base + sizeof(OwnHobList);
  list->handoff.EfiFreeMemoryTop = base + sizeof(OwnHobList);
  list->handoff.EfiEndOfHobList = base + offsetof(OwnHobList, end);
  list->pmTimerSettled.Header = {EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), 0};
  list->pmTimerSettled.Name = kPmTimerSettledHob;
  list->end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  return list;
}
