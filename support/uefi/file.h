// EFI_FILE_PROTOCOL: an open file or directory of a simple file system volume.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/time.h"

// Open modes (Open's OpenMode): read, or read and write, optionally creating the file.
using EFI_FILE_OPEN_MODE = FlagWord<struct EfiFileOpenModeFamily, UINT64>;
static_assert(sizeof(EFI_FILE_OPEN_MODE) == 8);
inline constexpr EFI_FILE_OPEN_MODE EFI_FILE_MODE_READ{0x0000000000000001};
inline constexpr EFI_FILE_OPEN_MODE EFI_FILE_MODE_WRITE{0x0000000000000002};
inline constexpr EFI_FILE_OPEN_MODE EFI_FILE_MODE_CREATE{0x8000000000000000};

// File attributes (Open's Attributes when creating, EFI_FILE_INFO's Attribute).
using EFI_FILE_ATTRIBUTES = FlagWord<struct EfiFileAttributesFamily, UINT64>;
static_assert(sizeof(EFI_FILE_ATTRIBUTES) == 8);
inline constexpr EFI_FILE_ATTRIBUTES EFI_FILE_NO_ATTRIBUTES{0};
inline constexpr EFI_FILE_ATTRIBUTES EFI_FILE_READ_ONLY{0x01};
inline constexpr EFI_FILE_ATTRIBUTES EFI_FILE_HIDDEN{0x02};
inline constexpr EFI_FILE_ATTRIBUTES EFI_FILE_SYSTEM{0x04};
inline constexpr EFI_FILE_ATTRIBUTES EFI_FILE_DIRECTORY{0x10};
inline constexpr EFI_FILE_ATTRIBUTES EFI_FILE_ARCHIVE{0x20};

inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;

struct EFI_FILE_PROTOCOL;
using EFI_FILE_OPEN = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                          const CHAR16* FileName, EFI_FILE_OPEN_MODE OpenMode,
                                          EFI_FILE_ATTRIBUTES Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_DELETE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_READ = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
using EFI_FILE_WRITE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const VOID* Buffer);
using EFI_FILE_GET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64* Position);
using EFI_FILE_SET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64 Position);
using EFI_FILE_GET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                              UINTN* BufferSize, VOID* Buffer);
using EFI_FILE_SET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                              UINTN BufferSize, const VOID* Buffer);
using EFI_FILE_FLUSH = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
// The asynchronous members of revision 2 take an EFI_FILE_IO_TOKEN; nothing here uses them.
using EFI_FILE_IO_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, VOID* Token);
using EFI_FILE_OPEN_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                             const CHAR16* FileName, EFI_FILE_OPEN_MODE OpenMode,
                                             EFI_FILE_ATTRIBUTES Attributes, VOID* Token);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;                    // EFI_FILE_PROTOCOL_REVISION or REVISION2
  EFI_FILE_OPEN Open;                 // opens a file relative to this one
  EFI_FILE_CLOSE Close;               // closes this file
  EFI_FILE_DELETE Delete;             // closes and deletes this file
  EFI_FILE_READ Read;                 // reads from the current position
  EFI_FILE_WRITE Write;               // writes at the current position
  EFI_FILE_GET_POSITION GetPosition;  // the current byte position
  EFI_FILE_SET_POSITION SetPosition;  // moves the position (all ones: to the end)
  EFI_FILE_GET_INFO GetInfo;          // file or volume information of a type
  EFI_FILE_SET_INFO SetInfo;          // changes information of a type
  EFI_FILE_FLUSH Flush;               // writes buffered data to the device
  EFI_FILE_OPEN_EX OpenEx;            // revision 2: Open with a completion token
  EFI_FILE_IO_EX ReadEx;              // revision 2: Read with a completion token
  EFI_FILE_IO_EX WriteEx;             // revision 2: Write with a completion token
  EFI_FILE_IO_EX FlushEx;             // revision 2: Flush with a completion token
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8 && offsetof(EFI_FILE_PROTOCOL, Close) == 16 &&
              offsetof(EFI_FILE_PROTOCOL, Read) == 32 && offsetof(EFI_FILE_PROTOCOL, GetPosition) == 48 &&
              offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56 && offsetof(EFI_FILE_PROTOCOL, GetInfo) == 64 &&
              offsetof(EFI_FILE_PROTOCOL, Flush) == 80 && offsetof(EFI_FILE_PROTOCOL, OpenEx) == 88 &&
              offsetof(EFI_FILE_PROTOCOL, FlushEx) == 112);

// EFI_FILE_INFO (GetInfo with EFI_FILE_INFO_ID): the fixed part, then the NUL-terminated UTF-16
// file name at offset 80; Size counts both.
struct EFI_FILE_INFO {
  UINT64 Size;          // bytes of this structure, name included
  UINT64 FileSize;      // bytes of the file
  UINT64 PhysicalSize;  // bytes the file takes on the volume
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  EFI_FILE_ATTRIBUTES Attribute;
};
static_assert(sizeof(EFI_FILE_INFO) == 80);
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8 && offsetof(EFI_FILE_INFO, PhysicalSize) == 16 &&
              offsetof(EFI_FILE_INFO, CreateTime) == 24 && offsetof(EFI_FILE_INFO, ModificationTime) == 56 &&
              offsetof(EFI_FILE_INFO, Attribute) == 72);
inline constexpr UINTN SIZE_OF_EFI_FILE_INFO = 80;

inline constexpr EFI_GUID EFI_FILE_INFO_ID = Guid("09576e92-6d3f-11d2-8e39-00a0c969723b");
