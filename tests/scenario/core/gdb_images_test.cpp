// gdb on the shipped images: bootsim --images --gdb PORT serves the guest to gdb, which stops at
// the first guest instruction, takes a breakpoint at a linker-map symbol of an image not loaded yet
// (a monitor command), reads the registers and memory there, loads the image's symbol file and
// stops at a function by name, steps one instruction and lets the boot run to its end.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/boot/driver_module.h"
#include "tests/scenario/command_run.h"

namespace {

// A port nobody listens on now (the kernel's choice for port 0).
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

TEST(GdbOnImages, StopsAtASymbolReadsRegistersAndMemoryStepsAndSeesTheBootEnd) {
  if (scenario::RunCommand("command -v gdb >/dev/null 2>&1").status != 0)
    GTEST_SKIP() << "gdb not found on the PATH: install Debian's gdb (scripts/setup does)";
  if (!std::filesystem::exists(emu::DefaultImageDirectory() + "/KavrelBootDxe.efi"))
    GTEST_SKIP() << "no images in " << emu::DefaultImageDirectory() << ": build the firmware preset";
  const int port = FreePort();
  ASSERT_GT(port, 0);
  const std::filesystem::path work =
      std::filesystem::path(testing::TempDir()) / ("gdb-images-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  const std::string p = std::to_string(port), err = (work / "bootsim.err").string();
  // bootsim says it listens before gdb connects; its exit status follows gdb's output.
  const std::string script =
      "cd " + work.string() + " && TMPDIR=" + work.string() + " " + DXE_BUILD_DIR + "/bootsim --images --gdb " + p +
      " >/dev/null 2>" + err + " & pid=$!; until grep -q 'waiting for gdb' " + err +
      " 2>/dev/null || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done; "
      "gdb -batch -nx -ex 'set debuginfod enabled off' -ex 'set architecture i386:x86-64' -ex 'target remote :" +
      p +
      "' -ex 'print/x $pc' -ex 'monitor break KavrelBootDxe!EntryPoint' -ex continue"
      " -ex 'monitor images' -ex 'print/x *(unsigned long long *)$rdx' -ex 'add-symbol-file " +
      work.string() + "/bootsim-gdb-" + p +
      "/KavrelBootDxe.elf' -ex 'info symbol $pc' -ex 'break DriverMain' -ex continue"
      " -ex 'info symbol $pc' -ex stepi"
      " -ex 'info symbol $pc' -ex 'delete' -ex continue 2>&1; wait $pid; echo \"bootsim exit status $?\"";
  const scenario::CommandRun run = scenario::RunCommand(script);
  const std::string& out = run.out;
  // The first stop is the first instruction of the first image, BoardPlatformDxe's entry.
  EXPECT_NE(out.find("$1 = 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("breakpoint at KavrelBootDxe!EntryPoint: pending until KavrelBootDxe.efi is loaded"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SIGTRAP"), std::string::npos) << out;
  EXPECT_NE(out.find("KavrelBootDxe.efi at 0x"), std::string::npos) << out;
  // The entry point's second argument (RDX) is the system table: its signature, "IBI SYST".
  EXPECT_NE(out.find("= 0x5453595320494249"), std::string::npos) << out;
  EXPECT_NE(out.find("EntryPoint in section .text"), std::string::npos) << out;
  EXPECT_NE(out.find("in DriverMain ()"), std::string::npos) << out;
  EXPECT_NE(out.find("DriverMain + "), std::string::npos) << out;  // one instruction on, still in it
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_NE(out.find("bootsim exit status 0"), std::string::npos) << out;
  std::filesystem::remove_all(work);
}

TEST(GdbOnImages, TheStubIsForTheImagesAndItsPortMustBeFree) {
  EXPECT_EQ(scenario::Bootsim("--gdb 1234").status, 2);  // the modules: gdb debugs them directly
  EXPECT_EQ(scenario::Bootsim("--images --gdb 0").status, 2);
  EXPECT_EQ(scenario::Bootsim("--images --gdb 1234 --fault-sweep allocations").status, 2);
  // A port taken is said before the boot.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
  const scenario::CommandRun taken = scenario::Bootsim("--images --gdb " + std::to_string(ntohs(a.sin_port)));
  close(s);
  EXPECT_EQ(taken.status, 2);
  EXPECT_EQ(taken.out, "");
}

}  // namespace
