// The measurements the board's own firmware makes into the platform's TPM (tpm.h), as the TCG PC
// Client Platform Firmware Profile asks of a board, around the measurements the drivers make:
//
//   at power-on, by the earlier firmware (PCR 0):
//     EV_S_CRTM_VERSION             the S-CRTM's version string (UCS-2 with its NUL), hashed as logged;
//     EV_EFI_PLATFORM_FIRMWARE_BLOB each firmware volume the earlier phase hands over, the event data
//                                   {base, length}, the digest of the volume's bytes;
//   before the first driver runs (PCR 7), the Secure Boot policy:
//     EV_EFI_VARIABLE_DRIVER_CONFIG "SecureBoot", "PK", "KEK", "db", "dbx" in that order, each a
//                                   UEFI_VARIABLE_DATA hashed whole; a variable that is absent is
//                                   measured with no data; "dbt" follows when present;
//   whenever the core has loaded an image the Secure Boot verification admitted (PCR 7):
//     EV_EFI_VARIABLE_AUTHORITY     the "db" entry that admitted it, as the verification publishes it
//                                   in the DbMatchRecord configuration table {offset of the entry's
//                                   EFI_SIGNATURE_DATA in "db", its size}, once per distinct entry in
//                                   a boot: a UEFI_VARIABLE_DATA of "db" with the entry as its data;
//   before the boot manager starts the first boot option (PCRs 0 to 7):
//     EV_SEPARATOR                  four zero bytes, hashed as logged.
//
// The drivers make their own measurements through EFI_TCG2_PROTOCOL (EFI_TCG_PROTOCOL on a TPM 1.2
// board); these are the board's and go straight to the TPM, TPM 2.0 or TPM 1.2, logged with the
// component that makes them in the board's one log (crypto-agile, or TCG 1.2 with SHA-1 only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/uefi/guid.h"

namespace emu {

class Core;
class Tpm;

// The event types of these measurements (TCG PC Client Platform Firmware Profile, section 10.4.1).
namespace pfp {
inline constexpr uint32_t EV_SEPARATOR = 0x00000004;
inline constexpr uint32_t EV_S_CRTM_VERSION = 0x00000008;
inline constexpr uint32_t EV_EFI_VARIABLE_DRIVER_CONFIG = 0x80000001;
inline constexpr uint32_t EV_EFI_PLATFORM_FIRMWARE_BLOB = 0x80000008;
inline constexpr uint32_t EV_EFI_VARIABLE_AUTHORITY = 0x800000E0;

// UEFI_VARIABLE_DATA (section 10.2.6): the variable's GUID, the lengths, then the name (UCS-2, no
// NUL) and the data.
#pragma pack(push, 1)
struct UEFI_VARIABLE_DATA_HEADER {
  EFI_GUID VariableName;        // the vendor GUID
  uint64_t UnicodeNameLength;   // characters of the name
  uint64_t VariableDataLength;  // bytes of the data
  // CHAR16 UnicodeName[UnicodeNameLength]; INT8 VariableData[VariableDataLength]
};
// UEFI_PLATFORM_FIRMWARE_BLOB (section 10.2.5).
struct UEFI_PLATFORM_FIRMWARE_BLOB {
  uint64_t BlobBase;  // EFI_PHYSICAL_ADDRESS
  uint64_t BlobLength;
};
#pragma pack(pop)
static_assert(sizeof(UEFI_VARIABLE_DATA_HEADER) == 32 && offsetof(UEFI_VARIABLE_DATA_HEADER, UnicodeNameLength) == 16 &&
              offsetof(UEFI_VARIABLE_DATA_HEADER, VariableDataLength) == 24);
static_assert(sizeof(UEFI_PLATFORM_FIRMWARE_BLOB) == 16 && offsetof(UEFI_PLATFORM_FIRMWARE_BLOB, BlobLength) == 8);

// The event data of a variable measurement.
std::vector<uint8_t> VariableData(const EFI_GUID& guid, const std::u16string& name, const std::vector<uint8_t>& data);
// The separator's event data (and the bytes it hashes).
inline constexpr uint8_t kSeparator[4] = {0, 0, 0, 0};
}  // namespace pfp

// A firmware volume the earlier firmware measures: where it lies and its bytes.
struct FirmwareBlob {
  uint64_t base = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // shared by every copy of the board
};

struct MeasuredBootConfig {
  bool enabled = true;  // false: the board's firmware measures nothing of its own
  std::u16string crtmVersion = u"BF.0527.2026";
  std::vector<FirmwareBlob> blobs = DefaultFirmwareBlobs();
  // The board's two volumes in the flash window: the pre-memory volume at its top and the main
  // volume below it, each a volume header and erased flash.
  static std::vector<FirmwareBlob> DefaultFirmwareBlobs();
};

// What a measurement of this component did.
struct BoardMeasurement {
  std::string what;  // "S-CRTM version", "\"db\"", "separator", ...
  uint32_t pcr = 0;
  bool extended = false;
};

class MeasuredBoot {
 public:
  MeasuredBoot() = default;
  ~MeasuredBoot();
  MeasuredBoot(const MeasuredBoot&) = delete;
  MeasuredBoot& operator=(const MeasuredBoot&) = delete;
  // The one of the boot running, or null (a board without the TPM's measurements).
  static MeasuredBoot* Active();

  // A new boot on `tpm`: becomes the active one, forgets the entries measured; then the earlier
  // firmware's PCR 0 measurements.
  void PowerOn(Tpm& tpm, const MeasuredBootConfig& config);
  // The Secure Boot policy variables into PCR 7.
  void MeasureSecureBootPolicy(Core& core);
  // After the core loaded an admitted image: the "db" entry the verification names, unless measured.
  void ImageAdmitted(Core& core);
  // The separators of PCRs 0 to 7, once per boot.
  void MeasureSeparators();

  const std::vector<BoardMeasurement>& Measurements() const { return measurements_; }

 private:
  void Measure(const std::string& what, uint32_t pcr, uint32_t type, const void* hashed, size_t hashedSize,
               const std::vector<uint8_t>& event, const std::string& agent);

  Tpm* tpm_ = nullptr;
  MeasuredBootConfig config_;
  std::set<std::vector<uint8_t>> authorities_;  // the "db" entries measured this boot
  bool separated_ = false;
  std::vector<BoardMeasurement> measurements_;
};

}  // namespace emu
