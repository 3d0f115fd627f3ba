// The node renderers of the device path text and the table that selects them.
#pragma once

#include "support/device_path_text.h"

struct NodeRendererEntry {
  UINT8 Type;            // node type
  UINT8 SubType;         // node sub-type
  UINT16 MinimumLength;  // shortest node holding every fixed field the renderer reads
  DeviceNodeRenderer Render;
};

// Searched in order; the first entry whose type and sub-type equal the node's gives the renderer.
inline constexpr UINTN kNodeRendererCount = 49;
extern const NodeRendererEntry NodeRendererTable[kNodeRendererCount];

// "HardwarePath(1,...)"-style text for nodes without a renderer of their own.
void RenderGenericNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly,
                       BOOLEAN AllowShortcuts);
// Hardware, messaging and media vendor nodes.
void RenderVendorNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly,
                      BOOLEAN AllowShortcuts);
// The end-of-instance node: ",". The path walk joins the node after it without "/".
void RenderEndInstanceNode(TextBuilder* builder, const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly,
                           BOOLEAN AllowShortcuts);
// Drops the text of a conversion that could not finish (pool ran out): it will give null.
void FailTextBuilder(TextBuilder* builder);
// Eight groups of "%02x%02x" separated by ":".
void AppendIpv6Address(TextBuilder* builder, const UINT8* address);
