// Processors: CPUID defaults and tables, MSRs with #GP faults recorded, control registers, flags
// and WBINVD, each per processor, with RunOn switching the processor the seam reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "support/hw.h"

namespace {

using emu::CpuEventKind;

// Exercises the emulated processors through free functions such as ReadCpuid, WriteMsr and
// WriteCr0, which take no machine argument and act on the current processor of the test's Machine.
// Each test therefore has to construct its machine before the first such call. Setup and
// inspection go through the Cpu object from CurrentCpu or CpuAt, which holds the CPUID table, the
// fault list and the event log that the tests compare.
TEST(MachineCpu, DefaultCpuidAnswersAndNullOutputsAreSkipped) {
  emu::Machine machine;
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  ReadCpuid(0, &eax, &ebx, &ecx, &edx);
  EXPECT_GE(eax, 1u);
  char vendor[13] = {};
  // The vendor string is spread over EBX, EDX and ECX in that order, so ECX is copied last. The
  // thirteenth byte stays zero and ends the string for strlen.
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  EXPECT_EQ(std::strlen(vendor), 12u);

  ReadCpuid(1, &eax, &ebx, nullptr, &edx);
  // The mask drops the stepping in bits 0-3 along with the type and reserved bits. What remains is
  // family 6, model 0xA and extended model 9, which together make model 0x9A.
  EXPECT_EQ(eax & 0x0FFF0FF0, 0x000906A0u);
  EXPECT_NE(edx & (1u << 12), 0u) << "MTRRs";
  EXPECT_EQ(ebx >> 24, 0u) << "APIC id of the boot processor";

  ReadCpuid(0x80000000, &eax, nullptr, nullptr, nullptr);
  EXPECT_GE(eax, 0x80000008u);
  ReadCpuid(0x80000008, &eax, nullptr, nullptr, nullptr);
  // The low byte is the physical address width. The MSR fault test depends on these 39 bits when
  // it expects bit 39 to be refused.
  EXPECT_EQ(eax & 0xFF, 39u);

  // The pattern makes sure that the zeros checked below were stored by the call and not left from
  // before.
  eax = ebx = ecx = edx = 0xAAAAAAAA;
  ReadCpuidEx(0x4000ABCD, 3, &eax, &ebx, &ecx, &edx);
  EXPECT_EQ(eax | ebx | ecx | edx, 0u) << "unknown leaf";
  ReadCpuidEx(1, 0, nullptr, nullptr, nullptr, nullptr);
}

TEST(MachineCpu, CpuidTableMatchesSubleafThenAnySubleaf) {
  emu::Machine machine;
  emu::Cpu& cpu = machine.CurrentCpu();
  // An entry without a subleaf answers for any subleaf that has no entry of its own, so subleaf 0
  // gives 0x11 and subleaf 2 gives 0x22.
  cpu.SetCpuid(4, {0x11, 0, 0, 0});
  cpu.SetCpuid(4, 2, {0x22, 0, 0, 0});
  uint32_t eax;
  ReadCpuidEx(4, 0, &eax, nullptr, nullptr, nullptr);
  EXPECT_EQ(eax, 0x11u);
  ReadCpuidEx(4, 2, &eax, nullptr, nullptr, nullptr);
  EXPECT_EQ(eax, 0x22u);
  // Clearing the leaf has to remove both entries; otherwise subleaf 2 would still give 0x22 or
  // fall back to 0x11.
  cpu.ClearCpuid(4);
  ReadCpuidEx(4, 2, &eax, nullptr, nullptr, nullptr);
  EXPECT_EQ(eax, 0u);
}

TEST(MachineCpu, MsrFaultsAreRecordedWhereHardwareRaisesGp) {
  emu::Machine machine;
  machine.Advance(77);
  emu::Cpu& cpu = machine.CurrentCpu();
  EXPECT_EQ(ReadMsr(0x12345), 0u);
  WriteMsr(kMsrMtrrCapability, 0);                                  // read-only
  WriteMsr(kMsrMtrrPhysBase0, 1ull << 39);                          // beyond the physical address width
  WriteMsr(kMsrMtrrDefaultType, 0xC06);                             // valid: WB default, MTRRs and fixed on
  WriteMsr(kMsrMtrrPhysBase0 + 1, 0x7FC0000000ull | (1ull << 11));  // 1 GiB, valid
  WriteMsr(0x54321, 5);                                             // undefined

  const std::vector<emu::MsrFault> faults = {
      {0x12345, false, 0, 77},
      {kMsrMtrrCapability, true, 0, 77},
      {kMsrMtrrPhysBase0, true, 1ull << 39, 77},
      {0x54321, true, 5, 77},
  };
  EXPECT_EQ(cpu.MsrFaults(), faults);
  EXPECT_EQ(ReadMsr(kMsrMtrrCapability) & 0xFF, 10u) << "VCNT unchanged";
  EXPECT_EQ(ReadMsr(kMsrMtrrPhysBase0), 0u);
  EXPECT_EQ(ReadMsr(kMsrMtrrDefaultType), 0xC06u);
  EXPECT_FALSE(cpu.HasMsr(0x54321));
  EXPECT_EQ(ReadMsr(kMsrMtrrPhysBase0 + 2 * 10), 0u) << "only ten variable pairs";
  EXPECT_EQ(cpu.MsrFaults().size(), 5u);
}

// Every memory-type field of an MTRR write is checked as the processor checks it: the type byte
// of a variable base, each of the eight bytes of a fixed range, the default type's byte. A
// reserved type (2, 3, 7 and up) raises #GP and the register keeps its value.
TEST(MachineCpu, AnMtrrWriteWithAReservedMemoryTypeRaisesGp) {
  const struct {
    const char* what;
    uint32_t msr;
    uint64_t value;
    bool faults;
  } rows[] = {
      {"variable base WB", kMsrMtrrPhysBase0, 0x80000006, false},
      {"variable base type 2", kMsrMtrrPhysBase0, 0x80000002, true},
      {"variable base type 3, another pair", kMsrMtrrPhysBase0 + 2 * 9, 0x80000003, true},
      {"variable base type 7", kMsrMtrrPhysBase0, 0x80000007, true},
      {"variable base type 0x16 (bits 4-7 part of the field)", kMsrMtrrPhysBase0, 0x80000016, true},
      {"variable mask: no type field", kMsrMtrrPhysBase0 + 1, 0x7FC0000800, false},
      {"fixed range, every valid type", kMsrMtrrFix64k00000, 0x0605040100060504, false},
      {"fixed range, byte 0 type 2", kMsrMtrrFix64k00000, 0x0606060606060602, true},
      {"fixed range, byte 7 type 0xFF", kMsrMtrrFix4kC0000 + 7, 0xFF05050505050505, true},
      {"fixed range 16K at 0xA0000, byte 4 type 3", kMsrMtrrFix16kA0000, 0x0000000300000000, true},
      {"default type WB, enabled", kMsrMtrrDefaultType, 0xC06, false},
      {"default type 2", kMsrMtrrDefaultType, 0xC02, true},
      {"default type 7", kMsrMtrrDefaultType, 0x007, true},
      {"an MSR without type fields", kMsrPat, 0x0007040600070406, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    emu::Machine machine;
    emu::Cpu& cpu = machine.CurrentCpu();
    const uint64_t old = cpu.Msr(row.msr);
    WriteMsr(row.msr, row.value);
    ASSERT_EQ(cpu.MsrFaults().size(), row.faults ? 1u : 0u);
    EXPECT_EQ(cpu.Msr(row.msr), row.faults ? old : row.value);
    if (row.faults) EXPECT_EQ(cpu.MsrFaults()[0], (emu::MsrFault{row.msr, true, row.value, 0}));
  }
  // WC is a type only where the capability register reports it.
  emu::Machine machine;
  emu::Cpu& cpu = machine.CurrentCpu();
  cpu.DefineReadOnlyMsr(kMsrMtrrCapability, cpu.Msr(kMsrMtrrCapability) & ~kMtrrCapabilityWriteCombining);
  WriteMsr(kMsrMtrrPhysBase0, 0x80000001);
  EXPECT_EQ(cpu.MsrFaults().size(), 1u);
}

TEST(MachineCpu, StateChangingInstructionsAreLoggedInOrder) {
  emu::Machine machine;
  EXPECT_EQ(ReadFlags() & kFlagsInterruptEnable, kFlagsInterruptEnable) << "DXE runs with interrupts on";
  const uint64_t cr0 = ReadCr0(), cr4 = ReadCr4();
  EXPECT_NE(cr4 & kCr4GlobalPages, 0u);

  // The shape of an MTRR update.
  InterruptsOff();
  WriteCr0((cr0 | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  WriteBackInvalidateCaches();
  WriteCr4(cr4 & ~kCr4GlobalPages);
  WriteCr3(ReadCr3());
  WriteMsr(kMsrMtrrDefaultType, 0);
  WriteBackInvalidateCaches();
  WriteCr0(cr0);
  WriteCr4(cr4);
  InterruptsOn();

  std::vector<CpuEventKind> kinds;
  for (const auto& e : machine.CurrentCpu().Events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<CpuEventKind>{CpuEventKind::kInterruptsOff, CpuEventKind::kWriteCr0,
                                              CpuEventKind::kWbinvd, CpuEventKind::kWriteCr4, CpuEventKind::kWriteCr3,
                                              CpuEventKind::kWriteMsr, CpuEventKind::kWbinvd, CpuEventKind::kWriteCr0,
                                              CpuEventKind::kWriteCr4, CpuEventKind::kInterruptsOn}));
  EXPECT_EQ(machine.CurrentCpu().Events()[1].value, (cr0 | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  EXPECT_EQ(machine.CurrentCpu().WbinvdCount(), 2u);
  EXPECT_EQ(ReadCr0(), cr0);
  EXPECT_EQ(ReadFlags() & 0x2, 0x2u);
}

TEST(MachineCpu, EachProcessorHasItsOwnStateAndRunOnSwitchesBack) {
  emu::Machine machine;
  machine.CurrentCpu().SetCpuid(0x16, {0x0BB8, 0, 0, 0});  // a model detail the APs share
  machine.AddCpu(2);
  machine.AddCpu(4);
  ASSERT_EQ(machine.CpuCount(), 3u);
  EXPECT_TRUE(machine.CpuAt(0).IsBsp());
  EXPECT_FALSE(machine.CpuAt(2).IsBsp());

  for (size_t i = 0; i < machine.CpuCount(); ++i) {
    machine.RunOn(i, [&] {
      EXPECT_EQ(machine.CurrentCpuIndex(), i);
      uint32_t ebx, eax;
      ReadCpuid(1, nullptr, &ebx, nullptr, nullptr);
      EXPECT_EQ(ebx >> 24, 2 * i) << "APIC id";
      ReadCpuid(0x16, &eax, nullptr, nullptr, nullptr);
      EXPECT_EQ(eax, 0x0BB8u);
      WriteMsr(kMsrMtrrPhysBase0, 0x80000006 + (i << 12));
      InterruptsOff();
      if (i == 1) WriteBackInvalidateCaches();
    });
  }
  EXPECT_EQ(machine.CurrentCpuIndex(), 0u);
  for (size_t i = 0; i < machine.CpuCount(); ++i) {
    EXPECT_EQ(machine.CpuAt(i).Msr(kMsrMtrrPhysBase0), 0x80000006 + (i << 12));
    EXPECT_FALSE(machine.CpuAt(i).InterruptsEnabled());
    EXPECT_EQ(machine.CpuAt(i).WbinvdCount(), i == 1 ? 1u : 0u);
  }

  // Nested, with a result.
  int result = machine.RunOn(2, [&] {
    return machine.RunOn(1, [&] { return int(machine.CurrentCpuIndex()); }) * 10 + int(machine.CurrentCpuIndex());
  });
  EXPECT_EQ(result, 12);
  EXPECT_EQ(machine.CurrentCpuIndex(), 0u);
}

TEST(MachineCpu, ResetRestoresArchitecturalStateAndKeepsDefinitions) {
  emu::Machine machine;
  machine.CurrentCpu().DefineMsr(0x35, 0x00040008, 0);
  const uint64_t cr0 = ReadCr0();
  WriteCr0(cr0 | kCr0CacheDisable);
  WriteMsr(kMsrMtrrDefaultType, 0xC06);
  InterruptsOff();
  machine.Reset();
  EXPECT_EQ(ReadCr0(), cr0);
  EXPECT_EQ(ReadMsr(kMsrMtrrDefaultType), 0u);
  EXPECT_EQ(ReadMsr(0x35), 0x00040008u);
  EXPECT_NE(ReadFlags() & kFlagsInterruptEnable, 0u);
}

}  // namespace
