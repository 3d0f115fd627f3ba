// An EFI system partition from a host directory, on the fixed disk's GPT partition: the boot
// option names \EFI\BOOT\BOOTX64.EFI under the partition's device path, and the core reads it
// through the partition's EFI_SIMPLE_FILE_SYSTEM_PROTOCOL before it loads and starts it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/boot/board.h"
#include "platform/boards/board_file.h"
#include "platform/boot/boot_manager.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/pe_runtime/image_loader.h"
#include "platform/text/status_text.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/simple_file_system.h"
#include "platform/services/text_output.h"
#include "support/uefi/block_io.h"
#include "support/uefi/boot_services.h"
#include "tests/images/console_text.h"

#ifndef DXE_FIRMWARE_DIR
#define DXE_FIRMWARE_DIR DXE_SOURCE_DIR "/build/firmware"
#endif

namespace {

using namespace emu;
namespace fs = std::filesystem;

using image_tests::Narrow;

// The fixed disk's partition: the non-removable logical partition among the block devices.
EFI_HANDLE FixedPartition(Core& core, std::vector<uint8_t>* path) {
  EFI_BOOT_SERVICES* bs = core.BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &published::EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &count, &handles)))
    return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    void* io = nullptr;
    void* dp = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &published::EFI_BLOCK_IO_PROTOCOL_GUID, &io)) ||
        EFI_ERROR(bs->HandleProtocol(handles[i], &published::EFI_DEVICE_PATH_PROTOCOL_GUID, &dp)))
      continue;
    const EFI_BLOCK_IO_MEDIA* media = static_cast<EFI_BLOCK_IO_PROTOCOL*>(io)->Media;
    if (!media->LogicalPartition || media->RemovableMedia) continue;
    found = handles[i];
    // The path without its end node.
    const auto* at = static_cast<const uint8_t*>(dp);
    size_t size = 0;
    while (at[size] != 0x7F) size += at[size + 2] | (at[size + 3] << 8);
    path->assign(at, at + size + 4);
  }
  bs->FreePool(handles);
  return found;
}

class EspDirectory : public testing::Test {
 protected:
  void SetUp() override {
    esp_ = fs::path(testing::TempDir()) /
           ("esp-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(esp_ / "EFI" / "BOOT");
    const fs::path app = fs::path(DXE_FIRMWARE_DIR) / "test-apps" / "BootApp.efi";
    ASSERT_TRUE(fs::exists(app)) << "build the firmware preset first: " << DXE_FIRMWARE_DIR;
    fs::copy_file(app, esp_ / "EFI" / "BOOT" / "BOOTX64.EFI");
  }
  void TearDown() override { fs::remove_all(esp_); }

  struct Booted {
    std::unique_ptr<Platform> platform;
    std::shared_ptr<BootManagerLog> log = std::make_shared<BootManagerLog>();
    std::shared_ptr<DirectoryFileSystem> volume;
    std::string console;
  };
  // The audit board with the directory as the fixed disk's partition and `file` as the option.
  Booted Boot(const std::u16string& file, bool withFileSystem = true) {
    Booted b;
    b.volume = std::make_shared<DirectoryFileSystem>(esp_.string());
    Board board = AuditBoard();
    auto volume = b.volume;
    if (withFileSystem)
      board.setup.push_back([volume](Platform& p) {
        std::vector<uint8_t> path;
        EFI_HANDLE partition = FixedPartition(p.GetCore(), &path);
        ASSERT_NE(partition, nullptr);
        ASSERT_NE(InstallDirectoryFileSystem(p.GetCore(), partition, path, *volume), nullptr);
      });
    auto log = b.log;
    std::string* console = &b.console;
    board.stepsAfter[Phase::ReadyToBoot].push_back([log, file, console](Platform& p) {
      std::vector<uint8_t> path;
      ASSERT_NE(FixedPartition(p.GetCore(), &path), nullptr);
      BootOptionStep(log, BootOption{"ESP", DevicePathBuilder(path).File(file).Bytes(), {}, u""})(p);
      if (const TextOutput* out = ConsoleTextOutput(p.GetCore())) *console = Narrow(out->Written());
    });
    b.platform = std::make_unique<Platform>(std::move(board), DriverKind::kImages);
    b.platform->Boot();
    return b;
  }
  fs::path esp_;
};

TEST_F(EspDirectory, TheBootOptionIsReadFromThePartitionsFileSystemAndRuns) {
  Booted b = Boot(u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_EQ(b.log->runs.size(), 1u);
  EXPECT_EQ(b.log->runs[0].loadStatus, EFI_SUCCESS) << StatusText(b.log->runs[0].loadStatus);
  EXPECT_EQ(b.log->runs[0].startStatus, EFI_SUCCESS) << StatusText(b.log->runs[0].startStatus);
  EXPECT_NE(b.console.find("boot application: started"), std::string::npos) << b.console;
  const ImageLoadRecord& load = b.platform->Loader()->Loads().at(0);
  EXPECT_FALSE(load.fromBuffer);
  EXPECT_EQ(load.fileSize, fs::file_size(esp_ / "EFI" / "BOOT" / "BOOTX64.EFI"));
  EXPECT_EQ(b.volume->OpenFiles(), 0u) << "the core closes what it opened";
}

TEST_F(EspDirectory, NamesAreMatchedAsOnFatAndAMissingFileIsNotFound) {
  struct Case {
    const char* name;
    std::u16string file;
    EFI_STATUS status;
  } cases[] = {
      {"other case", u"\\efi\\boot\\bootx64.efi", EFI_SUCCESS},
      {"dot and dot-dot", u"\\EFI\\.\\BOOT\\..\\BOOT\\BOOTX64.EFI", EFI_SUCCESS},
      {"no such file", u"\\EFI\\BOOT\\GRUBX64.EFI", EFI_NOT_FOUND},
      {"above the root", u"\\..\\EFI\\BOOT\\BOOTX64.EFI", EFI_NOT_FOUND},
      {"a directory", u"\\EFI\\BOOT", EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Booted b = Boot(c.file);
    ASSERT_EQ(b.log->runs.size(), 1u);
    EXPECT_EQ(b.log->runs[0].loadStatus, c.status) << StatusText(b.log->runs[0].loadStatus);
    EXPECT_EQ(b.volume->OpenFiles(), 0u);
  }
}

TEST_F(EspDirectory, WithoutAFileSystemOnThePathTheLoadIsNotFound) {
  Booted b = Boot(u"\\EFI\\BOOT\\BOOTX64.EFI", false);
  ASSERT_EQ(b.log->runs.size(), 1u);
  EXPECT_EQ(b.log->runs[0].loadStatus, EFI_NOT_FOUND) << StatusText(b.log->runs[0].loadStatus);
  EXPECT_EQ(b.platform->Loader()->Loads().at(0).refusal, "no device on the path provides the file");
}

// A board file names the directory as the fixed disk partition's file system ("esp", relative
// to the file); a directory that is not there, or a device that is no partition, is refused.
TEST_F(EspDirectory, ABoardFileNamesTheDirectoryAsThePartitionsFileSystem) {
  const std::string partition =
      "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6,0x800,0x3FF800)";
  auto write = [&](const std::string& name, const std::string& devicePath, const std::string& esp) {
    const fs::path file = esp_.parent_path() / (esp_.filename().string() + "-" + name + ".toml");
    std::ofstream(file)
        << "base = \"audit\"\ndescription = \"the audit board with an ESP directory\"\n[[block_devices]]\ndevice_path = '"
        << devicePath << "'\nesp = \"" << esp << "\"\n";
    return file.string();
  };
  Board board;
  BoardFileError error;
  ASSERT_TRUE(LoadBoardFile(write("ok", partition, esp_.filename().string()), &board, &error)) << error.Text();
  auto log = std::make_shared<BootManagerLog>();
  board.stepsAfter[Phase::ReadyToBoot].push_back([log, partition](Platform& p) {
    std::vector<uint8_t> path;
    ASSERT_NE(FixedPartition(p.GetCore(), &path), nullptr);
    BootOptionStep(log,
                   BootOption{"ESP", DevicePathBuilder(path).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes(), {}, u""})(p);
  });
  Platform platform(std::move(board), DriverKind::kImages);
  platform.Boot();
  ASSERT_EQ(log->runs.size(), 1u);
  EXPECT_EQ(log->runs[0].loadStatus, EFI_SUCCESS) << StatusText(log->runs[0].loadStatus);
  EXPECT_EQ(log->runs[0].startStatus, EFI_SUCCESS) << StatusText(log->runs[0].startStatus);

  struct Refused {
    const char* name;
    std::string devicePath, esp, message;
  } refused[] = {
      {"missing", partition, "no-such-dir", "is no directory"},
      {"whole disk", "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)", esp_.filename().string(),
       "a file system lies on a partition"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    Board other;
    BoardFileError why;
    EXPECT_FALSE(LoadBoardFile(write(r.name, r.devicePath, r.esp), &other, &why));
    EXPECT_EQ(why.key, "block_devices[0].esp") << why.Text();
    EXPECT_NE(why.message.find(r.message), std::string::npos) << why.Text();
  }
}

// The volume is read-only: opening for writing, creating, writing and changing information all fail.
TEST(DirectoryFileSystemAlone, RefusesEveryWrite) {
  const fs::path dir = fs::path(testing::TempDir()) / ("esp-ro-" + std::to_string(getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "a.txt") << "hello"; }
  DirectoryFileSystem volume(dir.string());
  EFI_FILE_PROTOCOL* root = nullptr;
  ASSERT_EQ(volume.Protocol()->OpenVolume(volume.Protocol(), &root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* file = nullptr;
  EXPECT_EQ(root->Open(root, &file, u"A.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_FILE_NO_ATTRIBUTES),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(root->Open(root, &file, u"new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                       EFI_FILE_NO_ATTRIBUTES),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(root->Open(root, &file, u"a.txt", EFI_FILE_MODE_WRITE, EFI_FILE_NO_ATTRIBUTES), EFI_INVALID_PARAMETER);
  ASSERT_EQ(root->Open(root, &file, u"a.txt", EFI_FILE_MODE_READ, EFI_FILE_NO_ATTRIBUTES), EFI_SUCCESS);
  UINTN size = 3;
  EXPECT_EQ(file->Write(file, &size, "abc"), EFI_ACCESS_DENIED);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(file->SetInfo(file, &published::EFI_FILE_INFO_ID, 0, nullptr), EFI_WRITE_PROTECTED);
  char text[16] = {};
  size = sizeof text;
  ASSERT_EQ(file->Read(file, &size, text), EFI_SUCCESS);
  EXPECT_EQ(std::string(text, size), "hello");
  // Delete only closes: the file is still there.
  EXPECT_EQ(file->Delete(file), EFI_STATUS{2});
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  EXPECT_EQ(file->Close(file), EFI_INVALID_PARAMETER) << "closed already";
  // The root lists its one entry, then ends.
  UINTN infoSize = 0;
  EXPECT_EQ(root->Read(root, &infoSize, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> info(infoSize);
  EXPECT_EQ(root->Read(root, &infoSize, info.data()), EFI_SUCCESS);
  infoSize = info.size();
  EXPECT_EQ(root->Read(root, &infoSize, info.data()), EFI_SUCCESS);
  EXPECT_EQ(infoSize, 0u);
  EXPECT_EQ(root->Close(root), EFI_SUCCESS);
  EXPECT_EQ(volume.OpenFiles(), 0u);
  fs::remove_all(dir);
}

}  // namespace
