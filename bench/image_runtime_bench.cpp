// The image runtime against the modules: a call from image code into the host (a service call),
// a call from the host into image code (a notification or protocol member), and a whole boot of
// the default board. The calls use a small PE32+ image made here: its entry returns at once, and
// a second function calls a host function in a loop.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/boards/board.h"
#include "platform/boot/platform.h"
#include "platform/machine/machine.h"
#include "platform/pe_runtime/image_runtime.h"
#include "support/uefi/base.h"
#include "support/uefi/pe_coff.h"

namespace {

constexpr uint32_t kReturnAtOnce = 0x1000;  // xor eax, eax; ret
constexpr uint32_t kCallLoop = 0x1010;      // (function, count): calls function count times

// A PE32+ boot-service driver image with one code section and no relocations.
std::vector<uint8_t> BenchImage() {
  std::vector<uint8_t> file(0x400, 0);
  IMAGE_DOS_HEADER dos{};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = 0x40;
  std::memcpy(file.data(), &dos, sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  nt.Signature = IMAGE_NT_SIGNATURE;
  nt.FileHeader.Machine = IMAGE_FILE_MACHINE_X64;
  nt.FileHeader.NumberOfSections = 1;
  nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
  nt.FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE;
  IMAGE_OPTIONAL_HEADER64& opt = nt.OptionalHeader;
  opt.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  opt.AddressOfEntryPoint = kReturnAtOnce;
  opt.ImageBase = 0x140000000;
  opt.SectionAlignment = 0x1000;
  opt.FileAlignment = 0x200;
  opt.SizeOfImage = 0x2000;
  opt.SizeOfHeaders = 0x200;
  opt.Subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  opt.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  std::memcpy(file.data() + 0x40, &nt, sizeof nt);
  IMAGE_SECTION_HEADER text{};
  std::memcpy(text.Name, ".text", 5);
  text.VirtualSize = 0x100;
  text.VirtualAddress = 0x1000;
  text.SizeOfRawData = 0x200;
  text.PointerToRawData = 0x200;
  text.Characteristics = 0x60000020;  // code, execute, read
  std::memcpy(file.data() + 0x40 + sizeof nt, &text, sizeof text);
  const uint8_t returnAtOnce[] = {0x31, 0xC0, 0xC3};
  const uint8_t callLoop[] = {
      0x53,                    // push rbx
      0x56,                    // push rsi
      0x48, 0x83, 0xEC, 0x28,  // sub rsp, 0x28
      0x48, 0x89, 0xCB,        // mov rbx, rcx
      0x48, 0x89, 0xD6,        // mov rsi, rdx
      0xFF, 0xD3,              // loop: call rbx
      0x48, 0xFF, 0xCE,        // dec rsi
      0x75, 0xF9,              // jnz loop
      0x48, 0x83, 0xC4, 0x28,  // add rsp, 0x28
      0x5E,                    // pop rsi
      0x5B,                    // pop rbx
      0xC3};                   // ret
  std::memcpy(file.data() + 0x200 + (kReturnAtOnce - 0x1000), returnAtOnce, sizeof returnAtOnce);
  std::memcpy(file.data() + 0x200 + (kCallLoop - 0x1000), callLoop, sizeof callLoop);
  return file;
}

std::string WriteBenchImage() {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("image-runtime-bench-" + std::to_string(getpid()) + ".efi")).string();
  const std::vector<uint8_t> bytes = BenchImage();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

uint64_t EFIAPI HostNothing() { return 0; }
__attribute__((noinline)) uint64_t EFIAPI NativeNothing() {
  benchmark::ClobberMemory();
  return 0;
}

using ReturnAtOnce = uint64_t(EFIAPI*)();
using CallLoop = uint64_t(EFIAPI*)(uint64_t(EFIAPI*)(), uint64_t);

struct BenchRuntime {
  emu::Machine machine;
  emu::ImageRuntime runtime{machine};
  const emu::GuestImage* image = nullptr;
  BenchRuntime() {
    std::string error;
    const std::string path = WriteBenchImage();
    image = runtime.Load(path, "BenchImage", &error);
    std::filesystem::remove(path);
  }
};

void BM_HostToGuestCall_Image(benchmark::State& state) {
  BenchRuntime r;
  if (r.image == nullptr) return state.SkipWithError("bench image not loaded");
  const auto fn = reinterpret_cast<ReturnAtOnce>(r.image->base + kReturnAtOnce);
  for (auto _ : state) benchmark::DoNotOptimize(fn());
}
BENCHMARK(BM_HostToGuestCall_Image);

void BM_HostToGuestCall_Module(benchmark::State& state) {
  ReturnAtOnce fn = NativeNothing;
  benchmark::DoNotOptimize(fn);
  for (auto _ : state) benchmark::DoNotOptimize(fn());
}
BENCHMARK(BM_HostToGuestCall_Module);

void BM_GuestToHostCall_Image(benchmark::State& state) {
  BenchRuntime r;
  if (r.image == nullptr) return state.SkipWithError("bench image not loaded");
  const auto loop = reinterpret_cast<CallLoop>(r.image->base + kCallLoop);
  constexpr uint64_t kCalls = 1000;
  for (auto _ : state) benchmark::DoNotOptimize(loop(HostNothing, kCalls));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCalls));
}
BENCHMARK(BM_GuestToHostCall_Image);

// Boots of the default board, modules against images.
void BM_DefaultBoot(benchmark::State& state) {
  emu::Board board;
  if (!emu::BoardByName("default", &board)) return state.SkipWithError("no default board");
  const auto kind = state.range(0) ? emu::DriverKind::kImages : emu::DriverKind::kModules;
  for (auto _ : state) {
    emu::Platform platform(board, kind);
    platform.Boot();
    if (platform.Drivers().empty() || !platform.Drivers()[0].loaded) return state.SkipWithError("drivers not loaded");
  }
  state.SetLabel(kind == emu::DriverKind::kImages ? "images" : "modules");
}
BENCHMARK(BM_DefaultBoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
