// The MTRR settings engine: complete settings in and out of the registers, and one range's memory
// type changed in a settings structure or in the running processor's registers.
#include "board/mtrr/mtrr_settings.h"

#include "support/hw.h"
#include "support/text_helpers.h"

constexpr FixedMtrrEntry FixedMtrrTable[11] = {
    {0x250, 0x00000, 0x10000},  // 0x00000-0x7FFFF, 8 units of 64 KiB
    {0x258, 0x80000, 0x4000},   // 0x80000-0x9FFFF, 8 units of 16 KiB
    {0x259, 0xA0000, 0x4000},   // 0xA0000-0xBFFFF, 8 units of 16 KiB
    {0x268, 0xC0000, 0x1000},   // from here on 32 KiB each, 8 units of 4 KiB
    {0x269, 0xC8000, 0x1000},  {0x26A, 0xD0000, 0x1000}, {0x26B, 0xD8000, 0x1000}, {0x26C, 0xE0000, 0x1000},
    {0x26D, 0xE8000, 0x1000},  {0x26E, 0xF0000, 0x1000}, {0x26F, 0xF8000, 0x1000},
};

namespace {

constexpr UINT32 kUnitsPerFixedMtrr = kMtrrUnitsPerFixed;
// Physical address width when the processor does not report one, and the architectural maximum.
constexpr UINT32 kDefaultAddressWidth = 36;
constexpr UINT32 kMaxAddressWidth = 52;
constexpr UINT64 kPageOffsetMask = 0xFFF;

UINT32 PhysBaseMsr(UINT32 i) { return kMsrMtrrPhysBase0 + 2 * i; }
UINT32 PhysMaskMsr(UINT32 i) { return kMsrMtrrPhysBase0 + 2 * i + 1; }

bool IsValidType(UINT32 type) {
  return type == kMtrrTypeUncacheable || type == kMtrrTypeWriteCombining || type == kMtrrTypeWriteThrough ||
         type == kMtrrTypeWriteProtected || type == kMtrrTypeWriteBack;
}

// VCNT, bounded by the 32 pairs the settings hold.
UINT32 VariableMtrrCount() {
  const UINT32 count = static_cast<UINT32>(ReadMsr(kMsrMtrrCapability) & kMtrrCapabilityVariableCount);
  return count < kMtrrVariableMax ? count : kMtrrVariableMax;
}

void CopyRange(MemoryRange* to, const MemoryRange& from) {
  to->Base = from.Base;
  to->Length = from.Length;
  to->Type = from.Type;
}

// Register values of a variable MTRR range; length 0 is a disabled pair.
MtrrVariablePair EncodeVariableMtrr(const MemoryRange& range, UINT64 addressMask) {
  if (range.Length == 0) return {0, 0};
  return {(range.Base & addressMask) | (range.Type & kMtrrPhysBaseTypeMask),
          (~(range.Length - 1) & addressMask) | kMtrrPhysMaskValid};
}

// The fixed-MTRR part of a request below 1 MiB: per fixed MTRR, the type bytes to clear and their
// new contents. EFI_UNSUPPORTED when a piece is not on a unit boundary.
EFI_STATUS AccumulateFixedMtrrs(UINT64 base, UINT64 length, UINT32 type, UINT64* clear, UINT64* value) {
  UINT32 entry = 0;
  while (length != 0 && base < kMtrrFixedRangeEnd) {
    while (entry < kMtrrFixedCount &&
           !(base >= FixedMtrrTable[entry].Base &&
             base < FixedMtrrTable[entry].Base + UINT64{kUnitsPerFixedMtrr} * FixedMtrrTable[entry].UnitSize)) {
      ++entry;
    }
    if (entry == kMtrrFixedCount) return EFI_UNSUPPORTED;
    const UINT64 unit = FixedMtrrTable[entry].UnitSize;
    const UINT64 offset = base - FixedMtrrTable[entry].Base;
    if (offset % unit != 0) return EFI_UNSUPPORTED;
    const UINT32 leftUnits = static_cast<UINT32>(offset / unit);
    UINT32 rightUnits = 0;
    UINT64 piece = (kUnitsPerFixedMtrr - leftUnits) * unit;
    if (length < piece) {
      if (length % unit != 0) return EFI_UNSUPPORTED;
      rightUnits = kUnitsPerFixedMtrr - static_cast<UINT32>(length / unit) - leftUnits;
      piece = length;
    }
    UINT64 mask = 0, bytes = 0;
    for (UINT32 k = leftUnits; k < kUnitsPerFixedMtrr - rightUnits; ++k) {
      mask |= 0xFFull << (8 * k);
      bytes |= UINT64{type} << (8 * k);
    }
    clear[entry] |= mask;
    value[entry] = (value[entry] & ~mask) | bytes;
    base += piece;
    length -= piece;
  }
  return EFI_SUCCESS;
}

}  // namespace

bool HasMtrrSupport() {
  UINT32 edx = 0;
  ReadCpuid(kCpuidFeatures, nullptr, nullptr, nullptr, &edx);
  if ((edx & kCpuidFeatureMtrr) == 0) return false;
  const UINT64 capability = ReadMsr(kMsrMtrrCapability);
  return (capability & kMtrrCapabilityFixedSupported) != 0 && (capability & kMtrrCapabilityVariableCount) != 0;
}

void GetAddressMasks(UINT64* validBitsMask, UINT64* addressMask) {
  UINT32 maxLeaf = 0;
  ReadCpuid(kCpuidMaxExtendedLeaf, &maxLeaf, nullptr, nullptr, nullptr);
  UINT32 width = kDefaultAddressWidth;
  if (maxLeaf >= kCpuidAddressSizes) {
    UINT32 eax = 0;
    ReadCpuid(kCpuidAddressSizes, &eax, nullptr, nullptr, nullptr);
    width = eax & 0xFF;
  }
  // A width beyond the architectural maximum would leave no room above the address space.
  if (width > kMaxAddressWidth) width = kMaxAddressWidth;
  const UINT64 valid = (1ull << width) - 1;
  if (validBitsMask != nullptr) *validBitsMask = valid;
  if (addressMask != nullptr) *addressMask = valid & ~kPageOffsetMask;
}

void BeginMtrrChange(MtrrChangeContext* context) {
  context->InterruptsWereEnabled = (ReadFlags() & kFlagsInterruptEnable) != 0;
  InterruptsOff();
  // No-fill cache mode, then flush what the caches hold.
  WriteCr0((ReadCr0() | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  WriteBackInvalidateCaches();
  // Global pages off and CR3 reloaded: the TLB holds nothing typed by the old MTRRs.
  context->Cr4 = ReadCr4();
  WriteCr4(context->Cr4 & ~kCr4GlobalPages);
  WriteCr3(ReadCr3());
  WriteMsr(kMsrMtrrDefaultType, ReadMsr(kMsrMtrrDefaultType) & ~kMtrrDefaultEnable);
}

void EndMtrrChange(MtrrChangeContext* context, bool enable) {
  if (enable) {
    WriteMsr(kMsrMtrrDefaultType, ReadMsr(kMsrMtrrDefaultType) | kMtrrDefaultFixedEnable | kMtrrDefaultEnable);
  }
  WriteCr3(ReadCr3());
  WriteBackInvalidateCaches();
  WriteCr0(ReadCr0() & ~(kCr0CacheDisable | kCr0NotWriteThrough));
  WriteCr4(context->Cr4);
  if (context->InterruptsWereEnabled) InterruptsOn();
}

MtrrSettings* ReadAllMtrrs(MtrrSettings* settings) {
  if (settings == nullptr || !HasMtrrSupport()) return settings;
  for (UINT32 i = 0; i < kMtrrFixedCount; ++i) settings->Fixed[i] = ReadMsr(FixedMtrrTable[i].Msr);
  ReadVariableMtrrs(nullptr, VariableMtrrCount(), settings->Variables);
  settings->DefaultType = ReadMsr(kMsrMtrrDefaultType);
  return settings;
}

void WriteAllMtrrs(const MtrrSettings* settings) {
  if (settings == nullptr || !HasMtrrSupport()) return;
  const UINT32 count = VariableMtrrCount();
  MtrrChangeContext context;
  BeginMtrrChange(&context);
  for (UINT32 i = 0; i < kMtrrFixedCount; ++i) WriteMsr(FixedMtrrTable[i].Msr, settings->Fixed[i]);
  for (UINT32 i = 0; i < count; ++i) {
    WriteMsr(PhysBaseMsr(i), settings->Variables[i].Base);
    WriteMsr(PhysMaskMsr(i), settings->Variables[i].Mask);
  }
  // As stored: whether MTRRs come back on is the settings' business.
  WriteMsr(kMsrMtrrDefaultType, settings->DefaultType);
  EndMtrrChange(&context, false);
}

void ReadVariableMtrrs(const MtrrSettings* settings, UINT32 count, MtrrVariablePair* pairs) {
  if (count > kMtrrVariableMax) count = kMtrrVariableMax;
  for (UINT32 i = 0; i < count; ++i) {
    if (settings != nullptr) {
      pairs[i] = settings->Variables[i];
    } else {
      pairs[i].Base = ReadMsr(PhysBaseMsr(i));
      pairs[i].Mask = ReadMsr(PhysMaskMsr(i));
    }
  }
}

UINT32 VariableMtrrsToRanges(const MtrrVariablePair* pairs, UINT32 count, UINT64 validBitsMask, UINT64 addressMask,
                             MemoryRange* ranges) {
  for (UINT32 i = 0; i < kMtrrVariableMax; ++i) ranges[i] = {0, 0, 0};
  if (count > kMtrrVariableMax) count = kMtrrVariableMax;
  UINT32 valid = 0;
  for (UINT32 i = 0; i < count; ++i) {
    if ((pairs[i].Mask & kMtrrPhysMaskValid) == 0) continue;
    ranges[i].Base = pairs[i].Base & addressMask;
    ranges[i].Length = (validBitsMask & ~(pairs[i].Mask & addressMask)) + 1;
    ranges[i].Type = static_cast<UINT32>(pairs[i].Base & kMtrrPhysBaseTypeMask);
    ++valid;
  }
  return valid;
}

EFI_STATUS SetRangeType(MemoryRange* map, UINT32 capacity, UINT32* count, UINT64 base, UINT64 length, MtrrType type) {
  const UINT32 n = *count;
  if (length == 0 || length > UINT64_MAX - base || n == 0 || n > capacity) return EFI_INVALID_PARAMETER;
  UINT64 limit = base + length;

  // The ranges holding the first and the last byte of the span.
  UINT32 start = 0;
  while (start < n && !(base >= map[start].Base && base - map[start].Base < map[start].Length)) ++start;
  if (start == n) return EFI_INVALID_PARAMETER;
  UINT32 end = start;
  while (end < n && !(map[end].Base < limit && limit - map[end].Base <= map[end].Length)) ++end;
  // A span running past the end of the map is refused rather than written past it.
  if (end == n) return EFI_INVALID_PARAMETER;

  if (start == end && map[start].Type == type) return EFI_ALREADY_STARTED;

  // Parts of the first and last ranges that already have the type join the span, and so do
  // neighbours of that type: the map stays free of adjacent ranges of one type.
  if (map[start].Type == type) base = map[start].Base;
  if (map[end].Type == type) limit = map[end].Base + map[end].Length;
  UINT64 leftLength = base - map[start].Base;
  UINT64 rightLength = map[end].Base + map[end].Length - limit;
  if (start != 0 && leftLength == 0 && map[start - 1].Type == type) {
    --start;
    base = map[start].Base;
  }
  if (end + 1 != n && rightLength == 0 && map[end + 1].Type == type) {
    ++end;
    limit = map[end].Base + map[end].Length;
  }
  length = limit - base;

  // Ranges that disappear (negative: ranges added).
  const INT64 delta = INT64{end} - INT64{start} - (leftLength != 0 ? 1 : 0) - (rightLength != 0 ? 1 : 0);
  if (INT64{n} - delta > INT64{capacity}) return EFI_OUT_OF_RESOURCES;

  const UINT32 endType = map[end].Type;
  const INT64 target = INT64{end} + 1 - delta;
  const UINT32 tail = n - end - 1;
  if (delta > 0) {
    for (UINT32 k = 0; k < tail; ++k) CopyRange(&map[target + k], map[end + 1 + k]);
  } else if (delta < 0) {
    for (UINT32 k = tail; k > 0; --k) CopyRange(&map[target + k - 1], map[end + k]);
  }
  *count = static_cast<UINT32>(INT64{n} - delta);

  if (leftLength != 0) {
    map[start].Length = leftLength;
    ++start;
  }
  if (rightLength != 0) map[end - delta] = {limit, rightLength, endType};
  map[start] = {base, length, type};
  return EFI_SUCCESS;
}

EFI_STATUS ApplyVariableMtrrs(const MemoryRange* ranges, UINT32 count, MemoryRange* map, UINT32 capacity,
                              UINT32* mapCount) {
  // Weakest first, so that each stronger type overwrites it: WB, then WC/WT/WP, then UC.
  for (UINT32 pass = 0; pass < 3; ++pass) {
    for (UINT32 i = 0; i < count; ++i) {
      const MemoryRange& range = ranges[i];
      if (range.Length == 0) continue;
      const UINT32 rank = range.Type == kMtrrTypeWriteBack ? 0 : range.Type == kMtrrTypeUncacheable ? 2 : 1;
      if (rank != pass) continue;
      const EFI_STATUS status = SetRangeType(map, capacity, mapCount, range.Base, range.Length, MtrrType{range.Type});
      if (status == EFI_OUT_OF_RESOURCES) return status;
    }
  }
  return EFI_SUCCESS;
}

namespace {

// Where a change goes: a settings structure, or (settings null) the running processor's
// registers, which are changed within BeginMtrrChange / EndMtrrChange from the first write on.
struct MtrrTarget {
  MtrrSettings* settings;
  bool changing;
  MtrrChangeContext context;

  UINT64 DefaultType() const { return settings != nullptr ? settings->DefaultType : ReadMsr(kMsrMtrrDefaultType); }
  UINT64 Fixed(UINT32 e) const { return settings != nullptr ? settings->Fixed[e] : ReadMsr(FixedMtrrTable[e].Msr); }
  void BeginWrite() {
    if (!changing) BeginMtrrChange(&context);
    changing = true;
  }
  void WriteFixed(UINT32 e, UINT64 value) {
    if (settings != nullptr) {
      settings->Fixed[e] = value;
      return;
    }
    BeginWrite();
    WriteMsr(FixedMtrrTable[e].Msr, value);
  }
  void WriteVariable(UINT32 i, const MtrrVariablePair& pair) {
    if (settings != nullptr) {
      settings->Variables[i] = pair;
      return;
    }
    BeginWrite();
    WriteMsr(PhysBaseMsr(i), pair.Base);
    WriteMsr(PhysMaskMsr(i), pair.Mask);
  }
  // Settings are left with MTRRs and fixed MTRRs on; registers get them on as the change ends.
  void Finish() {
    if (settings != nullptr) {
      settings->DefaultType |= kMtrrDefaultFixedEnable | kMtrrDefaultEnable;
    } else if (changing) {
      EndMtrrChange(&context, true);
    }
  }
};

// The variable MTRRs of one change: the count in use, their ranges as they will be, and which
// slots change.
struct VariablePlan {
  UINT32 count;
  MemoryRange ranges[kMtrrVariableMax];
  bool modified[kMtrrVariableMax];
};

// The request's own errors, before anything is read.
EFI_STATUS CheckRequest(UINT64 base, UINT64 length, MtrrType type, UINT64 validBitsMask, UINT64 addressMask) {
  if (!HasMtrrSupport()) return EFI_UNSUPPORTED;
  if (length == 0) return EFI_INVALID_PARAMETER;
  const UINT64 top = validBitsMask + 1;
  if ((base & ~addressMask) != 0) return EFI_UNSUPPORTED;
  // An end beyond the address space (also one that wraps around 2^64) is no range at all.
  if (length > top - base) return EFI_UNSUPPORTED;
  const UINT64 end = base + length;
  if ((end & ~addressMask) != 0 && end != top) return EFI_UNSUPPORTED;
  if (!IsValidType(type)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Keeps the slots whose MTRR the new layout also has, frees the others, and puts the new MTRRs
// into the free slots in ascending order.
EFI_STATUS AssignSlots(VariablePlan* plan, MemoryRange* working, UINT32 workingCount) {
  for (UINT32 i = 0; i < plan->count; ++i) {
    MemoryRange& current = plan->ranges[i];
    if (current.Length == 0) continue;
    bool kept = false;
    for (UINT32 j = 0; j < workingCount && !kept; ++j) {
      if (working[j].Length != 0 && working[j].Base == current.Base && working[j].Length == current.Length &&
          working[j].Type == current.Type) {
        working[j].Length = 0;
        kept = true;
      }
    }
    if (!kept) {
      current.Length = 0;
      plan->modified[i] = true;
    }
  }
  UINT32 slot = 0;
  for (UINT32 j = 0; j < workingCount; ++j) {
    if (working[j].Length == 0) continue;
    while (slot < plan->count && plan->ranges[slot].Length != 0) ++slot;
    if (slot == plan->count) return EFI_OUT_OF_RESOURCES;  // cannot happen: counted before
    CopyRange(&plan->ranges[slot], working[j]);
    plan->modified[slot] = true;
  }
  return EFI_SUCCESS;
}

// The variable part of a change (the memory above 1 MiB): the effective map of the current MTRRs
// with the range re-typed, laid out again, and the slots assigned.
EFI_STATUS PlanVariableMtrrs(const MtrrTarget& target, UINT64 base, UINT64 end, MtrrType type, UINT64 validBitsMask,
                             UINT64 addressMask, VariablePlan* plan) {
  plan->count = VariableMtrrCount();
  {
    // Its own scope: the register copies need not live on beside the scratch buffer.
    MtrrVariablePair pairs[kMtrrVariableMax];
    ReadVariableMtrrs(target.settings, plan->count, pairs);
    VariableMtrrsToRanges(pairs, plan->count, validBitsMask, addressMask, plan->ranges);
  }
  const UINT32 defaultType = static_cast<UINT32>(target.DefaultType() & kMtrrDefaultTypeMask);

  MemoryRange map[kMtrrMemoryMapCapacity];
  UINT32 mapCount = 1;
  map[0] = {0, validBitsMask + 1, defaultType};
  // The current MTRRs fit the map by construction, and the first MiB only re-types a part of it.
  (void)ApplyVariableMtrrs(plan->ranges, plan->count, map, kMtrrMemoryMapCapacity, &mapCount);
  (void)SetRangeType(map, kMtrrMemoryMapCapacity, &mapCount, 0, kMtrrFixedRangeEnd, kMtrrTypeUncacheable);

  const UINT64 variableBase = base < kMtrrFixedRangeEnd ? kMtrrFixedRangeEnd : base;
  const EFI_STATUS status =
      SetRangeType(map, kMtrrMemoryMapCapacity, &mapCount, variableBase, end - variableBase, type);
  if (status == EFI_OUT_OF_RESOURCES) return status;
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;  // the range has the type already

  alignas(8) UINT8 scratch[kMtrrScratchSize];
  UINT32 scratchSize = kMtrrScratchSize;
  MemoryRange working[kMtrrVariableMax + 1];
  UINT32 workingCount = 0;
  const UINT64 a0 = 1ull << HighestSetBit(validBitsMask);
  const EFI_STATUS layout = CalculateVariableMtrrs(defaultType, a0, map, mapCount, scratch, &scratchSize, working,
                                                   plan->count + 1, &workingCount);
  if (EFI_ERROR(layout)) return layout;

  // The first MiB belongs to the fixed MTRRs: a block over exactly it is not needed.
  for (UINT32 j = 0; j < workingCount; ++j) {
    if (working[j].Base == 0 && working[j].Length == kMtrrFixedRangeEnd) {
      for (UINT32 k = j + 1; k < workingCount; ++k) CopyRange(&working[k - 1], working[k]);
      --workingCount;
      break;
    }
  }
  if (workingCount > plan->count) return EFI_OUT_OF_RESOURCES;
  return AssignSlots(plan, working, workingCount);
}

// Writing back: fixed MTRRs, then variable MTRRs, each register only when it changes.
void WriteBack(MtrrTarget* target, const UINT64* fixedClear, const UINT64* fixedValue, const VariablePlan& plan,
               UINT64 addressMask) {
  for (UINT32 e = 0; e < kMtrrFixedCount; ++e) {
    if (fixedClear[e] == 0) continue;
    const UINT64 old = target->Fixed(e);
    const UINT64 value = (old & ~fixedClear[e]) | fixedValue[e];
    if (value != old) target->WriteFixed(e, value);
  }
  for (UINT32 i = 0; i < plan.count; ++i)
    if (plan.modified[i]) target->WriteVariable(i, EncodeVariableMtrr(plan.ranges[i], addressMask));
  target->Finish();
}

}  // namespace

EFI_STATUS SetMemoryAttributeInSettings(MtrrSettings* settings, UINT64 base, UINT64 length, MtrrType type) {
  UINT64 validBitsMask = 0, addressMask = 0;
  GetAddressMasks(&validBitsMask, &addressMask);
  EFI_STATUS status = CheckRequest(base, length, type, validBitsMask, addressMask);
  if (EFI_ERROR(status)) return status;

  MtrrTarget target{settings, false, {}};
  VariablePlan plan;
  plan.count = 0;
  for (bool& m : plan.modified) m = false;
  const UINT64 end = base + length;
  if (end > kMtrrFixedRangeEnd) {
    status = PlanVariableMtrrs(target, base, end, type, validBitsMask, addressMask, &plan);
    if (EFI_ERROR(status)) return status;
  }

  // Fixed part: the memory below 1 MiB.
  UINT64 fixedClear[kMtrrFixedCount] = {};
  UINT64 fixedValue[kMtrrFixedCount] = {};
  if (base < kMtrrFixedRangeEnd) {
    status = AccumulateFixedMtrrs(base, length, type, fixedClear, fixedValue);
    if (EFI_ERROR(status)) return status;
  }

  WriteBack(&target, fixedClear, fixedValue, plan, addressMask);
  return EFI_SUCCESS;
}
