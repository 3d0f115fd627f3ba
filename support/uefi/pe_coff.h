// PE/COFF image headers (PE32+), sections and base relocations.
#pragma once

#include "support/uefi/base.h"

// Describes the on-disk and in-memory layout of PE32, PE32+ and TE images, so that a loader or a
// digest routine can overlay these structures on raw bytes. A reader starts at the DOS header,
// follows e_lfanew to the PE signature, and uses the optional header's Magic to choose between the
// 32-bit and 64-bit layouts. The section table comes after the optional header, and the data
// directories lead to relocations, debug entries and signatures. A TE image has one short header
// in place of that chain. The static assertions pin sizes and offsets, because a shifted field
// would be misread without any error.
inline constexpr UINT16 IMAGE_DOS_SIGNATURE = 0x5A4D;     // "MZ"
// Stored little-endian, so the file holds the bytes 50 45 00 00.
inline constexpr UINT32 IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"
// Magic is the first field of both optional headers, so it can be read before the layout is known.
inline constexpr UINT16 IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
inline constexpr UINT16 IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;
inline constexpr UINT16 IMAGE_FILE_MACHINE_X64 = 0x8664;

// File characteristics.
inline constexpr UINT16 IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
inline constexpr UINT16 IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
inline constexpr UINT16 IMAGE_FILE_DLL = 0x2000;

// Subsystems.
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

// DLL characteristics.
inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040;
inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100;

// Data directory indexes.
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
// The exception among the directories: its VirtualAddress is a file offset, not an RVA, because
// the certificates are not loaded with the image.
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
// The capacity of the array, not the number present in a given image. An index must also be below
// that image's NumberOfRvaAndSizes.
inline constexpr UINT32 IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16;

// Base relocation types (upper 4 bits of an entry).
inline constexpr UINT16 IMAGE_REL_BASED_ABSOLUTE = 0;
// The entry's lower 12 bits are an offset into the block's page: 0xA010 is type 10 at offset 0x10,
// where the load delta is added to a 64-bit value. Type 0 entries are padding and patch nothing.
inline constexpr UINT16 IMAGE_REL_BASED_DIR64 = 10;

struct IMAGE_DOS_HEADER {
  UINT16 e_magic;  // "MZ"
  UINT16 e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc, e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid, e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;  // file offset of the PE signature
};
static_assert(sizeof(IMAGE_DOS_HEADER) == 64 && offsetof(IMAGE_DOS_HEADER, e_lfanew) == 0x3C);

struct IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // Locates the section table, which starts this many bytes after the file header: with 240 it is
  // at 4 + 20 + 240 = 264 from the PE signature. Use this value rather than the structure's size,
  // since the two can differ.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(IMAGE_FILE_HEADER) == 20);
static_assert(offsetof(IMAGE_FILE_HEADER, NumberOfSections) == 2 &&
              offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16 &&
              offsetof(IMAGE_FILE_HEADER, Characteristics) == 18);

// VirtualAddress is relative to the image's load address. An entry of size zero means the image
// has no such data.
struct IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8 && offsetof(IMAGE_DATA_DIRECTORY, Size) == 4);

struct IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;  // 0x20B
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  // The preferred load address. Relocation adds the actual address minus this one: an image linked
  // for 0x10000 and loaded at 0x50000 gets a delta of 0x40000.
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  // The span of the loaded image in memory, which can be larger than the file.
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  // From here the two layouts part: these four sizes are 8 bytes each instead of 4, which moves
  // the data directories from offset 96 to 112.
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint) == 16 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase) == 24 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, SectionAlignment) == 32 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum) == 64 && offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem) == 68 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, DllCharacteristics) == 70 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108 &&
              offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);

// The structure that e_lfanew points at. It fits only images whose Magic is 0x20B; for 0x10B the
// first two members still match but the optional header does not.
struct IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
static_assert(sizeof(IMAGE_NT_HEADERS64) == 264);
static_assert(offsetof(IMAGE_NT_HEADERS64, FileHeader) == 4 && offsetof(IMAGE_NT_HEADERS64, OptionalHeader) == 24);

inline constexpr UINT32 IMAGE_SIZEOF_SHORT_NAME = 8;
struct IMAGE_SECTION_HEADER {
  // Padded with zeros when short, but a name of exactly 8 characters has no terminator, so it
  // cannot be handled as a C string.
  UINT8 Name[IMAGE_SIZEOF_SHORT_NAME];
  // When this exceeds SizeOfRawData the remainder is zero-filled in memory: 0x1800 against 0x1000
  // leaves 0x800 bytes to clear.
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40);
static_assert(offsetof(IMAGE_SECTION_HEADER, VirtualSize) == 8 &&
              offsetof(IMAGE_SECTION_HEADER, VirtualAddress) == 12 &&
              offsetof(IMAGE_SECTION_HEADER, SizeOfRawData) == 16 &&
              offsetof(IMAGE_SECTION_HEADER, PointerToRawData) == 20 &&
              offsetof(IMAGE_SECTION_HEADER, Characteristics) == 36);

// The block holds (SizeOfBlock - 8) / 2 entries, so a size of 12 means two. The next block starts
// SizeOfBlock bytes after this one; a value below 8 would make the count underflow, and zero would
// keep a walk on the same block.
struct IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;  // page RVA of the block
  UINT32 SizeOfBlock;     // bytes of the block, header included; u16 entries follow
};
static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8 && offsetof(IMAGE_BASE_RELOCATION, SizeOfBlock) == 4);

// PE32 (32-bit) optional header; the file and data-directory layouts are shared with PE32+.
inline constexpr UINT16 IMAGE_FILE_MACHINE_I386 = 0x014C;
inline constexpr UINT16 IMAGE_FILE_MACHINE_EBC = 0x0EBC;
inline constexpr UINT16 IMAGE_FILE_MACHINE_ARM64 = 0xAA64;
inline constexpr UINT16 IMAGE_FILE_MACHINE_IA64 = 0x0200;

struct IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;  // 0x10B
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase) == 28 &&
              offsetof(IMAGE_OPTIONAL_HEADER32, SectionAlignment) == 32 &&
              offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56 &&
              offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == 60 &&
              offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum) == 64 && offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem) == 68 &&
              offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92 &&
              offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);

// Offsets from the PE signature: the file header, the optional header and, in it, the fields the
// Authenticode digest leaves out.
inline constexpr UINT32 kPeFileHeaderOffset = offsetof(IMAGE_NT_HEADERS64, FileHeader);
inline constexpr UINT32 kPeOptionalHeaderOffset = offsetof(IMAGE_NT_HEADERS64, OptionalHeader);
inline constexpr UINT32 kPeCheckSumOffset = kPeOptionalHeaderOffset + offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum);
// Within the optional header of either form: the count of data directories and the security one.
inline constexpr UINT32 kPe32RvaCountOffset = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
inline constexpr UINT32 kPe32PlusRvaCountOffset = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
inline constexpr UINT32 kPe32SecurityEntryOffset =
    offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
inline constexpr UINT32 kPe32PlusSecurityEntryOffset =
    offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) + IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
inline constexpr UINT32 kPe32SecurityDirectoryOffset = kPeOptionalHeaderOffset + kPe32SecurityEntryOffset;
inline constexpr UINT32 kPe32PlusSecurityDirectoryOffset = kPeOptionalHeaderOffset + kPe32PlusSecurityEntryOffset;
static_assert(kPe32RvaCountOffset == 92 && kPe32PlusRvaCountOffset == 108 && kPe32SecurityEntryOffset == 128 &&
              kPe32PlusSecurityEntryOffset == 144);
static_assert(kPeCheckSumOffset == 88 && kPe32SecurityDirectoryOffset == 152 &&
              kPe32PlusSecurityDirectoryOffset == 168);

// Debug directory entries (28 bytes); type 2 is CodeView.
struct IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  // Locates the data in the loaded image, while FileOffset locates the same data in the file.
  UINT32 RVA;
  UINT32 FileOffset;
};
static_assert(sizeof(IMAGE_DEBUG_DIRECTORY_ENTRY) == 28 && offsetof(IMAGE_DEBUG_DIRECTORY_ENTRY, Type) == 12 &&
              offsetof(IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset) == 24);
inline constexpr UINT32 IMAGE_DEBUG_TYPE_CODEVIEW = 2;

// TE image: the terse header that replaces the DOS, file and optional headers of a PE image.
inline constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56;  // "VZ"
// TE directories have their own numbering, 0 and 1, so the PE indexes 5 and 6 would run past the
// two-entry array.
inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;  // "VZ"
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  // For example, with a StrippedSize of 456, data at PE file offset 1024 is found at 1024 - 456 +
  // 40 = 608 in the TE file.
  UINT16 StrippedSize;  // bytes of the PE headers removed; file offsets are shifted by StrippedSize - 40
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, NumberOfSections) == 4 && offsetof(EFI_TE_IMAGE_HEADER, Subsystem) == 5 &&
              offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6 && offsetof(EFI_TE_IMAGE_HEADER, BaseOfCode) == 12 &&
              offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16 && offsetof(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);
