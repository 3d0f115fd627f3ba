// bootsim capture: a machine's tree (tests/fixtures/capture/machine, laid out like its /sys, /proc
// and /dev) taken into a board file that boots with the machine's SMBIOS records, Secure Boot
// databases, variables, processors, MTRRs, memory and PCI functions, and the report setting the
// machine's firmware beside the boot; every source missing, unreadable or malformed in turn named
// in the summary and left to the base board; bad command lines; and the machine the tests run on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/boards/board_file.h"
#include "platform/boards/machine_firmware_files.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci_express.h"
#include "platform/text/published_guids.h"
#include "tests/scenario/command_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kFixtures = fs::path(DXE_SOURCE_DIR) / "tests/fixtures/capture";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

class BoardCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("board-capture-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A copy of the fixture machine to break.
  fs::path CopyOfMachine(const std::string& name) {
    const fs::path root = dir_ / name;
    fs::copy(kFixtures / "machine", root, fs::copy_options::recursive);
    return root;
  }
  scenario::CommandRun Capture(const fs::path& root, const fs::path& out) {
    return scenario::Bootsim("capture " + out.string() + " --root " + root.string());
  }
  fs::path dir_;
};

TEST_F(BoardCapture, TheMachineIsTakenWholeAndItsBoardBootsBesideItsFirmware) {
  const fs::path out = dir_ / "captured";
  const scenario::CommandRun run = Capture(kFixtures / "machine", out);
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line :
       {"smbios: captured: 7 structures", "smbios entry point: captured: version 3.4", "acpi: captured: 6 tables",
        "memory map: captured: top of upper usable DRAM 0x480000000", "efi variable SecureBoot: captured: 1",
        "efi variable PK: captured", "efi variable dbx: captured", "efi variable Boot0001: captured",
        "efi variable Setup: captured", "tpm event log: captured: 13 events of SHA-1, SHA-256",
        "processors: captured: 8 processors, 39 address bits, 4 cores per package, 2 threads per core",
        "msrs: captured: VCNT 10, default type 0xC00, the fixed MTRRs", "mtrrs: captured: 5 variable ranges",
        "pci 0000:00:00.0: left out: the base board's own device", "pci: captured: 2 functions"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // The summary heads the board file as a comment; the dynamic tables and other variables are not taken.
  const std::string file = ReadText(out / "board.toml");
  EXPECT_EQ(file.rfind("# ", 0), 0u);
  EXPECT_NE(file.find("#   tpm event log: captured"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "acpi/SSDT9"));
  EXPECT_EQ(file.find("Lang"), std::string::npos);

  // The board as the reader takes it.
  emu::Board board;
  emu::BoardFileError error;
  ASSERT_TRUE(emu::LoadBoardFile((out / "board.toml").string(), &board, &error)) << error.Text();
  EXPECT_TRUE(board.warnings.empty());
  const emu::MtrrBoardConfig* mtrr = emu::MtrrConfig(board);
  ASSERT_NE(mtrr, nullptr);
  EXPECT_EQ(mtrr->processorCount, 8u);
  EXPECT_EQ(mtrr->physicalAddressBits, 39u);
  EXPECT_EQ(mtrr->topology.coresPerPackage, 4u);
  EXPECT_EQ(mtrr->topology.threadsPerCore, 2u);
  EXPECT_EQ(mtrr->topOfUpperMemory, 0x480000000ull);
  EXPECT_EQ(mtrr->mtrrs.defaultType, 0xC00u);
  EXPECT_EQ(mtrr->mtrrs.fixed[0], 0x0606060606060606ull);
  EXPECT_EQ(mtrr->mtrrs.fixed[3], 0x0505050505050505ull);
  ASSERT_EQ(mtrr->mtrrs.variable.size(), 10u);
  emu::MtrrRange wc;
  bool contiguous = false;
  ASSERT_TRUE(emu::DecodeVariableMtrr(mtrr->mtrrs.variable[4], 39, &wc, &contiguous));
  EXPECT_EQ(wc.base, 0xC0000000ull);
  EXPECT_EQ(wc.length, 0x10000000ull);
  EXPECT_EQ(wc.type, 1);

  // Booted: the machine's variables are in the store and its function on the bus; the host
  // bridge keeps the base board's model.
  emu::Platform platform(board);
  platform.Boot();
  const emu::Variable* boot1 = platform.GetCore().Variables().Find(u"Boot0001", emu::published::EFI_GLOBAL_VARIABLE);
  ASSERT_NE(boot1, nullptr);
  const std::string raw =
      ReadText(kFixtures / "machine/sys/firmware/efi/efivars/Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(std::string(boot1->data.begin(), boot1->data.end()), raw.substr(4));
  const emu::PciFunction* nvme = platform.GetMachine().Pci().Find({0, 3, 0, 0});
  ASSERT_NE(nvme, nullptr);
  EXPECT_EQ(nvme->Get16(emu::kPciVendorId), 0x144D);
  EXPECT_EQ(nvme->Get32(0x10), 0xFE800004u);
  EXPECT_NE(platform.GetMachine().Pci().Find({0, 0, 0, 0})->Get16(emu::kPciDeviceId), 0x4660);

  // The report: the machine's firmware beside what the boot made.
  const scenario::CommandRun boot = scenario::Bootsim("--board " + (out / "board.toml").string() + " --json");
  ASSERT_EQ(boot.status, 0) << boot.out.substr(0, 2000);
  const json c = json::parse(boot.out)["boots"][0]["capture"];
  EXPECT_EQ(c["smbios"]["machine"]["types"],
            json::parse(R"([{"type":0,"count":1},{"type":1,"count":1},{"type":2,"count":1},{"type":16,"count":1},
                            {"type":17,"count":2},{"type":32,"count":1}])"));
  // The earlier firmware's records are in the table after the boot, beside the drivers' own.
  std::map<unsigned, unsigned> table;
  for (const json& t : c["smbios"]["boot"]["table"]) table[t["type"]] = t["count"];
  EXPECT_EQ(table[16], 1u);
  EXPECT_EQ(table[17], 2u);
  EXPECT_GE(table[4], 1u);
  EXPECT_FALSE(c["smbios"]["boot"]["drivers"].empty());
  EXPECT_EQ(c["phat"], json::parse(R"({"machine":true,"drivers":true,"machine_fpdt":true})"));
  EXPECT_EQ(c["mtrrs"]["machine"]["variable"].size(), 5u);
  EXPECT_EQ(c["mtrrs"]["machine"]["variable"][1],
            json::parse(R"({"base":"0xC0000000","end":"0xD0000000","type":"WC"})"));
  EXPECT_FALSE(c["mtrrs"]["processors"]["variable"].empty());
  EXPECT_EQ(c["tpm"]["machine"]["events"], 13);
  EXPECT_GT(c["tpm"]["emulated"]["events"].get<int>(), 0);
  // The machine's log replays to the PCRs the fixture's maker computed.
  std::istringstream expected(ReadText(kFixtures / "machine-pcrs.txt"));
  size_t values = 0;
  for (std::string pcr, bank, value; expected >> pcr >> bank >> value; ++values)
    EXPECT_EQ(c["tpm"]["machine"]["pcrs"][pcr][bank], value) << "PCR " << pcr << " " << bank;
  EXPECT_EQ(values, 16u);
  // PCR 1 holds only its separator on both sides.
  EXPECT_EQ(c["tpm"]["machine"]["pcrs"]["1"]["sha256"], c["tpm"]["emulated"]["pcrs"]["1"]["sha256"]);

  const scenario::CommandRun text = scenario::Bootsim("--board " + (out / "board.toml").string());
  EXPECT_EQ(text.status, 0);
  for (const char* line : {"== Capture: the machine's firmware beside this boot",
                           "    machine:              0 1 2 16 17x2 32", "  PHAT: machine present, drivers installed",
                           "  TPM event log: machine 13 events", "    0xC0000000..0xD0000000 WC"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
}

// Each source of the machine missing, unreadable (a directory where a file is) or malformed in
// turn: named in the summary with its state, and the capture still a board that boots.
TEST_F(BoardCapture, EachBrokenSourceIsNamedAndLeftToTheBaseBoard) {
  enum class Break { kRemove, kDirectory, kBroken };
  const struct Case {
    const char* path;  // in the machine's tree
    Break how;
    const char* broken;  // the file of tests/fixtures/capture/broken for kBroken
    const char* summary;
    const char* report = nullptr;  // a line of the boot's report, where the machine's side is gone
  } cases[] = {
      {"sys/firmware/dmi/tables/DMI", Break::kRemove, nullptr, "smbios: missing",
       "    machine:              not captured\n"},
      {"sys/firmware/dmi/tables/DMI", Break::kDirectory, nullptr, "smbios: unreadable"},
      {"sys/firmware/dmi/tables/DMI", Break::kBroken, "DMI", "smbios: malformed: the structure at byte"},
      {"sys/firmware/dmi/tables/smbios_entry_point", Break::kBroken, "smbios_entry_point",
       "smbios entry point: malformed"},
      {"sys/firmware/acpi/tables", Break::kRemove, nullptr, "acpi: missing", "  PHAT: machine none, drivers installed"},
      {"sys/firmware/acpi/tables/FACP", Break::kDirectory, nullptr, "acpi FACP: unreadable"},
      {"sys/firmware/acpi/tables/FACP", Break::kBroken, "FACP",
       "acpi FACP: malformed: the header's length is 276 bytes, the file 200"},
      {"sys/firmware/memmap", Break::kRemove, nullptr, "memory map: missing"},
      {"sys/firmware/memmap/3/start", Break::kBroken, "start", "memory map 3: malformed"},
      {"sys/firmware/efi/efivars", Break::kRemove, nullptr, "efi variables: missing"},
      {"sys/firmware/efi/efivars/PK-8be4df61-93ca-11d2-aa0d-00e098032b8c", Break::kBroken, "PK",
       "efi variable PK: malformed: no signature list"},
      {"sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c", Break::kBroken, "SecureBoot",
       "efi variable SecureBoot: malformed: 2 bytes, shorter than the 4-byte attributes"},
      {"sys/firmware/efi/efivars/Setup-a04a27f4-df00-4d42-b552-39511302113d", Break::kDirectory, nullptr,
       "efi variable Setup: unreadable"},
      {"sys/kernel/security/tpm0/binary_bios_measurements", Break::kRemove, nullptr, "tpm event log: missing"},
      {"sys/kernel/security/tpm0/binary_bios_measurements", Break::kBroken, "binary_bios_measurements",
       "tpm event log: malformed: the event at byte", "  TPM event log: machine not captured; emulated TPM"},
      {"proc/cpuinfo", Break::kRemove, nullptr, "processors: missing"},
      {"proc/cpuinfo", Break::kBroken, "cpuinfo", "processors: malformed"},
      {"proc/mtrr", Break::kBroken, "mtrr", "mtrrs: malformed: reg0 (0x0, 0xBB800000 bytes) is no MTRR range",
       "    machine: not captured; processor 0 holds"},
      {"proc/mtrr", Break::kDirectory, nullptr, "mtrrs: unreadable"},
      {"dev/cpu/0/msr", Break::kRemove, nullptr, "msrs: missing"},
      {"dev/cpu/0/msr", Break::kDirectory, nullptr, "msrs: unreadable"},
      {"dev/cpu/0/msr", Break::kBroken, "msr", "msrs: malformed"},
      {"dev/cpu/0/msr", Break::kBroken, "msr-two-mtrrs", "mtrrs: malformed: 5 ranges, more than IA32_MTRRCAP's 2"},
      {"sys/bus/pci/devices", Break::kRemove, nullptr, "pci: missing"},
      {"sys/bus/pci/devices/0000:03:00.0/config", Break::kBroken, "config",
       "pci 0000:03:00.0: malformed: a configuration space of 100 bytes"},
      {"sys/bus/pci/devices/0000:03:00.0/config", Break::kDirectory, nullptr, "pci 0000:03:00.0: unreadable"},
  };
  size_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " -> " + k.summary);
    const fs::path root = CopyOfMachine("machine-" + std::to_string(n));
    const fs::path out = dir_ / ("captured-" + std::to_string(n++));
    const fs::path target = root / k.path;
    fs::remove_all(target);
    if (k.how == Break::kDirectory) fs::create_directories(target);
    if (k.how == Break::kBroken) fs::copy_file(kFixtures / "broken" / k.broken, target);
    const scenario::CommandRun run = Capture(root, out);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(k.summary), std::string::npos) << run.out;
    EXPECT_NE(ReadText(out / "board.toml").find(std::string("#   ") + k.summary), std::string::npos);
    const scenario::CommandRun boot = scenario::Bootsim("--board " + (out / "board.toml").string());
    EXPECT_EQ(boot.status, 0) << boot.out.substr(boot.out.size() > 3000 ? boot.out.size() - 3000 : 0);
    if (k.report != nullptr) EXPECT_NE(boot.out.find(k.report), std::string::npos) << k.report;
    // No PCRs side by side without the machine's log.
    if (k.report != nullptr && std::strstr(k.report, "TPM") != nullptr)
      EXPECT_EQ(boot.out.find("PCRs: the machine's log replayed"), std::string::npos);
  }
}

TEST_F(BoardCapture, ABadCommandLineIsOneLineAndExitStatus2) {
  fs::create_directories(dir_ / "machine");
  std::ofstream(dir_ / "plain-file") << "x";
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"capture", "needs the directory to write the board into"},
      {"capture " + (dir_ / "plain-file/board").string() + " --root " + (dir_ / "machine").string(),
       "cannot be written"},
      {"capture " + (dir_ / "plain-file").string() + " --root " + (dir_ / "machine").string(), "is no directory"},
      {"capture " + (dir_ / "out").string() + " --root " + (dir_ / "nowhere").string(), "--root: "},
      {"capture a b", "takes one directory"},
      {"capture " + (dir_ / "out").string() + " --colour", "no option --colour"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args);
    const scenario::CommandRun run =
        scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim " + k.args + " 2>&1 >/dev/null");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.out.rfind("bootsim: capture: ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(k.message), std::string::npos) << run.out;
  }
  // A directory that cannot be written: as root every directory can be, so only when not root.
  if (geteuid() != 0) {
    fs::create_directories(dir_ / "locked");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const scenario::CommandRun run = scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim capture " +
                                                          (dir_ / "locked").string() + " 2>&1 >/dev/null");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("cannot be written"), std::string::npos) << run.out;
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
  }
}

// The machine the tests run on: whatever it exposes is captured, and the board boots.
TEST_F(BoardCapture, TheMachineTheTestsRunOnIsCapturedAndBoots) {
  const fs::path out = dir_ / "this-machine";
  const scenario::CommandRun run = scenario::Bootsim("capture " + out.string());
  ASSERT_EQ(run.status, 0) << run.out;
  // Every source has its line ("efi variable" also begins the lines of single variables).
  for (const char* source :
       {"smbios", "acpi", "memory map", "efi variable", "tpm event log", "processors", "msrs", "mtrrs", "pci"})
    EXPECT_TRUE(run.out.rfind(source, 0) == 0 || run.out.find(std::string("\n") + source) != std::string::npos)
        << source << "\n"
        << run.out;
  const scenario::CommandRun boot = scenario::Bootsim("--board " + (out / "board.toml").string() + " --json");
  EXPECT_EQ(boot.status, 0) << run.out;
  const json report = json::parse(boot.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_TRUE(report["boots"][0].contains("capture"));
}

}  // namespace
