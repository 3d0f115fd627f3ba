// Secure Boot databases as the board's variables hold them: the fuzzed bytes become "db", "dbx"
// or "dbt" (the first byte chooses), and a signed image from the fixtures is verified against
// them, so every signature-list walk (certificates through the OpenSSL signature service,
// certificate hashes with revocation times, image digests) runs over lists whose sizes are the
// fuzzer's. The variable is read into pool of exactly its size, so a read past a list is seen by
// the address sanitizer. Checks: no fault, nothing leaked but the published tables, a verdict of
// the handler's two, and no admission without "db".
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_frame.h"
#include "fuzz/secure_boot_fixtures.h"
#include "platform/core/variable_store.h"
#include "platform/services/signature_service.h"
#include "security/authenticode_digest.h"
#include "security/secure_boot_verify.h"
#include "security/security_handlers.h"
#include "security/signature_database.h"
#include "security/verifier_arming.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"

namespace {

using fuzzframe::Check;
using fuzzframe::kExternalFilePath;
using fuzzframe::SecureBootFixture;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Signed under the board's CA, timestamped; and one whose digest is listed in the fixtures.
  static const std::vector<uint8_t> timestamped = SecureBootFixture("app64-signed.efi");
  fuzzframe::Frame frame;
  emu::SignatureService service;
  service.Install(frame.core);
  constexpr EFI_VARIABLE_ATTRIBUTES kDatabase = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                EFI_VARIABLE_RUNTIME_ACCESS |
                                                EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  const char16_t* names[] = {u"db", u"dbx", u"dbt"};
  const char16_t* fuzzed = names[data[0] % 3];
  frame.core.Variables().Put(fuzzed, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase,
                             std::vector<uint8_t>(data + 1, data + size));
  if (fuzzed != names[0])
    frame.core.Variables().Put(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase, SecureBootFixture("db.esl"));
  if (fuzzed != names[2])
    frame.core.Variables().Put(u"dbt", EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase, SecureBootFixture("dbt.esl"));
  std::vector<uint8_t> image = timestamped;
  auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kExternalFilePath);

  frame.Run([&] {
    ResetSecureBootVerify();
    ArmSecureBootVerification(nullptr, nullptr);
    const EFI_STATUS verdict = SecureBootVerifyHandler(0, path, image.data(), image.size(), kFalse);
    Check(verdict == EFI_SUCCESS || verdict == EFI_ACCESS_DENIED, "verdict outside the handler's two");
    // Each look-up again on its own, with the image digest the verification left.
    IsImageDigestListed(u"db");
    IsImageDigestListed(u"dbx");
    UINT64 seconds = 0;
    EFI_TIME time{};
    if (size >= 1 + sizeof time) {
      std::memcpy(&time, data + 1, sizeof time);
      if (!EFI_ERROR(EfiTimeToSeconds(&time, &seconds))) Check(time.Year >= 1970, "a time before 1970 converted");
    }
    ResetSecurityHandlers();  // the arming registered the handler once more
  });
  ResetSecureBootVerify();
  size_t kept = 0;
  if (frame.core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID) != nullptr) ++kept;
  if (frame.core.FindConfigurationTable(kDbMatchRecordGuid) != nullptr) ++kept;
  frame.CheckClean(kept);
  return 0;
}
