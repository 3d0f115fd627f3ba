// The UEFI image execution information table as this driver writes it: one entry per refused
// image (and, in audit mode, per examined certificate and digest), each with the image's name, its
// device path and an optional one-entry signature list.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/image_authentication.h"

// Adds one entry, replacing the installed table by a larger copy. A null path, a duplicate (same
// name and same signature) or a lack of pool records nothing.
void RecordImageExecution(UINT32 action, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* path,
                          const EFI_SIGNATURE_LIST* list, UINTN listSize);

// A pool signature list holding one EFI_SIGNATURE_DATA (zero owner) with `data`; the caller frees it.
EFI_STATUS MakeSignatureList(const void* data, UINTN size, const EFI_GUID* type, EFI_SIGNATURE_LIST** list,
                             UINTN* listSize);

// One entry per certificate of a stack (a count byte, then packed {u32 size, u64 address}) that
// lies inside `stackSize`.
void RecordCertificateStack(const void* stack, UINTN stackSize, UINT32 action, const CHAR16* name,
                            const EFI_DEVICE_PATH_PROTOCOL* path);
