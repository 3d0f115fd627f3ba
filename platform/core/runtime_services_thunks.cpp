// The EFIAPI functions of the runtime-services table: the real-time clock (a settable EFI_TIME),
// the variable services (forwarded to the variable store), ResetSystem (recorded; in the
// emulation it returns to its caller), SetVirtualAddressMap and ConvertPointer (see
// virtual_address_map.cpp) and the monotonic count.
// Runtime services stay callable after ExitBootServices.
#include <cstring>

#include "platform/core/core_state.h"
#include "platform/core/variable_store.h"

namespace emu {
namespace {

// Implements the runtime services as free functions, since the table holds plain function pointers
// that carry no object; each thunk that needs state fetches the active CoreState on entry. Time,
// monotonic count and reset records live in that state, and variable calls go on to its variable
// store, which has to exist by then. Services without an implementation report themselves through
// Unimplemented and return EFI_UNSUPPORTED. FillRuntimeServices puts the thunks into the table.
CoreState& S() { return CoreState::Active(); }

// The variable and time services are limited to TPL_CALLBACK while boot services run; after
// ExitBootServices the operating system calls them as it sees fit.
constexpr EFI_TPL kVariableAndTimeTpl = TPL_CALLBACK;

void CheckTpl(CoreState& s, const char* service) {
  if (!s.exited && s.tpl > kVariableAndTimeTpl)
    s.Fault(RuleId::kRuntimeTplLimit, service,
            "called at TPL " + std::to_string(s.tpl) + ", above TPL " + std::to_string(kVariableAndTimeTpl));
}

bool ValidTime(const EFI_TIME& t) {
  static const UINT8 kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.Year < 1900 || t.Year > 9999 || t.Month < 1 || t.Month > 12) return false;
  // The month was checked above, so the index stays within 0 to 11. The table allows 29 days for
  // February, and the leap-year test below takes the day back where needed.
  if (t.Day < 1 || t.Day > kDays[t.Month - 1]) return false;
  // 2000 is a leap year because 400 divides it, while 1900 is not, so 29 February 1900 is refused.
  bool leap = (t.Year % 4 == 0 && t.Year % 100 != 0) || t.Year % 400 == 0;
  if (t.Month == 2 && t.Day == 29 && !leap) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond > 999999999) return false;
  // The zone is an offset in minutes of up to a day either way; the unspecified marker lies
  // outside that range and needs its own test.
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (t.TimeZone < -1440 || t.TimeZone > 1440)) return false;
  return (t.Daylight & ~0x03) == 0;
}

EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  CheckTpl(s, "GetTime");
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  *time = s.time;
  if (capabilities != nullptr) *capabilities = EFI_TIME_CAPABILITIES{1, 50000000, kFalse};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTimeThunk(EFI_TIME* time) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  CheckTpl(s, "SetTime");
  if (time == nullptr || !ValidTime(*time)) return EFI_INVALID_PARAMETER;
  s.time = *time;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
  const CallerScope caller(S(), __builtin_return_address(0));
  S().Unimplemented("GetWakeupTime");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN, EFI_TIME*) {
  const CallerScope caller(S(), __builtin_return_address(0));
  S().Unimplemented("SetWakeupTime");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN mapSize, UINTN descriptorSize, UINT32 version,
                                            EFI_MEMORY_DESCRIPTOR* map) {
  const CallerScope caller(S(), __builtin_return_address(0));
  return S().SetVirtualAddressMap(mapSize, descriptorSize, version, map);
}

EFI_STATUS EFIAPI ConvertPointerThunk(UINTN debugDisposition, VOID** address) {
  const CallerScope caller(S(), __builtin_return_address(0));
  return S().ConvertPointer(debugDisposition, address);
}

EFI_STATUS EFIAPI GetVariableThunk(const CHAR16* name, const EFI_GUID* guid, EFI_VARIABLE_ATTRIBUTES* attributes,
                                   UINTN* dataSize, VOID* data) {
  const CallerScope caller(S(), __builtin_return_address(0));
  CheckTpl(S(), "GetVariable");
  // The flag word is a standard-layout wrapper of one UINT32: a pointer to it is one to its value.
  return S().variables->GetVariable(name, guid, attributes != nullptr ? &attributes->Value : nullptr, dataSize, data);
}

EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  const CallerScope caller(S(), __builtin_return_address(0));
  CheckTpl(S(), "GetNextVariableName");
  return S().variables->GetNextVariableName(nameSize, name, guid);
}

EFI_STATUS EFIAPI SetVariableThunk(const CHAR16* name, const EFI_GUID* guid, EFI_VARIABLE_ATTRIBUTES attributes,
                                   UINTN dataSize, const VOID* data) {
  const CallerScope caller(S(), __builtin_return_address(0));
  CheckTpl(S(), "SetVariable");
  S().CheckRuntimeVariableWrite(name, attributes, dataSize);
  return S().variables->SetVariable(name, guid, attributes, dataSize, data);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32* highCount) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (highCount == nullptr) return EFI_INVALID_PARAMETER;
  // Raises the high half by one and clears the low half: 0x0000000200000005 becomes
  // 0x0000000300000000, and the caller gets 3.
  s.monotonicCount = ((s.monotonicCount >> 32) + 1) << 32;
  *highCount = static_cast<UINT32>(s.monotonicCount >> 32);
  return EFI_SUCCESS;
}

VOID EFIAPI ResetSystemThunk(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, VOID* data) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  ResetCall call{s.Agent(), type, status, {}};
  // The bytes are copied, so the record does not depend on the caller's buffer afterwards.
  if (data != nullptr && dataSize != 0) {
    const auto* bytes = static_cast<const UINT8*>(data);
    call.data.assign(bytes, bytes + dataSize);
  }
  s.resetCalls.push_back(std::move(call));
  // Runs after the call is stored, so the hook sees the complete record, data included.
  if (s.resetHook) s.resetHook(s.resetCalls.back());
}

EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
  const CallerScope caller(S(), __builtin_return_address(0));
  S().Unimplemented("UpdateCapsule");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  const CallerScope caller(S(), __builtin_return_address(0));
  S().Unimplemented("QueryCapsuleCapabilities");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryVariableInfoThunk(EFI_VARIABLE_ATTRIBUTES attributes, UINT64* maxStorage, UINT64* remaining,
                                         UINT64* maxVariable) {
  const CallerScope caller(S(), __builtin_return_address(0));
  CheckTpl(S(), "QueryVariableInfo");
  return S().variables->QueryVariableInfo(attributes, maxStorage, remaining, maxVariable);
}

}  // namespace

// Leaves the header alone: BuildTables initialises it before this call and computes the CRC after
// it, because the CRC covers these pointers.
void CoreState::FillRuntimeServices(EFI_RUNTIME_SERVICES* t) {
  t->GetTime = GetTimeThunk;
  t->SetTime = SetTimeThunk;
  t->GetWakeupTime = GetWakeupTimeThunk;
  t->SetWakeupTime = SetWakeupTimeThunk;
  t->SetVirtualAddressMap = SetVirtualAddressMapThunk;
  t->ConvertPointer = ConvertPointerThunk;
  t->GetVariable = GetVariableThunk;
  t->GetNextVariableName = GetNextVariableNameThunk;
  t->SetVariable = SetVariableThunk;
  t->GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  t->ResetSystem = ResetSystemThunk;
  t->UpdateCapsule = UpdateCapsuleThunk;
  t->QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;
  t->QueryVariableInfo = QueryVariableInfoThunk;
}

}  // namespace emu
