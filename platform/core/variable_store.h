// The platform's UEFI variable store: what GetVariable, GetNextVariableName, SetVariable and
// QueryVariableInfo of the runtime services act on, plus the host-side view that boards, the boot
// timeline and tests use.
//
// Storage model. Three pools, each with its own capacity:
//   - non-volatile (EFI_VARIABLE_NON_VOLATILE without the hardware-error bit), kept across Reboot();
//   - hardware error records (EFI_VARIABLE_HARDWARE_ERROR_RECORD), non-volatile, kept across Reboot();
//   - volatile, dropped by Reboot().
// A stored variable occupies kVariableHeaderSize + name bytes (with the NUL) + data bytes of its pool.
// The name bytes plus the data bytes of one variable may not exceed the pool's maximum variable size
// (the value QueryVariableInfo reports).
//
// Authenticated variables. The emulation has no key hierarchy (no PK/KEK chain), so it cannot verify
// the signature of a time-based authenticated write. Such a write (attribute
// EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) is therefore refused with
// EFI_SECURITY_VIOLATION unless the host has called AllowAuthenticatedWrites(true). With that knob set,
// the EFI_VARIABLE_AUTHENTICATION_2 descriptor that heads the data is checked for its form (a
// WIN_CERTIFICATE_UEFI_GUID of type PKCS#7, pad fields of the time stamp zero, a time stamp later than
// the stored one unless appending) but the signature itself is NOT verified; the payload behind the
// descriptor is what gets stored. Every such call appears in Writes() with its attributes, full data
// and status. The deprecated count-based EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS is EFI_UNSUPPORTED.
// Secure Boot databases that a board provides are placed with Put(), which checks nothing.
//
// Runtime. After EnterRuntime() (the core calls it once ExitBootServices has completed) only variables
// with EFI_VARIABLE_RUNTIME_ACCESS are visible, and only non-volatile runtime variables can be written;
// Reboot() returns to boot time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/published_guids.h"
#include "support/uefi/cper.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/time.h"

namespace emu {

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<uint8_t> data;
};

struct VariableWrite {
  std::string agent;
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<uint8_t> data;  // empty for a delete
  EFI_STATUS status;
  bool injected = false;  // failed on purpose (FailSet), with the caller's stack
  std::vector<void*> stack;
};

// Namespace of the hardware error record variables "HwErrRec####".
inline constexpr const EFI_GUID& kHardwareErrorVariableGuid = published::EFI_HARDWARE_ERROR_VARIABLE_GUID;

class VariableStore {
 public:
  static constexpr UINT64 kVariableHeaderSize = 32;  // per-variable bookkeeping in a pool
  static constexpr UINT64 kDefaultCapacity = 128 * 1024;
  static constexpr UINT64 kDefaultHardwareErrorCapacity = 32 * 1024;
  static constexpr UINT64 kDefaultVolatileCapacity = 64 * 1024;
  static constexpr UINT64 kDefaultMaxVariableSize = 64 * 1024;
  static constexpr UINT64 kDefaultMaxHardwareErrorVariableSize = 32 * 1024;

  // UEFI semantics, exactly the arguments of the runtime services.
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data);
  EFI_STATUS GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const void* data);
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining, UINT64* maxVariable);

  // Host side (boards, tests, bootsim): no checks, not logged. Replaces a variable of the same name
  // and GUID in place, otherwise adds it at the end of the enumeration order.
  void Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::vector<uint8_t> data);
  const Variable* Find(std::u16string_view name, const EFI_GUID& guid) const;
  bool Remove(std::u16string_view name, const EFI_GUID& guid);  // host-side delete, not logged
  std::vector<Variable> All() const;                            // in enumeration (creation) order
  const std::vector<VariableWrite>& Writes() const;             // every SetVariable call through the service
  void ClearWrites();
  void Reboot();  // volatile variables dropped, non-volatile kept; back to boot time
  void EnterRuntime();
  bool AtRuntime() const { return runtime_; }
  void SetAgentSource(std::function<std::string()> currentAgent);  // who is calling (for Writes)

  // Bytes in use in the pool that variables of these attributes go to.
  UINT64 StorageUsed(UINT32 attributes) const;

  // Misbehaviour knobs.
  void FailNextSet(EFI_STATUS status);  // next SetVariable returns this, store unchanged
  // Every GetVariable of this variable returns this status (EFI_SUCCESS cancels): an unreadable store.
  void FailGet(std::u16string_view name, const EFI_GUID& guid, EFI_STATUS status);
  void FailSet(UINT64 k, EFI_STATUS status);  // the k-th SetVariable from now (1 = the next); 0 cancels
  void SetCapacity(UINT64 bytes);             // non-volatile storage size (default 128 KiB)
  void SetHardwareErrorCapacity(UINT64 bytes);
  void SetVolatileCapacity(UINT64 bytes);
  void SetMaxVariableSize(UINT64 bytes);               // ordinary variables, name + data
  void SetMaxHardwareErrorVariableSize(UINT64 bytes);  // hardware error records, name + data
  // Accept time-based authenticated writes without verifying their signature (see above).
  void AllowAuthenticatedWrites(bool allow);

 private:
  struct Record {
    Variable variable;
    EFI_TIME timestamp{};  // of the last authenticated write (time-based authenticated variables)
  };
  enum class Pool { kNonVolatile, kHardwareError, kVolatile };
  struct PoolLimits {
    UINT64 capacity;
    UINT64 maxVariable;
  };

  static Pool PoolOf(UINT32 attributes);
  PoolLimits Limits(Pool pool) const;
  UINT64 Used(Pool pool) const;
  static UINT64 Footprint(size_t nameLength, size_t dataSize);
  bool Visible(const Record& record) const;
  Record* Lookup(std::u16string_view name, const EFI_GUID& guid);
  const Record* Lookup(std::u16string_view name, const EFI_GUID& guid) const;
  EFI_STATUS Store(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const void* data);

  std::vector<Record> records_;  // enumeration order
  std::vector<VariableWrite> writes_;
  std::function<std::string()> agent_;
  bool runtime_ = false;
  UINT64 failIn_ = 0;  // SetVariable calls until the failing one (0: none armed)
  EFI_STATUS failStatus_ = EFI_SUCCESS;
  bool allowAuthenticated_ = false;
  std::vector<std::pair<Variable, EFI_STATUS>> failingGets_;  // name and GUID of the variable
  UINT64 capacity_ = kDefaultCapacity;
  UINT64 hardwareErrorCapacity_ = kDefaultHardwareErrorCapacity;
  UINT64 volatileCapacity_ = kDefaultVolatileCapacity;
  UINT64 maxVariableSize_ = kDefaultMaxVariableSize;
  UINT64 maxHardwareErrorVariableSize_ = kDefaultMaxHardwareErrorVariableSize;
};

}  // namespace emu
