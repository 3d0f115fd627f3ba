// An EFI system partition: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL over the files
// of a host directory or of a FAT image (platform/services/fat_volume.h), read-only, the way a FAT
// driver presents a volume: names are matched without regard to case, "\" separates them, "."
// and ".." are understood, and a directory reads as one EFI_FILE_INFO per entry. Every open and
// its answer is recorded, so a report can say what a loader looked for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// What a volume holds, as the file protocol reads it. Paths are the exact names from the root.
class VolumeContents {
 public:
  struct Entry {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
  };
  virtual ~VolumeContents() = default;
  virtual bool Present() const = 0;                                                   // false: no medium (EFI_NO_MEDIA)
  virtual std::optional<Entry> Find(const std::vector<std::string>& path) const = 0;  // empty path: the root
  virtual std::vector<Entry> List(const std::vector<std::string>& directory) const = 0;  // sorted by name
  virtual bool Read(const std::vector<std::string>& path, std::vector<uint8_t>* bytes) const = 0;
};

// The files below a host directory.
std::unique_ptr<VolumeContents> HostDirectoryContents(std::string root);

class DirectoryFileSystem {
 public:
  explicit DirectoryFileSystem(std::string root);
  // `root` names the contents in records (the host path of the directory or image).
  DirectoryFileSystem(std::unique_ptr<VolumeContents> contents, std::string root);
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
  std::unique_ptr<VolumeContents> contents_;
  Binding binding_;
  std::vector<std::unique_ptr<File>> files_;
  std::vector<FileOpenRecord> opens_;
};

// The file system of a host directory, or of a FAT image file (its volume from the file's first
// byte); null with the reason in *error when the path is neither or the image no FAT volume.
std::unique_ptr<DirectoryFileSystem> OpenPartitionFiles(const std::string& path, std::string* error);

// Installs the file system, with `devicePath`, on `handle` (a partition's handle; null: a new
// handle). Returns the handle, null when the installation failed.
EFI_HANDLE InstallDirectoryFileSystem(Core& core, EFI_HANDLE handle, const std::vector<uint8_t>& devicePath,
                                      DirectoryFileSystem& fileSystem);

}  // namespace emu
