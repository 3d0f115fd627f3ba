// HOB list construction (see hob_list_builder.h).
#include "platform/core/hob_list_builder.h"

#include <cstring>
#include <stdexcept>

namespace emu {
namespace {

// Collects HOBs as raw bytes in the order they are added, then wraps them into a complete list at
// a memory address chosen by the caller. The typed add methods lay out a body and go through one
// append step, which writes the header and pads to the alignment; raw bytes go in untouched.
// Building puts the handoff HOB in front and the end HOB behind, and leaves the collected bytes
// unchanged, so one builder can build several lists.
constexpr size_t kHobAlignment = 8;
constexpr size_t kMaxHobLength = 0xFFF8;  // largest multiple of 8 in the 16-bit length field

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, while 16 stays 16.
constexpr size_t PadToHob(size_t n) { return (n + kHobAlignment - 1) & ~(kHobAlignment - 1); }

template <class T>
void PutAt(std::vector<uint8_t>& out, size_t offset, const T& value) {
  // Copying bytes avoids any alignment demand on the offset; the caller must have sized the vector
  // already.
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

}  // namespace

HobListBuilder& HobListBuilder::Append(UINT16 type, const void* body, size_t bodySize) {
  // Subtracting on the constant side keeps a huge bodySize from wrapping. Since the limit is
  // itself a multiple of 8, padding cannot push an accepted length past it.
  if (bodySize > kMaxHobLength - sizeof(EFI_HOB_GENERIC_HEADER))
    throw std::length_error("HOB longer than its 16-bit length field allows");
  // The header records the padded length, so a reader stepping by it lands on the next HOB. A
  // 20-byte body gives 8 + 20 = 28, stored as 32 with four zero bytes at the end.
  const size_t length = PadToHob(sizeof(EFI_HOB_GENERIC_HEADER) + bodySize);
  const size_t at = body_.size();
  body_.resize(at + length, 0);
  EFI_HOB_GENERIC_HEADER header{type, static_cast<UINT16>(length), 0};
  PutAt(body_, at, header);
  if (bodySize != 0) std::memcpy(body_.data() + at + sizeof(header), body, bodySize);
  return *this;
}

HobListBuilder& HobListBuilder::AddGuid(const EFI_GUID& name, const void* data, size_t size) {
  // Checked before the sum below, which could otherwise wrap and give too small a vector.
  if (size > kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE))
    throw std::length_error("GUID HOB data longer than its 16-bit length field allows");
  std::vector<uint8_t> body(sizeof(EFI_GUID) + size);
  std::memcpy(body.data(), &name, sizeof(EFI_GUID));
  if (size != 0) std::memcpy(body.data() + sizeof(EFI_GUID), data, size);
  return Append(EFI_HOB_TYPE_GUID_EXTENSION, body.data(), body.size());
}

HobListBuilder& HobListBuilder::AddFv(UINT64 base, UINT64 length) {
  EFI_HOB_FIRMWARE_VOLUME hob{};
  hob.BaseAddress = base;
  hob.Length = length;
  // Append writes its own header, so only the part of the structure behind the header is passed.
  return Append(EFI_HOB_TYPE_FV, reinterpret_cast<const uint8_t*>(&hob) + sizeof(hob.Header),
                sizeof(hob) - sizeof(hob.Header));
}

HobListBuilder& HobListBuilder::AddFv2(UINT64 base, UINT64 length, const EFI_GUID& fvName, const EFI_GUID& fileName) {
  EFI_HOB_FIRMWARE_VOLUME2 hob{};
  hob.BaseAddress = base;
  hob.Length = length;
  hob.FvName = fvName;
  hob.FileName = fileName;
  return Append(EFI_HOB_TYPE_FV2, reinterpret_cast<const uint8_t*>(&hob) + sizeof(hob.Header),
                sizeof(hob) - sizeof(hob.Header));
}

HobListBuilder& HobListBuilder::AddFv3(UINT64 base, UINT64 length, UINT32 authStatus, bool extracted,
                                       const EFI_GUID& fvName, const EFI_GUID& fileName) {
  EFI_HOB_FIRMWARE_VOLUME3 hob;
  // Initialising with {} would not guarantee zero padding bytes.
  std::memset(&hob, 0, sizeof(hob));  // the padding behind ExtractedFv is part of the image
  hob.BaseAddress = base;
  hob.Length = length;
  hob.AuthenticationStatus = authStatus;
  hob.ExtractedFv = extracted ? kTrue : kFalse;
  hob.FvName = fvName;
  hob.FileName = fileName;
  return Append(EFI_HOB_TYPE_FV3, reinterpret_cast<const uint8_t*>(&hob) + sizeof(hob.Header),
                sizeof(hob) - sizeof(hob.Header));
}

HobListBuilder& HobListBuilder::AddRaw(UINT16 type, const void* body, size_t bodySize) {
  return Append(type, body, bodySize);
}

// No header, padding or length check is added: the bytes must form whole HOBs with a total size
// that is a multiple of 8, or whatever follows, the end HOB included, is misplaced.
HobListBuilder& HobListBuilder::AddRawBytes(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (size != 0) body_.insert(body_.end(), p, p + size);
  return *this;
}

HobListBuilder& HobListBuilder::SetBootMode(UINT32 bootMode) {
  bootMode_ = bootMode;
  return *this;
}

size_t HobListBuilder::Size() const {
  return sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + body_.size() + sizeof(EFI_HOB_GENERIC_HEADER);
}

void* HobListBuilder::Build(std::function<void*(size_t)> place) const {
  const size_t size = Size();
  void* memory = place(size);
  if (memory == nullptr) return nullptr;
  if (reinterpret_cast<uintptr_t>(memory) % kHobAlignment != 0)
    throw std::invalid_argument("HOB list memory must be 8-byte aligned");
  const auto base = static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(memory));
  const size_t endHobOffset = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + body_.size();

  std::vector<uint8_t> image(size, 0);
  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, static_cast<UINT16>(sizeof(phit)), 0};
  phit.Version = kHobHandoffTableVersion;
  phit.BootMode = bootMode_;
  phit.EfiMemoryBottom = base;
  phit.EfiMemoryTop = base + size;
  phit.EfiFreeMemoryBottom = base + size;
  phit.EfiFreeMemoryTop = base + size;
  phit.EfiEndOfHobList = base + endHobOffset;
  PutAt(image, 0, phit);
  if (!body_.empty()) std::memcpy(image.data() + sizeof(phit), body_.data(), body_.size());
  const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, static_cast<UINT16>(sizeof(EFI_HOB_GENERIC_HEADER)),
                                   0};
  PutAt(image, endHobOffset, end);
  std::memcpy(memory, image.data(), size);
  return memory;
}

}  // namespace emu
