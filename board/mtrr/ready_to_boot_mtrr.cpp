#include "board/mtrr/ready_to_boot_mtrr.h"

#include "board/aperture_write_combining.h"
#include "support/debug_trace.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/memory_primitives.h"
#include "support/hw.h"
#include "support/uefi/mp_services.h"

namespace {

constexpr UINT64 kFourGiB = 0x100000000;
constexpr UINT16 kPciNoDevice = 0xFFFF;

// A region that an earlier boot phase typed for its own use and that the OS must see as UC.
struct KnownRegion {
  UINT64 Base;
  UINT64 Length;        // 0: taken from the MTRR that maps it
  UINT32 RequiredType;  // the type it must have now to be retyped
  MtrrType NewType;
  bool Active;
};

enum : UINT32 { kKnownFlashWindow, kKnownGraphicsAperture, kKnownRegionCount };

void BuildKnownRegionTable(KnownRegion (&table)[kKnownRegionCount], UINT64 addressMask) {
  table[kKnownFlashWindow] = {kFlashWindowBase, kFlashWindowLength, kMtrrTypeWriteProtected, kMtrrTypeUncacheable,
                              true};
  const bool graphicsPresent = MmioRead16(kGraphicsVendorIdAddress) != kPciNoDevice;
  const UINT64 bar = graphicsPresent ? (static_cast<UINT64>(MmioRead32(kGraphicsApertureBarHigh)) << 32) |
                                           MmioRead32(kGraphicsApertureBarLow)
                                     : 0;
  // An unprogrammed BAR reads 0: there is no aperture there, and the MTRR at base 0 is the
  // low memory's own.
  table[kKnownGraphicsAperture] = {bar & addressMask, 0, kMtrrTypeWriteCombining, kMtrrTypeUncacheable,
                                   graphicsPresent && (bar & addressMask) != 0};
}

// The memory type the running processor gives `address` now, with its own rules for overlapping
// variable MTRRs as the earlier phase relied on them: the first covering MTRR sets the type, a
// later one replaces it unless the type so far is UC, equal to it, or WT against WB.
UINT32 TypeInEffect(UINT64 address, UINT64 addressMask) {
  const UINT64 defaultType = ReadMsr(kMsrMtrrDefaultType);
  if ((defaultType & kMtrrDefaultEnable) == 0) return kMtrrTypeUncacheable;
  if (address < kMtrrFixedRangeEnd && (defaultType & kMtrrDefaultFixedEnable) != 0) {
    for (const FixedMtrrEntry& entry : FixedMtrrTable) {
      if (address >= entry.Base && address < entry.Base + 8ull * entry.UnitSize) {
        const UINT64 unit = (address - entry.Base) / entry.UnitSize;
        return static_cast<UINT32>((ReadMsr(entry.Msr) >> (8 * unit)) & 0xFF);
      }
    }
  }
  const UINT32 count = static_cast<UINT32>(ReadMsr(kMsrMtrrCapability) & kMtrrCapabilityVariableCount);
  bool covered = false;
  UINT32 type = 0;
  for (UINT32 i = 0; i < count && i < kMtrrVariableMax; ++i) {
    const UINT64 mask = ReadMsr(kMsrMtrrPhysBase0 + 2 * i + 1);
    if ((mask & kMtrrPhysMaskValid) == 0) continue;
    const UINT64 base = ReadMsr(kMsrMtrrPhysBase0 + 2 * i);
    if ((address & mask & addressMask) != (base & mask & addressMask)) continue;
    const UINT32 next = static_cast<UINT32>(base & kMtrrPhysBaseTypeMask);
    if (!covered) {
      type = next;
      covered = true;
    } else if (type != kMtrrTypeUncacheable && type != next &&
               !(type == kMtrrTypeWriteThrough && next == kMtrrTypeWriteBack)) {
      type = next;
    }
  }
  return covered ? type : static_cast<UINT32>(defaultType & kMtrrDefaultTypeMask);
}

bool LargeWindowRequested() {
  const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kLargeWindowHobGuid);
  // A HOB without its data byte asks for nothing.
  return hob != nullptr && GuidHobDataSize(hob) >= 1 && *static_cast<const UINT8*>(GuidHobData(hob)) == 1;
}

// The large window UC, as far as it lies in the processor's address space: with fewer address
// bits than it needs there is less of it, or nothing, to type.
EFI_STATUS SetLargeWindowUncached(MtrrSettings* settings) {
  if (!LargeWindowRequested()) return EFI_SUCCESS;
  UINT64 validBitsMask = 0, addressMask = 0;
  GetAddressMasks(&validBitsMask, &addressMask);
  const UINT64 top = validBitsMask + 1;
  if (kLargeWindowBase >= top) return EFI_SUCCESS;
  const UINT64 end = kLargeWindowBase + kLargeWindowLength < top ? kLargeWindowBase + kLargeWindowLength : top;
  return SetMemoryAttributeInSettings(settings, kLargeWindowBase, end - kLargeWindowBase, kMtrrTypeUncacheable);
}

// The graphics aperture's window as the aperture step reads it, whole 4 KiB pages within the
// address space. False: no window to keep.
bool ApertureWindow(UINT64* base, UINT64* end) {
  UINT64 length = 0;
  if (!ReadGraphicsApertureWindow(base, &length)) return false;
  UINT64 validBitsMask = 0, addressMask = 0;
  GetAddressMasks(&validBitsMask, &addressMask);
  const UINT64 top = validBitsMask + 1;
  *end = *base + length > top ? top : ((*base + length + 0xFFF) & ~0xFFFull);
  *base &= ~0xFFFull;
  return *base < *end;
}

UINT64 ReadTopOfUpperMemory() {
  const UINT64 top = (static_cast<UINT64>(MmioRead32(kHostBridgeTopOfUpperMemoryHigh)) << 32) |
                     MmioRead32(kHostBridgeTopOfUpperMemoryLow);
  return top & kTopOfUpperMemoryMask;
}

}  // namespace

void RetypeKnownRegions(MtrrSettings* current) {
  UINT64 validBitsMask = 0, addressMask = 0;
  GetAddressMasks(&validBitsMask, &addressMask);
  KnownRegion table[kKnownRegionCount];
  BuildKnownRegionTable(table, addressMask);
  if (!HasMtrrSupport()) return;
  const UINT32 count = static_cast<UINT32>(ReadMsr(kMsrMtrrCapability) & kMtrrCapabilityVariableCount);
  // Retyping re-lays the variable MTRRs out, so they are matched as they were read: walking the
  // live array could skip a region whose MTRR a retype merged away.
  MtrrVariablePair read[kMtrrVariableMax];
  CopyBytes(read, current->Variables, sizeof read);
  UINT64 fixed[kMtrrFixedCount];
  CopyBytes(fixed, current->Fixed, sizeof fixed);
  for (UINT32 i = 0; i < count && i < kMtrrVariableMax; ++i) {
    const MtrrVariablePair& pair = read[i];
    const UINT64 base = pair.Base & ~0xFFFull;
    const UINT32 type = TypeInEffect(pair.Base, addressMask);
    for (KnownRegion& region : table) {
      if (!region.Active || region.Base != base || region.RequiredType != type) continue;
      if (region.Length == 0) region.Length = (~(pair.Mask & ~0xFFFull) + 1) & addressMask;
      // A region that cannot be retyped keeps its type; the rest of the update goes on.
      (void)SetMemoryAttributeInSettings(current, region.Base, region.Length, region.NewType);
      region.Active = false;
      break;
    }
  }
  // The retyped regions lie above 1 MiB; the fixed MTRRs an earlier phase set stay as they were.
  CopyBytes(current->Fixed, fixed, sizeof fixed);
}

namespace {

// Gives `type` back to the parts of [base, end) that a read MTRR of a type other than WB covered:
// where the map shows the default type, only those parts were typed on purpose.
EFI_STATUS RetypeExplicitParts(MtrrSettings* settings, const ReadMtrrRanges& read, UINT64 base, UINT64 end,
                               MtrrType type) {
  for (UINT32 i = 0; i < read.count; ++i) {
    const MemoryRange& r = read.ranges[i];
    if (r.Length == 0 || r.Type == kMtrrTypeWriteBack) continue;
    const UINT64 from = r.Base > base ? r.Base : base;
    const UINT64 to = r.Base + r.Length < end ? r.Base + r.Length : end;
    if (from >= to) continue;
    const EFI_STATUS status = SetMemoryAttributeInSettings(settings, from, to - from, type);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ApplyMapToSettings(MtrrSettings* settings, UINT64 topOfUpperMemory, const MemoryRange* map, UINT32 count,
                              const ReadMtrrRanges& read) {
  UINT32 lastWriteBack = 0;
  for (UINT32 i = 0; i < count; ++i) {
    const EFI_STATUS status = SetMemoryAttributeInSettings(settings, map[i].Base, map[i].Length, MtrrType{map[i].Type});
    if (EFI_ERROR(status)) return status;
    if (map[i].Type == kMtrrTypeWriteBack) lastWriteBack = i;
  }
  {
    const EFI_STATUS status = SetLargeWindowUncached(settings);
    if (EFI_ERROR(status)) return status;
  }
  if (count == 0) return EFI_SUCCESS;
  const MemoryRange& last = map[lastWriteBack];
  const UINT64 lastEnd = last.Base + last.Length;
  if (topOfUpperMemory <= lastEnd) return EFI_SUCCESS;

  // WB from the last WB range (at least from 4 GiB) up to a power of two at or above the top:
  // one MTRR when the alignment allows; smaller spans until one fits the MTRRs left.
  UINT64 span = 1;
  while (span < topOfUpperMemory && span != 0) span <<= 1;
  const UINT64 start = last.Base < kFourGiB ? kFourGiB : last.Base;
  const UINT32 background = read.mapDefaultType;
  // Device memory never becomes WB: where the extension covers the aperture's window, the window
  // keeps the type the map gives it, UC where that is WB. The window is the BAR the aperture step
  // reads, whether or not an MTRR typed it.
  UINT64 apertureBase = 0, apertureEnd = 0;
  const bool aperture = ApertureWindow(&apertureBase, &apertureEnd);
  while (span > lastEnd && span > start) {
    // The extension over the ranges the map types otherwise, then those ranges again on top of
    // it; if the whole does not fit, a smaller span is tried from the settings as they were.
    MtrrSettings trial;
    CopyBytes(&trial, settings, sizeof trial);
    EFI_STATUS status = SetMemoryAttributeInSettings(&trial, start, span - start, kMtrrTypeWriteBack);
    for (UINT32 i = 0; i < count && !EFI_ERROR(status); ++i) {
      const UINT64 base = map[i].Base > start ? map[i].Base : start;
      const UINT64 end = map[i].Base + map[i].Length < span ? map[i].Base + map[i].Length : span;
      if (base >= end || map[i].Type == kMtrrTypeWriteBack) continue;
      status = map[i].Type == background
                   ? RetypeExplicitParts(&trial, read, base, end, MtrrType{map[i].Type})
                   : SetMemoryAttributeInSettings(&trial, base, end - base, MtrrType{map[i].Type});
    }
    for (UINT32 i = 0; aperture && i < count && !EFI_ERROR(status); ++i) {
      UINT64 base = map[i].Base > start ? map[i].Base : start;
      UINT64 end = map[i].Base + map[i].Length < span ? map[i].Base + map[i].Length : span;
      if (base < apertureBase) base = apertureBase;
      if (end > apertureEnd) end = apertureEnd;
      if (base >= end) continue;
      const UINT32 type = map[i].Type == kMtrrTypeWriteBack ? kMtrrTypeUncacheable : map[i].Type;
      status = SetMemoryAttributeInSettings(&trial, base, end - base, MtrrType{type});
    }
    if (!EFI_ERROR(status)) status = SetLargeWindowUncached(&trial);
    if (!EFI_ERROR(status)) {
      CopyBytes(settings, &trial, sizeof trial);
      break;
    }
    span >>= 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildReadyToBootMtrrs(MtrrSettings* current) {
  if (!HasMtrrSupport()) return EFI_UNSUPPORTED;
  if (current == nullptr) return EFI_INVALID_PARAMETER;

  ZeroBytes(current, sizeof *current);
  ReadAllMtrrs(current);
  // The enables are the earlier phase's to choose: with MTRRs off nothing is written, and fixed
  // MTRRs it left off stay off (the first MiB would take their dormant bytes).
  if ((current->DefaultType & kMtrrDefaultEnable) == 0) return EFI_NOT_STARTED;
  const UINT64 enables = current->DefaultType & (kMtrrDefaultEnable | kMtrrDefaultFixedEnable);
  const UINT32 count = static_cast<UINT32>(ReadMsr(kMsrMtrrCapability) & kMtrrCapabilityVariableCount);
  // What the earlier phase typed explicitly, before any retype folds a region into the default
  // type: the WB extension below must leave those ranges as the map types them.
  UINT64 validBitsMask = 0, addressMask = 0;
  GetAddressMasks(&validBitsMask, &addressMask);
  MemoryRange asRead[kMtrrVariableMax];
  VariableMtrrsToRanges(current->Variables, count, validBitsMask, addressMask, asRead);
  RetypeKnownRegions(current);

  // The memory map the current variable MTRRs give.
  MemoryRange map[kReadyToBootMapCapacity];
  UINT32 mapCount = 1;
  map[0] = {0, validBitsMask + 1, static_cast<UINT32>(current->DefaultType & kMtrrDefaultTypeMask)};
  MemoryRange ranges[kMtrrVariableMax];
  VariableMtrrsToRanges(current->Variables, count, validBitsMask, addressMask, ranges);
  // A map that does not fit would type some of memory wrongly: then nothing is written.
  const UINT32 rangeCount = count < kMtrrVariableMax ? count : kMtrrVariableMax;
  EFI_STATUS status = ApplyVariableMtrrs(ranges, rangeCount, map, kReadyToBootMapCapacity, &mapCount);
  if (EFI_ERROR(status)) return status;

  const UINT64 top = ReadTopOfUpperMemory();

  // WB as the default type spends the MTRRs on the exceptions; when that needs more MTRRs than
  // the processor has, the current default type is kept.
  MtrrSettings fresh;
  ZeroBytes(&fresh, sizeof fresh);
  fresh.DefaultType = kMtrrTypeWriteBack;
  const ReadMtrrRanges read = {asRead, rangeCount, static_cast<UINT32>(current->DefaultType & kMtrrDefaultTypeMask)};
  status = ApplyMapToSettings(&fresh, top, map, mapCount, read);
  if (status == EFI_OUT_OF_RESOURCES) {
    ZeroBytes(&fresh, sizeof fresh);
    fresh.DefaultType = current->DefaultType;
    status = ApplyMapToSettings(&fresh, top, map, mapCount, read);
  }
  if (EFI_ERROR(status)) return status;

  CopyBytes(current->Variables, fresh.Variables, sizeof current->Variables);
  current->DefaultType = (fresh.DefaultType & ~(kMtrrDefaultEnable | kMtrrDefaultFixedEnable)) | enables;
  WriteAllMtrrs(current);
  return EFI_SUCCESS;
}

VOID EFIAPI ApplyMtrrsOnAp(VOID* settings) { WriteAllMtrrs(static_cast<const MtrrSettings*>(settings)); }

VOID EFIAPI OnReadyToBootMtrr(EFI_EVENT event, VOID*) {
  MtrrSettings settings;
  const EFI_STATUS status = BuildReadyToBootMtrrs(&settings);
  if (status == EFI_NOT_STARTED) {
    // Nothing turns them on later: the update is over for this boot.
    DebugMessage(
        "BoardPlatformDxe: MTRRs are off (MSR 0x2FF bit 11 clear); ready-to-boot MTRR update writes nothing\n");
    (void)gBootServices->CloseEvent(event);
    return;
  }
  if (EFI_ERROR(status)) {
    DebugMessage("BoardPlatformDxe: ready-to-boot MTRR update not written: %r\n", status);
    return;
  }

  EFI_MP_SERVICES_PROTOCOL* mp = nullptr;
  if (!EFI_ERROR(
          gBootServices->LocateProtocol(&EFI_MP_SERVICES_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&mp))) &&
      mp != nullptr) {
    // The boot processor's registers as written are what every other processor gets.
    ReadAllMtrrs(&settings);
    // Not examined: a processor that cannot be started keeps its old settings.
    (void)mp->StartupAllAPs(mp, ApplyMtrrsOnAp, kFalse, nullptr, 0, &settings, nullptr);
  }
  (void)gBootServices->CloseEvent(event);
}
