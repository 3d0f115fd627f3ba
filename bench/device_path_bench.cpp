// Device path text of typical boot-disk paths (PciRoot/Pci/Sata or NVMe/HD/File), the text that
// the image security driver renders for images loaded from disk, and the validation walk.
//
// Each conversion takes pool memory for every node copy and every growth of the text, so the
// figures are given twice: with the emulated core's pool (ownership tracking included) and with
// a bare malloc-backed pool, which shows the cost of the library itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/core/core.h"
#include "platform/services/device_path_builder.h"
#include "support/device_path_text.h"
#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/pool.h"
#include "support/uefi/device_path_nodes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// PciRoot(0x0)/Pci(dev,0x0)/<Sata or NVMe node>/HD(1,GPT,...)/\EFI\BOOT\BOOTX64.EFI
Bytes DiskPath(bool nvme) {
  constexpr EFI_GUID kPartition = Guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
  emu::DevicePathBuilder path;
  path.PciRoot(0).Pci(nvme ? 0x1D : 0x17, 0);
  if (nvme)
    path.Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP,
              {1, 0, 0, 0, 0x00, 0x25, 0x38, 0x5A, 0x91, 0xB2, 0x0C, 0x4E});  // namespace 1, its EUI-64
  else
    path.Sata(0, 0xFFFF, 0);
  return path.HardDrive(1, 0x800, 0x100000, kPartition).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes();
}

// A pool of plain heap memory: only AllocatePool and FreePool are ever called here.
EFI_STATUS EFIAPI MallocAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI MallocFreePool(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

enum class Pool { kEmulatedCore, kMalloc };

void RunDisplayText(benchmark::State& state, bool nvme, Pool pool) {
  EFI_BOOT_SERVICES* saved = gBootServices;
  emu::Core core;
  EFI_BOOT_SERVICES malloc{};
  malloc.AllocatePool = MallocAllocatePool;
  malloc.FreePool = MallocFreePool;
  gBootServices = pool == Pool::kEmulatedCore ? core.BootServices() : &malloc;

  const Bytes path = DiskPath(nvme);
  const auto* dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  size_t characters = 0;
  for (auto _ : state) {
    CHAR16* text = DevicePathToDisplayText(dp, kTrue);
    benchmark::DoNotOptimize(text);
    if (text == nullptr) {
      state.SkipWithError("conversion failed");
      break;
    }
    characters = 0;
    while (text[characters] != 0) ++characters;
    FreePool(text);
  }
  state.counters["chars"] = static_cast<double>(characters);
  state.SetItemsProcessed(state.iterations());
  gBootServices = saved;
}

void BM_DisplayText_SataDisk_EmulatedPool(benchmark::State& state) {
  RunDisplayText(state, false, Pool::kEmulatedCore);
}
void BM_DisplayText_NvmeDisk_EmulatedPool(benchmark::State& state) { RunDisplayText(state, true, Pool::kEmulatedCore); }
void BM_DisplayText_SataDisk_MallocPool(benchmark::State& state) { RunDisplayText(state, false, Pool::kMalloc); }
void BM_DisplayText_NvmeDisk_MallocPool(benchmark::State& state) { RunDisplayText(state, true, Pool::kMalloc); }
BENCHMARK(BM_DisplayText_SataDisk_EmulatedPool);
BENCHMARK(BM_DisplayText_NvmeDisk_EmulatedPool);
BENCHMARK(BM_DisplayText_SataDisk_MallocPool);
BENCHMARK(BM_DisplayText_NvmeDisk_MallocPool);

void BM_DevicePathIsWellFormed_NvmeDisk(benchmark::State& state) {
  const Bytes path = DiskPath(true);
  const auto* dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  for (auto _ : state) benchmark::DoNotOptimize(DevicePathIsWellFormed(dp));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DevicePathIsWellFormed_NvmeDisk);

}  // namespace
