// The integrated LAN PHY: whether the board has one, and the sequence that reads its revision
// register over the LAN controller's management-data interface (software ownership of the PHY,
// the interface's low-power exit, the configuration page, and a PHY reset when the revision reads
// zero).
#include "board/smbios/lan_phy_sequence.h"

#include "support/board_memory_map.h"
#include "support/frame/pci_express.h"
#include "support/frame/pm_timer.h"
#include "support/hw.h"

namespace {

// Platform controller, bus 0 device 31 function 0: its device ID tells the controller variant.
inline constexpr UINT64 kPlatformControllerDeviceId = PciExpressAddress(0, 0, 31, 0, 0x02);
inline constexpr UINT16 kControllerWithoutLanPhy[] = {0x5186, 0x5187};
// Bit 0 set: the integrated LAN is disabled.
inline constexpr UINT32 kLanDisabled = 1u << 0;
// Bus 0 device 31 function 5: offset 0x60 of its memory window reads 0x7FFF when the LAN region
// of the flash descriptor is absent.
inline constexpr UINT64 kFunction5Bar = PciExpressAddress(0, 0, 31, 5, 0x10);
inline constexpr UINT32 kFunction5WindowMask = ~0xFFFu;
inline constexpr UINT64 kFunction5LanRegion = 0x60;
inline constexpr UINT32 kLanRegionAbsent = 0x7FFF;

// The integrated LAN controller, bus 0 device 31 function 6.
inline constexpr UINT64 kLanConfig = PciExpressAddress(0, 0, 31, 6, 0);
inline constexpr UINT64 kLanCommand = 0x04;  // u8 of the command register
inline constexpr UINT64 kLanSubClass = 0x0A;
inline constexpr UINT64 kLanBaseClass = 0x0B;
inline constexpr UINT64 kLanBar = 0x10;
inline constexpr UINT64 kLanPowerControl = 0xCC;  // u16, bits 0-1 = power state
inline constexpr UINT8 kClassNetwork = 0x02;
inline constexpr UINT8 kSubClassEthernet = 0x00;
inline constexpr UINT8 kCommandMemorySpace = 0x02;
inline constexpr UINT16 kPowerStateMask = 0x0003;
inline constexpr UINT32 kLanWindowMask = ~0x1FFFFu;  // 128 KiB window

// Registers of the LAN controller's memory window.
inline constexpr UINT64 kLanCtrl = 0x00;
inline constexpr UINT32 kCtrlPhyReset = 1u << 16;  // set and cleared around the recovery step
inline constexpr UINT32 kCtrlPhyPowerDown = 1u << 17;
inline constexpr UINT64 kLanCtrlExt = 0x18;
inline constexpr UINT32 kCtrlExtPhyReady = 1u << 2;     // awaited in the recovery step
inline constexpr UINT32 kCtrlExtForceSmbus = 1u << 11;  // set after a first interface time-out
inline constexpr UINT64 kLanMdic = 0x20;
inline constexpr UINT32 kMdicReady = 1u << 28;
inline constexpr UINT32 kMdicDataMask = 0xFFFF;
inline constexpr UINT64 kLanExtConfig = 0xF00;
inline constexpr UINT32 kExtConfigSwOwnership = 1u << 5;

// Management-data interface commands: data 0-15, register 16-20, PHY 21-25, opcode 26-27.
inline constexpr UINT32 kMdicSelectPage = 0x043F6020;    // write 0x6020 to register 31 of PHY 1
inline constexpr UINT32 kMdicEnterConfig = 0x04302580;   // write 0x2580 to register 16 of PHY 1
inline constexpr UINT32 kMdicReadRevision = 0x08430000;  // read register 3 of PHY 2
inline constexpr UINT32 kMdicLeaveConfig = 0x04302180;   // write 0x2180 to register 16 of PHY 1

inline constexpr UINTN kPollLimit = 4000;
inline constexpr UINT64 kPollStallUs = 50;
inline constexpr UINT64 kPhySettleUs = 4000;
inline constexpr UINTN kPhyReadyPolls = 101;
inline constexpr UINTN kRevisionRetries = 100;
inline constexpr UINT64 kRecoveryStallUs = 1000;

UINT8 ConfigRead8(UINT64 address) {
  UINT8 v = 0;
  ReadPciExpressBuffer(address, sizeof v, &v);
  return v;
}
UINT16 ConfigRead16(UINT64 address) {
  UINT16 v = 0;
  ReadPciExpressBuffer(address, sizeof v, &v);
  return v;
}
UINT32 ConfigRead32(UINT64 address) {
  UINT32 v = 0;
  ReadPciExpressBuffer(address, sizeof v, &v);
  return v;
}
void ConfigWrite8(UINT64 address, UINT8 value) { MmioWrite8(kPciExpressWindowBase + address, value); }
void ConfigWrite16(UINT64 address, UINT16 value) { MmioWrite16(kPciExpressWindowBase + address, value); }

void SetBits(UINT64 address, UINT32 bits) { MmioWrite32(address, MmioRead32(address) | bits); }
void ClearBits(UINT64 address, UINT32 bits) { MmioWrite32(address, MmioRead32(address) & ~bits); }

// Reads the command register until it reports ready; the last value read goes to *value.
EFI_STATUS WaitMdicReady(UINT64 base, UINT32* value) {
  for (UINTN i = 0; i < kPollLimit; ++i) {
    const UINT32 v = MmioRead32(base + kLanMdic);
    if ((v & kMdicReady) != 0) {
      if (value != nullptr) *value = v;
      return EFI_SUCCESS;
    }
    StallMicroseconds(kPollStallUs);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS MdicCommand(UINT64 base, UINT32 command, UINT32* value) {
  MmioWrite32(base + kLanMdic, command);
  return WaitMdicReady(base, value);
}

// Reads the PHY revision register; *revision is set only when the read completes.
EFI_STATUS MdicReadRevision(UINT64 base, UINT16* revision) {
  UINT32 value = 0;
  const EFI_STATUS status = MdicCommand(base, kMdicReadRevision, &value);
  if (!EFI_ERROR(status)) *revision = static_cast<UINT16>(value & kMdicDataMask);
  return status;
}

// The PHY sequence on the controller's window at `base`. Software ownership of the PHY is taken
// first and released on every path after it was obtained.
EFI_STATUS RunPhySequence(UINT64 base, UINT16* revision) {
  if ((base & ~0xFFFull) == 0) return EFI_INVALID_PARAMETER;

  SetBits(base + kLanExtConfig, kExtConfigSwOwnership);
  bool owned = false;
  for (UINTN i = 0; i < kPollLimit; ++i) {
    if ((MmioRead32(base + kLanExtConfig) & kExtConfigSwOwnership) != 0) {
      owned = true;
      break;
    }
    StallMicroseconds(kPollStallUs);
  }
  if (!owned) return EFI_TIMEOUT;

  EFI_STATUS status = MdicCommand(base, kMdicSelectPage, nullptr);
  if (status == EFI_TIMEOUT) {
    // The interface may still be in its low-power mode: force it out and try once more.
    SetBits(base + kLanCtrlExt, kCtrlExtForceSmbus);
    status = MdicCommand(base, kMdicSelectPage, nullptr);
    if (EFI_ERROR(status)) status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(status)) {
    StallMicroseconds(kPhySettleUs);
    status = MdicCommand(base, kMdicEnterConfig, nullptr);
  }
  if (!EFI_ERROR(status)) {
    UINT16 value = 0;
    bool lastTimedOut = MdicReadRevision(base, &value) == EFI_TIMEOUT;
    if (value == 0) {
      // No revision: reset the PHY, unless a reset is already under way.
      if ((MmioRead32(base + kLanCtrl) & (kCtrlPhyReset | kCtrlPhyPowerDown)) != 0) {
        status = EFI_DEVICE_ERROR;
      } else {
        SetBits(base + kLanCtrl, kCtrlPhyReset);
        SetBits(base + kLanCtrl, kCtrlPhyPowerDown);
        bool ready = false;
        for (UINTN i = 0; i < kPhyReadyPolls; ++i) {
          if ((MmioRead32(base + kLanCtrlExt) & kCtrlExtPhyReady) != 0) {
            ready = true;
            break;
          }
          StallMicroseconds(kRecoveryStallUs);
        }
        if (ready) {
          lastTimedOut = MdicReadRevision(base, &value) == EFI_TIMEOUT;
          for (UINTN i = 0; i < kRevisionRetries && value == 0; ++i) {
            lastTimedOut = MdicReadRevision(base, &value) == EFI_TIMEOUT;
            if (lastTimedOut) break;
            StallMicroseconds(kRecoveryStallUs);
          }
        }
        ClearBits(base + kLanCtrl, kCtrlPhyPowerDown);
        ClearBits(base + kLanCtrl, kCtrlPhyReset);
        if (lastTimedOut) status = EFI_TIMEOUT;
      }
    }
    *revision = value;
    if (!EFI_ERROR(status)) status = MdicCommand(base, kMdicLeaveConfig, nullptr);
  }

  ClearBits(base + kLanExtConfig, kExtConfigSwOwnership);
  return status;
}

}  // namespace

// Bit 0 of the presence register, the controller variant and the flash descriptor's LAN region
// all say whether the board has the integrated LAN PHY.
bool LanPhyFitted() {
  const UINT16 deviceId = ConfigRead16(kPlatformControllerDeviceId);
  for (UINT16 id : kControllerWithoutLanPhy)
    if (deviceId == id) return false;
  if ((MmioRead32(kLanPresenceRegister) & kLanDisabled) != 0) return false;
  const UINT32 bar = ConfigRead32(kFunction5Bar);
  // A function that is not there (all ones) or whose window is not assigned has no register to
  // read; nothing is read at such an address and the PHY is left alone.
  if (bar == 0xFFFFFFFF || (bar & kFunction5WindowMask) == 0) return false;
  return MmioRead32((bar & kFunction5WindowMask) + kFunction5LanRegion) != kLanRegionAbsent;
}

EFI_STATUS ReadLanPhyRevision(UINT16* revision) {
  *revision = 0;
  if (ConfigRead32(kLanConfig) == 0xFFFFFFFF) return EFI_NOT_FOUND;
  if (ConfigRead8(kLanConfig + kLanBaseClass) != kClassNetwork ||
      ConfigRead8(kLanConfig + kLanSubClass) != kSubClassEthernet)
    return EFI_DEVICE_ERROR;

  // Full power for the register accesses.
  const UINT16 powerControl = ConfigRead16(kLanConfig + kLanPowerControl);
  ConfigWrite16(kLanConfig + kLanPowerControl, powerControl & ~kPowerStateMask);
  const UINT32 bar = ConfigRead32(kLanConfig + kLanBar);
  if ((bar & kLanWindowMask) == 0) {
    ConfigWrite16(kLanConfig + kLanPowerControl, powerControl);
    return EFI_DEVICE_ERROR;
  }
  const UINT8 command = ConfigRead8(kLanConfig + kLanCommand);
  ConfigWrite8(kLanConfig + kLanCommand, kCommandMemorySpace);

  const EFI_STATUS status = RunPhySequence(bar & kLanWindowMask, revision);

  ConfigWrite8(kLanConfig + kLanCommand, command);
  ConfigWrite16(kLanConfig + kLanPowerControl, powerControl);
  return status;
}
