// EFI_GRAPHICS_OUTPUT_PROTOCOL: the graphics console's modes and frame buffer.
#pragma once

#include "support/uefi/guid.h"

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;       // bits of the red component
  UINT32 GreenMask;     // bits of the green component
  UINT32 BlueMask;      // bits of the blue component
  UINT32 ReservedMask;  // bits not used for colour
};
static_assert(sizeof(EFI_PIXEL_BITMASK) == 16);
static_assert(offsetof(EFI_PIXEL_BITMASK, GreenMask) == 4 && offsetof(EFI_PIXEL_BITMASK, BlueMask) == 8 &&
              offsetof(EFI_PIXEL_BITMASK, ReservedMask) == 12);

enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;                         // 0 for this layout
  UINT32 HorizontalResolution;            // pixels per line shown
  UINT32 VerticalResolution;              // lines shown
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;  // layout of a pixel in the frame buffer
  EFI_PIXEL_BITMASK PixelInformation;     // the colour bits when PixelFormat is PixelBitMask
  UINT32 PixelsPerScanLine;               // pixels per line in the frame buffer (may exceed the resolution)
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, HorizontalResolution) == 4 &&
              offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, VerticalResolution) == 8 &&
              offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12 &&
              offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation) == 16 &&
              offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;                              // number of modes; valid numbers are 0 to MaxMode - 1
  UINT32 Mode;                                 // current mode number
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;  // the current mode
  UINTN SizeOfInfo;                            // bytes of *Info
  EFI_PHYSICAL_ADDRESS FrameBufferBase;        // physical address of the frame buffer
  UINTN FrameBufferSize;                       // bytes of the frame buffer
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Mode) == 4 &&
              offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8 &&
              offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo) == 16 &&
              offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 24 &&
              offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 32);

struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, Green) == 1 &&
              offsetof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, Red) == 2 &&
              offsetof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, Reserved) == 3);

enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  EfiBltVideoFill = 0,
  EfiBltVideoToBltBuffer = 1,
  EfiBltBufferToVideo = 2,
  EfiBltVideoToVideo = 3,
  EfiGraphicsOutputBltOperationMax = 4,
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
// *Info is a pool buffer the caller frees.
using EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE = EFI_STATUS(EFIAPI*)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                    UINT32 ModeNumber, UINTN* SizeOfInfo,
                                                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE = EFI_STATUS(EFIAPI*)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                  UINT32 ModeNumber);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT = EFI_STATUS(EFIAPI*)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                                                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation,
                                                             UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                                                             UINTN DestinationY, UINTN Width, UINTN Height,
                                                             UINTN Delta);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;  // describes one mode
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;      // switches to a mode and clears the screen
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;               // moves rectangles of pixels
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;            // the current mode
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode) == 8 &&
              offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt) == 16 && offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 24);

inline constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = Guid("9042a9de-23dc-4a38-96fb-7aded080516a");
