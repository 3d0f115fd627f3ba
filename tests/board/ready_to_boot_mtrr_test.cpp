// The two regions the ready-to-boot update retypes to UC: each only where a variable MTRR starts
// at its base and the processor gives that address the type the earlier phase set (WP for the
// flash window, WC for the graphics aperture); the aperture only when the device is there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "board/mtrr/ready_to_boot_mtrr.h"
#include "platform/machine/machine.h"
#include "platform/machine/mtrr_effective_map.h"
#include "tests/board/mtrr_settings_registers.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
constexpr uint64_t kAperture = 0x4000000000;
constexpr uint32_t UC = 0, WC = 1, WP = 5, WB = 6;
constexpr emu::PciAddress kGraphics{0, 0, 2, 0};

MtrrVariablePair Pair(uint64_t base, uint64_t length, uint32_t type) {
  return {base | type, (~(length - 1) & 0x7FFFFFF000ull) | kMtrrPhysMaskValid};
}

struct Row {
  const char* name;
  MtrrVariablePair flash, aperture;
  bool graphicsDevice;
  int flashAfter, apertureAfter;  // effective types in the settings afterwards
  bool unchanged;                 // the settings are left exactly as they were
};

TEST(RetypeKnownRegions, RetypesOnlyWhatHasTheTypeTheEarlierPhaseSet) {
  const Row rows[] = {
      {"flash WP and aperture WC become UC", Pair(0xFF000000, 16 * kMiB, WP), Pair(kAperture, 256 * kMiB, WC), true, UC,
       UC, false},
      {"flash already UC: nothing retyped", Pair(0xFF000000, 16 * kMiB, UC), Pair(kAperture, 256 * kMiB, WB), true, UC,
       WB, true},
      {"no graphics device: the aperture stays WC", Pair(0xFF000000, 16 * kMiB, UC), Pair(kAperture, 256 * kMiB, WC),
       false, UC, WC, true},
      {"aperture MTRR not at the BAR's base", Pair(0xFF000000, 16 * kMiB, UC),
       Pair(kAperture + 256 * kMiB, 256 * kMiB, WC), true, UC, UC, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emu::Machine machine;
    if (row.graphicsDevice) {
      emu::PciFunction& graphics = machine.Pci().Attach(kGraphics, 0x7A5C, 0x7A60);
      graphics.Set32(0x18, static_cast<uint32_t>(kAperture) | 0xC);
      graphics.Set32(0x1C, static_cast<uint32_t>(kAperture >> 32));
    }
    MtrrSettings settings = {};
    settings.DefaultType = kMtrrDefaultEnable | UC;
    settings.Variables[0] = Pair(0, 2 * kGiB, WB);
    settings.Variables[1] = row.flash;
    settings.Variables[2] = row.aperture;
    // The processor runs with these settings: the types in effect are looked up there.
    emu::Cpu& cpu = machine.CurrentCpu();
    cpu.SetMsr(kMsrMtrrDefaultType, settings.DefaultType);
    for (uint32_t i = 0; i < 3; ++i) {
      cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i, settings.Variables[i].Base);
      cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i + 1, settings.Variables[i].Mask);
    }
    const MtrrSettings before = settings;
    RetypeKnownRegions(&settings);
    EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings) == 0, row.unchanged);
    const emu::MtrrRegisters after = RegistersOf(settings, 10);
    EXPECT_EQ(emu::EffectiveTypeAt(after, 0xFF000000), row.flashAfter);
    EXPECT_EQ(emu::EffectiveTypeAt(after, kAperture), row.apertureAfter);
    EXPECT_EQ(emu::EffectiveTypeAt(after, kGiB), static_cast<int>(WB)) << "low memory keeps its type";
  }
}

TEST(BuildReadyToBootMtrrs, RefusesNoSettingsAndAProcessorWithoutMtrrs) {
  emu::Machine machine;
  EXPECT_EQ(BuildReadyToBootMtrrs(nullptr), EFI_INVALID_PARAMETER);
  emu::Cpu& cpu = machine.CurrentCpu();
  emu::CpuidResult leaf1 = cpu.Cpuid(1, 0);
  leaf1.edx &= ~(1u << 12);  // no MTRRs
  cpu.SetCpuid(1, leaf1);
  MtrrSettings settings = {};
  EXPECT_EQ(BuildReadyToBootMtrrs(&settings), EFI_UNSUPPORTED);
  EXPECT_TRUE(cpu.Events().empty()) << "nothing written";
}

}  // namespace
