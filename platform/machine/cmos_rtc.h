// The RTC and its 256 bytes of battery-backed CMOS RAM.
//
// Ports 0x70 (index) / 0x71 (data) reach bytes 0x00-0x7F; bit 7 of the byte written to 0x70 is
// the NMI-disable bit, not part of the index. Ports 0x72 (index) / 0x73 (data) reach bytes
// 0x80-0xFF; the index is sent without bit 7. The index ports are write-only, except that while
// bit 17 of the 32-bit register at 0xFDC431FC (the RTC index read-back enable) is set, a read of
// port 0x70 returns the last byte written to it, NMI bit included (and 0x72 likewise); otherwise
// they read 0xFF.
//
// Every port and register access is recorded in order, so that a test can check the exact
// sequence a driver used.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine/bus_device.h"

namespace emu {

inline constexpr uint16_t kCmosPortBase = 0x70;  // 0x70-0x73
inline constexpr uint16_t kCmosPortCount = 4;
inline constexpr uint64_t kRtcIndexReadBackAddress = 0xFDC431FC;
inline constexpr uint64_t kRtcIndexReadBackSize = 4;
inline constexpr uint32_t kRtcIndexReadBackEnable = 1u << 17;
inline constexpr uint8_t kCmosNmiDisable = 0x80;

enum class CmosAccessKind : uint8_t { kPortRead, kPortWrite, kRegisterRead, kRegisterWrite };

struct CmosAccess {
  CmosAccessKind kind = CmosAccessKind::kPortRead;
  uint64_t address = 0;  // the port (0x70-0x73) or the register's memory address
  uint8_t width = 0;     // bytes
  uint32_t value = 0;    // written, or returned
  bool operator==(const CmosAccess& other) const = default;
};

class CmosRtc : public IoDevice, public MmioDevice {
 public:
  CmosRtc();

  // Ports 0x70-0x73 (offset 0-3). A wider access covers consecutive ports, lowest byte first.
  uint32_t PortRead(uint16_t offset, unsigned width) override;
  void PortWrite(uint16_t offset, unsigned width, uint32_t value) override;
  // The read-back enable register (offset 0-3 of 0xFDC431FC).
  uint64_t MmioRead(uint64_t offset, unsigned width) override;
  void MmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

  // Index registers and the read-back enable to their power-on values. The RAM is battery-backed
  // and keeps its contents; ClearRam() is the battery removed.
  void Reset();
  void ClearRam();

  // Host side.
  uint8_t Byte(uint8_t index) const { return ram_[index]; }
  void SetByte(uint8_t index, uint8_t value) { ram_[index] = value; }
  uint8_t IndexRegister() const { return index_; }  // last byte written to port 0x70
  void SetIndexRegister(uint8_t value) { index_ = value; }
  uint8_t ExtendedIndexRegister() const { return extendedIndex_; }  // last byte written to 0x72
  uint32_t ReadBackRegister() const { return readBack_; }
  void SetReadBackRegister(uint32_t value) { readBack_ = value; }
  bool NmiDisabled() const { return (index_ & kCmosNmiDisable) != 0; }

  const std::vector<CmosAccess>& Accesses() const { return accesses_; }
  void ClearAccesses() { accesses_.clear(); }

  // Knob: the data ports answer 0xFF (a dead RTC well).
  void SetAnswerAllOnes(bool on) { allOnes_ = on; }

 private:
  uint8_t ReadPortByte(unsigned port);
  void WritePortByte(unsigned port, uint8_t value);

  std::array<uint8_t, 256> ram_{};
  uint8_t index_ = 0;
  uint8_t extendedIndex_ = 0;
  uint32_t readBack_ = 0;
  bool allOnes_ = false;
  std::vector<CmosAccess> accesses_;
};

}  // namespace emu
