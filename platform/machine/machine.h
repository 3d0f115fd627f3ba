// The emulated board: the I/O-port and memory-mapped address maps in which device models answer,
// the virtual clock, the processors, and the fixed devices of this platform, already mapped:
//
//   I/O 0x70-0x73           CMOS/RTC                     MMIO 0xFDC431FC   RTC index read-back enable
//   I/O 0x80                POST code port               MMIO 0xFE270380   trace channel (64 bytes)
//   I/O 0x1800-0x1807       ACPI PM1 registers           MMIO 0xFE1000E8   trace enable byte
//   I/O 0x1808              ACPI PM timer                MMIO 0xC0000000   PCI Express segment 0 (256 MiB)
//   I/O 0x1830              SMI enable                   MMIO 0xD0000000   PCI Express segment 1 (256 MiB)
//
// Boards map further devices with MapIo / MapMmio. A read nobody claims returns all ones; every
// unclaimed access is recorded. The hardware seam (support/hw.h) on the host routes each access
// of driver code to the active machine and, for processor state, to its current processor.
//
// Time is virtual: it moves only when the emulation moves it (a PM-timer read, a stall, a spin
// hint, a time-stamp read), so every bounded wait ends and every run is the same.
//
// One machine is active at a time: the most recently constructed of those alive. Not thread-safe:
// processors take turns through RunOn.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/machine/acpi_pm_block.h"
#include "platform/machine/bus_device.h"
#include "platform/machine/cmos_rtc.h"
#include "platform/machine/cpu.h"
#include "platform/machine/output_log.h"
#include "platform/machine/pci_express.h"
#include "platform/machine/post_port.h"
#include "platform/machine/trace_channel.h"
#include "platform/machine/trace_enable.h"
#include "platform/machine/virtual_clock.h"

namespace emu {

enum class BusSpace : uint8_t { kIo, kMmio };

struct BusAccess {
  BusSpace space = BusSpace::kIo;
  uint64_t address = 0;
  uint8_t width = 0;  // bytes
  bool write = false;
  uint64_t value = 0;  // written, or returned
  uint64_t timeNs = 0;
  uint32_t cpu = 0;  // index of the processor that issued it
  bool operator==(const BusAccess& other) const = default;
};

inline constexpr uint64_t kSpinPauseNs = 50;
inline constexpr uint64_t kHaltSpinLimit = 1000000;  // 50 ms of virtual time spinning idle
inline constexpr uint64_t kTscReadNs = 10;
inline constexpr uint64_t kDefaultTscHz = 2000000000;

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  static Machine* Active();

  // Address maps. A range may not overlap one already mapped (false, nothing mapped). The device
  // sees offsets from the start of its range. The machine does not own the devices.
  [[nodiscard]] bool MapIo(uint16_t first, uint32_t count, IoDevice* device);
  [[nodiscard]] bool MapMmio(uint64_t base, uint64_t size, MmioDevice* device);
  bool UnmapIo(uint16_t first);  // the range that starts there
  bool UnmapMmio(uint64_t base);
  IoDevice* IoDeviceAt(uint16_t port) const;
  MmioDevice* MmioDeviceAt(uint64_t address) const;

  // Bus accesses as the current processor issues them (width in bytes). An access goes to the
  // device whose range holds its first byte.
  uint32_t IoRead(uint16_t port, unsigned width);
  void IoWrite(uint16_t port, unsigned width, uint32_t value);
  uint64_t MmioRead(uint64_t address, unsigned width);
  void MmioWrite(uint64_t address, unsigned width, uint64_t value);

  const std::vector<BusAccess>& UnmappedAccesses() const { return unmapped_; }
  // Accesses a device model took at an offset it does not implement (address: the offset).
  struct UnimplementedAccess {
    const char* device = "";
    BusAccess access;
  };
  const std::vector<UnimplementedAccess>& UnimplementedAccesses() const { return unimplemented_; }
  void ClearUnimplementedAccesses() { unimplemented_.clear(); }
  void RecordUnimplemented(const char* device, uint64_t offset, unsigned width, bool write, uint64_t value);
  void ClearUnmappedAccesses() { unmapped_.clear(); }
  // Optional log of every bus access (off by default; boots make millions of timer reads).
  void SetAccessTrace(bool on) { traceAccesses_ = on; }
  const std::vector<BusAccess>& AccessTrace() const { return accessTrace_; }
  void ClearAccessTrace() { accessTrace_.clear(); }

  // Time.
  VirtualClock& Clock() { return clock_; }
  uint64_t NowNs() const { return clock_.NowNs(); }
  void Advance(uint64_t ns) { clock_.Advance(ns); }
  void StallMicroseconds(uint64_t us);  // the core's Stall
  void SpinPause();                     // PAUSE: a spin-loop iteration takes a little time
  // A processor that only spins, with no bus access, time-stamp read or stall in between, is in
  // a dead loop: after kHaltSpinLimit such spins the handler runs (it does not return when it
  // ends the boot). Without a handler the processor spins on, as the real one would.
  void SetHaltHandler(std::function<void()> handler);
  // Whether the next SpinPause runs the halt handler (which need not return).
  bool NextSpinHalts() const { return idleSpins_ + 1 >= kHaltSpinLimit && haltHandler_ != nullptr; }
  // An interrupt from a device (a key pressed): the processor spinning for it is not dead.
  void NoteDeviceInterrupt() { idleSpins_ = 0; }
  uint64_t ReadTsc();  // from the clock; each read takes a little time
  void SetTscFrequency(uint64_t hz) { tscHz_ = hz; }
  uint64_t TscFrequency() const { return tscHz_; }

  // Processors. Processor 0 is the boot processor (APIC id 0); AddCpu adds one of the same model
  // (the boot processor's CPUID table and MSR definitions) with its own APIC id.
  size_t CpuCount() const { return cpus_.size(); }
  Cpu& CpuAt(size_t index);
  Cpu& CurrentCpu() { return *cpus_[current_]; }
  size_t CurrentCpuIndex() const { return current_; }
  // Back on the boot processor after a processor's code was abandoned (a dead loop on an AP ends
  // the boot there, past the switch back of RunOn).
  void ReturnToBootProcessor() { current_ = 0; }
  Cpu& AddCpu(uint32_t apicId);
  // Runs host code as processor `cpuIndex` (seam calls inside reach that processor), then
  // switches back.
  template <class F>
  decltype(auto) RunOn(size_t cpuIndex, F&& fn) {
    CpuSwitch guard(*this, cpuIndex);
    return std::forward<F>(fn)();
  }

  // The platform's fixed devices.
  AcpiPmBlock& PmBlock() { return pmBlock_; }
  CmosRtc& Cmos() { return cmos_; }
  PostPort& Post() { return post_; }
  TraceChannel& Trace() { return trace_; }
  TraceEnableByte& TraceEnable() { return traceEnable_; }
  PciExpress& Pci() { return pci_; }

  // POST codes and trace messages in the order they happened.
  const std::vector<MachineOutput>& Outputs() const { return outputs_.Entries(); }
  void ClearOutputs() { outputs_.Clear(); }
  OutputLog& Output() { return outputs_; }

  // Platform reset: the fixed devices, the PCI functions and the processors back to power-on
  // (CMOS RAM keeps its contents). The clock runs on; logs are kept. Devices a board mapped
  // itself are the board's to reset.
  void Reset();
  // The logs of what the processors and the CMOS saw, emptied when a new boot begins, so that
  // each boot's report holds its own and a long run of boots does not grow without end.
  void ClearRecords();

 private:
  struct IoRange {
    uint32_t count;
    IoDevice* device;
  };
  struct MmioRange {
    uint64_t size;
    MmioDevice* device;
  };
  class CpuSwitch {
   public:
    CpuSwitch(Machine& machine, size_t cpuIndex);
    ~CpuSwitch();
    CpuSwitch(const CpuSwitch&) = delete;
    CpuSwitch& operator=(const CpuSwitch&) = delete;

   private:
    Machine& machine_;
    size_t previous_;
  };

  // The machines alive, in order of construction; the last is the active one.
  static void Register(Machine* machine);
  static void Unregister(Machine* machine);
  const std::pair<const uint16_t, IoRange>* FindIo(uint16_t port) const;
  const std::pair<const uint64_t, MmioRange>* FindMmio(uint64_t address) const;
  void Log(BusSpace space, uint64_t address, unsigned width, bool write, uint64_t value, bool mapped);
  void MapFixedDevices();

  VirtualClock clock_;
  OutputLog outputs_;
  std::map<uint16_t, IoRange> io_;
  std::map<uint64_t, MmioRange> mmio_;
  std::vector<BusAccess> unmapped_;
  std::vector<UnimplementedAccess> unimplemented_;
  std::vector<BusAccess> accessTrace_;
  bool traceAccesses_ = false;
  uint64_t idleSpins_ = 0;
  std::function<void()> haltHandler_;
  uint64_t tscHz_ = kDefaultTscHz;

  std::vector<std::unique_ptr<Cpu>> cpus_;
  size_t current_ = 0;

  AcpiPmBlock pmBlock_{clock_};
  CmosRtc cmos_;
  PostPort post_{clock_, &outputs_};
  TraceChannel trace_{clock_, &outputs_};
  TraceEnableByte traceEnable_;
  PciExpress pci_;
};

}  // namespace emu
