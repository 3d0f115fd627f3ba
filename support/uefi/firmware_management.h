// EFI_FIRMWARE_MANAGEMENT_PROTOCOL: a device's updatable firmware images and their descriptors.
// Only GetImageInfo is called here; the other members are typed as opaque calls.
#pragma once

#include "support/uefi/guid.h"

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// One firmware image of the device (descriptor version 4 layout; version 3 ends before
// Dependencies).
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;      // 1-based image number
  EFI_GUID ImageTypeId;  // the kind of image; capsules name it
  UINT64 ImageId;
  CHAR16* ImageIdName;
  UINT32 Version;
  CHAR16* VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  VOID* Dependencies;
};
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageIdName) == 32 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Version) == 40 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName) == 48 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Size) == 56 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, AttributesSupported) == 64 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptStatus) == 96 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104 &&
              offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies) == 112);
inline constexpr UINT32 EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION = 4;

// Fills the descriptors when *ImageInfoSize is large enough; otherwise EFI_BUFFER_TOO_SMALL with the
// size needed. PackageVersionName is a pool string the caller frees.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO =
    EFI_STATUS(EFIAPI*)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                        EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion, UINT8* DescriptorCount,
                        UINTN* DescriptorSize, UINT32* PackageVersion, CHAR16** PackageVersionName);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_OTHER = EFI_STATUS(EFIAPI*)();

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;  // the image descriptors
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_OTHER GetImage;               // reads an image
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_OTHER SetImage;               // writes an image
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_OTHER CheckImage;             // checks an image before writing
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_OTHER GetPackageInfo;         // package version
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_OTHER SetPackageInfo;         // sets the package version
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);

inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID = Guid("86c77a67-0b97-4633-a187-49104d0685c7");
