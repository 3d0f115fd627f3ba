// HOB lists from the earlier boot phases: the fuzzed bytes become the HOBs between the hand-off
// table and the end of the list, and the consumers walk them: the frame's GUID HOB look-up, the
// board driver's SMBIOS records built from cache, processor and record HOBs, and the security
// driver's firmware-volume descriptor table.
//
// The list is built in a host buffer of exactly its size, so a read past the end HOB is seen by
// the address sanitizer. What the consumers must survive is the content of the HOBs; the chain
// itself is kept as the hand-off protocol defines it (HOBs 8-byte aligned, lengths a multiple of
// 8, the list ending with its end HOB), because a walk follows lengths and cannot know more. A
// zero length is left in place: the frame ends its walk there. Within that, type, length and
// every data byte are the fuzzer's.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "board/smbios/smbios_records.h"
#include "fuzz/fuzz_frame.h"
#include "platform/services/smbios_service.h"
#include "security/trusted_volumes.h"
#include "support/frame/configuration_table.h"

namespace {

using fuzzframe::Check;

// Names of the HOBs the consumers look for, placed by the seeds and found by the fuzzer.
constexpr EFI_GUID kSmbiosRecordHob = Guid("798e722e-15b2-4e13-8ae9-6ba30ff7f167");
constexpr EFI_GUID kCacheInfoHob = Guid("d805b74e-1460-4755-bb36-1e8c8ad678d7");
constexpr EFI_GUID kProcessorInfoHob = Guid("e6d73d92-ff56-4146-afac-1c18817d6871");

// The fuzzed HOBs with their chain made walkable: returns the bytes to place.
std::vector<uint8_t> WalkableHobs(const uint8_t* data, size_t size) {
  std::vector<uint8_t> hobs(data, data + (size & ~size_t{7}));
  size_t at = 0;
  while (at + sizeof(EFI_HOB_GENERIC_HEADER) <= hobs.size()) {
    EFI_HOB_GENERIC_HEADER header;
    std::memcpy(&header, hobs.data() + at, sizeof header);
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength == 0) return hobs;
    UINT16 length = static_cast<UINT16>((header.HobLength + 7u) & ~7u);
    if (length == 0 || length > hobs.size() - at) length = static_cast<UINT16>(hobs.size() - at);
    header.HobLength = length;
    std::memcpy(hobs.data() + at, &header, sizeof header);
    at += length;
  }
  hobs.resize(at);
  return hobs;
}

// Every GUID HOB of that name, as the frame finds them, lies inside the list.
void WalkGuidHobs(const EFI_GUID& name, const uint8_t* list, size_t listSize) {
  size_t found = 0;
  for (const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&name); hob != nullptr; hob = FindNextGuidHob(&name, hob)) {
    const auto* at = reinterpret_cast<const uint8_t*>(hob);
    Check(at >= list && at + hob->HobLength <= list + listSize, "a GUID HOB outside the list");
    Check(hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE),
          "a HOB that is no GUID HOB");
    Check(++found <= listSize / sizeof(EFI_HOB_GUID_TYPE), "more GUID HOBs than the list holds");
  }
}

}  // namespace

// Input: one byte choosing the SMBIOS version (bit 0: 3.1 with the 32-bit cache sizes, else 3.0)
// and whether the descriptor table is also published as a configuration table (bit 1), then the
// HOBs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const std::vector<uint8_t> body = WalkableHobs(data + 1, size - 1);

  emu::HobListBuilder builder;
  builder.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
  builder.AddRawBytes(body.data(), body.size());
  const size_t listSize = builder.Size();
  std::unique_ptr<uint8_t[]> list(new uint8_t[listSize]);
  Check(builder.Build([&](size_t) -> void* { return list.get(); }) == list.get(), "HOB list not built");

  fuzzframe::Frame frame(list.get());
  emu::SmbiosService smbios(frame.core, 3, (control & 1) != 0 ? 1 : 0);
  // A table already published by someone else is preferred to the HOB: its own exact copy.
  std::unique_ptr<uint8_t[]> published;
  if ((control & 2) != 0) {
    if (const EFI_HOB_GENERIC_HEADER* hob = frame.Run([&] { return FindGuidHob(&kFvDescriptorTableGuid); })) {
      published.reset(new uint8_t[hob->HobLength]);
      std::memcpy(published.get(), hob, hob->HobLength);
      frame.core.InstallConfigurationTable(kFvDescriptorTableGuid, published.get());
    }
  }

  UINTN descriptors = 0;
  frame.Run([&] {
    for (const EFI_GUID* name : {&kSmbiosRecordHob, &kCacheInfoHob, &kProcessorInfoHob, &kFvDescriptorTableGuid})
      WalkGuidHobs(*name, list.get(), listSize);

    ClearCacheHandleTable();
    (void)PublishCacheRecords();  // out of resources is the only failure, and pool does not run out here
    (void)PublishProcessorRecords();
    PublishHobSmbiosRecords();

    ResetTrustedVolumes();
    LoadFvDescriptorTable();
    FvDescriptor descriptor;
    descriptors = FvDescriptorCount();
    for (UINTN i = 0; i < FvDescriptorCount(); ++i) Check(FvDescriptorAt(i, &descriptor), "descriptor not readable");
    Check(!FvDescriptorAt(FvDescriptorCount(), &descriptor), "a descriptor past the count");
    ResetTrustedVolumes();
  });

  if (!smbios.Faults().empty()) fuzzframe::Fail("SMBIOS component: " + smbios.Faults().front());
  if (std::getenv("DXE_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "hob list: %zu bytes, %zu SMBIOS records, %zu descriptors\n", listSize,
                 smbios.Records().size(), static_cast<size_t>(descriptors));
  // The table republished from the HOB stays for the OS: its runtime copy is the one allocation
  // the driver code keeps.
  void* table = frame.core.FindConfigurationTable(kFvDescriptorTableGuid);
  const bool republished = table != nullptr && table != published.get();
  frame.CheckClean(republished ? 1 : 0);
  return 0;
}
