// Images from outside the platform: the fuzzed bytes are the file the core is about to load. The
// header reader, the Authenticode digest with every algorithm and the whole Secure Boot
// verification (certificate walk, PKCS#7 through the OpenSSL signature service, databases,
// execution records) run over them, in a host buffer of exactly the file's size so that any read
// past it is seen by the address sanitizer. The checks: no fault, nothing leaked but the tables
// the verifier publishes, a verdict that is one of the two the handler may give, and a refusal
// for every file the reader refuses.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz/fuzz_frame.h"
#include "fuzz/secure_boot_fixtures.h"
#include "platform/core/variable_store.h"
#include "platform/services/signature_service.h"
#include "security/authenticode_digest.h"
#include "security/pe_image_reader.h"
#include "security/secure_boot_verify.h"
#include "security/security_handlers.h"
#include "security/verifier_arming.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"

namespace {

using fuzzframe::Check;
using fuzzframe::kExternalFilePath;
using fuzzframe::SecureBootFixture;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> db = SecureBootFixture("db.esl");
  static const std::vector<uint8_t> dbx = SecureBootFixture("dbx-app64.esl");
  static const std::vector<uint8_t> dbt = SecureBootFixture("dbt.esl");
  fuzzframe::Frame frame;
  emu::SignatureService service;
  service.Install(frame.core);
  constexpr EFI_VARIABLE_ATTRIBUTES kDatabase = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                EFI_VARIABLE_RUNTIME_ACCESS |
                                                EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  frame.core.Variables().Put(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase, db);
  frame.core.Variables().Put(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase, dbx);
  frame.core.Variables().Put(u"dbt", EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase, dbt);
  // The last byte of the input chooses audit mode, so that both walks are explored.
  const bool audit = size != 0 && (data[size - 1] & 1) != 0;
  frame.core.Variables().Put(u"AuditMode", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                             {audit ? uint8_t{1} : uint8_t{0}});

  std::unique_ptr<uint8_t[]> file(new uint8_t[size == 0 ? 1 : size]);
  std::memcpy(file.get(), data, size);
  auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kExternalFilePath);

  frame.Run([&] {
    ResetSecureBootVerify();
    ArmSecureBootVerification(nullptr, nullptr);
    Check(gSignatureService != nullptr, "signature service not located");

    SetCurrentImageFile(file.get(), size);
    PeImageContext context = {};
    context.ReadFunction = ReadImageFromBuffer;
    context.Handle = file.get();
    const EFI_STATUS read = ReadPeImageInfo(&context);
    if (!EFI_ERROR(read) && !context.IsTeImage) {
      ResetImageDigest();
      gImageDigest.PeHeaderOffset = context.PeHeaderOffset;
      for (UINT32 algorithm = HASH_SHA1; algorithm <= HASH_SHA512; ++algorithm)
        if (ComputeAuthenticodeDigest(algorithm)) Check(gImageDigest.Algorithm == algorithm, "digest state");
    }

    const EFI_STATUS verdict = SecureBootVerifyHandler(0, path, file.get(), size, kFalse);
    Check(verdict == EFI_SUCCESS || verdict == EFI_ACCESS_DENIED, "verdict outside the handler's two");
    if (audit) Check(verdict == EFI_SUCCESS, "audit mode refused an image");
    if (EFI_ERROR(read) && !audit) Check(verdict == EFI_ACCESS_DENIED, "an unreadable image admitted");
    ResetSecurityHandlers();  // the arming registered the handler once more
  });
  ResetSecureBootVerify();
  // Kept for the OS: the execution information table and DbMatchRecord.
  size_t kept = 0;
  if (frame.core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID) != nullptr) ++kept;
  if (frame.core.FindConfigurationTable(kDbMatchRecordGuid) != nullptr) ++kept;
  frame.CheckClean(kept);
  return 0;
}
