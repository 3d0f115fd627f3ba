#include "platform/services/firmware_volume.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/read_only_volume_members.h"
#include "support/uefi/device_path_nodes.h"

namespace emu {
namespace {

constexpr uint64_t kSignature = 0x454d55465632ull;  // "EMUFV2"

EFI_STATUS EFIAPI GetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  *attributes = 0x0000000000000004ull | 0x0000000000000008ull;  // EFI_FV2_READ_STATUS | EFI_FV2_WRITE_DISABLED_CAP
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReadFileThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* name, VOID** buffer,
                                UINTN* size, EFI_FV_FILETYPE* type, EFI_FV_FILE_ATTRIBUTES* attributes,
                                UINT32* authentication) {
  FirmwareVolume* volume = FirmwareVolume::FromProtocol(self);
  if (volume == nullptr) return EFI_INVALID_PARAMETER;
  return volume->ReadFile(name, buffer, size, type, attributes, authentication);
}
EFI_STATUS EFIAPI ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* name,
                                   EFI_SECTION_TYPE type, UINTN instance, VOID** buffer, UINTN* size,
                                   UINT32* authentication) {
  FirmwareVolume* volume = FirmwareVolume::FromProtocol(self);
  if (volume == nullptr) return EFI_INVALID_PARAMETER;
  return volume->ReadSection(name, type, instance, buffer, size, authentication);
}

// Copies data to the caller: into its buffer when it gave one (EFI_WARN_BUFFER_TOO_SMALL when the
// data is cut), otherwise into a new pool buffer of the caller's.
EFI_STATUS Deliver(const std::vector<uint8_t>& data, VOID** buffer, UINTN* bufferSize) {
  // A null *buffer asks for an allocation, which the caller then owns. Empty data still takes one
  // byte, so the caller gets a real pointer along with size 0.
  if (*buffer == nullptr) {
    void* out = nullptr;
    EFI_STATUS status =
        Core::Active()->BootServices()->AllocatePool(EfiBootServicesData, data.empty() ? 1 : data.size(), &out);
    // The outputs are still untouched at this point, so a failed call leaves the caller's pointer
    // and size as they were.
    if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    *buffer = out;
    *bufferSize = data.size();
    return EFI_SUCCESS;
  }
  // The size handed back is the full one even when the data is cut: 100 bytes into a 60-byte
  // buffer copies 60, sets the size to 100 and returns the warning. `cut` has to be worked out
  // before the size is overwritten.
  const size_t n = std::min<size_t>(*bufferSize, data.size());
  if (n != 0) std::memcpy(*buffer, data.data(), n);
  const bool cut = *bufferSize < data.size();
  *bufferSize = data.size();
  return cut ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace

FirmwareVolume::FirmwareVolume(const EFI_GUID& fvName) {
  // Filled by position, so the order must match the protocol structure. The 0 and nullptr are its
  // key size and parent handle.
  binding_.protocol = {GetAttributes,
                       SetAttributes,
                       ReadFileThunk,
                       ReadSectionThunk,
                       read_only_volume::WriteFile,
                       read_only_volume::GetNextFile,
                       0,
                       nullptr,
                       read_only_volume::GetInfo,
                       read_only_volume::SetInfo};
  binding_.signature = kSignature;
  // The binding points back at this object, which must therefore stay at its address for as long
  // as the protocol is in use.
  binding_.owner = this;
  MEDIA_FW_VOL_DEVICE_PATH node{};
  // The node is 4 header and 16 GUID bytes, so its length of 20 fits the low byte and the high
  // byte is 0.
  node.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {sizeof node, 0}};
  node.FvName = fvName;
  const auto* p = reinterpret_cast<const uint8_t*>(&node);
  devicePath_.assign(p, p + sizeof node);
  devicePath_.insert(devicePath_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
}

// Relies on the protocol lying at the start of Binding, so that the interface pointer is also the
// binding's address. A signature that does not match gives null, which the thunks report as
// EFI_INVALID_PARAMETER and InstalledVolumes skips.
FirmwareVolume* FirmwareVolume::FromProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  const auto* binding = reinterpret_cast<const Binding*>(protocol);
  return binding->signature == kSignature ? binding->owner : nullptr;
}

EFI_HANDLE FirmwareVolume::Install(Core& core) {
  reads_.clear();
  handle_ = core.InstallProtocol(nullptr, published::EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &binding_.protocol);
  if (!withoutDevicePath_) core.InstallProtocol(handle_, published::EFI_DEVICE_PATH_PROTOCOL_GUID, devicePath_.data());
  return handle_;
}

// The first file with the name wins when there are duplicates. `name` is dereferenced unchecked,
// so callers test it for null first.
const FirmwareFile* FirmwareVolume::FindFile(const EFI_GUID* name) const {
  for (const FirmwareFile& f : files_)
    if (GuidEquals(f.name, *name)) return &f;
  return nullptr;
}

// Has a single exit, so that each call is recorded with its status, including refused ones. Bad
// arguments come before the configured readFailure_, which in turn comes before any lookup.
EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance, VOID** buffer,
                                       UINTN* bufferSize, UINT32* authenticationStatus) {
  EFI_STATUS status = EFI_SUCCESS;
  if (name == nullptr || buffer == nullptr || bufferSize == nullptr || authenticationStatus == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (EFI_ERROR(readFailure_)) {
    status = readFailure_;
  } else {
    // Stands for a missing file as well as for an instance beyond the last match.
    status = EFI_NOT_FOUND;
    if (const FirmwareFile* file = FindFile(name)) {
      UINTN seen = 0;
      for (const FirmwareFileSection& s : file->sections) {
        if (type != EFI_SECTION_ALL && s.type != type) continue;
        // `instance` counts from 0 over the matching sections only: with types A, B, A, asking for
        // A and instance 1 gives the third section. EFI_SECTION_ALL counts them all. `seen` goes
        // up on each match, whether or not it is the one wanted.
        if (seen++ != instance) continue;
        *authenticationStatus = 0;
        status = Deliver(s.data, buffer, bufferSize);
        break;
      }
    }
  }
  reads_.push_back({name != nullptr ? *name : EFI_GUID{}, type, instance, status});
  return status;
}

EFI_STATUS FirmwareVolume::ReadFile(const EFI_GUID* name, VOID** buffer, UINTN* bufferSize, EFI_FV_FILETYPE* foundType,
                                    EFI_FV_FILE_ATTRIBUTES* attributes, UINT32* authenticationStatus) {
  if (name == nullptr || bufferSize == nullptr || foundType == nullptr || attributes == nullptr ||
      authenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const FirmwareFile* file = FindFile(name);
  if (file == nullptr) return EFI_NOT_FOUND;
  // The file image: each section as a 4-byte common header (24-bit size, type) and its data.
  std::vector<uint8_t> image;
  for (const FirmwareFileSection& s : file->sections) {
    const size_t size = s.data.size() + 4;
    image.insert(image.end(), {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), s.type});
    image.insert(image.end(), s.data.begin(), s.data.end());
    while (image.size() % 4 != 0) image.push_back(0);
  }
  *foundType = file->type;
  *attributes = 0;
  *authenticationStatus = 0;
  if (buffer == nullptr) {
    *bufferSize = image.size();
    return EFI_SUCCESS;
  }
  return Deliver(image, buffer, bufferSize);
}

std::vector<uint8_t> SmallPe32Image() {
  std::vector<uint8_t> image(0x400, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  put16(0, 0x5A4D);         // "MZ"
  put32(0x3C, 0x80);        // e_lfanew
  put32(0x80, 0x4550);      // "PE\0\0"
  put16(0x84, 0x8664);      // x64
  put16(0x86, 1);           // one section
  put16(0x94, 0xF0);        // size of the PE32+ optional header
  put16(0x96, 0x2022);      // executable, large-address aware, DLL-style relocatable
  put16(0x98, 0x20B);       // PE32+ magic
  put32(0x98 + 16, 0x200);  // entry point
  put32(0x98 + 32, 0x200);  // section alignment
  put32(0x98 + 36, 0x200);  // file alignment
  put32(0x98 + 56, 0x400);  // size of image
  put32(0x98 + 60, 0x200);  // size of headers
  put16(0x98 + 68, 10);     // subsystem: EFI application
  put32(0x98 + 108, 16);    // number of data directories
  const size_t section = 0x98 + 0xF0;
  std::memcpy(&image[section], ".text\0\0\0", 8);
  put32(section + 8, 0x200);        // virtual size
  put32(section + 12, 0x200);       // virtual address
  put32(section + 16, 0x200);       // raw size
  put32(section + 20, 0x200);       // raw offset
  put32(section + 36, 0x60000020);  // code, execute, read
  image[0x200] = 0x31;              // xor eax, eax ; ret: returns EFI_SUCCESS
  image[0x201] = 0xC0;
  image[0x202] = 0xC3;
  return image;
}

std::vector<FirmwareVolume*> InstalledVolumes(Core& core) {
  std::vector<FirmwareVolume*> result;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &published::EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count,
                                       &handles)))
    return result;
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &published::EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &interface))) continue;
    if (FirmwareVolume* v = FirmwareVolume::FromProtocol(static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(interface)))
      result.push_back(v);
  }
  bs->FreePool(handles);
  return result;
}

}  // namespace emu
