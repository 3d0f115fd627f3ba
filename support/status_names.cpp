// Status texts. Constant data only: the tables are laid out by the compiler, nothing runs at load.
#include "support/status_names.h"

const CHAR8 WarningStatusNames[kWarningStatusNameCount][kWarningStatusNameSize] = {
    "Success",                   // EFI_SUCCESS
    "Warning Unknown Glyph",     // EFI_WARN_UNKNOWN_GLYPH
    "Warning Delete Failure",    // EFI_WARN_DELETE_FAILURE
    "Warning Write Failure",     // EFI_WARN_WRITE_FAILURE
    "Warning Buffer Too Small",  // EFI_WARN_BUFFER_TOO_SMALL
    "Warning Stale Data",        // EFI_WARN_STALE_DATA
};

const CHAR8 ErrorStatusNames[kErrorStatusNameCount][kErrorStatusNameSize] = {
    "Load Error",            // 1  EFI_LOAD_ERROR
    "Invalid Parameter",     // 2  EFI_INVALID_PARAMETER
    "Unsupported",           // 3  EFI_UNSUPPORTED
    "Bad Buffer Size",       // 4  EFI_BAD_BUFFER_SIZE
    "Buffer Too Small",      // 5  EFI_BUFFER_TOO_SMALL
    "Not Ready",             // 6  EFI_NOT_READY
    "Device Error",          // 7  EFI_DEVICE_ERROR
    "Write Protected",       // 8  EFI_WRITE_PROTECTED
    "Out of Resources",      // 9  EFI_OUT_OF_RESOURCES
    "Volume Corrupt",        // 10 EFI_VOLUME_CORRUPTED
    "Volume Full",           // 11 EFI_VOLUME_FULL
    "No Media",              // 12 EFI_NO_MEDIA
    "Media changed",         // 13 EFI_MEDIA_CHANGED
    "Not Found",             // 14 EFI_NOT_FOUND
    "Access Denied",         // 15 EFI_ACCESS_DENIED
    "No Response",           // 16 EFI_NO_RESPONSE
    "No mapping",            // 17 EFI_NO_MAPPING
    "Time out",              // 18 EFI_TIMEOUT
    "Not started",           // 19 EFI_NOT_STARTED
    "Already started",       // 20 EFI_ALREADY_STARTED
    "Aborted",               // 21 EFI_ABORTED
    "ICMP Error",            // 22 EFI_ICMP_ERROR
    "TFTP Error",            // 23 EFI_TFTP_ERROR
    "Protocol Error",        // 24 EFI_PROTOCOL_ERROR
    "Incompatible Version",  // 25 EFI_INCOMPATIBLE_VERSION
    "Security Violation",    // 26 EFI_SECURITY_VIOLATION
    "CRC Error",             // 27 EFI_CRC_ERROR
    "End of Media",          // 28 EFI_END_OF_MEDIA
    "Reserved (29)",         // 29 not assigned
    "Reserved (30)",         // 30 not assigned
    "End of File",           // 31 EFI_END_OF_FILE
    "Invalid Language",      // 32 EFI_INVALID_LANGUAGE
    "Compromised Data",      // 33 EFI_COMPROMISED_DATA
};
