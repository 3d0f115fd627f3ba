// The load-option store. Option and order variables can be written by anyone who can write
// variables, so every read is checked against its own size before a byte of it is trusted:
// options shorter than their header, a file-path list beyond the data, a description without its
// NUL or a malformed device path are refused; an order variable of odd length is read as its
// whole entries (a trailing odd byte is ignored and dropped when the order is next rewritten).
#include "provisioning/load_option_store.h"

#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/print_engine.h"
#include "support/text_helpers.h"
#include "support/uefi/runtime_services.h"

namespace {

struct KindNames {
  const CHAR16* prefix;
  const CHAR16* order;
};
constexpr KindNames kKindNames[LoadOptionKindCount] = {
    {u"Driver", u"DriverOrder"},
    {u"SysPrep", u"SysPrepOrder"},
    {u"Boot", u"BootOrder"},
    {u"PlatformRecovery", nullptr},
};

// An order variable read into pool: its whole UINT16 entries.
struct OptionOrder {
  UINT16* entries;  // null when the variable is missing
  UINTN count;
};

// Only a missing variable is an empty order. Any other failure (pool, a store error) leaves the
// order unknown, and a caller that went on would write an order without the options it holds.
EFI_STATUS ReadOptionOrder(const CHAR16* orderName, OptionOrder* order) {
  void* data = nullptr;
  UINTN size = 0;
  *order = {nullptr, 0};
  const EFI_STATUS status = GetVariableAlloc(orderName, &EFI_GLOBAL_VARIABLE, &data, &size);
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(status) || data == nullptr) return EFI_ERROR(status) ? status : EFI_DEVICE_ERROR;
  *order = {static_cast<UINT16*>(data), size / sizeof(UINT16)};
  return EFI_SUCCESS;
}

void ReleaseOptionOrder(OptionOrder* order) {
  if (order->entries != nullptr) FreePool(order->entries);
  *order = {nullptr, 0};
}

// Writes an order variable of `count` entries; no entries deletes it.
EFI_STATUS WriteOptionOrder(const CHAR16* orderName, const UINT16* entries, UINTN count) {
  const UINTN size = count * sizeof(UINT16);
  return gRuntimeServices->SetVariable(orderName, &EFI_GLOBAL_VARIABLE,
                                       size != 0 ? kLoadOptionVariableAttributes : kNoVariableAttributes, size,
                                       size != 0 ? entries : nullptr);
}

bool OrderContains(const OptionOrder& order, UINT16 number) {
  for (UINTN i = 0; i < order.count; ++i)
    if (ReadUnaligned16(&order.entries[i]) == number) return true;
  return false;
}

// Writes the order with `number` in front of the entries of `order`, which stays unchanged.
EFI_STATUS PrependToReadOrder(const CHAR16* orderName, const OptionOrder& order, UINT16 number) {
  if (OrderContains(order, number)) return EFI_ALREADY_STARTED;
  const UINTN newSize = (order.count + 1) * sizeof(UINT16);
  UINT16* entries = static_cast<UINT16*>(PoolAlloc(newSize));
  if (entries == nullptr) return EFI_OUT_OF_RESOURCES;
  entries[0] = number;
  if (order.count != 0) CopyBytes(entries + 1, order.entries, order.count * sizeof(UINT16));
  const EFI_STATUS status = WriteOptionOrder(orderName, entries, order.count + 1);
  FreePool(entries);
  return status;
}

}  // namespace

const CHAR16* LoadOptionPrefix(UINT32 kind) { return kind < LoadOptionKindCount ? kKindNames[kind].prefix : nullptr; }

const CHAR16* LoadOptionOrderName(UINT32 kind) { return kind < LoadOptionKindCount ? kKindNames[kind].order : nullptr; }

void LoadOptionVariableName(CHAR16* name, UINT32 kind, UINT16 number) {
  FormatUnicode(name, kOptionVariableNameSize, u"%s%04x", LoadOptionPrefix(kind), static_cast<UINTN>(number));
}

EFI_STATUS FillLoadOptionRecord(LoadOptionRecord* record, UINTN number, UINT32 kind, UINT32 attributes,
                                const CHAR16* description, const EFI_DEVICE_PATH_PROTOCOL* filePath,
                                const UINT8* optionalData, UINT32 optionalDataSize) {
  if (record == nullptr || description == nullptr || filePath == nullptr) return EFI_INVALID_PARAMETER;
  if ((optionalData == nullptr) != (optionalDataSize == 0)) return EFI_INVALID_PARAMETER;
  if (kind >= LoadOptionKindCount) return EFI_INVALID_PARAMETER;
  if (!DevicePathIsWellFormed(filePath)) return EFI_INVALID_PARAMETER;

  ZeroBytes(record, sizeof *record);
  record->Number = number;
  record->Kind = kind;
  record->Attributes = attributes;
  record->Description =
      static_cast<CHAR16*>(PoolDuplicate((Utf16Length(description) + 1) * sizeof(CHAR16), description));
  record->FilePath = DevicePathCopy(filePath);
  if (optionalData != nullptr) {
    record->OptionalData = static_cast<UINT8*>(PoolDuplicate(optionalDataSize, optionalData));
    record->OptionalDataSize = optionalDataSize;
  }
  // A record is complete or not made at all: a copy that pool could not hold leaves nothing behind.
  if (record->Description == nullptr || record->FilePath == nullptr ||
      (optionalData != nullptr && record->OptionalData == nullptr)) {
    ReleaseLoadOptionRecord(record);
    ZeroBytes(record, sizeof *record);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS StoreNewLoadOption(LoadOptionRecord* record) {
  if (record == nullptr || record->Kind > LoadOptionKindBoot) return EFI_INVALID_PARAMETER;
  if (record->Number == kLoadOptionNumberUnassigned) {
    UINT16 number = 0;
    const EFI_STATUS status = PickFreeOptionNumber(record->Kind, &number);
    if (EFI_ERROR(status)) return status;
    record->Number = number;
  } else if (record->Number > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }

  // The order first: a number that is already listed is refused before anything is written. The
  // order as it was is kept, so that a failed option write can put it back without needing pool.
  const CHAR16* orderName = LoadOptionOrderName(record->Kind);
  OptionOrder order;
  EFI_STATUS status = ReadOptionOrder(orderName, &order);
  if (EFI_ERROR(status)) return status;
  status = PrependToReadOrder(orderName, order, static_cast<UINT16>(record->Number));
  if (!EFI_ERROR(status)) {
    const EFI_STATUS writeStatus = WriteLoadOptionVariable(record);
    // Status of the restore not examined: it is the same write that succeeded a moment ago, and
    // there is nothing better to do if the store refuses it now.
    if (EFI_ERROR(writeStatus)) (void)WriteOptionOrder(orderName, order.entries, order.count);
    status = writeStatus;
  }
  ReleaseOptionOrder(&order);
  return status;
}

EFI_STATUS PickFreeOptionNumber(UINT32 kind, UINT16* number) {
  const CHAR16* orderName = LoadOptionOrderName(kind);
  if (number == nullptr || orderName == nullptr) return EFI_INVALID_PARAMETER;
  OptionOrder order;
  const EFI_STATUS readStatus = ReadOptionOrder(orderName, &order);
  if (EFI_ERROR(readStatus)) return readStatus;
  // Only the order is consulted: n entries leave at least one of 0 .. n free.
  UINTN result = order.count;
  for (UINTN candidate = 0; candidate < order.count; ++candidate) {
    if (!OrderContains(order, static_cast<UINT16>(candidate))) {
      result = candidate;
      break;
    }
  }
  ReleaseOptionOrder(&order);
  if (result >= kLoadOptionNumberUnassigned) return EFI_OUT_OF_RESOURCES;
  *number = static_cast<UINT16>(result);
  return EFI_SUCCESS;
}

EFI_STATUS PrependToOptionOrder(const CHAR16* orderName, UINT16 number) {
  if (orderName == nullptr) return EFI_INVALID_PARAMETER;
  OptionOrder order;
  EFI_STATUS status = ReadOptionOrder(orderName, &order);
  if (EFI_ERROR(status)) return status;
  status = PrependToReadOrder(orderName, order, number);
  ReleaseOptionOrder(&order);
  return status;
}

EFI_STATUS WriteLoadOptionVariable(const LoadOptionRecord* record) {
  if (record == nullptr || record->Number >= kLoadOptionNumberUnassigned || record->FilePath == nullptr ||
      record->Kind >= LoadOptionKindCount)
    return EFI_INVALID_PARAMETER;
  const UINTN pathSize = DevicePathByteSize(record->FilePath);
  // The list length is a 16-bit field; a path that is malformed or does not fit is not written.
  if (pathSize == 0 || pathSize > 0xFFFF) return EFI_INVALID_PARAMETER;
  if ((record->OptionalData == nullptr) != (record->OptionalDataSize == 0)) return EFI_INVALID_PARAMETER;

  static constexpr CHAR16 kEmpty[] = u"";
  const CHAR16* description = record->Description != nullptr ? record->Description : kEmpty;
  const UINTN descriptionSize = (Utf16Length(description) + 1) * sizeof(CHAR16);
  const UINTN size = EFI_LOAD_OPTION_HEADER_SIZE + descriptionSize + pathSize + record->OptionalDataSize;
  UINT8* data = static_cast<UINT8*>(PoolAlloc(size));
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;
  WriteUnaligned32(data + EFI_LOAD_OPTION_ATTRIBUTES_OFFSET, record->Attributes);
  WriteUnaligned16(data + EFI_LOAD_OPTION_FILE_PATH_LENGTH_OFFSET, static_cast<UINT16>(pathSize));
  CopyBytes(data + EFI_LOAD_OPTION_DESCRIPTION_OFFSET, description, descriptionSize);
  CopyBytes(data + EFI_LOAD_OPTION_HEADER_SIZE + descriptionSize, record->FilePath, pathSize);
  if (record->OptionalDataSize != 0)
    CopyBytes(data + EFI_LOAD_OPTION_HEADER_SIZE + descriptionSize + pathSize, record->OptionalData,
              record->OptionalDataSize);

  CHAR16 name[kOptionVariableNameSize / sizeof(CHAR16)];
  LoadOptionVariableName(name, record->Kind, static_cast<UINT16>(record->Number));
  const EFI_STATUS status =
      gRuntimeServices->SetVariable(name, &EFI_GLOBAL_VARIABLE, kLoadOptionVariableAttributes, size, data);
  FreePool(data);
  return status;
}

EFI_STATUS RemoveLoadOption(UINTN number, UINT32 kind) {
  if (number >= kLoadOptionNumberUnassigned || kind >= LoadOptionKindCount) return EFI_INVALID_PARAMETER;

  CHAR16 name[kOptionVariableNameSize / sizeof(CHAR16)];
  LoadOptionVariableName(name, kind, static_cast<UINT16>(number));
  const CHAR16* orderName = LoadOptionOrderName(kind);
  if (orderName == nullptr)
    return gRuntimeServices->SetVariable(name, &EFI_GLOBAL_VARIABLE, kNoVariableAttributes, 0, nullptr);

  // The option and its order entry go together or not at all: when the order cannot be read or
  // rewritten the option variable stays, and when the option cannot be deleted its entry goes
  // back, so the order never names a deleted option nor loses one that is still there.
  OptionOrder order;
  EFI_STATUS status = ReadOptionOrder(orderName, &order);
  if (EFI_ERROR(status)) return status;
  UINTN at = order.count;
  for (UINTN i = 0; i < order.count; ++i) {
    if (ReadUnaligned16(&order.entries[i]) != number) continue;
    at = i;
    // Later entries move one place forward, so the others keep their order.
    CopyBytes(&order.entries[i], &order.entries[i + 1], (order.count - i - 1) * sizeof(UINT16));
    status = WriteOptionOrder(orderName, order.entries, order.count - 1);
    break;
  }
  if (!EFI_ERROR(status)) {
    status = gRuntimeServices->SetVariable(name, &EFI_GLOBAL_VARIABLE, kNoVariableAttributes, 0, nullptr);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND && at < order.count) {
      CopyBytes(&order.entries[at + 1], &order.entries[at], (order.count - at - 1) * sizeof(UINT16));
      WriteUnaligned16(&order.entries[at], static_cast<UINT16>(number));
      (void)WriteOptionOrder(orderName, order.entries, order.count);  // nothing better to do if refused
    }
  }
  ReleaseOptionOrder(&order);
  return status;
}

BOOLEAN SplitOptionVariableName(const CHAR16* name, UINT32* kind, UINT16* number) {
  if (name == nullptr) return kFalse;
  const UINTN length = Utf16Length(name);
  if (length <= LOAD_OPTION_NUMBER_DIGITS) return kFalse;
  const UINTN prefixLength = length - LOAD_OPTION_NUMBER_DIGITS;

  UINT32 found = LoadOptionKindCount;
  for (UINT32 k = 0; k < LoadOptionKindCount; ++k) {
    if (Utf16Length(kKindNames[k].prefix) == prefixLength &&
        Utf16CompareN(name, kKindNames[k].prefix, prefixLength) == 0) {
      found = k;
      break;
    }
  }
  if (found == LoadOptionKindCount) return kFalse;

  UINT16 value = 0;
  for (UINTN i = prefixLength; i < length; ++i) {
    const CHAR16 c = name[i];
    UINT16 digit;
    if (c >= u'0' && c <= u'9')
      digit = static_cast<UINT16>(c - u'0');
    else if (c >= u'A' && c <= u'F')
      digit = static_cast<UINT16>(c - u'A' + 10);
    else
      return kFalse;  // lower-case digits are not the form the store writes
    value = static_cast<UINT16>((value << 4) | digit);
  }
  if (kind != nullptr) *kind = found;
  if (number != nullptr) *number = value;
  return kTrue;
}

namespace {

// Bytes of the description with its NUL, or 0 when no NUL lies inside the data.
UINTN DescriptionSize(const UINT8* data, UINTN size) {
  for (UINTN offset = EFI_LOAD_OPTION_DESCRIPTION_OFFSET; offset + sizeof(CHAR16) <= size; offset += sizeof(CHAR16))
    if (ReadUnaligned16(data + offset) == 0) return offset + sizeof(CHAR16) - EFI_LOAD_OPTION_DESCRIPTION_OFFSET;
  return 0;
}

}  // namespace

BOOLEAN CheckLoadOptionData(const UINT8* data, UINTN size) {
  if (data == nullptr || size <= EFI_LOAD_OPTION_HEADER_SIZE) return kFalse;
  const UINTN descriptionSize = DescriptionSize(data, size);
  if (descriptionSize == 0) return kFalse;
  const UINTN listLength = ReadUnaligned16(data + EFI_LOAD_OPTION_FILE_PATH_LENGTH_OFFSET);
  if (listLength == 0 || EFI_LOAD_OPTION_HEADER_SIZE + descriptionSize + listLength > size) return kFalse;

  // The path must be well formed within the list: no node header or node beyond it, no node
  // shorter than its header, a 4-byte end node and terminated file names (the record keeps a copy
  // of the path, which the device path utilities make only of such a path).
  const UINT8* path = data + EFI_LOAD_OPTION_HEADER_SIZE + descriptionSize;
  return DevicePathIsWellFormed(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), listLength);
}

EFI_STATUS ReadLoadOptionVariable(const CHAR16* name, const EFI_GUID* vendorGuid, LoadOptionRecord* record) {
  UINT32 kind = 0;
  UINT16 number = 0;
  if (name == nullptr || record == nullptr || vendorGuid == nullptr) return EFI_INVALID_PARAMETER;
  if (!SplitOptionVariableName(name, &kind, &number)) return EFI_INVALID_PARAMETER;

  void* buffer = nullptr;
  UINTN size = 0;
  const EFI_STATUS readStatus = GetVariableAlloc(name, vendorGuid, &buffer, &size);
  // A variable that could not be read for want of pool is not reported as missing.
  if (buffer == nullptr) return readStatus == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  const UINT8* data = static_cast<const UINT8*>(buffer);
  if (!CheckLoadOptionData(data, size)) {
    FreePool(buffer);
    return EFI_INVALID_PARAMETER;
  }

  const UINTN descriptionSize = DescriptionSize(data, size);
  const UINTN listLength = ReadUnaligned16(data + EFI_LOAD_OPTION_FILE_PATH_LENGTH_OFFSET);
  const UINTN optionalOffset = EFI_LOAD_OPTION_HEADER_SIZE + descriptionSize + listLength;
  const UINTN optionalSize = size - optionalOffset;
  // The description lies at an even offset of a pool buffer, so it is aligned for CHAR16.
  const EFI_STATUS status = FillLoadOptionRecord(
      record, number, kind, ReadUnaligned32(data + EFI_LOAD_OPTION_ATTRIBUTES_OFFSET),
      reinterpret_cast<const CHAR16*>(data + EFI_LOAD_OPTION_DESCRIPTION_OFFSET),
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(data + EFI_LOAD_OPTION_HEADER_SIZE + descriptionSize),
      optionalSize != 0 ? data + optionalOffset : nullptr, static_cast<UINT32>(optionalSize));
  if (!EFI_ERROR(status)) record->VendorGuid = *vendorGuid;
  FreePool(buffer);
  return status;
}

LoadOptionRecord* CollectLoadOptions(UINTN* count) {
  if (count == nullptr) return nullptr;
  *count = 0;
  OptionOrder order;
  if (EFI_ERROR(ReadOptionOrder(LoadOptionOrderName(LoadOptionKindSysPrep), &order)) || order.entries == nullptr)
    return nullptr;
  if (order.count == 0) {
    FreePool(order.entries);
    return nullptr;
  }
  auto* records = static_cast<LoadOptionRecord*>(PoolAllocZeroed(order.count * sizeof(LoadOptionRecord)));
  if (records == nullptr) {
    FreePool(order.entries);
    return nullptr;
  }

  UINTN kept = 0;
  for (UINTN i = 0; i < order.count; ++i) {
    const UINT16 number = ReadUnaligned16(&order.entries[i]);
    CHAR16 name[kOptionVariableNameSize / sizeof(CHAR16)];
    LoadOptionVariableName(name, LoadOptionKindSysPrep, number);
    const EFI_STATUS status = ReadLoadOptionVariable(name, &EFI_GLOBAL_VARIABLE, &records[kept]);
    if (!EFI_ERROR(status)) {
      ++kept;
    } else if (status == EFI_NOT_FOUND || status == EFI_INVALID_PARAMETER) {
      // Missing or malformed: the entry and its variable go, the others keep their places.
      RemoveLoadOption(number, LoadOptionKindSysPrep);
    }
    // Any other failure (pool) only leaves this option out of the result; it is not deleted.
  }
  FreePool(order.entries);

  if (kept == 0) {
    FreePool(records);
    return nullptr;
  }
  if (kept < order.count) {
    auto* shrunk = static_cast<LoadOptionRecord*>(
        PoolResize(order.count * sizeof(LoadOptionRecord), kept * sizeof(LoadOptionRecord), records));
    if (shrunk != nullptr) records = shrunk;  // otherwise the larger array serves as well
  }
  *count = kept;
  return records;
}

EFI_STATUS ReleaseLoadOptionRecord(LoadOptionRecord* record) {
  if (record == nullptr) return EFI_NOT_FOUND;
  if (record->Description != nullptr) FreePool(record->Description);
  if (record->FilePath != nullptr) FreePool(record->FilePath);
  if (record->OptionalData != nullptr) FreePool(record->OptionalData);
  record->Description = nullptr;
  record->FilePath = nullptr;
  record->OptionalData = nullptr;
  record->OptionalDataSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ReleaseLoadOptionRecords(LoadOptionRecord* records, UINTN count) {
  if (records == nullptr) return EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) ReleaseLoadOptionRecord(&records[i]);
  FreePool(records);
  return EFI_SUCCESS;
}
