// The integrated LAN controller (PCI bus 0, device 31, function 6) and its PHY.
//
// Configuration space: an Ethernet function (class 02 00 00) whose BAR 0 maps a 128 KiB register
// window, a command register and a power-management control word at 0xCC (bits 0-1 = power
// state). The window decodes only while memory space is enabled and the function is in D0;
// otherwise it reads all ones.
//
// Window registers (32-bit):
//   0x00   CTRL: bits 16 and 17 put the PHY into reset while set
//   0x18   CTRL_EXT: bit 2 reads 1 once the PHY has come out of reset; bit 11 forces the
//          management interface out of its low-power mode
//   0x20   MDIC: management-data interface command; data 0-15, register 16-20, PHY 21-25,
//          opcode 26-27 (1 write, 2 read), bit 28 ready
//   0xF00  EXTCNF_CTRL: bit 5 software ownership of the PHY (reads back set once granted)
// Other offsets hold what is written.
//
// The PHY answers at addresses 1 and 2 (one register file); register 3 is its revision.
//
// Knobs for misbehaviour: the PHY does not answer at all, the interface sleeps until CTRL_EXT
// bit 11 is set, the revision reads 0 until the PHY has been reset, the reset never completes,
// ownership is never granted.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine/bus_device.h"
#include "platform/machine/pci_function.h"

namespace emu {

inline constexpr uint16_t kLanPowerControl = 0xCC;
inline constexpr uint64_t kLanWindowSize = 0x20000;
inline constexpr uint32_t kLanCtrl = 0x00;
inline constexpr uint32_t kLanCtrlExt = 0x18;
inline constexpr uint32_t kLanMdic = 0x20;
inline constexpr uint32_t kLanExtConfig = 0xF00;
inline constexpr uint32_t kLanCtrlPhyReset = (1u << 16) | (1u << 17);
inline constexpr uint32_t kLanCtrlExtPhyReady = 1u << 2;
inline constexpr uint32_t kLanCtrlExtForceSmbus = 1u << 11;
inline constexpr uint32_t kLanMdicReady = 1u << 28;
inline constexpr uint32_t kLanMdicError = 1u << 30;
inline constexpr uint32_t kLanSwOwnership = 1u << 5;

enum class LanPhyFault : uint8_t {
  kNone,
  kNoAnswer,                // the management interface never reports ready
  kAsleepUntilForced,       // commands complete only once CTRL_EXT bit 11 is set
  kRevisionZeroUntilReset,  // register 3 reads 0 until the PHY went through a reset
  kResetNeverCompletes,     // like the previous, and CTRL_EXT bit 2 never sets
  kNoOwnership,             // EXTCNF_CTRL bit 5 never reads back set
};

struct MdicTransaction {
  uint32_t command = 0;  // as written
  bool completed = false;
};

class LanController : public PciFunction {
 public:
  static constexpr unsigned kDefaultBusyReads = 2;
  static constexpr unsigned kResetReads = 3;  // CTRL_EXT reads until the PHY is out of reset

  LanController(uint16_t vendorId, uint16_t deviceId, uint32_t windowBase, uint16_t revision);

  void Reset() override;

  // The register window, for the machine to map at the BAR's address.
  MmioDevice& Window() { return window_; }
  uint32_t WindowBase() const { return windowBase_; }

  // Knobs and the PHY.
  void SetFault(LanPhyFault fault) { fault_ = fault; }
  void SetRevision(uint16_t revision) { revision_ = revision; }
  uint16_t PhyRegister(unsigned reg) const { return phy_[reg & 31]; }

  // Host view of the window and the log of management commands.
  uint32_t WindowRegister(uint32_t offset) const;
  const std::vector<MdicTransaction>& Transactions() const { return transactions_; }
  uint64_t WindowReads() const { return windowReads_; }

 private:
  class WindowDevice : public MmioDevice {
   public:
    explicit WindowDevice(LanController& lan) : lan_(lan) {}
    uint64_t MmioRead(uint64_t offset, unsigned width) override;
    void MmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

   private:
    LanController& lan_;
  };
  bool Decoding() const;
  uint32_t Read32(uint32_t offset);
  void Write32(uint32_t offset, uint32_t value);
  void StartMdic(uint32_t command);
  uint32_t PollMdic();
  void ResetWindow();

  WindowDevice window_{*this};
  uint32_t windowBase_;
  uint16_t revision_;
  LanPhyFault fault_ = LanPhyFault::kNone;
  std::vector<uint8_t> registers_;
  std::array<uint16_t, 32> phy_{};
  unsigned busyReads_ = 0;
  bool pending_ = false;
  bool phyWasReset_ = false;
  unsigned resetReads_ = 0;
  bool inReset_ = false;
  std::vector<MdicTransaction> transactions_;
  uint64_t windowReads_ = 0;
};

}  // namespace emu
