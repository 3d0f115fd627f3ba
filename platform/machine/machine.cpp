#include "platform/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace emu {

Machine::Machine() {
  // Processor 0 must exist first because AddCpu copies it. Registration comes last, so the machine
  // becomes active only with its fixed devices mapped.
  cpus_.push_back(std::make_unique<Cpu>(0, &clock_));
  MapFixedDevices();
  Register(this);
}

Machine::~Machine() { Unregister(this); }

void Machine::MapFixedDevices() {
  // The chain stops at the first range that is refused. The CMOS model is mapped in both address
  // spaces and answers in each.
  bool ok = MapIo(kCmosPortBase, kCmosPortCount, &cmos_) && MapIo(kPostPort, 1, &post_) &&
            MapIo(kAcpiPm1StatusPort, kPm1RegistersSize, &pmBlock_.Pm1()) &&
            MapIo(kAcpiPmTimerPort, kPmTimerSize, &pmBlock_.Timer()) &&
            MapIo(kAcpiSmiEnablePort, kSmiEnableSize, &pmBlock_.SmiEnable()) &&
            MapMmio(kRtcIndexReadBackAddress, kRtcIndexReadBackSize, &cmos_) &&
            MapMmio(kTraceChannelBase, kTraceChannelSize, &trace_) && MapMmio(kTraceEnableRegister, 1, &traceEnable_) &&
            MapMmio(kPciExpressWindowBase, kPciExpressSegmentSize, &pci_.Window(0)) &&
            MapMmio(kPciExpressSegment1Base, kPciExpressSegmentSize, &pci_.Window(1));
  if (!ok) {
    std::fprintf(stderr, "emu::Machine: the fixed device map overlaps\n");
    std::abort();
  }
}

bool Machine::MapIo(uint16_t first, uint32_t count, IoDevice* device) {
  // The sum is formed in 32 bits, so a range may end exactly at 0x10000: port 0xFFFF with count 1
  // passes, with count 2 it is refused.
  if (!device || count == 0 || first + count > 0x10000u) return false;
  // Mapped ranges never overlap one another, so checking the two neighbours is enough. With
  // 0x1800-0x1807 mapped, a request for 0x1804 finds that range as its predecessor, whose end
  // 0x1808 lies above 0x1804, and is refused.
  auto next = io_.lower_bound(first);
  if (next != io_.end() && next->first < first + count) return false;
  if (next != io_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.count > first) return false;
  }
  io_.emplace(first, IoRange{count, device});
  return true;
}

bool Machine::MapMmio(uint64_t base, uint64_t size, MmioDevice* device) {
  // A sum that wraps is refused, and so is a range ending exactly at 2^64, whose sum is 0.
  if (!device || size == 0 || base + size < base) return false;
  auto next = mmio_.lower_bound(base);
  if (next != mmio_.end() && next->first < base + size) return false;
  if (next != mmio_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size > base) return false;
  }
  mmio_.emplace(base, MmioRange{size, device});
  return true;
}

bool Machine::UnmapIo(uint16_t first) { return io_.erase(first) != 0; }
bool Machine::UnmapMmio(uint64_t base) { return mmio_.erase(base) != 0; }

const std::pair<const uint16_t, Machine::IoRange>* Machine::FindIo(uint16_t port) const {
  // upper_bound finds the first range starting beyond the port, so the one before it is the only
  // candidate. Port 0x72 steps back to 0x70 and lies below 0x74, so it matches.
  auto it = io_.upper_bound(port);
  if (it == io_.begin()) return nullptr;
  --it;
  return port < it->first + it->second.count ? &*it : nullptr;
}

const std::pair<const uint64_t, Machine::MmioRange>* Machine::FindMmio(uint64_t address) const {
  auto it = mmio_.upper_bound(address);
  if (it == mmio_.begin()) return nullptr;
  --it;
  return address - it->first < it->second.size ? &*it : nullptr;
}

IoDevice* Machine::IoDeviceAt(uint16_t port) const {
  auto r = FindIo(port);
  return r ? r->second.device : nullptr;
}

MmioDevice* Machine::MmioDeviceAt(uint64_t address) const {
  auto r = FindMmio(address);
  return r ? r->second.device : nullptr;
}

void Machine::Log(BusSpace space, uint64_t address, unsigned width, bool write, uint64_t value, bool mapped) {
  idleSpins_ = 0;  // the processor is doing something
  if (!mapped || traceAccesses_) {
    BusAccess a{space, address,        static_cast<uint8_t>(width),    write,
                value, clock_.NowNs(), static_cast<uint32_t>(current_)};
    if (!mapped) unmapped_.push_back(a);
    if (traceAccesses_) accessTrace_.push_back(a);
  }
}

void Machine::RecordUnimplemented(const char* device, uint64_t offset, unsigned width, bool write, uint64_t value) {
  unimplemented_.push_back({device, BusAccess{BusSpace::kMmio, offset, static_cast<uint8_t>(width), write, value,
                                              clock_.NowNs(), static_cast<uint32_t>(current_)}});
}

void RecordUnimplementedAccess(const char* device, uint64_t offset, unsigned width, bool write, uint64_t value) {
  // With no active machine the record is dropped.
  if (Machine* machine = Machine::Active()) machine->RecordUnimplemented(device, offset, width, write, value);
}

uint32_t Machine::IoRead(uint16_t port, unsigned width) {
  auto r = FindIo(port);
  uint32_t value = r ? static_cast<uint32_t>(r->second.device->PortRead(static_cast<uint16_t>(port - r->first), width) &
                                             AllOnes(width))
                     : static_cast<uint32_t>(AllOnes(width));
  Log(BusSpace::kIo, port, width, false, value, r != nullptr);
  return value;
}

void Machine::IoWrite(uint16_t port, unsigned width, uint32_t value) {
  value = static_cast<uint32_t>(value & AllOnes(width));
  auto r = FindIo(port);
  // Logged first, so any access the device makes in turn appears after this one.
  Log(BusSpace::kIo, port, width, true, value, r != nullptr);
  if (r) r->second.device->PortWrite(static_cast<uint16_t>(port - r->first), width, value);
}

uint64_t Machine::MmioRead(uint64_t address, unsigned width) {
  auto r = FindMmio(address);
  uint64_t value = r ? r->second.device->MmioRead(address - r->first, width) & AllOnes(width) : AllOnes(width);
  Log(BusSpace::kMmio, address, width, false, value, r != nullptr);
  return value;
}

void Machine::MmioWrite(uint64_t address, unsigned width, uint64_t value) {
  value &= AllOnes(width);
  auto r = FindMmio(address);
  Log(BusSpace::kMmio, address, width, true, value, r != nullptr);
  if (r) r->second.device->MmioWrite(address - r->first, width, value);
}

void Machine::StallMicroseconds(uint64_t us) {
  idleSpins_ = 0;
  // Saturates, since the product would overflow 64 bits.
  clock_.Advance(us > UINT64_MAX / 1000 ? UINT64_MAX : us * 1000);
}

void Machine::SpinPause() {
  clock_.Advance(kSpinPauseNs);
  // The count is cleared before the call because the handler may not return. Without a handler it
  // keeps growing, so one installed after the limit has passed runs at the next spin.
  if (++idleSpins_ >= kHaltSpinLimit && haltHandler_) {
    idleSpins_ = 0;
    haltHandler_();
  }
}

void Machine::SetHaltHandler(std::function<void()> handler) { haltHandler_ = std::move(handler); }

uint64_t Machine::ReadTsc() {
  idleSpins_ = 0;
  // The product needs 128 bits: at 2 GHz it outgrows 64 bits after about 9.2 seconds of virtual
  // time. The value is sampled before the clock moves, so back-to-back reads differ by 20 ticks at
  // that rate.
  uint64_t tsc = static_cast<uint64_t>(static_cast<unsigned __int128>(clock_.NowNs()) * tscHz_ / 1000000000u);
  clock_.Advance(kTscReadNs);
  return tsc;
}

Cpu& Machine::CpuAt(size_t index) {
  if (index >= cpus_.size()) {
    std::fprintf(stderr, "emu::Machine: no processor %zu (%zu present)\n", index, cpus_.size());
    std::abort();
  }
  return *cpus_[index];
}

Cpu& Machine::AddCpu(uint32_t apicId) {
  // Each processor has its own heap allocation, so references handed out earlier survive growth of
  // the vector.
  cpus_.push_back(std::make_unique<Cpu>(*cpus_[0], apicId));
  return *cpus_.back();
}

Machine::CpuSwitch::CpuSwitch(Machine& machine, size_t cpuIndex) : machine_(machine), previous_(machine.current_) {
  machine.CpuAt(cpuIndex);  // checks the index
  machine.current_ = cpuIndex;
}

// Restores the saved index, not 0, so nested RunOn calls unwind correctly, also when the function
// throws.
Machine::CpuSwitch::~CpuSwitch() { machine_.current_ = previous_; }

// The address maps, the current processor index and the halt handler stay as they are.
void Machine::Reset() {
  pmBlock_.Reset();
  cmos_.Reset();
  post_.Reset();
  trace_.Reset();
  traceEnable_.Reset();
  pci_.Reset();
  for (auto& cpu : cpus_) cpu->Reset();
}

void Machine::ClearRecords() {
  for (auto& cpu : cpus_) {
    cpu->ClearEvents();
    cpu->ClearMsrFaults();
  }
  cmos_.ClearAccesses();
}

}  // namespace emu
