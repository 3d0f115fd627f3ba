// EFI_S3_SAVE_STATE_PROTOCOL (PI): records operations in the S3 boot script, which the firmware
// replays on resume from S3 before it hands control back to the operating system.
#pragma once

#include "support/uefi/guid.h"

// Opcodes of the boot script (the first argument after This of Write and Insert).
inline constexpr UINTN EFI_BOOT_SCRIPT_IO_WRITE_OPCODE = 0x00;
inline constexpr UINTN EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE = 0x01;
inline constexpr UINTN EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
inline constexpr UINTN EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE = 0x03;
inline constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE = 0x04;
inline constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE = 0x05;
inline constexpr UINTN EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE = 0x06;
inline constexpr UINTN EFI_BOOT_SCRIPT_STALL_OPCODE = 0x07;
inline constexpr UINTN EFI_BOOT_SCRIPT_DISPATCH_OPCODE = 0x08;

// Width of each access of an entry; the *Fifo and *Fill widths keep or repeat the address.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8 = 0,
  EfiBootScriptWidthUint16 = 1,
  EfiBootScriptWidthUint32 = 2,
  EfiBootScriptWidthUint64 = 3,
  EfiBootScriptWidthFifoUint8 = 4,
  EfiBootScriptWidthFifoUint16 = 5,
  EfiBootScriptWidthFifoUint32 = 6,
  EfiBootScriptWidthFifoUint64 = 7,
  EfiBootScriptWidthFillUint8 = 8,
  EfiBootScriptWidthFillUint16 = 9,
  EfiBootScriptWidthFillUint32 = 10,
  EfiBootScriptWidthFillUint64 = 11,
  EfiBootScriptWidthMaximum = 12,
};
static_assert(sizeof(EFI_BOOT_SCRIPT_WIDTH) == 4);

struct EFI_S3_SAVE_STATE_PROTOCOL;

// Write (This, OpCode, ...): appends an entry; the arguments after OpCode depend on the opcode
// (for an I/O write: EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID* Buffer).
using EFI_S3_SAVE_STATE_WRITE = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN OpCode, ...);
// Insert (This, BeforeOrAfter, Position, OpCode, ...): places an entry relative to another.
using EFI_S3_SAVE_STATE_INSERT = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                                                     VOID** Position, UINTN OpCode, ...);
// Label (This, BeforeOrAfter, IsLabel, Position, Label): finds or places a named position.
using EFI_S3_SAVE_STATE_LABEL = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                                                    BOOLEAN IsLabel, VOID** Position, const CHAR8* Label);
// Compare (This, Position1, Position2, RelativePosition): orders two positions.
using EFI_S3_SAVE_STATE_COMPARE = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, VOID* Position1,
                                                      VOID* Position2, UINTN* RelativePosition);

struct EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;      // appends an entry to the boot script
  EFI_S3_SAVE_STATE_INSERT Insert;    // inserts an entry at a position
  EFI_S3_SAVE_STATE_LABEL Label;      // finds or inserts a label
  EFI_S3_SAVE_STATE_COMPARE Compare;  // compares two positions
};
static_assert(sizeof(EFI_S3_SAVE_STATE_PROTOCOL) == 32);
static_assert(offsetof(EFI_S3_SAVE_STATE_PROTOCOL, Write) == 0 && offsetof(EFI_S3_SAVE_STATE_PROTOCOL, Insert) == 8 &&
              offsetof(EFI_S3_SAVE_STATE_PROTOCOL, Label) == 16 && offsetof(EFI_S3_SAVE_STATE_PROTOCOL, Compare) == 24);

inline constexpr EFI_GUID EFI_S3_SAVE_STATE_PROTOCOL_GUID = Guid("e857caf6-c046-45dc-be3f-ee0765fba887");
