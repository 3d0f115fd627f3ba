// A FAT image file as the EFI system partition: images made at test time by mkfs.vfat (FAT12,
// FAT16, FAT32) with files copied in by mtools, read by the platform's own FAT reader, and the
// board booting \EFI\BOOT\BOOTX64.EFI from one. A volume whose layout breaks a rule of the FAT
// on-disk format is refused with the field or the path and the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/boards/board_file.h"
#include "platform/boot/board.h"
#include "platform/boot/platform.h"
#include "platform/report/boot_report.h"
#include "platform/services/fat_volume.h"
#include "platform/services/simple_file_system.h"
#include "platform/services/text_output.h"
#include "platform/text/status_text.h"

#ifndef DXE_FIRMWARE_DIR
#define DXE_FIRMWARE_DIR DXE_SOURCE_DIR "/build/firmware"
#endif

namespace {

using namespace emu;
namespace fs = std::filesystem;

constexpr const char* kPartition =
    "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6,0x800,0x3FF800)";
constexpr const char* kLongName = "a long file name.txt";

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class EspFatImage : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/sbin/mkfs.vfat") && !fs::exists("/usr/sbin/mkfs.vfat"))
      GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed: scripts/setup installs it";
    if (!Shell("command -v mcopy")) GTEST_SKIP() << "mcopy (mtools) is not installed: scripts/setup installs it";
    dir_ = fs::path(testing::TempDir()) / ("esp-fat-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    app_ = fs::path(DXE_FIRMWARE_DIR) / "test-apps" / "BootApp.efi";
    ASSERT_TRUE(fs::exists(app_)) << "build the firmware preset first: " << DXE_FIRMWARE_DIR;
    std::ofstream(dir_ / kLongName) << "long name\n";
    std::ofstream(dir_ / "readme.txt") << "lower case short name\n";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // An image of `bits` (12, 16, 32) with the application as \EFI\BOOT\BOOTX64.EFI.
  fs::path Make(int bits) {
    const fs::path image = dir_ / ("esp" + std::to_string(bits) + ".img");
    // FAT32 needs 65525 clusters (40 MiB of 512-byte ones), FAT16 4085 (8 MiB of them).
    const std::string size = bits == 32 ? "40M" : bits == 16 ? "8M" : "2M";
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    const std::string img = " -i '" + image.string() + "' ";
    EXPECT_TRUE(Shell("truncate -s " + size + " '" + image.string() + "'"));
    EXPECT_TRUE(Shell("mkfs.vfat -F " + std::to_string(bits) + (bits != 12 ? " -s 1" : "") + " -n ESP '" +
                      image.string() + "' || /sbin/mkfs.vfat -F " + std::to_string(bits) + (bits != 12 ? " -s 1" : "") +
                      " -n ESP '" + image.string() + "'"));
    EXPECT_TRUE(Shell(mtools + "mmd" + img + "::/EFI ::/EFI/BOOT"));
    EXPECT_TRUE(Shell(mtools + "mcopy" + img + "'" + app_.string() + "' ::/EFI/BOOT/BOOTX64.EFI"));
    EXPECT_TRUE(Shell(mtools + "mcopy" + img + "'" + (dir_ / kLongName).string() + "' '" +
                      (dir_ / "readme.txt").string() + "' ::/EFI/"));
    return image;
  }

  fs::path dir_, app_;
};

TEST_F(EspFatImage, EveryFatTypeReadsAsMtoolsWroteIt) {
  const std::vector<uint8_t> app = ReadAll(app_);
  struct Case {
    int bits;
    FatType type;
  } cases[] = {{12, FatType::kFat12}, {16, FatType::kFat16}, {32, FatType::kFat32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FatTypeName(c.type));
    FatGeometry g;
    std::string error;
    auto volume = OpenFatVolume(ReadAll(Make(c.bits)), &g, &error);
    ASSERT_NE(volume, nullptr) << error;
    EXPECT_EQ(g.type, c.type);
    EXPECT_EQ(g.label, "ESP");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(volume->Read({"EFI", "BOOT", "BOOTX64.EFI"}, &bytes));
    EXPECT_EQ(bytes, app) << "the file over its whole cluster chain";
    std::vector<std::string> names;
    for (const VolumeContents::Entry& e : volume->List({"EFI"})) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"BOOT", kLongName, "readme.txt"}))
        << "long names, and short names with their case bits";
    ASSERT_TRUE(volume->Find({"EFI", "BOOT"}).has_value());
    EXPECT_TRUE(volume->Find({"EFI", "BOOT"})->directory);
    EXPECT_FALSE(volume->Find({"EFI", "NONE"}).has_value());
  }
}

TEST_F(EspFatImage, TheBoardBootsTheRemovableMediaPathFromTheImage) {
  const fs::path image = Make(16);
  const fs::path board = dir_ / "board.toml";
  std::ofstream(board) << "base = \"audit\"\ndescription = \"the audit board with a FAT image ESP\"\n"
                       << "[provisioning]\ncaller = false\n[[block_devices]]\ndevice_path = '" << kPartition
                       << "'\nesp = \"" << image.filename().string() << "\"\n[boot_manager]\nrun = true\n";
  Board b;
  BoardFileError error;
  ASSERT_TRUE(LoadBoardFile(board.string(), &b, &error)) << error.Text();
  std::string console;
  b.stepsAfter[Phase::ReadyToBoot].push_back([&console](Platform& p) {
    if (const TextOutput* o = ConsoleTextOutput(p.GetCore()))
      for (char16_t c : o->Written()) console.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  });
  Platform platform(std::move(b), DriverKind::kImages);
  platform.Boot();
  const nlohmann::json report = BuildBootReport(platform);
  const nlohmann::json& options = report["sections"]["boot_manager"]["options"];
  ASSERT_EQ(options.size(), 1u) << options.dump(1);
  EXPECT_EQ(options[0]["source"], std::string("removable media"));
  EXPECT_EQ(options[0]["start"], StatusText(EFI_SUCCESS));
  EXPECT_NE(console.find("boot application: started"), std::string::npos) << console;
}

// The offset of the directory entry whose 11-byte short name is `name`.
size_t EntryOf(const std::vector<uint8_t>& image, const char* name) {
  for (size_t at = 0; at + 32 <= image.size(); at += 32)
    if (std::memcmp(&image[at], name, 11) == 0) return at;
  return 0;
}

TEST_F(EspFatImage, ABrokenLayoutIsRefusedWithTheReason) {
  const std::vector<uint8_t> good = ReadAll(Make(16));
  FatGeometry g;
  std::string error;
  ASSERT_NE(OpenFatVolume(good, &g, &error), nullptr) << error;
  const size_t boot = EntryOf(good, "BOOTX64 EFI");
  const size_t readme = EntryOf(good, "README  TXT");
  ASSERT_NE(boot, 0u);
  ASSERT_NE(readme, 0u);
  const uint16_t first = static_cast<uint16_t>(good[boot + 26] | (good[boot + 27] << 8));
  auto put16 = [](std::vector<uint8_t>& v, size_t at, uint16_t value) {
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  const size_t fatEntry = g.fatOffset + 2u * first;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> breakIt;
    const char* reason;
  } cases[] = {
      {"no jump", [](auto& v) { v[0] = 0; }, "BS_jmpBoot"},
      {"no signature", [](auto& v) { v[510] = 0; }, "signature"},
      {"sector size", [&](auto& v) { put16(v, 11, 300); }, "BPB_BytsPerSec: 300"},
      {"cluster size no power of two", [](auto& v) { v[13] = 3; }, "BPB_SecPerClus: 3"},
      {"clusters over 32 KiB", [](auto& v) { v[13] = 128; }, "at most 32768"},
      {"no reserved sector", [&](auto& v) { put16(v, 14, 0); }, "BPB_RsvdSecCnt"},
      {"no FAT", [](auto& v) { v[16] = 0; }, "BPB_NumFATs"},
      {"media", [](auto& v) { v[21] = 0x12; }, "BPB_Media"},
      {"root entries in part of a sector", [&](auto& v) { put16(v, 17, 5); }, "BPB_RootEntCnt"},
      {"no sector count", [&](auto& v) { put16(v, 19, 0), v[32] = v[33] = v[34] = v[35] = 0; }, "both 0"},
      {"shorter than the volume", [](auto& v) { v.resize(v.size() / 2); }, "the image only"},
      {"FAT too small", [&](auto& v) { put16(v, 22, 1); }, "cannot map"},
      {"FAT[0]", [&](auto& v) { v[g.fatOffset] = 0x00; }, "FAT[0]"},
      {"a loop in a chain", [&](auto& v) { put16(v, fatEntry, first); }, "already part of a chain"},
      {"a free cluster in a chain", [&](auto& v) { put16(v, fatEntry, 0); }, "free cluster"},
      {"a bad cluster in a chain", [&](auto& v) { put16(v, fatEntry, 0xFFF7); }, "marked bad"},
      {"file longer than its chain", [&](auto& v) { v[boot + 31] = 0x01; }, "clusters ("},
      {"a cross-link", [&](auto& v) { v[readme + 26] = v[boot + 26], v[readme + 27] = v[boot + 27]; },
       "already part of a chain"},
      {"first cluster outside", [&](auto& v) { put16(v, boot + 26, 0xFF00); }, "outside the data area"},
      {"illegal short name", [&](auto& v) { v[readme + 1] = '*'; }, "illegal character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = good;
    c.breakIt(image);
    error.clear();
    EXPECT_EQ(OpenFatVolume(image, nullptr, &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A board file that names a file that is no FAT volume is refused at the key.
TEST_F(EspFatImage, ABoardFileNamingNoVolumeIsRefused) {
  std::ofstream(dir_ / "junk.img") << std::string(4096, 'x');
  const fs::path board = dir_ / "board.toml";
  std::ofstream(board) << "base = \"audit\"\ndescription = \"junk\"\n[[block_devices]]\ndevice_path = '" << kPartition
                       << "'\nesp = \"junk.img\"\n";
  Board b;
  BoardFileError error;
  EXPECT_FALSE(LoadBoardFile(board.string(), &b, &error));
  EXPECT_EQ(error.key, "block_devices[0].esp");
  EXPECT_NE(error.message.find("is no FAT volume: BS_jmpBoot"), std::string::npos) << error.Text();
}

}  // namespace
