/*
 * Backs port and memory accesses with one byte array, and a second array holds the power-on
 * contents. Bus writes are logged; the host-side calls are not, and they ignore both knobs.
 */
#include "platform/machine/register_block.h"

namespace emu {
namespace {

// Little-endian. Bytes beyond the block read 0xFF, so 4 bytes at offset 4 of a 6-byte block have
// 0xFFFF as their upper half.
uint64_t Load(const std::vector<uint8_t>& bytes, uint64_t offset, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v |= static_cast<uint64_t>(offset + i < bytes.size() ? bytes[offset + i] : 0xFF) << (8 * i);
  return v;
}

void Store(std::vector<uint8_t>& bytes, uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i)
    if (offset + i < bytes.size()) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

RegisterBlock::RegisterBlock(uint64_t size) : current_(size, 0), powerOn_(size, 0) {}

uint32_t RegisterBlock::PortRead(uint16_t offset, unsigned width) {
  return static_cast<uint32_t>(MmioRead(offset, width));
}

void RegisterBlock::PortWrite(uint16_t offset, unsigned width, uint32_t value) { MmioWrite(offset, width, value); }

uint64_t RegisterBlock::MmioRead(uint64_t offset, unsigned width) {
  if (allOnes_) return AllOnes(width);
  return Load(current_, offset, width);
}

void RegisterBlock::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  // Logged before the knob is checked, so ignored writes still appear in the log.
  writes_.push_back({offset, static_cast<uint8_t>(width), value & AllOnes(width)});
  if (!ignoreWrites_) Store(current_, offset, width, value);
}

// The write log and the knobs are left as they are.
void RegisterBlock::Reset() { current_ = powerOn_; }

void RegisterBlock::SetPowerOn(uint64_t offset, unsigned width, uint64_t value) {
  Store(powerOn_, offset, width, value);
  Store(current_, offset, width, value);
}

uint64_t RegisterBlock::Get(uint64_t offset, unsigned width) const { return Load(current_, offset, width); }

void RegisterBlock::Set(uint64_t offset, unsigned width, uint64_t value) { Store(current_, offset, width, value); }

}  // namespace emu
