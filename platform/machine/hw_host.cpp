// The hardware seam on the host: every access of driver code goes to the active emulated machine,
// and processor state to its current processor. Calling the seam with no machine active is a
// fault of the program (driver code running outside an emulated board) and stops it.
//
// The active-machine pointer lives here so that every program using a Machine links this file,
// and with it the seam that executables export to driver modules.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/machine/machine.h"
#include "support/hw.h"

namespace emu {
namespace {

Machine* gActiveMachine = nullptr;

std::vector<Machine*>& LiveMachines() {
  static std::vector<Machine*> machines;
  return machines;
}

Machine& Require(const char* function) {
  if (!gActiveMachine) {
    std::fprintf(stderr, "%s: no emulated machine is active\n", function);
    std::abort();
  }
  return *gActiveMachine;
}

}  // namespace

Machine* Machine::Active() { return gActiveMachine; }

void Machine::Register(Machine* machine) {
  LiveMachines().push_back(machine);
  gActiveMachine = machine;
}

void Machine::Unregister(Machine* machine) {
  auto& live = LiveMachines();
  std::erase(live, machine);
  gActiveMachine = live.empty() ? nullptr : live.back();
}

}  // namespace emu

using emu::Require;

extern "C" {

HW_API uint8_t IoRead8(uint16_t port) { return static_cast<uint8_t>(Require(__func__).IoRead(port, 1)); }
HW_API uint16_t IoRead16(uint16_t port) { return static_cast<uint16_t>(Require(__func__).IoRead(port, 2)); }
HW_API uint32_t IoRead32(uint16_t port) { return Require(__func__).IoRead(port, 4); }
HW_API void IoWrite8(uint16_t port, uint8_t value) { Require(__func__).IoWrite(port, 1, value); }
HW_API void IoWrite16(uint16_t port, uint16_t value) { Require(__func__).IoWrite(port, 2, value); }
HW_API void IoWrite32(uint16_t port, uint32_t value) { Require(__func__).IoWrite(port, 4, value); }

HW_API uint8_t MmioRead8(uint64_t address) { return static_cast<uint8_t>(Require(__func__).MmioRead(address, 1)); }
HW_API uint16_t MmioRead16(uint64_t address) { return static_cast<uint16_t>(Require(__func__).MmioRead(address, 2)); }
HW_API uint32_t MmioRead32(uint64_t address) { return static_cast<uint32_t>(Require(__func__).MmioRead(address, 4)); }
HW_API uint64_t MmioRead64(uint64_t address) { return Require(__func__).MmioRead(address, 8); }
HW_API void MmioWrite8(uint64_t address, uint8_t value) { Require(__func__).MmioWrite(address, 1, value); }
HW_API void MmioWrite16(uint64_t address, uint16_t value) { Require(__func__).MmioWrite(address, 2, value); }
HW_API void MmioWrite32(uint64_t address, uint32_t value) { Require(__func__).MmioWrite(address, 4, value); }
HW_API void MmioWrite64(uint64_t address, uint64_t value) { Require(__func__).MmioWrite(address, 8, value); }

HW_API uint64_t ReadMsr(uint32_t index) { return Require(__func__).CurrentCpu().ReadMsr(index); }
HW_API void WriteMsr(uint32_t index, uint64_t value) { Require(__func__).CurrentCpu().WriteMsr(index, value); }

HW_API void ReadCpuidEx(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  emu::CpuidResult r = Require(__func__).CurrentCpu().Cpuid(leaf, subleaf);
  if (eax) *eax = r.eax;
  if (ebx) *ebx = r.ebx;
  if (ecx) *ecx = r.ecx;
  if (edx) *edx = r.edx;
}

HW_API uint64_t ReadCr0(void) { return Require(__func__).CurrentCpu().Cr0(); }
HW_API void WriteCr0(uint64_t value) { Require(__func__).CurrentCpu().WriteCr0(value); }
HW_API uint64_t ReadCr3(void) { return Require(__func__).CurrentCpu().Cr3(); }
HW_API void WriteCr3(uint64_t value) { Require(__func__).CurrentCpu().WriteCr3(value); }
HW_API uint64_t ReadCr4(void) { return Require(__func__).CurrentCpu().Cr4(); }
HW_API void WriteCr4(uint64_t value) { Require(__func__).CurrentCpu().WriteCr4(value); }
HW_API uint64_t ReadFlags(void) { return Require(__func__).CurrentCpu().Flags(); }
HW_API void InterruptsOn(void) { Require(__func__).CurrentCpu().InterruptsOn(); }
HW_API void InterruptsOff(void) { Require(__func__).CurrentCpu().InterruptsOff(); }

HW_API void WriteBackInvalidateCaches(void) { Require(__func__).CurrentCpu().WriteBackInvalidateCaches(); }
HW_API uint64_t ReadTsc(void) { return Require(__func__).ReadTsc(); }
HW_API void SpinPause(void) { Require(__func__).SpinPause(); }

}  // extern "C"
