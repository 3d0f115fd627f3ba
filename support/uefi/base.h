// Fundamental UEFI data types, the calling convention and the status codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every interface that crosses an image boundary uses the UEFI x64 calling convention (ms_abi),
// in the firmware images (where it is the native one) and on the host alike.
#define EFIAPI __attribute__((ms_abi))

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;  // x64 only: the natural width is 64 bits
using INTN = int64_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;  // UCS-2 / UTF-16LE code unit
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;

// A flag word of one family (event types, TPLs, variable attributes ...): the integer `Rep` in a
// type of its own, so that a word of one family is not accepted where another family belongs. It
// reads as its integer; it is made only from constants of its family, operations on words of its
// family, or by naming the family: EFI_TPL{value}. Size and representation are those of `Rep`, so
// the service tables that take or return one keep the UEFI calling convention.
template <typename Family, typename Rep>
struct FlagWord {
  Rep Value;

  constexpr operator Rep() const { return Value; }
  constexpr FlagWord& operator|=(FlagWord other) {
    Value = static_cast<Rep>(Value | other.Value);
    return *this;
  }
  constexpr FlagWord& operator&=(FlagWord other) {
    Value = static_cast<Rep>(Value & other.Value);
    return *this;
  }
  friend constexpr FlagWord operator|(FlagWord a, FlagWord b) { return {static_cast<Rep>(a.Value | b.Value)}; }
  friend constexpr FlagWord operator&(FlagWord a, FlagWord b) { return {static_cast<Rep>(a.Value & b.Value)}; }
  friend constexpr FlagWord operator^(FlagWord a, FlagWord b) { return {static_cast<Rep>(a.Value ^ b.Value)}; }
  friend constexpr FlagWord operator~(FlagWord a) { return {static_cast<Rep>(~a.Value)}; }
  friend constexpr bool operator==(FlagWord a, FlagWord b) { return a.Value == b.Value; }
};

// Task priority level.
using EFI_TPL = FlagWord<struct EfiTplFamily, UINTN>;
static_assert(sizeof(EFI_TPL) == sizeof(UINTN) && alignof(EFI_TPL) == alignof(UINTN));
// Passed and returned in a register like the integer: trivially copyable, standard layout, no
// constructors (an aggregate).
static_assert(__is_trivially_copyable(EFI_TPL) && __is_standard_layout(EFI_TPL) && __is_aggregate(EFI_TPL));
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

static_assert(sizeof(CHAR16) == 2, "CHAR16 is one UTF-16 code unit");
static_assert(sizeof(UINTN) == 8 && sizeof(void*) == 8, "x64 only");

inline constexpr BOOLEAN kTrue = 1;
inline constexpr BOOLEAN kFalse = 0;

// Status codes. Errors carry the top bit; warnings do not.
inline constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ull;
constexpr EFI_STATUS EfiError(UINTN n) { return kEfiErrorBit | n; }
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & kEfiErrorBit) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EfiError(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EfiError(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiError(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EfiError(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiError(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiError(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiError(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiError(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EfiError(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EfiError(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiError(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EfiError(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiError(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EfiError(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EfiError(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EfiError(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EfiError(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiError(20);
inline constexpr EFI_STATUS EFI_ABORTED = EfiError(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EfiError(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EfiError(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiError(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiError(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiError(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EfiError(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiError(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EfiError(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiError(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiError(33);

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

// Task priority levels.
inline constexpr EFI_TPL TPL_APPLICATION{4};
inline constexpr EFI_TPL TPL_CALLBACK{8};
inline constexpr EFI_TPL TPL_NOTIFY{16};
inline constexpr EFI_TPL TPL_HIGH_LEVEL{31};
