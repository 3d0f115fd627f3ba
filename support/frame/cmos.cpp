/*
 * Reads one CMOS byte by writing its index to one port and fetching the data from its partner,
 * with the port pair chosen by bank.
 */
#include "support/frame/cmos.h"

#include "support/hw.h"

UINT8 ReadCmos(UINT8 index) {
  const bool interruptsWereOn = (ReadFlags() & kFlagsInterruptEnable) != 0;
  InterruptsOff();
  UINT8 value;
  if (index < 0x80) {
    // The index port is write-only; read the NMI bit back through the platform controller.
    const UINT32 control = MmioRead32(kRtcIndexReadBackRegister);
    MmioWrite32(kRtcIndexReadBackRegister, control | kRtcIndexReadBackEnable);
    const UINT8 nmi = IoRead8(kCmosIndexPort) & kCmosNmiDisable;
    MmioWrite32(kRtcIndexReadBackRegister, MmioRead32(kRtcIndexReadBackRegister) & ~kRtcIndexReadBackEnable);
    // Bit 7 of this port also gates NMI, so the old setting is merged in: index 0x0A with NMI
    // disabled writes 0x8A.
    IoWrite8(kCmosIndexPort, static_cast<UINT8>((index & 0x7F) | nmi));
    value = IoRead8(kCmosDataPort);
  } else {
    IoWrite8(kCmosExtendedIndexPort, index & 0x7F);
    value = IoRead8(kCmosExtendedDataPort);
  }
  if (interruptsWereOn) InterruptsOn();
  return value;
}
