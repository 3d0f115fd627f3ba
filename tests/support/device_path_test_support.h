// Helpers of the device path tests: paths built from bytes, buffers that end at an unmapped page
// (so that a read past the end faults), and a fixture whose pool comes from the emulated core
// and which fails the test on a leaked or badly freed buffer.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "support/frame/globals.h"
#include "support/uefi/device_path.h"
#include "support/uefi/guid.h"

namespace dptest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes U8(uint8_t v) { return {v}; }
inline Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes U64(uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }
inline Bytes GuidBytes(const EFI_GUID& g) {
  Bytes b(sizeof g);
  std::memcpy(b.data(), &g, sizeof g);
  return b;
}
// 8-bit text, without a terminator unless the text holds one.
inline Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
// UTF-16 text, without a terminator unless the text holds one.
inline Bytes Utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

// A node whose length field is the real length (header + data).
inline Bytes Node(uint8_t type, uint8_t subType, const Bytes& data) {
  const size_t length = 4 + data.size();
  return Cat({{type, subType, uint8_t(length), uint8_t(length >> 8)}, data});
}
// A node with an arbitrary length field.
inline Bytes NodeWithLength(uint8_t type, uint8_t subType, uint16_t length, const Bytes& data) {
  return Cat({{type, subType, uint8_t(length), uint8_t(length >> 8)}, data});
}
inline Bytes EndNode() { return {0x7F, 0xFF, 4, 0}; }
inline Bytes EndInstanceNode() { return {0x7F, 0x01, 4, 0}; }
// The nodes followed by an end-of-entire-path node.
inline Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes out;
  for (const Bytes& n : nodes) out.insert(out.end(), n.begin(), n.end());
  const Bytes end = EndNode();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

inline const EFI_DEVICE_PATH_PROTOCOL* Dp(const Bytes& b) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(b.data());
}

// Two pages, the second one inaccessible: Place() copies bytes so that they end exactly where the
// accessible memory ends.
class GuardedBuffer {
 public:
  GuardedBuffer() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) std::abort();
  }
  ~GuardedBuffer() { munmap(base_, 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  const EFI_DEVICE_PATH_PROTOCOL* Place(const Bytes& bytes) {
    if (bytes.size() > page_) std::abort();
    uint8_t* start = base_ + page_ - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(start);
  }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

// The driver globals point at an emulated core for the test's lifetime; at the end, every pool
// buffer the code under test allocated must have been freed, and freed correctly.
class PoolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBootServices_ = gBootServices;
    gBootServices = core_.BootServices();
    baseline_ = core_.LiveAllocations().size();
  }
  void TearDown() override {
    EXPECT_EQ(core_.LiveAllocations().size(), baseline_) << "pool buffers leaked";
    EXPECT_TRUE(core_.Faults().empty()) << "service fault: " << core_.Faults().front().service << " "
                                        << core_.Faults().front().detail;
    gBootServices = savedBootServices_;
  }
  size_t LiveBuffers() const { return core_.LiveAllocations().size() - baseline_; }

  emu::Core core_;

 private:
  EFI_BOOT_SERVICES* savedBootServices_ = nullptr;
  size_t baseline_ = 0;
};

}  // namespace dptest
