// The README's way of debugging a driver: gdb on bootsim with the driver modules, a breakpoint on a
// driver function, its argument printed, a step and the function finished. The test keeps those
// instructions true.
#include <gtest/gtest.h>

#include <string>

#include "tests/scenario/command_run.h"

namespace {

bool HaveGdb() { return scenario::RunCommand("command -v gdb >/dev/null 2>&1").status == 0; }

TEST(GdbOnModules, StopsInADriverFunctionPrintsItsArgumentStepsAndFinishes) {
  if (!HaveGdb()) GTEST_SKIP() << "gdb not found on the PATH: install Debian's gdb (scripts/setup does)";
  // As the README has it: from the build directory, so that the modules' source paths resolve.
  const std::string command = std::string("cd ") + DXE_BUILD_DIR +
                              " && gdb -batch -nx -ex 'set debuginfod enabled off' -ex 'set breakpoint pending on'"
                              " -ex 'break KavrelBootDxe_EntryPoint' -ex run -ex 'print/x systemTable->Hdr.Signature'"
                              " -ex next -ex 'bt 1' -ex finish -ex kill"
                              " --args ./bootsim --modules modules 2>&1";
  const scenario::CommandRun run = scenario::RunCommand(command);
  const std::string& out = run.out;
  // Stopped in the driver's own source, with its arguments.
  EXPECT_NE(out.find("Breakpoint 1, KavrelBootDxe_EntryPoint (imageHandle="), std::string::npos) << out;
  EXPECT_NE(out.find("provisioning/provisioning_entry.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("systemTable == nullptr"), std::string::npos) << out;  // the source line shown
  // The system table's signature, "IBI SYST".
  EXPECT_NE(out.find("= 0x5453595320494249"), std::string::npos) << out;
  // The step stays in the driver; finishing returns EFI_SUCCESS to the core that started it.
  EXPECT_NE(out.find("#0  KavrelBootDxe_EntryPoint"), std::string::npos) << out;
  EXPECT_NE(out.find("emu::CoreState::StartImage"), std::string::npos) << out;
  EXPECT_NE(out.find("Value returned is $2 = 0"), std::string::npos) << out;
}

}  // namespace
