// Debian's systemd-boot as the boot option of boards/systemd-boot/systemd-boot.toml, with the board's fixtures
// made at test time by its script (systemd-boot signed by sbsign with the board's test key, the
// boot application as three kernels: unsigned (the default entry), signed, signed with its
// digest in dbx). The boot manager starts systemd-boot from the removable-media path under
// Secure Boot; its menu is on the console; keys typed there pick the entry; the kernel it loads
// goes through the security driver like every other image. Skipped, saying why, where a package is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/boards/board_file.h"
#include "platform/boot/board.h"
#include "platform/boot/platform.h"
#include "platform/pe_runtime/image_loader.h"
#include "platform/report/boot_report.h"
#include "platform/text/status_text.h"
#include "tests/scenario/command_run.h"

#ifndef DXE_FIRMWARE_DIR
#define DXE_FIRMWARE_DIR DXE_SOURCE_DIR "/build/firmware"
#endif

namespace {

using namespace emu;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLoader = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi";

class SystemdBoot : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kLoader)) {
      skip_ = "systemd-boot-efi is not installed (scripts/setup installs it)";
      return;
    }
    if (scenario::RunCommand(
            "command -v sbsign && command -v hash-to-efi-sig-list && command -v cert-to-efi-sig-list && "
            "command -v openssl")
            .status != 0) {
      skip_ = "sbsigntool or efitools is not installed (scripts/setup installs them)";
      return;
    }
    dir_ = fs::path(testing::TempDir()) / ("systemd-boot-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The board and its directory as the tree keeps them; the script makes the rest beside them.
    const fs::path boards = fs::path(DXE_SOURCE_DIR) / "boards";
    fs::create_directories(dir_ / "systemd-boot" / "esp");
    for (const char* f : {"systemd-boot.toml", "make_fixtures.sh"})
      fs::copy_file(boards / "systemd-boot" / f, dir_ / "systemd-boot" / f);
    fs::copy(boards / "systemd-boot" / "esp" / "loader", dir_ / "systemd-boot" / "esp" / "loader",
             fs::copy_options::recursive);
    const scenario::CommandRun made =
        scenario::RunCommand((dir_ / "systemd-boot" / "make_fixtures.sh").string() + " " + DXE_FIRMWARE_DIR + " 2>&1");
    if (made.status != 0) failure_ = "make_fixtures.sh failed: " + made.out;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // Boots the board, or a board based on it with `extra`, on the images.
  json Boot(const std::string& extra = "") {
    fs::path file = dir_ / "systemd-boot" / "systemd-boot.toml";
    if (!extra.empty()) {
      file = dir_ / "systemd-boot" / "variant.toml";
      std::ofstream(file) << "base = \"systemd-boot\"\ndescription = \"a variant\"\n" << extra;
    }
    Board board;
    BoardFileError error;
    EXPECT_TRUE(LoadBoardFile(file.string(), &board, &error)) << error.Text();
    platform_ = std::make_unique<Platform>(std::move(board), DriverKind::kImages);
    platform_->Boot();
    report_ = BuildBootReport(*platform_);
    text_ = RenderBootReport(report_, platform_->GetBoard());
    return report_["sections"]["boot_manager"];
  }

  // The load of the file named `suffix` by systemd-boot, or null.
  const json* LoadOf(const json& section, const std::string& suffix) {
    for (const json& i : section["images"])
      if (i["device_path"].get<std::string>().ends_with(suffix)) return &i;
    return nullptr;
  }

  static inline fs::path dir_;
  static inline std::string skip_, failure_;
  std::unique_ptr<Platform> platform_;
  json report_;
  std::string text_;
};

// The line of the report's text that holds `what`, empty when none does.
std::string LineWith(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return "";
  const size_t begin = text.rfind('\n', at) + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

TEST_F(SystemdBoot, AdmittedByDbItShowsItsMenuAndRefusesTheUnsignedDefaultEntry) {
  const json s = Boot();
  ASSERT_EQ(s["options"].size(), 1u) << s.dump(1);
  const json& option = s["options"][0];
  EXPECT_EQ(option["source"], std::string("removable media"));
  EXPECT_EQ(option["load"], StatusText(EFI_SUCCESS));
  const json* loader = LoadOf(s, "\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_NE(loader, nullptr) << s.dump(1);
  EXPECT_EQ((*loader)["security"], StatusText(EFI_SUCCESS));
  EXPECT_EQ((*loader)["subsystem"], 10);
  EXPECT_NE(LineWith(text_, "\\EFI\\BOOT\\BOOTX64.EFI: Success").find("TPM PCR 4 EV_EFI_BOOT_SERVICES_APPLICATION"),
            std::string::npos)
      << "systemd-boot measured as a boot application";
  const std::string console = option["console"];
  for (const char* title : {"Kernel signed under db", "Kernel unsigned", "Kernel signed, its digest in dbx"})
    EXPECT_NE(console.find(title), std::string::npos) << title << "\n" << console;
  // The default entry: loaded by systemd-boot through LoadImage, refused by the security driver,
  // reported by systemd-boot; it returns and the boot goes on.
  const json* kernel = LoadOf(s, "\\kernel-unsigned.efi");
  ASSERT_NE(kernel, nullptr) << s.dump(1);
  EXPECT_EQ((*kernel)["caller"], std::string("BOOTX64"));
  EXPECT_NE((*kernel)["status"], StatusText(EFI_SUCCESS));
  EXPECT_NE(console.find("Error loading \\kernel-unsigned.efi"), std::string::npos) << console;
  EXPECT_EQ(console.find("boot application: started"), std::string::npos) << console;
  EXPECT_EQ(s["outcome"], std::string("no boot option booted"));
  EXPECT_FALSE(platform_->Halted());
  EXPECT_TRUE(platform_->HasRun(Phase::VirtualAddressChange));
  // What systemd-boot asked for that the board lacks is named, and it went on without it.
  EXPECT_NE(text_.find("BOOTX64 asked for EFI_DEVICE_PATH_TO_TEXT_PROTOCOL"), std::string::npos) << text_;
}

TEST_F(SystemdBoot, KeysPickAnEntryAndADbxKernelIsSystemdBootsOwnError) {
  struct Case {
    const char* name;
    std::string extra;
    const char* file;
    bool admitted;
  } cases[] = {
      // Admitted, it runs and returns; systemd-boot then waits at its menu for a key that never
      // comes, until the machine calls the boot halted.
      {"signed", "[console]\nkeys = \"<Down>\\r\"\n", "\\kernel-signed.efi", true},
      {"signed, its digest in dbx", "[console]\nkeys = \"<Down><Down>\\r\"\n[secure_boot]\ndbx = \"dbx.esl\"\n",
       "\\kernel-banned.efi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json s = Boot(c.extra);
    ASSERT_EQ(s["options"].size(), 1u) << s.dump(1);
    const json* kernel = LoadOf(s, c.file);
    ASSERT_NE(kernel, nullptr) << s.dump(1);
    const std::string console = s["options"][0]["console"];
    if (c.admitted) {
      EXPECT_EQ((*kernel)["status"], StatusText(EFI_SUCCESS));
      EXPECT_NE(console.find("boot application: started"), std::string::npos) << console;
      EXPECT_NE(LineWith(text_, std::string(c.file) + ": Success").find("TPM PCR 4"), std::string::npos);
    } else {
      EXPECT_NE((*kernel)["status"], StatusText(EFI_SUCCESS));
      EXPECT_EQ(console.find("boot application: started"), std::string::npos) << console;
      EXPECT_NE(console.find(std::string("Error loading ") + c.file), std::string::npos) << console;
    }
  }
}

TEST_F(SystemdBoot, UnsignedSystemdBootIsRefusedBeforeAnyOfItRuns) {
  fs::create_directories(dir_ / "unsigned-esp" / "EFI" / "BOOT");
  fs::copy_file(dir_ / "systemd-boot" / "systemd-bootx64-unsigned.efi",
                dir_ / "unsigned-esp" / "EFI" / "BOOT" / "BOOTX64.EFI", fs::copy_options::overwrite_existing);
  const json s = Boot(
      "[[block_devices]]\ndevice_path = 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/"
      "HD(1,GPT,1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6,0x800,0x3FF800)'\nesp = \"../unsigned-esp\"\n");
  ASSERT_EQ(s["options"].size(), 1u) << s.dump(1);
  EXPECT_NE(s["options"][0]["load"], StatusText(EFI_SUCCESS));
  EXPECT_EQ(s["options"][0]["console"], std::string(""));
  EXPECT_EQ(s["outcome"], std::string("no boot option booted"));
  EXPECT_EQ(s["images"].size(), 1u) << "systemd-boot loaded nothing";
}

// A loader that ends the boot itself is reported with what it showed: on an ESP whose entries name
// no files, systemd-boot offers only its reboot into the firmware's setup, counts down, and resets
// the board; the boot manager's log has the option started and never returned, with the menu.
TEST_F(SystemdBoot, ALoaderThatResetsTheBoardIsLoggedWithItsConsole) {
  const fs::path esp = dir_ / "empty-esp";
  fs::create_directories(esp / "EFI" / "BOOT");
  fs::create_directories(esp / "loader" / "entries");
  fs::copy_file(dir_ / "systemd-boot" / "esp" / "EFI" / "BOOT" / "BOOTX64.EFI", esp / "EFI" / "BOOT" / "BOOTX64.EFI",
                fs::copy_options::overwrite_existing);
  std::ofstream(esp / "loader" / "loader.conf") << "timeout 1\n";
  std::ofstream(esp / "loader" / "entries" / "gone.conf") << "title Gone\nlinux /no-such-kernel.efi\n";
  const json s = Boot(
      "[[block_devices]]\ndevice_path = 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/"
      "HD(1,GPT,1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6,0x800,0x3FF800)'\nesp = \"../empty-esp\"\n");
  ASSERT_EQ(s["options"].size(), 1u) << s.dump(1);
  const json& option = s["options"][0];
  EXPECT_TRUE(option["started"].get<bool>());
  EXPECT_FALSE(option["returned"].get<bool>());
  EXPECT_NE(option["console"].get<std::string>().find("Reboot Into Firmware Interface"), std::string::npos)
      << option["console"];
  EXPECT_NE(text_.find("StartImage did not return (the boot ended inside the image)"), std::string::npos) << text_;
  EXPECT_FALSE(platform_->HasRun(Phase::ExitBootServices));
}

}  // namespace
