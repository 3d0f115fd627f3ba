// EFI_FIRMWARE_VOLUME2_PROTOCOL: file-level access to a firmware volume, as PI firmware volumes provide it.
#pragma once

#include "support/uefi/guid.h"

using EFI_FV_ATTRIBUTES = UINT64;
using EFI_FV_FILETYPE = UINT8;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_SECTION_TYPE = UINT8;
using EFI_FV_WRITE_POLICY = UINT32;

// Section types of a firmware file.
inline constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PIC = 0x11;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

// File types of a firmware volume.
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;

struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID* NameGuid;                     // name of the file to write
  EFI_FV_FILETYPE Type;                   // its file type
  EFI_FV_FILE_ATTRIBUTES FileAttributes;  // its attributes
  VOID* Buffer;                           // the file's sections
  UINT32 BufferSize;                      // bytes in Buffer
};
static_assert(sizeof(EFI_FV_WRITE_FILE_DATA) == 32);
static_assert(offsetof(EFI_FV_WRITE_FILE_DATA, Type) == 8 && offsetof(EFI_FV_WRITE_FILE_DATA, FileAttributes) == 12 &&
              offsetof(EFI_FV_WRITE_FILE_DATA, Buffer) == 16 && offsetof(EFI_FV_WRITE_FILE_DATA, BufferSize) == 24);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;
using EFI_FV_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);
using EFI_FV_SET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);
using EFI_FV_READ_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                             VOID** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                             EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus);
// With *Buffer null the volume allocates the section buffer from pool; the caller frees it.
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                                UINTN* BufferSize, UINT32* AuthenticationStatus);
using EFI_FV_WRITE_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles,
                                              EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA* FileData);
using EFI_FV_GET_NEXT_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key,
                                                 EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);
using EFI_FV_GET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                                            UINTN* BufferSize, VOID* Buffer);
using EFI_FV_SET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                                            UINTN BufferSize, const VOID* Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;  // reads the volume's attributes
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;  // changes the volume's attributes
  EFI_FV_READ_FILE ReadFile;                  // reads a whole file by name
  EFI_FV_READ_SECTION ReadSection;            // reads one section of a file by type and instance
  EFI_FV_WRITE_FILE WriteFile;                // writes files into the volume
  EFI_FV_GET_NEXT_FILE GetNextFile;           // enumerates the files of the volume
  UINT32 KeySize;                             // bytes of the GetNextFile key
  EFI_HANDLE ParentHandle;                    // handle of the parent volume, if nested
  EFI_FV_GET_INFO GetInfo;                    // reads volume information by type
  EFI_FV_SET_INFO SetInfo;                    // writes volume information by type
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 16 &&
              offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24 &&
              offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetNextFile) == 40 &&
              offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48 &&
              offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56 &&
              offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetInfo) == 64 &&
              offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetInfo) == 72);

inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = Guid("220e73b6-6bdb-4413-8405-b974b108619a");
