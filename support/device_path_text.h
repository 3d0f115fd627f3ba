// Device path text: the node syntax of UEFI device paths ("PciRoot(0x0)/Pci(0x1F,0x2)/..."),
// built in a growing UTF-16 text. Results are boot-services pool strings owned by the caller,
// who frees them with FreePool.
#pragma once

#include "support/device_path_utilities.h"

// The growing UTF-16 text of one conversion. Start it all zero.
struct TextBuilder {
  CHAR16* Str;      // the text, NUL-terminated; null until the first append
  UINT64 Count;     // characters in Str, terminator excluded
  UINT64 Capacity;  // size of the buffer behind Str, in bytes
  BOOLEAN Failed;   // pool ran out: Str was freed and the conversion gives null
};

// Appends text formatted by the print engine (UTF-16 format; "%g" a GUID, "%a" an 8-bit string,
// "%s" a UTF-16 string) and returns Str; null once the builder has failed.
CHAR16* AppendText(TextBuilder* builder, const CHAR16* format, ...);

// Every node renderer has this form: it only appends text. DisplayOnly asks for the short form
// where a node has one; AllowShortcuts lets a few vendor nodes print by name.
using DeviceNodeRenderer = void (*)(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly,
                                    BOOLEAN AllowShortcuts);

// The renderer for the node's type and sub-type, or RenderGenericNode when the table has none or
// the node is too short to hold the fields its renderer reads.
DeviceNodeRenderer FindNodeRenderer(const EFI_DEVICE_PATH_PROTOCOL* node);

// The text of one node: a new string, or null for a null node or when pool runs out. A node that
// renders as nothing gives an empty string. The renderer reads no byte beyond the node's length.
CHAR16* DeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// The text of a whole path, nodes joined by "/" and instances by ",": a new string; an empty
// string for a path holding only its end node; null for a null path, a path that is not well
// formed within maxSize bytes (see DevicePathIsWellFormed) or when pool runs out.
CHAR16* DevicePathToDisplayText(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN AllowShortcuts,
                                UINTN maxSize = kDevicePathNoSizeLimit);
