// The CPU emulator and the disassembler opened at run time: both found and every function
// resolved, or a reason that names the library and what it lacks, with nothing left half open.
#include <gtest/gtest.h>

#include <string>

#include "platform/pe_runtime/emulator_library.h"

namespace {

const std::string kUnicorn = "libunicorn.so." + std::to_string(UC_API_MAJOR);
const std::string kCapstone = "libcapstone.so." + std::to_string(CS_API_MAJOR);

TEST(EmulatorLibrary, OpensBothOrSaysWhichIsMissingWhat) {
  const struct {
    std::string unicorn, capstone;
    std::string reason;  // empty: opens
  } kCases[] = {
      {kUnicorn, kCapstone, ""},
      {"libno-such-emulator.so", kCapstone, "cannot open libno-such-emulator.so"},
      {kUnicorn, "libno-such-disassembler.so", "cannot open libno-such-disassembler.so"},
      // A library of the wrong kind under the expected name.
      {kCapstone, kCapstone, kCapstone + " has no uc_open"},
      {kUnicorn, kUnicorn, kUnicorn + " has no cs_open"},
  };
  for (const auto& c : kCases) {
    emu::EmulatorLibrary library{};
    std::string error;
    const bool opened = emu::OpenEmulatorLibrary(c.unicorn.c_str(), c.capstone.c_str(), &library, &error);
    EXPECT_EQ(opened, c.reason.empty()) << c.unicorn << " " << c.capstone << ": " << error;
    if (opened) {
      EXPECT_NE(library.uc_emu_start, nullptr);
      EXPECT_NE(library.cs_disasm_iter, nullptr);
      uc_engine* uc = nullptr;
      ASSERT_EQ(library.uc_open(UC_ARCH_X86, UC_MODE_64, &uc), UC_ERR_OK);
      library.uc_close(uc);
    } else {
      EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
      EXPECT_EQ(library.uc_open, nullptr) << "a failed open leaves the table as it was";
    }
  }
}

}  // namespace
