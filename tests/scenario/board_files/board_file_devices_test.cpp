// Board files that change the devices: PCI functions added, changed and taken off the bus and
// what the drivers make of them; firmware volumes and images per phase through the real security
// driver; the Secure Boot mode; device paths from their text; and every kind of bad value refused
// with its line and key before the boot.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boards/default_board.h"
#include "platform/boards/board_file.h"
#include "platform/areas/image_security/default_board_security.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/machine/lan_controller.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci_express.h"
#include "platform/text/device_path_display.h"
#include "platform/services/device_path_builder.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"
#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/command_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot";
constexpr const char* kDisk =
    "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6,0x800,0x3FF800)";

class BoardFileDevices : public scenario::BoardFileFixture {
 protected:
  emu::Board LoadText(const std::string& text) { return Load(Write("board.toml", text)); }
  // The boot report of a board file, as bootsim prints it.
  std::string Report(const std::string& text) {
    const scenario::CommandRun run = scenario::Bootsim("--board " + Write("board.toml", text));
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
  }
  // The report's lines for one image request: from its heading to the next request.
  static std::string Request(const std::string& report, const std::string& heading) {
    const size_t at = report.find(heading + "\n");
    if (at == std::string::npos) return "";
    return report.substr(at, report.find("\n    [", at + 1) - at);
  }
};

// The drivers see what the file puts on the bus: the board driver makes the graphics aperture
// write-combining only when a graphics function is at 0:2.0, wherever its BAR places it.
TEST_F(BoardFileDevices, PciFunctionsOfTheFileAreWhatTheDriversFind) {
  struct Row {
    const char* what;
    const char* text;
    const char* seen;
  } rows[] = {
      {"the base board's graphics taken off the bus", "[[pci_functions]]\ndevice = 2\npresent = false\n",
       "graphics aperture (0:2.0): no device; 0 SetMemoryAttributes calls"},
      {"a graphics function the file adds, its BAR at 320 GiB",
       "[graphics]\npresent = false\n"
       "[[pci_functions]]\ndevice = 2\nvendor_id = 0x8087\ndevice_id = 0x4680\nclass_code = 0x030000\n"
       "registers = [ { offset = 0x18, width = 4, value = 0x0000000C }, { offset = 0x1C, value = 0x50 } ]\n",
       "SetMemoryAttributes(0x5000000000, 0x10000000, WC) by BoardPlatformDxe -> Success"},
      {"the same BAR as a block of bytes",
       "[graphics]\npresent = false\n"
       "[[pci_functions]]\ndevice = 2\nvendor_id = 0x8087\ndevice_id = 0x4680\n"
       "blocks = [ { offset = 0x18, hex = \"0C000000 50000000\" } ]\n",
       "SetMemoryAttributes(0x5000000000, 0x10000000, WC) by BoardPlatformDxe -> Success"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string report = Report(std::string("description = \"x\"\n") + row.text);
    EXPECT_NE(report.find(row.seen), std::string::npos) << report;
  }
}

// Registers land where the file says, on a new plain function and over a base board's device
// model (which keeps its behaviour), and a function taken off the bus reads all ones.
TEST_F(BoardFileDevices, RegistersReachTheBusAndARemovedFunctionReadsAllOnes) {
  emu::Board board = LoadText(R"(
description = "registers"
[[pci_functions]]
segment = 1
bus = 3
device = 0x1F
function = 7
vendor_id = 0x1234
device_id = 0x5678
class_code = 0x0C0330
header_type = 0x80
registers = [ { offset = 0x40, width = 1, value = 0xA5 }, { offset = 0x42, width = 2, value = 0xBEEF },
              { offset = 0xFFC, width = 4, value = 0xCAFEF00D } ]
blocks = [ { offset = 0x100, hex = "01 02 03 04 05" } ]

[[pci_functions]]
device = 31
function = 6
vendor_id = 0x8086
device_id = 0x15FA

[[pci_functions]]
device = 0x14
present = false
)");
  emu::Platform platform(board);
  platform.Boot();
  emu::PciExpress& pci = platform.GetMachine().Pci();
  const emu::PciAddress added{1, 3, 0x1F, 7};
  EXPECT_EQ(pci.ConfigRead(added, 0, 4), 0x56781234u);
  EXPECT_EQ(pci.ConfigRead(added, 0x08, 4) >> 8, 0x0C0330u);
  EXPECT_EQ(pci.ConfigRead(added, 0x0E, 1), 0x80u);
  EXPECT_EQ(pci.ConfigRead(added, 0x40, 1), 0xA5u);
  EXPECT_EQ(pci.ConfigRead(added, 0x42, 2), 0xBEEFu);
  EXPECT_EQ(pci.ConfigRead(added, 0xFFC, 4), 0xCAFEF00Du);
  EXPECT_EQ(pci.ConfigRead(added, 0x100, 4), 0x04030201u);
  EXPECT_EQ(pci.ConfigRead(added, 0x104, 1), 0x05u);
  // The LAN model stays (its registers and window), with the device id the file gives.
  const emu::PciAddress lan{0, 0, 31, 6};
  ASSERT_NE(dynamic_cast<emu::LanController*>(pci.Find(lan)), nullptr);
  EXPECT_EQ(pci.ConfigRead(lan, 2, 2), 0x15FAu);
  // Whatever was at 0:20.0 (or nothing) reads as an empty slot.
  EXPECT_EQ(pci.Find({0, 0, 0x14, 0}), nullptr);
  EXPECT_EQ(pci.ConfigRead({0, 0, 0x14, 0}, 0, 4), 0xFFFFFFFFu);
  // A reset brings the power-on contents the file defined back, and a second boot keeps them.
  pci.ConfigWrite(added, 0x40, 1, 0x11);
  platform.Reboot();
  platform.Boot();
  EXPECT_EQ(pci.ConfigRead(added, 0x40, 1), 0xA5u);
  EXPECT_EQ(pci.ConfigRead({0, 0, 0x14, 0}, 0, 4), 0xFFFFFFFFu);
}

// The repository's board that loads an engineer's images: the signed one admitted under "db",
// the unsigned one refused; in audit mode (from the file's own keys) the unsigned one runs.
TEST_F(BoardFileDevices, ImagesFromAFileGoThroughTheSecurityDriver) {
  const scenario::CommandRun run = scenario::Bootsim("--board own-signed-image");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string signedImage = Request(run.out, "    [ready to boot] load engineer's signed driver");
  EXPECT_NE(signedImage.find("outcome admitted (Success)"), std::string::npos) << run.out;
  EXPECT_NE(signedImage.find("admitted by db certificate"), std::string::npos) << signedImage;
  EXPECT_NE(signedImage.find("\\EFI\\Test\\Signed.efi"), std::string::npos) << signedImage;
  EXPECT_NE(
      Request(run.out, "    [ready to boot] load engineer's unsigned driver").find("outcome refused (Access Denied)"),
      std::string::npos)
      << run.out;
}

// Volumes from the file reach the driver's trust decision: an image from a trusted volume, or
// from a volume extracted from it, runs unsigned; one from an untrusted volume is deferred and
// loaded again at connect. Base images can be dropped by name or all at once.
TEST_F(BoardFileDevices, VolumesAndImagesPerPhase) {
  const std::string app = kFixtures + "/app64.efi";
  const std::string report = Report(R"T(
description = "volumes"
replace_images = true
[[volumes]]
name = "11111111-2222-3333-4444-555555555555"
trusted = true
base = 0x10000000
length = 0x100000
[[volumes]]
name = "11111111-2222-3333-4444-666666666666"
[[volumes]]
name = "11111111-2222-3333-4444-777777777777"
parent = "11111111-2222-3333-4444-555555555555"
[[images]]
phase = "end of DXE"
name = "from the trusted volume"
device_path = "Fv(11111111-2222-3333-4444-555555555555)/FvFile(aaaaaaaa-2222-3333-4444-555555555555)"
file = ")T" + app + R"T("
[[images]]
phase = "end of DXE"
name = "from the untrusted volume"
device_path = "Fv(11111111-2222-3333-4444-666666666666)/FvFile(aaaaaaaa-2222-3333-4444-555555555555)"
file = ")T" + app + R"T("
[[images]]
phase = "end of DXE"
name = "from the extracted volume"
device_path = "Fv(11111111-2222-3333-4444-777777777777)/FvFile(aaaaaaaa-2222-3333-4444-555555555555)"
file = ")T" + app + R"T("
[[images]]
phase = "all drivers connected"
name = "signed loader"
source = "fixed disk"
device_path = ')T" + std::string(kDisk) +
                                    R"T(/\EFI\BOOT\BOOTX64.EFI'
file = ")T" + kFixtures + R"T(/driver-sha256.efi"
boot_policy = true
)T");
  EXPECT_NE(Request(report, "    [end of DXE] load from the trusted volume").find("outcome admitted"),
            std::string::npos)
      << report;
  EXPECT_NE(Request(report, "    [end of DXE] load from the extracted volume").find("outcome admitted"),
            std::string::npos)
      << report;
  EXPECT_NE(Request(report, "    [end of DXE] load from the untrusted volume").find("outcome deferred"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("    [connect controllers] load deferred image, loaded again\n"
                        "      path    Fv(11111111-2222-3333-4444-666666666666)/FvFile("),
            std::string::npos)
      << report;
  const std::string loader = Request(report, "    [all drivers connected] load signed loader");
  EXPECT_NE(loader.find("outcome admitted (Success)"), std::string::npos) << report;
  EXPECT_NE(loader.find("boot policy"), std::string::npos) << loader;
  // The base board's images are gone.
  EXPECT_EQ(report.find("load OS loader"), std::string::npos);
  EXPECT_EQ(report.find("load chipset driver"), std::string::npos);

  // Every allocation of a boot of this board failed in turn (the volumes' memory among them):
  // every run ends clean (or at the core's halt, when the failure stopped the security driver).
  const scenario::CommandRun sweep =
      scenario::Bootsim("--board " + (dir_ / "board.toml").string() + " --fault-sweep allocations --json");
  ASSERT_EQ(sweep.status, 0) << sweep.out;
  const nlohmann::json result = nlohmann::json::parse(sweep.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << sweep.out;
  for (const auto& campaign : result["campaigns"])
    for (const auto& r : campaign["runs"]) {
      const std::string outcome = r["outcome"];
      EXPECT_TRUE(outcome == "clean" || outcome == "reset" || outcome == "halted (fail-closed)") << r.dump();
    }

  // The PCI devices the bus driver presents: one taken away, one added, one not connected.
  const std::string devices = Report(R"T(
description = "PCI devices"
[[pci_io_devices]]
device_path = "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"
present = false
[[pci_io_devices]]
device_path = "PciRoot(0x0)/Pci(0x1D,0x0)"
device = 0x1D
option_rom = ")T" + app + R"T("
[[pci_io_devices]]
device_path = "PciRoot(0x0)/Pci(0x2,0x0)"
connect = false
)T");
  auto connected = [&](const std::string& path) {
    return devices.find("connect by boot manager\n      path    " + path + "\n") != std::string::npos;
  };
  EXPECT_FALSE(connected("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)")) << devices;
  EXPECT_FALSE(connected("PciRoot(0x0)/Pci(0x2,0x0)")) << devices;
  EXPECT_TRUE(connected("PciRoot(0x0)/Pci(0x1D,0x0)")) << devices;
  EXPECT_TRUE(connected("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)")) << devices;

  // One image dropped by name, the others kept.
  emu::Board board = LoadText("description = \"x\"\n[[images]]\nname = \"OS loader\"\npresent = false\n");
  const emu::SecurityBoardConfig* config = emu::SecurityConfig(board);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->images.size(), emu::SecurityConfig(emu::DefaultBoard())->images.size() - 1);
  for (const auto& image : config->images) EXPECT_NE(image.name, "OS loader");
}

// The Secure Boot mode from the file: the variables the driver reads and the verdicts it gives;
// the repository's audit board says it with these keys and is the board the code's audit base is.
// Block devices and the admission service from a file: the USB stick admitted once nothing is
// refused, a second disk with its own partition table refused by path, connected and measured.
TEST_F(BoardFileDevices, BlockDevicesAndTheAdmissionServiceFromTheFile) {
  const std::string stick = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)";
  const std::string second = "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0xFFFF,0x0)";
  const std::string report = Report(R"T(description = "x"
[admission]
refuse = [")T" + second + R"T("]

[[block_devices]]
device_path = ")T" + second + R"T("
last_block = 0xFFFFF
disk_guid = "5b0e2c11-7a3d-4e6f-9c12-3d4e5f607182"
partitions = [ { guid = "6c1f3d22-8b4e-4f70-8d23-4e5f60718293", first_lba = 2048, last_lba = 0x7FFFF, name = "data" } ]
)T");
  // The stick the board refuses is admitted now; the second disk is refused instead.
  const size_t at = report.find("    [connect controllers] connect by boot manager\n      path    " + stick + "\n");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_EQ(report.compare(report.find("outcome", at), 18, "outcome admitted ("), 0) << report.substr(at, 200);
  const size_t disk = report.find("    [connect controllers] connect by boot manager\n      path    " + second + "\n");
  ASSERT_NE(disk, std::string::npos) << report;
  EXPECT_EQ(report.compare(report.find("outcome", disk), 18, "outcome refused (S"), 0) << report.substr(disk, 200);

  // Every check failing: the board file's status reaches the security driver's connect check.
  const std::string failing = Report("description = \"x\"\n[admission]\nfailure = \"EFI_DEVICE_ERROR\"\n");
  EXPECT_NE(failing.find("decision 1 (refused), Device Error"), std::string::npos) << failing;

  // The stick taken away: nothing is connected at its path.
  const std::string without =
      Report("description = \"x\"\n[[block_devices]]\ndevice_path = \"" + stick + "\"\npresent = false\n");
  EXPECT_EQ(without.find("path    " + stick), std::string::npos) << without;
}

TEST_F(BoardFileDevices, SecureBootModeFromTheFile) {
  emu::Board board = LoadText(
      "description = \"x\"\n[secure_boot]\nsecure_boot = 0\naudit_mode = 1\ndeployed_mode = 0\nsetup_mode = 1\n");
  emu::Platform platform(board);
  platform.Boot();
  emu::VariableStore& vars = platform.GetCore().Variables();
  for (const auto& [name, value] : {std::pair{u"SecureBoot", 0}, std::pair{u"AuditMode", 1},
                                    std::pair{u"DeployedMode", 0}, std::pair{u"SetupMode", 1}}) {
    const auto* v = vars.Find(name, EFI_GLOBAL_VARIABLE);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data, std::vector<uint8_t>{static_cast<uint8_t>(value)});
  }
  // A database the file gives is non-volatile like the rest: the next boot keeps it rather than
  // getting the board's own "db" back.
  {
    emu::Board withDb = LoadText("description = \"x\"\n[secure_boot]\ndb = \"" + kFixtures + "/db-other-ca.esl\"\n");
    emu::Platform twice(withDb);
    twice.Boot();
    const std::vector<uint8_t> first = twice.GetCore().Variables().Find(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID)->data;
    twice.Reboot();
    twice.Boot();
    const auto* db = twice.GetCore().Variables().Find(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->data, first);
    std::ifstream in(kFixtures + "/db-other-ca.esl", std::ios::binary);
    EXPECT_EQ(db->data, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  // The unsigned diagnostics application runs in audit mode.
  const std::string report = Report(
      "description = \"x\"\n[secure_boot]\nsecure_boot = 0\naudit_mode = 1\ndeployed_mode = 0\nsetup_mode = 1\n");
  EXPECT_NE(report.find("Secure Boot: SecureBoot=0 AuditMode=1 DeployedMode=0 SetupMode=1"), std::string::npos)
      << report;
  EXPECT_NE(Request(report, "    [ready to boot] load network driver").find("outcome admitted"), std::string::npos)
      << report;

  emu::Board file;
  ASSERT_TRUE(emu::BoardByName("audit", &file));
  const emu::Board code = emu::AuditBoard();
  EXPECT_EQ(emu::SecurityConfig(file)->secureBoot, emu::SecurityConfig(code)->secureBoot);
  EXPECT_EQ(emu::SecurityConfig(file)->auditMode, emu::SecurityConfig(code)->auditMode);
  EXPECT_FALSE(emu::SecurityConfig(file)->deployedMode.has_value());
  const std::string fromBase = Report("description = \"" + code.description + "\"\nbase = \"audit\"\n");
  std::string fromFile = scenario::Bootsim("--board audit").out;
  // The two differ only in the board's name.
  const std::string name = "Board \"board\"";
  ASSERT_EQ(fromFile.rfind("Board \"audit\"", 0), 0u);
  fromFile.replace(0, std::string("Board \"audit\"").size(), name);
  EXPECT_EQ(fromFile, fromBase);
}

// Every device path the default board uses, printed as the drivers print it, reads back to the
// same bytes; and a text with a fault is refused with the reason.
TEST(DevicePathText, TheBoardsPathsReadBackFromTheirTextAndBadTextIsRefused) {
  const emu::Board board = emu::DefaultBoard();
  const emu::SecurityBoardConfig& config = *emu::SecurityConfig(board);
  std::vector<std::vector<uint8_t>> paths;
  for (const auto& image : config.images) paths.push_back(image.devicePath);
  for (const auto& volume : config.volumes)
    if (!volume.devicePath.empty()) paths.push_back(volume.devicePath);
  for (const auto& device : config.pciDevices) paths.push_back(device.device.devicePath);
  paths.push_back(emu::DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).Bytes());
  paths.push_back(emu::DevicePathBuilder().PciRoot(0).Pci(0x1F, 6).Mac({0, 0x1B, 0x21, 1, 2, 3}, 1).Bytes());
  paths.push_back(emu::DevicePathBuilder().MediaVendor(EFI_GLOBAL_VARIABLE, {1, 2, 0xAB}).Bytes());
  for (const auto& bytes : paths) {
    const std::string text = emu::DevicePathText(bytes);
    SCOPED_TRACE(text);
    std::vector<uint8_t> parsed;
    std::string error;
    ASSERT_TRUE(emu::ParseDevicePathText(text, &parsed, &error)) << error;
    EXPECT_EQ(parsed, bytes);
  }
  for (const char* bad : {"", "PciRoot(0x0)/", "Pci(0x20,0x0)", "Pci(0x1,0x8)", "Pci(1)", "Ata(0x0)", "Fv(not-a-guid)",
                          "HD(1,MBR,0x1234,0x800,0x100)", "Offset(0x10,0x1)", "Pci(0x1,0x0", "MAC(0g,0x1)",
                          "USB(0x100,0x0)", "PciRoot(0x100000000)", "EFI\\x.efi"}) {
    SCOPED_TRACE(bad);
    std::vector<uint8_t> parsed;
    std::string error;
    EXPECT_FALSE(emu::ParseDevicePathText(bad, &parsed, &error));
    EXPECT_FALSE(error.empty());
  }
}

// Every kind of bad value of these sections: refused with its line and key, nothing applied.
TEST_F(BoardFileDevices, ABadValueIsRefusedWithItsLineAndKey) {
  Write("app.efi", "MZ");
  const scenario::RefusedFile rows[] = {
      {"block device without a path", "[[block_devices]]\nremovable = true\n", 1, "block_devices[0].device_path",
       "missing"},
      {"block size not a power of two",
       "[[block_devices]]\ndevice_path = \"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0xFFFF,0x0)\"\nblock_size = 1000\n", 3,
       "block_devices[0].block_size", "power of two"},
      {"partition over the backup table",
       "[[block_devices]]\ndevice_path = \"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0xFFFF,0x0)\"\nlast_block = 1000\n"
       "disk_guid = \"5b0e2c11-7a3d-4e6f-9c12-3d4e5f607182\"\n"
       "partitions = [ { guid = \"6c1f3d22-8b4e-4f70-8d23-4e5f60718293\", first_lba = 34, last_lba = 990 } ]\n",
       5, "block_devices[0].partitions[0].last_lba", "between the table"},
      {"a refused path that is none", "[admission]\nrefuse = [\"Nowhere(1)\"]\n", 2, "admission.refuse",
       "not a device path"},
      {"bus out of range", "[[pci_functions]]\nbus = 256\ndevice = 1\n", 2, "pci_functions[0].bus",
       "must be from 0 to 255"},
      {"device out of range", "[[pci_functions]]\ndevice = 32\n", 2, "pci_functions[0].device", "must be from 0 to 31"},
      {"function out of range", "[[pci_functions]]\ndevice = 1\nfunction = 8\n", 3, "pci_functions[0].function",
       "must be from 0 to 7"},
      {"segment out of range", "[[pci_functions]]\nsegment = 2\ndevice = 1\n", 2, "pci_functions[0].segment",
       "must be from 0 to 1"},
      {"no device", "[[pci_functions]]\nbus = 1\n", 1, "pci_functions[0].device", "missing"},
      {"no vendor", "[[pci_functions]]\ndevice = 1\ndevice_id = 1\n", 1, "pci_functions[0].vendor_id", "missing"},
      {"offset past 4096",
       "[[pci_functions]]\ndevice = 1\nvendor_id = 1\ndevice_id = 1\nregisters = [ { offset = 4096, value = 1 } ]\n", 5,
       "pci_functions[0].registers[0].offset", "must be from 0 to 4095"},
      {"register ending past 4096",
       "[[pci_functions]]\ndevice = 1\nvendor_id = 1\ndevice_id = 1\nregisters = [ { offset = 4094, value = 1 } ]\n", 5,
       "pci_functions[0].registers[0].offset", "past the 4096 bytes"},
      {"width 3",
       "[[pci_functions]]\ndevice = 1\nvendor_id = 1\ndevice_id = 1\nregisters = [ { offset = 0x40, width = 3, value = 1 } ]\n",
       5, "pci_functions[0].registers[0].width", "must be 1, 2 or 4"},
      {"value too wide",
       "[[pci_functions]]\ndevice = 1\nvendor_id = 1\ndevice_id = 1\nregisters = [ { offset = 0x40, width = 1, value = 0x100 } ]\n",
       5, "pci_functions[0].registers[0].value", "too wide for 1 byte"},
      {"block past 4096",
       "[[pci_functions]]\ndevice = 1\nvendor_id = 1\ndevice_id = 1\nblocks = [ { offset = 4095, hex = \"0102\" } ]\n",
       5, "pci_functions[0].blocks[0].hex", "past the 4096 bytes"},
      {"two entries for one function",
       "[[pci_functions]]\ndevice = 2\npresent = false\n[[pci_functions]]\ndevice = 2\nfunction = 0\npresent = false\n",
       5, "pci_functions[1].device", "a second entry for the function at 0:0:2.0"},
      {"registers of an absent function", "[[pci_functions]]\ndevice = 2\npresent = false\nvendor_id = 1\n", 4,
       "pci_functions[0].vendor_id", "not present"},
      {"volume without a name", "[[volumes]]\ntrusted = true\n", 1, "volumes[0].name", "missing"},
      {"volume base not page-aligned", "[[volumes]]\nname = \"11111111-2222-3333-4444-555555555555\"\nbase = 0x1001\n",
       3, "volumes[0].base", "multiple of 4096"},
      {"unknown parent",
       "[[volumes]]\nname = \"11111111-2222-3333-4444-555555555555\"\nparent = \"11111111-2222-3333-4444-666666666666\"\n",
       3, "volumes[0].parent", "no volume 11111111-2222-3333-4444-666666666666 before this one"},
      {"removing a parent", "[[volumes]]\nname = \"4d37da42-3a0c-4eda-b9eb-bc0e1db4713b\"\npresent = false\n", 3,
       "volumes[0].present", "the parent of volume 5c60f367"},
      {"removing what is not there", "[[volumes]]\nname = \"11111111-2222-3333-4444-555555555555\"\npresent = false\n",
       2, "volumes[0].name", "the base board has no volume"},
      {"bad volume device path",
       "[[volumes]]\nname = \"11111111-2222-3333-4444-555555555555\"\ndevice_path = \"Fv(x)\"\n", 3,
       "volumes[0].device_path", "not a device path: Fv: needs one GUID"},
      {"PCI device not on the base board",
       "[[pci_io_devices]]\ndevice_path = \"PciRoot(0x0)/Pci(0x9,0x0)\"\npresent = false\n", 2,
       "pci_io_devices[0].device_path", "no PCI device at this path"},
      {"option ROM missing",
       "[[pci_io_devices]]\ndevice_path = \"PciRoot(0x0)/Pci(0x9,0x0)\"\noption_rom = \"rom.bin\"\n", 3,
       "pci_io_devices[0].option_rom", "cannot read file"},
      {"image without a file",
       "[[images]]\nname = \"x\"\nphase = \"end of DXE\"\ndevice_path = \"Fv(11111111-2222-3333-4444-555555555555)\"\n",
       1, "images[0].file", "missing"},
      {"image file missing",
       "[[images]]\nname = \"x\"\nphase = \"end of DXE\"\ndevice_path = \"Fv(11111111-2222-3333-4444-555555555555)\"\nfile = \"nope.efi\"\n",
       5, "images[0].file", "cannot read file"},
      {"bad image device path",
       "[[images]]\nname = \"x\"\nphase = \"end of DXE\"\ndevice_path = \"PciRoot(0x0)/Floppy(0x0)\"\nfile = \"app.efi\"\n",
       4, "images[0].device_path", "unknown node kind \"Floppy\""},
      {"image at exit",
       "[[images]]\nname = \"x\"\nphase = \"ExitBootServices\"\ndevice_path = \"\\\\x.efi\"\nfile = \"app.efi\"\n", 3,
       "images[0].phase", "from \"end of DXE\" to \"ready to boot\""},
      {"removing an image not loaded", "[[images]]\nname = \"nothing\"\npresent = false\n", 2, "images[0].name",
       "loads no image \"nothing\""},
      {"secure boot out of range", "[secure_boot]\nsecure_boot = 2\n", 2, "secure_boot.secure_boot",
       "must be from 0 to 1"},
      {"audit mode wrong type", "[secure_boot]\naudit_mode = true\n", 2, "secure_boot.audit_mode",
       "must be an integer"},
  };
  emu::Board audit = emu::AuditBoard();
  const size_t images = emu::SecurityConfig(audit)->images.size();
  for (scenario::RefusedFile row : rows) {
    ++row.line;  // below the description line
    scenario::ExpectRefused(
        Write("bad.toml", std::string("description = \"x\"\n") + row.text), row,
        [images](emu::Board& board) { EXPECT_EQ(emu::SecurityConfig(board)->images.size(), images); });
  }
  // As a user sees it: exit status 2 before any boot, the file, line and key on standard error.
  const auto missing = std::find_if(std::begin(rows), std::end(rows), [](const scenario::RefusedFile& r) {
    return std::string(r.key) == "images[0].file" && std::string(r.message) == "cannot read file";
  });
  ASSERT_NE(missing, std::end(rows));
  const std::string path = Write("bad.toml", std::string("description = \"x\"\n") + missing->text);
  const scenario::CommandRun run =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --board " + path + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "bootsim: " + path + ":6: images[0].file: cannot read file \"" + (dir_ / "nope.efi").string() + "\"\n");
}

}  // namespace
