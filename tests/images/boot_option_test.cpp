// A boot option that is an EFI application nobody here links into the platform: the boot manager
// loads it through LoadImage (asking the security protocols), starts it in the CPU emulator, and
// the application prints on the console and leaves through Exit or by returning.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/boot/board.h"
#include "platform/boot/boot_manager.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/pe_runtime/image_loader.h"
#include "platform/pe_runtime/image_runtime.h"
#include "platform/text/status_text.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/text_output.h"

#ifndef DXE_FIRMWARE_DIR
#define DXE_FIRMWARE_DIR DXE_SOURCE_DIR "/build/firmware"
#endif

namespace {

using namespace emu;

std::vector<uint8_t> BootApp() {
  std::ifstream in(std::string(DXE_FIRMWARE_DIR) + "/test-apps/BootApp.efi", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> OptionPath() {
  return DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes();
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

struct Booted {
  std::unique_ptr<Platform> platform;
  std::shared_ptr<BootManagerLog> log = std::make_shared<BootManagerLog>();
  std::string console;
};

// The board with the application as its boot option, started after ready to boot.
Booted BootWith(Board board, std::vector<uint8_t> file, std::u16string options, DriverKind kind = DriverKind::kImages) {
  Booted b;
  board.stepsAfter[Phase::ReadyToBoot].push_back(
      BootOptionStep(b.log, BootOption{"boot application", OptionPath(), std::move(file), std::move(options)}));
  // The console leaves the system table at ExitBootServices: read it before.
  std::string* console = &b.console;
  board.stepsAfter[Phase::ReadyToBoot].push_back([console](Platform& platform) {
    if (const TextOutput* out = ConsoleTextOutput(platform.GetCore())) *console = Narrow(out->Written());
  });
  b.platform = std::make_unique<Platform>(std::move(board), kind);
  b.platform->Boot();
  return b;
}

class BootOption : public testing::Test {
 protected:
  void SetUp() override {
    app_ = BootApp();
    ASSERT_FALSE(app_.empty()) << "build the firmware preset first: " << DXE_FIRMWARE_DIR;
  }
  std::vector<uint8_t> app_;
};

struct RunCase {
  const char* name;
  std::u16string options;
  EFI_STATUS status;
  bool exited;
  const char* exitData;
  std::vector<const char*> said, notSaid;
};

TEST_F(BootOption, TheApplicationRunsAndLeavesByExitOrByReturning) {
  const RunCase cases[] = {
      {"Exit from the entry point",
       u"",
       EFI_SUCCESS,
       true,
       "boot application: exit data",
       {"boot application: started", "boot application: exiting"},
       {"Exit returned"}},
      {"Exit two calls down",
       u"exit-deep",
       2,
       true,
       "boot application: exit data",
       {"exit from below the entry point"},
       {"Exit returned", "still running after Exit"}},
      {"return from the entry point", u"return", EFI_ABORTED, false, "", {"boot application: returning"}, {}},
      {"a protocol the board lacks",
       u"missing",
       EFI_NOT_FOUND,
       false,
       "",
       {"LocateProtocol answered 0x800000000000000E"},
       {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Booted b = BootWith(AuditBoard(), app_, c.options);
    ASSERT_EQ(b.log->runs.size(), 1u);
    const BootOptionRun& run = b.log->runs[0];
    EXPECT_EQ(run.loadStatus, EFI_SUCCESS) << StatusText(run.loadStatus);
    EXPECT_EQ(run.startStatus, c.status) << StatusText(run.startStatus);
    EXPECT_EQ(Narrow(run.exitData), c.exitData);
    for (const char* text : c.said) EXPECT_NE(b.console.find(text), std::string::npos) << text << "\n" << b.console;
    for (const char* text : c.notSaid) EXPECT_EQ(b.console.find(text), std::string::npos) << text;
    const ImageLoader* loader = b.platform->Loader();
    ASSERT_NE(loader, nullptr);
    ASSERT_EQ(loader->Starts().size(), 1u);
    EXPECT_EQ(loader->Starts()[0].name, "BOOTX64");
    EXPECT_EQ(loader->Starts()[0].caller, "boot manager");
    EXPECT_EQ(loader->Starts()[0].exited, c.exited);
    EXPECT_TRUE(loader->Starts()[0].unloaded) << "an application is unloaded when its run ends";
    // The boot goes on to ExitBootServices and the virtual-address change after the option.
    EXPECT_TRUE(b.platform->HasRun(Phase::VirtualAddressChange));
    EXPECT_FALSE(b.platform->Halted());
    for (const ServiceFault& f : b.platform->GetCore().Faults())
      EXPECT_NE(f.agent, "BOOTX64") << f.service << ": " << f.detail;
  }
}

TEST_F(BootOption, TheApplicationsServiceCallsAreCreditedToIt) {
  Booted b = BootWith(AuditBoard(), app_, u"");
  ASSERT_EQ(b.log->runs.size(), 1u);
  bool entryRun = false;
  for (const RunRecord& r : b.platform->Runs())
    if (r.run.kind == RunKind::kEntry && r.run.agent == "BOOTX64") entryRun = true;
  EXPECT_TRUE(entryRun) << "the application's entry is a run of its own on the timeline";
}

TEST_F(BootOption, SecureBootRefusesTheUnsignedApplicationBeforeAnyOfItRuns) {
  Booted b = BootWith(DefaultBoard(), app_, u"");
  ASSERT_EQ(b.log->runs.size(), 1u);
  const BootOptionRun& run = b.log->runs[0];
  EXPECT_TRUE(run.loadStatus == EFI_SECURITY_VIOLATION || run.loadStatus == EFI_ACCESS_DENIED)
      << StatusText(run.loadStatus);
  EXPECT_EQ(run.startStatus, EFI_NOT_STARTED);
  EXPECT_EQ(b.console.find("boot application"), std::string::npos) << b.console;
  const ImageLoader* loader = b.platform->Loader();
  ASSERT_NE(loader, nullptr);
  ASSERT_EQ(loader->Loads().size(), 1u);
  EXPECT_EQ(loader->Loads()[0].securityStatus, run.loadStatus);
  EXPECT_TRUE(loader->Starts().empty());
}

// The first relocation entry of the application, by file offset (its .reloc section's raw data).
size_t FirstRelocationEntry(const std::vector<uint8_t>& file) {
  const uint32_t pe = file[0x3C] | (file[0x3D] << 8);
  const uint16_t sections = file[pe + 6] | (file[pe + 7] << 8);
  const uint16_t optionalSize = file[pe + 20] | (file[pe + 21] << 8);
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t header = pe + 24 + optionalSize + 40u * i;
    if (std::string(reinterpret_cast<const char*>(&file[header]), 6) != ".reloc") continue;
    const uint32_t raw = file[header + 20] | (file[header + 21] << 8) | (file[header + 22] << 16) |
                         (static_cast<uint32_t>(file[header + 23]) << 24);
    return raw + 8;  // past the block's page address and size
  }
  return 0;
}

TEST_F(BootOption, FilesThatAreNoRunnableImageAreRefusedWithTheReason) {
  std::vector<uint8_t> notPe(512, 0x90);
  std::vector<uint8_t> otherSubsystem = app_;
  // The subsystem field sits 68 bytes into the optional header.
  const uint32_t peOffset = otherSubsystem[0x3C] | (otherSubsystem[0x3D] << 8);
  otherSubsystem[peOffset + 24 + 68] = 3;  // the Windows console subsystem
  std::vector<uint8_t> highLow = app_;
  const size_t entry = FirstRelocationEntry(highLow);
  ASSERT_NE(entry, 0u) << "the application has base relocations";
  highLow[entry + 1] = static_cast<uint8_t>((highLow[entry + 1] & 0x0F) | 0x30);  // type 3, HIGHLOW
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    EFI_STATUS status;
    const char* reason;
  } cases[] = {
      // The security driver answers for a file that is no image at all before the loader looks.
      {"no PE image", notPe, EFI_UNSUPPORTED, "refused by the security protocols"},
      {"no EFI subsystem", otherSubsystem, EFI_UNSUPPORTED, "subsystem 3 is no EFI image"},
      {"a relocation type of 32-bit images", highLow, EFI_LOAD_ERROR,
       "unsupported relocation type 3 (only DIR64 and ABSOLUTE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Booted b = BootWith(AuditBoard(), c.file, u"");
    ASSERT_EQ(b.log->runs.size(), 1u);
    EXPECT_EQ(b.log->runs[0].loadStatus, c.status) << StatusText(b.log->runs[0].loadStatus);
    ASSERT_EQ(b.platform->Loader()->Loads().size(), 1u);
    EXPECT_EQ(b.platform->Loader()->Loads()[0].refusal, c.reason);
  }
}

TEST_F(BootOption, WithTheDriversAsModulesTheOptionIsNotRunAndTheLogSaysWhy) {
  Booted b = BootWith(AuditBoard(), app_, u"", DriverKind::kModules);
  ASSERT_EQ(b.log->runs.size(), 1u);
  EXPECT_NE(b.log->runs[0].notRun.find("host modules"), std::string::npos);
  EXPECT_EQ(b.log->runs[0].loadStatus, EFI_NOT_STARTED);
}

}  // namespace
