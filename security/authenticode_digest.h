// The Authenticode digest of a PE image (the PE/COFF hash without the checksum, the certificate
// table's directory entry and the certificate table), computed by the signature service over
// regions of the caller's buffer.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/signature_service.h"

enum DigestAlgorithm : UINT32 {
  HASH_SHA1 = 0,
  HASH_SHA256 = 1,
  HASH_SHA384 = 2,
  HASH_SHA512 = 3,
  HASH_NONE = 4,  // no digest yet
};

inline constexpr UINTN kMaxDigestSize = 64;
// At most this many regions make one digest.
inline constexpr UINTN kMaxDigestRegions = 27;

// The digest state shared by the digest and the verifier; reset by the verifier for each image.
struct ImageDigestState {
  UINT32 PeHeaderOffset;  // set by the verifier before hashing
  const UINT8* PeHeader;  // image + PeHeaderOffset
  UINT8 Digest[kMaxDigestSize];
  UINT32 DigestSize;
  UINT32 Algorithm;   // DigestAlgorithm; HASH_NONE without a digest
  EFI_GUID CertType;  // EFI_CERT_SHA* type of the digest
};
extern ImageDigestState gImageDigest;

// The signature service the digest and the verifier call; null when it was not found.
extern SIGNATURE_SERVICE_PROTOCOL* gSignatureService;

void ResetImageDigest();

// Digest of the current image (SetCurrentImageFile) with algorithm `index`; FALSE when the
// headers do not allow it, a region would leave the file, more regions would be needed, pool
// runs out or the service fails.
BOOLEAN ComputeAuthenticodeDigest(UINT32 index);

// Asks the service which digest the PKCS#7 signature uses and computes the image digest with it.
EFI_STATUS QueryDigestAlgorithm(const void* signedData, UINTN signedDataSize);

// The EFI_CERT_SHA* type and size of an algorithm's digests (false above HASH_SHA512).
bool DigestAlgorithmInfo(UINT32 index, UINT32* size, const EFI_GUID** hashGuid, const EFI_GUID** certType);
