// Byte and word primitives of the support library (no C runtime in the images).
#pragma once

#include "support/uefi/base.h"

void ZeroBytes(void* destination, UINTN n);
// Correct for overlapping ranges in either direction.
void CopyBytes(void* destination, const void* source, UINTN n);
void FillBytes(void* destination, UINTN count, UINT8 value);
void FillQwords(void* destination, UINTN count, UINT64 value);
void FillDwords(void* destination, UINTN count, UINT32 value);
// Difference of the first unequal bytes as unsigned values; 0 when equal.
INTN CompareBytes(const void* a, const void* b, UINTN n);

// Unaligned little-endian loads and stores for byte layouts.
inline UINT16 ReadUnaligned16(const void* p) {
  UINT16 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline UINT32 ReadUnaligned32(const void* p) {
  UINT32 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline UINT64 ReadUnaligned64(const void* p) {
  UINT64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void WriteUnaligned16(void* p, UINT16 v) { __builtin_memcpy(p, &v, sizeof v); }
inline void WriteUnaligned32(void* p, UINT32 v) { __builtin_memcpy(p, &v, sizeof v); }
inline void WriteUnaligned64(void* p, UINT64 v) { __builtin_memcpy(p, &v, sizeof v); }
