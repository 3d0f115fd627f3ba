// An EFI system partition from a host directory: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and
// EFI_FILE_PROTOCOL over the files below the directory, read-only, the way a FAT driver presents
// a volume: names are matched without regard to case, "\" separates them, "." and ".." are
// understood, and a directory reads as one EFI_FILE_INFO per entry. Every open and its answer is
// recorded, so a report can say what a loader looked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/uefi/simple_file_system.h"

namespace emu {

class Core;

struct FileOpenRecord {
  std::u16string name;  // as the caller passed it, relative to `from`
  std::string from;     // the host path of the directory it was opened from, relative to the root
  uint64_t mode = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class DirectoryFileSystem {
 public:
  explicit DirectoryFileSystem(std::string root);
  ~DirectoryFileSystem();
  DirectoryFileSystem(const DirectoryFileSystem&) = delete;
  DirectoryFileSystem& operator=(const DirectoryFileSystem&) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol() { return &binding_.protocol; }
  const std::string& Root() const { return root_; }
  const std::vector<FileOpenRecord>& Opens() const { return opens_; }
  size_t OpenFiles() const;  // files opened and not closed

  struct File;

 private:
  struct Binding {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    DirectoryFileSystem* self;
  };
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
  friend struct FileMembers;

  std::string root_;
  Binding binding_;
  std::vector<std::unique_ptr<File>> files_;
  std::vector<FileOpenRecord> opens_;
};

// Installs the file system, with `devicePath`, on `handle` (a partition's handle; null: a new
// handle). Returns the handle, null when the installation failed.
EFI_HANDLE InstallDirectoryFileSystem(Core& core, EFI_HANDLE handle, const std::vector<uint8_t>& devicePath,
                                      DirectoryFileSystem& fileSystem);

}  // namespace emu
