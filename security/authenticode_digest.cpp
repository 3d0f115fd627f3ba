// Authenticode image digest: the region list over the caller's buffer (headers without the
// checksum and the certificate-table entry, sections in file order, the rest of the file without
// the certificate table), hashed by the signature service in place.
#include "security/authenticode_digest.h"

#include "security/pe_image_reader.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/pe_coff.h"

ImageDigestState gImageDigest = {};
SIGNATURE_SERVICE_PROTOCOL* gSignatureService = nullptr;

namespace {

struct AlgorithmRow {
  UINT32 size;
  const EFI_GUID* hash;
  const EFI_GUID* cert;
};
constexpr AlgorithmRow kAlgorithms[] = {
    {20, &EFI_HASH_ALGORITHM_SHA1_GUID, &EFI_CERT_SHA1_GUID},
    {32, &EFI_HASH_ALGORITHM_SHA256_GUID, &EFI_CERT_SHA256_GUID},
    {48, &EFI_HASH_ALGORITHM_SHA384_GUID, &EFI_CERT_SHA384_GUID},
    {64, &EFI_HASH_ALGORITHM_SHA512_GUID, &EFI_CERT_SHA512_GUID},
};

constexpr UINTN kSectionHeaderSize = sizeof(IMAGE_SECTION_HEADER);

struct RegionList {
  UINT64 bases[kMaxDigestRegions];
  UINT64 sizes[kMaxDigestRegions];
  UINTN count;
};

// Appends [start, end) of the image; false for an empty or reversed range, one outside the file,
// or a list already full.
bool AddRegion(RegionList* list, const UINT8* image, UINTN fileSize, UINT64 start, UINT64 end) {
  if (end <= start || end > fileSize || list->count >= kMaxDigestRegions) return false;
  list->bases[list->count] = reinterpret_cast<UINT64>(image + start);
  list->sizes[list->count] = end - start;
  ++list->count;
  return true;
}

}  // namespace

void ResetImageDigest() {
  ZeroBytes(&gImageDigest, sizeof gImageDigest);
  gImageDigest.Algorithm = HASH_NONE;
}

bool DigestAlgorithmInfo(UINT32 index, UINT32* size, const EFI_GUID** hashGuid, const EFI_GUID** certType) {
  if (index > HASH_SHA512) return false;
  if (size != nullptr) *size = kAlgorithms[index].size;
  if (hashGuid != nullptr) *hashGuid = kAlgorithms[index].hash;
  if (certType != nullptr) *certType = kAlgorithms[index].cert;
  return true;
}

namespace {

BOOLEAN ComputeDigest(UINT32 index);

}  // namespace

// A digest that could not be computed is no digest: the state says so, and no zero-filled buffer
// is ever compared with a database as if it were the image's digest.
BOOLEAN ComputeAuthenticodeDigest(UINT32 index) {
  const BOOLEAN ok = ComputeDigest(index);
  if (!ok) {
    ZeroBytes(gImageDigest.Digest, sizeof gImageDigest.Digest);
    gImageDigest.DigestSize = 0;
    gImageDigest.Algorithm = HASH_NONE;
  }
  return ok;
}

namespace {

BOOLEAN ComputeDigest(UINT32 index) {
  ZeroBytes(gImageDigest.Digest, sizeof gImageDigest.Digest);
  if (index > HASH_SHA512) return kFalse;
  gImageDigest.DigestSize = kAlgorithms[index].size;
  gImageDigest.CertType = *kAlgorithms[index].cert;
  gImageDigest.Algorithm = index;

  const UINT8* image = CurrentImageBuffer();
  const UINTN fileSize = CurrentImageSize();
  const UINT64 pe = gImageDigest.PeHeaderOffset;
  if (image == nullptr || gSignatureService == nullptr) return kFalse;
  // The verifier has checked that the signature and the headers up to the directories are there;
  // the digest checks again, so it can never read outside the file whoever calls it.
  if (pe + sizeof(IMAGE_NT_HEADERS64) > fileSize) return kFalse;
  const UINT8* peHeader = image + pe;
  const UINT16 machine = ReadUnaligned16(peHeader + kPeFileHeaderOffset);
  const UINT16 sectionCount =
      ReadUnaligned16(peHeader + kPeFileHeaderOffset + offsetof(IMAGE_FILE_HEADER, NumberOfSections));
  const UINT16 optionalSize =
      ReadUnaligned16(peHeader + kPeFileHeaderOffset + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader));
  const UINT16 magic = ReadUnaligned16(peHeader + kPeOptionalHeaderOffset);
  bool pe32Plus;
  if (machine == IMAGE_FILE_MACHINE_IA64 && magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    pe32Plus = true;
  else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    pe32Plus = false;
  else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    pe32Plus = true;
  else
    return kFalse;
  const UINT8* optional = peHeader + kPeOptionalHeaderOffset;
  const UINT32 directories =
      pe32Plus ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  const UINT32 rvaCount = ReadUnaligned32(optional + directories - 4);
  const UINT64 sizeOfHeaders = ReadUnaligned32(optional + offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders));
  const UINT32 securityEntry = pe32Plus ? kPe32PlusSecurityDirectoryOffset : kPe32SecurityDirectoryOffset;

  RegionList regions{};
  if (!AddRegion(&regions, image, fileSize, 0, pe + kPeCheckSumOffset)) return kFalse;
  const UINT64 afterCheckSum = pe + kPeCheckSumOffset + 4;
  UINT32 certificateSize = 0;
  if (rvaCount <= IMAGE_DIRECTORY_ENTRY_SECURITY) {
    if (!AddRegion(&regions, image, fileSize, afterCheckSum, sizeOfHeaders)) return kFalse;
  } else {
    if (!AddRegion(&regions, image, fileSize, afterCheckSum, pe + securityEntry)) return kFalse;
    if (!AddRegion(&regions, image, fileSize, pe + securityEntry + sizeof(IMAGE_DATA_DIRECTORY), sizeOfHeaders))
      return kFalse;
    certificateSize = ReadUnaligned32(peHeader + securityEntry + offsetof(IMAGE_DATA_DIRECTORY, Size));
  }
  UINT64 hashed = sizeOfHeaders;

  // Sections in file order; only their headers are copied, for sorting.
  const UINT64 tableSize = static_cast<UINT64>(sectionCount) * kSectionHeaderSize;
  const UINT64 tableOffset = pe + kPeOptionalHeaderOffset + optionalSize;
  if (tableSize > fileSize || tableOffset + tableSize > fileSize) return kFalse;
  auto* sorted =
      static_cast<IMAGE_SECTION_HEADER*>(PoolAllocZeroed(tableSize == 0 ? 1 : static_cast<UINTN>(tableSize)));
  if (sorted == nullptr) return kFalse;
  BOOLEAN ok = kTrue;
  for (UINT32 i = 0; i < sectionCount; ++i) {
    IMAGE_SECTION_HEADER section;
    CopyBytes(&section, image + tableOffset + i * kSectionHeaderSize, sizeof section);
    UINT32 position = i;
    // Stable: a header moves in front of earlier ones only while theirs start strictly later.
    while (position > 0 && sorted[position - 1].PointerToRawData > section.PointerToRawData) {
      sorted[position] = sorted[position - 1];
      --position;
    }
    sorted[position] = section;
  }
  for (UINT32 i = 0; ok && i < sectionCount; ++i) {
    const IMAGE_SECTION_HEADER& section = sorted[i];
    if (section.SizeOfRawData == 0) continue;
    const UINT64 start = section.PointerToRawData;
    const UINT64 end = start + section.SizeOfRawData;
    if (!AddRegion(&regions, image, fileSize, start, end)) ok = kFalse;
    hashed += section.SizeOfRawData;
    if (hashed > fileSize) ok = kFalse;
  }
  if (ok) {
    const UINT64 covered = hashed + certificateSize;
    if (fileSize > covered)
      ok = AddRegion(&regions, image, fileSize, hashed, fileSize - certificateSize) ? kTrue : kFalse;
    else if (fileSize < covered)
      ok = kFalse;
  }
  if (ok)
    ok = EFI_ERROR(gSignatureService->HashRegions(gSignatureService, kAlgorithms[index].hash, regions.count,
                                                  regions.bases, regions.sizes, gImageDigest.Digest))
             ? kFalse
             : kTrue;
  FreePool(sorted);
  return ok;
}

}  // namespace

EFI_STATUS QueryDigestAlgorithm(const void* signedData, UINTN signedDataSize) {
  if (gSignatureService == nullptr) return EFI_NOT_READY;
  UINT8 algorithm = 0xFF;
  VOID* data = &algorithm;
  UINTN dataSize = 0;
  const EFI_STATUS status =
      gSignatureService->Pkcs7Operation(gSignatureService, signedData, signedDataSize, nullptr, 0, &data, &dataSize,
                                        PKCS7_OP_DIGEST_ALGORITHM, PKCS7_MODE_QUERY);
  if (EFI_ERROR(status)) return status;
  if (algorithm > HASH_SHA512) return EFI_UNSUPPORTED;
  return ComputeAuthenticodeDigest(algorithm) ? status : EFI_SECURITY_VIOLATION;
}
