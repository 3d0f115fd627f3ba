// [memory] in the sizes a user thinks in: the host bridge's top of upper memory, the MTRR
// section's memory line and the SMBIOS memory records (types 16, 17, 19) all follow the DRAM,
// its part below 4 GiB, its DIMMs and its holes; the byte-level register key alone makes the DRAM
// follow it, and both given must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/boot/platform.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci_express.h"
#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/command_run.h"

namespace {

using BoardFiles = scenario::BoardFileFixture;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(BoardFiles, TheMemoryInSizesReachesTheHostBridgeTheReportAndTheRecords) {
  const struct Row {
    const char* what;
    const char* keys;
    uint64_t topOfUpper;
    const char* memoryLine;
    std::vector<std::string> dmi;  // lines dmidecode shows, each once unless repeated here
  } rows[] = {
      {"32 GiB with 3 GiB below 4 GiB",
       "dram = \"32GiB\"\ntop_of_lower = \"3GiB\"\n",
       0x840000000,
       "DRAM 32 GiB on 2 DIMMs, decoded at [0x0, 0xC0000000) 3 GiB, [0x100000000, 0x840000000) 29 GiB",
       {"Maximum Capacity: 32 GB", "Number Of Devices: 2", "Size: 16 GB", "Size: 16 GB", "Range Size: 3 GB",
        "Range Size: 29 GB"}},
      {"four DIMMs, a hole and a reserved range",
       "dram = \"8GiB\"\ndimms = 4\nholes = [ { base = \"15MiB\", length = \"1MiB\" } ]\n"
       "reserved = [ { base = 0x7F000000, length = \"16MiB\" } ]\n",
       0x280000000,
       "DRAM 8 GiB on 4 DIMMs, decoded at [0x0, 0xF00000) 15 MiB, [0x1000000, 0x80000000) 2032 MiB, "
       "[0x100000000, 0x280000000) 6 GiB; holes [0xF00000, 0x1000000) 1 MiB; reserved [0x7F000000, 0x80000000) 16 MiB",
       {"Number Of Devices: 4", "Size: 2 GB", "Size: 2 GB", "Size: 2 GB", "Size: 2 GB", "Range Size: 15 MB",
        "Range Size: 2032 MB", "Range Size: 6 GB"}},
      {"the register alone",
       "top_of_upper = 0x880000000\n",
       0x880000000,
       "DRAM 32 GiB on 2 DIMMs, decoded at [0x0, 0x80000000) 2 GiB, [0x100000000, 0x880000000) 30 GiB",
       {"Maximum Capacity: 32 GB", "Range Size: 30 GB"}},
      {"both, agreeing",
       "dram = \"16GiB\"\ntop_of_upper = 0x480000000\n",
       0x480000000,
       "DRAM 16 GiB on 2 DIMMs, decoded at [0x0, 0x80000000) 2 GiB, [0x100000000, 0x480000000) 14 GiB",
       {"Maximum Capacity: 16 GB", "Size: 8 GB", "Size: 8 GB"}},
  };
  const bool dmidecode = std::system("command -v dmidecode >/dev/null 2>&1") == 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path =
        Write("memory.toml", std::string("description = \"x\"\nbase = \"default\"\n[memory]\n") + row.keys);
    emu::Board board = Load(path);
    emu::Platform platform(board);
    platform.RunThrough(emu::Phase::DriverEntry);
    const emu::PciFunction* bridge = platform.GetMachine().Pci().Find(emu::kHostBridgeAddress);
    ASSERT_NE(bridge, nullptr);
    const uint64_t top =
        (uint64_t{bridge->Get32(emu::kTopOfUpperMemoryHigh)} << 32 | bridge->Get32(emu::kTopOfUpperMemoryLow)) &
        emu::kTopOfUpperMemoryMask;
    EXPECT_EQ(top, row.topOfUpper);
    const std::string out = (dir_ / "export").string();
    const scenario::CommandRun run = scenario::Bootsim("--board " + path + " --export " + out);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(row.memoryLine), std::string::npos) << run.out;
    if (!dmidecode) continue;
    const std::string dmi = scenario::RunCommand("dmidecode --from-dump " + out + "/smbios.bin -t 16,17,19 2>&1").out;
    EXPECT_EQ(dmi.find("Invalid"), std::string::npos) << dmi;
    for (const std::string& line : row.dmi) {
      const size_t wanted = static_cast<size_t>(std::count(row.dmi.begin(), row.dmi.end(), line));
      EXPECT_EQ(Count(dmi, line + "\n"), wanted) << line << "\n" << dmi;
    }
    // Every device and mapped range names the array.
    EXPECT_EQ(Count(dmi, "Array Handle: 0x0002"),
              Count(dmi, "Memory Device\n") + Count(dmi, "Memory Array Mapped Address\n"))
        << dmi;
  }
}

}  // namespace
