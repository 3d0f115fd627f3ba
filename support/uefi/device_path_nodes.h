// Device path node layouts: hardware, ACPI, messaging, media and BIOS boot (BBS) nodes.
// Every node is a byte-packed structure that opens with EFI_DEVICE_PATH_PROTOCOL; nodes lie in a
// path at any byte offset, so their fields are unaligned. Variable-length data (strings, vendor
// bytes, address lists) follows the fixed part declared here and ends with the node.
#pragma once

#include "support/uefi/device_path.h"

// ---------------------------------------------------------------------------------------------
// Sub-types.

// Hardware device path (type 0x01).
inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 HW_PCCARD_DP = 0x02;
inline constexpr UINT8 HW_MEMMAP_DP = 0x03;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 HW_CONTROLLER_DP = 0x05;
inline constexpr UINT8 HW_BMC_DP = 0x06;

// ACPI device path (type 0x02).
inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 ACPI_EXTENDED_DP = 0x02;
inline constexpr UINT8 ACPI_ADR_DP = 0x03;

// Messaging device path (type 0x03).
inline constexpr UINT8 MSG_ATAPI_DP = 0x01;
inline constexpr UINT8 MSG_SCSI_DP = 0x02;
inline constexpr UINT8 MSG_FIBRECHANNEL_DP = 0x03;
inline constexpr UINT8 MSG_1394_DP = 0x04;
inline constexpr UINT8 MSG_USB_DP = 0x05;
inline constexpr UINT8 MSG_I2O_DP = 0x06;
inline constexpr UINT8 MSG_INFINIBAND_DP = 0x09;
inline constexpr UINT8 MSG_VENDOR_DP = 0x0A;
inline constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;
inline constexpr UINT8 MSG_IPv4_DP = 0x0C;
inline constexpr UINT8 MSG_IPv6_DP = 0x0D;
inline constexpr UINT8 MSG_UART_DP = 0x0E;
inline constexpr UINT8 MSG_USB_CLASS_DP = 0x0F;
inline constexpr UINT8 MSG_USB_WWID_DP = 0x10;
inline constexpr UINT8 MSG_DEVICE_LOGICAL_UNIT_DP = 0x11;
inline constexpr UINT8 MSG_SATA_DP = 0x12;
inline constexpr UINT8 MSG_ISCSI_DP = 0x13;
inline constexpr UINT8 MSG_VLAN_DP = 0x14;
inline constexpr UINT8 MSG_FIBRECHANNELEX_DP = 0x15;
inline constexpr UINT8 MSG_SASEX_DP = 0x16;
inline constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;
inline constexpr UINT8 MSG_URI_DP = 0x18;
inline constexpr UINT8 MSG_UFS_DP = 0x19;
inline constexpr UINT8 MSG_SD_DP = 0x1A;
inline constexpr UINT8 MSG_BLUETOOTH_DP = 0x1B;
inline constexpr UINT8 MSG_WIFI_DP = 0x1C;
inline constexpr UINT8 MSG_EMMC_DP = 0x1D;
inline constexpr UINT8 MSG_BLUETOOTH_LE_DP = 0x1E;
inline constexpr UINT8 MSG_DNS_DP = 0x1F;

// Media device path (type 0x04).
inline constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
inline constexpr UINT8 MEDIA_CDROM_DP = 0x02;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 MEDIA_PROTOCOL_DP = 0x05;
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
inline constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
inline constexpr UINT8 MEDIA_RELATIVE_OFFSET_RANGE_DP = 0x08;
inline constexpr UINT8 MEDIA_RAM_DISK_DP = 0x09;

// BIOS boot (BBS) device path (type 0x05).
inline constexpr UINT8 BBS_BBS_DP = 0x01;

// The end-of-entire-path node is exactly its header.
inline constexpr UINT16 END_DEVICE_PATH_LENGTH = 4;

// ---------------------------------------------------------------------------------------------
// Hardware nodes.

struct __attribute__((packed)) PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;  // PCI function number
  UINT8 Device;    // PCI device number
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);
static_assert(offsetof(PCI_DEVICE_PATH, Function) == 4 && offsetof(PCI_DEVICE_PATH, Device) == 5);

struct __attribute__((packed)) PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;  // function of the PC card
};
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5 && offsetof(PCCARD_DEVICE_PATH, FunctionNumber) == 4);

struct __attribute__((packed)) MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;                     // EFI_MEMORY_TYPE of the range
  EFI_PHYSICAL_ADDRESS StartingAddress;  // first byte of the range
  EFI_PHYSICAL_ADDRESS EndingAddress;    // last byte of the range
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);
static_assert(offsetof(MEMMAP_DEVICE_PATH, MemoryType) == 4 && offsetof(MEMMAP_DEVICE_PATH, StartingAddress) == 8 &&
              offsetof(MEMMAP_DEVICE_PATH, EndingAddress) == 16);

// Hardware, messaging and media vendor nodes share this layout; vendor data follows the GUID.
struct __attribute__((packed)) VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;  // vendor GUID that defines the data behind it
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20 && offsetof(VENDOR_DEVICE_PATH, Guid) == 4);

struct __attribute__((packed)) CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;  // controller index
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8 && offsetof(CONTROLLER_DEVICE_PATH, ControllerNumber) == 4);

struct __attribute__((packed)) BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;   // baseboard management controller host interface type
  UINT8 BaseAddress[8];  // base address of the interface, unaligned 64-bit
};
static_assert(sizeof(BMC_DEVICE_PATH) == 13);
static_assert(offsetof(BMC_DEVICE_PATH, InterfaceType) == 4 && offsetof(BMC_DEVICE_PATH, BaseAddress) == 5);

// ---------------------------------------------------------------------------------------------
// ACPI nodes.

// Compressed EISA identifier with the "PNP" prefix in its low 16 bits.
inline constexpr UINT32 PNP_EISA_ID_CONST = 0x41D0;
constexpr UINT32 EisaPnpId(UINT32 product) { return (product << 16) | PNP_EISA_ID_CONST; }
inline constexpr UINT32 PNP_EISA_ID_MASK = 0xFFFF;

struct __attribute__((packed)) ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;  // compressed EISA hardware ID
  UINT32 UID;  // unique ID among devices of that HID
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);
static_assert(offsetof(ACPI_HID_DEVICE_PATH, HID) == 4 && offsetof(ACPI_HID_DEVICE_PATH, UID) == 8);

// Three NUL-terminated 8-bit strings follow: HIDSTR, UIDSTR, CIDSTR.
struct __attribute__((packed)) ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;  // compressed EISA hardware ID, 0 when HIDSTR is used
  UINT32 UID;  // unique ID, 0 when UIDSTR is used
  UINT32 CID;  // compressed EISA compatible ID, 0 when CIDSTR is used
};
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);
static_assert(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, HID) == 4 && offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, UID) == 8 &&
              offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID) == 12);

// Further 32-bit _ADR values may follow the first one.
struct __attribute__((packed)) ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;  // _ADR of the device (display output device and the like)
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8 && offsetof(ACPI_ADR_DEVICE_PATH, ADR) == 4);

// ---------------------------------------------------------------------------------------------
// Messaging nodes.

struct __attribute__((packed)) ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;  // 0 primary, 1 secondary channel
  UINT8 SlaveMaster;       // 0 master, 1 slave drive
  UINT16 Lun;              // logical unit number
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);
static_assert(offsetof(ATAPI_DEVICE_PATH, PrimarySecondary) == 4 && offsetof(ATAPI_DEVICE_PATH, SlaveMaster) == 5 &&
              offsetof(ATAPI_DEVICE_PATH, Lun) == 6);

struct __attribute__((packed)) SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;  // target ID on the bus
  UINT16 Lun;  // logical unit number
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);
static_assert(offsetof(SCSI_DEVICE_PATH, Pun) == 4 && offsetof(SCSI_DEVICE_PATH, Lun) == 6);

struct __attribute__((packed)) FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;  // zero
  UINT64 WWN;       // world wide name
  UINT64 Lun;       // logical unit number
};
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);
static_assert(offsetof(FIBRECHANNEL_DEVICE_PATH, WWN) == 8 && offsetof(FIBRECHANNEL_DEVICE_PATH, Lun) == 16);

struct __attribute__((packed)) F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;  // zero
  UINT64 Guid;      // 1394 global unique ID
};
static_assert(sizeof(F1394_DEVICE_PATH) == 16 && offsetof(F1394_DEVICE_PATH, Guid) == 8);

struct __attribute__((packed)) USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;  // port on the parent hub
  UINT8 InterfaceNumber;   // interface of the device
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);
static_assert(offsetof(USB_DEVICE_PATH, ParentPortNumber) == 4 && offsetof(USB_DEVICE_PATH, InterfaceNumber) == 5);

struct __attribute__((packed)) I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;  // target ID
};
static_assert(sizeof(I2O_DEVICE_PATH) == 8 && offsetof(I2O_DEVICE_PATH, Tid) == 4);

struct __attribute__((packed)) INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;  // IOC / service flags
  UINT8 PortGid[16];     // port global identifier
  UINT64 ServiceId;      // IOC GUID or service ID
  UINT64 TargetPortId;   // target port ID
  UINT64 DeviceId;       // device ID
};
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);
static_assert(offsetof(INFINIBAND_DEVICE_PATH, ResourceFlags) == 4 && offsetof(INFINIBAND_DEVICE_PATH, PortGid) == 8 &&
              offsetof(INFINIBAND_DEVICE_PATH, ServiceId) == 24 &&
              offsetof(INFINIBAND_DEVICE_PATH, TargetPortId) == 32 && offsetof(INFINIBAND_DEVICE_PATH, DeviceId) == 40);

// Messaging vendor node that carries the flow control of a UART.
struct __attribute__((packed)) UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;          // DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL
  UINT32 FlowControlMap;  // bits 0-1: 0 none, 1 hardware, 2 XON/XOFF
};
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24 &&
              offsetof(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap) == 20);

// Messaging vendor node of a serial-attached SCSI device.
struct __attribute__((packed)) SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;              // DEVICE_PATH_MESSAGING_SAS
  UINT32 Reserved;            // zero
  UINT64 SasAddress;          // SAS address of the target
  UINT64 Lun;                 // logical unit number
  UINT16 DeviceTopology;      // topology information word
  UINT16 RelativeTargetPort;  // relative target port
};
static_assert(sizeof(SAS_DEVICE_PATH) == 44);
static_assert(offsetof(SAS_DEVICE_PATH, Reserved) == 20 && offsetof(SAS_DEVICE_PATH, SasAddress) == 24 &&
              offsetof(SAS_DEVICE_PATH, Lun) == 32 && offsetof(SAS_DEVICE_PATH, DeviceTopology) == 40 &&
              offsetof(SAS_DEVICE_PATH, RelativeTargetPort) == 42);

struct __attribute__((packed)) MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 MacAddress[32];  // network address, padded with zeros
  UINT8 IfType;          // network interface type (RFC 3232); 0 and 1 use 6 address bytes
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);
static_assert(offsetof(MAC_ADDR_DEVICE_PATH, MacAddress) == 4 && offsetof(MAC_ADDR_DEVICE_PATH, IfType) == 36);

// The 19-byte form of older revisions ends after StaticIpAddress.
struct __attribute__((packed)) IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[4];    // local address
  UINT8 RemoteIpAddress[4];   // remote address
  UINT16 LocalPort;           // local port
  UINT16 RemotePort;          // remote port
  UINT16 Protocol;            // IP protocol number (6 TCP, 17 UDP)
  BOOLEAN StaticIpAddress;    // nonzero: static address, zero: DHCP
  UINT8 GatewayIpAddress[4];  // gateway address
  UINT8 SubnetMask[4];        // subnet mask
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
static_assert(offsetof(IPv4_DEVICE_PATH, LocalIpAddress) == 4 && offsetof(IPv4_DEVICE_PATH, RemoteIpAddress) == 8 &&
              offsetof(IPv4_DEVICE_PATH, LocalPort) == 12 && offsetof(IPv4_DEVICE_PATH, RemotePort) == 14 &&
              offsetof(IPv4_DEVICE_PATH, Protocol) == 16 && offsetof(IPv4_DEVICE_PATH, StaticIpAddress) == 18 &&
              offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == 19 && offsetof(IPv4_DEVICE_PATH, SubnetMask) == 23);
inline constexpr UINT16 IPv4_DEVICE_PATH_MIN_LENGTH = 19;

// The 43-byte form of older revisions ends after IpAddressOrigin.
struct __attribute__((packed)) IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[16];    // local address
  UINT8 RemoteIpAddress[16];   // remote address
  UINT16 LocalPort;            // local port
  UINT16 RemotePort;           // remote port
  UINT16 Protocol;             // IP protocol number
  UINT8 IpAddressOrigin;       // 0 static, 1 stateless auto-configuration, 2 stateful
  UINT8 PrefixLength;          // prefix length of the local address
  UINT8 GatewayIpAddress[16];  // gateway address
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
static_assert(offsetof(IPv6_DEVICE_PATH, LocalIpAddress) == 4 && offsetof(IPv6_DEVICE_PATH, RemoteIpAddress) == 20 &&
              offsetof(IPv6_DEVICE_PATH, LocalPort) == 36 && offsetof(IPv6_DEVICE_PATH, RemotePort) == 38 &&
              offsetof(IPv6_DEVICE_PATH, Protocol) == 40 && offsetof(IPv6_DEVICE_PATH, IpAddressOrigin) == 42 &&
              offsetof(IPv6_DEVICE_PATH, PrefixLength) == 43 && offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44);
inline constexpr UINT16 IPv6_DEVICE_PATH_MIN_LENGTH = 43;

struct __attribute__((packed)) UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;  // zero
  UINT64 BaudRate;  // 0: the device's default
  UINT8 DataBits;   // 0: the device's default
  UINT8 Parity;     // 0 default, 1 none, 2 even, 3 odd, 4 mark, 5 space
  UINT8 StopBits;   // 0 default, 1 one, 2 one and a half, 3 two
};
static_assert(sizeof(UART_DEVICE_PATH) == 19);
static_assert(offsetof(UART_DEVICE_PATH, BaudRate) == 8 && offsetof(UART_DEVICE_PATH, DataBits) == 16 &&
              offsetof(UART_DEVICE_PATH, Parity) == 17 && offsetof(UART_DEVICE_PATH, StopBits) == 18);

struct __attribute__((packed)) USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;       // 0xFFFF matches any vendor
  UINT16 ProductId;      // 0xFFFF matches any product
  UINT8 DeviceClass;     // 0xFF matches any class
  UINT8 DeviceSubClass;  // 0xFF matches any subclass
  UINT8 DeviceProtocol;  // 0xFF matches any protocol
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);
static_assert(offsetof(USB_CLASS_DEVICE_PATH, VendorId) == 4 && offsetof(USB_CLASS_DEVICE_PATH, ProductId) == 6 &&
              offsetof(USB_CLASS_DEVICE_PATH, DeviceClass) == 8 &&
              offsetof(USB_CLASS_DEVICE_PATH, DeviceSubClass) == 9 &&
              offsetof(USB_CLASS_DEVICE_PATH, DeviceProtocol) == 10);

// The serial number (UTF-16, not necessarily terminated) follows and ends with the node.
struct __attribute__((packed)) USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;  // USB interface number
  UINT16 VendorId;         // USB vendor ID
  UINT16 ProductId;        // USB product ID
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);
static_assert(offsetof(USB_WWID_DEVICE_PATH, InterfaceNumber) == 4 && offsetof(USB_WWID_DEVICE_PATH, VendorId) == 6 &&
              offsetof(USB_WWID_DEVICE_PATH, ProductId) == 8);

struct __attribute__((packed)) DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;  // logical unit number
};
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5 && offsetof(DEVICE_LOGICAL_UNIT_DEVICE_PATH, Lun) == 4);

struct __attribute__((packed)) SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;             // port of the host bus adapter
  UINT16 PortMultiplierPortNumber;  // port multiplier port, 0xFFFF when directly attached
  UINT16 Lun;                       // logical unit number
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);
static_assert(offsetof(SATA_DEVICE_PATH, HBAPortNumber) == 4 &&
              offsetof(SATA_DEVICE_PATH, PortMultiplierPortNumber) == 6 && offsetof(SATA_DEVICE_PATH, Lun) == 8);

// The target name (8-bit, not necessarily terminated) follows and ends with the node.
struct __attribute__((packed)) ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;       // 0 TCP, others reserved
  UINT16 LoginOption;           // digest and authentication options
  UINT8 Lun[8];                 // logical unit number, in the byte order of the wire
  UINT16 TargetPortalGroupTag;  // portal group tag
};
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);
static_assert(offsetof(ISCSI_DEVICE_PATH, NetworkProtocol) == 4 && offsetof(ISCSI_DEVICE_PATH, LoginOption) == 6 &&
              offsetof(ISCSI_DEVICE_PATH, Lun) == 8 && offsetof(ISCSI_DEVICE_PATH, TargetPortalGroupTag) == 16);
// LoginOption bits.
inline constexpr UINT16 ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C = 0x0002;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C = 0x0008;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_AUTHMETHOD_NON = 0x0800;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_CHAP_UNI = 0x1000;

struct __attribute__((packed)) VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;  // VLAN identifier, 0 to 4094
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6 && offsetof(VLAN_DEVICE_PATH, VlanId) == 4);

struct __attribute__((packed)) FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;  // zero
  UINT8 WWN[8];     // world wide name, in the byte order of the wire
  UINT8 Lun[8];     // logical unit number, in the byte order of the wire
};
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24);
static_assert(offsetof(FIBRECHANNELEX_DEVICE_PATH, WWN) == 8 && offsetof(FIBRECHANNELEX_DEVICE_PATH, Lun) == 16);

struct __attribute__((packed)) SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];        // SAS address, in the byte order of the wire
  UINT8 Lun[8];               // logical unit number, in the byte order of the wire
  UINT16 DeviceTopology;      // topology information word
  UINT16 RelativeTargetPort;  // relative target port
};
static_assert(sizeof(SASEX_DEVICE_PATH) == 24);
static_assert(offsetof(SASEX_DEVICE_PATH, SasAddress) == 4 && offsetof(SASEX_DEVICE_PATH, Lun) == 12 &&
              offsetof(SASEX_DEVICE_PATH, DeviceTopology) == 20 &&
              offsetof(SASEX_DEVICE_PATH, RelativeTargetPort) == 22);

struct __attribute__((packed)) NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;      // namespace identifier
  UINT8 NamespaceUuid[8];  // IEEE extended unique identifier (EUI-64), as stored
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);
static_assert(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceId) == 4 &&
              offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8);

// The URI (8-bit, not terminated) follows the header and ends with the node.
struct __attribute__((packed)) URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(URI_DEVICE_PATH) == 4);

struct __attribute__((packed)) UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;  // target ID on the UFS interface
  UINT8 Lun;  // logical unit number
};
static_assert(sizeof(UFS_DEVICE_PATH) == 6 && offsetof(UFS_DEVICE_PATH, Pun) == 4 &&
              offsetof(UFS_DEVICE_PATH, Lun) == 5);

struct __attribute__((packed)) SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;  // slot of the SD card
};
static_assert(sizeof(SD_DEVICE_PATH) == 5 && offsetof(SD_DEVICE_PATH, SlotNumber) == 4);

struct __attribute__((packed)) BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BD_ADDR[6];  // Bluetooth device address
};
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10 && offsetof(BLUETOOTH_DEVICE_PATH, BD_ADDR) == 4);

struct __attribute__((packed)) WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SSId[32];  // service set identifier, zero-padded, not necessarily terminated
};
static_assert(sizeof(WIFI_DEVICE_PATH) == 36 && offsetof(WIFI_DEVICE_PATH, SSId) == 4);

struct __attribute__((packed)) EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;  // slot of the eMMC device
};
static_assert(sizeof(EMMC_DEVICE_PATH) == 5 && offsetof(EMMC_DEVICE_PATH, SlotNumber) == 4);

struct __attribute__((packed)) BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[6];  // Bluetooth LE device address
  UINT8 Type;        // address type: 0 public, 1 random
};
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11);
static_assert(offsetof(BLUETOOTH_LE_DEVICE_PATH, Address) == 4 && offsetof(BLUETOOTH_LE_DEVICE_PATH, Type) == 10);

// 16-byte server address slots (EFI_IP_ADDRESS) follow and end with the node.
struct __attribute__((packed)) DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIPv6;  // nonzero: the slots hold IPv6 addresses, else IPv4 in their first 4 bytes
};
static_assert(sizeof(DNS_DEVICE_PATH) == 5 && offsetof(DNS_DEVICE_PATH, IsIPv6) == 4);
inline constexpr UINT16 DNS_SERVER_ADDRESS_SIZE = 16;

// ---------------------------------------------------------------------------------------------
// Media nodes.

struct __attribute__((packed)) HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;  // partition entry number, 1-based; 0 for the whole disk
  UINT64 PartitionStart;   // first LBA of the partition
  UINT64 PartitionSize;    // size in logical blocks
  UINT8 Signature[16];     // MBR disk signature in the first 4 bytes, or the GPT partition GUID
  UINT8 MBRType;           // 1 legacy MBR, 2 GUID partition table
  UINT8 SignatureType;     // 0 none, 1 MBR signature, 2 GUID
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber) == 4 &&
              offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8 &&
              offsetof(HARDDRIVE_DEVICE_PATH, PartitionSize) == 16 &&
              offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24 && offsetof(HARDDRIVE_DEVICE_PATH, MBRType) == 40 &&
              offsetof(HARDDRIVE_DEVICE_PATH, SignatureType) == 41);
inline constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
inline constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

struct __attribute__((packed)) CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;       // El Torito boot catalog entry
  UINT64 PartitionStart;  // first 2048-byte sector of the image
  UINT64 PartitionSize;   // size in 2048-byte sectors
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);
static_assert(offsetof(CDROM_DEVICE_PATH, BootEntry) == 4 && offsetof(CDROM_DEVICE_PATH, PartitionStart) == 8 &&
              offsetof(CDROM_DEVICE_PATH, PartitionSize) == 16);

// The NUL-terminated UTF-16 path name follows the header and fills the node.
struct __attribute__((packed)) FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);
inline constexpr UINT16 SIZE_OF_FILEPATH_DEVICE_PATH = 4;

struct __attribute__((packed)) MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;  // protocol used to access the medium
};
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20 && offsetof(MEDIA_PROTOCOL_DEVICE_PATH, Protocol) == 4);

struct __attribute__((packed)) MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;  // name of the file in the firmware volume
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20 &&
              offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName) == 4);

struct __attribute__((packed)) MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;  // name of the firmware volume
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20 && offsetof(MEDIA_FW_VOL_DEVICE_PATH, FvName) == 4);

struct __attribute__((packed)) MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;        // zero
  UINT64 StartingOffset;  // first byte of the range in the parent's data
  UINT64 EndingOffset;    // last byte of the range
};
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);
static_assert(offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset) == 8 &&
              offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, EndingOffset) == 16);

struct __attribute__((packed)) MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 StartingAddr[8];  // first byte of the disk in memory, unaligned 64-bit
  UINT8 EndingAddr[8];    // last byte of the disk, unaligned 64-bit
  EFI_GUID TypeGuid;      // kind of RAM disk
  UINT16 Instance;        // instance number of disks of that kind
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
static_assert(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, StartingAddr) == 4 &&
              offsetof(MEDIA_RAM_DISK_DEVICE_PATH, EndingAddr) == 12 &&
              offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20 &&
              offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance) == 36);

// ---------------------------------------------------------------------------------------------
// BIOS boot (BBS) node. The description (8-bit, NUL-terminated) follows.

struct __attribute__((packed)) BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;  // BBS device type (below)
  UINT16 StatusFlag;  // BBS status flags
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);
static_assert(offsetof(BBS_BBS_DEVICE_PATH, DeviceType) == 4 && offsetof(BBS_BBS_DEVICE_PATH, StatusFlag) == 6);
inline constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
inline constexpr UINT16 BBS_TYPE_HARDDRIVE = 0x02;
inline constexpr UINT16 BBS_TYPE_CDROM = 0x03;
inline constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
inline constexpr UINT16 BBS_TYPE_USB = 0x05;
inline constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;

// ---------------------------------------------------------------------------------------------
// Vendor GUIDs of well-known messaging vendor nodes.

inline constexpr EFI_GUID EFI_PC_ANSI_GUID = Guid("e0c14753-f9be-11d2-9a0c-0090273fc14d");
inline constexpr EFI_GUID EFI_VT_100_GUID = Guid("dfa66065-b419-11d3-9a2d-0090273fc14d");
inline constexpr EFI_GUID EFI_VT_100_PLUS_GUID = Guid("7baec70b-57e0-4c76-8e87-2f9e28088343");
inline constexpr EFI_GUID EFI_VT_UTF8_GUID = Guid("ad15a0d6-8bec-4acf-a073-d01de77e2d88");
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL = Guid("37499a9d-542f-4c89-a026-35da142094e4");
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_SAS = Guid("d487ddb4-008b-11d9-afdc-001083ffca4d");
inline constexpr EFI_GUID EFI_DEBUGPORT_PROTOCOL_GUID = Guid("eba4e8d2-3858-41ec-a281-2647ba9660d0");

// RAM disk type GUIDs.
inline constexpr EFI_GUID EFI_VIRTUAL_DISK_GUID = Guid("77ab535a-45fc-624b-5560-f7b281d1f96e");
inline constexpr EFI_GUID EFI_VIRTUAL_CD_GUID = Guid("3d5abd30-4175-87ce-6d64-d2ade523c4bb");
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_DISK_GUID = Guid("5cea02c9-4d07-69d3-269f-4496fbe096f9");
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_CD_GUID = Guid("08018188-42cd-bb48-100f-5387d53ded3d");
