// Compares a loaded image with its file: every base relocation site of the file's .reloc against
// the file's value moved by the load delta, and every other byte of the sections against the file.
#pragma once

#include "support/uefi/base.h"

struct RelocationCheck {
  bool fileIsPe32Plus;      // the file parsed as a PE32+ image with sane headers and relocations
  UINT64 preferredBase;     // ImageBase of the optional header
  UINT64 delta;             // loaded base - preferred base (mod 2^64)
  UINT32 sizeOfImage;       // SizeOfImage of the optional header
  UINT32 sectionsEnd;       // RVA of the end of the last section in memory
  UINT32 dir64Sites;        // DIR64 entries of the relocation blocks
  UINT32 dir64Matching;     // sites whose loaded value is the file's value + delta
  UINT32 otherTypeEntries;  // entries of a type other than DIR64 or padding
  UINT32 firstMismatchRva;  // RVA of the first site that differs (when one does)
  UINT64 firstMismatchLoaded;
  UINT64 firstMismatchExpected;
  UINT32 sectionBytesChecked;    // bytes of non-discardable sections compared outside the sites
  UINT32 sectionBytesDiffering;  // of those, bytes that differ from the file (zero fill beyond raw data)
  UINT32 firstDifferingRva;
};

// file/fileSize: the image file as read from the volume; loaded/loadedSize: the image in memory.
// The loaded image must reach at least to the end of its last section. Needs a pool buffer of
// SizeOfImage bytes to mark the sites; without it the check reports the file as unparsed.
RelocationCheck CheckRelocations(const UINT8* file, UINTN fileSize, const UINT8* loaded, UINT64 loadedSize);
