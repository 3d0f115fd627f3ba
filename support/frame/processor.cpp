/*
 * Rewrites CR3 and switches the caches through CR0.
 */
#include "support/frame/processor.h"

void ReloadCr3() { WriteCr3(ReadCr3()); }

void DisableCaches() {
  WriteCr0((ReadCr0() | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  WriteBackInvalidateCaches();
}

void EnableCaches() {
  WriteBackInvalidateCaches();
  // One write clears both bits, since NW set with CD clear faults.
  WriteCr0(ReadCr0() & ~(kCr0NotWriteThrough | kCr0CacheDisable));
}
