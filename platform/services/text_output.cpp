#include "platform/services/text_output.h"

#include "platform/core/core.h"

namespace emu {
namespace {

constexpr uint64_t kSignature = 0x454d55434f4eull;  // "EMUCON"

// Null when the table does not carry the signature; the thunks that use it then answer
// EFI_INVALID_PARAMETER.
TextOutput* Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self) { return TextOutput::FromProtocol(self); }

// A driver's reset only homes the cursor. It does not reach TextOutput::Reset, so the mode, the
// recorded calls and the written text survive it.
EFI_STATUS EFIAPI ResetThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN) {
  return Of(self) != nullptr ? Of(self)->ClearScreen() : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI OutputStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
  return Of(self) != nullptr ? Of(self)->OutputString(text) : EFI_INVALID_PARAMETER;
}
// Every string counts as printable; neither argument is looked at.
EFI_STATUS EFIAPI TestStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI QueryModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode, UINTN* columns, UINTN* rows) {
  return Of(self) != nullptr ? Of(self)->QueryMode(mode, columns, rows) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SetModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode) {
  return Of(self) != nullptr ? Of(self)->SetMode(mode) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SetAttributeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute) {
  return Of(self) != nullptr ? Of(self)->SetAttribute(attribute) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ClearScreenThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self) {
  return Of(self) != nullptr ? Of(self)->ClearScreen() : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SetCursorPositionThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN column, UINTN row) {
  return Of(self) != nullptr ? Of(self)->SetCursorPosition(column, row) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI EnableCursorThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN visible) {
  return Of(self) != nullptr ? Of(self)->EnableCursor(visible) : EFI_INVALID_PARAMETER;
}

}  // namespace

TextOutput::TextOutput(std::vector<TextResolution> modes, int32_t current, int32_t attribute)
    : modes_(std::move(modes)), powerOnMode_(current), powerOnAttribute_(attribute) {
  binding_.protocol = {ResetThunk,        OutputStringThunk, TestStringThunk,        QueryModeThunk,    SetModeThunk,
                       SetAttributeThunk, ClearScreenThunk,  SetCursorPositionThunk, EnableCursorThunk, &mode_};
  binding_.signature = kSignature;
  binding_.owner = this;
  Reset();
}

// Works because protocol is the first member of Binding. The signature tells a table built by this
// class from one of another console, for which the result is null.
TextOutput* TextOutput::FromProtocol(const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  const auto* b = reinterpret_cast<const Binding*>(protocol);
  return b->signature == kSignature ? b->owner : nullptr;
}

// Assigning to mode_ in place keeps the table's pointer to it valid and puts the cursor at 0, 0.
// Failures set with FailSetMode and FailSetAttribute are not cleared.
void TextOutput::Reset() {
  mode_ = {};
  mode_.MaxMode = static_cast<INT32>(modes_.size());
  mode_.Mode = powerOnMode_;
  mode_.Attribute = powerOnAttribute_;
  mode_.CursorVisible = 1;
  calls_.clear();
  written_.clear();
}

void TextOutput::FollowResolution(uint32_t width, uint32_t height) {
  int32_t best = -1;
  for (size_t i = 0; i < modes_.size(); ++i) {
    // A mode of 100 x 31 needs 800 x 589 pixels: it fits 800 x 600 but not 640 x 480, where 80 x
    // 25 (640 x 475) still does.
    if (modes_[i].columns * 8 > width || modes_[i].rows * 19 > height) continue;
    // Largest means most character cells. The comparison is strict, so the earlier of two equally
    // large modes wins.
    if (best < 0 || modes_[i].columns * modes_[i].rows >
                        modes_[static_cast<size_t>(best)].columns * modes_[static_cast<size_t>(best)].rows)
      best = static_cast<int32_t>(i);
  }
  // If no mode fits, the current mode and cursor stay as they are.
  if (best >= 0) {
    mode_.Mode = best;
    mode_.CursorColumn = mode_.CursorRow = 0;
  }
}

EFI_STATUS TextOutput::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) {
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  if (mode >= modes_.size()) return EFI_UNSUPPORTED;
  *columns = modes_[mode].columns;
  *rows = modes_[mode].rows;
  return EFI_SUCCESS;
}

// Refused calls are recorded too, with their status. The range is tested before the failure set,
// so an unknown mode gives EFI_UNSUPPORTED even if it was told to fail.
EFI_STATUS TextOutput::SetMode(UINTN mode) {
  EFI_STATUS status = EFI_SUCCESS;
  if (mode >= modes_.size())
    status = EFI_UNSUPPORTED;
  else if (failSet_.count(static_cast<uint32_t>(mode)))
    status = EFI_DEVICE_ERROR;
  else {
    mode_.Mode = static_cast<INT32>(mode);
    // The old position might lie outside the new mode, so the cursor goes home.
    mode_.CursorColumn = mode_.CursorRow = 0;
  }
  calls_.push_back({"SetMode", mode, status});
  return status;
}

EFI_STATUS TextOutput::SetAttribute(UINTN attribute) {
  EFI_STATUS status = EFI_SUCCESS;
  // Here the failure knob comes before the range test, so it also decides the status of an
  // attribute above 0x7F.
  if (failAttribute_)
    status = EFI_DEVICE_ERROR;
  else if (attribute > 0x7F)
    status = EFI_UNSUPPORTED;
  else
    mode_.Attribute = static_cast<INT32>(attribute);
  calls_.push_back({"SetAttribute", attribute, status});
  return status;
}

// Appends the characters without the terminating zero. Control characters are stored like others,
// and the cursor does not move.
EFI_STATUS TextOutput::OutputString(const CHAR16* text) {
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  for (; *text != 0; ++text) written_.push_back(*text);
  return EFI_SUCCESS;
}

// The text in written_ stays: it is a transcript of the output, not an image of the screen.
EFI_STATUS TextOutput::ClearScreen() {
  mode_.CursorColumn = mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::SetCursorPosition(UINTN column, UINTN row) {
  // The cast turns a negative mode into a huge index, so this one test covers both ends of the
  // range.
  if (static_cast<size_t>(mode_.Mode) >= modes_.size()) return EFI_UNSUPPORTED;
  const TextResolution& r = modes_[static_cast<size_t>(mode_.Mode)];
  // Positions count from 0: in an 80 x 25 mode the last valid one is column 79, row 24.
  if (column >= r.columns || row >= r.rows) return EFI_UNSUPPORTED;
  mode_.CursorColumn = static_cast<INT32>(column);
  mode_.CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::EnableCursor(BOOLEAN visible) {
  mode_.CursorVisible = visible;
  return EFI_SUCCESS;
}

TextOutput* ConsoleTextOutput(Core& core) { return TextOutput::FromProtocol(core.SystemTable()->ConOut); }

}  // namespace emu
