// Secure Boot verification: the certificate table walked against "dbx", "dbt" and "db" through
// the signature service, then the image digests against "dbx" and "db". Every refusal, and in
// audit mode every step, goes into the image execution information table; an admission through a
// "db" certificate is published as DbMatchRecord.
#include "security/secure_boot_verify.h"

#include "security/image_execution_info.h"
#include "security/image_origin.h"
#include "security/pe_image_reader.h"
#include "security/signature_database.h"
#include "support/device_path_text.h"
#include "support/frame/configuration_table.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/memory.h"
#include "support/uefi/pe_coff.h"
#include "support/uefi/runtime_services.h"

UINT32 gOptionRomImagePolicy = 0;
UINT32 gRemovableMediaImagePolicy = 0;
UINT32 gFixedMediaImagePolicy = 0;
UINT8 SecureBootSwitch = 0;

namespace {

constexpr UINT8 kAuditModeOn = 1;
constexpr UINTN kMinimumImageSize = sizeof(IMAGE_DOS_HEADER);
// The signature and both optional-header layouts up to the end of the data directories.
constexpr UINTN kPeHeaderSpan = 248;
constexpr UINT32 kActionServiceMissing = EFI_IMAGE_EXECUTION_INITIALIZED + EFI_IMAGE_EXECUTION_POLICY_FAILED;
constexpr UINT32 kDigestOrder[] = {HASH_SHA256, HASH_SHA384, HASH_SHA512};

// The verification of one image; reset at the start of each call.
struct Verification {
  UINT32 action;
  EFI_STATUS result;
  UINT8 auditMode;
  CHAR16* name;
  const EFI_DEVICE_PATH_PROTOCOL* file;
  EFI_SIGNATURE_LIST* list;
  UINTN listSize;
};

UINT32 PolicyFor(ImageOrigin origin) {
  switch (origin) {
    case IMAGE_ORIGIN_FV: return POLICY_NO_CHECK;
    case IMAGE_ORIGIN_OPTION_ROM: return gOptionRomImagePolicy;
    case IMAGE_ORIGIN_REMOVABLE: return gRemovableMediaImagePolicy;
    case IMAGE_ORIGIN_FIXED: return gFixedMediaImagePolicy;
    default: return POLICY_DENY_ON_FAILURE;
  }
}

UINT8 ReadAuditMode() {
  void* data = nullptr;
  UINTN size = 0;
  UINT8 value = 0;
  if (!EFI_ERROR(GetVariableAlloc(u"AuditMode", &EFI_GLOBAL_VARIABLE, &data, &size)) && data != nullptr && size != 0)
    value = *static_cast<const UINT8*>(data);
  if (data != nullptr) FreePool(data);
  return value;
}

// A one-entry list of the current digest; null when pool runs out (the record then carries none).
void MakeDigestList(Verification* v) {
  if (v->list != nullptr) {
    FreePool(v->list);
    v->list = nullptr;
  }
  if (EFI_ERROR(MakeSignatureList(gImageDigest.Digest, gImageDigest.DigestSize, &gImageDigest.CertType, &v->list,
                                  &v->listSize)))
    v->list = nullptr;
}

// The service's certificate stack of the signature, recorded entry by entry, then freed.
void RecordStackOf(Verification* v, const void* signedData, UINTN size, UINT8 operation, UINT32 action) {
  VOID* stack = nullptr;
  UINTN stackSize = 0;
  const EFI_STATUS status = gSignatureService->Pkcs7Operation(gSignatureService, signedData, size, nullptr, 0, &stack,
                                                              &stackSize, operation, PKCS7_MODE_VERIFY);
  if (!EFI_ERROR(status) && stack != nullptr && stackSize != 0)
    RecordCertificateStack(stack, stackSize, action, v->name, v->file);
  if (stack != nullptr) FreePool(stack);
}

// Where verification goes on after the certificate walk: the digest checks, a refusal recorded
// with the digest of the forbidding signature, or a refusal recorded with its action alone.
enum class Next { kDigestChecks, kRefuse, kRefusePlain };

// The image counts as forbidden when "dbx" could not be asked about one of its digests (the
// digest could not be computed: pool ran out or the service failed). An unanswered question
// about the forbidden database is no answer: the refusal says "not admitted", without a digest.
void ForbidUnchecked(Verification* v) {
  v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  v->result = EFI_ACCESS_DENIED;
}

// The walk over the certificate table [start, start + size). Returns where verification goes on.
Next WalkCertificates(Verification* v, const UINT8* image, UINTN fileSize, UINT32 start, UINT32 size) {
  v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  const UINT32 end = start + size;
  if (static_cast<UINT64>(start) + size > fileSize) return Next::kRefuse;
  UINT32 offset = start;
  for (;;) {
    if (offset < start || offset >= end || end - offset <= sizeof(WIN_CERTIFICATE)) break;
    WIN_CERTIFICATE header;
    CopyBytes(&header, image + offset, sizeof header);
    if (end - offset < header.dwLength) break;
    const UINT8* signedData = nullptr;
    UINTN signedSize = 0;
    if (header.wCertificateType == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      if (header.dwLength <= sizeof(WIN_CERTIFICATE)) break;
      signedData = image + offset + sizeof(WIN_CERTIFICATE);
      signedSize = header.dwLength - sizeof(WIN_CERTIFICATE);
    } else if (header.wCertificateType == WIN_CERT_TYPE_EFI_GUID) {
      if (header.dwLength <= sizeof(WIN_CERTIFICATE_UEFI_GUID)) break;
      EFI_GUID type;
      CopyBytes(&type, image + offset + offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType), sizeof type);
      if (GuidEquals(type, EFI_CERT_TYPE_PKCS7_GUID)) {
        signedData = image + offset + sizeof(WIN_CERTIFICATE_UEFI_GUID);
        signedSize = header.dwLength - sizeof(WIN_CERTIFICATE_UEFI_GUID);
      }
    } else if (header.dwLength < sizeof(WIN_CERTIFICATE)) {
      break;
    }

    // The signature's digest algorithm, and the image digest with it. A signature the service
    // cannot read is no signature and is skipped; one whose image digest could not be computed
    // cannot be checked against "dbx" and forbids the image.
    const EFI_STATUS digest = signedData != nullptr ? QueryDigestAlgorithm(signedData, signedSize) : EFI_NOT_FOUND;
    if (digest == EFI_SECURITY_VIOLATION) {
      ForbidUnchecked(v);
      return Next::kRefusePlain;
    }
    if (!EFI_ERROR(digest)) {
      if (IsSignedDataListed(signedData, signedSize, u"dbx", kPurposeDbx)) {
        v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
        v->result = EFI_ACCESS_DENIED;
        // Forbidden: nothing else about this image matters, unless only auditing.
        if (v->auditMode != kAuditModeOn) return Next::kRefuse;
      } else if (EFI_ERROR(v->result) && IsSignedDataListed(signedData, signedSize, u"db", kPurposeDb)) {
        v->result = EFI_SUCCESS;
      }
      if (v->auditMode == kAuditModeOn) {
        RecordStackOf(v, signedData, signedSize, PKCS7_OP_CHAIN_CERTIFICATES, EFI_IMAGE_EXECUTION_INITIALIZED + 1);
        RecordStackOf(v, signedData, signedSize, PKCS7_OP_SIGNER_CERTIFICATES,
                      EFI_IMAGE_EXECUTION_INITIALIZED + (EFI_ERROR(v->result) ? 1 : 2));
      }
      VOID* none = nullptr;
      UINTN noneSize = 0;
      // The closing call's result means nothing to the verdict.
      gSignatureService->Pkcs7Operation(gSignatureService, signedData, signedSize, nullptr, 0, &none, &noneSize,
                                        PKCS7_OP_CLOSE, 0);
    }
    const UINT32 step = (header.dwLength + 7u) & ~7u;
    const UINT32 next = offset + step;
    if (step < header.dwLength || next < offset) break;  // the rounding or the addition wrapped
    offset = next;
  }
  if (v->action == EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) return Next::kDigestChecks;
  if (offset == end)
    v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND;
  else
    v->result = EFI_ACCESS_DENIED;  // a malformed table admits nothing by signature
  return Next::kDigestChecks;
}

// A refusal record. A forbidden image is recorded as not admitted; the missing-service code keeps
// its own value although it shares the bit of the forbidden one.
void Refuse(Verification* v, bool convert) {
  if (convert && v->action == EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  if (convert && gImageDigest.Algorithm != HASH_NONE && gImageDigest.DigestSize != 0) MakeDigestList(v);
  RecordImageExecution(v->action, v->name, v->file, convert ? v->list : nullptr, convert ? v->listSize : 0);
  v->result = EFI_ACCESS_DENIED;
}

void PublishDbMatch() {
  const DbMatch match = gDatabaseState.MatchedDb;
  gDatabaseState.MatchedDb = {0, 0};
  if (match.Offset == 0 || match.SignatureSize == 0) return;
  void* record = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&kDbMatchRecordGuid, &record)) || record == nullptr) {
    record = nullptr;
    if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, sizeof(DbMatch), &record)) || record == nullptr)
      return;
    if (EFI_ERROR(gBootServices->InstallConfigurationTable(&kDbMatchRecordGuid, record))) {
      gBootServices->FreePool(record);
      return;
    }
  }
  WriteUnaligned32(record, match.Offset);
  WriteUnaligned32(static_cast<UINT8*>(record) + 4, match.SignatureSize);
}

// The image's digests against "dbx" and "db", SHA-256 first. Returns true to admit.
bool CheckDigests(Verification* v, bool* recordPlain) {
  for (UINT32 algorithm : kDigestOrder) {
    if (gImageDigest.Algorithm != algorithm && !ComputeAuthenticodeDigest(algorithm)) {
      // No digest to compare: "dbx" cannot be asked, so nothing admitted so far stands. A
      // complete walk that admitted nothing keeps its own code (3); the refusal records the
      // action alone.
      *recordPlain = true;
      const bool walkedWithoutAdmission = EFI_ERROR(v->result) && v->action == EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND;
      if (!walkedWithoutAdmission) ForbidUnchecked(v);
      v->result = EFI_ACCESS_DENIED;
      return false;
    }
    if (IsImageDigestListed(u"dbx")) {
      v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
      v->result = EFI_ACCESS_DENIED;
      if (v->auditMode != kAuditModeOn) return false;
    } else if (EFI_ERROR(v->result) && IsImageDigestListed(u"db")) {
      v->result = EFI_SUCCESS;
      v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;
    } else {
      v->action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
    }
    if (v->auditMode == kAuditModeOn) {
      EFI_SIGNATURE_LIST* list = nullptr;
      UINTN listSize = 0;
      if (!EFI_ERROR(MakeSignatureList(gImageDigest.Digest, gImageDigest.DigestSize, &gImageDigest.CertType, &list,
                                       &listSize))) {
        RecordImageExecution(v->action + EFI_IMAGE_EXECUTION_INITIALIZED, v->name, v->file, list, listSize);
        FreePool(list);
      }
    }
  }
  return !EFI_ERROR(v->result);
}

}  // namespace

void ResetSecureBootVerify() {
  gOptionRomImagePolicy = gRemovableMediaImagePolicy = gFixedMediaImagePolicy = 0;
  SecureBootSwitch = 0;
  gSignatureService = nullptr;
  ResetImageDigest();
  gDatabaseState = {};
}

EFI_STATUS SecureBootVerifyHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, void* fileBuffer, UINTN fileSize,
                                   BOOLEAN) {
  ResetImageDigest();
  gDatabaseState = {};
  Verification v = {EFI_IMAGE_EXECUTION_AUTH_UNTESTED, EFI_ACCESS_DENIED, 0, nullptr, file, nullptr, 0};

  const ImageOrigin origin = file != nullptr ? ClassifyImageOrigin(file) : IMAGE_ORIGIN_UNKNOWN;
  if (PolicyFor(origin) == POLICY_NO_CHECK) return EFI_SUCCESS;
  v.auditMode = ReadAuditMode();
  if (SecureBootSwitch == 0 && v.auditMode == 0) return EFI_SUCCESS;
  v.name = file != nullptr ? DevicePathToDisplayText(file, kTrue) : nullptr;

  bool admit = false;
  bool plainRecord = false;  // refusal recorded with the action alone
  do {
    if (gSignatureService == nullptr) {
      v.action = kActionServiceMissing;
      break;
    }
    const UINT8* image = static_cast<const UINT8*>(fileBuffer);
    SetCurrentImageFile(fileBuffer, fileSize);
    PeImageContext context = {};
    context.ReadFunction = ReadImageFromBuffer;
    context.Handle = fileBuffer;
    if (EFI_ERROR(ReadPeImageInfo(&context))) break;
    if (fileSize < kMinimumImageSize) break;
    const UINT32 peOffset = ReadUnaligned16(image) == IMAGE_DOS_SIGNATURE
                                ? ReadUnaligned32(image + offsetof(IMAGE_DOS_HEADER, e_lfanew))
                                : 0;
    if (static_cast<UINT64>(peOffset) + kPeHeaderSpan > fileSize) break;
    if (ReadUnaligned32(image + peOffset) != IMAGE_NT_SIGNATURE) break;  // a TE image ends here
    gImageDigest.PeHeaderOffset = peOffset;
    gImageDigest.PeHeader = image + peOffset;

    const UINT8* optional = image + peOffset + kPeOptionalHeaderOffset;
    const UINT16 magic = ReadUnaligned16(optional);
    const UINT16 machine = ReadUnaligned16(image + peOffset + kPeFileHeaderOffset);
    const bool pe32 = magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && machine != IMAGE_FILE_MACHINE_IA64;
    const UINT32 rvaCount = ReadUnaligned32(optional + (pe32 ? kPe32RvaCountOffset : kPe32PlusRvaCountOffset));
    IMAGE_DATA_DIRECTORY security;
    CopyBytes(&security, optional + (pe32 ? kPe32SecurityEntryOffset : kPe32PlusSecurityEntryOffset), sizeof security);

    if (rvaCount > IMAGE_DIRECTORY_ENTRY_SECURITY && security.Size != 0) {
      const Next next = WalkCertificates(&v, image, fileSize, security.VirtualAddress, security.Size);
      if (next == Next::kRefusePlain) plainRecord = true;
      if (next != Next::kDigestChecks) break;
    }
    admit = CheckDigests(&v, &plainRecord);
  } while (false);

  if (admit) {
    PublishDbMatch();
  } else {
    Refuse(&v, !plainRecord);
  }
  if (v.list != nullptr) FreePool(v.list);
  if (v.name != nullptr) FreePool(v.name);
  return v.auditMode == kAuditModeOn ? EFI_SUCCESS : v.result;
}
