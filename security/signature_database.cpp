// Signature-list walks over the Secure Boot databases. The variables are outside input: every
// list and entry size is checked against the data before it is used.
#include "security/signature_database.h"

#include "security/authenticode_digest.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/uefi/image_authentication.h"

// Decides whether a signature or the current image digest is listed in a Secure Boot database.
// Both look-ups read the variable into a pool buffer, walk its lists and entries until the first
// match, and free the buffer. The digest comes from gImageDigest, so it must be computed before
// either look-up. A "dbx" look-up that meets a certificate hash with a revocation time calls
// itself on "dbt" and takes the signing time from this shared state.
SignatureDatabaseState gDatabaseState = {};

namespace {

constexpr UINTN kListHeaderSize = sizeof(EFI_SIGNATURE_LIST);
constexpr UINTN kOwnerSize = sizeof(EFI_SIGNATURE_DATA);

enum class ListKind { kOther, kCertificate, kCertificateHash, kDigest };

// The comparison includes the terminator, so a longer name starting with "dbx" does not match. For
// "db" it stops at the terminator and reads nothing beyond it.
bool IsDbx(const CHAR16* name) { return name[0] == u'd' && name[1] == u'b' && name[2] == u'x' && name[3] == 0; }

// Reads a database. TRUE/FALSE in *verdict when the read itself decides (an unreadable "dbx"
// forbids everything; a missing or empty variable lists nothing).
bool ReadDatabase(const CHAR16* database, UINT8** data, UINTN* size, BOOLEAN* verdict) {
  void* buffer = nullptr;
  *size = 0;
  const EFI_STATUS status = GetVariableAlloc(database, &EFI_IMAGE_SECURITY_DATABASE_GUID, &buffer, size);
  if (EFI_ERROR(status)) {
    if (buffer != nullptr) FreePool(buffer);
    *verdict = status != EFI_NOT_FOUND && IsDbx(database) ? kTrue : kFalse;
    return false;
  }
  if (buffer == nullptr || *size == 0) {
    if (buffer != nullptr) FreePool(buffer);
    *verdict = kFalse;
    return false;
  }
  *data = static_cast<UINT8*>(buffer);
  // From here the caller owns the buffer and must free it; on a false return there is nothing to
  // free.
  return true;
}

enum class Walk { kList, kEnd, kMalformed };

// The list at `offset`: kEnd when the data end there, kMalformed when what is left cannot be a
// list or the list's sizes do not add up (nothing after it can be located).
Walk NextList(const UINT8* data, UINTN size, UINTN offset, EFI_SIGNATURE_LIST* list) {
  if (offset == size) return Walk::kEnd;
  if (size - offset < kListHeaderSize) return Walk::kMalformed;
  CopyBytes(list, data + offset, sizeof *list);
  if (size - offset < list->SignatureListSize) return Walk::kMalformed;
  if (list->SignatureListSize < kListHeaderSize ||
      list->SignatureHeaderSize > list->SignatureListSize - kListHeaderSize)
    return Walk::kMalformed;
  return Walk::kList;
}

// What a walk that could not reach the end of a database means: a "dbx" read only in part
// cannot say that an entry is absent, so it forbids like an unreadable one; any other database
// admits (or timestamps) nothing beyond the lists already read.
BOOLEAN UnwalkableVerdict(const CHAR16* database) { return IsDbx(database) ? kTrue : kFalse; }

UINTN EntryCount(const EFI_SIGNATURE_LIST& list) {
  // A SignatureSize that cannot hold an owner holds no entries.
  if (list.SignatureSize <= kOwnerSize) return 0;
  // NextList has already bounded both sizes. Two SHA-256 entries of 48 bytes (owner 16, digest 32)
  // without a list header give a list of 124 bytes: (124 - 28 - 0) / 48 = 2. A partial entry at
  // the end is not counted.
  return (list.SignatureListSize - kListHeaderSize - list.SignatureHeaderSize) / list.SignatureSize;
}

// Zero means that the type is not a certificate hash; Classify relies on this.
UINT32 CertificateHashSize(const EFI_GUID& type) {
  if (GuidEquals(type, EFI_CERT_X509_SHA256_GUID)) return 32;
  if (GuidEquals(type, EFI_CERT_X509_SHA384_GUID)) return 48;
  if (GuidEquals(type, EFI_CERT_X509_SHA512_GUID)) return 64;
  return 0;
}

ListKind Classify(const EFI_SIGNATURE_LIST& list) {
  if (GuidEquals(list.SignatureType, EFI_CERT_X509_GUID)) return ListKind::kCertificate;
  if (CertificateHashSize(list.SignatureType) != 0) return ListKind::kCertificateHash;
  if (gImageDigest.Algorithm != HASH_NONE && gImageDigest.DigestSize >= 32 &&
      GuidEquals(list.SignatureType, gImageDigest.CertType))
    return ListKind::kDigest;
  return ListKind::kOther;
}

constexpr UINT16 kCumulativeDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
bool IsLeapYear(UINT32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// On failure *seconds stays 0. For 2000-03-01 00:00:00 the years 1970 to 1999 give 10957 days, the
// table 59 and the leap day 1: 11017 * 86400 = 951868800.
EFI_STATUS EfiTimeToSeconds(const EFI_TIME* time, UINT64* seconds) {
  *seconds = 0;
  // The month must be checked before it indexes the table of days.
  if (time->Year < 1970 || time->Month < 1 || time->Month > 12 || time->Day < 1 || time->Day > 31 || time->Hour > 23 ||
      time->Minute > 59 || time->Second > 60)
    return EFI_INVALID_PARAMETER;
  constexpr UINT64 kDay = 86400;
  UINT64 total = 0;
  for (UINT32 year = 1970; year < time->Year; ++year) total += kDay * (IsLeapYear(year) ? 366 : 365);
  UINT64 days = kCumulativeDays[time->Month - 1];
  // The table counts February as 28 days, so the leap day is added only from March on.
  if (time->Month > 2 && IsLeapYear(time->Year)) ++days;
  total += kDay * days + kDay * (time->Day - 1) + 3600ull * time->Hour + 60ull * time->Minute + time->Second;
  *seconds = total;
  return EFI_SUCCESS;
}

BOOLEAN IsSignedDataListed(const void* signedData, UINTN signedDataSize, const CHAR16* database, UINT8 purpose) {
  gDatabaseState.DbtSigningTime = 0;
  UINT8* data = nullptr;
  UINTN size = 0;
  BOOLEAN verdict = kFalse;
  if (!ReadDatabase(database, &data, &size, &verdict)) return verdict;

  BOOLEAN listed = kFalse;
  bool dbtAsked = false;
  bool dbtTimestamped = false;
  EFI_SIGNATURE_LIST list;
  for (UINTN offset = 0; !listed; offset += list.SignatureListSize) {
    const Walk walk = NextList(data, size, offset, &list);
    if (walk == Walk::kMalformed) listed = UnwalkableVerdict(database);
    if (walk != Walk::kList) break;
    const ListKind kind = Classify(list);
    if (kind == ListKind::kOther) continue;
    const UINTN count = EntryCount(list);
    const UINTN dataLength = list.SignatureSize - kOwnerSize;
    UINTN entryOffset = offset + kListHeaderSize + list.SignatureHeaderSize;
    for (UINTN i = 0; !listed && i < count; ++i, entryOffset += list.SignatureSize) {
      const UINT8* entryData = data + entryOffset + kOwnerSize;
      if (kind == ListKind::kDigest) {
        if (dataLength == gImageDigest.DigestSize && CompareBytes(entryData, gImageDigest.Digest, dataLength) == 0)
          listed = kTrue;
        continue;
      }
      // A certificate-hash entry must hold its hash and the revocation time.
      const UINT32 hashSize = CertificateHashSize(list.SignatureType);
      if (kind == ListKind::kCertificateHash && dataLength < hashSize + sizeof(EFI_TIME)) continue;
      if (gSignatureService == nullptr) continue;
      VOID* digest = gImageDigest.Digest;
      UINTN digestSize = gImageDigest.DigestSize;
      if (EFI_ERROR(gSignatureService->Pkcs7Operation(gSignatureService, signedData, signedDataSize, entryData,
                                                      dataLength, &digest, &digestSize, purpose, PKCS7_MODE_VERIFY)))
        continue;
      if (purpose == kPurposeDb) {
        gDatabaseState.MatchedDb = {static_cast<UINT32>(entryOffset), list.SignatureSize};
        listed = kTrue;
      } else if (purpose == kPurposeDbt) {
        gDatabaseState.DbtSigningTime = digestSize;
        listed = kTrue;
      } else if (kind == ListKind::kCertificate) {
        listed = kTrue;
      } else {
        // Revoked from a point in time: a signature timestamped before it still stands.
        EFI_TIME revocation;
        CopyBytes(&revocation, entryData + hashSize, sizeof revocation);
        UINT64 revokedAt = 0;
        if (EFI_ERROR(EfiTimeToSeconds(&revocation, &revokedAt)) || revokedAt == 0) {
          listed = kTrue;
          continue;
        }
        if (!dbtAsked) {
          dbtAsked = true;
          dbtTimestamped = IsSignedDataListed(signedData, signedDataSize, u"dbt", kPurposeDbt) != 0;
        }
        // Both as unsigned 64-bit seconds: a time cut to 32 bits, or taken as signed, would put
        // every timestamp after 2038 (or 2106) before any revocation time.
        if (!dbtTimestamped || gDatabaseState.DbtSigningTime >= revokedAt) listed = kTrue;
      }
    }
  }
  FreePool(data);
  return listed;
}

BOOLEAN IsImageDigestListed(const CHAR16* database) {
  UINT8* data = nullptr;
  UINTN size = 0;
  BOOLEAN verdict = kFalse;
  if (!ReadDatabase(database, &data, &size, &verdict)) return verdict;
  BOOLEAN listed = kFalse;
  EFI_SIGNATURE_LIST list;
  for (UINTN offset = 0; !listed; offset += list.SignatureListSize) {
    const Walk walk = NextList(data, size, offset, &list);
    if (walk == Walk::kMalformed) listed = UnwalkableVerdict(database);
    if (walk != Walk::kList) break;
    if (gImageDigest.Algorithm == HASH_NONE || !GuidEquals(list.SignatureType, gImageDigest.CertType) ||
        list.SignatureSize != gImageDigest.DigestSize + kOwnerSize)
      continue;
    const UINTN count = EntryCount(list);
    UINTN entryOffset = offset + kListHeaderSize + list.SignatureHeaderSize;
    for (UINTN i = 0; !listed && i < count; ++i, entryOffset += list.SignatureSize)
      if (CompareBytes(data + entryOffset + kOwnerSize, gImageDigest.Digest, gImageDigest.DigestSize) == 0)
        listed = kTrue;
  }
  FreePool(data);
  return listed;
}
