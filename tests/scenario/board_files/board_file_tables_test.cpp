// Board description files and the firmware tables: a file that changes the SMBIOS side, one that
// changes the TPM, one that changes the PHAT sources, each booted and read back with the field's
// tools where there is one (dmidecode, tpm2_eventlog, iasl); the repository's workstation board as
// its file describes it; and every kind of bad value in these sections refused with line and key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "platform/boards/default_board.h"
#include "platform/boards/board_file.h"
#include "platform/areas/phat/default_board_phat.h"
#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boot/platform.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/tcg2_event.h"
#include "tests/scenario/phat_scenario.h"
#include "tests/scenario/report_samples.h"

namespace {

namespace fs = std::filesystem;

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A directory of its own for the files one test writes and the exports it makes.
class BoardFileTables : public scenario::BoardFileFixture {
 protected:
  // Boots the board through its last phase and exports it as bootsim --export does.
  fs::path BootAndExport(emu::Platform& platform) {
    platform.Boot();
    const fs::path out = dir_ / "export";
    std::string error;
    EXPECT_TRUE(emu::ExportBootArtifacts(platform, scenario::Report(platform), out.string(), &error)) << error;
    return out;
  }
};

TEST_F(BoardFileTables, TheSmbiosSectionReachesTheTableDmidecodeReads) {
  Write("oem.bin", std::string("\x85\x06\x00\x00\x11\x22\x00\x00", 8));
  const std::string path = Write("smbios.toml", R"(
description = "a board with its own SMBIOS records and HOBs"

[smbios]
minor_version = 0

# The earlier firmware's records, replacing the base board's BIOS and system information.
[[smbios.earlier_records]]
formatted = "02 00 00 00 01 02 03 04"
strings = ["Board Maker", "WS-2S", "2.1", "BB-0042"]

[[smbios.record_hobs]]
file = "oem.bin"

[[smbios.caches]]
socket = 1
level = 3
installed_size = 0x8200
installed_size2 = 32768
strings = ["Socket 1 L3"]

[[smbios.processors]]
socket = 1
id = "0xBFEBFBFF000906EA"
cores = 12
enabled = 10
threads = 24
strings = ["Board Processor Maker", "Second Package"]

[smbios.lan]
phy_revision = 0x0233

[smbios.network_boot_agent]
binding_version = 0x04020105

[smbios.graphics_driver]
version = "22.1.1100"
)");
  emu::Board board = Load(path);
  const emu::SmbiosBoardConfig* c = emu::SmbiosConfig(board);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->processors.size(), 1u);
  EXPECT_EQ(c->processors[0].id, 0xBFEBFBFF000906EAull);  // the top bit through the "0x..." form
  EXPECT_EQ(c->processors[0].maxSpeed, emu::DefaultProcessorHob(1).maxSpeed) << "fields not given: the default's";

  // The records the driver builds from the HOBs and the versions it collects, as the report shows them.
  const scenario::CommandRun run = scenario::Bootsim("--board " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"SMBIOS 3.0 entry point", "\"Lan Phy Version\" version 0.0.0.563 (0x00.0x00.0x00.0x0233)",
                           "\"UNDI Version\" version 4.2.1.5", "\"GOP Version\" version 0.34.1.4352"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

  if (!Have("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  emu::Platform platform(board);
  const fs::path out = BootAndExport(platform);
  const std::string dmi = scenario::RunCommand("dmidecode --from-dump " + (out / "smbios.bin").string() + " 2>&1").out;
  EXPECT_NE(dmi.find("SMBIOS 3.0.0 present."), std::string::npos) << dmi;
  EXPECT_EQ(dmi.find("Invalid"), std::string::npos) << dmi;
  EXPECT_EQ(dmi.find("BIOS Information"), std::string::npos) << "the file's list replaces the base board's\n" << dmi;
  for (const char* line :
       {"Base Board Information", "Manufacturer: Board Maker", "Product Name: WS-2S", "Serial Number: BB-0042",
        "DMI type 133, 6 bytes", "Socket Designation: Socket 1 L3", "Configuration: Enabled, Not Socketed, Level 3",
        "Installed Size: 32 MB", "ID: EA 06 09 00 FF FB EB BF", "Version: Second Package", "Core Count: 12",
        "Core Enabled: 10", "Thread Count: 24"})
    EXPECT_NE(dmi.find(line), std::string::npos) << line << "\n" << dmi;
  EXPECT_EQ(Count(dmi, "DMI type 7,"), 1u) << dmi;
  EXPECT_EQ(Count(dmi, "DMI type 4,"), 1u) << dmi;
}

TEST_F(BoardFileTables, TheTpmSectionReachesTheEventLogTpm2EventlogReplays) {
  const std::string path = Write("tpm.toml", R"(
description = "a TPM with both front-ends, a failing TCG2 measurement and earlier firmware's events"

[tpm]
tcg_protocol = true
tcg2_failure = "EFI_DEVICE_ERROR"

[[tpm.measurements]]
pcr = 0
type = "EV_S_CRTM_VERSION"
text16 = "BF.0527.2026"

[[tpm.measurements]]
phase = "ready to boot"
pcr = 7
type = 0x80000007
text = "Board File Action"

[[tpm.measurements]]
pcr = 1
type = "EV_EFI_PLATFORM_FIRMWARE_BLOB"
hex = "00 00 F0 FF 00 00 00 00 00 00 10 00 00 00 00 00"
hashed = "de ad be ef"
agent = "PreMemoryFirmware"
)");
  emu::Board board = Load(path);
  ASSERT_NE(emu::TpmConfig(board), nullptr);
  EXPECT_TRUE(emu::TpmConfig(board)->tcgProtocol);
  // A driver measuring through EFI_TCG2_PROTOCOL at the end of DXE gets the file's failure.
  auto answer = std::make_shared<EFI_STATUS>(EFI_SUCCESS);
  board.steps[emu::Phase::EndOfDxe].push_back([answer](emu::Platform& p) {
    const std::string text = "Driver Action";
    std::vector<uint8_t> event = scenario::Tcg2Event(7, EV_EFI_ACTION, text);
    EFI_TCG2_PROTOCOL* tcg2 = emu::Tcg2Of(p)->Protocol();
    *answer = tcg2->HashLogExtendEvent(tcg2, EFI_TCG2_EXTEND_FLAGS{0}, reinterpret_cast<uintptr_t>(text.data()),
                                       text.size(), reinterpret_cast<EFI_TCG2_EVENT*>(event.data()));
  });
  emu::Platform platform(board);
  const fs::path out = BootAndExport(platform);
  emu::Tpm* tpm = emu::TpmOf(platform);
  ASSERT_NE(tpm, nullptr);
  ASSERT_NE(emu::Tcg2Of(platform), nullptr);
  ASSERT_NE(emu::TcgOf(platform), nullptr);
  // The blob event: its digest is of the bytes hashed, its data the blob's address and length.
  const emu::TpmEvent* blob = nullptr;
  for (const emu::TpmEvent& e : tpm->Events())
    if (e.pcr == 1 && e.type == EV_EFI_PLATFORM_FIRMWARE_BLOB) blob = &e;
  ASSERT_NE(blob, nullptr);
  const uint8_t hashed[] = {0xde, 0xad, 0xbe, 0xef};
  emu::Sha256Digest expected{};
  SHA256(hashed, sizeof hashed, expected.data());
  EXPECT_EQ(blob->digests.sha256, expected);
  EXPECT_EQ(blob->data.size(), 16u);
  EXPECT_EQ(blob->agent, "PreMemoryFirmware");

  EXPECT_EQ(*answer, EFI_DEVICE_ERROR);
  const std::string driverAction = "Driver Action";
  for (const emu::TpmEvent& e : tpm->Events())
    EXPECT_NE(std::string(e.data.begin(), e.data.end()), driverAction) << "the failed call measured nothing";
  const nlohmann::json report = nlohmann::json::parse(ReadText(out / "report.json"))["boots"][0];
  EXPECT_EQ(report["sections"]["tpm"]["tcg_protocol"], true);
  EXPECT_EQ(report["sections"]["tpm"]["events"].size(), tpm->Events().size());

  if (!Have("tpm2_eventlog")) GTEST_SKIP() << "tpm2_eventlog (tpm2-tools) is not installed";
  const scenario::CommandRun run =
      scenario::RunCommand("tpm2_eventlog " + (out / "tpm" / "eventlog.bin").string() + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"EventType: EV_S_CRTM_VERSION", "EventType: EV_EFI_PLATFORM_FIRMWARE_BLOB",
                           "EventType: EV_EFI_ACTION", "Board File Action"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // What the log replays to is what the TPM holds, for each PCR the file measured into.
  const std::string pcrs = ReadText(out / "tpm" / "pcrs.txt");
  for (uint32_t pcr : {0u, 1u, 7u}) {
    const std::string value = emu::DigestText(tpm->Sha256Pcr(pcr).data(), 32);
    EXPECT_NE(run.out.find(value), std::string::npos) << "PCR " << pcr << "\n" << run.out;
    EXPECT_NE(pcrs.find(value), std::string::npos) << "PCR " << pcr;
  }
}

TEST_F(BoardFileTables, ThePhatSectionReachesTheTableTheDriverPublishes) {
  const std::string path = Write("phat.toml", R"(
description = "a board with its own PHAT sources"

[phat]
capsule_last = "Capsule0000"
refresh_signals = []          # no late component: the table is published once
loader_starts = [ { boot = 1, at_ns = 500000000 } ]

[phat.acpi]
oem_id = "WSTN01"
oem_table_id = "TWOSOCK1"

[[phat.version_hobs]]
elements = [ { component = "11111111-2222-3333-4444-555555555555", version = 0x0102, producer = "TEST" } ]

[[phat.adapters]]
name = "BoardHealthDxe"
pci = {}
[[phat.adapters.blocks]]
type = "board-health"
am_healthy = 1

[[phat.adapters]]
name = "RaidHealthDxe"
pci = { device = 0x1C }
[[phat.adapters.blocks]]
type = "health-a"
am_healthy = 0
signature = "5d0c8e3a-71f4-4b2e-9a16-c38e0b7d4f52"
data = "aa bb"
[[phat.adapters.blocks]]
type = "version"
elements = [ { component = "66666666-7777-8888-9999-aaaaaaaaaaaa", version = "0x8000000000000011", producer = 0x44494152 } ]

[[phat.fmps]]
name = "RaidFirmwareUpdateDxe"
image_type = "a2f06c41-9e3b-4d58-b7a0-1f64c2e9d803"
version = 0x11
package_version_name = "RAID 4.2.17"

[[phat.capsules]]
index = 0
image_type = "a2f06c41-9e3b-4d58-b7a0-1f64c2e9d803"
processed = 2026-12-04T18:20:00Z
)");
  emu::Board board = Load(path);
  emu::Platform platform(board);
  platform.Boot();
  phattest::ExpectCleanBoot(platform);
  EXPECT_EQ(phattest::DriverAcpiCalls(platform), (std::vector<std::string>{"install 2"}));
  const auto phat = phattest::InstalledPhat(platform);
  ASSERT_TRUE(phat.has_value());
  ASSERT_EQ(phat->elements.size(), 2u);
  EXPECT_TRUE(phattest::SameGuid(phat->elements[0].component, Guid("11111111-2222-3333-4444-555555555555")));
  EXPECT_EQ(phat->elements[0].version, 0x0102u);
  EXPECT_EQ(phat->elements[0].producer, 0x54534554u);  // "TEST" as stored
  EXPECT_EQ(phat->elements[1].version, 0x8000000000000011ull);
  EXPECT_EQ(phat->elements[1].producer, 0x44494152u);
  ASSERT_EQ(phat->health.size(), 2u) << "the file's adapters replace the base board's";
  EXPECT_EQ(phat->health[1].amHealthy, 0);
  EXPECT_TRUE(phattest::SameGuid(phat->health[1].signature, Guid("5d0c8e3a-71f4-4b2e-9a16-c38e0b7d4f52")));
  EXPECT_EQ(phat->health[1].data, (std::vector<uint8_t>{0xaa, 0xbb}));
  // The unhealthy adapter's error record.
  const auto errors = phattest::ErrorRecords(platform);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(phattest::SameGuid(errors[0].deviceSignature, Guid("5d0c8e3a-71f4-4b2e-9a16-c38e0b7d4f52")));

  // As a user sees it: the update entry of the file's FMP device dated by the file's capsule
  // result, the loader's start, and the table's OEM fields as iasl reads them.
  const fs::path out = dir_ / "export";
  const scenario::CommandRun run = scenario::Bootsim("--board " + path + " --export " + out.string());
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"update entry: {A2F06C41-9E3B-4D58-B7A0-1F64C2E9D803} last updated 2026-12-04 18:20:00",
                           "OS loader StartImage at 500000000 ns", "OEM ID \"WSTN01\", OEM table ID \"TWOSOCK1\""})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  if (!Have("iasl")) GTEST_SKIP() << "iasl (acpica-tools) is not installed";
  const scenario::CommandRun iasl = scenario::RunCommand("cd " + (out / "acpi").string() + " && iasl -d PHAT.dat 2>&1");
  EXPECT_EQ(iasl.status, 0) << iasl.out;
  const std::string dsl = ReadText(out / "acpi" / "PHAT.dsl");
  EXPECT_NE(dsl.find("Oem ID : \"WSTN01\""), std::string::npos) << dsl;
  EXPECT_NE(dsl.find("Oem Table ID : \"TWOSOCK1\""), std::string::npos) << dsl;
  EXPECT_EQ(iasl.out.find("Incorrect checksum"), std::string::npos) << iasl.out;
}

TEST_F(BoardFileTables, TheWorkstationBoardIsTheOneItsFileDescribes) {
  emu::Board board;
  ASSERT_TRUE(emu::BoardByName("two-socket-workstation", &board));
  const emu::SmbiosBoardConfig* s = emu::SmbiosConfig(board);
  ASSERT_EQ(s->processors.size(), 2u);
  EXPECT_EQ(s->processors[1].socket, 1);
  EXPECT_EQ(s->processors[1].cores, 16);
  ASSERT_EQ(s->caches.size(), 6u);
  EXPECT_EQ(s->caches[5].socket, 1);
  EXPECT_EQ(s->caches[5].configuration & 7, 2) << "level 3";
  EXPECT_TRUE(emu::TpmConfig(board)->tcgProtocol);
  const emu::PhatBoardConfig* p = emu::PhatConfig(board);
  ASSERT_EQ(p->adapters.size(), 2u);
  EXPECT_EQ(p->adapters[1].name, "RaidHealthDxe");
  EXPECT_EQ(p->adapters[1].blocks.at(0).bytes.at(3), 0) << "errors found";
  ASSERT_EQ(p->capsules.size(), 2u);
  EXPECT_EQ(p->capsules[1].status, EFI_VOLUME_CORRUPTED);
}

// An adapter's device path in its text form, or as raw bytes (a malformed path on purpose).
TEST_F(BoardFileTables, AnAdaptersDevicePathIsTextOrRawBytes) {
  emu::Board text = Load(Write("text.toml",
                               "description = \"x\"\n[[phat.adapters]]\nname = \"Raid\"\n"
                               "device_path = \"PciRoot(0x0)/Pci(0x1C,0x0)\"\n"));
  EXPECT_EQ(emu::PhatConfig(text)->adapters.at(0).devicePath, emu::DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Bytes());
  emu::Board raw = Load(Write("raw.toml",
                              "description = \"x\"\n[[phat.adapters]]\nname = \"Raid\"\n"
                              "device_path_hex = \"01 01 06\"\n"));
  EXPECT_EQ(emu::PhatConfig(raw)->adapters.at(0).devicePath, (std::vector<uint8_t>{1, 1, 6}));
}

// Every kind of bad value in these sections: refused with the line and the key, nothing applied.
TEST_F(BoardFileTables, ABadValueIsRefusedWithItsLineAndKey) {
  const scenario::RefusedFile rows[] = {
      {"unknown key", "[smbios]\ncolour = 1\n", 3, "smbios.colour", "unknown key"},
      {"version past its byte", "[smbios]\nminor_version = 256\n", 3, "smbios.minor_version", "must be from 0 to 255"},
      {"wrong type", "[[smbios.caches]]\nassociativity = \"8\"\n", 3, "smbios.caches[0].associativity",
       "must be an integer"},
      {"level against configuration", "[[smbios.caches]]\nlevel = 2\nconfiguration = 0x0180\n", 4,
       "smbios.caches[0].configuration", "bits 0-2 give level 1"},
      {"empty SMBIOS string", "[[smbios.caches]]\nstrings = [\"\"]\n", 3, "smbios.caches[0].strings",
       "may not be empty"},
      {"64-bit value too wide", "[[smbios.processors]]\nid = \"0x1234567890ABCDEF0\"\n", 3, "smbios.processors[0].id",
       "not a 64-bit value"},
      {"cores past 16 bits", "[[smbios.processors]]\ncores = 65536\n", 3, "smbios.processors[0].cores",
       "must be from 0 to 65535"},
      {"short formatted area", "[[smbios.record_hobs]]\nformatted = \"02 00 00\"\n", 3,
       "smbios.record_hobs[0].formatted", "4 to 255 bytes"},
      {"missing record file", "[[smbios.earlier_records]]\nfile = \"none.bin\"\n", 3, "smbios.earlier_records[0].file",
       "cannot read file"},
      {"unknown PHY fault", "[smbios.lan]\nphy_fault = \"sleepy\"\n", 3, "smbios.lan.phy_fault", "unknown PHY fault"},
      {"device ID twice",
       "[chipset]\nplatform_controller_device_id = 1\n[smbios.lan]\nplatform_controller_device_id = 2\n", 5,
       "smbios.lan.platform_controller_device_id", "give it once"},
      {"unknown phase", "[smbios]\ncomponents_phase = \"lunch\"\n", 3, "smbios.components_phase", "unknown phase"},
      {"unknown status", "[tpm]\ntcg2_failure = \"EFI_BROKEN\"\n", 3, "tpm.tcg2_failure", "unknown status"},
      {"TPM 1.2 with a SHA-256 bank", "[tpm]\nfamily = \"1.2\"\nbanks = [\"SHA-1\", \"SHA-256\"]\n", 4, "tpm.banks",
       "a TPM 1.2 has one bank, SHA-1"},
      {"TPM 1.2 with EFI_TCG2_PROTOCOL", "[tpm]\nfamily = \"1.2\"\ntcg2_protocol = true\n", 4, "tpm.tcg2_protocol",
       "installs EFI_TCG_PROTOCOL, not EFI_TCG2_PROTOCOL"},
      {"unknown TPM family", "[tpm]\nfamily = \"3.0\"\n", 3, "tpm.family", "must be \"2.0\" or \"1.2\""},
      {"unknown PCR bank", "[tpm]\nbanks = [\"SHA-256\", \"SM3\"]\n", 3, "tpm.banks", "every element one of"},
      {"no PCR bank", "[tpm]\nbanks = []\n", 3, "tpm.banks", "at least one bank"},
      {"unknown TPM fault", "[tpm]\nfault = \"smoke\"\n", 3, "tpm.fault", "must be \"none\""},
      {"TPM failing from command 0", "[tpm]\nfault = \"error\"\nfrom_command = 0\n", 4, "tpm.from_command",
       "must be from 1"},
      {"TPM command without a fault", "[tpm]\nfrom_command = 3\n", 3, "tpm.from_command", "without a fault"},
      {"response code of failure mode", "[tpm]\nfault = \"failure-mode\"\nresponse_code = 0x923\n", 4,
       "tpm.response_code", "only a TPM whose fault is"},
      {"failure of a missing protocol", "[tpm]\ntcg_failure = \"EFI_DEVICE_ERROR\"\n", 3, "tpm.tcg_failure",
       "not installed"},
      {"PCR past the banks", "[[tpm.measurements]]\npcr = 24\ntext = \"x\"\n", 3, "tpm.measurements[0].pcr",
       "must be from 0 to 23"},
      {"unknown event type", "[[tpm.measurements]]\npcr = 0\ntype = \"EV_MADE_UP\"\ntext = \"x\"\n", 4,
       "tpm.measurements[0].type", "unknown event type"},
      {"measurement without data", "[[tpm.measurements]]\npcr = 0\n", 2, "tpm.measurements[0]", "needs one of"},
      {"unknown block type", "[[phat.adapters]]\nname = \"A\"\n[[phat.adapters.blocks]]\ntype = \"health-z\"\n", 5,
       "phat.adapters[0].blocks[0].type", "unknown information type"},
      {"health past its byte",
       "[[phat.adapters]]\nname = \"A\"\n[[phat.adapters.blocks]]\ntype = \"health-a\"\nam_healthy = 256\n", 6,
       "phat.adapters[0].blocks[0].am_healthy", "must be from 0 to 255"},
      {"missing image type", "[[phat.fmps]]\nname = \"F\"\n", 2, "phat.fmps[0].image_type", "missing"},
      {"not a date", "[[phat.capsules]]\nindex = 1\nimage_type = \"global\"\nprocessed = \"yesterday\"\n", 5,
       "phat.capsules[0].processed", "must be a date and time"},
      {"adapter path that is none", "[[phat.adapters]]\nname = \"Raid\"\ndevice_path = \"Nowhere(1)\"\n", 4,
       "phat.adapters[0].device_path", "not a device path"},
      {"adapter path twice", "[[phat.adapters]]\nname = \"Raid\"\npci = {}\ndevice_path = \"PciRoot(0x0)\"\n", 5,
       "phat.adapters[0].device_path", "only one of"},
      {"OEM ID too long", "[phat.acpi]\noem_id = \"TOOLONGID\"\n", 3, "phat.acpi.oem_id", "at most 6 characters"},
      {"producer of two characters",
       "[[phat.version_hobs]]\nelements = [ { component = \"global\", producer = \"AB\" } ]\n", 3,
       "phat.version_hobs[0].elements[0].producer", "four characters"},
      {"unknown refresh phase", "[phat]\nrefresh_signals = [ { phase = \"teatime\" } ]\n", 3,
       "phat.refresh_signals[0].phase", "unknown phase"},
      {"FPDT longer than its record", "[phat]\nfpdt_length = 53\n", 3, "phat.fpdt_length", "must be from 0 to 52"},
      {"slow boot twice", "[phat]\nslow_boots = [ { boot = 2, extra_ns = 1 }, { boot = 2, extra_ns = 5 } ]\n", 3,
       "phat.slow_boots[1].boot", "given twice"},
  };
  emu::Board audit = emu::AuditBoard();
  const size_t processors = emu::SmbiosConfig(audit)->processors.size();
  for (const auto& row : rows) {
    scenario::ExpectRefused(
        Write("bad.toml", std::string("description = \"x\"\n") + row.text), row,
        [processors](emu::Board& board) { EXPECT_EQ(emu::SmbiosConfig(board)->processors.size(), processors); });
  }
}

// manufacturer_string and version_string are the processor HOB's flag bytes, not string numbers:
// 1 says which of the HOB's two strings comes first; the record shows the strings that way round.
// A value other than 0 and 1 is put as it is, with a warning on its line that it is read as 0.
TEST_F(BoardFileTables, TheProcessorHobsStringFlagsSayWhichStringComesFirst) {
  const char* kStrings = "strings = [\"first string\", \"second string\"]\n";
  const std::string versionFirst =
      Write("version-first.toml",
            std::string("description = \"x\"\nbase = \"default\"\n[[smbios.processors]]\nmanufacturer_string = 0\n"
                        "version_string = 1\n") +
                kStrings +
                "[[expect]]\nsmbios = 4\nfield = \"Processor Version\"\nvalue = \"first string\"\n"
                "[[expect]]\nsmbios = 4\nfield = \"Processor Manufacturer\"\nvalue = \"second string\"\n");
  const std::string manufacturerFirst =
      Write("manufacturer-first.toml",
            std::string("description = \"x\"\nbase = \"default\"\n[[smbios.processors]]\nmanufacturer_string = 1\n"
                        "version_string = 0\n") +
                kStrings +
                "[[expect]]\nsmbios = 4\nfield = \"Processor Manufacturer\"\nvalue = \"first string\"\n"
                "[[expect]]\nsmbios = 4\nfield = \"Processor Version\"\nvalue = \"second string\"\n");
  const scenario::CommandRun run = scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --check " +
                                                        versionFirst + " " + manufacturerFirst + " 2>/dev/null");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  // A "string number" of 2 is no flag: said on its line, and read as 0.
  emu::Board board;
  emu::BoardFileError error;
  const std::string two =
      Write("two.toml", std::string("description = \"x\"\nbase = \"default\"\n[[smbios.processors]]\n"
                                    "manufacturer_string = 2\n") +
                            kStrings);
  ASSERT_TRUE(emu::LoadBoardFile(two, &board, &error)) << error.Text();
  ASSERT_EQ(board.warnings.size(), 1u);
  EXPECT_EQ(board.warnings[0].line, 4);
  EXPECT_EQ(board.warnings[0].key, "smbios.processors[0].manufacturer_string");
  EXPECT_NE(board.warnings[0].message.find("2 is read as 0: a flag"), std::string::npos) << board.warnings[0].message;
}

}  // namespace
