// The image runtime on a small hand-assembled image: arguments both ways (registers and the
// stack), calls nested far deeper than the emulator could nest its own runs, the caller a host
// function sees, and instructions that reach the emulated machine (an MSR, a 64-bit device store,
// a 16-bit device load, a port write) with their own width, and a boot service called by image
// code on an AP, seen at the core's service entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/pe_runtime/image_runtime.h"
#include "platform/boot/runtime_handle.h"
#include "platform/services/mp_services.h"
#include "support/uefi/base.h"
#include "tests/platform/tiny_pe_image.h"

namespace {

using emu::BusAccess;
using emu::BusSpace;

class ImageRuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.Ready()) << runtime_.Error();
    const std::string path = tiny_image::Write();
    std::string error;
    image_ = runtime_.Load(path, "TinyDxe", &error);
    std::filesystem::remove(path);
    ASSERT_NE(image_, nullptr) << error;
  }
  template <class F>
  F Function(uint32_t rva) const {
    return reinterpret_cast<F>(image_->base + rva);
  }

  emu::Machine machine_;
  emu::ImageRuntime runtime_{machine_};
  const emu::GuestImage* image_ = nullptr;
};

using Relay = uint64_t(EFIAPI*)(uint64_t(EFIAPI*)(uint64_t), uint64_t);
Relay gRelay = nullptr;
std::vector<const void*> gReturnAddresses;

// Host to guest to host ... `depth` times: each guest level adds one.
uint64_t EFIAPI Descend(uint64_t depth) {
  gReturnAddresses.push_back(__builtin_return_address(0));
  return depth == 0 ? 0 : gRelay(Descend, depth - 1);
}

TEST_F(ImageRuntimeTest, CallsNestFarDeeperThanTheEmulatorCouldAndReturnThroughTheImagesPad) {
  gRelay = Function<Relay>(tiny_image::kRelay);
  gReturnAddresses.clear();
  // Unicorn itself gives up beyond 63 nested runs; here every level is a fresh run.
  constexpr uint64_t kDepth = 200;
  EXPECT_EQ(gRelay(Descend, kDepth), kDepth + 1);
  EXPECT_EQ(runtime_.Counted().hostToGuest, kDepth + 1);
  EXPECT_EQ(runtime_.Counted().guestToHost, kDepth + 1);
  // Every host call returned into the image's pad: the core names the image as the caller.
  ASSERT_EQ(gReturnAddresses.size(), kDepth + 1);
  for (const void* r : gReturnAddresses) EXPECT_EQ(r, image_->pad);
}

uint64_t gEight[8];
uint64_t EFIAPI TakeEight(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                          uint64_t a8) {
  const uint64_t args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  std::copy(args, args + 8, gEight);
  return 0x1234;
}

TEST_F(ImageRuntimeTest, ArgumentsPassInRegistersAndOnTheStackBothWays) {
  using CallWithEight = uint64_t(EFIAPI*)(decltype(&TakeEight));
  EXPECT_EQ(Function<CallWithEight>(tiny_image::kCallWithEight)(TakeEight), 0x1234u);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(gEight[i], i + 1) << i;

  using EighthArgument =
      uint64_t(EFIAPI*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
  EXPECT_EQ(Function<EighthArgument>(tiny_image::kEighthArgument)(1, 2, 3, 4, 5, 6, 7, 0xFEEDFACECAFEull),
            0xFEEDFACECAFEull);
}

TEST_F(ImageRuntimeTest, HardwareInstructionsReachTheEmulatedMachineWithTheirWidth) {
  // RDMSR answers from the machine's processor, not the emulator's (MTRRcap reads 0 there).
  machine_.CurrentCpu().SetMsr(kMsrMtrrCapability, 0x0000000000000D0Aull);
  EXPECT_EQ(Function<uint64_t(EFIAPI*)()>(tiny_image::kReadMtrrCap)(), 0xD0Au);

  // Nothing is mapped at these addresses: the machine records each access as it came.
  constexpr uint64_t kNowhere = 0xFED40000;
  Function<void(EFIAPI*)(uint64_t, uint64_t)>(tiny_image::kStore64)(kNowhere + 8, 0x1122334455667788ull);
  EXPECT_EQ(Function<uint64_t(EFIAPI*)(uint64_t)>(tiny_image::kLoad16)(kNowhere + 2), 0xFFFFu);
  Function<void(EFIAPI*)(uint64_t, uint64_t)>(tiny_image::kOutWord)(0x90, 0xBEEF);
  const std::vector<BusAccess>& stray = machine_.UnmappedAccesses();
  ASSERT_EQ(stray.size(), 3u);
  EXPECT_EQ(stray[0].space, BusSpace::kMmio);
  EXPECT_EQ(stray[0].address, kNowhere + 8);
  EXPECT_EQ(stray[0].width, 8);
  EXPECT_TRUE(stray[0].write);
  EXPECT_EQ(stray[0].value, 0x1122334455667788ull);
  EXPECT_EQ(stray[1].address, kNowhere + 2);
  EXPECT_EQ(stray[1].width, 2);
  EXPECT_FALSE(stray[1].write);
  EXPECT_EQ(stray[2].space, BusSpace::kIo);
  EXPECT_EQ(stray[2].address, 0x90u);
  EXPECT_EQ(stray[2].width, 2);
  EXPECT_EQ(stray[2].value, 0xBEEFu);
}

TEST_F(ImageRuntimeTest, OffsetsAreNamedByImage) {
  EXPECT_EQ(runtime_.Describe(image_->base + tiny_image::kBreakpoint), "TinyDxe.efi+0x1120");
  EXPECT_EQ(runtime_.ImageAt(image_->base + image_->size), nullptr);
}

// Image code on an AP calls a boot service through the table, as a driver's procedure would: the
// call reaches the core's one service entry, which names the service, the processor and the
// image, as for module code; the same code on the boot processor records nothing.
TEST_F(ImageRuntimeTest, AServiceCalledByImageCodeOnAnApIsSeenAtTheCoresEntryAsThatImage) {
  emu::Core core;
  core.SetRunningProcessor([this] { return machine_.CurrentCpuIndex(); });
  core.SetCallerResolver([this](const void* address) -> std::string {
    const uint64_t a = reinterpret_cast<uint64_t>(address);
    return address == image_->pad || runtime_.ImageAt(a) == image_ ? "TinyDxe" : "";
  });
  for (uint32_t apic : {1u, 2u}) machine_.AddCpu(apic);
  emu::MpServices mp{core, machine_};
  mp.Install();
  EFI_MP_SERVICES_PROTOCOL* protocol = mp.Protocol();
  const auto procedure = Function<EFI_AP_PROCEDURE>(tiny_image::kNextMonotonicCount);

  ASSERT_EQ(protocol->StartupThisAP(protocol, procedure, 2, nullptr, 0, core.BootServices(), nullptr), EFI_SUCCESS);
  ASSERT_EQ(mp.Faults().size(), 1u);
  const emu::MpServicesFault& fault = mp.Faults()[0];
  EXPECT_EQ(fault.member, "StartupThisAP");
  EXPECT_EQ(fault.processor, 2u);
  EXPECT_EQ(fault.detail,
            "boot services used by the procedure on an AP (the core is not MP-safe): GetNextMonotonicCount");
  ASSERT_EQ(fault.calls.size(), 1u);
  EXPECT_EQ(fault.calls[0].agent, "TinyDxe");
  EXPECT_EQ(fault.calls[0].processor, 2u);
  // The call was carried out: the count moved on.
  UINT64 count = 0;
  ASSERT_EQ(core.BootServices()->GetNextMonotonicCount(&count), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);

  procedure(core.BootServices());
  EXPECT_EQ(core.ApServiceCalls().size(), 1u);
  EXPECT_EQ(mp.Faults().size(), 1u);
}

void CrashToExit(const std::string& description) {
  std::fprintf(stderr, "crashed: %s\n", description.c_str());
  std::_Exit(3);
}

TEST_F(ImageRuntimeTest, CrashesInTheImageAreReportedAtTheirOffset) {
  emu::ImageRuntime::SetCrashHandler(CrashToExit);
  EXPECT_EXIT(Function<uint64_t(EFIAPI*)()>(tiny_image::kBreakpoint)(), testing::ExitedWithCode(3),
              "crashed: processor exception 3 \\(breakpoint \\(int3\\)\\) at TinyDxe.efi\\+0x1120");
  // The guest stack runs into its guard, below which the stop page lies.
  EXPECT_EXIT(Function<uint64_t(EFIAPI*)()>(tiny_image::kRecurseForever)(), testing::ExitedWithCode(3),
              "crashed: guest stack overflow \\(write at 0x[0-9a-f]+\\) at TinyDxe.efi\\+0x1130");
  emu::ImageRuntime::SetCrashHandler(nullptr);
}

// A runtime waiting for the next boot is taken over in a process that has put its own SIGSEGV
// handler in since (a fault campaign's child forked from a warm parent does): image code must
// still run, with that handler kept for the faults that are not calls into an image.
volatile sig_atomic_t gImageReturned = 0;
void ExitThree(int) { _exit(gImageReturned ? 3 : 6); }

TEST(ImageRuntimeReuse, ATakenOverRuntimeRunsImageCodeAfterTheProgramReplacedItsFaultHandler) {
  emu::Machine first;
  const emu::GuestImage* image = nullptr;
  {
    emu::ImageRuntimeHandle runtime = emu::AcquireImageRuntime(first);
    ASSERT_TRUE(runtime->Ready()) << runtime->Error();
    const std::string path = tiny_image::Write();
    std::string error;
    image = runtime->Load(path, "TinyDxe", &error);
    std::filesystem::remove(path);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(reinterpret_cast<uint64_t(EFIAPI*)()>(image->base + tiny_image::kReturnAtOnce)(), 0u);
  }  // released: it waits for the next boot
  EXPECT_EXIT(
      {
        struct sigaction mine {};
        mine.sa_handler = ExitThree;
        sigemptyset(&mine.sa_mask);
        sigaction(SIGSEGV, &mine, nullptr);
        emu::Machine second;
        emu::ImageRuntimeHandle runtime = emu::AcquireImageRuntime(second);
        const std::string path = tiny_image::Write();
        std::string error;
        const emu::GuestImage* again = runtime->Load(path, "TinyDxe", &error);
        std::filesystem::remove(path);
        if (again == nullptr) _exit(4);
        const uint64_t result = reinterpret_cast<uint64_t(EFIAPI*)()>(again->base + tiny_image::kReturnAtOnce)();
        gImageReturned = 1;
        // A stray access that is no call into an image reaches the program's own handler.
        if (result == 0) *reinterpret_cast<volatile int*>(uintptr_t{8}) = 1;
        _exit(5);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
