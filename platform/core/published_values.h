// The platform's own copy of the numbers it shares with the drivers that no outside tool reads
// back: the status codes the drivers compare, the event types and task priority levels of the
// event services, and the memory types. Written from UEFI 2.10, the section named
// beside each, not taken from the drivers' headers (only their types are shared, so that a value
// goes where the service tables expect one); a test holds the two copies together.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/load_option.h"
#include "support/uefi/memory.h"

namespace emu::published {

// Appendix D, status codes: errors carry the top bit of the native width; warnings do not.
inline constexpr EFI_STATUS kErrorBit = 0x8000000000000000ull;
inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = kErrorBit | 1;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = kErrorBit | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = kErrorBit | 3;
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = kErrorBit | 4;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = kErrorBit | 5;
inline constexpr EFI_STATUS EFI_NOT_READY = kErrorBit | 6;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = kErrorBit | 7;
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = kErrorBit | 8;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = kErrorBit | 9;
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = kErrorBit | 10;
inline constexpr EFI_STATUS EFI_VOLUME_FULL = kErrorBit | 11;
inline constexpr EFI_STATUS EFI_NO_MEDIA = kErrorBit | 12;
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = kErrorBit | 13;
inline constexpr EFI_STATUS EFI_NOT_FOUND = kErrorBit | 14;
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = kErrorBit | 15;
inline constexpr EFI_STATUS EFI_NO_RESPONSE = kErrorBit | 16;
inline constexpr EFI_STATUS EFI_NO_MAPPING = kErrorBit | 17;
inline constexpr EFI_STATUS EFI_TIMEOUT = kErrorBit | 18;
inline constexpr EFI_STATUS EFI_NOT_STARTED = kErrorBit | 19;
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = kErrorBit | 20;
inline constexpr EFI_STATUS EFI_ABORTED = kErrorBit | 21;
inline constexpr EFI_STATUS EFI_ICMP_ERROR = kErrorBit | 22;
inline constexpr EFI_STATUS EFI_TFTP_ERROR = kErrorBit | 23;
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = kErrorBit | 24;
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = kErrorBit | 25;
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = kErrorBit | 26;
inline constexpr EFI_STATUS EFI_CRC_ERROR = kErrorBit | 27;
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = kErrorBit | 28;
inline constexpr EFI_STATUS EFI_END_OF_FILE = kErrorBit | 31;
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = kErrorBit | 32;
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = kErrorBit | 33;
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

// Section 7.1 (RaiseTPL), task priority levels.
inline constexpr EFI_TPL TPL_APPLICATION{4};
inline constexpr EFI_TPL TPL_CALLBACK{8};
inline constexpr EFI_TPL TPL_NOTIFY{16};
inline constexpr EFI_TPL TPL_HIGH_LEVEL{31};

// Section 7.1.1 (CreateEvent), event types.
inline constexpr EFI_EVENT_TYPE EVT_TIMER{0x80000000};
inline constexpr EFI_EVENT_TYPE EVT_RUNTIME{0x40000000};
inline constexpr EFI_EVENT_TYPE EVT_NOTIFY_WAIT{0x00000100};
inline constexpr EFI_EVENT_TYPE EVT_NOTIFY_SIGNAL{0x00000200};
inline constexpr EFI_EVENT_TYPE EVT_SIGNAL_EXIT_BOOT_SERVICES{0x00000201};
inline constexpr EFI_EVENT_TYPE EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE{0x60000202};

// Section 7.2.1 (AllocatePages), memory types.
inline constexpr EFI_MEMORY_TYPE EfiReservedMemoryType = static_cast<EFI_MEMORY_TYPE>(0);
inline constexpr EFI_MEMORY_TYPE EfiLoaderCode = static_cast<EFI_MEMORY_TYPE>(1);
inline constexpr EFI_MEMORY_TYPE EfiLoaderData = static_cast<EFI_MEMORY_TYPE>(2);
inline constexpr EFI_MEMORY_TYPE EfiBootServicesCode = static_cast<EFI_MEMORY_TYPE>(3);
inline constexpr EFI_MEMORY_TYPE EfiBootServicesData = static_cast<EFI_MEMORY_TYPE>(4);
inline constexpr EFI_MEMORY_TYPE EfiRuntimeServicesCode = static_cast<EFI_MEMORY_TYPE>(5);
inline constexpr EFI_MEMORY_TYPE EfiRuntimeServicesData = static_cast<EFI_MEMORY_TYPE>(6);
inline constexpr EFI_MEMORY_TYPE EfiConventionalMemory = static_cast<EFI_MEMORY_TYPE>(7);
inline constexpr EFI_MEMORY_TYPE EfiUnusableMemory = static_cast<EFI_MEMORY_TYPE>(8);
inline constexpr EFI_MEMORY_TYPE EfiACPIReclaimMemory = static_cast<EFI_MEMORY_TYPE>(9);
inline constexpr EFI_MEMORY_TYPE EfiACPIMemoryNVS = static_cast<EFI_MEMORY_TYPE>(10);
inline constexpr EFI_MEMORY_TYPE EfiMemoryMappedIO = static_cast<EFI_MEMORY_TYPE>(11);
inline constexpr EFI_MEMORY_TYPE EfiMemoryMappedIOPortSpace = static_cast<EFI_MEMORY_TYPE>(12);
inline constexpr EFI_MEMORY_TYPE EfiPalCode = static_cast<EFI_MEMORY_TYPE>(13);
inline constexpr EFI_MEMORY_TYPE EfiPersistentMemory = static_cast<EFI_MEMORY_TYPE>(14);
inline constexpr EFI_MEMORY_TYPE EfiUnacceptedMemoryType = static_cast<EFI_MEMORY_TYPE>(15);
inline constexpr EFI_MEMORY_TYPE EfiMaxMemoryType = static_cast<EFI_MEMORY_TYPE>(16);

// Section 3.1.3, load options: the attributes a boot manager reads before it boots an option.
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_ACTIVE{0x00000001};
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_FORCE_RECONNECT{0x00000002};
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_HIDDEN{0x00000008};
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_CATEGORY{0x00001F00};
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_CATEGORY_BOOT{0x00000000};
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_CATEGORY_APP{0x00000100};

}  // namespace emu::published
