// UEFI image authentication: Authenticode certificates in the PE certificate table, signature
// lists of the Secure Boot databases, and the image execution information table.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/time.h"

// Namespace of "db", "dbx", "dbt", and GUID of the image execution information table.
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = Guid("d719b2cb-3d3a-4596-a3bc-dad00e67656f");

// ---- certificate table entries ----
inline constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;
struct WIN_CERTIFICATE {
  UINT32 dwLength;  // bytes of the entry, header included
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8 && offsetof(WIN_CERTIFICATE, wCertificateType) == 6);
struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  // UINT8 CertData[]
};
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24 && offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8);
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = Guid("4aafd29d-68df-49ee-8aa9-347d375665a7");

// ---- signature lists ----
struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;    // bytes of the whole list
  UINT32 SignatureHeaderSize;  // bytes of the header after this structure
  UINT32 SignatureSize;        // bytes of each EFI_SIGNATURE_DATA
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28 && offsetof(EFI_SIGNATURE_LIST, SignatureListSize) == 16 &&
              offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize) == 20 &&
              offsetof(EFI_SIGNATURE_LIST, SignatureSize) == 24);
struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
  // UINT8 SignatureData[]
};
static_assert(sizeof(EFI_SIGNATURE_DATA) == 16);

inline constexpr EFI_GUID EFI_CERT_X509_GUID = Guid("a5c059a1-94e4-4aa7-87b5-ab155c2bf072");
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = Guid("3bd2a492-96c0-4079-b420-fcf98ef103ed");
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = Guid("7076876e-80c2-4ee6-aad2-28b349a6865b");
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = Guid("446dbf63-2502-4cda-bcfa-2465d2b0fe9d");
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = Guid("826ca512-cf10-4ac9-b187-be01496631bd");
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = Guid("c1c41626-504c-4092-aca9-41f936934328");
inline constexpr EFI_GUID EFI_CERT_SHA384_GUID = Guid("ff3e5307-9fd0-48c9-85f1-8ad56c701e01");
inline constexpr EFI_GUID EFI_CERT_SHA512_GUID = Guid("093e0fae-a6c4-4f50-9f1b-d41e2b89c19a");

// ---- image execution information table ----
// Header: UINTN NumberOfImages, then that many entries packed one after another.
using EFI_IMAGE_EXECUTION_ACTION = UINT32;
inline constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_UNTESTED = 0;
inline constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED = 1;
inline constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED = 2;
inline constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND = 3;
inline constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND = 4;
inline constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_POLICY_FAILED = 5;
inline constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_INITIALIZED = 8;
// Entry header: Action, InfoSize; then the NUL-terminated UTF-16 name, the device path and an
// optional EFI_SIGNATURE_LIST (the entry is byte-packed, so fields are read unaligned).
struct EFI_IMAGE_EXECUTION_INFO {
  EFI_IMAGE_EXECUTION_ACTION Action;
  UINT32 InfoSize;  // bytes of the whole entry
};
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO) == 8 && offsetof(EFI_IMAGE_EXECUTION_INFO, InfoSize) == 4);
