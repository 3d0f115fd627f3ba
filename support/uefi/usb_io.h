// EFI_USB_IO_PROTOCOL: access to one USB interface. Its presence on a handle marks a USB device.
#pragma once

#include "support/uefi/guid.h"

// USB standard device request (setup packet).
struct __attribute__((packed)) EFI_USB_DEVICE_REQUEST {
  UINT8 RequestType;  // direction, type and recipient
  UINT8 Request;      // request code
  // Multi-byte fields travel in little-endian order on the bus, which matches the processor, so
  // the structure can be filled with plain assignments.
  UINT16 Value;       // request-specific
  UINT16 Index;       // request-specific (interface or endpoint)
  UINT16 Length;      // bytes of the data stage
};
// These eight bytes are what goes out as the setup packet, so a change of size or order would
// alter the request itself.
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, Request) == 1 && offsetof(EFI_USB_DEVICE_REQUEST, Value) == 2 &&
              offsetof(EFI_USB_DEVICE_REQUEST, Index) == 4 && offsetof(EFI_USB_DEVICE_REQUEST, Length) == 6);

// The underlying type is fixed at four bytes because the value crosses the firmware call boundary.
// EfiUsbNoData belongs to requests that have no data stage.
enum EFI_USB_DATA_DIRECTION : UINT32 { EfiUsbDataIn = 0, EfiUsbDataOut = 1, EfiUsbNoData = 2 };

// Mirrors the bytes a device returns. Its 16-bit fields already fall on even offsets, so packing
// leaves the layout alone and only lowers the alignment to 1.
struct __attribute__((packed)) EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length, DescriptorType;
  // Binary-coded decimal: 0x0210 means 2.10, so versions compare correctly as plain integers.
  UINT16 BcdUSB;
  // A DeviceClass of 0 means that the class is given per interface, so a driver then has to look
  // at the interface descriptor.
  UINT8 DeviceClass, DeviceSubClass, DeviceProtocol, MaxPacketSize0;
  UINT16 IdVendor, IdProduct, BcdDevice;
  // The three Str fields are string indexes for UsbGetStringDescriptor, not text; 0 means that the
  // device has no such string.
  UINT8 StrManufacturer, StrProduct, StrSerialNumber, NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, BcdUSB) == 2 &&
              offsetof(EFI_USB_DEVICE_DESCRIPTOR, DeviceClass) == 4 &&
              offsetof(EFI_USB_DEVICE_DESCRIPTOR, MaxPacketSize0) == 7 &&
              offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8 &&
              offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdProduct) == 10 &&
              offsetof(EFI_USB_DEVICE_DESCRIPTOR, BcdDevice) == 12 &&
              offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrManufacturer) == 14 &&
              offsetof(EFI_USB_DEVICE_DESCRIPTOR, NumConfigurations) == 17);

// Packing matters here: the fields take 9 bytes, and the 2-byte alignment of TotalLength would
// otherwise round the size up to 10.
struct __attribute__((packed)) EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length, DescriptorType;
  // Counts this descriptor plus the interface and endpoint descriptors that follow it on the
  // device, so it is normally larger than the 9 bytes held here.
  UINT16 TotalLength;
  // ConfigurationValue is the number that selects this configuration, while Configuration is a
  // string index; the two are easy to mix up.
  UINT8 NumInterfaces, ConfigurationValue, Configuration, Attributes, MaxPower;
};
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, TotalLength) == 2 &&
              offsetof(EFI_USB_CONFIG_DESCRIPTOR, NumInterfaces) == 4 &&
              offsetof(EFI_USB_CONFIG_DESCRIPTOR, MaxPower) == 8);

struct __attribute__((packed)) EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length, DescriptorType, InterfaceNumber, AlternateSetting, NumEndpoints;
  // Interface is the index of a descriptive string; the number of the interface is
  // InterfaceNumber.
  UINT8 InterfaceClass, InterfaceSubClass, InterfaceProtocol, Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceNumber) == 2 &&
              offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceClass) == 5 &&
              offsetof(EFI_USB_INTERFACE_DESCRIPTOR, Interface) == 8);

// The fields take 7 bytes; without packing the size would be 8 and would no longer match the
// descriptor's length on the bus.
struct __attribute__((packed)) EFI_USB_ENDPOINT_DESCRIPTOR {
  // Bit 7 of EndpointAddress gives the direction and the low four bits the number, so 0x81 is
  // endpoint 1 towards the host. The low two bits of Attributes give the transfer type.
  UINT8 Length, DescriptorType, EndpointAddress, Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);
static_assert(offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, EndpointAddress) == 2 &&
              offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, MaxPacketSize) == 4 &&
              offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, Interval) == 6);

struct EFI_USB_IO_PROTOCOL;
using EFI_ASYNC_USB_TRANSFER_CALLBACK = EFI_STATUS(EFIAPI*)(VOID* Data, UINTN DataLength, VOID* Context, UINT32 Status);
using EFI_USB_IO_CONTROL_TRANSFER = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* Request,
                                                        EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID* Data,
                                                        UINTN DataLength, UINT32* Status);
using EFI_USB_IO_BULK_TRANSFER = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint, VOID* Data,
                                                     UINTN* DataLength, UINTN Timeout, UINT32* Status);
using EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint,
                                                                BOOLEAN IsNewTransfer, UINTN PollingInterval,
                                                                UINTN DataLength,
                                                                EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack,
                                                                VOID* Context);
using EFI_USB_IO_SYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint,
                                                               VOID* Data, UINTN* DataLength, UINTN Timeout,
                                                               UINT32* Status);
using EFI_USB_IO_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint, VOID* Data,
                                                            UINTN DataLength, UINT32* Status);
using EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint,
                                                                  VOID* Data, UINTN DataLength,
                                                                  EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack,
                                                                  VOID* Context);
using EFI_USB_IO_GET_DEVICE_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This,
                                                             EFI_USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
using EFI_USB_IO_GET_CONFIG_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This,
                                                             EFI_USB_CONFIG_DESCRIPTOR* ConfigurationDescriptor);
using EFI_USB_IO_GET_INTERFACE_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This,
                                                                EFI_USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor);
using EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT8 EndpointIndex,
                                                               EFI_USB_ENDPOINT_DESCRIPTOR* EndpointDescriptor);
using EFI_USB_IO_GET_STRING_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT16 LangID, UINT8 StringID,
                                                             CHAR16** String);
using EFI_USB_IO_GET_SUPPORTED_LANGUAGE = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, UINT16** LangIDTable,
                                                              UINT16* TableSize);
using EFI_USB_IO_PORT_RESET = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This);

struct EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;                     // control transfer on endpoint 0
  EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;                           // bulk transfer
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;      // starts or stops periodic interrupt transfers
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;        // one interrupt transfer
  EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;             // isochronous transfer
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;  // non-blocking isochronous transfer
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;            // the device descriptor
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;            // the active configuration descriptor
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;      // this interface's descriptor
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;        // one endpoint's descriptor
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;            // a string descriptor
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE UsbGetSupportedLanguages;         // language IDs of the strings
  EFI_USB_IO_PORT_RESET UsbPortReset;                                 // resets the device's port
};
// Thirteen pointers of 8 bytes make 104, so this header compiles only for a 64-bit target.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * 8);
// Offset 48 confirms that six transfer functions come first, and 96 that the port reset is the
// thirteenth entry.
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48 &&
              offsetof(EFI_USB_IO_PROTOCOL, UsbPortReset) == 96);

inline constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID = Guid("2b2f68d6-0cd2-44cf-8e8b-bba20b1b5b75");
