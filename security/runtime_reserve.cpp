// Runtime reserve. Header words: first free byte, free bytes, bytes in use, the tail record, and
// the start of the free list (the first free byte again).
#include "security/runtime_reserve.h"

#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"

namespace {

UINT8* gRuntimeArena = nullptr;

void WriteEmptyArenaHeader(UINT8* block) {
  const UINT64 base = reinterpret_cast<UINT64>(block);
  const UINT64 header[5] = {base + kRuntimeArenaHeaderSize, kRuntimeReserveSize - kRuntimeArenaHeaderSize, 0,
                            base + kRuntimeReserveSize - kRuntimeArenaTailSize, base + kRuntimeArenaHeaderSize};
  CopyBytes(block, header, sizeof header);
}

}  // namespace

void ReserveRuntimeArena() {
  if (gRuntimeArena != nullptr) return;
  void* block = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiRuntimeServicesData, kRuntimeReserveSize, &block)) || block == nullptr)
    return;
  gRuntimeArena = static_cast<UINT8*>(block);
  WriteEmptyArenaHeader(gRuntimeArena);
}

void ReleaseRuntimeArena() {
  if (gRuntimeArena == nullptr) return;
  ZeroBytes(gRuntimeArena + kRuntimeArenaHeaderSize, kRuntimeReserveSize - kRuntimeArenaHeaderSize);
  WriteEmptyArenaHeader(gRuntimeArena);
  gBootServices->FreePool(gRuntimeArena);
  gRuntimeArena = nullptr;
}

void* RuntimeArena() { return gRuntimeArena; }
