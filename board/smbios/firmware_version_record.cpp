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
#include "support/frame/pci_express.h"
#include "support/frame/pm_timer.h"
#include "support/frame/pool.h"
#include "support/hw.h"
#include "support/text_helpers.h"
#include "support/uefi/all_drivers_connected.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/driver_binding.h"
#include "support/uefi/graphics_driver_version.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/pxe_base_code.h"
#include "support/uefi/runtime_services.h"
#include "support/board_memory_map.h"

// The network boot agent (UNDI driver) as a file of the firmware volume.
inline constexpr EFI_GUID kUndiDriverFileGuid = Guid("c358b1f8-8a88-40b6-89bb-28ecd6eddb24");

// Platform controller, bus 0 device 31 function 0: its device ID tells the controller variant.
inline constexpr UINT64 kPlatformControllerDeviceId = PciExpressAddress(0, 0, 31, 0, 0x02);
inline constexpr UINT16 kControllerWithoutLanPhy[] = {0x5186, 0x5187};
// Bit 0 set: the integrated LAN is disabled.
inline constexpr UINT32 kLanDisabled = 1u << 0;
// Bus 0 device 31 function 5: offset 0x60 of its memory window reads 0x7FFF when the LAN region
// of the flash descriptor is absent.
inline constexpr UINT64 kFunction5Bar = PciExpressAddress(0, 0, 31, 5, 0x10);
inline constexpr UINT32 kFunction5WindowMask = ~0xFFFu;
inline constexpr UINT64 kFunction5LanRegion = 0x60;
inline constexpr UINT32 kLanRegionAbsent = 0x7FFF;

// The integrated LAN controller, bus 0 device 31 function 6.
inline constexpr UINT64 kLanConfig = PciExpressAddress(0, 0, 31, 6, 0);
inline constexpr UINT64 kLanCommand = 0x04;         // u8 of the command register
inline constexpr UINT64 kLanSubClass = 0x0A;
inline constexpr UINT64 kLanBaseClass = 0x0B;
inline constexpr UINT64 kLanBar = 0x10;
inline constexpr UINT64 kLanPowerControl = 0xCC;    // u16, bits 0-1 = power state
inline constexpr UINT8 kClassNetwork = 0x02;
inline constexpr UINT8 kSubClassEthernet = 0x00;
inline constexpr UINT8 kCommandMemorySpace = 0x02;
inline constexpr UINT16 kPowerStateMask = 0x0003;
inline constexpr UINT32 kLanWindowMask = ~0x1FFFFu;  // 128 KiB window

// Registers of the LAN controller's memory window.
inline constexpr UINT64 kLanCtrl = 0x00;
inline constexpr UINT32 kCtrlPhyReset = 1u << 16;      // set and cleared around the recovery step
inline constexpr UINT32 kCtrlPhyPowerDown = 1u << 17;
inline constexpr UINT64 kLanCtrlExt = 0x18;
inline constexpr UINT32 kCtrlExtPhyReady = 1u << 2;    // awaited in the recovery step
inline constexpr UINT32 kCtrlExtForceSmbus = 1u << 11;  // set after a first interface time-out
inline constexpr UINT64 kLanMdic = 0x20;
inline constexpr UINT32 kMdicReady = 1u << 28;
inline constexpr UINT32 kMdicDataMask = 0xFFFF;
inline constexpr UINT64 kLanExtConfig = 0xF00;
inline constexpr UINT32 kExtConfigSwOwnership = 1u << 5;

// Management-data interface commands: data 0-15, register 16-20, PHY 21-25, opcode 26-27.
inline constexpr UINT32 kMdicSelectPage = 0x043F6020;      // write 0x6020 to register 31 of PHY 1
inline constexpr UINT32 kMdicEnterConfig = 0x04302580;     // write 0x2580 to register 16 of PHY 1
inline constexpr UINT32 kMdicReadRevision = 0x08430000;    // read register 3 of PHY 2
inline constexpr UINT32 kMdicLeaveConfig = 0x04302180;     // write 0x2180 to register 16 of PHY 1

inline constexpr UINTN kPollLimit = 4000;
inline constexpr UINT64 kPollStallUs = 50;
inline constexpr UINT64 kPhySettleUs = 4000;
inline constexpr UINTN kPhyReadyPolls = 101;
inline constexpr UINTN kRevisionRetries = 100;
inline constexpr UINT64 kRecoveryStallUs = 1000;

// Where the embedded controller's release sits in the BIOS information record.
inline constexpr UINTN kType0EcMajor = offsetof(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMajorRelease);
inline constexpr UINTN kType0EcMinor = offsetof(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMinorRelease);

inline constexpr UINTN kElementCount = 11;
inline constexpr UINT8 kRecordLength = sizeof(SMBIOS_FIRMWARE_VERSION_HEADER) +
                                       kElementCount * sizeof(SMBIOS_FIRMWARE_VERSION_ELEMENT);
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

UINT8 ConfigRead8(UINT64 address) {
  UINT8 v = 0;
  ReadPciExpressBuffer(address, sizeof v, &v);
  return v;
}
UINT16 ConfigRead16(UINT64 address) {
  UINT16 v = 0;
  ReadPciExpressBuffer(address, sizeof v, &v);
  return v;
}
UINT32 ConfigRead32(UINT64 address) {
  UINT32 v = 0;
  ReadPciExpressBuffer(address, sizeof v, &v);
  return v;
}
void ConfigWrite8(UINT64 address, UINT8 value) { MmioWrite8(kPciExpressWindowBase + address, value); }
void ConfigWrite16(UINT64 address, UINT16 value) { MmioWrite16(kPciExpressWindowBase + address, value); }

void SetBits(UINT64 address, UINT32 bits) { MmioWrite32(address, MmioRead32(address) | bits); }
void ClearBits(UINT64 address, UINT32 bits) { MmioWrite32(address, MmioRead32(address) & ~bits); }

// Reads the command register until it reports ready; the last value read goes to *value.
EFI_STATUS WaitMdicReady(UINT64 base, UINT32* value) {
  for (UINTN i = 0; i < kPollLimit; ++i) {
    const UINT32 v = MmioRead32(base + kLanMdic);
    if ((v & kMdicReady) != 0) {
      if (value != nullptr) *value = v;
      return EFI_SUCCESS;
    }
    StallMicroseconds(kPollStallUs);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS MdicCommand(UINT64 base, UINT32 command, UINT32* value) {
  MmioWrite32(base + kLanMdic, command);
  return WaitMdicReady(base, value);
}

// Reads the PHY revision register; *revision is set only when the read completes.
EFI_STATUS MdicReadRevision(UINT64 base, UINT16* revision) {
  UINT32 value = 0;
  const EFI_STATUS status = MdicCommand(base, kMdicReadRevision, &value);
  if (!EFI_ERROR(status)) *revision = static_cast<UINT16>(value & kMdicDataMask);
  return status;
}

// The PHY sequence on the controller's window at `base`. Software ownership of the PHY is taken
// first and released on every path after it was obtained.
EFI_STATUS RunPhySequence(UINT64 base, UINT16* revision) {
  if ((base & ~0xFFFull) == 0) return EFI_INVALID_PARAMETER;

  SetBits(base + kLanExtConfig, kExtConfigSwOwnership);
  bool owned = false;
  for (UINTN i = 0; i < kPollLimit; ++i) {
    if ((MmioRead32(base + kLanExtConfig) & kExtConfigSwOwnership) != 0) {
      owned = true;
      break;
    }
    StallMicroseconds(kPollStallUs);
  }
  if (!owned) return EFI_TIMEOUT;

  EFI_STATUS status = MdicCommand(base, kMdicSelectPage, nullptr);
  if (status == EFI_TIMEOUT) {
    // The interface may still be in its low-power mode: force it out and try once more.
    SetBits(base + kLanCtrlExt, kCtrlExtForceSmbus);
    status = MdicCommand(base, kMdicSelectPage, nullptr);
    if (EFI_ERROR(status)) status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(status)) {
    StallMicroseconds(kPhySettleUs);
    status = MdicCommand(base, kMdicEnterConfig, nullptr);
  }
  if (!EFI_ERROR(status)) {
    UINT16 value = 0;
    bool lastTimedOut = MdicReadRevision(base, &value) == EFI_TIMEOUT;
    if (value == 0) {
      // No revision: reset the PHY, unless a reset is already under way.
      if ((MmioRead32(base + kLanCtrl) & (kCtrlPhyReset | kCtrlPhyPowerDown)) != 0) {
        status = EFI_DEVICE_ERROR;
      } else {
        SetBits(base + kLanCtrl, kCtrlPhyReset);
        SetBits(base + kLanCtrl, kCtrlPhyPowerDown);
        bool ready = false;
        for (UINTN i = 0; i < kPhyReadyPolls; ++i) {
          if ((MmioRead32(base + kLanCtrlExt) & kCtrlExtPhyReady) != 0) {
            ready = true;
            break;
          }
          StallMicroseconds(kRecoveryStallUs);
        }
        if (ready) {
          lastTimedOut = MdicReadRevision(base, &value) == EFI_TIMEOUT;
          for (UINTN i = 0; i < kRevisionRetries && value == 0; ++i) {
            lastTimedOut = MdicReadRevision(base, &value) == EFI_TIMEOUT;
            if (lastTimedOut) break;
            StallMicroseconds(kRecoveryStallUs);
          }
        }
        ClearBits(base + kLanCtrl, kCtrlPhyPowerDown);
        ClearBits(base + kLanCtrl, kCtrlPhyReset);
        if (lastTimedOut) status = EFI_TIMEOUT;
      }
    }
    *revision = value;
    if (!EFI_ERROR(status)) status = MdicCommand(base, kMdicLeaveConfig, nullptr);
  }

  ClearBits(base + kLanExtConfig, kExtConfigSwOwnership);
  return status;
}

// Bit 0 of the presence register, the controller variant and the flash descriptor's LAN region
// all say whether the board has the integrated LAN PHY.
bool LanPhyFitted() {
  const UINT16 deviceId = ConfigRead16(kPlatformControllerDeviceId);
  for (UINT16 id : kControllerWithoutLanPhy)
    if (deviceId == id) return false;
  if ((MmioRead32(kLanPresenceRegister) & kLanDisabled) != 0) return false;
  const UINT32 bar = ConfigRead32(kFunction5Bar);
  // A function that is not there (all ones) or whose window is not assigned has no register to
  // read; nothing is read at such an address and the PHY is left alone.
  if (bar == 0xFFFFFFFF || (bar & kFunction5WindowMask) == 0) return false;
  return MmioRead32((bar & kFunction5WindowMask) + kFunction5LanRegion) != kLanRegionAbsent;
}

}  // namespace

VOID EFIAPI CollectNetworkDriverVersion(EFI_EVENT event, VOID*) {
  if (!ProtocolArrived(&EFI_PXE_BASE_CODE_PROTOCOL_GUID, event, nullptr)) return;

  UINT32 version = 0xFFFFFFFF;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (!EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &count,
                                                   &handles))) {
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
  const EFI_STATUS status = gRuntimeServices->GetVariable(kPlatformFviSetupDataName, &kPlatformFviSetupDataGuid,
                                                          nullptr, &size, cache);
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

EFI_STATUS ReadLanPhyRevision(UINT16* revision) {
  *revision = 0;
  if (ConfigRead32(kLanConfig) == 0xFFFFFFFF) return EFI_NOT_FOUND;
  if (ConfigRead8(kLanConfig + kLanBaseClass) != kClassNetwork ||
      ConfigRead8(kLanConfig + kLanSubClass) != kSubClassEthernet)
    return EFI_DEVICE_ERROR;

  // Full power for the register accesses.
  const UINT16 powerControl = ConfigRead16(kLanConfig + kLanPowerControl);
  ConfigWrite16(kLanConfig + kLanPowerControl, powerControl & ~kPowerStateMask);
  const UINT32 bar = ConfigRead32(kLanConfig + kLanBar);
  if ((bar & kLanWindowMask) == 0) {
    ConfigWrite16(kLanConfig + kLanPowerControl, powerControl);
    return EFI_DEVICE_ERROR;
  }
  const UINT8 command = ConfigRead8(kLanConfig + kLanCommand);
  ConfigWrite8(kLanConfig + kLanCommand, kCommandMemorySpace);

  const EFI_STATUS status = RunPhySequence(bar & kLanWindowMask, revision);

  ConfigWrite8(kLanConfig + kLanCommand, command);
  ConfigWrite16(kLanConfig + kLanPowerControl, powerControl);
  return status;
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
