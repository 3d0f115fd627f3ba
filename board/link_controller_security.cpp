// The discrete link controllers: each enabled one is reached through its root port (given a
// temporary bus number, and for a processor port its link re-enabled, when needed) and asked
// through its configuration-space mailbox for its security level.
#include "board/link_controller_security.h"

#include "support/debug_trace.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/pci_express.h"
#include "support/frame/pm_timer.h"
#include "support/hw.h"
#include "support/board_memory_map.h"
#include "support/link_controller_registers.h"

namespace {

constexpr UINT16 kPostCodeLinkQueryStart = 0x7680;
constexpr UINT16 kPostCodeLinkQueryEnd = 0x7681;

// Configuration registers.
constexpr UINT64 kPciDeviceIdRegister = 0x02;

// Lent to a root port whose secondary bus number is still 0, and taken back after its query, so
// the same number serves each controller in turn.
constexpr UINT8 kTemporaryBus = 0x3F;
constexpr UINT16 kNoDevice = 0xFFFF;
constexpr UINT32 kNotResponding = 0xFFFFFFFF;
constexpr UINTN kTrainingPolls = 16;
constexpr UINTN kTrainingStallMicroseconds = 2000;
// 500 polls of 1000 microseconds give an absent controller about half a second to show its device
// ID.
constexpr UINTN kPresencePolls = 500;
constexpr UINTN kPresenceStallMicroseconds = 1000;
// 5000 polls of 1000 microseconds bound one wait to about five seconds; a query waits twice, once
// for the reply and once for the mailbox to go idle.
constexpr UINTN kMailboxPolls = 5000;
constexpr UINT64 kMailboxStallMicroseconds = 1000;

// Processor identification.
constexpr UINT32 kCpuidSignatureMask = 0x0FFF0FF0;
constexpr UINT32 kCpuidFamilyA = 0x000906A0;
constexpr UINT32 kCpuidFamilyB = 0x000B06E0;
constexpr UINT16 kFamilyAFullIds[] = {0x4601, 0x4609, 0x4619, 0x4621, 0x4629, 0x4641, 0x4645, 0x4649, 0x4659, 0x4661};
constexpr UINT16 kFamilyASinglePortIds[] = {0x4602, 0x460A, 0x4614, 0x4617, 0x461A, 0x461B, 0x461C, 0x4622};
// Overlaps the family A list but is not the same: 0x4618 counts only together with the family B
// signature.
constexpr UINT16 kFamilyBSinglePortIds[] = {0x4614, 0x4617, 0x4618, 0x461B, 0x461C};

// Platform controller identification (0:31.0).
constexpr UINT16 kPlatformControllerIdMask = 0xFFE0;
// The mask drops the low five bits, so this stands for the IDs 0x5180 to 0x519F.
constexpr UINT16 kPlatformController12PortsId = 0x5180;
constexpr UINT16 kPlatformController28PortsId = 0x7A80;

// Processor root ports by index: device and function.
constexpr UINT8 kProcessorPorts[][2] = {{6, 0}, {1, 0}, {6, 2}};
constexpr UINTN kProcessorPortCountFull = 3;
constexpr UINTN kProcessorPortCountSingle = 1;

// Platform-controller root ports: four per group, each group a PCI device and a sideband port
// whose register at offset 0 gives the function of each of the group's ports, four bits each.
struct RootPortGroup {
  UINT8 device;
  UINT8 sidebandPort;
};
// The order matters: a port's index divided by four selects the entry. Two neighbouring groups
// share a device and differ in their sideband port.
constexpr RootPortGroup kPlatformControllerGroups[] = {{28, 0x80}, {28, 0x81}, {29, 0x82},
                                                       {29, 0x83}, {27, 0x84}, {27, 0x85}};
constexpr UINTN kPortsPerGroup = 4;
constexpr UINTN kPlatformControllerPortCount12 = 12;
constexpr UINTN kPlatformControllerPortCount28 = 28;
constexpr UINT64 kSidebandPortStride = 0x10000;

constexpr UINT16 kRecognisedControllerIds[] = {0x1133, 0x1136, 0x1576, 0x1578, 0x15C0, 0x15D3, 0x15DA, 0x15E7, 0x15EA};

// Holds the variant once it is recognised. An unrecognised ID leaves it unknown, so the next call
// reads the register again.
UINT8 gPlatformControllerVariant = kPlatformControllerVariantUnknown;

template <UINTN N>
bool Contains(const UINT16 (&ids)[N], UINT16 id) {
  for (UINT16 candidate : ids)
    if (candidate == id) return true;
  return false;
}

UINT64 Config(UINT8 bus, UINT8 device, UINT8 function, UINT64 reg) {
  return kPciExpressWindowBase + PciExpressAddress(0, bus, device, function, reg);
}

// A read-modify-write that keeps the register's other bits.
void ClearBits8(UINT64 address, UINT8 bits) { MmioWrite8(address, MmioRead8(address) & static_cast<UINT8>(~bits)); }
void SetBits8(UINT64 address, UINT8 bits) { MmioWrite8(address, MmioRead8(address) | bits); }

// A processor root port whose link the earlier phase left disabled: its link is enabled again
// and given up to 32 ms to train.
void ReenableProcessorLink(UINT8 device, UINT8 function) {
  // A link that is not disabled is left untouched, so a working one is not trained again.
  if ((MmioRead8(Config(0, device, function, kRootPortLinkControl)) & kLinkControlDisable) == 0) return;
  ClearBits8(Config(0, device, function, kRootPortVendorControl), kVendorControlBit4);
  ClearBits8(Config(0, device, function, kRootPortVendorControl), kVendorControlBit5);
  ClearBits8(Config(0, device, function, kRootPortVendorControl2), kVendorControl2Bit3);
  ClearBits8(Config(0, device, function, kRootPortLinkControl), kLinkControlDisable);
  SetBits8(Config(0, device, function, kRootPortLinkEnable), kLinkEnableStart);
  // Running out of polls is not reported; the device ID poll in QueryController then decides
  // whether a controller is there.
  for (UINTN i = 0; i < kTrainingPolls; ++i) {
    if ((MmioRead8(Config(0, device, function, kRootPortLinkTraining)) & kLinkTrainingActive) == 0) break;
    gBootServices->Stall(kTrainingStallMicroseconds);
  }
}

// One controller behind the root port at 0:device.function; `result` keeps its value unless a
// recognised controller is found there.
void QueryController(UINT8 device, UINT8 function, bool processorPort, UINT8* result) {
  const UINT64 secondary = Config(0, device, function, kBridgeSecondaryBus);
  const UINT64 subordinate = Config(0, device, function, kBridgeSubordinateBus);
  // A secondary bus of 0 means the bridge has no bus number yet, so configuration accesses could
  // not reach the device behind it.
  UINT8 bus = MmioRead8(secondary);
  const bool temporaryBus = bus == 0;
  if (temporaryBus) {
    MmioWrite8(secondary, kTemporaryBus);
    // Both ends of the bridge's bus range are set, so it forwards exactly bus 0x3F; with the
    // subordinate number left at 0 the range would be empty.
    MmioWrite8(subordinate, kTemporaryBus);
    bus = kTemporaryBus;
  }
  if (processorPort) ReenableProcessorLink(device, function);

  // An absent device reads as all ones. The first read comes before any stall, so a controller
  // that is already present costs no delay.
  UINT16 id = MmioRead16(Config(bus, 0, 0, kPciDeviceIdRegister));
  for (UINTN i = 0; id == kNoDevice && i < kPresencePolls; ++i) {
    gBootServices->Stall(kPresenceStallMicroseconds);
    id = MmioRead16(Config(bus, 0, 0, kPciDeviceIdRegister));
  }

  // The mailbox registers are written only on a listed device ID; any other device is left alone
  // and `result` is unchanged.
  if (Contains(kRecognisedControllerIds, id)) {
    ReportPostCode(kPostCodeLinkQueryStart);
    // Built without the window base, unlike the Config() addresses, because WaitMailboxDone adds
    // the base itself.
    const UINT64 status = PciExpressAddress(0, bus, 0, 0, kLinkMailboxStatus);
    MmioWrite32(Config(bus, 0, 0, kLinkMailboxCommand), kLinkCommandSecurityLevel);
    UINT32 last = 0;
    *result = WaitMailboxDone(status, 1, &last) ? static_cast<UINT8>(last >> kLinkMailboxReplyShift)
                                                : kLinkSecurityLevelUnknown;
    // Withdrawing the command and waiting for the done bit to drop leaves the mailbox idle, so a
    // later query cannot take this reply for its own.
    MmioWrite32(Config(bus, 0, 0, kLinkMailboxCommand), 0);
    WaitMailboxDone(status, 0, &last);  // outcome not needed: the command is cleared either way
    ReportPostCode(kPostCodeLinkQueryEnd);
  }

  // Must follow the last mailbox access, which still needs the bus number. It also frees 0x3F
  // before the next root port may borrow it.
  if (temporaryBus) {
    MmioWrite8(secondary, 0);
    MmioWrite8(subordinate, 0);
  }
}

}  // namespace

UINT8 GetProcessorVariant() {
  UINT32 eax = 0;
  ReadCpuid(1, &eax, nullptr, nullptr, nullptr);
  // For example, 0x000906A3 becomes 0x000906A0 and matches family A.
  const UINT32 signature = eax & kCpuidSignatureMask;
  const UINT16 hostBridge = MmioRead16(Config(0, 0, 0, kPciDeviceIdRegister));
  if (signature == kCpuidFamilyA) {
    if (Contains(kFamilyAFullIds, hostBridge)) return kProcessorVariantFull;
    if (Contains(kFamilyASinglePortIds, hostBridge)) return kProcessorVariantSinglePort;
  } else if (signature == kCpuidFamilyB && Contains(kFamilyBSinglePortIds, hostBridge)) {
    return kProcessorVariantSinglePort;
  }
  // Also reached when the signature is known but the host bridge ID is not listed.
  // GetProcessorRootPort gives this variant the full three ports.
  return kProcessorVariantOther;
}

UINT8 GetPlatformControllerVariant() {
  if (gPlatformControllerVariant != kPlatformControllerVariantUnknown) return gPlatformControllerVariant;
  const UINT16 id = MmioRead16(Config(0, 31, 0, kPciDeviceIdRegister)) & kPlatformControllerIdMask;
  if (id == kPlatformController12PortsId)
    gPlatformControllerVariant = kPlatformControllerVariant12Ports;
  else if (id == kPlatformController28PortsId)
    gPlatformControllerVariant = kPlatformControllerVariant28Ports;
  return gPlatformControllerVariant;
}

EFI_STATUS GetProcessorRootPort(UINTN index, UINT8* device, UINT8* function) {
  const UINTN count =
      GetProcessorVariant() == kProcessorVariantSinglePort ? kProcessorPortCountSingle : kProcessorPortCountFull;
  if (index >= count) return EFI_INVALID_PARAMETER;
  *device = kProcessorPorts[index][0];
  *function = kProcessorPorts[index][1];
  return EFI_SUCCESS;
}

EFI_STATUS GetPlatformControllerRootPort(UINTN index, UINT8* device, UINT8* function) {
  const UINT8 variant = GetPlatformControllerVariant();
  UINTN count = 0;
  if (variant == kPlatformControllerVariant12Ports)
    count = kPlatformControllerPortCount12;
  else if (variant == kPlatformControllerVariant28Ports)
    count = kPlatformControllerPortCount28;
  if (index >= count) return EFI_INVALID_PARAMETER;
  const UINTN group = index / kPortsPerGroup;
  // The 28-port variant counts ports its group table does not place (25-28): no such port here.
  if (group >= sizeof kPlatformControllerGroups / sizeof kPlatformControllerGroups[0]) return EFI_INVALID_PARAMETER;
  const UINT32 map = MmioRead32(kSidebandBase + kPlatformControllerGroups[group].sidebandPort * kSidebandPortStride);
  *device = kPlatformControllerGroups[group].device;
  *function = static_cast<UINT8>((map >> (4 * (index - kPortsPerGroup * group))) & 7);
  return EFI_SUCCESS;
}

BOOLEAN WaitMailboxDone(UINT64 address, BOOLEAN wanted, UINT32* last) {
  const UINT64 mmio = kPciExpressWindowBase + address;
  for (UINTN i = 0; i < kMailboxPolls; ++i) {
    const UINT32 value = MmioRead32(mmio);
    *last = value;
    // Must come before the done test: all ones has the done bit set too, so a device that stopped
    // responding would pass as finished.
    if (value == kNotResponding) return 0;
    if ((value & kLinkMailboxDone) == (wanted ? kLinkMailboxDone : 0)) return 1;
    StallMicroseconds(kMailboxStallMicroseconds);
  }
  return 0;
}

UINT8 QueryLinkControllerSecurity(const UINT8 enables[kDiscreteControllerCount]) {
  const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kDiscreteControllerHobGuid);
  if (hob == nullptr) return kLinkSecurityLevelUnknown;
  const UINT8* data = static_cast<const UINT8*>(GuidHobData(hob));
  const UINTN dataSize = GuidHobDataSize(hob);
  UINT8 result = kLinkSecurityLevelUnknown;
  for (UINTN i = 0; i < kDiscreteControllerCount; ++i) {
    if (enables[i] != kDiscreteControllerEnabled) continue;
    const UINTN entry = kDiscreteControllerEntriesOffset + kDiscreteControllerEntrySize * i;
    // An entry the HOB does not hold up to its port number describes no port.
    if (entry + kDiscreteControllerPortOffset >= dataSize) continue;
    const UINT8 kind = data[entry + kDiscreteControllerKindOffset];
    const UINT8 number = data[entry + kDiscreteControllerPortOffset];
    if (number == 0) continue;  // numbers count from 1
    UINT8 device = 0, function = 0;
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    if (kind == kRootPortKindProcessor)
      status = GetProcessorRootPort(number - 1u, &device, &function);
    else if (kind == kRootPortKindPlatformController)
      status = GetPlatformControllerRootPort(number - 1u, &device, &function);
    if (EFI_ERROR(status)) continue;
    QueryController(device, function, kind == kRootPortKindProcessor, &result);
  }
  return result;
}
