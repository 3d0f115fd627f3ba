// MTRRs as an earlier boot phase may leave them, and requests against them. The fuzzed bytes are
// the processor (variable MTRR count, physical address width), every MTRR register (as the
// processor can hold them: defined memory types only, since a reserved one faults when written;
// variable MTRRs as naturally aligned power-of-two blocks, valid or not, overlapping freely), the host
// bridge's top of upper memory, the graphics device and its BAR, the large-window HOB, and a list
// of range requests.
//
// Checked for each request on a settings structure: a refused request changes nothing; an accepted
// one, where the processor gave every address one defined type before, leaves exactly the
// requested range changed, to the requested type, in the effective map the processor derives from
// the settings. Then the ready-to-boot computation runs on the registers: it must not write a bit
// the processor refuses, must keep the fixed MTRRs, and must leave no address with an undefined
// type; when it fails, the registers stay as they were.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/mtrr/ready_to_boot_mtrr.h"
#include "fuzz/fuzz_frame.h"
#include "platform/machine/cpu.h"
#include "platform/machine/mtrr_effective_map.h"
#include "platform/machine/pci_express.h"
#include "tests/board/mtrr_settings_registers.h"

namespace {

using fuzzframe::Check;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint64_t U64() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{U8()} << (8 * i);
    return value;
  }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint8_t kTypes[] = {0, 1, 4, 5, 6};
uint64_t Type(uint8_t byte) { return kTypes[byte % 5]; }

bool HasUndefined(const std::vector<emu::EffectiveRange>& map) {
  for (const emu::EffectiveRange& r : map)
    if (r.type == emu::kMtrrUndefined || r.type == 2 || r.type == 3 || r.type > 6) return true;
  return false;
}

// The map with [base, base + length) set to `type`.
std::vector<emu::EffectiveRange> Painted(const std::vector<emu::EffectiveRange>& map, uint64_t base, uint64_t length,
                                         int type) {
  std::vector<emu::EffectiveRange> out;
  const uint64_t end = base + length;
  for (const emu::EffectiveRange& r : map) {
    const uint64_t rEnd = r.base + r.length;
    if (r.base < base) out.push_back({r.base, (rEnd < base ? rEnd : base) - r.base, r.type});
    if (rEnd > end) {
      const uint64_t from = r.base > end ? r.base : end;
      out.push_back({from, rEnd - from, r.type});
    }
  }
  out.push_back({base, length, type});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  return emu::MergeEffectiveRanges(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t variableCount = static_cast<uint8_t>(1 + in.U8() % 32);
  const unsigned bits = 36 + in.U8() % 11;  // 36 to 46 bits
  const uint64_t address = ((1ull << bits) - 1) & ~0xFFFull;

  emu::HobListBuilder hobs;
  const uint8_t hobByte = in.U8();
  if (hobByte & 0x80) {
    const uint8_t value = hobByte & 1;
    hobs.AddGuid(kLargeWindowHobGuid, &value, 1);
  }
  fuzzframe::Frame frame(hobs);
  emu::Cpu& cpu = frame.machine.CurrentCpu();
  cpu.DefineMtrrs(variableCount, bits);
  cpu.SetCpuid(0x80000008, {(48u << 8) | bits, 0, 0, 0});
  cpu.SetMsr(kMsrMtrrDefaultType, Type(in.U8()) | (in.U8() & 3ull) << 10);
  for (const FixedMtrrEntry& entry : FixedMtrrTable) {
    uint64_t value = 0;
    for (int unit = 0; unit < 8; ++unit) value |= Type(in.U8()) << (8 * unit);
    cpu.SetMsr(entry.Msr, value);
  }
  for (uint32_t i = 0; i < variableCount; ++i) {
    const uint8_t shape = in.U8();
    const uint64_t length = 1ull << (12 + shape % (bits - 12));
    const uint64_t base = in.U64() & address & ~(length - 1);
    cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i, base | Type(in.U8()));
    cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i + 1, (~(length - 1) & address) | ((shape & 0x80) ? kMtrrPhysMaskValid : 0));
  }
  emu::PciFunction& bridge = frame.machine.Pci().Attach({0, 0, 0, 0}, 0x7A5C, 0x7A00);
  const uint64_t top = in.U64();
  bridge.Set32(0xA8, static_cast<uint32_t>(top));
  bridge.Set32(0xAC, static_cast<uint32_t>(top >> 32));
  if (in.U8() & 1) {
    emu::PciFunction& graphics = frame.machine.Pci().Attach({0, 0, 2, 0}, 0x7A5C, 0x7A60);
    const uint64_t bar = in.U64();
    graphics.Set32(0x18, static_cast<uint32_t>(bar));
    graphics.Set32(0x1C, static_cast<uint32_t>(bar >> 32));
  }

  // Requests on a copy of the registers.
  MtrrSettings settings = {};
  ReadAllMtrrs(&settings);
  for (int n = 0; n < 8 && !in.Empty(); ++n) {
    const uint64_t base = in.U64() & ((1ull << (bits + 1)) - 1);
    const uint64_t length = in.U64() & ((1ull << (bits + 1)) - 1);
    const MtrrType type{static_cast<uint32_t>(in.U8() % 8)};
    MtrrSettings enabled = settings;
    enabled.DefaultType |= kMtrrDefaultFixedEnable | kMtrrDefaultEnable;
    const std::vector<emu::EffectiveRange> before =
        emu::EffectiveMapOfRegisters(RegistersOf(enabled, variableCount, bits));
    const MtrrSettings copy = settings;
    const EFI_STATUS status = SetMemoryAttributeInSettings(&settings, base, length, type);
    if (EFI_ERROR(status)) {
      Check(std::memcmp(&copy, &settings, sizeof settings) == 0, "a refused request changed the settings");
      continue;
    }
    Check(length != 0 && (type <= 1 || (type >= 4 && type <= 6)), "a request accepted that must be refused");
    const std::vector<emu::EffectiveRange> after =
        emu::EffectiveMapOfRegisters(RegistersOf(settings, variableCount, bits));
    if (!HasUndefined(before)) {
      Check(after == Painted(before, base, length, static_cast<int>(type)),
            "the effective map differs from the old one with the request applied");
    }
  }

  // The ready-to-boot computation on the registers.
  const emu::MtrrRegisters registersBefore = emu::ReadMtrrRegisters(cpu);
  cpu.ClearMsrFaults();
  MtrrSettings current;
  const EFI_STATUS status = frame.Run([&] { return BuildReadyToBootMtrrs(&current); });
  Check(cpu.MsrFaults().empty(), "an MTRR write the processor refuses");
  const emu::MtrrRegisters registersAfter = emu::ReadMtrrRegisters(cpu);
  if (EFI_ERROR(status)) {
    Check(registersAfter == registersBefore, "a failed update changed the registers");
  } else {
    Check(registersAfter.fixed == registersBefore.fixed, "the fixed MTRRs changed");
    Check(!HasUndefined(emu::EffectiveMapOfRegisters(registersAfter)), "an address left with an undefined type");
    Check((registersAfter.defaultType & kMtrrDefaultEnable) != 0, "MTRRs left disabled");
  }
  frame.CheckClean();
  return 0;
}
