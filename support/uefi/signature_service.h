// SignatureServiceProtocol: the platform's cryptography for image verification. It hashes lists
// of memory regions and verifies PKCS#7 (Authenticode) signed data against database entries.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID SIGNATURE_SERVICE_PROTOCOL_GUID = Guid("5f87ba17-957d-433d-9e15-c0e7c8798899");

// Hash algorithms named to HashRegions.
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA1_GUID = Guid("2ae9d80f-3fb2-4095-b7b1-e93157b946b6");
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA256_GUID = Guid("51aa59de-fdf2-4ea3-bc63-875fb7842ee9");
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA384_GUID = Guid("efa96432-de33-4dd2-aee6-328c33df777a");
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA512_GUID = Guid("caa4381e-750c-4770-b870-7a23b4e42130");

// Operations of Pkcs7Operation.
inline constexpr UINT8 PKCS7_OP_CLOSE = 0x00;                // end of the checks of one signature
inline constexpr UINT8 PKCS7_OP_VERIFY_DB = 0x01;            // signer admitted by a "db" entry, signing the digest
inline constexpr UINT8 PKCS7_OP_DIGEST_ALGORITHM = 0x06;     // the signature's digest algorithm index 0-3
inline constexpr UINT8 PKCS7_OP_VERIFY_DBX = 0x0C;           // signature forbidden by a "dbx" entry
inline constexpr UINT8 PKCS7_OP_VERIFY_DBT = 0x10;           // valid timestamp by a "dbt" authority; signing time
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
