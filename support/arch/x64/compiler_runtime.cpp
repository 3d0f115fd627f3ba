// The few routines the compiler may call on its own for block copies and fills. The images link
// no C runtime, so they are provided here with string instructions.
#include <stddef.h>

extern "C" {

__attribute__((no_builtin)) void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  __asm__ __volatile__("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

__attribute__((no_builtin)) void* memset(void* dst, int value, size_t n) {
  void* d = dst;
  __asm__ __volatile__("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dst;
}

__attribute__((no_builtin)) void* memmove(void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  // Overlap with the destination above the source: copy from the last byte down.
  const unsigned char* se = s + n - 1;
  unsigned char* de = d + n - 1;
  __asm__ __volatile__("std; rep movsb; cld" : "+D"(de), "+S"(se), "+c"(n) : : "memory");
  return dst;
}

__attribute__((no_builtin)) int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] - y[i];
  return 0;
}
}
