#include "tests/uboot/loader_check/relocation_check.h"

#include "support/frame/pool.h"
#include "support/uefi/pe_coff.h"

namespace {
// Bit 25 of a section's characteristics: the loader may drop the section once the image is loaded.
constexpr UINT32 kSectionDiscardable = 0x02000000;

template <typename T>
T ReadAt(const UINT8* bytes, UINT64 offset) {
  T value;
  __builtin_memcpy(&value, bytes + offset, sizeof value);
  return value;
}

struct PeView {
  const UINT8* file;
  UINTN fileSize;
  UINT32 sizeOfHeaders;
  UINT32 sectionTable;  // file offset of the first section header
  UINT16 sectionCount;
  IMAGE_OPTIONAL_HEADER64 optional;

  IMAGE_SECTION_HEADER Section(UINT16 i) const {
    return ReadAt<IMAGE_SECTION_HEADER>(file, sectionTable + UINT64{i} * sizeof(IMAGE_SECTION_HEADER));
  }
  // The file's byte at an RVA: the headers, a section's raw data, or 0 for the zero fill behind
  // it. False when no part of the image covers the RVA.
  bool ByteAt(UINT32 rva, UINT8* value) const {
    if (rva < sizeOfHeaders) {
      *value = rva < fileSize ? file[rva] : 0;
      return rva < fileSize;
    }
    for (UINT16 i = 0; i < sectionCount; ++i) {
      const IMAGE_SECTION_HEADER s = Section(i);
      const UINT32 span = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
      if (rva < s.VirtualAddress || rva - s.VirtualAddress >= span) continue;
      const UINT32 at = rva - s.VirtualAddress;
      *value = at < s.SizeOfRawData ? file[s.PointerToRawData + at] : 0;
      return true;
    }
    return false;
  }
};

bool Parse(const UINT8* file, UINTN fileSize, PeView* pe) {
  if (fileSize < sizeof(IMAGE_DOS_HEADER)) return false;
  const IMAGE_DOS_HEADER dos = ReadAt<IMAGE_DOS_HEADER>(file, 0);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || UINT64{dos.e_lfanew} + sizeof(IMAGE_NT_HEADERS64) > fileSize) return false;
  const IMAGE_NT_HEADERS64 nt = ReadAt<IMAGE_NT_HEADERS64>(file, dos.e_lfanew);
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_BASERELOC)
    return false;
  pe->file = file;
  pe->fileSize = fileSize;
  pe->optional = nt.OptionalHeader;
  pe->sizeOfHeaders = nt.OptionalHeader.SizeOfHeaders;
  pe->sectionTable = dos.e_lfanew + kPeOptionalHeaderOffset + nt.FileHeader.SizeOfOptionalHeader;
  pe->sectionCount = nt.FileHeader.NumberOfSections;
  if (UINT64{pe->sectionTable} + UINT64{pe->sectionCount} * sizeof(IMAGE_SECTION_HEADER) > fileSize) return false;
  for (UINT16 i = 0; i < pe->sectionCount; ++i) {
    const IMAGE_SECTION_HEADER s = pe->Section(i);
    const UINT32 span = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
    if (UINT64{s.PointerToRawData} + s.SizeOfRawData > fileSize ||
        UINT64{s.VirtualAddress} + span > nt.OptionalHeader.SizeOfImage)
      return false;
  }
  return true;
}

// The file's 8 bytes at an RVA as a little-endian value.
bool FileValue64(const PeView& pe, UINT32 rva, UINT64* value) {
  UINT64 v = 0;
  for (UINT32 i = 0; i < 8; ++i) {
    UINT8 byte;
    if (!pe.ByteAt(rva + i, &byte)) return false;
    v |= UINT64{byte} << (8 * i);
  }
  *value = v;
  return true;
}
}  // namespace

RelocationCheck CheckRelocations(const UINT8* file, UINTN fileSize, const UINT8* loaded, UINT64 loadedSize) {
  RelocationCheck r{};
  PeView pe{};
  if (!Parse(file, fileSize, &pe)) return r;
  r.preferredBase = pe.optional.ImageBase;
  r.delta = reinterpret_cast<UINT64>(loaded) - pe.optional.ImageBase;
  r.sizeOfImage = pe.optional.SizeOfImage;
  // A loader may report as the image's size the end of its last section in memory rather than
  // SizeOfImage (which is that end rounded up to the section alignment); nothing is read beyond it.
  UINT64 extent = pe.sizeOfHeaders;
  for (UINT16 i = 0; i < pe.sectionCount; ++i) {
    const IMAGE_SECTION_HEADER s = pe.Section(i);
    if (UINT64{s.VirtualAddress} + s.VirtualSize > extent) extent = UINT64{s.VirtualAddress} + s.VirtualSize;
  }
  r.sectionsEnd = static_cast<UINT32>(extent);
  if (loadedSize < extent) return r;
  UINT8* site = static_cast<UINT8*>(PoolAllocZeroed(pe.optional.SizeOfImage));
  if (site == nullptr) return r;

  // The relocation directory lies in the file's sections; read it byte by byte through them.
  const IMAGE_DATA_DIRECTORY dir = pe.optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  bool sane = UINT64{dir.VirtualAddress} + dir.Size <= pe.optional.SizeOfImage;
  UINT32 at = 0;
  auto read16 = [&](UINT32 rva, UINT16* v) {
    UINT8 lo, hi;
    if (!pe.ByteAt(rva, &lo) || !pe.ByteAt(rva + 1, &hi)) return false;
    *v = static_cast<UINT16>(lo | hi << 8);
    return true;
  };
  while (sane && at + sizeof(IMAGE_BASE_RELOCATION) <= dir.Size) {
    UINT16 w[4];
    for (UINT32 i = 0; i < 4 && sane; ++i) sane = read16(dir.VirtualAddress + at + 2 * i, &w[i]);
    if (!sane) break;
    const UINT32 page = w[0] | UINT32{w[1]} << 16;
    const UINT32 blockSize = w[2] | UINT32{w[3]} << 16;
    if (blockSize < sizeof(IMAGE_BASE_RELOCATION) || blockSize > dir.Size - at || blockSize % 2 != 0) {
      sane = false;
      break;
    }
    for (UINT32 e = sizeof(IMAGE_BASE_RELOCATION); e < blockSize && sane; e += 2) {
      UINT16 entry;
      sane = read16(dir.VirtualAddress + at + e, &entry);
      if (!sane) break;
      const UINT16 type = entry >> 12;
      if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
      if (type != IMAGE_REL_BASED_DIR64) {
        ++r.otherTypeEntries;
        continue;
      }
      const UINT32 rva = page + (entry & 0xFFF);
      UINT64 fileValue;
      if (UINT64{rva} + 8 > extent || !FileValue64(pe, rva, &fileValue)) {
        sane = false;
        break;
      }
      ++r.dir64Sites;
      for (UINT32 i = 0; i < 8; ++i) site[rva + i] = 1;
      const UINT64 loadedValue = ReadAt<UINT64>(loaded, rva);
      const UINT64 expected = fileValue + r.delta;
      if (loadedValue == expected) {
        ++r.dir64Matching;
      } else if (r.dir64Sites - r.dir64Matching == 1) {
        r.firstMismatchRva = rva;
        r.firstMismatchLoaded = loadedValue;
        r.firstMismatchExpected = expected;
      }
    }
    at += blockSize;
  }

  // Every other byte of the sections the image keeps: the file's raw data, then zeros.
  for (UINT16 i = 0; sane && i < pe.sectionCount; ++i) {
    const IMAGE_SECTION_HEADER s = pe.Section(i);
    if ((s.Characteristics & kSectionDiscardable) != 0) continue;
    const UINT32 span = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
    for (UINT32 off = 0; off < span; ++off) {
      const UINT32 rva = s.VirtualAddress + off;
      if (site[rva] != 0 || off >= s.VirtualSize) continue;
      const UINT8 expected = off < s.SizeOfRawData ? file[s.PointerToRawData + off] : 0;
      ++r.sectionBytesChecked;
      if (loaded[rva] != expected && r.sectionBytesDiffering++ == 0) r.firstDifferingRva = rva;
    }
  }
  FreePool(site);
  r.fileIsPe32Plus = sane;
  return r;
}
