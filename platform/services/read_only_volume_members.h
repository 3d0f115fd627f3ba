// The members of EFI_FIRMWARE_VOLUME2_PROTOCOL that the emulated volumes do not support: they are
// read-only, list no files and keep no information beyond their attributes.
#pragma once

#include "support/uefi/firmware_volume2.h"

namespace emu::read_only_volume {

inline EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, EFI_FV_WRITE_POLICY,
                                   EFI_FV_WRITE_FILE_DATA*) {
  return EFI_WRITE_PROTECTED;
}
inline EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, VOID*, EFI_FV_FILETYPE*, EFI_GUID*,
                                     EFI_FV_FILE_ATTRIBUTES*, UINTN*) {
  return EFI_NOT_FOUND;
}
inline EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
inline EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN, const VOID*) {
  return EFI_UNSUPPORTED;
}

}  // namespace emu::read_only_volume
