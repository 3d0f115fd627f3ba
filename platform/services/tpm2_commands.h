// TPM 2.0 command and response buffers, as the TCG TPM 2.0 Library (Part 2: structures, Part 3:
// commands) lays them out: big-endian on the wire, a 10-byte header (tag, size, code) in front of
// the handles, the authorization area (TPM_ST_SESSIONS only) and the parameters.
//
// The platform's TPM (tpm.h) builds every command it sends with these functions and reads every
// answer with them; the TPM itself is the reference implementation (reference_tpm.h).
//
//   std::vector<uint8_t> command = tpm2::PcrExtendCommand(7, {{tpm2::TPM_ALG_SHA256, digest}});
//   std::vector<uint8_t> response = ...;          // the TPM's answer
//   if (tpm2::ResponseCode(response) != tpm2::TPM_RC_SUCCESS) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu::tpm2 {

// A field stored most significant byte first, as every TPM 2.0 integer is marshalled.
template <class T>
struct BigEndian {
  uint8_t bytes[sizeof(T)];
  T Get() const {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | bytes[i]);
    return v;
  }
  void Set(T v) {
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
  }
};
static_assert(sizeof(BigEndian<uint16_t>) == 2 && sizeof(BigEndian<uint32_t>) == 4);

// TPM_ST: structure tags of a command or response.
inline constexpr uint16_t TPM_ST_NO_SESSIONS = 0x8001;
inline constexpr uint16_t TPM_ST_SESSIONS = 0x8002;

// TPM_CC: the command codes this platform sends.
inline constexpr uint32_t TPM_CC_PCR_Allocate = 0x0000012B;
inline constexpr uint32_t TPM_CC_SelfTest = 0x00000143;
inline constexpr uint32_t TPM_CC_Startup = 0x00000144;
inline constexpr uint32_t TPM_CC_Shutdown = 0x00000145;
inline constexpr uint32_t TPM_CC_GetCapability = 0x0000017A;
inline constexpr uint32_t TPM_CC_GetTestResult = 0x0000017C;
inline constexpr uint32_t TPM_CC_PCR_Read = 0x0000017E;
inline constexpr uint32_t TPM_CC_PCR_Extend = 0x00000182;

// TPM_RC: response codes.
inline constexpr uint32_t TPM_RC_SUCCESS = 0x000;
inline constexpr uint32_t TPM_RC_INITIALIZE = 0x100;  // TPM2_Startup not yet run
inline constexpr uint32_t TPM_RC_FAILURE = 0x101;     // the TPM is in failure mode
// Not a TPM code: the answer was shorter than a response header or disagreed with its own size.
inline constexpr uint32_t kMalformedResponse = 0xFFFFFFFF;

// TPM_SU: the startup and shutdown types.
inline constexpr uint16_t TPM_SU_CLEAR = 0x0000;
inline constexpr uint16_t TPM_SU_STATE = 0x0001;

// TPM_ALG_ID of the hash algorithms a PCR bank can use.
inline constexpr uint16_t TPM_ALG_SHA1 = 0x0004;
inline constexpr uint16_t TPM_ALG_SHA256 = 0x000B;
inline constexpr uint16_t TPM_ALG_SHA384 = 0x000C;
inline constexpr uint16_t TPM_ALG_SHA512 = 0x000D;

// TPM_CAP: capability groups of TPM2_GetCapability.
inline constexpr uint32_t TPM_CAP_PCRS = 0x00000005;
inline constexpr uint32_t TPM_CAP_TPM_PROPERTIES = 0x00000006;

// TPM_PT: fixed properties (TPM_PT_FIXED group, from 0x100).
inline constexpr uint32_t TPM_PT_FIXED = 0x100;
inline constexpr uint32_t TPM_PT_FAMILY_INDICATOR = TPM_PT_FIXED + 0;  // "2.0" as four characters
inline constexpr uint32_t TPM_PT_LEVEL = TPM_PT_FIXED + 1;
inline constexpr uint32_t TPM_PT_REVISION = TPM_PT_FIXED + 2;         // library revision times 100
inline constexpr uint32_t TPM_PT_MANUFACTURER = TPM_PT_FIXED + 5;     // four characters
inline constexpr uint32_t TPM_PT_VENDOR_STRING_1 = TPM_PT_FIXED + 6;  // _1 .. _4: four characters each
inline constexpr uint32_t TPM_PT_VENDOR_STRING_4 = TPM_PT_FIXED + 9;
inline constexpr uint32_t TPM_PT_FIRMWARE_VERSION_1 = TPM_PT_FIXED + 11;
inline constexpr uint32_t TPM_PT_FIRMWARE_VERSION_2 = TPM_PT_FIXED + 12;
inline constexpr uint32_t TPM_PT_PCR_COUNT = TPM_PT_FIXED + 18;
inline constexpr uint32_t TPM_PT_MAX_COMMAND_SIZE = TPM_PT_FIXED + 30;
inline constexpr uint32_t TPM_PT_MAX_RESPONSE_SIZE = TPM_PT_FIXED + 31;

// Permanent handles.
inline constexpr uint32_t TPM_RS_PW = 0x40000009;        // the password authorization session
inline constexpr uint32_t TPM_RH_PLATFORM = 0x4000000C;  // the platform hierarchy

// The header of every command and response.
#pragma pack(push, 1)
struct TPM2_COMMAND_HEADER {
  BigEndian<uint16_t> tag;          // TPM_ST_NO_SESSIONS or TPM_ST_SESSIONS
  BigEndian<uint32_t> commandSize;  // bytes of the whole command, this header included
  BigEndian<uint32_t> commandCode;  // TPM_CC
};
struct TPM2_RESPONSE_HEADER {
  BigEndian<uint16_t> tag;
  BigEndian<uint32_t> responseSize;
  BigEndian<uint32_t> responseCode;  // TPM_RC
};
// TPMS_AUTH_COMMAND of the password session with an empty password (no nonce, no HMAC).
struct TPMS_AUTH_COMMAND_EMPTY_PASSWORD {
  BigEndian<uint32_t> sessionHandle;  // TPM_RS_PW
  BigEndian<uint16_t> nonceSize;      // TPM2B_NONCE, empty
  uint8_t sessionAttributes;          // TPMA_SESSION
  BigEndian<uint16_t> hmacSize;       // TPM2B_AUTH: the password, empty
};
// TPMS_PCR_SELECTION of a TPM with 24 PCRs: three bytes of select bits, PCR 0 in bit 0 of byte 0.
struct TPMS_PCR_SELECTION_24 {
  BigEndian<uint16_t> hash;  // TPMI_ALG_HASH of the bank
  uint8_t sizeofSelect;      // 3
  uint8_t pcrSelect[3];
};
struct TPMS_TAGGED_PROPERTY {
  BigEndian<uint32_t> property;  // TPM_PT
  BigEndian<uint32_t> value;
};
#pragma pack(pop)
static_assert(sizeof(TPM2_COMMAND_HEADER) == 10 && offsetof(TPM2_COMMAND_HEADER, commandSize) == 2 &&
              offsetof(TPM2_COMMAND_HEADER, commandCode) == 6);
static_assert(sizeof(TPM2_RESPONSE_HEADER) == 10 && offsetof(TPM2_RESPONSE_HEADER, responseCode) == 6);
static_assert(sizeof(TPMS_AUTH_COMMAND_EMPTY_PASSWORD) == 9 &&
              offsetof(TPMS_AUTH_COMMAND_EMPTY_PASSWORD, sessionAttributes) == 6 &&
              offsetof(TPMS_AUTH_COMMAND_EMPTY_PASSWORD, hmacSize) == 7);
static_assert(sizeof(TPMS_PCR_SELECTION_24) == 6 && offsetof(TPMS_PCR_SELECTION_24, pcrSelect) == 3);
static_assert(sizeof(TPMS_TAGGED_PROPERTY) == 8);

inline constexpr uint32_t kPcrCount = 24;
inline constexpr size_t kPcrReadMaxDigests = 8;  // TPML_DIGEST of a TPM2_PCR_Read response holds at most 8

// Bytes of a digest of the algorithm (0: not a PCR bank algorithm this platform knows).
size_t DigestSize(uint16_t alg);
// "SHA-1", "SHA-256" ... or the number.
std::string AlgorithmName(uint16_t alg);

// One entry of a TPML_DIGEST_VALUES (TPMT_HA).
struct TaggedHash {
  uint16_t alg = 0;
  std::vector<uint8_t> digest;
};

// One bank of a TPML_PCR_SELECTION: its algorithm and the PCRs selected, PCR n in bit n.
struct PcrSelection {
  uint16_t alg = 0;
  uint32_t pcrs = 0;
  bool operator==(const PcrSelection&) const = default;
};

std::vector<uint8_t> StartupCommand(uint16_t startupType);
std::vector<uint8_t> ShutdownCommand(uint16_t shutdownType);
// TPM2_PCR_Extend of `pcr` (authorised by the empty password) with one digest per bank.
std::vector<uint8_t> PcrExtendCommand(uint32_t pcr, const std::vector<TaggedHash>& digests);
// TPM2_PCR_Read of the selected PCRs (at most eight answer in one response).
std::vector<uint8_t> PcrReadCommand(const std::vector<PcrSelection>& selection);
// TPM2_PCR_Allocate through the platform hierarchy (empty platform authorization).
std::vector<uint8_t> PcrAllocateCommand(const std::vector<PcrSelection>& allocation);
std::vector<uint8_t> GetCapabilityCommand(uint32_t capability, uint32_t property, uint32_t propertyCount);

// The response code, or kMalformedResponse.
uint32_t ResponseCode(const std::vector<uint8_t>& response);
// A property of four characters (TPM_PT_MANUFACTURER, the vendor strings), first in the high
// byte; the NULs and other unprintable bytes left out.
std::string PropertyCharacters(uint32_t value);
// "TPM_RC_FAILURE", ... or the number.
std::string ResponseCodeText(uint32_t rc);
// The command code of a command buffer (0 when it is shorter than a header).
uint32_t CommandCode(const std::vector<uint8_t>& command);
// A response of only a header with `rc`, as a TPM answers a command it refuses.
std::vector<uint8_t> ErrorResponse(uint32_t rc);

// A successful TPM2_PCR_Read response: the selection it answers and the digests in its order
// (banks in the order selected, each bank's PCRs from low to high). False when malformed.
bool ParsePcrRead(const std::vector<uint8_t>& response, std::vector<PcrSelection>* selection,
                  std::vector<std::vector<uint8_t>>* digests);
// A successful TPM2_GetCapability(TPM_CAP_PCRS) response: every bank the TPM implements with the
// PCRs allocated in it. False when malformed.
bool ParsePcrCapability(const std::vector<uint8_t>& response, std::vector<PcrSelection>* banks);
// A successful TPM2_GetCapability(TPM_CAP_TPM_PROPERTIES) response. False when malformed.
struct TaggedProperty {
  uint32_t property = 0, value = 0;
};
bool ParsePropertyCapability(const std::vector<uint8_t>& response, std::vector<TaggedProperty>* properties,
                             bool* moreData);
// The TPM2_PCR_Allocate response: whether the allocation will take effect at the next TPM reset.
bool ParsePcrAllocate(const std::vector<uint8_t>& response, bool* allocationSuccess);

}  // namespace emu::tpm2
