// The OEM firmware version information record (SMBIOS type 221).
//
// Eleven components of the board, each with a name, an optional status text and a four-part
// version. The network boot agent's and the graphics driver's versions are taken when their
// protocols appear; the record is assembled once, when the boot manager has connected all
// drivers, with the embedded controller's release from the BIOS information record and the LAN
// PHY revision read from the PHY (or from the cache variable of an earlier boot).
#include "board/smbios/firmware_version_record.h"

#include "board/smbios/smbios_records.h"
#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/text_helpers.h"
#include "support/uefi/all_drivers_connected.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/driver_binding.h"
#include "support/uefi/graphics_driver_version.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/pxe_base_code.h"
#include "support/uefi/runtime_services.h"

// The network boot agent (UNDI driver) as a file of the firmware volume.
inline constexpr EFI_GUID kUndiDriverFileGuid = Guid("c358b1f8-8a88-40b6-89bb-28ecd6eddb24");

// Where the embedded controller's release sits in the BIOS information record.
inline constexpr UINTN kType0EcMajor = offsetof(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMajorRelease);
inline constexpr UINTN kType0EcMinor = offsetof(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMinorRelease);

inline constexpr UINTN kElementCount = 11;
inline constexpr UINT8 kRecordLength =
    sizeof(SMBIOS_FIRMWARE_VERSION_HEADER) + kElementCount * sizeof(SMBIOS_FIRMWARE_VERSION_ELEMENT);
static_assert(kRecordLength == 82);

// One component: its name, its status text (null when none), and the element of the record.
struct FirmwareVersionSlot {
  const CHAR8* Name;
  const CHAR8* Status;
  SMBIOS_FIRMWARE_VERSION_ELEMENT Element;
};

enum : UINTN {
  kLanPhyElement = 0,
  kUndiElement = 6,
  kEcElement = 7,
  kGopElement = 8,
  kPlatformElement = 10,
};

#define NOT_AVAILABLE 0xFF, 0xFF, 0xFF, 0xFFFF
FirmwareVersionSlot gFirmwareVersionSlots[kElementCount] = {
    {"Lan Phy Version", nullptr, {0, 0, NOT_AVAILABLE}},
    {"Sensor Firmware Version", nullptr, {0, 0, NOT_AVAILABLE}},
    {"Debug Mode Status", "Disabled", {0, 0, NOT_AVAILABLE}},
    {"Performance Mode Status", "Disabled", {0, 0, NOT_AVAILABLE}},
    {"Debug Use USB(Disabled:Serial)", "Disabled", {0, 0, NOT_AVAILABLE}},
    {"ICC Overclocking Version", nullptr, {0, 0, NOT_AVAILABLE}},
    {"UNDI Version", nullptr, {0, 0, NOT_AVAILABLE}},
    {"EC FW Version", nullptr, {0, 0, NOT_AVAILABLE}},
    {"GOP Version", nullptr, {0, 0, NOT_AVAILABLE}},
    {"Quenmoor Version", nullptr, {0, 0, NOT_AVAILABLE}},
    {"Platform Version", nullptr, {0, 0, NOT_AVAILABLE}},
};
#undef NOT_AVAILABLE

namespace {

void SetVersion(UINTN index, UINT8 major, UINT8 minor, UINT8 revision, UINT16 build) {
  SMBIOS_FIRMWARE_VERSION_ELEMENT& e = gFirmwareVersionSlots[index].Element;
  e.MajorVersion = major;
  e.MinorVersion = minor;
  e.Revision = revision;
  e.BuildNumber = build;
}

// The notification's gate: the protocol it watches must be there; then its event is closed so
// that the body runs once.
bool ProtocolArrived(const EFI_GUID* protocol, EFI_EVENT event, VOID** interface) {
  VOID* found = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(protocol, nullptr, &found))) return false;
  if (interface != nullptr) *interface = found;
  (void)gBootServices->CloseEvent(event);
  return true;
}

}  // namespace

VOID EFIAPI CollectNetworkDriverVersion(EFI_EVENT event, VOID*) {
  if (!ProtocolArrived(&EFI_PXE_BASE_CODE_PROTOCOL_GUID, event, nullptr)) return;

  UINT32 version = 0xFFFFFFFF;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (!EFI_ERROR(
          gBootServices->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &count, &handles))) {
    for (UINTN i = 0; i < count; ++i) {
      VOID* interface = nullptr;
      if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface)) ||
          interface == nullptr)
        continue;
      const EFI_DEVICE_PATH_PROTOCOL* path = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface)->FilePath;
      // Another image's path is only walked when its nodes hold together.
      if (path == nullptr || !DevicePathIsWellFormed(path)) continue;
      const EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
      for (const EFI_DEVICE_PATH_PROTOCOL* node = path; !IsDevicePathEndEntire(node); node = NextDevicePathNode(node))
        last = node;
      if (last == nullptr || last->Type != MEDIA_DEVICE_PATH || last->SubType != MEDIA_PIWG_FW_FILE_DP ||
          DevicePathNodeLength(last) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH))
        continue;
      EFI_GUID file;
      CopyBytes(&file, &reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(last)->FvFileName, sizeof file);
      if (!GuidEquals(file, kUndiDriverFileGuid)) continue;
      VOID* binding = nullptr;
      if (!EFI_ERROR(gBootServices->HandleProtocol(handles[i], &EFI_DRIVER_BINDING_PROTOCOL_GUID, &binding)) &&
          binding != nullptr) {
        version = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(binding)->Version;
        break;
      }
    }
    FreePool(handles);
  }
  SetVersion(kUndiElement, static_cast<UINT8>(version >> 24), static_cast<UINT8>(version >> 16),
             static_cast<UINT8>(version >> 8), static_cast<UINT16>(version & 0xFF));
}

VOID EFIAPI CollectGraphicsDriverVersion(EFI_EVENT event, VOID*) {
  VOID* interface = nullptr;
  if (!ProtocolArrived(&GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID, event, &interface) || interface == nullptr) return;
  auto* gop = static_cast<GRAPHICS_DRIVER_VERSION_PROTOCOL*>(interface);
  CHAR8 language[] = "en-US";
  CHAR16* text = nullptr;
  if (EFI_ERROR(gop->GetDriverVersion(gop, language, &text)) || text == nullptr) return;

  // "21.0.1040": each decimal digit is packed as a hexadecimal nibble, components after the
  // third are ignored. The text belongs to another driver: it is read no further than the
  // longest string this firmware handles.
  UINT32 component[3] = {0, 0, 0};
  UINTN index = 0;
  for (UINTN i = 0; i < MAX_STRING_LENGTH && text[i] != 0; ++i) {
    const CHAR16 c = text[i];
    if (c == u'.') {
      ++index;
    } else if (c >= u'0' && c <= u'9' && index < 3) {
      component[index] = component[index] * 16 + static_cast<UINT32>(c - u'0');
    }
  }
  SetVersion(kGopElement, 0, static_cast<UINT8>(component[0]), static_cast<UINT8>(component[1]),
             static_cast<UINT16>(component[2]));
}

VOID EFIAPI PublishFirmwareVersionRecord(EFI_EVENT event, VOID*) {
  if (!ProtocolArrived(&ALL_DRIVERS_CONNECTED_PROTOCOL_GUID, event, nullptr)) return;

  if (EFI_SMBIOS_PROTOCOL* smbios = LocateSmbios(); smbios != nullptr) {
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER* record = nullptr;
    while (!EFI_ERROR(smbios->GetNext(smbios, &handle, nullptr, &record, nullptr)) && record != nullptr) {
      if (record->Type != SMBIOS_TYPE_BIOS_INFORMATION) continue;
      // A BIOS information record too short to hold the release leaves the element as it is.
      if (record->Length > kType0EcMinor) {
        const auto* bytes = reinterpret_cast<const UINT8*>(record);
        SetVersion(kEcElement, bytes[kType0EcMajor], bytes[kType0EcMinor], 0, 0);
      }
      break;
    }
  }

  if (LanPhyFitted()) CollectLanPhyVersion();
  SetVersion(kPlatformElement, 0, 7, 0, 0);

  const SMBIOS_FIRMWARE_VERSION_HEADER copy = {{SMBIOS_TYPE_OEM_FIRMWARE_VERSION, kRecordLength, 0},
                                               static_cast<UINT8>(kElementCount)};
  (void)AddFirmwareVersionRecord(&copy);
}

void CollectLanPhyVersion() {
  UINT8 cache[kPlatformFviSetupDataSize] = {};
  UINTN size = sizeof cache;
  const EFI_STATUS status =
      gRuntimeServices->GetVariable(kPlatformFviSetupDataName, &kPlatformFviSetupDataGuid, nullptr, &size, cache);
  UINT16 value = 0;
  if (!EFI_ERROR(status) && cache[0] != 0) {
    value = cache[0];
  } else if (status == EFI_NOT_FOUND) {
    UINT16 revision = 0;
    if (!EFI_ERROR(ReadLanPhyRevision(&revision))) value = revision;
    ZeroBytes(cache, sizeof cache);
    cache[0] = static_cast<UINT8>(value);
    (void)gRuntimeServices->SetVariable(kPlatformFviSetupDataName, &kPlatformFviSetupDataGuid,
                                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof cache,
                                        cache);
  }
  SetVersion(kLanPhyElement, 0, 0, 0, value);
}

EFI_STATUS AddFirmwareVersionRecord(const SMBIOS_FIRMWARE_VERSION_HEADER* header) {
  const EFI_SMBIOS_PROTOCOL* smbios = LocateSmbios();
  if (smbios == nullptr) return EFI_UNSUPPORTED;

  // The strings in record order: each element's name, then its status text when it has one;
  // the numbers follow the same order.
  const CHAR8* strings[2 * kElementCount];
  UINTN count = 0;
  UINT8 formatted[kRecordLength];
  CopyBytes(formatted, header, sizeof *header);
  formatted[offsetof(SMBIOS_STRUCTURE, Length)] = kRecordLength;  // the builder copies this many bytes
  UINTN at = sizeof *header;
  for (FirmwareVersionSlot& slot : gFirmwareVersionSlots) {
    slot.Element.ComponentName = 0;
    slot.Element.VersionString = 0;
    if (slot.Name != nullptr && slot.Name[0] != 0) {
      strings[count++] = slot.Name;
      slot.Element.ComponentName = static_cast<UINT8>(count);
    }
    if (slot.Status != nullptr && slot.Status[0] != 0) {
      strings[count++] = slot.Status;
      slot.Element.VersionString = static_cast<UINT8>(count);
    }
    CopyBytes(formatted + at, &slot.Element, sizeof slot.Element);
    at += sizeof slot.Element;
  }

  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  return AddSmbiosRecordWithStrings(reinterpret_cast<const SMBIOS_STRUCTURE*>(formatted), strings, count, smbios,
                                    &handle);
}
