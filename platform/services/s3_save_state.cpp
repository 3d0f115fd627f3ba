#include "platform/services/s3_save_state.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {
namespace {

S3SaveState* gActive = nullptr;

// Bytes of one access of a width; 0 for a width the script does not know.
unsigned UnitBytes(uint32_t width) {
  // Widths come in groups of four sizes (1, 2, 4, 8 bytes), so the remainder picks the size: width
  // 6 gives 1 << 2 = 4 bytes, and so does width 10.
  if (width >= EfiBootScriptWidthMaximum) return 0;
  return 1u << (width % 4);
}

// bytes must not exceed 8. memcpy permits an unaligned source and fills the low bytes of the
// zeroed value on a little-endian host: 34 12 becomes 0x1234.
uint64_t LoadUnit(const uint8_t* p, unsigned bytes) {
  uint64_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

}  // namespace

S3SaveState::S3SaveState() {
  interface_.protocol = {WriteThunk, InsertThunk, LabelThunk, CompareThunk};
  interface_.owner = this;
}

S3SaveState::~S3SaveState() {
  // Destroying an older instance must not clear the pointer to a newer one.
  if (gActive == this) gActive = nullptr;
}

S3SaveState* S3SaveState::Active() { return gActive; }

void S3SaveState::Install(Core& core) {
  core_ = &core;
  calls_.clear();
  failNext_ = EFI_SUCCESS;
  core.InstallProtocol(nullptr, published::EFI_S3_SAVE_STATE_PROTOCOL_GUID, &interface_.protocol);
  gActive = this;
}

std::vector<BootScriptEntry> S3SaveState::Script() const {
  std::vector<BootScriptEntry> script;
  for (const BootScriptEntry& e : calls_)
    if (e.member == "Write" && !EFI_ERROR(e.status)) script.push_back(e);
  return script;
}

std::string S3SaveState::Agent() const { return core_ ? core_->CurrentAgent() : std::string("platform"); }

S3SaveState* S3SaveState::OwnerOf(const EFI_S3_SAVE_STATE_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  // Works only because protocol is the first member of Interface, and only for the pointer that
  // Install published, not for a copy of the protocol structure.
  return reinterpret_cast<const Interface*>(This)->owner;
}

EFI_STATUS EFIAPI S3SaveState::WriteThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN opCode, ...) {
  S3SaveState* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  BootScriptEntry entry;
  entry.agent = self->Agent();
  entry.member = "Write";
  entry.opcode = opCode;

  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, opCode);
  EFI_STATUS status = EFI_SUCCESS;
  switch (opCode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: {
      entry.width = __builtin_va_arg(args, UINT32);
      entry.address = __builtin_va_arg(args, UINT64);
      entry.count = __builtin_va_arg(args, UINTN);
      const auto* buffer = static_cast<const uint8_t*>(__builtin_va_arg(args, VOID*));
      const unsigned unit = UnitBytes(entry.width);
      if (unit == 0 || buffer == nullptr || entry.count == 0 || entry.count > 0x10000) {
        status = EFI_INVALID_PARAMETER;
        break;
      }
      // A fill width repeats one value; the others take consecutive values from the buffer.
      const bool fill = entry.width >= EfiBootScriptWidthFillUint8;
      for (uint64_t i = 0; i < entry.count; ++i) entry.values.push_back(LoadUnit(buffer + (fill ? 0 : i * unit), unit));
      break;
    }
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: {
      entry.width = __builtin_va_arg(args, UINT32);
      entry.address = __builtin_va_arg(args, UINT64);
      const auto* data = static_cast<const uint8_t*>(__builtin_va_arg(args, VOID*));
      const auto* mask = static_cast<const uint8_t*>(__builtin_va_arg(args, VOID*));
      const unsigned unit = UnitBytes(entry.width);
      if (unit == 0 || data == nullptr || mask == nullptr) {
        status = EFI_INVALID_PARAMETER;
        break;
      }
      entry.count = 1;
      entry.values = {LoadUnit(data, unit), LoadUnit(mask, unit)};
      break;
    }
    case EFI_BOOT_SCRIPT_STALL_OPCODE: entry.duration = __builtin_va_arg(args, UINTN); break;
    case EFI_BOOT_SCRIPT_DISPATCH_OPCODE:
      entry.entryPoint = reinterpret_cast<uint64_t>(__builtin_va_arg(args, VOID*));
      if (entry.entryPoint == 0) status = EFI_INVALID_PARAMETER;
      break;
    default: status = EFI_UNSUPPORTED; break;
  }
  __builtin_ms_va_end(args);

  if (!EFI_ERROR(status) && self->failNext_ != EFI_SUCCESS) {
    status = self->failNext_;
    self->failNext_ = EFI_SUCCESS;
  }
  entry.status = status;
  self->calls_.push_back(entry);
  return status;
}

EFI_STATUS S3SaveState::Unsupported(const char* member) {
  BootScriptEntry entry;
  entry.agent = Agent();
  entry.member = member;
  entry.status = EFI_UNSUPPORTED;
  calls_.push_back(entry);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI S3SaveState::InsertThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN, VOID**, UINTN, ...) {
  S3SaveState* self = OwnerOf(This);
  return self ? self->Unsupported("Insert") : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI S3SaveState::LabelThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN, BOOLEAN, VOID**,
                                          const CHAR8*) {
  S3SaveState* self = OwnerOf(This);
  return self ? self->Unsupported("Label") : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI S3SaveState::CompareThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, VOID*, VOID*, UINTN*) {
  S3SaveState* self = OwnerOf(This);
  return self ? self->Unsupported("Compare") : EFI_INVALID_PARAMETER;
}

}  // namespace emu
