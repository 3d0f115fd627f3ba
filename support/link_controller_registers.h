// A PCI Express root port's registers that bring up the link to a discrete link controller, and
// the controller's configuration-space mailbox. The driver that reads the controller's security
// level and the emulated root port and controller both name these from here.
#pragma once

#include <stdint.h>

// Root port (type 1 configuration header and the port's own registers).
inline constexpr uint16_t kBridgeSecondaryBus = 0x19;
inline constexpr uint16_t kBridgeSubordinateBus = 0x1A;
inline constexpr uint16_t kRootPortLinkControl = 0xB0;
inline constexpr uint8_t kLinkControlDisable = 1u << 4;
inline constexpr uint16_t kRootPortLinkTraining = 0x11A;
inline constexpr uint8_t kLinkTrainingActive = 1u << 1;  // the link is still training
inline constexpr uint16_t kRootPortLinkEnable = 0x508;
inline constexpr uint8_t kLinkEnableStart = 1u << 1;  // start the link
inline constexpr uint16_t kRootPortVendorControl = 0xC20;
inline constexpr uint8_t kVendorControlBit4 = 1u << 4;
inline constexpr uint8_t kVendorControlBit5 = 1u << 5;
inline constexpr uint16_t kRootPortVendorControl2 = 0xC38;
inline constexpr uint8_t kVendorControl2Bit3 = 1u << 3;

// The controller's mailbox: a command written to kLinkMailboxCommand is answered in
// kLinkMailboxStatus after a while, with the done bit set and the reply byte in bits 8-15.
inline constexpr uint16_t kLinkMailboxStatus = 0x548;
inline constexpr uint16_t kLinkMailboxCommand = 0x54C;
inline constexpr uint32_t kLinkCommandSecurityLevel = 0x13;
inline constexpr uint32_t kLinkMailboxDone = 1u << 0;
inline constexpr uint32_t kLinkMailboxReplyShift = 8;
