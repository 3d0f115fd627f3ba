// The contents of a Secure Boot database file a board file names ("pk", "kek", "db", "dbx",
// "dbt"): a signature list file (.esl, one or more EFI_SIGNATURE_LIST back to back) or the
// authenticated write of the variable (.auth: EFI_VARIABLE_AUTHENTICATION_2, then the lists), as
// efitools' cert-to-efi-sig-list and sign-efi-sig-list make them. The board puts the lists into
// the variable as the factory provisioned them: the signature of an .auth file is not checked
// (no authenticated write takes place), only its form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// The signature lists of `file` (its name decides: ".auth" is an authenticated write), or nullopt
// with the reason in `error`: not a sequence of well-formed signature lists (a size that runs past
// the end or leaves no room for its header, a signature size that does not divide the entries),
// or, for .auth, a header that is not a WIN_CERTIFICATE_UEFI_GUID of PKCS #7.
std::optional<std::vector<uint8_t>> SecureBootKeyFileLists(const std::string& file, const std::vector<uint8_t>& data,
                                                           std::string* error);

}  // namespace emu
