// The registry of security handlers of ImageSecurityDxe: every image and connection request of the
// core becomes one pass over it. Each entry carries a mask of the operations it serves.
#pragma once

#include "support/uefi/device_path.h"

inline constexpr UINT32 SEC_OP_VERIFY = 0x00000001;       // verify an image before it is loaded
inline constexpr UINT32 SEC_OP_DEFER = 0x00000002;        // defer an image (no handler of this driver)
inline constexpr UINT32 SEC_OP_MEASURE = 0x00000004;      // measure an image
inline constexpr UINT32 SEC_OP_CONNECT = 0x00000008;      // may drivers be connected to a device path
inline constexpr UINT32 SEC_OP_AUTH_STATE = 0x00000010;   // judge a file by its authentication status
inline constexpr UINT32 SEC_OP_NEEDS_IMAGE = 0x80000000;  // reads the file image (informational)

// Handlers that take part when the core passes a file image, and when it does not.
inline constexpr UINT32 SEC_OP_FILE_GROUP = SEC_OP_VERIFY | SEC_OP_DEFER | SEC_OP_MEASURE;
inline constexpr UINT32 SEC_OP_NO_FILE_GROUP = SEC_OP_CONNECT | SEC_OP_AUTH_STATE;

using SecurityHandler = EFI_STATUS (*)(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file,
                                       void* fileBuffer, UINTN fileSize, BOOLEAN bootPolicy);

struct SecurityHandlerEntry {
  UINT32 mask;
  SecurityHandler handler;
};

// Registry growth step, in entries.
inline constexpr UINTN kSecurityHandlerGrowth = 16;

// Registers a handler. Measuring handlers go to the end; every other handler goes after the
// earlier non-measuring ones and before all measuring ones. EFI_OUT_OF_RESOURCES (registry
// unchanged) when the array cannot grow.
EFI_STATUS AddSecurityHandler(SecurityHandler handler, UINT32 mask);

// One pass: each handler whose mask shares a bit with the group of the call (file image or not)
// and with `operation` runs in order; the first error ends the pass and is returned.
EFI_STATUS RunSecurityHandlers(UINT32 operation, UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file,
                               void* fileBuffer, UINTN fileSize, BOOLEAN bootPolicy);

// The registry as it stands (for inspection).
UINTN SecurityHandlerCount();
const SecurityHandlerEntry* SecurityHandlerAt(UINTN index);
// Drops the registry, freeing its array: the state of a driver that has not started (tests
// start the driver code more than once in one process).
void ResetSecurityHandlers();
