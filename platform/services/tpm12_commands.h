// TPM 1.2 command and response buffers, as the TCG TPM Main 1.2 (level 2 revision 116) structures
// and commands lay them out: big-endian on the wire, a 10-byte header (tag, size, ordinal) in front
// of the parameters. The platform's TPM (tpm.h) builds every command it sends to a TPM
// 1.2 with these functions and reads every answer with them; the TPM itself is the reference
// implementation (reference_tpm.h).
//
//   std::vector<uint8_t> command = tpm12::ExtendCommand(7, sha1);
//   std::vector<uint8_t> response = ...;          // the TPM's answer
//   if (tpm12::ReturnCode(response) != tpm12::TPM_SUCCESS) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/services/tpm2_commands.h"  // BigEndian

namespace emu::tpm12 {

using tpm2::BigEndian;

// TPM_TAG: the tags of a command without authorization and of its response.
inline constexpr uint16_t TPM_TAG_RQU_COMMAND = 0x00C1;
inline constexpr uint16_t TPM_TAG_RSP_COMMAND = 0x00C4;

// TPM_COMMAND_CODE: the ordinals this platform sends.
inline constexpr uint32_t TPM_ORD_Extend = 0x00000014;
inline constexpr uint32_t TPM_ORD_PcrRead = 0x00000015;
inline constexpr uint32_t TPM_ORD_ContinueSelfTest = 0x00000053;
inline constexpr uint32_t TPM_ORD_GetTestResult = 0x00000054;
inline constexpr uint32_t TPM_ORD_GetCapability = 0x00000065;
inline constexpr uint32_t TPM_ORD_Startup = 0x00000099;

// TPM_RESULT: return codes.
inline constexpr uint32_t TPM_SUCCESS = 0x00;
inline constexpr uint32_t TPM_BADINDEX = 0x02;          // a PCR the TPM does not have
inline constexpr uint32_t TPM_FAIL = 0x09;              // the operation failed
inline constexpr uint32_t TPM_FAILEDSELFTEST = 0x1C;    // the self-test failed: the TPM is in failure mode
inline constexpr uint32_t TPM_INVALID_POSTINIT = 0x26;  // TPM_Startup not run, or run twice
inline constexpr uint32_t TPM_BAD_LOCALITY = 0x3D;      // the PCR cannot be extended from this locality

// TPM_STARTUP_TYPE.
inline constexpr uint16_t TPM_ST_CLEAR = 0x0001;
inline constexpr uint16_t TPM_ST_STATE = 0x0002;

// TPM_CAPABILITY_AREA and the sub-capabilities read.
inline constexpr uint32_t TPM_CAP_FLAG = 0x00000004;
inline constexpr uint32_t TPM_CAP_PROPERTY = 0x00000005;
inline constexpr uint32_t TPM_CAP_VERSION_VAL = 0x0000001A;
inline constexpr uint32_t TPM_CAP_FLAG_PERMANENT = 0x00000108;
inline constexpr uint32_t TPM_CAP_PROP_PCR = 0x00000101;           // number of PCRs
inline constexpr uint32_t TPM_CAP_PROP_MANUFACTURER = 0x00000103;  // four characters
inline constexpr uint32_t TPM_CAP_PROP_INPUT_BUFFER = 0x00000124;  // largest command accepted

inline constexpr size_t kDigestSize = 20;  // TPM_DIGEST: SHA-1
using Digest = std::array<uint8_t, kDigestSize>;

#pragma pack(push, 1)
// TPM_RQU_COMMAND_HDR and TPM_RSP_COMMAND_HDR.
struct TPM_RQU_COMMAND_HDR {
  BigEndian<uint16_t> tag;        // TPM_TAG_RQU_COMMAND
  BigEndian<uint32_t> paramSize;  // bytes of the whole command, this header included
  BigEndian<uint32_t> ordinal;    // TPM_COMMAND_CODE
};
struct TPM_RSP_COMMAND_HDR {
  BigEndian<uint16_t> tag;  // TPM_TAG_RSP_COMMAND
  BigEndian<uint32_t> paramSize;
  BigEndian<uint32_t> returnCode;  // TPM_RESULT
};
// TPM_CAP_VERSION_INFO up to the vendor-specific bytes.
struct TPM_CAP_VERSION_INFO {
  BigEndian<uint16_t> tag;                   // TPM_TAG_CAP_VERSION_INFO (0x0030)
  uint8_t major, minor, revMajor, revMinor;  // TPM_VERSION
  BigEndian<uint16_t> specLevel;
  uint8_t errataRev;
  uint8_t tpmVendorID[4];
  BigEndian<uint16_t> vendorSpecificSize;
};
#pragma pack(pop)
static_assert(sizeof(TPM_RQU_COMMAND_HDR) == 10 && offsetof(TPM_RQU_COMMAND_HDR, ordinal) == 6);
static_assert(sizeof(TPM_RSP_COMMAND_HDR) == 10 && offsetof(TPM_RSP_COMMAND_HDR, returnCode) == 6);
static_assert(sizeof(TPM_CAP_VERSION_INFO) == 15 && offsetof(TPM_CAP_VERSION_INFO, specLevel) == 6 &&
              offsetof(TPM_CAP_VERSION_INFO, tpmVendorID) == 9 &&
              offsetof(TPM_CAP_VERSION_INFO, vendorSpecificSize) == 13);
inline constexpr uint16_t TPM_TAG_CAP_VERSION_INFO = 0x0030;
// Offset of `deactivated` in TPM_PERMANENT_FLAGS (after the tag, `disable` and `ownership`).
inline constexpr size_t kPermanentFlagDisable = 2;
inline constexpr size_t kPermanentFlagDeactivated = 4;

std::vector<uint8_t> StartupCommand(uint16_t startupType);
std::vector<uint8_t> ContinueSelfTestCommand();
std::vector<uint8_t> ExtendCommand(uint32_t pcr, const Digest& digest);
std::vector<uint8_t> PcrReadCommand(uint32_t pcr);
std::vector<uint8_t> GetCapabilityCommand(uint32_t area, uint32_t subCapability);
// TPM_GetCapability of an area without a sub-capability (TPM_CAP_VERSION_VAL).
std::vector<uint8_t> GetCapabilityCommand(uint32_t area);

// The return code, or tpm2::kMalformedResponse (shorter than a header, or not its own size).
uint32_t ReturnCode(const std::vector<uint8_t>& response);
// A response of only a header with `rc`, as a TPM answers a command it refuses.
std::vector<uint8_t> ErrorResponse(uint32_t rc);
// "TPM_FAIL", ... or the number.
std::string ReturnCodeText(uint32_t rc);

// The digest a successful TPM_Extend or TPM_PcrRead answers. False when malformed.
bool ParseDigest(const std::vector<uint8_t>& response, Digest* digest);
// The bytes a successful TPM_GetCapability answers. False when malformed.
bool ParseCapability(const std::vector<uint8_t>& response, std::vector<uint8_t>* bytes);
// A four-byte answer (TPM_CAP_PROPERTY) as a number. False when it is not four bytes.
bool ParseCapabilityValue(const std::vector<uint8_t>& response, uint32_t* value);

}  // namespace emu::tpm12
