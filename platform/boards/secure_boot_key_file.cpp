#include "platform/boards/secure_boot_key_file.h"

#include <cstring>

namespace emu {
namespace {

// UEFI 2.10, 32.4.1 "EFI_SIGNATURE_LIST": SignatureType (16 bytes), then
// SignatureListSize, SignatureHeaderSize and SignatureSize (UINT32 each); every EFI_SIGNATURE_DATA
// begins with its 16-byte SignatureOwner.
constexpr size_t kListHeader = 28;
// 8.2.2 "EFI_VARIABLE_AUTHENTICATION_2": a 16-byte EFI_TIME, then a WIN_CERTIFICATE_UEFI_GUID
// (32.2.4: Hdr.dwLength UINT32, Hdr.wRevision 0x0200, Hdr.wCertificateType 0x0EF1
// WIN_CERT_TYPE_EFI_GUID, CertType EFI_CERT_TYPE_PKCS7_GUID, CertData) of dwLength bytes.
constexpr size_t kTimeStamp = 16, kCertificateHeader = 8 + 16;
constexpr uint16_t kCertificateRevision = 0x0200, kCertificateTypeGuid = 0x0EF1;
// EFI_CERT_TYPE_PKCS7_GUID {4aafd29d-68df-49ee-8aa9-347d375665a7} in its byte order.
constexpr uint8_t kPkcs7Guid[16] = {0x9D, 0xD2, 0xAF, 0x4A, 0xDF, 0x68, 0xEE, 0x49,
                                    0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};

uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<std::vector<uint8_t>> SecureBootKeyFileLists(const std::string& file, const std::vector<uint8_t>& data,
                                                           std::string* error) {
  size_t at = 0;
  if (EndsWith(file, ".auth")) {
    if (data.size() < kTimeStamp + kCertificateHeader) {
      *error = "not an authenticated variable (shorter than its 40-byte header)";
      return std::nullopt;
    }
    const uint8_t* certificate = data.data() + kTimeStamp;
    const uint32_t length = Read32(certificate);
    if (Read16(certificate + 4) != kCertificateRevision || Read16(certificate + 6) != kCertificateTypeGuid ||
        std::memcmp(certificate + 8, kPkcs7Guid, sizeof kPkcs7Guid) != 0) {
      *error = "not an authenticated variable (no PKCS #7 WIN_CERTIFICATE_UEFI_GUID after the time stamp)";
      return std::nullopt;
    }
    if (length < kCertificateHeader || length > data.size() - kTimeStamp) {
      *error = "not an authenticated variable (its certificate runs past the end of the file)";
      return std::nullopt;
    }
    at = kTimeStamp + length;
  }
  const size_t start = at;
  if (at == data.size()) {
    *error = "not a signature list (no list in the file)";
    return std::nullopt;
  }
  // A list that does not describe whole signatures is loaded as it is, with a warning (a damaged
  // database is what some boards are for); one too short for its header is no list at all.
  if (data.size() - at < kListHeader) {
    *error = "not a signature list (shorter than its 28-byte header)";
    return std::nullopt;
  }
  return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
}

}  // namespace emu
