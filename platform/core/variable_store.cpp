// The platform's UEFI variable store (see variable_store.h for the storage model).
#include "platform/core/variable_store.h"
#include "platform/core/call_stack.h"

#include <algorithm>
#include <cstring>

#include "platform/text/published_guids.h"
#include "support/uefi/image_authentication.h"

namespace emu {
namespace {

constexpr EFI_VARIABLE_ATTRIBUTES kAccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_VARIABLE_ATTRIBUTES kHardwareErrorAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_VARIABLE_ATTRIBUTES kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
constexpr std::u16string_view kHardwareErrorPrefix = u"HwErrRec";

// EFI_VARIABLE_AUTHENTICATION_2, the descriptor in front of the payload of a time-based
// authenticated write: an EFI_TIME stamp, then a WIN_CERTIFICATE_UEFI_GUID whose dwLength covers its
// own header, the certificate type GUID and the PKCS#7 SignedData.
constexpr size_t kAuthTimeStampOffset = 0;
constexpr size_t kAuthCertLengthOffset = 16;    // WIN_CERTIFICATE.dwLength
constexpr size_t kAuthCertRevisionOffset = 20;  // WIN_CERTIFICATE.wRevision
constexpr size_t kAuthCertTypeOffset = 22;      // WIN_CERTIFICATE.wCertificateType
constexpr size_t kAuthCertGuidOffset = 24;      // WIN_CERTIFICATE_UEFI_GUID.CertType
constexpr size_t kAuthMinimumCertLength = 24;   // header and CertType, no SignedData
constexpr UINT16 kWinCertRevision = 0x0200;
constexpr UINT16 kWinCertTypeEfiGuid = 0x0EF1;

// The bytes a write really stores, with the time stamp that orders it. `data` points into the
// caller's buffer and owns nothing, so it must be copied before SetVariable returns.
struct AuthenticatedPayload {
  EFI_TIME timestamp;
  const uint8_t* data;
  size_t size;
};

// The descriptor is a packed byte stream in a buffer of unknown alignment, so fields are copied
// out and never read through a cast pointer. T must be trivially copyable.
template <class T>
T ReadUnaligned(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

bool ParseAuthenticationDescriptor(const uint8_t* data, size_t size, AuthenticatedPayload* out) {
  if (data == nullptr || size < kAuthCertGuidOffset + sizeof(EFI_GUID)) return false;
  EFI_TIME stamp = ReadUnaligned<EFI_TIME>(data + kAuthTimeStampOffset);
  // The time stamp of an authenticated variable carries no sub-second, zone or daylight part.
  if (stamp.Pad1 != 0 || stamp.Nanosecond != 0 || stamp.TimeZone != 0 || stamp.Daylight != 0 || stamp.Pad2 != 0)
    return false;
  const UINT32 certLength = ReadUnaligned<UINT32>(data + kAuthCertLengthOffset);
  if (certLength < kAuthMinimumCertLength || certLength > size - kAuthCertLengthOffset) return false;
  if (ReadUnaligned<UINT16>(data + kAuthCertRevisionOffset) != kWinCertRevision) return false;
  if (ReadUnaligned<UINT16>(data + kAuthCertTypeOffset) != kWinCertTypeEfiGuid) return false;
  if (!GuidEquals(ReadUnaligned<EFI_GUID>(data + kAuthCertGuidOffset), published::EFI_CERT_TYPE_PKCS7_GUID))
    return false;
  const size_t descriptorSize = kAuthCertLengthOffset + certLength;
  out->timestamp = stamp;
  out->data = data + descriptorSize;
  out->size = size - descriptorSize;
  return true;
}

// Orders two time stamps; the fields compared are those an authenticated variable keeps.
int CompareTime(const EFI_TIME& a, const EFI_TIME& b) {
  const UINT64 ka = (UINT64(a.Year) << 40) | (UINT64(a.Month) << 32) | (UINT64(a.Day) << 24) | (UINT64(a.Hour) << 16) |
                    (UINT64(a.Minute) << 8) | a.Second;
  const UINT64 kb = (UINT64(b.Year) << 40) | (UINT64(b.Month) << 32) | (UINT64(b.Day) << 24) | (UINT64(b.Hour) << 16) |
                    (UINT64(b.Minute) << 8) | b.Second;
  if (ka != kb) return ka < kb ? -1 : 1;
  if (a.Nanosecond != b.Nanosecond) return a.Nanosecond < b.Nanosecond ? -1 : 1;
  return 0;
}

}  // namespace

// ---- Pools ----------------------------------------------------------------------------------------

VariableStore::Pool VariableStore::PoolOf(UINT32 attributes) {
  // Tested first because hardware error records are also non-volatile and would otherwise be
  // charged to the general non-volatile pool.
  if (attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) return Pool::kHardwareError;
  if (attributes & EFI_VARIABLE_NON_VOLATILE) return Pool::kNonVolatile;
  return Pool::kVolatile;
}

VariableStore::PoolLimits VariableStore::Limits(Pool pool) const {
  switch (pool) {
    case Pool::kNonVolatile: return {capacity_, maxVariableSize_};
    case Pool::kHardwareError: return {hardwareErrorCapacity_, maxHardwareErrorVariableSize_};
    case Pool::kVolatile: break;
  }
  return {volatileCapacity_, maxVariableSize_};
}

UINT64 VariableStore::Footprint(size_t nameLength, size_t dataSize) {
  // What one variable costs its pool: a fixed header, the name with its terminator, and the data.
  // A 4-character name with 10 bytes of data costs 5 * 2 + 10 = 20 bytes plus the header.
  return kVariableHeaderSize + (nameLength + 1) * sizeof(CHAR16) + dataSize;
}

// Summed afresh from the records on each call, so there is no running total to keep in step when
// records are added, changed or erased.
UINT64 VariableStore::Used(Pool pool) const {
  UINT64 used = 0;
  for (const Record& r : records_)
    if (PoolOf(r.variable.attributes) == pool) used += Footprint(r.variable.name.size(), r.variable.data.size());
  return used;
}

UINT64 VariableStore::StorageUsed(UINT32 attributes) const { return Used(PoolOf(attributes)); }

// At runtime, variables without runtime access are hidden, not removed; services that respect this
// must ask here, because Lookup doesn't.
bool VariableStore::Visible(const Record& record) const {
  return !runtime_ || (record.variable.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

// Name and GUID together identify a variable. The returned pointer goes into records_, so adding
// or erasing a record may invalidate it.
VariableStore::Record* VariableStore::Lookup(std::u16string_view name, const EFI_GUID& guid) {
  for (Record& r : records_)
    if (r.variable.name == name && GuidEquals(r.variable.guid, guid)) return &r;
  return nullptr;
}

const VariableStore::Record* VariableStore::Lookup(std::u16string_view name, const EFI_GUID& guid) const {
  return const_cast<VariableStore*>(this)->Lookup(name, guid);
}

// ---- Runtime services -----------------------------------------------------------------------------

EFI_STATUS VariableStore::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                      void* data) {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  const std::u16string_view n(name);
  if (n.empty()) return EFI_NOT_FOUND;
  for (const auto& [failing, status] : failingGets_)
    if (failing.name == n && GuidEquals(failing.guid, *guid)) return status;
  const Record* r = Lookup(n, *guid);
  if (r == nullptr || !Visible(*r)) return EFI_NOT_FOUND;
  const std::vector<uint8_t>& value = r->variable.data;
  // The attributes are reported with the size probe as well as with the data.
  if (attributes != nullptr) *attributes = r->variable.attributes;
  if (*dataSize < value.size()) {
    *dataSize = value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  *dataSize = value.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The name passed in must be terminated within the buffer the caller describes.
  const size_t capacityChars = *nameSize / sizeof(CHAR16);
  size_t length = 0;
  while (length < capacityChars && name[length] != 0) ++length;
  if (length == capacityChars) return EFI_INVALID_PARAMETER;
  const std::u16string_view current(name, length);

  size_t next = 0;
  if (!current.empty()) {
    size_t i = 0;
    while (i < records_.size() && !(Visible(records_[i]) && records_[i].variable.name == current &&
                                    GuidEquals(records_[i].variable.guid, *guid)))
      ++i;
    if (i == records_.size()) return EFI_INVALID_PARAMETER;  // not a name and GUID of a variable
    next = i + 1;
  }
  while (next < records_.size() && !Visible(records_[next])) ++next;
  if (next == records_.size()) return EFI_NOT_FOUND;

  const Variable& v = records_[next].variable;
  const UINTN needed = (v.name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, v.name.data(), v.name.size() * sizeof(CHAR16));
  name[v.name.size()] = 0;
  *guid = v.guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                                      const void* data) {
  VariableWrite write;
  write.agent = agent_ ? agent_() : std::string("platform");
  if (name != nullptr) write.name = name;
  write.guid = guid != nullptr ? *guid : EFI_GUID{};
  write.attributes = attributes;
  const bool deleteRequest =
      (attributes & kAccessAttributes) == 0 ||
      (dataSize == 0 &&
       (attributes & (EFI_VARIABLE_APPEND_WRITE | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) == 0);
  if (!deleteRequest && data != nullptr && dataSize != 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    write.data.assign(bytes, bytes + dataSize);
  }

  if (failIn_ != 0 && --failIn_ == 0) {
    write.status = failStatus_;
    write.injected = true;
    write.stack = CallStack();
  } else {
    write.status = Store(name, guid, attributes, dataSize, data);
  }
  writes_.push_back(std::move(write));
  return writes_.back().status;
}

// The checks and the update behind SetVariable, in the order the service applies them.
EFI_STATUS VariableStore::Store(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                                const void* data) {
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  const std::u16string_view n(name);
  if (n.empty()) return EFI_INVALID_PARAMETER;
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;

  // Attribute rules.
  if ((attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) return EFI_UNSUPPORTED;  // deprecated
  if ((attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0 && (attributes & kAccessAttributes) == 0)
    return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    if ((attributes & kHardwareErrorAttributes) != kHardwareErrorAttributes) return EFI_INVALID_PARAMETER;
    if (!GuidEquals(*guid, kHardwareErrorVariableGuid) ||
        n.substr(0, kHardwareErrorPrefix.size()) != kHardwareErrorPrefix)
      return EFI_INVALID_PARAMETER;
  }
  // After ExitBootServices only non-volatile runtime variables can be written.
  if (runtime_ && attributes != 0 &&
      (attributes & (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE)) !=
          (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE))
    return EFI_INVALID_PARAMETER;

  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const bool timeBased = (attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  AuthenticatedPayload payload{EFI_TIME{}, static_cast<const uint8_t*>(data), dataSize};
  if (timeBased) {
    // No key hierarchy to verify against: refuse unless the host accepts unverified writes.
    if (!allowAuthenticated_) return EFI_SECURITY_VIOLATION;
    if (!ParseAuthenticationDescriptor(static_cast<const uint8_t*>(data), dataSize, &payload))
      return EFI_SECURITY_VIOLATION;
  }
  const UINT32 stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // No access attribute, or no data without append or authentication, means delete.
  const bool deleting = (attributes & kAccessAttributes) == 0 || (payload.size == 0 && !append);

  Record* existing = Lookup(n, *guid);
  if (existing != nullptr) {
    Variable& v = existing->variable;
    if (attributes != 0 && stored != v.attributes) return EFI_INVALID_PARAMETER;
    if (!Visible(*existing)) return EFI_NOT_FOUND;
    if ((v.attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0 && !timeBased)
      return EFI_SECURITY_VIOLATION;  // an authenticated variable changes only through authenticated writes
    if (runtime_ && (v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) return EFI_WRITE_PROTECTED;
    if (timeBased && !append && CompareTime(payload.timestamp, existing->timestamp) <= 0)
      return EFI_SECURITY_VIOLATION;  // replayed or older write
    if (deleting) {
      records_.erase(records_.begin() + (existing - records_.data()));
      return EFI_SUCCESS;
    }
    if (append && payload.size == 0) return EFI_SUCCESS;
    std::vector<uint8_t> value;
    if (append) value = v.data;
    value.insert(value.end(), payload.data, payload.data + payload.size);
    const Pool pool = PoolOf(v.attributes);
    const PoolLimits limits = Limits(pool);
    if ((n.size() + 1) * sizeof(CHAR16) + value.size() > limits.maxVariable) return EFI_INVALID_PARAMETER;
    const UINT64 used = Used(pool) - Footprint(n.size(), v.data.size()) + Footprint(n.size(), value.size());
    if (used > limits.capacity) return EFI_OUT_OF_RESOURCES;
    v.data = std::move(value);
    if (timeBased && CompareTime(payload.timestamp, existing->timestamp) > 0) existing->timestamp = payload.timestamp;
    return EFI_SUCCESS;
  }

  if (deleting) return EFI_NOT_FOUND;
  if (append && payload.size == 0) return EFI_SUCCESS;  // nothing to append, nothing created
  const Pool pool = PoolOf(stored);
  const PoolLimits limits = Limits(pool);
  if ((n.size() + 1) * sizeof(CHAR16) + payload.size > limits.maxVariable) return EFI_INVALID_PARAMETER;
  if (Used(pool) + Footprint(n.size(), payload.size) > limits.capacity) return EFI_OUT_OF_RESOURCES;
  Record r;
  r.variable.name.assign(n);
  r.variable.guid = *guid;
  r.variable.attributes = stored;
  r.variable.data.assign(payload.data, payload.data + payload.size);
  if (timeBased) r.timestamp = payload.timestamp;
  records_.push_back(std::move(r));
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining,
                                            UINT64* maxVariable) {
  if (maxStorage == nullptr || remaining == nullptr || maxVariable == nullptr) return EFI_INVALID_PARAMETER;
  attributes &= ~EFI_VARIABLE_APPEND_WRITE;  // says nothing about storage
  if ((attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) return EFI_UNSUPPORTED;
  // Queries without boot service access are refused, which also covers runtime access given alone.
  if ((attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (attributes & kHardwareErrorAttributes) != kHardwareErrorAttributes)
    return EFI_INVALID_PARAMETER;
  if (runtime_ && (attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  const Pool pool = PoolOf(attributes);
  const PoolLimits limits = Limits(pool);
  // Usage can exceed the capacity, because the host may lower the limit or add variables without a
  // check. The remaining space is then reported as 0 and doesn't wrap to a huge number.
  const UINT64 used = Used(pool);
  *maxStorage = limits.capacity;
  *remaining = used < limits.capacity ? limits.capacity - used : 0;
  *maxVariable = limits.maxVariable;
  return EFI_SUCCESS;
}

// ---- Host side ------------------------------------------------------------------------------------

void VariableStore::Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::vector<uint8_t> data) {
  if (Record* r = Lookup(name, guid)) {
    r->variable.attributes = attributes;
    r->variable.data = std::move(data);
    return;
  }
  Record r;
  r.variable.name.assign(name);
  r.variable.guid = guid;
  r.variable.attributes = attributes;
  r.variable.data = std::move(data);
  records_.push_back(std::move(r));
}

// Ignores runtime visibility, so the host also sees boot-only variables after EnterRuntime. The
// pointer is valid until records are added or erased.
const Variable* VariableStore::Find(std::u16string_view name, const EFI_GUID& guid) const {
  const Record* r = Lookup(name, guid);
  return r != nullptr ? &r->variable : nullptr;
}

bool VariableStore::Remove(std::u16string_view name, const EFI_GUID& guid) {
  Record* r = Lookup(name, guid);
  if (r == nullptr) return false;
  records_.erase(records_.begin() + (r - records_.data()));
  return true;
}

// Returns copies, which later writes to the store don't affect.
std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> all;
  all.reserve(records_.size());
  for (const Record& r : records_) all.push_back(r.variable);
  return all;
}

const std::vector<VariableWrite>& VariableStore::Writes() const { return writes_; }
void VariableStore::ClearWrites() { writes_.clear(); }

void VariableStore::Reboot() {
  // Variables without the non-volatile attribute are lost, as at a power cycle. The write log, the
  // limits and the configured failures are kept.
  std::erase_if(records_, [](const Record& r) { return (r.variable.attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
  runtime_ = false;
}

void VariableStore::EnterRuntime() { runtime_ = true; }

void VariableStore::SetAgentSource(std::function<std::string()> currentAgent) { agent_ = std::move(currentAgent); }

void VariableStore::FailNextSet(EFI_STATUS status) { FailSet(1, status); }

// Arms a failure for the k-th SetVariable call from now, replacing one armed earlier; k = 0
// cancels it.
void VariableStore::FailSet(UINT64 k, EFI_STATUS status) {
  failIn_ = k;
  failStatus_ = status;
}

// The limits apply to later writes. Lowering one removes no variables, but a write that would
// leave its pool above the new capacity fails with EFI_OUT_OF_RESOURCES.
void VariableStore::SetCapacity(UINT64 bytes) { capacity_ = bytes; }
void VariableStore::SetHardwareErrorCapacity(UINT64 bytes) { hardwareErrorCapacity_ = bytes; }
void VariableStore::SetVolatileCapacity(UINT64 bytes) { volatileCapacity_ = bytes; }
void VariableStore::SetMaxVariableSize(UINT64 bytes) { maxVariableSize_ = bytes; }
void VariableStore::SetMaxHardwareErrorVariableSize(UINT64 bytes) { maxHardwareErrorVariableSize_ = bytes; }
void VariableStore::AllowAuthenticatedWrites(bool allow) { allowAuthenticated_ = allow; }

// Keeps at most one entry for a variable: the old one is dropped before the new status is added.
// EFI_SUCCESS adds nothing, so passing it ends the failure. Unlike FailSet, an entry stays in
// force for repeated reads.
void VariableStore::FailGet(std::u16string_view name, const EFI_GUID& guid, EFI_STATUS status) {
  for (auto it = failingGets_.begin(); it != failingGets_.end(); ++it)
    if (it->first.name == name && GuidEquals(it->first.guid, guid)) {
      // The erase invalidates the iterator, so the loop must end here.
      failingGets_.erase(it);
      break;
    }
  if (status != EFI_SUCCESS) failingGets_.push_back({Variable{std::u16string(name), guid, 0, {}}, status});
}

}  // namespace emu
