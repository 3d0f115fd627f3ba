// PE32/PE32+/TE header reader. All of the file is reached through the context's read function,
// so nothing beyond the file is ever read however the headers lie.
#include "security/pe_image_reader.h"

#include "support/frame/memory_primitives.h"
#include "support/uefi/pe_coff.h"

namespace {

// The bounded reader takes its limit from this pair, so the pointer and the size must be set
// together. The buffer is not copied and has to outlive the reads.
const UINT8* gImageBuffer = nullptr;
UINTN gImageFileSize = 0;

// Room for the signature, the file header and the largest optional header.
constexpr UINTN kPeHeaderProbeSize = sizeof(IMAGE_NT_HEADERS64);
// 264 is 4 signature bytes, a 20-byte file header and a 240-byte PE32+ optional header. The same
// amount is read for PE32 and TE, so a file with fewer bytes after its header offset is refused.
static_assert(kPeHeaderProbeSize == 264);
constexpr UINTN kDosHeaderSize = sizeof(IMAGE_DOS_HEADER);
constexpr UINT32 kTeHeaderSize = sizeof(EFI_TE_IMAGE_HEADER);
constexpr UINTN kSectionHeaderSize = sizeof(IMAGE_SECTION_HEADER);
constexpr UINT32 kPe32DirectoriesOffset = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
constexpr UINT32 kPe32PlusDirectoriesOffset = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);

// One read that must succeed and return exactly the requested size.
EFI_STATUS ReadExact(PeImageContext* context, UINTN offset, UINTN size, void* buffer) {
  // The read function may change the size it is given, so a local copy is passed and compared with
  // the request afterwards.
  UINTN got = size;
  const EFI_STATUS status = context->ReadFunction(context->Handle, offset, &got, buffer);
  if (!EFI_ERROR(status) && got == size) return EFI_SUCCESS;
  context->ImageError = kImageErrorRead;
  // A failure that left the size alone is the reader's own answer; a short read is not.
  return EFI_ERROR(status) && got == size ? status : EFI_UNSUPPORTED;
}

EFI_STATUS Inconsistent(PeImageContext* context) {
  context->ImageError = kImageErrorInconsistent;
  return EFI_UNSUPPORTED;
}

// Reads one byte at `offset`: proves that the file reaches that far.
EFI_STATUS ProbeByte(PeImageContext* context, UINT64 offset) {
  UINT8 byte = 0;
  if (offset > 0xFFFFFFFFu) return Inconsistent(context);
  return ReadExact(context, static_cast<UINTN>(offset), 1, &byte);
}

struct SectionWalk {
  UINT32 tableOffset;  // file offset of the first section header
  UINT32 count;
  INT64 teShift;  // subtracted from VirtualAddress and PointerToRawData for TE
};

// Returns a section header with the TE shift already taken off. The index is not compared with the
// count, which is left to the caller's loop.
EFI_STATUS ReadSection(PeImageContext* context, const SectionWalk& walk, UINT32 index, IMAGE_SECTION_HEADER* section) {
  const UINT64 at = static_cast<UINT64>(walk.tableOffset) + static_cast<UINT64>(index) * kSectionHeaderSize;
  if (at > 0xFFFFFFFFu) return Inconsistent(context);
  const EFI_STATUS status = ReadExact(context, static_cast<UINTN>(at), kSectionHeaderSize, section);
  if (EFI_ERROR(status)) return status;
  // With a StrippedSize of 0x200 the shift is 0x1D8, so address 0x1000 becomes 0xE28. A value
  // below the shift wraps to a large 32-bit number; for a file pointer, the range checks in
  // CheckSections then meet that large number.
  section->VirtualAddress = static_cast<UINT32>(section->VirtualAddress - walk.teShift);
  section->PointerToRawData = static_cast<UINT32>(section->PointerToRawData - walk.teShift);
  return EFI_SUCCESS;
}

// Needs SizeOfHeaders from the header readers, so it runs after them. It stops at the first
// section that fails.
EFI_STATUS CheckSections(PeImageContext* context, const SectionWalk& walk) {
  for (UINT32 i = 0; i < walk.count; ++i) {
    IMAGE_SECTION_HEADER section;
    EFI_STATUS status = ReadSection(context, walk, i, &section);
    if (EFI_ERROR(status)) return status;
    // A section without raw data occupies nothing in the file, so its addresses are not checked.
    if (section.SizeOfRawData == 0) continue;
    if (section.VirtualAddress < context->SizeOfHeaders || section.PointerToRawData < context->SizeOfHeaders)
      return Inconsistent(context);
    // The sum is made in 64 bits so that it cannot wrap. Raw data at 0x400 of size 0x200 ends at
    // 0x600, and reading byte 0x5FF shows that the file holds all of it.
    const UINT64 end = static_cast<UINT64>(section.PointerToRawData) + section.SizeOfRawData;
    if (end > 0xFFFFFFFFu) return Inconsistent(context);
    status = ProbeByte(context, end - 1);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// Finds the section holding the debug directory and reads its entries up to the first CodeView
// entry: a debug directory outside the file rejects the image.
EFI_STATUS ProbeDebugDirectory(PeImageContext* context, const SectionWalk& walk, IMAGE_DATA_DIRECTORY directory) {
  if (directory.Size == 0) return EFI_SUCCESS;
  for (UINT32 i = 0; i < walk.count; ++i) {
    IMAGE_SECTION_HEADER section;
    const EFI_STATUS status = ReadSection(context, walk, i, &section);
    if (EFI_ERROR(status)) return status;
    if (directory.VirtualAddress < section.VirtualAddress ||
        directory.VirtualAddress >= static_cast<UINT64>(section.VirtualAddress) + section.VirtualSize)
      continue;
    const UINT64 start =
        static_cast<UINT64>(directory.VirtualAddress) - section.VirtualAddress + section.PointerToRawData;
    for (UINT64 at = 0; at + sizeof(IMAGE_DEBUG_DIRECTORY_ENTRY) <= directory.Size;
         at += sizeof(IMAGE_DEBUG_DIRECTORY_ENTRY)) {
      if (start + at > 0xFFFFFFFFu) return Inconsistent(context);
      IMAGE_DEBUG_DIRECTORY_ENTRY entry;
      const EFI_STATUS read = ReadExact(context, static_cast<UINTN>(start + at), sizeof entry, &entry);
      if (EFI_ERROR(read)) return read;
      if (entry.Type == IMAGE_DEBUG_TYPE_CODEVIEW) break;
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

bool SupportedMachine(UINT16 machine) {
  return machine == IMAGE_FILE_MACHINE_X64 || machine == IMAGE_FILE_MACHINE_EBC || machine == IMAGE_FILE_MACHINE_I386 ||
         machine == IMAGE_FILE_MACHINE_ARM64;
}

// Fills the context and the walk from the header bytes already probed. Addresses in a TE header
// still count the bytes that were stripped from the front, hence the corrections by StrippedSize
// less the 40-byte TE header.
EFI_STATUS ReadTeImage(PeImageContext* context, const UINT8* probe, SectionWalk* walk,
                       IMAGE_DATA_DIRECTORY* debugDirectory) {
  EFI_TE_IMAGE_HEADER te;
  CopyBytes(&te, probe, sizeof te);
  context->IsTeImage = kTrue;
  context->Machine = te.Machine;
  context->ImageType = te.Subsystem;
  context->ImageSize = 0;
  context->SectionAlignment = 0;
  // Both comparisons protect the unsigned subtraction below. As StrippedSize exceeds 40, the
  // resulting header size is also smaller than BaseOfCode and cannot wrap: 0x240 - 0x200 + 40
  // gives 104.
  if (te.StrippedSize <= kTeHeaderSize || te.BaseOfCode <= te.StrippedSize) return Inconsistent(context);
  context->SizeOfHeaders = te.BaseOfCode - te.StrippedSize + kTeHeaderSize;
  EFI_STATUS status = ProbeByte(context, static_cast<UINT64>(context->SizeOfHeaders) - 1);
  if (EFI_ERROR(status)) return status;
  const IMAGE_DATA_DIRECTORY& relocations = te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  const IMAGE_DATA_DIRECTORY& debug = te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
  // A directory that claims a size but has no address is contradictory; an empty one may have
  // address zero.
  if ((relocations.Size != 0 && relocations.VirtualAddress == 0) || (debug.Size != 0 && debug.VirtualAddress == 0))
    return Inconsistent(context);
  walk->tableOffset = kTeHeaderSize;
  walk->count = te.NumberOfSections;
  walk->teShift = static_cast<INT64>(te.StrippedSize) - kTeHeaderSize;
  // Raising the base by the amount ReadSection takes off each section address keeps their sum
  // equal to the original ImageBase plus the original address.
  context->ImageAddress = te.ImageBase + te.StrippedSize - kTeHeaderSize;
  *debugDirectory = debug;
  return EFI_SUCCESS;
}

// Checks the header fields against each other before the file is probed with them. The order
// matters: later subtractions and the narrowing of the table offset rely on the earlier
// comparisons.
EFI_STATUS ReadPeHeaders(PeImageContext* context, const UINT8* probe, SectionWalk* walk,
                         IMAGE_DATA_DIRECTORY* debugDirectory) {
  if (ReadUnaligned32(probe) != IMAGE_NT_SIGNATURE) {
    context->ImageError = kImageErrorBadSignature;
    return EFI_UNSUPPORTED;
  }
  context->IsTeImage = kFalse;
  IMAGE_FILE_HEADER file;
  CopyBytes(&file, probe + kPeFileHeaderOffset, sizeof file);
  context->Machine = file.Machine;
  const UINT8* optional = probe + kPeOptionalHeaderOffset;
  const UINT16 magic = ReadUnaligned16(optional);
  if (magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    context->ImageError = kImageErrorBadSignature;
    return EFI_UNSUPPORTED;
  }
  const bool pe32 = magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const UINT32 directories = pe32 ? kPe32DirectoriesOffset : kPe32PlusDirectoriesOffset;
  // The directory count is the 4 bytes just before the directories, at offset 92 in PE32 and 108
  // in PE32+.
  const UINT32 rvaCount = ReadUnaligned32(optional + directories - 4);
  // SizeOfImage, SizeOfHeaders, SectionAlignment and Subsystem have the same offsets in both
  // layouts, so the 64-bit structure serves for PE32 too. ImageBase does not, and is read per
  // layout.
  const UINT32 sizeOfImage = ReadUnaligned32(optional + offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage));
  const UINT32 sizeOfHeaders = ReadUnaligned32(optional + offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders));
  const UINT64 sectionTable =
      static_cast<UINT64>(context->PeHeaderOffset) + kPeOptionalHeaderOffset + file.SizeOfOptionalHeader;
  // At most 16 directories keeps every directory read below inside the probed bytes.
  if (rvaCount > IMAGE_NUMBEROF_DIRECTORY_ENTRIES) return Inconsistent(context);
  // The optional header must end exactly after its directories: for PE32+, 240 - 112 is 128, or 16
  // entries of 8 bytes. A header that is too short wraps to a huge value and cannot match.
  if (static_cast<UINT32>(file.SizeOfOptionalHeader - directories) != rvaCount * sizeof(IMAGE_DATA_DIRECTORY))
    return Inconsistent(context);
  // Each size is compared with the table offset before the subtraction, which would otherwise
  // wrap. With the table at 392 and three sections, SizeOfHeaders must be at least 512, since 511
  // leaves room for only two 40-byte headers. SizeOfImage must leave room for one more header than
  // the count.
  if (sizeOfImage <= sectionTable || (sizeOfImage - sectionTable) / kSectionHeaderSize <= file.NumberOfSections ||
      sizeOfHeaders <= sectionTable || sizeOfHeaders >= sizeOfImage ||
      (sizeOfHeaders - sectionTable) / kSectionHeaderSize < file.NumberOfSections)
    return Inconsistent(context);
  EFI_STATUS status = ProbeByte(context, static_cast<UINT64>(sizeOfHeaders) - 1);
  if (EFI_ERROR(status)) return status;
  if (rvaCount > IMAGE_DIRECTORY_ENTRY_SECURITY) {
    IMAGE_DATA_DIRECTORY security;
    CopyBytes(&security, optional + directories + IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof security, sizeof security);
    if (security.Size != 0) {
      // The security directory's VirtualAddress is a file offset, so no section is looked up. Only
      // the table's extent is proved here, not its contents.
      const UINT64 end = static_cast<UINT64>(security.VirtualAddress) + security.Size;
      if (end > 0xFFFFFFFFu) return Inconsistent(context);
      status = ProbeByte(context, end - 1);
      if (EFI_ERROR(status)) return status;
    }
  }
  context->ImageType = ReadUnaligned16(optional + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem));
  context->ImageSize = sizeOfImage;
  context->SectionAlignment = ReadUnaligned32(optional + offsetof(IMAGE_OPTIONAL_HEADER64, SectionAlignment));
  context->SizeOfHeaders = sizeOfHeaders;
  context->ImageAddress = pe32 ? ReadUnaligned32(optional + offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase))
                               : ReadUnaligned64(optional + offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase));
  // The cast loses nothing, because the table offset was found to be smaller than the 32-bit
  // SizeOfImage.
  walk->tableOffset = static_cast<UINT32>(sectionTable);
  walk->count = file.NumberOfSections;
  walk->teShift = 0;
  *debugDirectory = {0, 0};
  // With too few directories the pair stays zero, which ProbeDebugDirectory takes as nothing to
  // check.
  if (rvaCount > IMAGE_DIRECTORY_ENTRY_DEBUG)
    CopyBytes(debugDirectory, optional + directories + IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(IMAGE_DATA_DIRECTORY),
              sizeof(IMAGE_DATA_DIRECTORY));
  return EFI_SUCCESS;
}

}  // namespace

void SetCurrentImageFile(const void* buffer, UINTN size) {
  gImageBuffer = static_cast<const UINT8*>(buffer);
  gImageFileSize = size;
}
const UINT8* CurrentImageBuffer() { return gImageBuffer; }
UINTN CurrentImageSize() { return gImageFileSize; }

// The limit comes from the recorded file but the bytes come from the handle, so the handle must be
// the buffer last given to SetCurrentImageFile. Reads are all or nothing and leave the size
// unchanged, so ReadExact passes this function's error status on.
EFI_STATUS ReadImageFromBuffer(void* handle, UINTN offset, UINTN* size, void* buffer) {
  if (handle == nullptr || size == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 end = static_cast<UINT64>(offset) + *size;
  // The first test catches a wrapped sum. The last one also refuses a zero-byte read at the very
  // end of the file.
  if (end < offset || end > 0xFFFFFFFFu || end > gImageFileSize || offset >= gImageFileSize)
    return EFI_INVALID_PARAMETER;
  CopyBytes(buffer, static_cast<const UINT8*>(handle) + offset, *size);
  return EFI_SUCCESS;
}

EFI_STATUS ReadPeImageInfo(PeImageContext* context) {
  context->ImageError = kImageErrorNone;
  UINT8 dos[kDosHeaderSize];
  EFI_STATUS status = ReadExact(context, 0, sizeof dos, dos);
  if (EFI_ERROR(status)) return status;
  context->PeHeaderOffset =
      ReadUnaligned16(dos) == IMAGE_DOS_SIGNATURE ? ReadUnaligned32(dos + offsetof(IMAGE_DOS_HEADER, e_lfanew)) : 0;
  UINT8 probe[kPeHeaderProbeSize];
  status = ReadExact(context, context->PeHeaderOffset, sizeof probe, probe);
  if (EFI_ERROR(status)) return status;

  SectionWalk walk{};
  IMAGE_DATA_DIRECTORY debugDirectory{};
  if (ReadUnaligned16(probe) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    // The machine list applies to PE images; a TE image goes straight on to its sections.
    status = ReadTeImage(context, probe, &walk, &debugDirectory);
  } else {
    status = ReadPeHeaders(context, probe, &walk, &debugDirectory);
    if (!EFI_ERROR(status) && !SupportedMachine(context->Machine)) status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(status)) return status;
  status = CheckSections(context, walk);
  if (EFI_ERROR(status)) return status;
  return ProbeDebugDirectory(context, walk, debugDirectory);
}
