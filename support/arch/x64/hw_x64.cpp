// The hardware seam on the real processor: each accessor is one instruction (or a volatile access
// for memory-mapped registers).
#include "support/hw.h"

extern "C" {

// The port constraint lets a constant port up to 0xFF be encoded in the instruction, while larger
// ones such as 0x1800 go through DX; the data must pass through AL, AX or EAX.
uint8_t IoRead8(uint16_t port) {
  uint8_t v;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}
uint16_t IoRead16(uint16_t port) {
  uint16_t v;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(v) : "Nd"(port));
  return v;
}
uint32_t IoRead32(uint16_t port) {
  uint32_t v;
  __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void IoWrite8(uint16_t port, uint8_t value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port)); }
void IoWrite16(uint16_t port, uint16_t value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(value), "Nd"(port)); }
void IoWrite32(uint16_t port, uint32_t value) { __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port)); }

// Volatile keeps the compiler from dropping, merging or repeating these accesses, which matters
// where a register read or write has side effects. The address is dereferenced as given, so it
// must already be mapped.
uint8_t MmioRead8(uint64_t address) { return *reinterpret_cast<volatile uint8_t*>(address); }
uint16_t MmioRead16(uint64_t address) { return *reinterpret_cast<volatile uint16_t*>(address); }
uint32_t MmioRead32(uint64_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
uint64_t MmioRead64(uint64_t address) { return *reinterpret_cast<volatile uint64_t*>(address); }
void MmioWrite8(uint64_t address, uint8_t value) { *reinterpret_cast<volatile uint8_t*>(address) = value; }
void MmioWrite16(uint64_t address, uint16_t value) { *reinterpret_cast<volatile uint16_t*>(address) = value; }
void MmioWrite32(uint64_t address, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(address) = value; }
void MmioWrite64(uint64_t address, uint64_t value) { *reinterpret_cast<volatile uint64_t*>(address) = value; }

// RDMSR returns its halves in EDX:EAX even in 64-bit mode. The high half is widened before the
// shift, since shifting a 32-bit value by 32 is undefined: hi 1 and lo 2 give 0x100000002.
uint64_t ReadMsr(uint32_t index) {
  uint32_t lo, hi;
  __asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(index));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
// The memory clobber stops the compiler from moving memory accesses across the write, as an MSR
// can change how memory behaves.
void WriteMsr(uint32_t index, uint64_t value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(index), "a"(static_cast<uint32_t>(value)), "d"(static_cast<uint32_t>(value >> 32))
                       : "memory");
}

// CPUID overwrites all four registers, so all are captured first; a null pointer skips that
// result.
void ReadCpuidEx(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  uint32_t a, b, c, d;
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  if (eax) *eax = a;
  if (ebx) *ebx = b;
  if (ecx) *ecx = c;
  if (edx) *edx = d;
}

uint64_t ReadCr0(void) {
  uint64_t v;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(v));
  return v;
}
void WriteCr0(uint64_t value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(value) : "memory"); }
uint64_t ReadCr3(void) {
  uint64_t v;
  __asm__ __volatile__("mov %%cr3, %0" : "=r"(v));
  return v;
}
// Even rewriting the same value has an effect: with PCIDs off, it flushes the non-global TLB
// entries.
void WriteCr3(uint64_t value) { __asm__ __volatile__("mov %0, %%cr3" : : "r"(value) : "memory"); }
uint64_t ReadCr4(void) {
  uint64_t v;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(v));
  return v;
}
void WriteCr4(uint64_t value) { __asm__ __volatile__("mov %0, %%cr4" : : "r"(value) : "memory"); }
// Bit 9 is the interrupt flag, so reading this before InterruptsOff tells whether interrupts were
// enabled.
uint64_t ReadFlags(void) {
  uint64_t v;
  __asm__ __volatile__("pushfq; popq %0" : "=r"(v));
  return v;
}
void InterruptsOn(void) { __asm__ __volatile__("sti" ::: "memory"); }
void InterruptsOff(void) { __asm__ __volatile__("cli" ::: "memory"); }

void WriteBackInvalidateCaches(void) { __asm__ __volatile__("wbinvd" ::: "memory"); }
// RDTSC does not serialize, so earlier instructions may still be executing when the counter is
// sampled.
uint64_t ReadTsc(void) {
  uint32_t lo, hi;
  __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
void SpinPause(void) { __asm__ __volatile__("pause"); }
}
