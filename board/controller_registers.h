// The platform controller's command mailbox and the table of controller registers handed to the
// platform data area for the board's ACPI code.
#pragma once

#include "support/uefi/base.h"
#include "support/board_memory_map.h"
#include "support/controller_mailbox_registers.h"

// The mailbox is polled every 10 microseconds, at most 100,001 times: about one second.
inline constexpr UINT64 kMailboxPollMicroseconds = 10;
inline constexpr UINT32 kMailboxMaxStalls = 100001;

// The table: groups of six consecutive registers at the start of each 0x30-byte block from 0x1000,
// eight groups in all (0x1000-0x1014 up to 0x1150-0x1164).
inline constexpr UINT32 kRegisterTableFirstOffset = 0x1000;
inline constexpr UINT32 kRegisterTableBlockSize = 0x30;
inline constexpr UINTN kRegisterTableGroupSize = 6;
inline constexpr UINTN kRegisterTableEntries = 48;
// The register offset that table entry `entry` holds.
constexpr UINT32 RegisterTableOffset(UINTN entry) {
  return static_cast<UINT32>(kRegisterTableFirstOffset + kRegisterTableBlockSize * (entry / kRegisterTableGroupSize) +
                             sizeof(UINT32) * (entry % kRegisterTableGroupSize));
}
static_assert(RegisterTableOffset(kRegisterTableEntries - 1) == 0x1164);

// The data area of the platform data-area protocol, kept once located.
extern UINT8* gPlatformDataArea;

// One mailbox transaction reading the controller register at `offset`: EFI_TIMEOUT when the
// mailbox stays busy, EFI_DEVICE_ERROR when it reports an error.
EFI_STATUS ReadControllerRegister(UINT32 offset, UINT32* value);

// Reads the 48 registers into a page of ACPI NVS memory below 4 GiB and stores its address in the
// data area; nothing is published when the protocol is missing or a read fails.
void PublishControllerRegisterTable();
