// EFI_PCI_IO_PROTOCOL: access to one PCI function, produced by the PCI bus driver.
#pragma once

#include "support/uefi/memory.h"
#include "support/uefi/guid.h"

// Lays out the function table through which a driver reaches one PCI function: its BARs, its
// configuration space, DMA mappings and attributes. The enums are the argument values, the
// function pointer aliases are the call signatures, and the protocol structure strings them
// together in the order the firmware fills them. A caller finds the structure by its GUID and
// passes that same pointer back as This on each call. Nothing here runs; the numbers, the member
// order and the sizes are a binary contract with the bus driver, which the static assertions hold
// in place.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
  // The low two bits of a width give the element size and the rest give the mode: 6 has low bits
  // 2, so its elements are 1 << 2 = 4 bytes. In the Fifo modes the device address stays put while
  // the buffer advances.
  EfiPciIoWidthFifoUint8 = 4,
  EfiPciIoWidthFifoUint16 = 5,
  EfiPciIoWidthFifoUint32 = 6,
  EfiPciIoWidthFifoUint64 = 7,
  // The Fill modes are the reverse: the device address advances while the same single buffer
  // element is written again and again.
  EfiPciIoWidthFillUint8 = 8,
  EfiPciIoWidthFillUint16 = 9,
  EfiPciIoWidthFillUint32 = 10,
  EfiPciIoWidthFillUint64 = 11,
  // A bound for range checks, not a width that can be passed.
  EfiPciIoWidthMaximum = 12,
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_WIDTH) == 4);

// The direction is seen from the device, not the processor: BusMasterRead means the device reads
// system memory, and BusMasterWrite means it writes there. CommonBuffer is for memory that both
// sides access while the mapping lasts.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead = 0,
  EfiPciIoOperationBusMasterWrite = 1,
  EfiPciIoOperationBusMasterCommonBuffer = 2,
  EfiPciIoOperationMaximum = 3,
};

// Selects what one Attributes call does with its mask. With 0x0100 currently set and a mask of
// 0x0200, Enable leads to 0x0300 but Set leads to 0x0200, so Set also drops the bits that the mask
// omits.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet = 0,        // the attributes currently set
  EfiPciIoAttributeOperationSet = 1,        // replaces them
  EfiPciIoAttributeOperationEnable = 2,     // sets some
  EfiPciIoAttributeOperationDisable = 3,    // clears some
  EfiPciIoAttributeOperationSupported = 4,  // the attributes the function supports
  EfiPciIoAttributeOperationMaximum = 5,
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION) == 4);

// Attribute bits.
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO = 0x0001;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_IO = 0x0010;
// These are single-bit masks to be combined with OR: a DMA driver that needs I/O, memory and bus
// mastering passes 0x0100 | 0x0200 | 0x0400 = 0x0700.
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE = 0x2000;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM = 0x4000;  // the option ROM is part of the platform firmware
// Tells the bus driver that the device can produce 64-bit addresses; without it, Map has to keep
// device addresses below 4 GiB.
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;

struct EFI_PCI_IO_PROTOCOL;
using EFI_PCI_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value,
                                                            UINT64 Delay, UINT64* Result);
using EFI_PCI_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID* Buffer);
using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID* Buffer);
using EFI_PCI_IO_PROTOCOL_COPY_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         UINT8 DestBarIndex, UINT64 DestOffset, UINT8 SrcBarIndex,
                                                         UINT64 SrcOffset, UINTN Count);
using EFI_PCI_IO_PROTOCOL_MAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                                                    VOID* HostAddress, UINTN* NumberOfBytes,
                                                    EFI_PHYSICAL_ADDRESS* DeviceAddress, VOID** Mapping);
using EFI_PCI_IO_PROTOCOL_UNMAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, VOID* Mapping);
using EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type,
                                                                EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                                VOID** HostAddress, UINT64 Attributes);
using EFI_PCI_IO_PROTOCOL_FREE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, VOID* HostAddress);
using EFI_PCI_IO_PROTOCOL_FLUSH = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This);
using EFI_PCI_IO_PROTOCOL_GET_LOCATION = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber,
                                                             UINTN* BusNumber, UINTN* DeviceNumber,
                                                             UINTN* FunctionNumber);
using EFI_PCI_IO_PROTOCOL_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64* Result);
using EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex,
                                                                   UINT64* Supports, VOID** Resources);
using EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes,
                                                                   UINT8 BarIndex, UINT64* Offset, UINT64* Length);

// Both calls share one signature. Offset is relative to the start of the chosen BAR, and Count is
// in elements of the given width, not bytes: a 32-bit width with a Count of 4 moves 16 bytes.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;   // reads from a BAR
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;  // writes to a BAR
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 16);

// Unlike BAR access, these calls take no BAR index, and their offset is 32 bits wide.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;   // reads configuration space
  EFI_PCI_IO_PROTOCOL_CONFIG Write;  // writes configuration space
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS) == 16);

struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;                  // polls a memory BAR until a value appears
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;                   // polls an I/O BAR
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;                           // memory BAR access
  EFI_PCI_IO_PROTOCOL_ACCESS Io;                            // I/O BAR access
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;                    // configuration space access
  EFI_PCI_IO_PROTOCOL_COPY_MEM CopyMem;                     // copies within BARs
  EFI_PCI_IO_PROTOCOL_MAP Map;                              // maps memory for bus-master DMA
  EFI_PCI_IO_PROTOCOL_UNMAP Unmap;                          // ends a mapping
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;       // memory for common-buffer DMA
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER FreeBuffer;               // frees it
  EFI_PCI_IO_PROTOCOL_FLUSH Flush;                          // completes posted writes
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;             // segment, bus, device, function
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;                // gets or changes the function's attributes
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;  // what a BAR supports
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;  // changes a BAR range's attributes
  UINT64 RomSize;                                           // bytes of the option ROM image, 0 for none
  VOID* RomImage;                                           // copy of the option ROM image
};
// 18 function pointers take 144 bytes, then RomSize and RomImage take 8 each, giving 160. The sum
// holds only with 8-byte pointers, so a 32-bit build stops here.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 16 && offsetof(EFI_PCI_IO_PROTOCOL, Io) == 32 &&
              offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48 && offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 64 &&
              offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112 && offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 120 &&
              offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144 && offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 152);

inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = Guid("4cf5b200-68b8-4ca5-9eec-b23e3f50029a");
