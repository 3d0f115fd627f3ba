#include "support/frame/memory_primitives.h"

void ZeroBytes(void* destination, UINTN n) {
  UINT8* d = static_cast<UINT8*>(destination);
  for (; n >= 8; n -= 8, d += 8) WriteUnaligned64(d, 0);
  for (; n > 0; --n) *d++ = 0;
}

void CopyBytes(void* destination, const void* source, UINTN n) {
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  if (n == 0 || d == s) return;
  if (d > s && d <= s + n - 1) {
    // The destination starts inside the source: copy downward from the last byte.
    for (UINTN i = n; i > 0; --i) d[i - 1] = s[i - 1];
    return;
  }
  for (; n >= 8; n -= 8, d += 8, s += 8) WriteUnaligned64(d, ReadUnaligned64(s));
  for (; n > 0; --n) *d++ = *s++;
}

// Eight bytes a store, as ZeroBytes does. The byte loop it replaces was vectorized by the compiler
// into half a kilobyte of masked single-byte stores in every image.
void FillBytes(void* destination, UINTN count, UINT8 value) {
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT64 pattern = value * 0x0101010101010101ull;
  for (; count >= 8; count -= 8, d += 8) WriteUnaligned64(d, pattern);
#pragma clang loop vectorize(disable) unroll(disable)
  for (; count > 0; --count) *d++ = value;
}

void FillQwords(void* destination, UINTN count, UINT64 value) {
  UINT8* d = static_cast<UINT8*>(destination);
  for (UINTN i = 0; i < count; ++i) WriteUnaligned64(d + 8 * i, value);
}

void FillDwords(void* destination, UINTN count, UINT32 value) {
  UINT8* d = static_cast<UINT8*>(destination);
  for (UINTN i = 0; i < count; ++i) WriteUnaligned32(d + 4 * i, value);
}

INTN CompareBytes(const void* a, const void* b, UINTN n) {
  const UINT8* x = static_cast<const UINT8*>(a);
  const UINT8* y = static_cast<const UINT8*>(b);
  for (UINTN i = 0; i < n; ++i)
    if (x[i] != y[i]) return static_cast<INTN>(x[i]) - static_cast<INTN>(y[i]);
  return 0;
}
