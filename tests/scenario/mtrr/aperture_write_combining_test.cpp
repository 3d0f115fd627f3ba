// The graphics aperture made write-combining when PCI enumeration completes: the size code and
// the large-window HOB give the length, a refused first attempt makes the flash window uncached
// and tries once more, and a device or BAR that places no window changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/core/architectural_protocols.h"
#include "platform/core/memory_space_map.h"
#include "platform/services/cpu_arch.h"
#include "support/uefi/memory.h"
#include "support/uefi/pci_enumeration_complete.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;

constexpr uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20;

struct Call {
  uint64_t base, length, attributes;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{0x" << c.base << ", 0x" << c.length << ", 0x" << c.attributes << "}";
}

std::vector<Call> Calls(Platform& platform) {
  std::vector<Call> calls;
  for (const auto& c : emu::CpuArchOf(platform)->Calls()) {
    EXPECT_EQ(c.agent, "BoardPlatformDxe");
    calls.push_back({c.base, c.length, c.attributes});
  }
  return calls;
}

uint64_t AttributesAt(Platform& platform, uint64_t address) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  EXPECT_EQ(platform.GetCore().MemorySpace().GetMemorySpaceDescriptor(address, &d), EFI_SUCCESS);
  return d.Attributes;
}

struct LengthRow {
  const char* name;
  uint64_t base;
  std::optional<uint8_t> sizeCode;
  std::optional<uint8_t> largeWindowHob;
  uint64_t length;
};

TEST(ApertureWriteCombining, TheSizeCodeOrTheLargeWindowGivesTheLength) {
  const LengthRow rows[] = {
      {"size code 0 gives 128 MiB", 0x4000000000, 0, 0, 128 * kMiB},
      {"size code 1 (the default 256 MiB)", 0x4000000000, std::nullopt, 0, 256 * kMiB},
      {"size code 31 gives 4 GiB", 0x4000000000, 31, 0, 4 * kGiB},
      {"large window above 4 GiB: 128 GiB whatever the code", 0x4000000000, 3, 1, 128 * kGiB},
      {"HOB byte other than 1: the size code", 0x4000000000, 3, 2, 512 * kMiB},
      {"no HOB: the size code", 0x4000000000, 3, std::nullopt, 512 * kMiB},
      {"large window below 4 GiB: the size code", 0xE0000000, 0, 1, 128 * kMiB},
  };
  for (const LengthRow& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = emu::DefaultBoard();
    emu::MtrrConfig(board)->apertureBase = row.base;
    emu::MtrrConfig(board)->largeWindowHob = row.largeWindowHob;
    emu::ChipsetConfig(board)->apertureSizeCode = row.sizeCode;
    Platform platform(board);
    platform.RunThrough(Phase::ReadyToLock);
    EXPECT_TRUE(emu::CpuArchOf(platform)->Calls().empty());  // not before enumeration
    platform.RunThrough(Phase::Connect);
    EXPECT_EQ(Calls(platform), (std::vector<Call>{{row.base, row.length, EFI_MEMORY_WC}}));
    EXPECT_EQ(AttributesAt(platform, row.base) & (EFI_MEMORY_UC | EFI_MEMORY_WC), EFI_MEMORY_WC);
    platform.Boot();
    EXPECT_EQ(emu::CpuArchOf(platform)->Calls().size(), 1u);  // once
  }
}

TEST(ApertureWriteCombining, AFailedFirstAttemptMakesTheFlashWindowUncachedAndRetriesOnce) {
  struct Row {
    const char* name;
    std::vector<EFI_STATUS> answers;
    uint64_t apertureAttributes;  // cache type of the aperture at the end
  } rows[] = {
      {"refused, then accepted", {EFI_OUT_OF_RESOURCES}, EFI_MEMORY_WC},
      {"a warning counts as a failure", {EFI_WARN_STALE_DATA}, EFI_MEMORY_WC},
      {"refused twice: the window keeps its type",
       {EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_DEVICE_ERROR},
       EFI_MEMORY_UC},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = emu::DefaultBoard();
    emu::ChipsetConfig(board)->setMemoryAttributesAnswers = row.answers;
    Platform platform(board);
    platform.Boot();
    const std::vector<Call> expected = {{0x4000000000, 256 * kMiB, EFI_MEMORY_WC},
                                        {0xFF000000, 16 * kMiB, EFI_MEMORY_UC},
                                        {0x4000000000, 256 * kMiB, EFI_MEMORY_WC}};
    EXPECT_EQ(Calls(platform), expected);
    EXPECT_EQ(AttributesAt(platform, 0x4000000000) & (EFI_MEMORY_UC | EFI_MEMORY_WC), row.apertureAttributes);
    EXPECT_FALSE(platform.Halted());
  }
}

TEST(ApertureWriteCombining, NothingChangesWithoutAWindowToCover) {
  struct Row {
    const char* name;
    std::function<void(Board&)> change;
  } rows[] = {
      {"no graphics device", [](Board& b) { emu::MtrrConfig(b)->graphicsDevice = false; }},
      {"BAR left zero", [](Board& b) { emu::ChipsetConfig(b)->apertureBar = 0; }},
      {"BAR reads all ones", [](Board& b) { emu::ChipsetConfig(b)->apertureBar = ~0ull; }},
      // The core does not reach the boot manager without it: gone after the core's check.
      {"no processor protocol",
       [](Board& b) {
         b.steps[Phase::EndOfDxe].push_back([](Platform& p) {
           EFI_BOOT_SERVICES* bs = p.GetCore().BootServices();
           EFI_GUID guid = emu::FindArchitecturalProtocol("EFI_CPU_ARCH_PROTOCOL")->guid;
           EFI_HANDLE handle = nullptr;
           UINTN size = sizeof handle;
           ASSERT_EQ(bs->LocateHandle(ByProtocol, &guid, nullptr, &size, &handle), EFI_SUCCESS);
           ASSERT_EQ(bs->UninstallProtocolInterface(handle, &guid, emu::CpuArchOf(p)->Protocol()), EFI_SUCCESS);
         });
       }},
      {"enumeration never completes", [](Board& b) { emu::ChipsetConfig(b)->pciEnumerationComplete = false; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = emu::DefaultBoard();
    row.change(board);
    Platform platform(board);
    platform.Boot();
    EXPECT_TRUE(emu::CpuArchOf(platform)->Calls().empty());
    for (const auto& c : platform.GetCore().MemorySpace().Changes())
      EXPECT_NE(c.attributes & EFI_MEMORY_WC, EFI_MEMORY_WC) << std::hex << c.base;
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    EXPECT_FALSE(platform.Halted());
  }
}

TEST(ApertureWriteCombining, TheNotificationStaysArmedUntilEnumerationAndThenClosesItself) {
  Board board = emu::DefaultBoard();
  emu::ChipsetConfig(board)->pciEnumerationComplete = false;
  Platform platform(board);
  platform.RunThrough(Phase::Connect);
  auto notifyEvents = [&] {
    size_t n = 0;
    for (const auto& e : platform.GetCore().LiveEvents())
      if (e.owner == "BoardPlatformDxe" && e.notifyTpl == TPL_NOTIFY) ++n;
    return n;
  };
  const size_t armed = notifyEvents();
  ASSERT_GE(armed, 1u);
  // A late enumeration is still seen, once.
  platform.GetCore().InstallProtocol(nullptr, EFI_PCI_ENUMERATION_COMPLETE_GUID, nullptr);
  EXPECT_EQ(Calls(platform).size(), 1u);
  EXPECT_EQ(notifyEvents(), armed - 1);
  platform.GetCore().InstallProtocol(nullptr, EFI_PCI_ENUMERATION_COMPLETE_GUID, nullptr);
  EXPECT_EQ(Calls(platform).size(), 1u);
}

}  // namespace
