#include "board/setup_variables.h"

#include "board/aperture_write_combining.h"
#include "support/frame/cmos.h"
#include "support/frame/events.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/pool.h"
#include "support/uefi/pci_enumeration_complete.h"

namespace {

void* gPciEnumerationRegistration = nullptr;

// A variable read into a zeroed buffer of fixed size. `size` is what the read returned: bytes at
// or past it were not read and are never used (the variable comes from earlier firmware and may
// be shorter than this board's layout).
struct VariableCopy {
  UINT8* data = nullptr;
  UINTN size = 0;
  EFI_VARIABLE_ATTRIBUTES attributes{};
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;

  bool Holds(UINTN offset) const { return offset < size; }
};

VariableCopy ReadVariable(const CHAR16* name, const EFI_GUID* guid, UINTN bufferSize) {
  VariableCopy copy;
  copy.data = static_cast<UINT8*>(PoolAllocZeroed(bufferSize));
  if (copy.data == nullptr) return copy;
  copy.size = bufferSize;
  copy.status = gRuntimeServices->GetVariable(name, guid, &copy.attributes, &copy.size, copy.data);
  if (EFI_ERROR(copy.status)) copy.size = 0;
  return copy;
}

void Release(VariableCopy& copy) {
  if (copy.data != nullptr) FreePool(copy.data);
  copy.data = nullptr;
}

// Written back with the attributes and size the read returned; status not examined (a failed
// write leaves the setting as it was for this boot).
void WriteBack(const CHAR16* name, const EFI_GUID* guid, const VariableCopy& copy) {
  gRuntimeServices->SetVariable(name, guid, copy.attributes, copy.size, copy.data);
}

}  // namespace

void AdjustSetupVariables() {
  WatchProtocol(&EFI_PCI_ENUMERATION_COMPLETE_GUID, TPL_NOTIFY, SetApertureWriteCombining,
                &gPciEnumerationRegistration);

  VariableCopy rewrite = ReadVariable(kSetupVariableName, &kSetupVariableGuid, kSetupVariableSize);
  if (!EFI_ERROR(rewrite.status) && FindGuidHob(&kSetupRewriteHobGuid) != nullptr)
    WriteBack(kSetupVariableName, &kSetupVariableGuid, rewrite);
  Release(rewrite);

  VariableCopy setup = ReadVariable(kSetupVariableName, &kSetupVariableGuid, kSetupVariableSize);
  if (EFI_ERROR(setup.status)) {
    Release(setup);
    return;
  }
  VariableCopy saSetup = ReadVariable(kSaSetupVariableName, &kSaSetupVariableGuid, kSaSetupVariableSize);
  if (EFI_ERROR(saSetup.status)) {
    Release(saSetup);
    Release(setup);
    return;
  }

  const UINT8 cmosSwitch = ReadCmos(kSetupCmosSwitchIndex);

  if (setup.Holds(kSetupForcedFlagOffset) && setup.Holds(kSetupFlagSelectorOffset)) {
    const UINT8 selector = setup.data[kSetupFlagSelectorOffset];
    const UINT8 current = setup.data[kSetupForcedFlagOffset];
    const bool forced = selector != 0 && !(selector == kSetupFlagSelectorByCmos && cmosSwitch == 0);
    const UINT8 wanted = forced ? 1 : current;
    if (wanted != current) {
      setup.data[kSetupForcedFlagOffset] = wanted;
      WriteBack(kSetupVariableName, &kSetupVariableGuid, setup);
    }
  }

  if (setup.Holds(kSetupSaSelectorOffset) && saSetup.Holds(kSaSetupClearedFlagOffset) &&
      setup.data[kSetupSaSelectorOffset] == kSetupSaSelectorClearsFlag &&
      saSetup.data[kSaSetupClearedFlagOffset] != 0) {
    saSetup.data[kSaSetupClearedFlagOffset] = 0;
    WriteBack(kSaSetupVariableName, &kSaSetupVariableGuid, saSetup);
  }

  Release(saSetup);
  Release(setup);
}
