// UEFI image authentication: Authenticode certificates in the PE certificate table, signature
// lists of the Secure Boot databases, and the image execution information table.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/time.h"

// Namespace of "db", "dbx", "dbt", and GUID of the image execution information table.
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};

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
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = {
    0x4aafd29d, 0x68df, 0x49ee, {0x8a, 0xa9, 0x34, 0x7d, 0x37, 0x56, 0x65, 0xa7}};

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

inline constexpr EFI_GUID EFI_CERT_X509_GUID = {
    0xa5c059a1, 0x94e4, 0x4aa7, {0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {
    0x3bd2a492, 0x96c0, 0x4079, {0xb4, 0x20, 0xfc, 0xf9, 0x8e, 0xf1, 0x03, 0xed}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {
    0x7076876e, 0x80c2, 0x4ee6, {0xaa, 0xd2, 0x28, 0xb3, 0x49, 0xa6, 0x86, 0x5b}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {
    0x446dbf63, 0x2502, 0x4cda, {0xbc, 0xfa, 0x24, 0x65, 0xd2, 0xb0, 0xfe, 0x9d}};
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826ca512, 0xcf10, 0x4ac9, {0xb1, 0x87, 0xbe, 0x01, 0x49, 0x66, 0x31, 0xbd}};
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = {
    0xc1c41626, 0x504c, 0x4092, {0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28}};
inline constexpr EFI_GUID EFI_CERT_SHA384_GUID = {
    0xff3e5307, 0x9fd0, 0x48c9, {0x85, 0xf1, 0x8a, 0xd5, 0x6c, 0x70, 0x1e, 0x01}};
inline constexpr EFI_GUID EFI_CERT_SHA512_GUID = {
    0x093e0fae, 0xa6c4, 0x4f50, {0x9f, 0x1b, 0xd4, 0x1e, 0x2b, 0x89, 0xc1, 0x9a}};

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
