#include "platform/services/smbios_service.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/text/guid_names.h"

namespace emu {

namespace {
constexpr size_t kUnboundedRecordLimit = 0x10000;  // no structure of a real table is this long
constexpr char kAgent[] = "SmbiosDxe";

// Returns the byte that brings the sum of all n bytes to zero modulo 256: a sum of 0xF0 gives
// 0x10, and a sum of 0 gives 0x100, which truncates to 0. The checksum field lies inside the
// summed range, so callers must zero it first.
uint8_t Checksum(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return static_cast<uint8_t>(0x100 - sum);
}
}  // namespace

// The scan starts after the formatted area, whose length is in byte 1, because zero bytes are
// ordinary data there. With length 4 followed by 'A', 0, 0, the pair is found at index 5 and the
// size is 7; a record without strings has its pair at index 4 and measures 6.
size_t SmbiosStructureSize(const uint8_t* p, size_t limit) {
  if (limit < sizeof(SMBIOS_STRUCTURE)) return 0;
  const size_t length = p[1];
  if (length < sizeof(SMBIOS_STRUCTURE) || length > limit) return 0;
  for (size_t i = length; i + 1 < limit; ++i)
    if (p[i] == 0 && p[i + 1] == 0) return i + 2;
  return 0;
}

// An empty string marks the end of the set, so "A", NUL, "BC", NUL, NUL yields two strings. A
// formatted length at or beyond size yields none.
std::vector<std::string> SmbiosStrings(const uint8_t* p, size_t size) {
  std::vector<std::string> out;
  if (size < sizeof(SMBIOS_STRUCTURE)) return out;
  size_t i = p[1];
  while (i < size && p[i] != 0) {
    const size_t start = i;
    while (i < size && p[i] != 0) ++i;
    out.emplace_back(reinterpret_cast<const char*>(p + start), i - start);
    ++i;
  }
  return out;
}

SmbiosService::SmbiosService(Core& core, uint8_t major, uint8_t minor) : core_(core) {
  instance_.protocol = EFI_SMBIOS_PROTOCOL{&Add, &UpdateString, &Remove, &GetNext, major, minor};
  instance_.self = this;
  RegisterGuidName(published::EFI_SMBIOS_PROTOCOL_GUID, "EFI_SMBIOS_PROTOCOL");
  RegisterGuidName(published::SMBIOS3_TABLE_GUID, "SMBIOS3_TABLE");
  core_.RunAs(kAgent, [&] {
    core_.InstallProtocol(nullptr, published::EFI_SMBIOS_PROTOCOL_GUID, &instance_.protocol);
    Rebuild();
  });
}

void SmbiosService::SetVersion(uint8_t major, uint8_t minor) {
  instance_.protocol.MajorVersion = major;
  instance_.protocol.MinorVersion = minor;
  core_.RunAs(kAgent, [&] { Rebuild(); });
}

// The cast holds because protocol is the first member of Instance and so shares its address. A
// pointer to a copy of the protocol structure would make self read unrelated memory.
SmbiosService* SmbiosService::From(const EFI_SMBIOS_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  const auto* instance = reinterpret_cast<const Instance*>(protocol);
  return instance->self;
}

SmbiosService* FindSmbiosService(Core& core) {
  void* interface = nullptr;
  if (EFI_ERROR(core.BootServices()->LocateProtocol(&published::EFI_SMBIOS_PROTOCOL_GUID, nullptr, &interface)) ||
      interface == nullptr)
    return nullptr;
  return SmbiosService::From(static_cast<EFI_SMBIOS_PROTOCOL*>(interface));
}

// Picks the lowest handle no record uses: with 0, 1 and 3 taken it returns 2. Nothing is reserved,
// so a removed record's handle can be given out again.
EFI_SMBIOS_HANDLE SmbiosService::FreeHandle() const {
  std::set<EFI_SMBIOS_HANDLE> used;
  for (const auto& r : records_) used.insert(r.handle);
  EFI_SMBIOS_HANDLE h = 0;
  while (used.count(h)) ++h;
  return h;
}

// For an allocation at 0x1000 of 0x40 bytes, a pointer to 0x1010 has 0x30 bytes of room. A pointer
// in no live allocation gets the fixed limit instead.
size_t SmbiosService::AllocationRoom(const void* p) const {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  for (const Allocation& alloc : core_.LiveAllocations())
    if (a >= alloc.address && a < alloc.address + alloc.size) return alloc.address + alloc.size - a;
  return kUnboundedRecordLimit;
}

// Makes the same length checks as SmbiosStructureSize beforehand so that each failure gets its own
// text; problem is written only when the result is 0.
size_t SmbiosService::MeasureRecord(const uint8_t* record, size_t limit, std::string* problem) const {
  if (limit < sizeof(SMBIOS_STRUCTURE)) {
    *problem = "record smaller than its header";
    return 0;
  }
  if (record[1] < sizeof(SMBIOS_STRUCTURE) || record[1] > limit) {
    *problem = "formatted length " + std::to_string(record[1]) + " outside the record";
    return 0;
  }
  const size_t size = SmbiosStructureSize(record, limit);
  if (size == 0) *problem = "string set without its double NUL inside the buffer";
  return size;
}

EFI_SMBIOS_HANDLE SmbiosService::AddHost(const std::vector<uint8_t>& record, const std::string& agent) {
  SmbiosRecord r;
  r.handle = FreeHandle();
  r.agent = agent;
  const size_t size = SmbiosStructureSize(record.data(), record.size());
  // Bytes after the double NUL are dropped; a record that cannot be measured is kept whole.
  r.bytes.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size ? size : record.size()));
  r.bytes[2] = static_cast<uint8_t>(r.handle);
  r.bytes[3] = static_cast<uint8_t>(r.handle >> 8);
  records_.push_back(std::move(r));
  core_.RunAs(kAgent, [&] { Rebuild(); });
  return records_.back().handle;
}

// The pointers lead into records_, so adding or removing a record can invalidate them.
std::vector<const SmbiosRecord*> SmbiosService::RecordsBy(const std::string& agent) const {
  std::vector<const SmbiosRecord*> out;
  for (const auto& r : records_)
    if (r.agent == agent) out.push_back(&r);
  return out;
}

const SmbiosRecord* SmbiosService::Find(EFI_SMBIOS_HANDLE handle) const {
  for (const auto& r : records_)
    if (r.handle == handle) return &r;
  return nullptr;
}

EFI_STATUS EFIAPI SmbiosService::Add(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle,
                                     EFI_SMBIOS_TABLE_HEADER* record) {
  SmbiosService* self = From(This);
  if (self == nullptr || handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  // Taken before RunAs switches to the service's own agent, so the record and any fault carry the
  // caller's name.
  const std::string agent = self->core_.CurrentAgent();
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  std::string problem;
  const size_t size = self->MeasureRecord(bytes, self->AllocationRoom(bytes), &problem);
  if (size == 0) {
    self->faults_.push_back(agent + ": Add of a type " + std::to_string(bytes[0]) + " record: " + problem);
    return EFI_INVALID_PARAMETER;
  }
  EFI_SMBIOS_HANDLE assigned = *handle;
  // This value asks for an assigned handle. It must be tested first, since it lies in the reserved
  // range that the next branch refuses.
  if (assigned == SMBIOS_HANDLE_PI_RESERVED) {
    assigned = self->FreeHandle();
  } else if (self->Find(assigned) != nullptr || assigned >= SMBIOS_HANDLE_RESERVED_BEGIN) {
    return EFI_ALREADY_STARTED;
  }
  SmbiosRecord r;
  r.handle = assigned;
  r.producer = producer;
  r.agent = agent;
  r.bytes.assign(bytes, bytes + size);
  // The handle goes into the stored copy in little-endian order, 0x0102 as 02 01; the caller's
  // buffer stays unchanged.
  r.bytes[2] = static_cast<uint8_t>(assigned);
  r.bytes[3] = static_cast<uint8_t>(assigned >> 8);
  // The filter sees the record with its final handle. A refusal returns before records_ or the
  // caller's handle changes.
  if (self->filter_) {
    const EFI_STATUS refused = self->filter_(r);
    if (refused != EFI_SUCCESS) return refused;
  }
  self->records_.push_back(std::move(r));
  *handle = assigned;
  self->core_.RunAs(kAgent, [self] { self->Rebuild(); });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmbiosService::UpdateString(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* handle,
                                              UINTN* stringNumber, CHAR8* string) {
  SmbiosService* self = From(This);
  if (self == nullptr || handle == nullptr || stringNumber == nullptr || string == nullptr)
    return EFI_INVALID_PARAMETER;
  auto it = std::find_if(self->records_.begin(), self->records_.end(),
                         [&](const SmbiosRecord& r) { return r.handle == *handle; });
  if (it == self->records_.end()) return EFI_INVALID_PARAMETER;
  std::vector<std::string> strings = SmbiosStrings(it->bytes.data(), it->bytes.size());
  // String numbers start at 1, as in the structure itself, so 0 names no string.
  if (*stringNumber == 0 || *stringNumber > strings.size()) return EFI_NOT_FOUND;
  strings[*stringNumber - 1] = std::string(string, strnlen(string, kUnboundedRecordLimit));
  // The formatted area is kept as it is, and its string numbers stay valid because the strings are
  // rejoined in the same order.
  std::vector<uint8_t> bytes(it->bytes.begin(), it->bytes.begin() + it->Length());
  for (const auto& s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  // The last string has already written its own NUL, so one more completes the pair. At least one
  // string exists here, because the number check above rejects an empty set.
  bytes.push_back(0);
  it->bytes = std::move(bytes);
  self->core_.RunAs(kAgent, [self] { self->Rebuild(); });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmbiosService::Remove(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE handle) {
  SmbiosService* self = From(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(self->records_.begin(), self->records_.end(),
                         [&](const SmbiosRecord& r) { return r.handle == handle; });
  if (it == self->records_.end()) return EFI_INVALID_PARAMETER;
  self->records_.erase(it);
  self->core_.RunAs(kAgent, [self] { self->Rebuild(); });
  return EFI_SUCCESS;
}

// The handle is the cursor: the reserved value starts at the first record, any other resumes after
// the record that has it. At the end it is reset, so the next call starts over. The returned
// record is the stored one, not a copy, and its pointer lasts until that record is updated or
// removed.
EFI_STATUS EFIAPI SmbiosService::GetNext(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* handle,
                                         EFI_SMBIOS_TYPE* type, EFI_SMBIOS_TABLE_HEADER** record,
                                         EFI_HANDLE* producer) {
  SmbiosService* self = From(This);
  if (self == nullptr || handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  auto& records = self->records_;
  size_t start = 0;
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    auto it = std::find_if(records.begin(), records.end(), [&](const SmbiosRecord& r) { return r.handle == *handle; });
    // A walk whose current record has been removed ends here, as its position is lost.
    if (it == records.end()) {
      *handle = SMBIOS_HANDLE_PI_RESERVED;
      return EFI_NOT_FOUND;
    }
    start = static_cast<size_t>(it - records.begin()) + 1;
  }
  for (size_t i = start; i < records.size(); ++i) {
    if (type != nullptr && records[i].Type() != *type) continue;
    *handle = records[i].handle;
    *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(records[i].bytes.data());
    if (producer != nullptr) *producer = records[i].producer;
    return EFI_SUCCESS;
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

std::vector<uint8_t> SmbiosService::TableBytes() const {
  std::vector<uint8_t> table;
  for (const auto& r : records_) table.insert(table.end(), r.bytes.begin(), r.bytes.end());
  // The end-of-table structure closes every SMBIOS 3 table.
  const EFI_SMBIOS_HANDLE end = FreeHandle();
  const uint8_t endRecord[] = {SMBIOS_TYPE_END_OF_TABLE,       4, static_cast<uint8_t>(end),
                               static_cast<uint8_t>(end >> 8), 0, 0};
  table.insert(table.end(), std::begin(endRecord), std::end(endRecord));
  return table;
}

void SmbiosService::Rebuild() {
  const std::vector<uint8_t> table = TableBytes();
  auto* newTable = static_cast<uint8_t*>(core_.AllocatePoolHost(EfiRuntimeServicesData, table.size()));
  std::memcpy(newTable, table.data(), table.size());
  auto* ep = static_cast<SMBIOS_TABLE_3_0_ENTRY_POINT*>(
      core_.AllocatePoolHost(EfiRuntimeServicesData, sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT)));
  std::memcpy(ep->AnchorString, "_SM3_", 5);
  ep->EntryPointLength = sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT);
  ep->MajorVersion = instance_.protocol.MajorVersion;
  ep->MinorVersion = instance_.protocol.MinorVersion;
  ep->DocRev = 0;
  ep->EntryPointRevision = 1;
  ep->Reserved = 0;
  ep->TableMaximumSize = static_cast<UINT32>(table.size());
  ep->TableAddress = reinterpret_cast<UINT64>(newTable);
  ep->EntryPointStructureChecksum = 0;
  ep->EntryPointStructureChecksum = Checksum(reinterpret_cast<const uint8_t*>(ep), sizeof *ep);
  core_.InstallConfigurationTable(published::SMBIOS3_TABLE_GUID, ep);
  if (entryPoint_ != nullptr) core_.FreePoolHost(entryPoint_);
  if (table_ != nullptr) core_.FreePoolHost(table_);
  entryPoint_ = ep;
  table_ = newTable;
  tableSize_ = table.size();
}

// Works on a local copy of the entry point, so the published one keeps its real address and
// checksum. The 24-byte entry point leaves eight zero bytes of padding before the table.
std::vector<uint8_t> SmbiosService::DumpImage() const {
  constexpr size_t kTableOffset = 32;
  std::vector<uint8_t> image(kTableOffset, 0);
  SMBIOS_TABLE_3_0_ENTRY_POINT ep{};
  if (entryPoint_ != nullptr) std::memcpy(&ep, entryPoint_, sizeof ep);
  ep.TableAddress = kTableOffset;
  ep.EntryPointStructureChecksum = 0;
  ep.EntryPointStructureChecksum = Checksum(reinterpret_cast<const uint8_t*>(&ep), sizeof ep);
  std::memcpy(image.data(), &ep, sizeof ep);
  if (table_ != nullptr) image.insert(image.end(), table_, table_ + tableSize_);
  return image;
}

}  // namespace emu
