#include "tests/uboot/loader_check/loader_check.h"

#include "support/device_path_utilities.h"
#include "support/frame/configuration_table.h"
#include "support/frame/globals.h"
#include "support/frame/pool.h"
#include "support/hw.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/simple_file_system.h"
#include "support/uefi/deferred_image_load.h"
#include "support/uefi/security_arch.h"
#include "tests/uboot/loader_check/console.h"
#include "tests/uboot/loader_check/own_dxe_services.h"
#include "tests/uboot/loader_check/own_hob_list.h"
#include "tests/uboot/loader_check/relocation_check.h"

namespace {
// The driver images, in the folder beside the application's own on its volume.
constexpr const CHAR16* kDriverFolder = u"\\EFI\\DRIVERS\\";

// What the firmware's configuration tables hold for a run.
struct Run {
  const char* name;
  bool hobList;      // the application's HOB list installed
  bool dxeServices;  // the application's DXE services table installed
};
constexpr Run kRuns[] = {
    {"without a HOB list", false, false},
    {"with our HOB list", true, false},
    {"with our HOB list and DXE services", true, true},
};

constexpr const char* kDrivers[] = {"BoardPlatformDxe.efi", "ImageSecurityDxe.efi", "KavrelBootDxe.efi"};

// The protocols the drivers publish, reported after every start. The provisioning request
// protocol is the driver's own; its GUID is copied here as a consumer of the protocol knows it.
struct PublishedProtocol {
  const char* name;
  EFI_GUID guid;
};
constexpr PublishedProtocol kPublished[] = {
    {"Security2Arch", EFI_SECURITY2_ARCH_PROTOCOL_GUID},
    {"SecurityArch", EFI_SECURITY_ARCH_PROTOCOL_GUID},
    {"DeferredImageLoad", EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID},
    {"ProvisioningRequest", Guid("6801acdd-0eb2-48f7-bed9-8faba3066e9d")},
};
// Larger than any driver image; a file that fills it is reported as too large.
constexpr UINTN kMaxImageFile = 1024 * 1024;
constexpr UINTN kMaxPathChars = 64;

struct DriverFile {
  UINT8* bytes;
  UINTN size;
  EFI_DEVICE_PATH_PROTOCOL* path;  // the device's path with the file's path node
};

// "\EFI\DRIVERS\" + name, as UTF-16.
void DriverPath(const char* name, CHAR16* out) {
  UINTN n = 0;
  for (const CHAR16* p = kDriverFolder; *p != 0; ++p) out[n++] = *p;
  for (const char* p = name; *p != 0 && n + 1 < kMaxPathChars; ++p) out[n++] = static_cast<CHAR16>(*p);
  out[n] = 0;
}

EFI_STATUS ReadDriverFile(EFI_FILE_PROTOCOL* root, const CHAR16* path, DriverFile* file) {
  EFI_FILE_PROTOCOL* handle = nullptr;
  EFI_STATUS status = root->Open(root, &handle, path, EFI_FILE_MODE_READ, EFI_FILE_NO_ATTRIBUTES);
  if (EFI_ERROR(status)) return status;
  file->bytes = static_cast<UINT8*>(PoolAlloc(kMaxImageFile));
  if (file->bytes == nullptr) {
    handle->Close(handle);
    return EFI_OUT_OF_RESOURCES;
  }
  file->size = kMaxImageFile;
  status = handle->Read(handle, &file->size, file->bytes);
  handle->Close(handle);
  if (!EFI_ERROR(status) && file->size == kMaxImageFile) status = EFI_BAD_BUFFER_SIZE;
  return status;
}

// The file path node of a path on the volume.
EFI_DEVICE_PATH_PROTOCOL* FilePathNode(const CHAR16* path) {
  UINTN chars = 0;
  while (path[chars] != 0) ++chars;
  const UINTN length = SIZE_OF_FILEPATH_DEVICE_PATH + (chars + 1) * sizeof(CHAR16);
  auto* node = static_cast<UINT8*>(PoolAlloc(length));
  if (node == nullptr) return nullptr;
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = MEDIA_FILEPATH_DP;
  node[2] = static_cast<UINT8>(length);
  node[3] = static_cast<UINT8>(length >> 8);
  __builtin_memcpy(node + SIZE_OF_FILEPATH_DEVICE_PATH, path, (chars + 1) * sizeof(CHAR16));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node);
}

// Whether a handle still carries a loaded image protocol, found through the handle database so
// that a handle the firmware has freed is never dereferenced.
enum class ImageState { StillLoaded, Unloaded, Unknown };

ImageState StateOf(EFI_HANDLE image) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(
          gBootServices->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &count, &handles)))
    return ImageState::Unknown;
  bool found = false;
  for (UINTN i = 0; i < count; ++i) found = found || handles[i] == image;
  FreePool(handles);
  return found ? ImageState::StillLoaded : ImageState::Unloaded;
}

const char* StateText(ImageState state) {
  switch (state) {
    case ImageState::StillLoaded: return "still loaded";
    case ImageState::Unloaded: return "unloaded";
    case ImageState::Unknown: break;
  }
  return "in an unknown state (LocateHandleBuffer failed)";
}

void ReportRelocations(const char* name, const char* run, const DriverFile& file,
                       const EFI_LOADED_IMAGE_PROTOCOL* loaded) {
  const RelocationCheck r =
      CheckRelocations(file.bytes, file.size, static_cast<const UINT8*>(loaded->ImageBase), loaded->ImageSize);
  Print(
      "loader-check: %a %a: loaded at 0x%lx, %ld bytes (the file: base 0x%lx, SizeOfImage %d, sections end "
      "at %d), delta 0x%lx\n",
      name, run, reinterpret_cast<UINT64>(loaded->ImageBase), loaded->ImageSize, r.preferredBase, r.sizeOfImage,
      r.sectionsEnd, r.delta);
  if (!r.fileIsPe32Plus) {
    Print("loader-check: %a %a: relocations: the file or the loaded image could not be compared\n", name, run);
    return;
  }
  Print(
      "loader-check: %a %a: relocations: %d DIR64 sites, %d as the file plus the delta, %d differ, "
      "%d entries of other types\n",
      name, run, r.dir64Sites, r.dir64Matching, r.dir64Sites - r.dir64Matching, r.otherTypeEntries);
  if (r.dir64Matching != r.dir64Sites)
    Print("loader-check: %a %a: first differing site at RVA 0x%x: loaded 0x%lx, expected 0x%lx\n", name, run,
          r.firstMismatchRva, r.firstMismatchLoaded, r.firstMismatchExpected);
  Print("loader-check: %a %a: section bytes outside the sites: %d compared, %d differ", name, run,
        r.sectionBytesChecked, r.sectionBytesDiffering);
  if (r.sectionBytesDiffering != 0) Print(" (first at RVA 0x%x)", r.firstDifferingRva);
  Print("\n");
}

// How many handles carry each published protocol, and whether the image's handle is one.
struct PublishedCounts {
  UINTN handles[sizeof kPublished / sizeof kPublished[0]];
  bool onImage[sizeof kPublished / sizeof kPublished[0]];
};

PublishedCounts CountPublished(EFI_HANDLE image) {
  PublishedCounts counts{};
  for (UINTN p = 0; p < sizeof kPublished / sizeof kPublished[0]; ++p) {
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(
            gBootServices->LocateHandleBuffer(ByProtocol, &kPublished[p].guid, nullptr, &counts.handles[p], &handles)))
      counts.handles[p] = 0;
    for (UINTN i = 0; i < counts.handles[p]; ++i) counts.onImage[p] = counts.onImage[p] || handles[i] == image;
    if (handles != nullptr) FreePool(handles);
  }
  return counts;
}

// The published protocols this start added: on the image's handle or on a handle of their own.
void ReportPublished(const char* name, const char* run, const PublishedCounts& before, const PublishedCounts& after) {
  Print("loader-check: %a %a: published:", name, run);
  bool any = false;
  for (UINTN p = 0; p < sizeof kPublished / sizeof kPublished[0]; ++p) {
    if (after.handles[p] <= before.handles[p]) continue;
    Print(" %a (%a)", kPublished[p].name, after.onImage[p] ? "on the image handle" : "on a handle of its own");
    any = true;
  }
  Print(any ? "\n" : " nothing\n");
}

// One load and start of a driver; the caller has installed or removed the tables of the run.
void LoadAndStart(EFI_HANDLE self, const char* name, const char* run, const DriverFile& file) {
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = gBootServices->LoadImage(kFalse, self, file.path, nullptr, 0, &image);
  if (EFI_ERROR(status)) {
    Print("loader-check: %a %a: LoadImage failed: %r (0x%lx)\n", name, run, status, status);
    return;
  }
  void* interface = nullptr;
  status = gBootServices->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status) || interface == nullptr) {
    Print("loader-check: %a %a: no loaded image protocol on the new handle: %r\n", name, run, status);
  } else {
    ReportRelocations(name, run, file, static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface));
  }

  const UINT64 cr0 = ReadCr0(), cr4 = ReadCr4();
  if (!SseEnabled(cr0, cr4)) {
    Print("loader-check: %a %a: SSE was off again before StartImage (CR0 0x%lx, CR4 0x%lx); turned on\n", name, run,
          cr0, cr4);
    EnableSse();
  }
  UINTN exitDataSize = 0;
  CHAR16* exitData = nullptr;
  const PublishedCounts before = CountPublished(image);
  status = gBootServices->StartImage(image, &exitDataSize, &exitData);
  const ImageState state = StateOf(image);
  Print("loader-check: %a %a: StartImage returned 0x%lx (%r), image %a\n", name, run, status, status, StateText(state));
  ReportPublished(name, run, before, CountPublished(image));
  if (exitData != nullptr) {
    Print("loader-check: %a %a: exit data of %ld bytes\n", name, run, exitDataSize);
    FreePool(exitData);
  }
  // An image that stayed loaded is asked to unload; a driver without an unload function stays
  // resident, with the protocols and notifications it registered.
  if (state == ImageState::StillLoaded) {
    status = gBootServices->UnloadImage(image);
    Print("loader-check: %a %a: UnloadImage returned 0x%lx (%r)\n", name, run, status, status);
  }
}

void ReportSse(const SseSetup& sse) {
  if (SseEnabled(sse.cr0AtEntry, sse.cr4AtEntry)) {
    Print("loader-check: SSE was already on at entry (CR0 0x%lx, CR4 0x%lx)\n", sse.cr0AtEntry, sse.cr4AtEntry);
  } else {
    Print("loader-check: SSE was off at entry (CR0 0x%lx, CR4 0x%lx: OSFXSR %d, OSXMMEXCPT %d, EM %d, MP %d)\n",
          sse.cr0AtEntry, sse.cr4AtEntry, (sse.cr4AtEntry >> 9) & 1, (sse.cr4AtEntry >> 10) & 1,
          (sse.cr0AtEntry >> 2) & 1, (sse.cr0AtEntry >> 1) & 1);
  }
  Print("loader-check: SSE %a before the drivers start: CR0 0x%lx, CR4 0x%lx\n",
        SseEnabled(sse.cr0After, sse.cr4After) ? "turned on" : "could NOT be turned on", sse.cr0After, sse.cr4After);
}

// Boot services that must still answer after the last driver ran.
bool FirmwareAnswers() {
  void* buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, 4096, &buffer))) return false;
  if (EFI_ERROR(gBootServices->FreePool(buffer))) return false;
  UINT64 count = 0;
  if (EFI_ERROR(gBootServices->GetNextMonotonicCount(&count))) return false;
  return StateOf(gImageHandle) == ImageState::StillLoaded;
}
}  // namespace

EFI_STATUS RunLoaderCheck(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, const SseSetup& sse) {
  gImageHandle = imageHandle;
  gSystemTable = systemTable;
  gBootServices = systemTable->BootServices;
  gRuntimeServices = systemTable->RuntimeServices;
  Print("\nloader-check: started by %s, firmware revision 0x%x, system table revision %d.%d\n",
        systemTable->FirmwareVendor, systemTable->FirmwareRevision, systemTable->Hdr.Revision >> 16,
        systemTable->Hdr.Revision & 0xFFFF);
  ReportSse(sse);
  void* table = nullptr;
  const bool hobList = !EFI_ERROR(FindConfigurationTable(&EFI_HOB_LIST_GUID, &table));
  const bool dxeServices = !EFI_ERROR(FindConfigurationTable(&EFI_DXE_SERVICES_TABLE_GUID, &table));
  Print("loader-check: the firmware offers %a HOB list and %a DXE services table\n", hobList ? "a" : "no",
        dxeServices ? "a" : "no");

  void* interface = nullptr;
  EFI_STATUS status = gBootServices->HandleProtocol(imageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status)) {
    Print("loader-check: FAILED: no loaded image protocol on the application: %r\n", status);
    return status;
  }
  const EFI_HANDLE device = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface)->DeviceHandle;
  status = gBootServices->HandleProtocol(device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
  EFI_FILE_PROTOCOL* root = nullptr;
  if (!EFI_ERROR(status)) {
    auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
    status = volume->OpenVolume(volume, &root);
  }
  const EFI_DEVICE_PATH_PROTOCOL* devicePath = DevicePathOfHandle(device);
  if (EFI_ERROR(status) || devicePath == nullptr) {
    Print("loader-check: FAILED: the application's volume cannot be opened: %r\n", status);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }

  // The tables a resident driver keeps pointers to are never freed.
  void* const ownTables[] = {BuildOwnHobList(), BuildOwnDxeServices()};
  const EFI_GUID* const tableGuids[] = {&EFI_HOB_LIST_GUID, &EFI_DXE_SERVICES_TABLE_GUID};
  for (const char* name : kDrivers) {
    CHAR16 path[kMaxPathChars];
    DriverPath(name, path);
    DriverFile file{};
    status = ReadDriverFile(root, path, &file);
    EFI_DEVICE_PATH_PROTOCOL* node = EFI_ERROR(status) ? nullptr : FilePathNode(path);
    file.path = node == nullptr ? nullptr : DevicePathAppendNode(devicePath, node);
    if (EFI_ERROR(status) || file.path == nullptr) {
      Print("loader-check: %a: FAILED: the file cannot be read: %r\n", name, status);
    } else {
      Print("loader-check: %a: %ld bytes read from %s\n", name, file.size, path);
      for (const Run& run : kRuns) {
        const bool wanted[] = {run.hobList, run.dxeServices};
        bool ready = true;
        for (UINTN t = 0; t < 2; ++t) {
          status = gBootServices->InstallConfigurationTable(tableGuids[t], wanted[t] ? ownTables[t] : nullptr);
          // Removing a table that is not there answers EFI_NOT_FOUND.
          if (wanted[t] && (ownTables[t] == nullptr || EFI_ERROR(status))) {
            Print("loader-check: %a %a: FAILED: a table of our own cannot be installed: %r\n", name, run.name, status);
            ready = false;
          }
        }
        if (ready) LoadAndStart(imageHandle, name, run.name, file);
      }
      for (const EFI_GUID* guid : tableGuids) gBootServices->InstallConfigurationTable(guid, nullptr);
    }
    if (node != nullptr) FreePool(node);
    if (file.path != nullptr) FreePool(file.path);
    if (file.bytes != nullptr) FreePool(file.bytes);
  }
  root->Close(root);

  const bool answers = FirmwareAnswers();
  Print(
      "loader-check: after the last driver the firmware %a (AllocatePool, FreePool, GetNextMonotonicCount, "
      "LocateHandleBuffer)\n",
      answers ? "still answers" : "does NOT answer");
  Print("loader-check: finished\n");
  // Under QEMU started with -no-reboot the reset ends the machine; elsewhere the boot goes on.
  gRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
