// Device path text of typical boot-disk paths (PciRoot/Pci/Sata or NVMe/HD/File), the text that
// the image security driver renders for images loaded from disk, and the validation walk.
//
// Each conversion takes pool memory for every node copy and every growth of the text, so the
// figures are given twice: with the emulated core's pool (ownership tracking included) and with
// a bare malloc-backed pool, which shows the cost of the library itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/core.h"
#include "support/device_path_text.h"
#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
void AppendNode(Bytes& out, uint8_t type, uint8_t subType, const Bytes& data) {
  const size_t length = 4 + data.size();
  Append(out, {type, subType, uint8_t(length), uint8_t(length >> 8)});
  out.insert(out.end(), data.begin(), data.end());
}
Bytes Le(uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// PciRoot(0x0)/Pci(dev,0x0)/<disk node>/HD(1,GPT,...)/\EFI\BOOT\BOOTX64.EFI
Bytes DiskPath(bool nvme) {
  Bytes path;
  AppendNode(path, 0x02, 0x01, Join({Le(0x0A0341D0, 4), Le(0, 4)}));
  AppendNode(path, 0x01, 0x01, {0x00, uint8_t(nvme ? 0x1D : 0x17)});
  if (nvme)
    AppendNode(path, 0x03, 0x17, Join({Le(1, 4), {0x00, 0x25, 0x38, 0x5A, 0x91, 0xB2, 0x0C, 0x4E}}));
  else
    AppendNode(path, 0x03, 0x12, Join({Le(0, 2), Le(0xFFFF, 2), Le(0, 2)}));
  const Bytes partitionGuid = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                               0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  AppendNode(path, 0x04, 0x01, Join({Le(1, 4), Le(0x800, 8), Le(0x100000, 8), partitionGuid, {0x02, 0x02}}));
  Bytes name;
  for (char16_t c : std::u16string(u"\\EFI\\BOOT\\BOOTX64.EFI")) Append(name, {uint8_t(c), uint8_t(c >> 8)});
  Append(name, {0, 0});
  AppendNode(path, 0x04, 0x04, name);
  Append(path, {0x7F, 0xFF, 0x04, 0x00});
  return path;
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

void BM_DisplayText_SataDisk_EmulatedPool(benchmark::State& state) { RunDisplayText(state, false, Pool::kEmulatedCore); }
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
