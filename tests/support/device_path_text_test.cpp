// Tests of the device path text: every node renderer of the table with its texts and display
// forms, the generic form, the joining of nodes and instances, hardening against malformed and
// truncated nodes (no read past a node or a path), and the handling of pool exhaustion.
#include "support/device_path_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/device_path_text_nodes.h"
#include "support/frame/pool.h"
#include "support/uefi/device_path_nodes.h"
#include "tests/support/device_path_test_support.h"

namespace {

using namespace dptest;

// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}
constexpr EFI_GUID kGuid = Guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
// Written out by hand in upper case instead of being formatted from kGuid, so that a mistake in
// byte order or letter case in the renderer cannot also appear in the expected text.
const std::string kGuidText = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

// A UTF-16 result as 8-bit text (every renderer here writes ASCII), freed; "<null>" for null.
std::string TakeText(CHAR16* text) {
  // A marker distinct from the empty string, because both results occur: null reports a failure,
  // while some nodes properly render as nothing.
  if (text == nullptr) return "<null>";
  std::string out;
  // A character outside ASCII becomes a question mark, so unexpected output shows up as a mismatch
  // instead of being cut down to some valid letter.
  for (const CHAR16* p = text; *p != 0; ++p) out.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  // Takes ownership of the text, so the caller must not use the pointer again. Freeing it here
  // lets the leak checks of PoolFixture and LiveBuffers() count only what the code under test left
  // behind.
  FreePool(text);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The renderer table, row by row.

enum Flags : unsigned { kNone = 0, kDisplay = 1, kShortcuts = 2 };

// One node without an end node, the flags to render it with, and the exact text expected. The
// flags are bits: kDisplay asks for the short display form and kShortcuts for the special names of
// known vendor GUIDs.
struct RenderCase {
  const char* name;
  Bytes node;
  unsigned flags;
  std::string text;
};

Bytes Vendor(uint8_t type, const EFI_GUID& guid, const Bytes& data = {}) {
  return Node(type, type == 1 ? 0x04 : type == 3 ? 0x0A : 0x03, Cat({GuidBytes(guid), data}));
}
Bytes Acpi(uint32_t hid, uint32_t uid) { return Node(0x02, 0x01, Cat({U32(hid), U32(uid)})); }
Bytes AcpiEx(uint32_t hid, uint32_t uid, uint32_t cid, const std::string& hidStr, const std::string& uidStr,
             const std::string& cidStr) {
  return Node(0x02, 0x02,
              Cat({U32(hid), U32(uid), U32(cid), Ascii(hidStr), {0}, Ascii(uidStr), {0}, Ascii(cidStr), {0}}));
}
Bytes Ipv4(const Bytes& local, const Bytes& remote, uint16_t protocol, uint8_t isStatic, bool full) {
  Bytes data = Cat({local, remote, U16(80), U16(8080), U16(protocol), {isStatic}});
  if (full) data = Cat({data, {192, 168, 1, 254}, {255, 255, 255, 0}});
  return Node(0x03, 0x0C, data);
}
const Bytes kV6Local = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const Bytes kV6Remote = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const Bytes kV6Gateway = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD};
const std::string kV6LocalText = "FE80:0000:0000:0000:0000:0000:0000:0001";
const std::string kV6RemoteText = "2001:0DB8:0000:0000:0000:0000:0000:0001";
const std::string kV6GatewayText = "FE80:0000:0000:0000:0000:0000:0000:ABCD";
Bytes Ipv6(uint16_t protocol, uint8_t origin, bool full) {
  Bytes data = Cat({kV6Local, kV6Remote, U16(1), U16(2), U16(protocol), {origin}});
  if (full) data = Cat({data, {64}, kV6Gateway});
  return Node(0x03, 0x0D, data);
}
Bytes Uart(uint64_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  return Node(0x03, 0x0E, Cat({U32(0), U64(baud), {dataBits, parity, stopBits}}));
}
Bytes UsbClass(uint8_t cls, uint8_t sub, uint8_t protocol) {
  return Node(0x03, 0x0F, Cat({U16(0x046D), U16(0xC52B), {cls, sub, protocol}}));
}
Bytes Iscsi(uint16_t protocol, uint16_t options) {
  return Node(0x03, 0x13,
              Cat({U16(protocol),
                   U16(options),
                   {0x00, 0x01, 0, 0, 0, 0, 0, 0x02},
                   U16(1),
                   Ascii("iqn.2024-01.com.example:disk1"),
                   {0}}));
}
Bytes SasEx(uint16_t topology) {
  return Node(0x03, 0x16,
              Cat({{0x50, 0x00, 0xC5, 0x00, 0xA1, 0xB2, 0xC3, 0xD4}, Zeros(7), {0x01}, U16(topology), U16(1)}));
}
Bytes Sas(uint16_t topology) {
  return Vendor(0x03, DEVICE_PATH_MESSAGING_SAS,
                Cat({U32(0x77), U64(0x5000C500A1B2C3D4), U64(2), U16(topology), U16(1)}));
}
Bytes FlowControl(uint32_t map) { return Vendor(0x03, DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL, U32(map)); }
Bytes HardDrive(uint32_t number, const Bytes& signature, uint8_t mbrType, uint8_t signatureType, uint64_t start,
                uint64_t size) {
  return Node(0x04, 0x01, Cat({U32(number), U64(start), U64(size), signature, {mbrType, signatureType}}));
}
Bytes RamDisk(const EFI_GUID& type, uint16_t instance) {
  return Node(0x04, 0x09, Cat({U64(0x10000000), U64(0x1FFFFFFF), GuidBytes(type), U16(instance)}));
}
Bytes Bbs(uint16_t type) { return Node(0x05, 0x01, Cat({U16(type), U16(0x100), Ascii("Disk0"), {0}})); }
Bytes FilePath(const std::u16string& name) { return Node(0x04, 0x04, Utf16(name + u'\0')); }

std::vector<RenderCase> RenderCases() {
  const Bytes mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const Bytes bd = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  return {
      // Hardware.
      {"PCI", Node(0x01, 0x01, {0x02, 0x1F}), kNone, "Pci(0x1F,0x2)"},
      {"PC card", Node(0x01, 0x02, {0x03}), kNone, "PcCard(0x3)"},
      {"memory mapped", Node(0x01, 0x03, Cat({U32(4), U64(0xFED00000), U64(0xFED003FF)})), kNone,
       "MemoryMapped(0x4,0xFED00000,0xFED003FF)"},
      {"hardware vendor", Vendor(0x01, kGuid), kNone, "VenHw(" + kGuidText + ")"},
      {"hardware vendor with data", Vendor(0x01, kGuid, {0xAB, 0x01}), kNone, "VenHw(" + kGuidText + ",AB01)"},
      {"hardware vendor, no shortcut outside messaging", Vendor(0x01, EFI_VT_100_GUID), kShortcuts,
       "VenHw(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"controller", Node(0x01, 0x05, U32(7)), kNone, "Ctrl(0x7)"},
      {"BMC", Node(0x01, 0x06, Cat({{1}, U64(0xFED40000)})), kNone, "BMC(0x1,0xFED40000)"},
      // ACPI.
      {"PciRoot", Acpi(0x0A0341D0, 0), kNone, "PciRoot(0x0)"},
      {"PcieRoot", Acpi(0x0A0841D0, 2), kNone, "PcieRoot(0x2)"},
      {"keyboard", Acpi(0x030141D0, 0), kNone, "Keyboard(0x0)"},
      {"parallel port", Acpi(0x040141D0, 0), kNone, "ParallelPort(0x0)"},
      {"serial", Acpi(0x050141D0, 1), kDisplay, "Serial(0x1)"},
      {"floppy", Acpi(0x060441D0, 0), kNone, "Floppy(0x0)"},
      {"other PNP device", Acpi(0x0B0041D0, 3), kNone, "Acpi(PNP0B00,0x3)"},
      {"non-PNP HID", Acpi(0x0000ABCD, 5), kNone, "Acpi(0x0000ABCD,0x5)"},
      {"expanded ACPI, full form", AcpiEx(0, 5, 0x0C0141D0, "ACME0001", "", ""), kNone,
       "AcpiEx(@@@0000,PNP0C01,0x5,ACME0001,,)"},
      {"expanded ACPI, full form with all strings", AcpiEx(0x0A0341D0, 0, 0x0A0341D0, "H", "U", "C"), kNone,
       "AcpiEx(PNP0A03,PNP0A03,0x0,H,C,U)"},
      {"expanded ACPI, display", AcpiEx(0, 5, 0x0C0141D0, "ACME0001", "", ""), kDisplay,
       "AcpiEx(ACME0001,PNP0C01,0x5)"},
      {"expanded ACPI, display with strings", AcpiEx(0x0C0141D0, 0, 0, "", "UIDX", "CIDX"), kDisplay,
       "AcpiEx(PNP0C01,CIDX,UIDX)"},
      {"expanded ACPI, AcpiExp without CID", AcpiEx(0x0A0341D0, 0, 0, "", "UID7", ""), kNone,
       "AcpiExp(PNP0A03,0,UID7)"},
      {"expanded ACPI, AcpiExp with CID", AcpiEx(0x0C0141D0, 0, 0x0A0341D0, "", "UID7", ""), kNone,
       "AcpiExp(PNP0C01,PNP0A03,UID7)"},
      {"expanded ACPI, display PciRoot by HID", AcpiEx(0x0A0341D0, 3, 0, "", "", ""), kDisplay, "PciRoot(0x3)"},
      {"expanded ACPI, display PciRoot by UIDSTR", AcpiEx(0x0A0341D0, 0, 0, "", "ROOT", ""), kDisplay, "PciRoot(ROOT)"},
      {"expanded ACPI, display PciRoot by CID", AcpiEx(0x0C0141D0, 1, 0x0A0341D0, "", "", ""), kDisplay,
       "PciRoot(0x1)"},
      {"expanded ACPI, display PcieRoot wins over a PciRoot CID", AcpiEx(0x0A0841D0, 1, 0x0A0341D0, "", "", ""),
       kDisplay, "PcieRoot(0x1)"},
      {"expanded ACPI, display PcieRoot by CID", AcpiEx(0x0C0141D0, 0, 0x0A0841D0, "", "R1", ""), kDisplay,
       "PcieRoot(R1)"},
      {"expanded ACPI, root names only for display", AcpiEx(0x0A0341D0, 3, 0, "", "", ""), kNone,
       "AcpiEx(PNP0A03,@@@0000,0x3,,,)"},
      {"ACPI _ADR", Node(0x02, 0x03, U32(0x80010100)), kNone, "AcpiAdr(0x80010100)"},
      {"ACPI _ADR with more values", Node(0x02, 0x03, Cat({U32(0x80010100), U32(1), U32(0x80010200)})), kNone,
       "AcpiAdr(0x80010100,0x1,0x80010200)"},
      {"ACPI _ADR ignores a partial value", Node(0x02, 0x03, Cat({U32(0x80010100), U32(1), {0xFF, 0xFF}})), kNone,
       "AcpiAdr(0x80010100,0x1)"},
      // Messaging.
      {"ATAPI", Node(0x03, 0x01, Cat({{1, 0}, U16(2)})), kNone, "Ata(Secondary,Master,0x2)"},
      {"ATAPI primary slave", Node(0x03, 0x01, Cat({{0, 1}, U16(0)})), kNone, "Ata(Primary,Slave,0x0)"},
      {"ATAPI, display", Node(0x03, 0x01, Cat({{1, 0}, U16(2)})), kDisplay, "Ata(0x2)"},
      {"SCSI", Node(0x03, 0x02, Cat({U16(5), U16(1)})), kNone, "Scsi(0x5,0x1)"},
      {"Fibre Channel", Node(0x03, 0x03, Cat({U32(0), U64(0x20000000C9A1B2C3), U64(1)})), kNone,
       "Fibre(0x20000000C9A1B2C3,0x1)"},
      {"1394", Node(0x03, 0x04, Cat({U32(0), U64(0xAB)})), kNone, "I1394(00000000000000AB)"},
      {"USB", Node(0x03, 0x05, {3, 0}), kNone, "USB(0x3,0x0)"},
      {"I2O", Node(0x03, 0x06, U32(9)), kNone, "I2O(0x9)"},
      {"InfiniBand", Node(0x03, 0x09, Cat({U32(1), GuidBytes(kGuid), U64(2), U64(3), U64(4)})), kNone,
       "Infiniband(0x1," + kGuidText + ",0x2,0x3,0x4)"},
      {"messaging vendor", Vendor(0x03, kGuid, {0x00, 0xFF}), kShortcuts, "VenMsg(" + kGuidText + ",00FF)"},
      {"VT-100", Vendor(0x03, EFI_VT_100_GUID), kShortcuts, "VenVt100()"},
      {"VT-100 without shortcuts", Vendor(0x03, EFI_VT_100_GUID), kNone,
       "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"PC-ANSI", Vendor(0x03, EFI_PC_ANSI_GUID), kShortcuts, "VenPcAnsi()"},
      {"VT-100+", Vendor(0x03, EFI_VT_100_PLUS_GUID), kShortcuts, "VenVt100Plus()"},
      {"VT-UTF8", Vendor(0x03, EFI_VT_UTF8_GUID), kShortcuts, "VenUtf8()"},
      {"debug port", Vendor(0x03, EFI_DEBUGPORT_PROTOCOL_GUID), kShortcuts, "DebugPort()"},
      {"UART flow control none", FlowControl(0), kShortcuts, "UartFlowCtrl(None)"},
      {"UART flow control hardware", FlowControl(1), kShortcuts, "UartFlowCtrl(Hardware)"},
      {"UART flow control XON/XOFF", FlowControl(0xFFFFFFF6), kShortcuts, "UartFlowCtrl(XonXoff)"},
      {"UART flow control 3 prints nothing", FlowControl(3), kShortcuts, ""},
      {"UART flow control without shortcuts", FlowControl(1), kNone,
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)"},
      {"SAS without topology", Sas(0x0000), kShortcuts, "SAS(0x5000C500A1B2C3D4,0x2,0x1,NoTopology,0,0,0,0x77)"},
      {"SAS SATA internal direct", Sas(0x0011), kShortcuts,
       "SAS(0x5000C500A1B2C3D4,0x2,0x1,SATA,Internal,Direct,0,0x77)"},
      {"SAS external expanded", Sas(0x0362), kShortcuts,
       "SAS(0x5000C500A1B2C3D4,0x2,0x1,SAS,External,Expanded,0x4,0x77)"},
      {"SAS reserved topology", Sas(0x0083), kShortcuts, "SAS(0x5000C500A1B2C3D4,0x2,0x1,0x83,0,0,0,0x77)"},
      {"SAS topology above 2", Sas(0x0003), kShortcuts, "SAS(0x5000C500A1B2C3D4,0x2,0x1,0x3,0,0,0,0x77)"},
      {"MAC, 6 bytes for type 1", Node(0x03, 0x0B, Cat({mac, Zeros(26), {1}})), kNone, "MAC(001122334455,0x1)"},
      {"MAC, 6 bytes for type 0", Node(0x03, 0x0B, Cat({mac, Zeros(26), {0}})), kNone, "MAC(001122334455,0x0)"},
      {"MAC, 32 bytes for other types", Node(0x03, 0x0B, Cat({mac, Zeros(25), {0xEE}, {6}})), kNone,
       "MAC(001122334455" + std::string(50, '0') + "EE,0x6)"},
      {"IPv4, 27 bytes", Ipv4({192, 168, 1, 10}, {192, 168, 1, 1}, 6, 1, true), kNone,
       "IPv4(192.168.1.1,TCP,Static,192.168.1.10,192.168.1.254,255.255.255.0)"},
      {"IPv4, display", Ipv4({192, 168, 1, 10}, {192, 168, 1, 1}, 6, 1, true), kDisplay, "IPv4(192.168.1.1)"},
      {"IPv4, 19 bytes", Ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 17, 0, false), kNone, "IPv4(10.0.0.1,UDP,DHCP,10.0.0.2)"},
      {"IPv4, other protocol", Ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 1, 0, false), kNone,
       "IPv4(10.0.0.1,0x1,DHCP,10.0.0.2)"},
      {"IPv6, 60 bytes", Ipv6(6, 0, true), kNone,
       "IPv6(" + kV6RemoteText + ",TCP,Static," + kV6LocalText + ",0x40," + kV6GatewayText + ")"},
      {"IPv6, display", Ipv6(6, 0, true), kDisplay, "IPv6(" + kV6RemoteText + ")"},
      {"IPv6, 43 bytes stateless", Ipv6(17, 1, false), kNone,
       "IPv6(" + kV6RemoteText + ",UDP,StatelessAutoConfigure," + kV6LocalText + ")"},
      {"IPv6, stateful", Ipv6(2, 2, false), kNone,
       "IPv6(" + kV6RemoteText + ",0x2,StatefulAutoConfigure," + kV6LocalText + ")"},
      {"UART", Uart(115200, 8, 1, 1), kNone, "Uart(115200,8,N,1)"},
      {"UART defaults", Uart(0, 0, 0, 0), kNone, "Uart(DEFAULT,DEFAULT,D,D)"},
      {"UART even, 1.5", Uart(9600, 7, 2, 2), kNone, "Uart(9600,7,E,1.5)"},
      {"UART odd, 2", Uart(9600, 7, 3, 3), kNone, "Uart(9600,7,O,2)"},
      {"UART mark", Uart(9600, 7, 4, 1), kNone, "Uart(9600,7,M,1)"},
      {"UART space", Uart(9600, 7, 5, 1), kNone, "Uart(9600,7,S,1)"},
      {"UART out of range", Uart(9600, 5, 6, 4), kNone, "Uart(9600,5,x,x)"},
      {"USB class HID", UsbClass(3, 1, 2), kNone, "UsbHID(0x46D,0xC52B,0x1,0x2)"},
      {"USB class firmware update", UsbClass(254, 1, 3), kNone, "UsbDeviceFirmwareUpdate(0x46D,0xC52B,0x3)"},
      {"USB class IrDA bridge", UsbClass(254, 2, 0), kNone, "UsbIrdaBridge(0x46D,0xC52B,0x0)"},
      {"USB class test and measurement", UsbClass(254, 3, 1), kNone, "UsbTestAndMeasurement(0x46D,0xC52B,0x1)"},
      {"USB class 254 other subclass", UsbClass(254, 4, 1), kNone, "UsbClass(0x46D,0xC52B,0xFE,0x4,0x1)"},
      {"USB class without name", UsbClass(0xFF, 0xFF, 0xFF), kNone, "UsbClass(0x46D,0xC52B,0xFF,0xFF,0xFF)"},
      {"USB WWID", Node(0x03, 0x10, Cat({U16(0), U16(0x0781), U16(0x5567), Utf16(u"ABC"), {0, 0}})), kNone,
       "UsbWwid(0x781,0x5567,0x0,\"ABC\")"},
      {"USB WWID, serial without terminator", Node(0x03, 0x10, Cat({U16(2), U16(0x0781), U16(0x5567), Utf16(u"ABCD")})),
       kNone, "UsbWwid(0x781,0x5567,0x2,\"ABCD\")"},
      {"USB WWID, odd byte ignored", Node(0x03, 0x10, Cat({U16(2), U16(0x0781), U16(0x5567), Utf16(u"AB"), {'C'}})),
       kNone, "UsbWwid(0x781,0x5567,0x2,\"AB\")"},
      {"logical unit", Node(0x03, 0x11, {2}), kNone, "Unit(0x2)"},
      {"SATA", Node(0x03, 0x12, Cat({U16(1), U16(0xFFFF), U16(0)})), kNone, "Sata(0x1,0xFFFF,0x0)"},
      {"iSCSI", Iscsi(0, 0x000A), kNone,
       "iSCSI(iqn.2024-01.com.example:disk1,0x1,0x0001000000000002,CRC32C,CRC32C,CHAP_BI,TCP)"},
      {"iSCSI, no authentication", Iscsi(1, 0x1800), kNone,
       "iSCSI(iqn.2024-01.com.example:disk1,0x1,0x0001000000000002,None,None,None,reserved)"},
      {"iSCSI, CHAP_UNI", Iscsi(0, 0x1000), kNone,
       "iSCSI(iqn.2024-01.com.example:disk1,0x1,0x0001000000000002,None,None,CHAP_UNI,TCP)"},
      {"iSCSI, name without terminator", Node(0x03, 0x13, Cat({U16(0), U16(0), Zeros(8), U16(3), Ascii("iqn")})), kNone,
       "iSCSI(iqn,0x3,0x0000000000000000,None,None,CHAP_BI,TCP)"},
      {"VLAN", Node(0x03, 0x14, U16(100)), kNone, "Vlan(100)"},
      {"Fibre Channel Ex",
       Node(0x03, 0x15, Cat({U32(0), {0x10, 0, 0, 0, 0xC9, 0xA1, 0xB2, 0xC3}, {0, 0, 0, 0, 0, 0, 0, 1}})), kNone,
       "FibreEx(0x10000000C9A1B2C3,0x0000000000000001)"},
      {"SAS Ex without topology", SasEx(0x0000), kNone,
       "SasEx(0x5000C500A1B2C3D4,0x0000000000000001,0x1,NoTopology,0,0,0)"},
      {"SAS Ex external expanded", SasEx(0x0362), kNone,
       "SasEx(0x5000C500A1B2C3D4,0x0000000000000001,0x1,SAS,External,Expanded,0x4)"},
      {"SAS Ex SATA external direct", SasEx(0x0031), kNone,
       "SasEx(0x5000C500A1B2C3D4,0x0000000000000001,0x1,SATA,External,Direct,0)"},
      {"SAS Ex reserved topology", SasEx(0x0004), kNone, "SasEx(0x5000C500A1B2C3D4,0x0000000000000001,0x1,0x4,0,0,0)"},
      {"NVMe", Node(0x03, 0x17, Cat({U32(1), {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}})), kNone,
       "NVMe(0x1,EF-CD-AB-89-67-45-23-01)"},
      {"URI", Node(0x03, 0x18, Ascii("http://boot.example/x.efi")), kNone, "Uri(http://boot.example/x.efi)"},
      {"URI, empty", Node(0x03, 0x18, {}), kNone, "Uri()"},
      {"UFS", Node(0x03, 0x19, {0, 1}), kNone, "UFS(0x0,0x1)"},
      {"SD", Node(0x03, 0x1A, {1}), kNone, "SD(0x1)"},
      {"Bluetooth", Node(0x03, 0x1B, bd), kNone, "Bluetooth(001A7DDA7113)"},
      {"Wi-Fi", Node(0x03, 0x1C, Cat({Ascii("HomeNet"), Zeros(25)})), kNone, "Wi-Fi(HomeNet)"},
      {"Wi-Fi, 32-byte SSID", Node(0x03, 0x1C, Ascii(std::string(32, 'W'))), kNone,
       "Wi-Fi(" + std::string(32, 'W') + ")"},
      {"eMMC", Node(0x03, 0x1D, {0}), kNone, "eMMC(0x0)"},
      {"Bluetooth LE", Node(0x03, 0x1E, Cat({bd, {1}})), kNone, "BluetoothLE(001A7DDA7113,0x01)"},
      {"DNS IPv4", Node(0x03, 0x1F, Cat({{0}, {8, 8, 8, 8}, Zeros(12), {1, 1, 1, 1}, Zeros(12)})), kNone,
       "Dns(8.8.8.8,1.1.1.1)"},
      {"DNS IPv6", Node(0x03, 0x1F, Cat({{1}, kV6Remote})), kNone, "Dns(" + kV6RemoteText + ")"},
      {"DNS, partial slot ignored", Node(0x03, 0x1F, Cat({{0}, {9, 9, 9, 9}, Zeros(12), {1, 2, 3}})), kNone,
       "Dns(9.9.9.9)"},
      {"DNS, no slot", Node(0x03, 0x1F, {0}), kNone, "Dns()"},
      // Media.
      {"hard drive GPT", HardDrive(1, GuidBytes(kGuid), 2, 2, 0x800, 0x100000), kNone,
       "HD(1,GPT," + kGuidText + ",0x800,0x100000)"},
      {"hard drive MBR", HardDrive(2, Cat({U32(0x12345678), Zeros(12)}), 1, 1, 0x3F, 0x1000), kNone,
       "HD(2,MBR,0x12345678,0x3F,0x1000)"},
      {"hard drive MBR signature of leading zeros", HardDrive(2, Cat({U32(0xAB), Zeros(12)}), 1, 1, 1, 2), kNone,
       "HD(2,MBR,0x000000AB,0x1,0x2)"},
      {"hard drive without signature", HardDrive(3, Zeros(16), 1, 0, 0, 0), kNone, "HD(3,0,0,0x0,0x0)"},
      {"CD-ROM", Node(0x04, 0x02, Cat({U32(1), U64(0x10), U64(0x20)})), kNone, "CDROM(0x1,0x10,0x20)"},
      {"CD-ROM, display", Node(0x04, 0x02, Cat({U32(1), U64(0x10), U64(0x20)})), kDisplay, "CDROM(0x1)"},
      {"media vendor", Vendor(0x04, kGuid, {0x5A}), kShortcuts, "VenMedia(" + kGuidText + ",5A)"},
      {"file path", FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI"), kNone, "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"file path without terminator", Node(0x04, 0x04, Utf16(u"\\X.EFI")), kNone, "\\X.EFI"},
      {"media protocol", Node(0x04, 0x05, GuidBytes(kGuid)), kNone, "Media(" + kGuidText + ")"},
      {"firmware file", Node(0x04, 0x06, GuidBytes(kGuid)), kNone, "FvFile(" + kGuidText + ")"},
      {"firmware volume", Node(0x04, 0x07, GuidBytes(kGuid)), kNone, "Fv(" + kGuidText + ")"},
      {"relative offset range", Node(0x04, 0x08, Cat({U32(0), U64(0), U64(0xFFF)})), kNone, "Offset(0x0,0xFFF)"},
      {"RAM disk virtual disk", RamDisk(EFI_VIRTUAL_DISK_GUID, 0), kNone, "VirtualDisk(0x10000000,0x1FFFFFFF,0)"},
      {"RAM disk virtual CD", RamDisk(EFI_VIRTUAL_CD_GUID, 1), kNone, "VirtualCD(0x10000000,0x1FFFFFFF,1)"},
      {"RAM disk persistent disk", RamDisk(EFI_PERSISTENT_VIRTUAL_DISK_GUID, 2), kNone,
       "PersistentVirtualDisk(0x10000000,0x1FFFFFFF,2)"},
      {"RAM disk persistent CD", RamDisk(EFI_PERSISTENT_VIRTUAL_CD_GUID, 3), kNone,
       "PersistentVirtualCD(0x10000000,0x1FFFFFFF,3)"},
      {"RAM disk other", RamDisk(kGuid, 4), kNone, "RamDisk(0x10000000,0x1FFFFFFF,4," + kGuidText + ")"},
      // BIOS boot (BBS).
      {"BBS floppy", Bbs(1), kNone, "BBS(Floppy,Disk0,0x100)"},
      {"BBS hard disk", Bbs(2), kNone, "BBS(HD,Disk0,0x100)"},
      {"BBS CD-ROM", Bbs(3), kNone, "BBS(CDROM,Disk0,0x100)"},
      {"BBS PCMCIA", Bbs(4), kNone, "BBS(PCMCIA,Disk0,0x100)"},
      {"BBS USB", Bbs(5), kNone, "BBS(USB,Disk0,0x100)"},
      {"BBS network", Bbs(6), kNone, "BBS(Network,Disk0,0x100)"},
      {"BBS other type", Bbs(0x80), kNone, "BBS(0x80,Disk0,0x100)"},
      {"BBS, display", Bbs(2), kDisplay, "BBS(HD,Disk0)"},
      {"BBS, description without terminator", Node(0x05, 0x01, Cat({U16(2), U16(0), Ascii("Dsk")})), kNone,
       "BBS(HD,Dsk,0x0)"},
      // End of instance.
      {"end of instance", EndInstanceNode(), kNone, ","},
      // Generic form.
      {"generic messaging", Node(0x03, 0x7E, {0xAB, 0xCD}), kNone, "Msg(126,ABCD)"},
      {"generic unnamed type", Node(0x10, 0x7E, {0xAB, 0xCD}), kNone, "Path(16,126,ABCD)"},
      {"generic hardware, header only", Node(0x01, 0x09, {}), kNone, "HardwarePath(9)"},
      {"generic ACPI", Node(0x02, 0x04, {0x01}), kNone, "AcpiPath(4,01)"},
      {"generic media", Node(0x04, 0x20, {0x00, 0x10}), kNone, "MediaPath(32,0010)"},
      {"generic BBS", Node(0x05, 0x02, {0xFF}), kNone, "BbsPath(2,FF)"},
      {"end of entire path alone", EndNode(), kNone, "Path(127,255)"},
      // Nodes too short for their fields are shown byte by byte.
      {"short PCI", Node(0x01, 0x01, {0x02}), kNone, "HardwarePath(1,02)"},
      {"short hard drive", Node(0x04, 0x01, Zeros(10)), kNone, "MediaPath(1,00000000000000000000)"},
      {"short IPv4", Node(0x03, 0x0C, Zeros(14)), kNone, "Msg(12,0000000000000000000000000000)"},
      {"short vendor", Node(0x03, 0x0A, Zeros(15)), kShortcuts, "Msg(10,000000000000000000000000000000)"},
      {"short SAS vendor gets the vendor form", Vendor(0x03, DEVICE_PATH_MESSAGING_SAS, Zeros(4)), kShortcuts,
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,00000000)"},
      {"short flow control vendor gets the vendor form", Vendor(0x03, DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL, {1}),
       kShortcuts, "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01)"},
      {"short BBS", Node(0x05, 0x01, {0x02, 0x00}), kNone, "BbsPath(1,0200)"},
  };
}

class DeviceNodeTextTest : public PoolFixture {};

TEST_F(DeviceNodeTextTest, EveryRowOfTheRendererTable) {
  for (const RenderCase& c : RenderCases()) {
    SCOPED_TRACE(c.name);
    // The bits become strict BOOLEAN values, since the masked result for kShortcuts would be 2 and
    // not kTrue.
    const BOOLEAN display = (c.flags & kDisplay) != 0 ? kTrue : kFalse;
    const BOOLEAN shortcuts = (c.flags & kShortcuts) != 0 ? kTrue : kFalse;
    EXPECT_EQ(TakeText(DeviceNodeToText(Dp(c.node), display, shortcuts)), c.text);
  }
}

// The same rows with the node ending at the last accessible byte: a renderer that reads a byte
// beyond its node faults here.
TEST_F(DeviceNodeTextTest, NoRendererReadsPastItsNode) {
  // One buffer serves all rows. Each Place() overwrites the previous node, so the text has to be
  // taken before the next one is placed. Nodes of odd length start at odd addresses here, which
  // also exercises unaligned fields.
  GuardedBuffer guard;
  for (const RenderCase& c : RenderCases()) {
    SCOPED_TRACE(c.name);
    const BOOLEAN display = (c.flags & kDisplay) != 0 ? kTrue : kFalse;
    const BOOLEAN shortcuts = (c.flags & kShortcuts) != 0 ? kTrue : kFalse;
    // The text is compared again, not only the absence of a fault, so a renderer that stopped
    // early to stay inside its node would fail as well.
    EXPECT_EQ(TakeText(DeviceNodeToText(guard.Place(c.node), display, shortcuts)), c.text);
  }
}

// Every entry of the table, at every length from its bare header up to past its full size, with
// contents that hold no terminator anywhere (and then all zeros), at the end of accessible memory.
TEST_F(DeviceNodeTextTest, TruncatedAndUnterminatedNodesStayInside) {
  GuardedBuffer guard;
  for (const NodeRendererEntry& entry : NodeRendererTable) {
    for (uint8_t fill : {uint8_t{0x41}, uint8_t{0x00}, uint8_t{0xFF}}) {
      for (uint16_t length = 4; length <= entry.MinimumLength + 40; ++length) {
        SCOPED_TRACE(testing::Message() << int(entry.Type) << "/" << int(entry.SubType) << " length " << length
                                        << " fill " << int(fill));
        const Bytes node = NodeWithLength(entry.Type, entry.SubType, length, Bytes(length - 4, fill));
        for (BOOLEAN display : {kFalse, kTrue})
          for (BOOLEAN shortcuts : {kFalse, kTrue}) {
            const std::string text = TakeText(DeviceNodeToText(guard.Place(node), display, shortcuts));
            EXPECT_NE(text, "<null>");
          }
      }
    }
  }
  // Vendor nodes with each shortcut GUID, cut short.
  for (const EFI_GUID* guid :
       {&DEVICE_PATH_MESSAGING_SAS, &DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL, &EFI_VT_100_GUID}) {
    for (size_t extra = 0; extra < 30; ++extra) {
      const Bytes node = Vendor(0x03, *guid, Bytes(extra, 0x41));
      EXPECT_NE(TakeText(DeviceNodeToText(guard.Place(node), kFalse, kTrue)), "<null>");
    }
  }
}

// The test table reaches every entry of the renderer table with its own renderer (not the
// generic form), so a renderer missing from the table, or a row that never runs, is caught.
TEST_F(DeviceNodeTextTest, TableHas49EntriesAllCoveredByTheRows) {
  // The fixed count makes any change to the table deliberate: whoever adds or removes an entry has
  // to come here, and the loops below then ask for a matching row.
  ASSERT_EQ(sizeof(NodeRendererTable) / sizeof(NodeRendererTable[0]), 49u);
  std::set<std::pair<int, int>> covered;
  for (const RenderCase& c : RenderCases()) {
    // Bytes 0 and 1 of a node are its type and subtype. Rows that resolve to the generic renderer
    // are left out, since they would otherwise make an entry look covered although its own
    // renderer did not run.
    if (FindNodeRenderer(Dp(c.node)) != RenderGenericNode) covered.insert({c.node[0], c.node[1]});
  }
  std::set<std::pair<int, int>> entries;
  for (const NodeRendererEntry& entry : NodeRendererTable) {
    // insert() reports false in its second member when the pair is already present, which exposes
    // two entries for the same kind of node.
    EXPECT_TRUE(entries.insert({entry.Type, entry.SubType}).second) << "duplicate entry";
    EXPECT_TRUE(covered.count({entry.Type, entry.SubType}))
        << "no row renders " << int(entry.Type) << "/" << int(entry.SubType);
  }
}

TEST_F(DeviceNodeTextTest, EveryNamedUsbClass) {
  const std::vector<std::pair<uint8_t, std::string>> names = {
      {1, "UsbAudio"},      {2, "UsbCDCControl"},  {3, "UsbHID"},          {6, "UsbImage"},
      {7, "UsbPrinter"},    {8, "UsbMassStorage"}, {9, "UsbHub"},          {10, "UsbCDCData"},
      {11, "UsbSmartCard"}, {14, "UsbVideo"},      {220, "UsbDiagnostic"}, {224, "UsbWireless"}};
  for (const auto& [cls, name] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TakeText(DeviceNodeToText(Dp(UsbClass(cls, 0x12, 0x34)), kFalse, kFalse)),
              name + "(0x46D,0xC52B,0x12,0x34)");
  }
  for (uint8_t cls : {0, 4, 5, 12, 13, 15, 219, 221, 223, 225, 253, 255}) {
    SCOPED_TRACE(int(cls));
    EXPECT_EQ(TakeText(DeviceNodeToText(Dp(UsbClass(cls, 0x12, 0x34)), kFalse, kFalse)).rfind("UsbClass(", 0), 0u);
  }
}

TEST_F(DeviceNodeTextTest, NullNodeGivesNull) { EXPECT_EQ(DeviceNodeToText(nullptr, kFalse, kFalse), nullptr); }

// A node that renders as nothing still gives a string the caller can free.
TEST_F(DeviceNodeTextTest, EmptyTextIsAnAllocatedString) {
  // A flow control value of 3 is the case at hand: it has a shortcut renderer that writes no
  // character. Null must stay reserved for failure, so even this result is a buffer of its own
  // holding only the NUL.
  CHAR16* text = DeviceNodeToText(Dp(FlowControl(3)), kFalse, kTrue);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
  FreePool(text);
}

TEST_F(DeviceNodeTextTest, NodeTextWhenPoolRunsOut) {
  // Expanded ACPI copies its strings, a USB WWID its unterminated serial, then the text grows.
  const std::vector<Bytes> nodes = {AcpiEx(0, 5, 0x0C0141D0, "ACME0001", "", ""),
                                    Node(0x03, 0x10, Cat({U16(2), U16(0x0781), U16(0x5567), Utf16(u"ABCD")})),
                                    Vendor(0x03, kGuid, Bytes(200, 0x11))};
  for (const Bytes& node : nodes) {
    // Fails each allocation in turn, counted from the moment of arming. The bound leaves room for
    // the copied strings and for the growth of the text; the last node alone produces 400 hex
    // digits from its 200 data bytes.
    for (UINT64 k = 1; k <= 12; ++k) {
      SCOPED_TRACE(k);
      core_.FailAllocation(k);
      CHAR16* text = DeviceNodeToText(Dp(node), kFalse, kFalse);
      // Disarms a failure that was not reached, so that it cannot strike during a later
      // conversion.
      core_.FailAllocation(0);
      // Either outcome is accepted for a single node, and the text itself is not judged. What
      // counts is that nothing stays allocated once the caller has freed the result it was given.
      if (text != nullptr) FreePool(text);
      EXPECT_EQ(LiveBuffers(), 0u);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Whole paths.

class DevicePathTextTest : public PoolFixture {};

const Bytes kPciRoot = Acpi(0x0A0341D0, 0);

// The slash stands only between nodes. The end node adds neither text nor a separator of its own.
TEST_F(DevicePathTextTest, NodesJoinedBySlash) {
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(Path({kPciRoot, Node(0x01, 0x01, {0x02, 0x1F})})), kFalse)),
            "PciRoot(0x0)/Pci(0x1F,0x2)");
}

TEST_F(DevicePathTextTest, InstancesJoinedByCommaAlone) {
  const Bytes path =
      Path({kPciRoot, Node(0x01, 0x01, {0x00, 0x02}), EndInstanceNode(), kPciRoot, Node(0x01, 0x01, {0x00, 0x03})});
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(path), kFalse)), "PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x0)/Pci(0x3,0x0)");
}

TEST_F(DevicePathTextTest, TypicalDiskPaths) {
  const Bytes gpt = HardDrive(1, GuidBytes(kGuid), 2, 2, 0x800, 0x100000);
  const Bytes file = FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI");
  const Bytes sata =
      Path({kPciRoot, Node(0x01, 0x01, {0x00, 0x17}), Node(0x03, 0x12, Cat({U16(0), U16(0xFFFF), U16(0)})), gpt, file});
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(sata), kTrue)),
            "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT," + kGuidText +
                ",0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI");
  const Bytes nvme =
      Path({kPciRoot, Node(0x01, 0x01, {0x00, 0x1D}), Node(0x03, 0x17, Cat({U32(1), Zeros(8)})), gpt, file});
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(nvme), kTrue)),
            "PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/HD(1,GPT," + kGuidText +
                ",0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI");
}

TEST_F(DevicePathTextTest, RenderersGetTheFullFormAndTheShortcutFlag) {
  const Bytes path =
      Path({kPciRoot, Node(0x04, 0x02, Cat({U32(1), U64(0x10), U64(0x20)})), Vendor(0x03, EFI_VT_100_GUID)});
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(path), kTrue)), "PciRoot(0x0)/CDROM(0x1,0x10,0x20)/VenVt100()");
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(path), kFalse)),
            "PciRoot(0x0)/CDROM(0x1,0x10,0x20)/VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)");
}

// As a single node the same bytes give Path(127,255), but as a path they are merely the
// terminator. The result is an allocated empty string, since null would mean that the path was
// refused.
TEST_F(DevicePathTextTest, EndNodeAloneIsAnEmptyString) {
  CHAR16* text = DevicePathToDisplayText(Dp(EndNode()), kTrue);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
  FreePool(text);
}

TEST_F(DevicePathTextTest, NullPathIsNull) { EXPECT_EQ(DevicePathToDisplayText(nullptr, kTrue), nullptr); }

// A path that is not well formed is never walked: the result is null.
TEST_F(DevicePathTextTest, MalformedPathsAreNull) {
  // Each case breaks a different rule. A length of 0 would keep a walk on the same node for ever,
  // and 3 is less than the 4-byte header. An end node must be exactly 4 bytes long. The last case
  // has correct lengths and fails on its content alone, because the file name lacks its NUL. Valid
  // nodes before the fault do not yield a partial text.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"zero length", Path({kPciRoot, NodeWithLength(0x01, 0x01, 0, {0, 0})})},
      {"length 3", Path({NodeWithLength(0x01, 0x01, 3, {0, 0, 0})})},
      {"end node of length 8", Cat({kPciRoot, {0x7F, 0xFF, 8, 0, 0, 0, 0, 0}})},
      {"file path without NUL", Path({kPciRoot, Node(0x04, 0x04, Utf16(u"\\A.EFI"))})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DevicePathToDisplayText(Dp(bytes), kTrue), nullptr);
  }
}

// With a size bound, a path whose end node lies beyond it (or is missing) is refused without a
// byte beyond the bound being read.
TEST_F(DevicePathTextTest, SizeBound) {
  GuardedBuffer guard;
  const Bytes path = Path({kPciRoot, Node(0x01, 0x01, {0x00, 0x02})});
  // The exact size is accepted: 12 bytes for the ACPI node, 6 for PCI and 4 for the end node make
  // 22, and the end node may finish right at the bound.
  EXPECT_EQ(TakeText(DevicePathToDisplayText(guard.Place(path), kTrue, path.size())), "PciRoot(0x0)/Pci(0x2,0x0)");
  // Without its end node the path is 18 bytes long and stops at the guard page, so looking for one
  // more header would fault instead of going unnoticed.
  const Bytes cut(path.begin(), path.end() - 4);
  EXPECT_EQ(DevicePathToDisplayText(guard.Place(cut), kTrue, cut.size()), nullptr);
  // Here the whole path is in memory, but the bound of 21 cuts off the last byte of the end node.
  // The bound has to decide, not what happens to lie behind it.
  EXPECT_EQ(DevicePathToDisplayText(Dp(path), kTrue, path.size() - 1), nullptr);
}

// Whichever allocation fails (a node copy, the text growing, a string copy), the conversion gives
// null and frees all it had; once nothing fails, the full text comes back.
TEST_F(DevicePathTextTest, WhenPoolRunsOutTheResultIsNullAndNothingLeaks) {
  // The nodes are chosen for their different allocations: expanded ACPI copies strings, and the
  // long texts make the buffer grow. The instance end in the middle adds the comma path of the
  // joining code.
  const Bytes path = Path({kPciRoot, Node(0x01, 0x01, {0x00, 0x17}), AcpiEx(0, 5, 0x0C0141D0, "ACME0001", "", ""),
                           EndInstanceNode(), FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")});
  const std::string full = "PciRoot(0x0)/Pci(0x17,0x0)/AcpiEx(@@@0000,PNP0C01,0x5,ACME0001,,),\\EFI\\BOOT\\BOOTX64.EFI";
  // Proves that the loop really hit an allocation. Without it the test would also pass if arming
  // had no effect and each round returned the full text.
  bool sawFailure = false;
  // The bound lies above the number of allocations in one conversion, so the early rounds fail and
  // the late ones complete. A round may give null or the complete text, but not a shortened one.
  for (UINT64 k = 1; k <= 64; ++k) {
    SCOPED_TRACE(k);
    core_.FailAllocation(k);
    const std::string text = TakeText(DevicePathToDisplayText(Dp(path), kFalse));
    core_.FailAllocation(0);
    if (text == "<null>")
      sawFailure = true;
    else
      EXPECT_EQ(text, full);
    EXPECT_EQ(LiveBuffers(), 0u);
  }
  EXPECT_TRUE(sawFailure);
  // With no failure armed the same path converts in full, so the earlier failures left no lasting
  // state behind.
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(path), kFalse)), full);
}

// Long texts grow the buffer many times; the text stays whole.
TEST_F(DevicePathTextTest, LongPathGrowsTheText) {
  // Upper-case digits without leading zeros, as the renderer writes them; the expected text is
  // built separately from the code under test.
  const auto hex = [](unsigned v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", v);
    return std::string(buffer);
  };
  Bytes path;
  std::string expected;
  for (unsigned i = 0; i < 200; ++i) {
    // Function and device come from the same counter. For i = 9 the node holds function 1 and
    // device 9, and the text is Pci(0x9,0x1). Values repeat after 32 nodes, which does no harm,
    // since the whole string is compared in order.
    path = Cat({path, Node(0x01, 0x01, {uint8_t(i & 7), uint8_t(i & 31)})});
    expected += (i != 0 ? "/Pci(0x" : "Pci(0x") + hex(i & 31) + ",0x" + hex(i & 7) + ")";
  }
  // This node is 4 + 16 + 3000 = 3020 bytes long, or 0x0BCC, so both bytes of the length field
  // matter. Its 6000 hex digits make a single node outgrow the buffer, in addition to the slow
  // growth from the 200 small ones.
  path = Cat({path, Node(0x04, 0x03, Cat({GuidBytes(kGuid), Bytes(3000, 0xA5)})), EndNode()});
  expected += "/VenMedia(" + kGuidText + ",";
  for (int i = 0; i < 3000; ++i) expected += "A5";
  expected += ")";
  EXPECT_EQ(TakeText(DevicePathToDisplayText(Dp(path), kFalse)), expected);
}

}  // namespace
