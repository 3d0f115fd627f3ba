/*
 * Maps port accesses, byte by byte, onto two index latches and 256 bytes of RAM, and memory
 * accesses onto the read-back register. A data port acts on the byte its latch currently selects,
 * so a driver has to write the index first. Each bus access adds one log entry whatever its width,
 * while the host-side accessors add none.
 */
#include "platform/machine/cmos_rtc.h"

namespace emu {
namespace {

// RTC registers the way a board leaves them: divider running (register A), 24-hour binary-coded
// time (register B), RAM valid (register D).
constexpr uint8_t kRtcRegisterA = 0x0A, kRtcRegisterB = 0x0B, kRtcRegisterD = 0x0D;

}  // namespace

CmosRtc::CmosRtc() { ClearRam(); }

void CmosRtc::ClearRam() {
  ram_.fill(0);
  ram_[kRtcRegisterA] = 0x26;
  ram_[kRtcRegisterB] = 0x02;
  ram_[kRtcRegisterD] = 0x80;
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
    case 0: return readBack ? index_ : 0xFF;
    // The mask drops the NMI bit, so index 0x8F reads byte 0x0F.
    case 1: return allOnes_ ? 0xFF : ram_[index_ & 0x7F];
    case 2: return readBack ? extendedIndex_ : 0xFF;
    // Index bit 7 makes no difference here: 0x05 and 0x85 both reach byte 0x85.
    case 3: return allOnes_ ? 0xFF : ram_[0x80 | (extendedIndex_ & 0x7F)];
    default: return 0xFF;
  }
}

void CmosRtc::WritePortByte(unsigned port, uint8_t value) {
  switch (port) {
    case 0: index_ = value; break;
    case 1: ram_[index_ & 0x7F] = value; break;
    case 2: extendedIndex_ = value; break;
    case 3: ram_[0x80 | (extendedIndex_ & 0x7F)] = value; break;
    default: break;
  }
}

uint32_t CmosRtc::PortRead(uint16_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width && i < 4; ++i) value |= static_cast<uint32_t>(ReadPortByte(offset + i)) << (8 * i);
  accesses_.push_back({CmosAccessKind::kPortRead, static_cast<uint64_t>(kCmosPortBase + offset),
                       static_cast<uint8_t>(width), value});
  return value;
}

void CmosRtc::PortWrite(uint16_t offset, unsigned width, uint32_t value) {
  value = static_cast<uint32_t>(value & AllOnes(width));
  accesses_.push_back({CmosAccessKind::kPortWrite, static_cast<uint64_t>(kCmosPortBase + offset),
                       static_cast<uint8_t>(width), value});
  // The order matters: a 16-bit write of 0x260A at offset 0 first latches index 0x0A, then stores
  // 0x26 in that byte.
  for (unsigned i = 0; i < width && i < 4; ++i) WritePortByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t CmosRtc::MmioRead(uint64_t offset, unsigned width) {
  uint32_t value = offset < 4 ? static_cast<uint32_t>((readBack_ >> (8 * offset)) & AllOnes(width)) : 0xFFFFFFFF;
  accesses_.push_back({CmosAccessKind::kRegisterRead, kRtcIndexReadBackAddress + offset,
                       static_cast<uint8_t>(width), value});
  return value;
}

void CmosRtc::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  value &= AllOnes(width);
  accesses_.push_back({CmosAccessKind::kRegisterWrite, kRtcIndexReadBackAddress + offset,
                       static_cast<uint8_t>(width), static_cast<uint32_t>(value)});
  for (unsigned i = 0; i < width && offset + i < 4; ++i) {
    const unsigned shift = 8 * static_cast<unsigned>(offset + i);
    // Replaces only the addressed byte: a one-byte write of 0x02 at offset 2 sets bit 17 and keeps
    // the other three bytes.
    readBack_ = (readBack_ & ~(0xFFu << shift)) | (static_cast<uint32_t>((value >> (8 * i)) & 0xFF) << shift);
  }
}

}  // namespace emu
