// Node renderers of the device path text, one per node kind, and their table. Every renderer
// reads the node at byte offsets without assuming alignment, and reads nothing beyond the node's
// length: FindNodeRenderer guarantees the fixed fields (MinimumLength), and the variable parts
// (strings, vendor data, address lists) are bounded by the length here.
#include "support/device_path_text_nodes.h"

#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/print_engine.h"
#include "support/uefi/device_path_nodes.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Field access.

const UINT8* Bytes(const EFI_DEVICE_PATH_PROTOCOL* node) { return reinterpret_cast<const UINT8*>(node); }
// Length counts the four-byte header too, so a renderer finds the size of a node's variable part
// by subtracting the size of its whole fixed structure.
UINT16 Length(const EFI_DEVICE_PATH_PROTOCOL* node) { return DevicePathNodeLength(node); }
// There is no bounds check here or in the wider readers below. An offset must lie inside the
// length the table guarantees for the node kind, or the caller must test Length first.
UINT8 U8(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset) { return Bytes(node)[offset]; }
// Nodes are packed one behind another, so a 16-bit field may lie at an odd address. Reading
// through ReadUnaligned16 avoids dereferencing a misaligned pointer, and the 32-bit and 64-bit
// readers do the same.
UINT16 U16(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset) { return ReadUnaligned16(Bytes(node) + offset); }
UINT32 U32(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset) { return ReadUnaligned32(Bytes(node) + offset); }
UINT64 U64(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset) { return ReadUnaligned64(Bytes(node) + offset); }
// An aligned copy for "%g", which takes a pointer to an EFI_GUID.
EFI_GUID GuidAt(const UINT8* bytes) {
  // The bytes are copied one by one in effect, so the source needs no alignment. Callers keep the
  // result in a named local because "%g" is given its address.
  EFI_GUID guid;
  __builtin_memcpy(&guid, bytes, sizeof guid);
  return guid;
}
EFI_GUID GuidAt(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset) { return GuidAt(Bytes(node) + offset); }

// The "%c" conversion reads an unsigned 64-bit argument.
constexpr UINT64 Char(CHAR16 c) { return c; }

// ---------------------------------------------------------------------------------------------
// Bounded strings. A string field ends with the node; when it carries no terminator inside the
// node (or, for UTF-16, lies at an odd address), a terminated pool copy is printed instead.

// An 8-bit string of at most `size` bytes at `text`, terminated: the text itself when a NUL lies
// within, else *copy (to be freed) holding the bytes and a NUL. Null when pool runs out.
const CHAR8* BoundedAscii(TextBuilder* builder, const UINT8* text, UINTN size, CHAR8** copy) {
  *copy = nullptr;
  // With size 0 the loop finds nothing and the copy below holds just its NUL, so an empty field
  // gives an empty string and not null.
  for (UINTN i = 0; i < size; ++i)
    if (text[i] == 0) return reinterpret_cast<const CHAR8*>(text);
  *copy = static_cast<CHAR8*>(PoolAllocZeroed(size + 1));
  // The failure is recorded in the builder here, so a caller that gets null has nothing left to
  // report and simply returns.
  if (*copy == nullptr) {
    FailTextBuilder(builder);
    return nullptr;
  }
  // The buffer is zeroed and one byte larger than the field, so the byte behind the copied text is
  // already the terminator.
  CopyBytes(*copy, text, size);
  return *copy;
}

// A UTF-16 string of at most `count` characters at `text`, terminated, in the same way.
const CHAR16* BoundedUtf16(TextBuilder* builder, const UINT8* text, UINTN count, CHAR16** copy) {
  *copy = nullptr;
  // At an odd address the text cannot be used as a CHAR16 pointer, so the search is skipped and
  // the copy is made even if a terminator lies inside. The copied terminator then ends the text at
  // the same place.
  if ((reinterpret_cast<UINTN>(text) & 1) == 0) {
    // Both bytes of a character must be zero to end the string. A plain letter such as "A" is
    // stored as 41 00, so a single zero byte proves nothing.
    for (UINTN i = 0; i < count; ++i)
      if (text[2 * i] == 0 && text[2 * i + 1] == 0) return reinterpret_cast<const CHAR16*>(text);
  }
  *copy = static_cast<CHAR16*>(PoolAllocZeroed((count + 1) * sizeof(CHAR16)));
  // As in BoundedAscii, null is returned only after the builder has been marked as failed.
  if (*copy == nullptr) {
    FailTextBuilder(builder);
    return nullptr;
  }
  // The count is in characters, so the byte count is twice that. Three characters copy 6 bytes
  // into a zeroed buffer of 8, and the last two bytes are the terminator.
  CopyBytes(*copy, text, count * sizeof(CHAR16));
  return *copy;
}

// A null copy means the string was printed straight from the node, which this code must not free.
// Call this only after the text has been appended, because the string pointer may point into the
// copy.
void FreeCopy(void* copy) {
  if (copy != nullptr) FreePool(copy);
}

// ---------------------------------------------------------------------------------------------
// Shared pieces.

// Each byte as "%02x", in chunks (the same text as one "%02x" per byte, fewer engine passes).
void AppendHexBytes(TextBuilder* builder, const UINT8* bytes, UINTN count) {
  // The digits are upper case, so the byte 0x3a comes out as "3A".
  static constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  constexpr UINTN kChunk = 64;
  // Two digits for each of 64 bytes and a terminator make 129 characters, which keeps the buffer
  // on the stack small however long the node is.
  CHAR16 chunk[2 * kChunk + 1];
  // A count of 0 appends nothing. A count of 100 takes two passes, of 64 and then 36 bytes.
  while (count > 0) {
    const UINTN n = count < kChunk ? count : kChunk;
    for (UINTN i = 0; i < n; ++i) {
      // The high half of the byte goes first, so the text reads in the usual order of hexadecimal
      // digits.
      chunk[2 * i] = kDigits[bytes[i] >> 4];
      chunk[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    // The terminator is placed anew on every pass. A shorter last chunk would otherwise be
    // followed by digits left over from the chunk before it.
    chunk[2 * n] = 0;
    AppendText(builder, u"%s", chunk);
    bytes += n;
    count -= n;
  }
}

// The four bytes are printed in the order they are stored, first byte first, so no byte swapping
// is involved.
void AppendIpv4Address(TextBuilder* builder, const UINT8* address) {
  AppendText(builder, u"%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

// 6 and 17 are the IP protocol numbers of TCP and UDP. Other values are printed as numbers, for
// example 1 as "0x1".
void AppendIpProtocol(TextBuilder* builder, UINT16 protocol) {
  if (protocol == 6)
    AppendText(builder, u"TCP");
  else if (protocol == 17)
    AppendText(builder, u"UDP");
  else
    AppendText(builder, u"0x%x", protocol);
}

// SAS topology word: SAS form with trailing commas, SAS Ex form without the last one.
void AppendSasTopology(TextBuilder* builder, UINT16 topology, bool extended) {
  if ((topology & 0x8F) == 0) {
    AppendText(builder, extended ? u"NoTopology,0,0,0" : u"NoTopology,0,0,0,");
  } else if ((topology & 0x0F) > 2 || (topology & 0x80) != 0) {
    AppendText(builder, extended ? u"0x%x,0,0,0" : u"0x%x,0,0,0,", topology);
  } else {
    AppendText(builder, u"%s,%s,%s,", (topology & 0x10) != 0 ? u"SATA" : u"SAS",
               (topology & 0x20) != 0 ? u"External" : u"Internal", (topology & 0x40) != 0 ? u"Expanded" : u"Direct");
    if ((topology & 0x0F) == 1)
      AppendText(builder, extended ? u"0" : u"0,");
    else
      AppendText(builder, extended ? u"0x%x" : u"0x%x,", (topology >> 8) + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Hardware nodes.

void RenderPciNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The text puts the device before the function, whereas the node stores the function first.
  // Reading by offsetof keeps the two orders independent.
  AppendText(builder, u"Pci(0x%x,0x%x)", U8(node, offsetof(PCI_DEVICE_PATH, Device)),
             U8(node, offsetof(PCI_DEVICE_PATH, Function)));
}

void RenderPcCardNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"PcCard(0x%x)", U8(node, offsetof(PCCARD_DEVICE_PATH, FunctionNumber)));
}

void RenderMemoryMappedNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The 32-bit type goes with "%x" and the 64-bit addresses with "%lx". The conversion has to
  // match the width of its argument, since the arguments are variadic and are not converted to fit
  // the format.
  AppendText(builder, u"MemoryMapped(0x%x,0x%lx,0x%lx)", U32(node, offsetof(MEMMAP_DEVICE_PATH, MemoryType)),
             U64(node, offsetof(MEMMAP_DEVICE_PATH, StartingAddress)),
             U64(node, offsetof(MEMMAP_DEVICE_PATH, EndingAddress)));
}

void RenderControllerNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"Ctrl(0x%x)", U32(node, offsetof(CONTROLLER_DEVICE_PATH, ControllerNumber)));
}

void RenderBmcNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // BaseAddress comes right behind a single byte and so lies at an odd offset in the node, which
  // the unaligned 64-bit read allows for.
  AppendText(builder, u"BMC(0x%x,0x%lx)", U8(node, offsetof(BMC_DEVICE_PATH, InterfaceType)),
             U64(node, offsetof(BMC_DEVICE_PATH, BaseAddress)));
}

// ---------------------------------------------------------------------------------------------
// ACPI nodes.

void RenderAcpiNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The low 16 bits of HID hold the compressed vendor letters and the high 16 bits the product
  // number.
  const UINT32 hid = U32(node, offsetof(ACPI_HID_DEVICE_PATH, HID));
  const UINT32 uid = U32(node, offsetof(ACPI_HID_DEVICE_PATH, UID));
  // Only IDs with the PNP vendor letters are looked up by product number below. Any other vendor's
  // ID is printed whole, because the same product number means something else there.
  if ((hid & PNP_EISA_ID_MASK) != PNP_EISA_ID_CONST) {
    AppendText(builder, u"Acpi(0x%08x,0x%x)", hid, uid);
    return;
  }
  // A HID of 0x0A0341D0 has the PNP letters in its low half and 0x0A03 in its high half, so with
  // UID 0 it prints as "PciRoot(0x0)".
  switch (hid >> 16) {
    case 0x0301: AppendText(builder, u"Keyboard(0x%x)", uid); break;
    case 0x0401: AppendText(builder, u"ParallelPort(0x%x)", uid); break;
    case 0x0501: AppendText(builder, u"Serial(0x%x)", uid); break;
    case 0x0604: AppendText(builder, u"Floppy(0x%x)", uid); break;
    case 0x0A03: AppendText(builder, u"PciRoot(0x%x)", uid); break;
    case 0x0A08: AppendText(builder, u"PcieRoot(0x%x)", uid); break;
    // A PNP product without a name of its own keeps its four digits, so product 0x0C08 with UID 1
    // gives "Acpi(PNP0C08,0x1)".
    default: AppendText(builder, u"Acpi(PNP%04x,0x%x)", hid >> 16, uid); break;
  }
}

// A compressed EISA ID spelled out: three letters and four hexadecimal digits ("PNP0A03").
void EisaIdText(UINT32 id, CHAR16 (&text)[11]) {
  // Each letter is a five-bit group added to 0x40, so 1 is "A". For 0x41D0 the groups are 16, 14
  // and 16, which gives "PNP". An ID of 0 comes out as "@@@0000", so callers that want a plain 0
  // must test for it first. Seven characters and the terminator fit the array, whose size is
  // passed in bytes.
  FormatUnicode(text, sizeof text, u"%c%c%c%04X", Char(static_cast<CHAR16>(0x40 + ((id >> 10) & 0x1F))),
                Char(static_cast<CHAR16>(0x40 + ((id >> 5) & 0x1F))), Char(static_cast<CHAR16>(0x40 + (id & 0x1F))),
                (id >> 16) & 0xFFFF);
}

void RenderExpandedAcpiNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN) {
  const UINT32 hid = U32(node, offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, HID));
  const UINT32 uid = U32(node, offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, UID));
  const UINT32 cid = U32(node, offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID));

  // HIDSTR, UIDSTR and CIDSTR follow one another up to the node's end. The area is copied with
  // three NULs behind it, so a string cut off by the node's end ends there and the ones after it
  // are empty.
  const UINTN areaSize = Length(node) - sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
  CHAR8* area = static_cast<CHAR8*>(PoolAllocZeroed(areaSize + 3));
  if (area == nullptr) {
    FailTextBuilder(builder);
    return;
  }
  CopyBytes(area, Bytes(node) + sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), areaSize);
  const CHAR8* hidStr = area;
  const CHAR8* uidStr = hidStr;
  while (*uidStr != 0) ++uidStr;
  ++uidStr;
  const CHAR8* cidStr = uidStr;
  while (*cidStr != 0) ++cidStr;
  ++cidStr;

  const UINT32 hidProduct = hid >> 16;
  const UINT32 cidProduct = cid >> 16;
  if (DisplayOnly) {
    const CHAR16* root = nullptr;
    if (hidProduct == 0x0A03 || (cidProduct == 0x0A03 && hidProduct != 0x0A08))
      root = u"PciRoot";
    else if (hidProduct == 0x0A08 || cidProduct == 0x0A08)
      root = u"PcieRoot";
    if (root != nullptr) {
      if (uid != 0)
        AppendText(builder, u"%s(0x%x)", root, uid);
      else
        AppendText(builder, u"%s(%a)", root, uidStr);
      FreePool(area);
      return;
    }
  }

  CHAR16 hidText[11];
  CHAR16 cidText[11];
  EisaIdText(hid, hidText);
  EisaIdText(cid, cidText);

  if (*hidStr == 0 && *cidStr == 0 && *uidStr != 0) {
    if (cid == 0)
      AppendText(builder, u"AcpiExp(%s,0,%a)", hidText, uidStr);
    else
      AppendText(builder, u"AcpiExp(%s,%s,%a)", hidText, cidText, uidStr);
  } else if (DisplayOnly) {
    if (hid == 0)
      AppendText(builder, u"AcpiEx(%a,", hidStr);
    else
      AppendText(builder, u"AcpiEx(%s,", hidText);
    if (cid == 0)
      AppendText(builder, u"%a,", cidStr);
    else
      AppendText(builder, u"%s,", cidText);
    if (uid == 0)
      AppendText(builder, u"%a)", uidStr);
    else
      AppendText(builder, u"0x%x)", uid);
  } else {
    AppendText(builder, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", hidText, cidText, uid, hidStr, cidStr, uidStr);
  }
  FreePool(area);
}

void RenderAcpiAdrNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The first ADR belongs to the fixed structure, so there is at least one number. The bracket
  // stays open for the ones that follow.
  AppendText(builder, u"AcpiAdr(0x%x", U32(node, offsetof(ACPI_ADR_DEVICE_PATH, ADR)));
  // The division drops a trailing part of fewer than four bytes. A node of 18 bytes has 10 behind
  // the 8-byte structure, which makes two further values and leaves two bytes unread.
  const UINTN further = (Length(node) - sizeof(ACPI_ADR_DEVICE_PATH)) / sizeof(UINT32);
  for (UINTN i = 0; i < further; ++i)
    AppendText(builder, u",0x%x", U32(node, sizeof(ACPI_ADR_DEVICE_PATH) + i * sizeof(UINT32)));
  AppendText(builder, u")");
}

// ---------------------------------------------------------------------------------------------
// Messaging nodes.

void RenderAtapiNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN) {
  const UINT16 lun = U16(node, offsetof(ATAPI_DEVICE_PATH, Lun));
  // The short form gives only the LUN and leaves out which channel and drive the device is on.
  if (DisplayOnly) {
    AppendText(builder, u"Ata(0x%x)", lun);
    return;
  }
  // Only the value 1 selects Secondary or Slave. Every other value prints as Primary or Master.
  AppendText(builder, u"Ata(%s,%s,0x%x)",
             U8(node, offsetof(ATAPI_DEVICE_PATH, PrimarySecondary)) == 1 ? u"Secondary" : u"Primary",
             U8(node, offsetof(ATAPI_DEVICE_PATH, SlaveMaster)) == 1 ? u"Slave" : u"Master", lun);
}

void RenderScsiNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"Scsi(0x%x,0x%x)", U16(node, offsetof(SCSI_DEVICE_PATH, Pun)),
             U16(node, offsetof(SCSI_DEVICE_PATH, Lun)));
}

void RenderFibreNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // Both fields are printed as 64-bit numbers, so the byte stored last leads the text.
  // RenderFibreExNode prints its bytes in stored order instead.
  AppendText(builder, u"Fibre(0x%lx,0x%lx)", U64(node, offsetof(FIBRECHANNEL_DEVICE_PATH, WWN)),
             U64(node, offsetof(FIBRECHANNEL_DEVICE_PATH, Lun)));
}

void Render1394Node(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The number is padded to 16 digits and has no "0x" in front, unlike most numbers in these
  // texts.
  AppendText(builder, u"I1394(%016lx)", U64(node, offsetof(F1394_DEVICE_PATH, Guid)));
}

void RenderUsbNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"USB(0x%x,0x%x)", U8(node, offsetof(USB_DEVICE_PATH, ParentPortNumber)),
             U8(node, offsetof(USB_DEVICE_PATH, InterfaceNumber)));
}

void RenderI2oNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"I2O(0x%x)", U32(node, offsetof(I2O_DEVICE_PATH, Tid)));
}

void RenderInfinibandNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const EFI_GUID gid = GuidAt(node, offsetof(INFINIBAND_DEVICE_PATH, PortGid));
  AppendText(
      builder, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", U32(node, offsetof(INFINIBAND_DEVICE_PATH, ResourceFlags)),
      &gid, U64(node, offsetof(INFINIBAND_DEVICE_PATH, ServiceId)),
      U64(node, offsetof(INFINIBAND_DEVICE_PATH, TargetPortId)), U64(node, offsetof(INFINIBAND_DEVICE_PATH, DeviceId)));
}

void RenderMacNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const UINT8 ifType = U8(node, offsetof(MAC_ADDR_DEVICE_PATH, IfType));
  AppendText(builder, u"MAC(");
  // Interface types 0 and 1 use six address bytes. Other types print all 32 bytes of the field,
  // trailing zeros included, which the table's minimum length covers.
  AppendHexBytes(builder, Bytes(node) + offsetof(MAC_ADDR_DEVICE_PATH, MacAddress), ifType <= 1 ? 6 : 32);
  AppendText(builder, u",0x%x)", ifType);
}

void RenderIpv4Node(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN) {
  AppendText(builder, u"IPv4(");
  AppendIpv4Address(builder, Bytes(node) + offsetof(IPv4_DEVICE_PATH, RemoteIpAddress));
  // The short form stops after the remote address. The bracket is closed below for both forms.
  if (!DisplayOnly) {
    AppendText(builder, u",");
    AppendIpProtocol(builder, U16(node, offsetof(IPv4_DEVICE_PATH, Protocol)));
    AppendText(builder, u",%s,", U8(node, offsetof(IPv4_DEVICE_PATH, StaticIpAddress)) != 0 ? u"Static" : u"DHCP");
    AppendIpv4Address(builder, Bytes(node) + offsetof(IPv4_DEVICE_PATH, LocalIpAddress));
    // The table accepts nodes that end before the gateway and subnet mask, so these two may be
    // read only after a length test. The test is for the exact full size: a node of any other
    // length prints without them.
    if (Length(node) == sizeof(IPv4_DEVICE_PATH)) {
      AppendText(builder, u",");
      AppendIpv4Address(builder, Bytes(node) + offsetof(IPv4_DEVICE_PATH, GatewayIpAddress));
      AppendText(builder, u",");
      AppendIpv4Address(builder, Bytes(node) + offsetof(IPv4_DEVICE_PATH, SubnetMask));
    }
  }
  AppendText(builder, u")");
}

void RenderIpv6Node(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN) {
  AppendText(builder, u"IPv6(");
  AppendIpv6Address(builder, Bytes(node) + offsetof(IPv6_DEVICE_PATH, RemoteIpAddress));
  if (!DisplayOnly) {
    AppendText(builder, u",");
    AppendIpProtocol(builder, U16(node, offsetof(IPv6_DEVICE_PATH, Protocol)));
    // 0 and 1 have their own words, and every other origin value counts as stateful. The commas on
    // both sides of the word are part of these formats.
    switch (U8(node, offsetof(IPv6_DEVICE_PATH, IpAddressOrigin))) {
      case 0: AppendText(builder, u",Static,"); break;
      case 1: AppendText(builder, u",StatelessAutoConfigure,"); break;
      default: AppendText(builder, u",StatefulAutoConfigure,"); break;
    }
    AppendIpv6Address(builder, Bytes(node) + offsetof(IPv6_DEVICE_PATH, LocalIpAddress));
    // As with IPv4, a node may be accepted without its last fields. The prefix length and gateway
    // are read and printed only when the node has exactly the full size.
    if (Length(node) == sizeof(IPv6_DEVICE_PATH)) {
      AppendText(builder, u",0x%x,", U8(node, offsetof(IPv6_DEVICE_PATH, PrefixLength)));
      AppendIpv6Address(builder, Bytes(node) + offsetof(IPv6_DEVICE_PATH, GatewayIpAddress));
    }
  }
  AppendText(builder, u")");
}

void RenderUartNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const UINT64 baud = U64(node, offsetof(UART_DEVICE_PATH, BaudRate));
  // A rate of 0 stands for the default and is spelled out. Other rates are 64-bit decimal numbers,
  // hence "%ld".
  if (baud == 0)
    AppendText(builder, u"Uart(DEFAULT,");
  else
    AppendText(builder, u"Uart(%ld,", baud);

  const UINT8 dataBits = U8(node, offsetof(UART_DEVICE_PATH, DataBits));
  // 0 again means the default. The field is printed in decimal, so 8 data bits give "8,".
  if (dataBits == 0)
    AppendText(builder, u"DEFAULT,");
  else
    AppendText(builder, u"%d,", dataBits);

  // The parity value is the index into this string: 0 gives D, 1 N, 2 E, 3 O, 4 M and 5 S.
  static constexpr CHAR16 kParity[] = u"DNEOMS";
  const UINT8 parity = U8(node, offsetof(UART_DEVICE_PATH, Parity));
  // The bound of 6 keeps the index off the string's terminator, which would otherwise be printed
  // as a character. Values from 6 up print as "x".
  AppendText(builder, u"%c,", Char(parity < 6 ? kParity[parity] : u'x'));

  // The stored value is a code and not a count: 2 means one and a half stop bits and 3 means two.
  // A node with rate 115200, 8 data bits, parity 1 and stop bits 1 reads "Uart(115200,8,N,1)".
  switch (U8(node, offsetof(UART_DEVICE_PATH, StopBits))) {
    case 0: AppendText(builder, u"D)"); break;
    case 1: AppendText(builder, u"1)"); break;
    case 2: AppendText(builder, u"1.5)"); break;
    case 3: AppendText(builder, u"2)"); break;
    default: AppendText(builder, u"x)"); break;
  }
}

void RenderUsbClassNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const UINT16 vendor = U16(node, offsetof(USB_CLASS_DEVICE_PATH, VendorId));
  const UINT16 product = U16(node, offsetof(USB_CLASS_DEVICE_PATH, ProductId));
  const UINT8 deviceClass = U8(node, offsetof(USB_CLASS_DEVICE_PATH, DeviceClass));
  const UINT8 subClass = U8(node, offsetof(USB_CLASS_DEVICE_PATH, DeviceSubClass));
  const UINT8 protocol = U8(node, offsetof(USB_CLASS_DEVICE_PATH, DeviceProtocol));

  // A null name after the switch means that the class has no word of its own, and the forms
  // further down are tried.
  const CHAR16* name = nullptr;
  switch (deviceClass) {
    case 1: name = u"UsbAudio"; break;
    case 2: name = u"UsbCDCControl"; break;
    case 3: name = u"UsbHID"; break;
    case 6: name = u"UsbImage"; break;
    case 7: name = u"UsbPrinter"; break;
    case 8: name = u"UsbMassStorage"; break;
    case 9: name = u"UsbHub"; break;
    case 10: name = u"UsbCDCData"; break;
    case 11: name = u"UsbSmartCard"; break;
    case 14: name = u"UsbVideo"; break;
    case 220: name = u"UsbDiagnostic"; break;
    case 224: name = u"UsbWireless"; break;
    default: break;
  }
  if (name != nullptr) {
    // The class number is left out because the name already tells it. Subclass and protocol are
    // still printed.
    AppendText(builder, u"%s(0x%x,0x%x,0x%x,0x%x)", name, vendor, product, subClass, protocol);
    return;
  }
  // In class 254 the subclass decides the name, so the text omits both class and subclass. A
  // subclass without a name falls through to the general form.
  if (deviceClass == 254) {
    const CHAR16* special = nullptr;
    switch (subClass) {
      case 1: special = u"UsbDeviceFirmwareUpdate"; break;
      case 2: special = u"UsbIrdaBridge"; break;
      case 3: special = u"UsbTestAndMeasurement"; break;
      default: break;
    }
    if (special != nullptr) {
      AppendText(builder, u"%s(0x%x,0x%x,0x%x)", special, vendor, product, protocol);
      return;
    }
  }
  // Nothing is implied by the name here, so all five numbers are printed, for example
  // "UsbClass(0x1234,0x1,0xFF,0x0,0x0)" for class 255.
  AppendText(builder, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", vendor, product, deviceClass, subClass, protocol);
}

void RenderUsbWwidNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The serial number fills the rest of the node and need not be terminated.
  const UINTN characters = (Length(node) - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  CHAR16* copy = nullptr;
  // An odd last byte is not part of the character count and is ignored. A node with no serial
  // number gives an empty string, which prints as two quotation marks.
  const CHAR16* serial = BoundedUtf16(builder, Bytes(node) + sizeof(USB_WWID_DEVICE_PATH), characters, &copy);
  // Null means the builder has already been marked as failed, and there is no copy to free.
  if (serial == nullptr) return;
  AppendText(builder, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", U16(node, offsetof(USB_WWID_DEVICE_PATH, VendorId)),
             U16(node, offsetof(USB_WWID_DEVICE_PATH, ProductId)),
             U16(node, offsetof(USB_WWID_DEVICE_PATH, InterfaceNumber)), serial);
  // The copy must outlive the append above, since serial points to it whenever the text in the
  // node could not be used directly.
  FreeCopy(copy);
}

void RenderLogicalUnitNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"Unit(0x%x)", U8(node, offsetof(DEVICE_LOGICAL_UNIT_DEVICE_PATH, Lun)));
}

void RenderSataNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"Sata(0x%x,0x%x,0x%x)", U16(node, offsetof(SATA_DEVICE_PATH, HBAPortNumber)),
             U16(node, offsetof(SATA_DEVICE_PATH, PortMultiplierPortNumber)),
             U16(node, offsetof(SATA_DEVICE_PATH, Lun)));
}

void RenderIscsiNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  CHAR8* copy = nullptr;
  const CHAR8* target =
      BoundedAscii(builder, Bytes(node) + sizeof(ISCSI_DEVICE_PATH), Length(node) - sizeof(ISCSI_DEVICE_PATH), &copy);
  if (target == nullptr) return;
  AppendText(builder, u"iSCSI(%a,0x%x,0x", target, U16(node, offsetof(ISCSI_DEVICE_PATH, TargetPortalGroupTag)));
  FreeCopy(copy);
  AppendHexBytes(builder, Bytes(node) + offsetof(ISCSI_DEVICE_PATH, Lun), 8);

  const UINT16 options = U16(node, offsetof(ISCSI_DEVICE_PATH, LoginOption));
  AppendText(builder, u",%s,", (options & ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None");
  AppendText(builder, u"%s,", (options & ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None");
  const CHAR16* authentication = (options & ISCSI_LOGIN_OPTION_AUTHMETHOD_NON) != 0 ? u"None"
                                 : (options & ISCSI_LOGIN_OPTION_CHAP_UNI) != 0     ? u"CHAP_UNI"
                                                                                    : u"CHAP_BI";
  AppendText(builder, u"%s,", authentication);
  AppendText(builder, u"%s)", U16(node, offsetof(ISCSI_DEVICE_PATH, NetworkProtocol)) == 0 ? u"TCP" : u"reserved");
}

void RenderVlanNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"Vlan(%d)", U16(node, offsetof(VLAN_DEVICE_PATH, VlanId)));
}

void RenderFibreExNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"FibreEx(0x");
  // Stored order is kept: bytes 01 02 up to 08 print as 0x0102030405060708. Read as a
  // little-endian 64-bit number they would come out the other way round.
  AppendHexBytes(builder, Bytes(node) + offsetof(FIBRECHANNELEX_DEVICE_PATH, WWN), 8);
  AppendText(builder, u",0x");
  AppendHexBytes(builder, Bytes(node) + offsetof(FIBRECHANNELEX_DEVICE_PATH, Lun), 8);
  AppendText(builder, u")");
}

void RenderSasExNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"SasEx(0x");
  AppendHexBytes(builder, Bytes(node) + offsetof(SASEX_DEVICE_PATH, SasAddress), 8);
  AppendText(builder, u",0x");
  AppendHexBytes(builder, Bytes(node) + offsetof(SASEX_DEVICE_PATH, Lun), 8);
  AppendText(builder, u",0x%x,", U16(node, offsetof(SASEX_DEVICE_PATH, RelativeTargetPort)));
  // The extended form leaves out the last comma because the topology is the final field here and
  // the bracket follows at once.
  AppendSasTopology(builder, U16(node, offsetof(SASEX_DEVICE_PATH, DeviceTopology)), true);
  AppendText(builder, u")");
}

void RenderNvmeNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The bytes are printed from the last to the first: stored as 01 02 up to 08, they read
  // "08-07-06-05-04-03-02-01".
  const UINT8* eui = Bytes(node) + offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
  AppendText(builder, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)",
             U32(node, offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceId)), eui[7], eui[6], eui[5], eui[4], eui[3],
             eui[2], eui[1], eui[0]);
}

void RenderUriNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  CHAR8* copy = nullptr;
  const CHAR8* uri =
      BoundedAscii(builder, Bytes(node) + sizeof(URI_DEVICE_PATH), Length(node) - sizeof(URI_DEVICE_PATH), &copy);
  if (uri == nullptr) return;
  AppendText(builder, u"Uri(%a)", uri);
  FreeCopy(copy);
}

void RenderUfsNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"UFS(0x%x,0x%x)", U8(node, offsetof(UFS_DEVICE_PATH, Pun)),
             U8(node, offsetof(UFS_DEVICE_PATH, Lun)));
}

void RenderSdNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"SD(0x%x)", U8(node, offsetof(SD_DEVICE_PATH, SlotNumber)));
}

void RenderBluetoothNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The six address bytes are printed in stored order, two digits each and without separators.
  const UINT8* a = Bytes(node) + offsetof(BLUETOOTH_DEVICE_PATH, BD_ADDR);
  AppendText(builder, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", a[0], a[1], a[2], a[3], a[4], a[5]);
}

void RenderWifiNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The SSID need not be terminated: it is copied into a zeroed, larger buffer.
  CHAR8 ssid[48] = {};
  CopyBytes(ssid, Bytes(node) + offsetof(WIFI_DEVICE_PATH, SSId), sizeof(WIFI_DEVICE_PATH::SSId));
  // The text ends at the first NUL, so zero padding behind a short SSID does not show.
  AppendText(builder, u"Wi-Fi(%a)", ssid);
}

void RenderEmmcNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"eMMC(0x%x)", U8(node, offsetof(EMMC_DEVICE_PATH, SlotNumber)));
}

void RenderBluetoothLeNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const UINT8* a = Bytes(node) + offsetof(BLUETOOTH_LE_DEVICE_PATH, Address);
  AppendText(builder, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", a[0], a[1], a[2], a[3], a[4], a[5],
             U8(node, offsetof(BLUETOOTH_LE_DEVICE_PATH, Type)));
}

void RenderDnsNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const bool ipv6 = U8(node, offsetof(DNS_DEVICE_PATH, IsIPv6)) != 0;
  // The address slots have the same size for both address families. An incomplete slot at the end
  // is dropped by the division, and a node without any slot prints as "Dns()".
  const UINTN slots = (Length(node) - sizeof(DNS_DEVICE_PATH)) / DNS_SERVER_ADDRESS_SIZE;
  AppendText(builder, u"Dns(");
  for (UINTN i = 0; i < slots; ++i) {
    if (i > 0) AppendText(builder, u",");
    // The step is a whole slot even for IPv4, where only the first four bytes are printed.
    // Stepping by four bytes would read the rest of a slot as further servers.
    const UINT8* slot = Bytes(node) + sizeof(DNS_DEVICE_PATH) + i * DNS_SERVER_ADDRESS_SIZE;
    if (ipv6)
      AppendIpv6Address(builder, slot);
    else
      AppendIpv4Address(builder, slot);
  }
  AppendText(builder, u")");
}

// The vendor shortcuts of messaging vendor nodes; false when the node is not one of them (or is
// too short for the fields of its shortcut, and so gets the general vendor form).
bool AppendMessagingVendorShortcut(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, const EFI_GUID& guid) {
  // These names stand for the GUID alone. Vendor data that follows it in the node is not printed,
  // whereas the general vendor form would show it.
  if (GuidEquals(guid, EFI_PC_ANSI_GUID)) {
    AppendText(builder, u"VenPcAnsi()");
  } else if (GuidEquals(guid, EFI_VT_100_GUID)) {
    AppendText(builder, u"VenVt100()");
  } else if (GuidEquals(guid, EFI_VT_100_PLUS_GUID)) {
    AppendText(builder, u"VenVt100Plus()");
  } else if (GuidEquals(guid, EFI_VT_UTF8_GUID)) {
    AppendText(builder, u"VenUtf8()");
  } else if (GuidEquals(guid, DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL) &&
             Length(node) >= sizeof(UART_FLOW_CONTROL_DEVICE_PATH)) {
    // The length test above is needed because the table guarantees only the GUID of a vendor node.
    // The low two bits choose the word. The value 3 appends nothing but still counts as handled,
    // so the node's text is empty and the vendor form is not used.
    switch (U32(node, offsetof(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap)) & 0x3) {
      case 0: AppendText(builder, u"UartFlowCtrl(%s)", u"None"); break;
      case 1: AppendText(builder, u"UartFlowCtrl(%s)", u"Hardware"); break;
      case 2: AppendText(builder, u"UartFlowCtrl(%s)", u"XonXoff"); break;
      default: break;  // no defined meaning: nothing at all
    }
  } else if (GuidEquals(guid, DEVICE_PATH_MESSAGING_SAS) && Length(node) >= sizeof(SAS_DEVICE_PATH)) {
    AppendText(builder, u"SAS(0x%lx,0x%lx,0x%x,", U64(node, offsetof(SAS_DEVICE_PATH, SasAddress)),
               U64(node, offsetof(SAS_DEVICE_PATH, Lun)), U16(node, offsetof(SAS_DEVICE_PATH, RelativeTargetPort)));
    // The plain form ends with a comma, so the next field follows directly. A topology word of 0
    // followed by a zero Reserved field gives "NoTopology,0,0,0,0x0)".
    AppendSasTopology(builder, U16(node, offsetof(SAS_DEVICE_PATH, DeviceTopology)), false);
    AppendText(builder, u"0x%x)", U32(node, offsetof(SAS_DEVICE_PATH, Reserved)));
  } else if (GuidEquals(guid, EFI_DEBUGPORT_PROTOCOL_GUID)) {
    AppendText(builder, u"DebugPort()");
  } else {
    // Nothing has been appended on this way out, so the caller can start the general vendor text
    // from scratch.
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Media nodes.

void RenderHardDriveNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const UINT32 number = U32(node, offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber));
  const UINT8 signatureType = U8(node, offsetof(HARDDRIVE_DEVICE_PATH, SignatureType));
  // Both signature kinds start at this offset. The MBR kind uses the first four bytes of the field
  // and the GUID kind all sixteen.
  const UINTN signature = offsetof(HARDDRIVE_DEVICE_PATH, Signature);
  if (signatureType == SIGNATURE_TYPE_MBR) {
    AppendText(builder, u"HD(%d,%s,0x%08x,", number, u"MBR", U32(node, signature));
  } else if (signatureType == SIGNATURE_TYPE_GUID) {
    const EFI_GUID guid = GuidAt(node, signature);
    AppendText(builder, u"HD(%d,%s,%g,", number, u"GPT", &guid);
  } else {
    // For other signature types the field's contents are not shown. The type number is printed and
    // a 0 stands in the signature's place, so the number of fields stays the same.
    AppendText(builder, u"HD(%d,%d,0,", number, signatureType);
  }
  // Start and size end all three forms, which is why each of the formats above stops after a
  // comma.
  AppendText(builder, u"0x%lx,0x%lx)", U64(node, offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart)),
             U64(node, offsetof(HARDDRIVE_DEVICE_PATH, PartitionSize)));
}

void RenderCdromNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN) {
  const UINT32 entry = U32(node, offsetof(CDROM_DEVICE_PATH, BootEntry));
  // The short form keeps the boot entry and leaves out where the partition lies.
  if (DisplayOnly) {
    AppendText(builder, u"CDROM(0x%x)", entry);
    return;
  }
  AppendText(builder, u"CDROM(0x%x,0x%lx,0x%lx)", entry, U64(node, offsetof(CDROM_DEVICE_PATH, PartitionStart)),
             U64(node, offsetof(CDROM_DEVICE_PATH, PartitionSize)));
}

void RenderFilePathNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const UINTN characters = (Length(node) - sizeof(FILEPATH_DEVICE_PATH)) / sizeof(CHAR16);
  CHAR16* copy = nullptr;
  // The name runs to its terminator or to the end of the node, whichever comes first. A node
  // without a name gives an empty string, which adds nothing to the text.
  const CHAR16* name = BoundedUtf16(builder, Bytes(node) + sizeof(FILEPATH_DEVICE_PATH), characters, &copy);
  if (name == nullptr) return;
  // The name goes in as an argument and not as the format, so a percent sign in a file name is
  // printed as it is. No node name or brackets surround it.
  AppendText(builder, u"%s", name);
  FreeCopy(copy);
}

void RenderMediaProtocolNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  // The GUID is copied to a local so that "%g" gets an aligned address. The firmware volume
  // renderers below do the same.
  const EFI_GUID guid = GuidAt(node, offsetof(MEDIA_PROTOCOL_DEVICE_PATH, Protocol));
  AppendText(builder, u"Media(%g)", &guid);
}

void RenderFvFileNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const EFI_GUID guid = GuidAt(node, offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName));
  AppendText(builder, u"FvFile(%g)", &guid);
}

void RenderFvNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const EFI_GUID guid = GuidAt(node, offsetof(MEDIA_FW_VOL_DEVICE_PATH, FvName));
  AppendText(builder, u"Fv(%g)", &guid);
}

void RenderOffsetNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  AppendText(builder, u"Offset(0x%lx,0x%lx)",
             U64(node, offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset)),
             U64(node, offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, EndingOffset)));
}

void RenderRamDiskNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const UINT64 start = U64(node, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, StartingAddr));
  const UINT64 end = U64(node, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, EndingAddr));
  const UINT16 instance = U16(node, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance));
  const EFI_GUID type = GuidAt(node, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid));
  const CHAR16* name = nullptr;
  // The four known disk types are recognized by their GUID. A null name after this chain means
  // another type.
  if (GuidEquals(type, EFI_VIRTUAL_DISK_GUID))
    name = u"VirtualDisk";
  else if (GuidEquals(type, EFI_VIRTUAL_CD_GUID))
    name = u"VirtualCD";
  else if (GuidEquals(type, EFI_PERSISTENT_VIRTUAL_DISK_GUID))
    name = u"PersistentVirtualDisk";
  else if (GuidEquals(type, EFI_PERSISTENT_VIRTUAL_CD_GUID))
    name = u"PersistentVirtualCD";
  // A known type is told by its name, so the GUID is left out. For other types it is added as the
  // fourth field, since nothing else in the text identifies them.
  if (name != nullptr)
    AppendText(builder, u"%s(0x%lx,0x%lx,%d)", name, start, end, instance);
  else
    AppendText(builder, u"RamDisk(0x%lx,0x%lx,%d,%g)", start, end, instance, &type);
}

// ---------------------------------------------------------------------------------------------
// BIOS boot (BBS) node.

void RenderBbsNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN) {
  CHAR8* copy = nullptr;
  // The description is fetched first, so the function can give up before any part of the node's
  // text exists.
  const CHAR8* description = BoundedAscii(builder, Bytes(node) + sizeof(BBS_BBS_DEVICE_PATH),
                                          Length(node) - sizeof(BBS_BBS_DEVICE_PATH), &copy);
  if (description == nullptr) return;

  const UINT16 deviceType = U16(node, offsetof(BBS_BBS_DEVICE_PATH, DeviceType));
  const CHAR16* name = nullptr;
  switch (deviceType) {
    case BBS_TYPE_FLOPPY: name = u"Floppy"; break;
    case BBS_TYPE_HARDDRIVE: name = u"HD"; break;
    case BBS_TYPE_CDROM: name = u"CDROM"; break;
    case BBS_TYPE_PCMCIA: name = u"PCMCIA"; break;
    case BBS_TYPE_USB: name = u"USB"; break;
    case BBS_TYPE_EMBEDDED_NETWORK: name = u"Network"; break;
    default: break;
  }
  // Both forms leave the bracket open, because DisplayOnly decides below how the text ends. A
  // device type without a name is printed as a number.
  if (name != nullptr)
    AppendText(builder, u"BBS(%s,%a", name, description);
  else
    AppendText(builder, u"BBS(0x%x,%a", deviceType, description);
  FreeCopy(copy);

  // The status flag appears only in the full form. The short form ends after the description.
  if (DisplayOnly)
    AppendText(builder, u")");
  else
    AppendText(builder, u",0x%x)", U16(node, offsetof(BBS_BBS_DEVICE_PATH, StatusFlag)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Renderers shared with the rest of the library.

void AppendIpv6Address(TextBuilder* builder, const UINT8* a) {
  // All eight groups are written with four digits each. Leading zeros stay and runs of zero groups
  // are not shortened to "::". The caller must supply 16 readable bytes.
  AppendText(builder, u"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0], a[1], a[2],
             a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

void RenderVendorNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN AllowShortcuts) {
  const EFI_GUID guid = GuidAt(node, offsetof(VENDOR_DEVICE_PATH, Guid));
  // The table enters this renderer under the hardware, messaging and media types, each of which
  // has a word below. The question mark covers a direct call with a node of another type.
  const CHAR16* typeText = u"?";
  switch (node->Type) {
    case HARDWARE_DEVICE_PATH: typeText = u"Hw"; break;
    case MESSAGING_DEVICE_PATH: typeText = u"Msg"; break;
    case MEDIA_DEVICE_PATH: typeText = u"Media"; break;
    default: break;
  }
  // The order of the tests matters, since the last one appends text when it succeeds and so must
  // run only for messaging nodes with shortcuts allowed. A true result ends the node even if the
  // shortcut printed nothing.
  if (node->Type == MESSAGING_DEVICE_PATH && AllowShortcuts && AppendMessagingVendorShortcut(builder, node, guid))
    return;

  AppendText(builder, u"Ven%s(%g", typeText, &guid);
  const UINT16 length = Length(node);
  // The fixed structure is 20 bytes: the header and the GUID. A node of 24 bytes adds a comma and
  // eight digits, and one of exactly 20 closes the bracket at once.
  if (length > sizeof(VENDOR_DEVICE_PATH)) {
    AppendText(builder, u",");
    AppendHexBytes(builder, Bytes(node) + sizeof(VENDOR_DEVICE_PATH), length - sizeof(VENDOR_DEVICE_PATH));
  }
  AppendText(builder, u")");
}

// This is the fallback of FindNodeRenderer, also for known kinds whose node is too short. It
// therefore relies on nothing but the header and prints everything behind it as raw bytes.
void RenderGenericNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN, BOOLEAN) {
  const CHAR16* typeName = nullptr;
  switch (node->Type) {
    case HARDWARE_DEVICE_PATH: typeName = u"HardwarePath"; break;
    case ACPI_DEVICE_PATH: typeName = u"AcpiPath"; break;
    case MESSAGING_DEVICE_PATH: typeName = u"Msg"; break;
    case MEDIA_DEVICE_PATH: typeName = u"MediaPath"; break;
    case BBS_DEVICE_PATH: typeName = u"BbsPath"; break;
    default: break;
  }
  // A known type is told by its word, followed by the sub-type. An unknown type has to appear as a
  // number, so "Path" carries two numbers before the data.
  if (typeName != nullptr)
    AppendText(builder, u"%s(%d", typeName, node->SubType);
  else
    AppendText(builder, u"Path(%d,%d", node->Type, node->SubType);
  const UINT16 length = Length(node);
  // The test also guards the subtraction below: with a length of 4 or less there is no data, and a
  // smaller length would wrap to a huge count.
  if (length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    AppendText(builder, u",");
    AppendHexBytes(builder, Bytes(node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), length - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  }
  AppendText(builder, u")");
}

// The end of an instance is itself the separator between two instances, so nothing of the node is
// read and the flags have no effect.
void RenderEndInstanceNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN, BOOLEAN) {
  AppendText(builder, u",");
}

const NodeRendererEntry NodeRendererTable[kNodeRendererCount] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), RenderPciNode},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH), RenderPcCardNode},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), RenderMemoryMappedNode},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), RenderVendorNode},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), RenderControllerNode},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH), RenderBmcNode},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), RenderAcpiNode},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), RenderExpandedAcpiNode},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), RenderAcpiAdrNode},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), RenderAtapiNode},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), RenderScsiNode},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), RenderFibreNode},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), Render1394Node},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), RenderUsbNode},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), RenderI2oNode},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), RenderInfinibandNode},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), RenderVendorNode},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), RenderMacNode},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, IPv4_DEVICE_PATH_MIN_LENGTH, RenderIpv4Node},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, IPv6_DEVICE_PATH_MIN_LENGTH, RenderIpv6Node},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), RenderUartNode},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), RenderUsbClassNode},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH), RenderUsbWwidNode},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), RenderLogicalUnitNode},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), RenderSataNode},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH), RenderIscsiNode},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH), RenderVlanNode},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH), RenderFibreExNode},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH), RenderSasExNode},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH), RenderNvmeNode},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH), RenderUriNode},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH), RenderUfsNode},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH), RenderSdNode},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH), RenderBluetoothNode},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH), RenderWifiNode},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, sizeof(EMMC_DEVICE_PATH), RenderEmmcNode},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, sizeof(BLUETOOTH_LE_DEVICE_PATH), RenderBluetoothLeNode},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, sizeof(DNS_DEVICE_PATH), RenderDnsNode},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), RenderHardDriveNode},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), RenderCdromNode},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), RenderVendorNode},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, sizeof(FILEPATH_DEVICE_PATH), RenderFilePathNode},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), RenderMediaProtocolNode},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), RenderFvFileNode},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH), RenderFvNode},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH),
     RenderOffsetNode},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH), RenderRamDiskNode},
    {BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH), RenderBbsNode},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL), RenderEndInstanceNode},
};
