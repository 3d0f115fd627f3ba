#include "platform/services/pcd_database.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {
namespace {

PcdDatabase* gActive = nullptr;

// The GUID's 16 raw bytes as a string, which gives the map an ordered key that EFI_GUID itself
// lacks.
std::string GuidKey(const EFI_GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); }

BOOLEAN EFIAPI TokenGetBool(UINTN token) {
  if (!gActive->HasBool(token)) gActive->RecordUnknownRead("bool", token);
  return gActive->GetBoolValue(token) ? 1 : 0;
}
UINT32 EFIAPI TokenGet32(UINTN token) { return gActive->Get32Value(token); }
EFI_STATUS EFIAPI TokenSetBool(UINTN token, BOOLEAN value) {
  // An armed failure is used up by this call and leaves the stored value alone, but the attempt is
  // still recorded with its status. The return address has to be taken here, where it points into
  // the driver that called.
  EFI_STATUS status = gActive->TakeSetFailure();
  if (!EFI_ERROR(status)) gActive->SetBool(token, value != 0);
  gActive->RecordWrite(token, value, status, __builtin_return_address(0));
  return status;
}
UINT32 EFIAPI GuidGet32(const EFI_GUID* space, UINTN token) { return gActive->Get32ExValue(space, token); }

}  // namespace

PcdDatabase::PcdDatabase() {
  gActive = this;
  token_.GetBool = TokenGetBool;
  token_.Get32 = TokenGet32;
  token_.SetBool = TokenSetBool;
  guid_.Get32 = GuidGet32;
}

PcdDatabase::~PcdDatabase() {
  // A database constructed later may have taken over; only the current one clears the pointer.
  if (gActive == this) gActive = nullptr;
}

PcdDatabase* PcdDatabase::Active() { return gActive; }

void PcdDatabase::Install(Core& core) {
  core_ = &core;
  EFI_HANDLE handle = core.InstallProtocol(nullptr, published::TOKEN_PCD_PROTOCOL_GUID, &token_);
  core.InstallProtocol(handle, published::EFI_PCD_PROTOCOL_GUID, &guid_);
}

void PcdDatabase::Set32Ex(const EFI_GUID& space, UINTN token, uint32_t value) {
  exWords_[{GuidKey(space), token}] = value;
}

bool PcdDatabase::GetBoolValue(UINTN token) const {
  auto it = bools_.find(token);
  return it != bools_.end() && it->second;
}

uint32_t PcdDatabase::Get32Value(UINTN token) const {
  auto it = words_.find(token);
  return it != words_.end() ? it->second : 0;
}

uint32_t PcdDatabase::Get32ExValue(const EFI_GUID* space, UINTN token) const {
  if (space == nullptr) return 0;
  auto it = exWords_.find({GuidKey(*space), token});
  return it != exWords_.end() ? it->second : 0;
}

void PcdDatabase::RecordWrite(UINTN token, uint64_t value, EFI_STATUS status, const void* caller) {
  // Writes made before Install have no core to name the caller and are booked under "platform".
  writes_.push_back({core_ ? core_->CallerAgent(caller) : std::string("platform"), token, value, status});
}

}  // namespace emu
