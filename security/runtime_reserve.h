// The runtime reserve: one block of runtime-services pool laid out as an empty private arena,
// kept for the operating system's lifetime. Nothing of this driver allocates from it.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINTN kRuntimeReserveSize = 65536;
inline constexpr UINTN kRuntimeArenaHeaderSize = 40;  // five u64 words
inline constexpr UINTN kRuntimeArenaTailSize = 16;

// Reserves the block once and writes the header; a failed allocation is not reported.
void ReserveRuntimeArena();
// Clears the block, rewrites the empty header and frees it (the driver's stop steps).
void ReleaseRuntimeArena();
void* RuntimeArena();
