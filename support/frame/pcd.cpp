/*
 * Reads and writes platform configuration values through two protocols, one addressed by token
 * alone, the other by a token space GUID plus a token. Each accessor gets its protocol from a
 * locate function, which keeps the pointer in a file-level cache until ResetPcdCaches clears both.
 */
#include "support/frame/pcd.h"

#include "support/frame/globals.h"

namespace {
TOKEN_PCD_PROTOCOL* gTokenPcd = nullptr;
EFI_PCD_PROTOCOL* gGuidPcd = nullptr;
}  // namespace

TOKEN_PCD_PROTOCOL* LocateTokenPcd() {
  if (gTokenPcd == nullptr) {
    void* iface = nullptr;
    // Only a success is cached: after a failed lookup the pointer stays null and the next call
    // searches again.
    if (!EFI_ERROR(gBootServices->LocateProtocol(&TOKEN_PCD_PROTOCOL_GUID, nullptr, &iface)))
      gTokenPcd = static_cast<TOKEN_PCD_PROTOCOL*>(iface);
  }
  return gTokenPcd;
}

EFI_PCD_PROTOCOL* LocateGuidPcd() {
  if (gGuidPcd == nullptr) {
    void* iface = nullptr;
    if (!EFI_ERROR(gBootServices->LocateProtocol(&EFI_PCD_PROTOCOL_GUID, nullptr, &iface)))
      gGuidPcd = static_cast<EFI_PCD_PROTOCOL*>(iface);
  }
  return gGuidPcd;
}

void ResetPcdCaches() {
  gTokenPcd = nullptr;
  gGuidPcd = nullptr;
}

EFI_STATUS PcdGetBool(UINTN token, BOOLEAN* value) {
  TOKEN_PCD_PROTOCOL* pcd = LocateTokenPcd();
  // *value is not written on this path, so the caller must check the status first.
  if (pcd == nullptr || pcd->GetBool == nullptr) return EFI_NOT_FOUND;
  *value = pcd->GetBool(token);
  return EFI_SUCCESS;
}

EFI_STATUS PcdSetBool(UINTN token, BOOLEAN value) {
  TOKEN_PCD_PROTOCOL* pcd = LocateTokenPcd();
  if (pcd == nullptr || pcd->SetBool == nullptr) return EFI_NOT_FOUND;
  return pcd->SetBool(token, value);
}

EFI_STATUS PcdGet32Ex(const EFI_GUID* tokenSpace, UINTN token, UINT32* value) {
  EFI_PCD_PROTOCOL* pcd = LocateGuidPcd();
  if (pcd == nullptr || pcd->Get32 == nullptr) return EFI_NOT_FOUND;
  *value = pcd->Get32(tokenSpace, token);
  return EFI_SUCCESS;
}
