#include "platform/machine/cmos_rtc.h"

namespace emu {
namespace {

// RTC registers the way a board leaves them: divider running (register A), 24-hour binary-coded
// time (register B), RAM valid (register D).
constexpr uint8_t kRtcRegisterA = 0x0A, kRtcRegisterB = 0x0B, kRtcRegisterD = 0x0D;
constexpr uint8_t kRegisterADivider32768Rate1024 = 0x26;  // 32.768 kHz time base, 976.5 us periodic rate
constexpr uint8_t kRegisterB24Hour = 0x02;
constexpr uint8_t kRegisterDValidRam = 0x80;

// The four ports as offsets from 0x70.
enum PortOffset : unsigned { kIndexPort = 0, kDataPort = 1, kExtendedIndexPort = 2, kExtendedDataPort = 3 };
// An index port carries seven bits of index; the extended bank is the upper 128 bytes.
constexpr uint8_t kIndexMask = 0x7F;
constexpr uint8_t kExtendedBank = 0x80;
constexpr uint8_t kFloatingBus = 0xFF;

}  // namespace

CmosRtc::CmosRtc() { ClearRam(); }

void CmosRtc::ClearRam() {
  ram_.fill(0);
  ram_[kRtcRegisterA] = kRegisterADivider32768Rate1024;
  ram_[kRtcRegisterB] = kRegisterB24Hour;
  ram_[kRtcRegisterD] = kRegisterDValidRam;
}

// Leaves the access log and the all-ones knob alone, as well as the RAM.
void CmosRtc::Reset() {
  index_ = 0;
  extendedIndex_ = 0;
  readBack_ = 0;
}

uint8_t CmosRtc::ReadPortByte(unsigned port) {
  const bool readBack = (readBack_ & kRtcIndexReadBackEnable) != 0;
  switch (port) {
    case kIndexPort: return readBack ? index_ : kFloatingBus;
    case kDataPort: return allOnes_ ? kFloatingBus : ram_[index_ & kIndexMask];
    case kExtendedIndexPort: return readBack ? extendedIndex_ : kFloatingBus;
    case kExtendedDataPort: return allOnes_ ? kFloatingBus : ram_[kExtendedBank | (extendedIndex_ & kIndexMask)];
    default: return kFloatingBus;
  }
}

void CmosRtc::WritePortByte(unsigned port, uint8_t value) {
  switch (port) {
    case kIndexPort: index_ = value; break;
    case kDataPort: ram_[index_ & kIndexMask] = value; break;
    case kExtendedIndexPort: extendedIndex_ = value; break;
    case kExtendedDataPort: ram_[kExtendedBank | (extendedIndex_ & kIndexMask)] = value; break;
    default: break;
  }
}

uint32_t CmosRtc::PortRead(uint16_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width && i < 4; ++i) value |= static_cast<uint32_t>(ReadPortByte(offset + i)) << (8 * i);
  accesses_.push_back(
      {CmosAccessKind::kPortRead, static_cast<uint64_t>(kCmosPortBase + offset), static_cast<uint8_t>(width), value});
  return value;
}

void CmosRtc::PortWrite(uint16_t offset, unsigned width, uint32_t value) {
  value = static_cast<uint32_t>(value & AllOnes(width));
  accesses_.push_back(
      {CmosAccessKind::kPortWrite, static_cast<uint64_t>(kCmosPortBase + offset), static_cast<uint8_t>(width), value});
  for (unsigned i = 0; i < width && i < 4; ++i) WritePortByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t CmosRtc::MmioRead(uint64_t offset, unsigned width) {
  uint32_t value = offset < 4 ? static_cast<uint32_t>((readBack_ >> (8 * offset)) & AllOnes(width)) : 0xFFFFFFFF;
  accesses_.push_back(
      {CmosAccessKind::kRegisterRead, kRtcIndexReadBackAddress + offset, static_cast<uint8_t>(width), value});
  return value;
}

void CmosRtc::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  value &= AllOnes(width);
  accesses_.push_back({CmosAccessKind::kRegisterWrite, kRtcIndexReadBackAddress + offset, static_cast<uint8_t>(width),
                       static_cast<uint32_t>(value)});
  for (unsigned i = 0; i < width && offset + i < 4; ++i) {
    const unsigned shift = 8 * static_cast<unsigned>(offset + i);
    readBack_ = (readBack_ & ~(0xFFu << shift)) | (static_cast<uint32_t>((value >> (8 * i)) & 0xFF) << shift);
  }
}

}  // namespace emu
