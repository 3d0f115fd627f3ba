// The shipped images booted in the CPU emulator against the modules: the same report for every
// board, and faults that only an image has (a bad instruction, a relocation left unapplied, a
// damaged file) reported with the image and the offset in it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/pe_runtime/emulator_library.h"
#include "platform/pe_runtime/image_runtime.h"
#include "platform/report/boot_report.h"
#include "support/uefi/pe_coff.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_samples.h"

namespace {

namespace fs = std::filesystem;
using scenario::CommandRun;
using scenario::RunCommand;

const std::string kBootsim = std::string(DXE_BUILD_DIR) + "/bootsim";
const fs::path kImages = fs::path(DXE_SOURCE_DIR) / "build" / "firmware";

// The simulator with the modules (whatever the environment asks for) and with images.
CommandRun BootModules(const std::string& args) {
  return RunCommand("env -u DXE_DRIVER_KIND " + kBootsim + " " + args + " 2>/dev/null");
}
CommandRun BootImages(const std::string& args) { return RunCommand(kBootsim + " --images " + args + " 2>&1"); }

// Addresses inside the image region depend on where each image sits; nothing else may differ.
std::string WithoutImageAddresses(const std::string& report) {
  static const std::regex kImageAddress("0x2[01][0-9A-Fa-f]{6}\\b");
  return std::regex_replace(report, kImageAddress, "<image address>");
}

// The call sites of findings without their functions: each build inlines its own way (the images
// are built for size, the modules with or without the sanitizers), so the chain of callers the
// site names may differ while the finding is the same.
std::string WithoutCallSites(const std::string& report) {
  static const std::regex kCallSite("call site: [^\n]*");
  return std::regex_replace(report, kCallSite, "call site: <functions>");
}

// The report without its "drivers: ..." line, the one line that names what ran.
std::string WithoutDriversLine(const std::string& report) {
  static const std::regex kDriversLine("\ndrivers: [^\n]*\n");
  return std::regex_replace(report, kDriversLine, "\n");
}

void WithoutDriverAddresses(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto& [key, value] : j.items()) {
      if (key == "procedure" || key == "argument")
        value = "<driver address>";
      else if (key == "site" && value.is_string())
        value = "<functions>";
      else
        WithoutDriverAddresses(value);
    }
  } else if (j.is_array()) {
    for (auto& value : j) WithoutDriverAddresses(value);
  }
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
T* At(std::vector<uint8_t>& bytes, size_t offset) {
  return reinterpret_cast<T*>(bytes.data() + offset);
}
IMAGE_NT_HEADERS64* Headers(std::vector<uint8_t>& file) {
  return At<IMAGE_NT_HEADERS64>(file, At<IMAGE_DOS_HEADER>(file, 0)->e_lfanew);
}
// File offset of an RVA inside a section.
size_t FileOffset(std::vector<uint8_t>& file, uint32_t rva) {
  IMAGE_NT_HEADERS64* nt = Headers(file);
  auto* sections = reinterpret_cast<IMAGE_SECTION_HEADER*>(reinterpret_cast<uint8_t*>(&nt->OptionalHeader) +
                                                           nt->FileHeader.SizeOfOptionalHeader);
  for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i)
    if (rva >= sections[i].VirtualAddress && rva < sections[i].VirtualAddress + sections[i].SizeOfRawData)
      return sections[i].PointerToRawData + (rva - sections[i].VirtualAddress);
  return 0;
}

// A copy of the firmware build's images and maps in which one image is changed.
fs::path ImagesWith(const std::string& name, const std::string& driver,
                    const std::function<void(std::vector<uint8_t>&)>& change) {
  const fs::path dir = fs::path(testing::TempDir()) / ("images-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(kImages))
    if (entry.path().extension() == ".efi" || entry.path().extension() == ".map")
      fs::copy_file(entry.path(), dir / entry.path().filename());
  std::vector<uint8_t> file = ReadBytes(dir / (driver + ".efi"));
  change(file);
  WriteBytes(dir / (driver + ".efi"), file);
  return dir;
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

class ImageMode : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kImages / "KavrelBootDxe.efi")) GTEST_SKIP() << "the firmware build has not run";
  }
};

TEST_F(ImageMode, EveryBoardGivesTheSameReportAsTheModules) {
  for (const std::string& board : emu::BoardNames()) {
    const CommandRun modules = BootModules("--board " + board);
    const CommandRun images = RunCommand(kBootsim + " --images --board " + board + " 2>/dev/null");
    EXPECT_EQ(images.status, modules.status) << board;
    // The line under the head says what ran, and from where; nothing else may differ.
    EXPECT_NE(images.out.find("\ndrivers: the PE32+ images (.efi) of " + kImages.string() + ", in the CPU emulator\n"),
              std::string::npos)
        << board;
    EXPECT_NE(modules.out.find("\ndrivers: the host modules (.so) of "), std::string::npos) << board;
    EXPECT_EQ(WithoutCallSites(WithoutImageAddresses(WithoutDriversLine(images.out))),
              WithoutCallSites(WithoutImageAddresses(WithoutDriversLine(modules.out))))
        << board;
    // The JSON report also holds the code and stack addresses a driver passed to the MP
    // services: where the driver sits in either kind.
    nlohmann::json modulesJson = nlohmann::json::parse(BootModules("--json --board " + board).out)["boots"][0];
    nlohmann::json imagesJson = nlohmann::json::parse(
        RunCommand(kBootsim + " --images --json --board " + board + " 2>/dev/null").out)["boots"][0];
    WithoutDriverAddresses(modulesJson);
    WithoutDriverAddresses(imagesJson);
    EXPECT_EQ(imagesJson["drivers_from"], (nlohmann::json{{"kind", "images"}, {"directory", kImages.string()}}))
        << board;
    EXPECT_EQ(modulesJson["drivers_from"]["kind"], "modules") << board;
    imagesJson.erase("drivers_from");
    modulesJson.erase("drivers_from");
    EXPECT_EQ(imagesJson.dump(1), modulesJson.dump(1)) << board;
  }
}

emu::Board DefaultBoard() {
  // A board of its own for every platform: a board's steps keep what they saw.
  emu::Board board;
  EXPECT_TRUE(emu::BoardByName("default", &board));
  return board;
}

TEST_F(ImageMode, ABootOfTheSameImagesTakesOverTheTranslationsAndReportsTheSame) {
  nlohmann::json first;
  {
    emu::Platform platform(DefaultBoard(), emu::DriverKind::kImages);
    platform.Boot();
    first = scenario::Report(platform);
    ASSERT_NE(platform.Runtime(), nullptr);
  }
  emu::Platform platform(DefaultBoard(), emu::DriverKind::kImages);
  platform.Boot();
  EXPECT_EQ(platform.Runtime()->Counted().reusedImages, 3u);
  const nlohmann::json second = scenario::Report(platform);
  EXPECT_EQ(second, first) << nlohmann::json::diff(first, second).dump(1);
  // A reboot of the platform loads the same images at the same places again.
  platform.Reboot();
  platform.Boot();
  EXPECT_EQ(platform.Runtime()->Counted().reusedImages, 3u);
  EXPECT_FALSE(platform.Halted());
}

TEST_F(ImageMode, AChangedImageIsHookedAndTranslatedAfresh) {
  { emu::Platform(DefaultBoard(), emu::DriverKind::kImages).Boot(); }
  // The breakpoint at the entry of the changed image is met, not the translation of the old one.
  const fs::path dir = ImagesWith("changed-after-a-boot", "ImageSecurityDxe", [](std::vector<uint8_t>& file) {
    const uint32_t entry = Headers(file)->OptionalHeader.AddressOfEntryPoint;
    file[FileOffset(file, entry)] = 0xCC;
  });
  emu::ImageRuntime::SetCrashHandler([](const std::string& description) {
    std::fprintf(stderr, "crashed: %s\n", description.c_str());
    std::_Exit(3);
  });
  EXPECT_EXIT(
      {
        emu::Platform platform(DefaultBoard(), emu::DriverKind::kImages, dir.string());
        platform.Boot();
      },
      testing::ExitedWithCode(3),
      "crashed: processor exception 3 .* at ImageSecurityDxe.efi\\+0x[0-9a-f]+ \\(EntryPoint\\+0x0\\)");
  emu::ImageRuntime::SetCrashHandler(nullptr);
  fs::remove_all(dir);
}

TEST_F(ImageMode, HelpNamesTheImagesOption) {
  const CommandRun run = RunCommand(kBootsim + " --help");
  EXPECT_NE(run.out.find("--images [DIR]"), std::string::npos);
  EXPECT_EQ(RunCommand(kBootsim + " --images --modules /tmp 2>/dev/null").status, 2);
}

// Faults only the image has: each is reported as a crash inside the image, with its offset.
struct PlantedFault {
  const char* name;
  const char* driver;
  std::function<std::string(std::vector<uint8_t>&)> plant;  // changes the file; returns what the report says
};

TEST_F(ImageMode, AFaultOnlyTheImageHasIsReportedWithTheImageOffset) {
  const PlantedFault kCases[] = {
      {"entry-reads-address-0", "KavrelBootDxe",
       [](std::vector<uint8_t>& file) {
         // mov rax, [0]: the entry's first instruction reads address 0.
         const uint32_t entry = Headers(file)->OptionalHeader.AddressOfEntryPoint;
         const uint8_t load[] = {0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
         std::memcpy(file.data() + FileOffset(file, entry), load, sizeof load);
         return "read of 8 bytes at unmapped address 0x0 at KavrelBootDxe.efi+" + Hex(entry) + " (EntryPoint+0x0)";
       }},
      {"entry-breakpoint", "ImageSecurityDxe",
       [](std::vector<uint8_t>& file) {
         const uint32_t entry = Headers(file)->OptionalHeader.AddressOfEntryPoint;
         file[FileOffset(file, entry)] = 0xCC;  // int3
         return "processor exception 3 (breakpoint (int3)) at ImageSecurityDxe.efi+" + Hex(entry) + " (EntryPoint+0x0)";
       }},
      {"relocations-left-unapplied", "BoardPlatformDxe",
       [](std::vector<uint8_t>& file) {
         // No relocation directory: every absolute pointer still names the preferred base, and
         // the first one used leads outside everything mapped.
         Headers(file)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0, 0};
         return "0x14000";
       }},
  };
  for (const PlantedFault& c : kCases) {
    std::string expected;
    const fs::path dir = ImagesWith(c.name, c.driver, [&](std::vector<uint8_t>& file) { expected = c.plant(file); });
    const CommandRun run = BootImages(dir.string());
    EXPECT_EQ(run.status, 3) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("bootsim: driver fault: "), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(expected), std::string::npos) << c.name << ": " << expected << "\n" << run.out;
    EXPECT_NE(run.out.find(" at " + std::string(c.driver) + ".efi+0x"), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("while " + std::string(c.driver) + " was running"), std::string::npos) << c.name << "\n"
                                                                                                  << run.out;
    fs::remove_all(dir);
  }
}

TEST_F(ImageMode, AnImageThatCannotBeLoadedIsADriverFault) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
  } kCases[] = {
      {"cut-short", [](std::vector<uint8_t>& file) { file.resize(0x1000); }, "section outside the file"},
      // The file ends a byte before the end of the headers it declares.
      {"headers-only", [](std::vector<uint8_t>& file) { file.resize(Headers(file)->OptionalHeader.SizeOfHeaders - 1); },
       "headers out of range"},
      {"not-pe", [](std::vector<uint8_t>& file) { file[0] = 'X'; }, "no MZ header"},
      {"imports",
       [](std::vector<uint8_t>& file) {
         Headers(file)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {0x1000, 40};
       },
       "imports"},
  };
  for (const auto& c : kCases) {
    const fs::path dir = ImagesWith(c.name, "KavrelBootDxe", c.damage);
    const CommandRun run = BootImages(dir.string());
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("could not load KavrelBootDxe: "), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.name << "\n" << run.out;
    // The other two drivers still boot.
    EXPECT_NE(run.out.find("entered BoardPlatformDxe -> Success"), std::string::npos) << c.name;
    fs::remove_all(dir);
  }
}

// The emulator and the disassembler are mapped when images are booted, never for the modules.
TEST_F(ImageMode, OnlyAnImageBootMapsTheEmulatorLibraries) {
  const CommandRun modules = RunCommand("env -u DXE_DRIVER_KIND LD_DEBUG=files " + kBootsim + " 2>&1 >/dev/null");
  ASSERT_EQ(modules.status, 0) << modules.out;
  EXPECT_EQ(modules.out.find("libunicorn"), std::string::npos) << modules.out;
  EXPECT_EQ(modules.out.find("libcapstone"), std::string::npos) << modules.out;
  const CommandRun images = RunCommand("LD_DEBUG=files " + kBootsim + " --images 2>&1 >/dev/null");
  ASSERT_EQ(images.status, 0) << images.out;
  EXPECT_NE(images.out.find("libunicorn"), std::string::npos);
  EXPECT_NE(images.out.find("libcapstone"), std::string::npos);
}

// An emulator library that cannot be opened, or is not the emulator, fails every image's load
// with the reason, and the boot goes on without them.
TEST_F(ImageMode, AnEmulatorLibraryThatCannotBeOpenedIsADriverFaultOfEveryImage) {
  const std::string unicorn = "libunicorn.so." + std::to_string(UC_API_MAJOR);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> put;
    std::string reason;
  } kCases[] = {
      {"not-a-library", [](const fs::path& file) { std::ofstream(file) << "not a shared object\n"; },
       "cannot open " + unicorn},
      // Some other shared object under the emulator's name.
      {"wrong-library",
       [](const fs::path& file) { fs::copy_file(fs::path(DXE_BUILD_DIR) / "modules" / "KavrelBootDxe.so", file); },
       unicorn + " has no uc_open"},
  };
  for (const auto& c : kCases) {
    const fs::path dir = fs::path(testing::TempDir()) / (std::string("emulator-") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.put(dir / unicorn);
    const CommandRun run = RunCommand("LD_LIBRARY_PATH=" + dir.string() + " " + kBootsim + " --images 2>&1");
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
    for (const char* driver : {"BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"}) {
      const std::string line = std::string("could not load ") + driver + ": cannot start the CPU emulator: " + c.reason;
      EXPECT_NE(run.out.find(line), std::string::npos) << c.name << ": " << line << "\n" << run.out;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
