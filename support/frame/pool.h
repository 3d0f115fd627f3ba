// Pool shortcuts over the boot services, all from EfiBootServicesData. Failures give null.
#pragma once

#include "support/uefi/base.h"

void* PoolAlloc(UINTN size);
void* PoolAllocZeroed(UINTN size);
void* PoolDuplicate(UINTN size, const void* source);
// A zeroed buffer of the new size holding the first min(old, new) bytes of the old one, which is
// freed. On failure the old buffer is left as it was and null is returned.
void* PoolResize(UINTN oldSize, UINTN newSize, void* oldBuffer);
void FreePool(void* buffer);

// Owns one pool buffer for the rest of a scope and frees it there, at whichever exit the scope
// leaves by. Out() hands its slot to a service that allocates into an out parameter.
template <typename T>
class PoolBuffer {
 public:
  PoolBuffer() = default;
  explicit PoolBuffer(T* buffer) : buffer_(buffer) {}
  PoolBuffer(const PoolBuffer&) = delete;
  PoolBuffer& operator=(const PoolBuffer&) = delete;
  ~PoolBuffer() {
    if (buffer_ != nullptr) FreePool(buffer_);
  }

  T* Get() const { return buffer_; }
  T** Out() { return &buffer_; }  // the slot; holds null or a buffer this owner frees
  T* Release() {                  // the buffer, now the caller's to free
    T* buffer = buffer_;
    buffer_ = nullptr;
    return buffer;
  }

 private:
  T* buffer_ = nullptr;
};
