// The validating reader of PE32, PE32+ and TE headers over an in-memory file, shared by the
// verification and measurement handlers. Every offset and size taken from the file is checked
// against the file before it is used.
#pragma once

#include "support/uefi/base.h"

// Image errors a failed read leaves in the context.
inline constexpr UINT32 kImageErrorNone = 0;
inline constexpr UINT32 kImageErrorRead = 1;           // a read failed or came back short
inline constexpr UINT32 kImageErrorBadSignature = 3;   // unknown signature or optional-header magic
inline constexpr UINT32 kImageErrorInconsistent = 11;  // header fields contradict each other or the file

// Reads `*size` bytes at `offset` of the file behind `handle` into `buffer`.
using PeImageReadFunction = EFI_STATUS (*)(void* handle, UINTN offset, UINTN* size, void* buffer);

struct PeImageContext {
  PeImageReadFunction ReadFunction;  // ReadImageFromBuffer in this driver
  void* Handle;                      // the file buffer
  UINT64 ImageAddress;               // preferred load address from the headers
  UINT64 ImageSize;                  // SizeOfImage (0 for TE)
  UINT32 SectionAlignment;           // (0 for TE)
  UINT32 SizeOfHeaders;              // TE: BaseOfCode - StrippedSize + 40
  UINT32 PeHeaderOffset;             // file offset of "PE\0\0" (0 without a DOS header)
  UINT16 Machine;
  UINT16 ImageType;  // the subsystem
  BOOLEAN IsTeImage;
  UINT32 ImageError;
};

// The file the bounded reader serves: the calling handler records it before reading.
void SetCurrentImageFile(const void* buffer, UINTN size);
const UINT8* CurrentImageBuffer();
UINTN CurrentImageSize();

// Copies `*size` bytes at `offset` of the current file: EFI_INVALID_PARAMETER for a null argument
// or a range not wholly inside the file (or past 4 GiB).
EFI_STATUS ReadImageFromBuffer(void* handle, UINTN offset, UINTN* size, void* buffer);

// Validates the headers and fills the context. EFI_UNSUPPORTED (or the reader's status) for a
// malformed image, with the image error set.
EFI_STATUS ReadPeImageInfo(PeImageContext* context);
