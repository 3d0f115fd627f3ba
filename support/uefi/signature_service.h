// SignatureServiceProtocol: the platform's cryptography for image verification. It hashes lists
// of memory regions and verifies PKCS#7 (Authenticode) signed data against database entries.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID SIGNATURE_SERVICE_PROTOCOL_GUID = {
    0x5f87ba17, 0x957d, 0x433d, {0x9e, 0x15, 0xc0, 0xe7, 0xc8, 0x79, 0x88, 0x99}};

// Hash algorithms named to HashRegions.
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA1_GUID = {
    0x2ae9d80f, 0x3fb2, 0x4095, {0xb7, 0xb1, 0xe9, 0x31, 0x57, 0xb9, 0x46, 0xb6}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA256_GUID = {
    0x51aa59de, 0xfdf2, 0x4ea3, {0xbc, 0x63, 0x87, 0x5f, 0xb7, 0x84, 0x2e, 0xe9}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA384_GUID = {
    0xefa96432, 0xde33, 0x4dd2, {0xae, 0xe6, 0x32, 0x8c, 0x33, 0xdf, 0x77, 0x7a}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA512_GUID = {
    0xcaa4381e, 0x750c, 0x4770, {0xb8, 0x70, 0x7a, 0x23, 0xb4, 0xe4, 0x21, 0x30}};

// Operations of Pkcs7Operation.
inline constexpr UINT8 PKCS7_OP_CLOSE = 0x00;          // end of the checks of one signature
inline constexpr UINT8 PKCS7_OP_VERIFY_DB = 0x01;      // signer admitted by a "db" entry, signing the digest
inline constexpr UINT8 PKCS7_OP_DIGEST_ALGORITHM = 0x06;  // the signature's digest algorithm index 0-3
inline constexpr UINT8 PKCS7_OP_VERIFY_DBX = 0x0C;     // signature forbidden by a "dbx" entry
inline constexpr UINT8 PKCS7_OP_VERIFY_DBT = 0x10;     // valid timestamp by a "dbt" authority; signing time
inline constexpr UINT8 PKCS7_OP_SIGNER_CERTIFICATES = 0x11;  // audit: certificate stack of the signer
inline constexpr UINT8 PKCS7_OP_CHAIN_CERTIFICATES = 0x12;   // audit: certificate stack of the chain
inline constexpr UINT32 PKCS7_MODE_QUERY = 1;
inline constexpr UINT32 PKCS7_MODE_VERIFY = 3;

struct SIGNATURE_SERVICE_PROTOCOL;

// Not used by the image security driver.
typedef EFI_STATUS(EFIAPI* SIGNATURE_SERVICE_GET_INFO)(SIGNATURE_SERVICE_PROTOCOL* This, UINT32* Revision);

// One operation on the PKCS#7 SignedData of one WIN_CERTIFICATE. TrustedData is a database
// entry's data (or null); *Data / *DataSize carry what each operation takes and returns.
typedef EFI_STATUS(EFIAPI* SIGNATURE_SERVICE_PKCS7_OPERATION)(SIGNATURE_SERVICE_PROTOCOL* This, const VOID* SignedData,
                                                              UINTN SignedDataSize, const VOID* TrustedData,
                                                              UINTN TrustedDataSize, VOID** Data, UINTN* DataSize,
                                                              UINT8 Operation, UINT32 Mode);

// Hashes the concatenation of RegionCount regions, in order, with the named algorithm into Digest
// (64 bytes available).
typedef EFI_STATUS(EFIAPI* SIGNATURE_SERVICE_HASH_REGIONS)(SIGNATURE_SERVICE_PROTOCOL* This, const EFI_GUID* Algorithm,
                                                           UINTN RegionCount, const UINT64* RegionBases,
                                                           const UINT64* RegionSizes, UINT8* Digest);

struct SIGNATURE_SERVICE_PROTOCOL {
  SIGNATURE_SERVICE_GET_INFO GetInfo;
  SIGNATURE_SERVICE_PKCS7_OPERATION Pkcs7Operation;
  SIGNATURE_SERVICE_HASH_REGIONS HashRegions;
};
static_assert(sizeof(SIGNATURE_SERVICE_PROTOCOL) == 3 * sizeof(void*));
static_assert(offsetof(SIGNATURE_SERVICE_PROTOCOL, Pkcs7Operation) == sizeof(void*) &&
              offsetof(SIGNATURE_SERVICE_PROTOCOL, HashRegions) == 2 * sizeof(void*));

// Certificate stack returned by the audit operations: a count byte, then packed entries.
#pragma pack(push, 1)
struct CERTIFICATE_STACK_ENTRY {
  UINT32 CertificateSize;
  UINT64 Certificate;  // address of the DER certificate
};
#pragma pack(pop)
static_assert(sizeof(CERTIFICATE_STACK_ENTRY) == 12 && offsetof(CERTIFICATE_STACK_ENTRY, Certificate) == 4);
