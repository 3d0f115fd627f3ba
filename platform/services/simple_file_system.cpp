#include "platform/services/simple_file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/fat_volume.h"
#include "support/uefi/boot_services.h"

namespace emu {

namespace fs = std::filesystem;

namespace {
constexpr uint64_t kEndOfFile = ~0ull;  // SetPosition to the end
constexpr EFI_STATUS kWarnDeleteFailure = 2;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The UTF-16 name as the host's bytes; false for characters a FAT name cannot hold here.
bool Narrow(const std::u16string& name, std::string* out) {
  out->clear();
  for (char16_t c : name) {
    if (c < 0x20 || c >= 0x7F || c == u'/') return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}
}  // namespace

struct DirectoryFileSystem::File {
  EFI_FILE_PROTOCOL protocol;  // first: the protocol pointer is the file's
  DirectoryFileSystem* fs = nullptr;
  std::vector<std::string> parts;  // exact names from the root
  bool directory = false;
  bool open = true;
  uint64_t position = 0;
  std::vector<uint8_t> bytes;                  // a file's contents, read when it was opened
  std::vector<VolumeContents::Entry> entries;  // a directory's entries, sorted, read when it was opened

  std::string Relative() const {
    std::string text;
    for (const std::string& part : parts) text += "\\" + part;
    return text.empty() ? "\\" : text;
  }
};

namespace {
using File = DirectoryFileSystem::File;

File* Of(EFI_FILE_PROTOCOL* protocol) {
  auto* file = reinterpret_cast<File*>(protocol);
  return file != nullptr && file->open ? file : nullptr;
}

// The EFI_FILE_INFO of an entry; its size in *size (BUFFER_TOO_SMALL when the buffer is short).
EFI_STATUS FileInfo(const VolumeContents::Entry& entry, UINTN* size, VOID* buffer) {
  const std::u16string wide = Wide(entry.name);
  const UINTN needed = SIZE_OF_EFI_FILE_INFO + (wide.size() + 1) * sizeof(char16_t);
  if (*size < needed || buffer == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO info{};
  info.Size = needed;
  info.FileSize = entry.directory ? 0 : entry.size;
  info.PhysicalSize = (info.FileSize + 511) & ~511ull;
  info.Attribute = entry.directory ? EFI_FILE_DIRECTORY | EFI_FILE_READ_ONLY : EFI_FILE_READ_ONLY;
  std::memcpy(buffer, &info, sizeof info);
  std::memcpy(static_cast<uint8_t*>(buffer) + SIZE_OF_EFI_FILE_INFO, wide.c_str(), (wide.size() + 1) * 2);
  *size = needed;
  return EFI_SUCCESS;
}

// The files below a host directory, read when asked.
class HostDirectory final : public VolumeContents {
 public:
  explicit HostDirectory(std::string root) : root_(std::move(root)) {}
  bool Present() const override {
    std::error_code error;
    return fs::is_directory(root_, error);
  }
  std::optional<Entry> Find(const std::vector<std::string>& path) const override {
    struct stat st {};
    if (stat(HostPath(path).c_str(), &st) != 0) return std::nullopt;
    return Entry{path.empty() ? "" : path.back(), S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)};
  }
  std::vector<Entry> List(const std::vector<std::string>& directory) const override {
    std::vector<Entry> entries;
    std::error_code error;
    std::vector<std::string> child = directory;
    for (const auto& e : fs::directory_iterator(HostPath(directory), error)) {
      child.push_back(e.path().filename().string());
      if (auto found = Find(child)) entries.push_back(*found);
      child.pop_back();
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
  }
  bool Read(const std::vector<std::string>& path, std::vector<uint8_t>* bytes) const override {
    std::ifstream in(HostPath(path), std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    return true;
  }

 private:
  fs::path HostPath(const std::vector<std::string>& path) const {
    fs::path p = root_;
    for (const std::string& part : path) p /= part;
    return p;
  }
  std::string root_;
};
}  // namespace

std::unique_ptr<VolumeContents> HostDirectoryContents(std::string root) {
  return std::make_unique<HostDirectory>(std::move(root));
}

struct FileMembers {
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                                EFI_FILE_OPEN_MODE OpenMode, EFI_FILE_ATTRIBUTES) {
    File* from = Of(This);
    if (from == nullptr || NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
    DirectoryFileSystem& fs = *from->fs;
    FileOpenRecord record;
    for (const CHAR16* c = FileName; *c != 0 && record.name.size() < 4096; ++c) record.name.push_back(*c);
    record.from = from->Relative();
    record.mode = OpenMode.Value;
    auto answer = [&](EFI_STATUS status) {
      record.status = status;
      fs.opens_.push_back(record);
      return status;
    };
    if (OpenMode != EFI_FILE_MODE_READ) {
      // Writes and creations: the volume is read-only.
      const bool valid = OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) ||
                         OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
      return answer(valid ? EFI_WRITE_PROTECTED : EFI_INVALID_PARAMETER);
    }
    std::string narrow;
    if (!Narrow(record.name, &narrow)) return answer(EFI_NOT_FOUND);
    std::vector<std::string> parts = narrow.size() && narrow[0] == '\\' ? std::vector<std::string>() : from->parts;
    if (!from->directory && !(narrow.size() && narrow[0] == '\\')) parts.pop_back();  // relative to its directory
    size_t at = 0;
    while (at <= narrow.size()) {
      size_t end = narrow.find('\\', at);
      if (end == std::string::npos) end = narrow.size();
      const std::string part = narrow.substr(at, end - at);
      at = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return answer(EFI_NOT_FOUND);
        parts.pop_back();
        continue;
      }
      const std::optional<VolumeContents::Entry> dir = fs.contents_->Find(parts);
      if (!dir || !dir->directory) return answer(EFI_NOT_FOUND);
      std::string found;
      for (const VolumeContents::Entry& entry : fs.contents_->List(parts))
        if (Lower(entry.name) == Lower(part)) {
          found = entry.name;
          break;
        }
      if (found.empty()) return answer(EFI_NOT_FOUND);
      parts.push_back(found);
    }
    auto file = std::make_unique<File>();
    file->fs = &fs;
    file->parts = parts;
    file->protocol = from->protocol;
    const std::optional<VolumeContents::Entry> entry = fs.contents_->Find(parts);
    if (!entry) return answer(EFI_DEVICE_ERROR);
    file->directory = entry->directory;
    if (file->directory)
      file->entries = fs.contents_->List(parts);
    else if (!fs.contents_->Read(parts, &file->bytes))
      return answer(EFI_DEVICE_ERROR);
    *NewHandle = &file->protocol;
    fs.files_.push_back(std::move(file));
    return answer(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This) {
    File* file = Of(This);
    if (file == nullptr) return EFI_INVALID_PARAMETER;
    file->open = false;  // the object stays: a stale pointer finds a closed file, not freed memory
    file->bytes.clear();
    file->bytes.shrink_to_fit();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL* This) {
    if (Close(This) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
    return kWarnDeleteFailure;  // closed, not deleted: the volume is read-only
  }

  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
    File* file = Of(This);
    if (file == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    if (file->directory) {
      if (file->position >= file->entries.size()) {
        *BufferSize = 0;
        return EFI_SUCCESS;
      }
      const EFI_STATUS status = FileInfo(file->entries[file->position], BufferSize, Buffer);
      if (status == EFI_SUCCESS) ++file->position;
      return status;
    }
    if (file->position > file->bytes.size()) return EFI_DEVICE_ERROR;
    const UINTN count = std::min<uint64_t>(*BufferSize, file->bytes.size() - file->position);
    if (count != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (count != 0) std::memcpy(Buffer, file->bytes.data() + file->position, count);
    file->position += count;
    *BufferSize = count;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const VOID*) {
    File* file = Of(This);
    if (file == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    *BufferSize = 0;
    return file->directory ? EFI_UNSUPPORTED : EFI_ACCESS_DENIED;  // opened read-only
  }

  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
    File* file = Of(This);
    if (file == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
    if (file->directory) return EFI_UNSUPPORTED;
    *Position = file->position;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
    File* file = Of(This);
    if (file == nullptr) return EFI_INVALID_PARAMETER;
    if (file->directory) {
      if (Position != 0) return EFI_UNSUPPORTED;  // only a restart of the listing
      file->position = 0;
      return EFI_SUCCESS;
    }
    file->position = Position == kEndOfFile ? file->bytes.size() : Position;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* BufferSize, VOID* Buffer) {
    File* file = Of(This);
    if (file == nullptr || Type == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    if (std::memcmp(Type, &published::EFI_FILE_INFO_ID, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
    const std::optional<VolumeContents::Entry> entry = file->fs->contents_->Find(file->parts);
    if (!entry) return EFI_DEVICE_ERROR;
    return FileInfo(*entry, BufferSize, Buffer);
  }

  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID*, UINTN, const VOID*) {
    return Of(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_WRITE_PROTECTED;
  }

  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL* This) {
    File* file = Of(This);
    if (file == nullptr) return EFI_INVALID_PARAMETER;
    return file->directory ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
};

DirectoryFileSystem::DirectoryFileSystem(std::string root) : DirectoryFileSystem(HostDirectoryContents(root), root) {}

DirectoryFileSystem::DirectoryFileSystem(std::unique_ptr<VolumeContents> contents, std::string root)
    : root_(std::move(root)), contents_(std::move(contents)) {
  binding_.protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  binding_.protocol.OpenVolume = OpenVolume;
  binding_.self = this;
}

DirectoryFileSystem::~DirectoryFileSystem() = default;

size_t DirectoryFileSystem::OpenFiles() const {
  return static_cast<size_t>(std::count_if(files_.begin(), files_.end(), [](const auto& f) { return f->open; }));
}

EFI_STATUS EFIAPI DirectoryFileSystem::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  if (This == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  DirectoryFileSystem& fs = *reinterpret_cast<Binding*>(This)->self;
  if (!fs.contents_->Present()) return EFI_NO_MEDIA;
  auto root = std::make_unique<File>();
  root->fs = &fs;
  root->directory = true;
  root->protocol = EFI_FILE_PROTOCOL{EFI_FILE_PROTOCOL_REVISION,
                                     FileMembers::Open,
                                     FileMembers::Close,
                                     FileMembers::Delete,
                                     FileMembers::Read,
                                     FileMembers::Write,
                                     FileMembers::GetPosition,
                                     FileMembers::SetPosition,
                                     FileMembers::GetInfo,
                                     FileMembers::SetInfo,
                                     FileMembers::Flush,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  root->entries = fs.contents_->List({});
  *Root = &root->protocol;
  fs.files_.push_back(std::move(root));
  return EFI_SUCCESS;
}

std::unique_ptr<DirectoryFileSystem> OpenPartitionFiles(const std::string& path, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::make_unique<DirectoryFileSystem>(path);
  if (!fs::is_regular_file(path, ec)) {
    *error = "\"" + path + "\" is no directory and no FAT image file";
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) {
    *error = "\"" + path + "\" cannot be read";
    return nullptr;
  }
  std::string why;
  std::unique_ptr<VolumeContents> volume = OpenFatVolume(std::move(bytes), nullptr, &why);
  if (volume == nullptr) {
    *error = "\"" + path + "\" is no FAT volume: " + why;
    return nullptr;
  }
  return std::make_unique<DirectoryFileSystem>(std::move(volume), path);
}

EFI_HANDLE InstallDirectoryFileSystem(Core& core, EFI_HANDLE handle, const std::vector<uint8_t>& devicePath,
                                      DirectoryFileSystem& fileSystem) {
  EFI_BOOT_SERVICES* bs = core.BootServices();
  if (handle == nullptr) {
    EFI_DEVICE_PATH_PROTOCOL* path = PlaceDevicePath(core, devicePath);
    if (path == nullptr || EFI_ERROR(bs->InstallProtocolInterface(&handle, &published::EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                                  EFI_NATIVE_INTERFACE, path)))
      return nullptr;
  }
  if (EFI_ERROR(bs->InstallProtocolInterface(&handle, &published::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, fileSystem.Protocol())))
    return nullptr;
  return handle;
}

}  // namespace emu
