// Flag words of one family are not accepted where another family belongs. Built once per case
// by ctest with FLAG_FAMILY_CASE set: case 0 uses every family where it belongs and must compile;
// every other case passes one family where another belongs and must fail to compile.
#include "board/mtrr/mtrr_settings.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/dxe_services.h"
#include "support/uefi/load_option.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/tcg2.h"

EFI_STATUS Check(EFI_BOOT_SERVICES* bs, EFI_RUNTIME_SERVICES* rt, EFI_DXE_SERVICES* ds, MtrrSettings* settings,
                 EFI_TCG2_PROTOCOL* tcg2) {
  EFI_EVENT event = nullptr;
  VOID* buffer = nullptr;
  const EFI_GUID guid = Guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
  (void)bs;
  (void)rt;
  (void)ds;
  (void)settings;
  (void)event;
  (void)buffer;
  (void)guid;
  (void)tcg2;
#if FLAG_FAMILY_CASE == 0
  (void)bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &event);
  bs->RestoreTPL(bs->RaiseTPL(TPL_NOTIFY));
  (void)rt->SetVariable(u"X", &guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, nullptr);
  (void)bs->OpenProtocol(nullptr, &guid, &buffer, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  (void)bs->AllocatePool(EfiBootServicesData, 16, &buffer);
  (void)ds->SetMemorySpaceAttributes(0, 0x1000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  (void)SetMemoryAttributeInSettings(settings, 0, 0x1000, kMtrrTypeWriteBack);
  const EFI_LOAD_OPTION_ATTRIBUTES option = LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN;
  (void)option;
  (void)tcg2->HashLogExtendEvent(tcg2, PE_COFF_IMAGE, 0, 0, nullptr);
  (void)tcg2->SetActivePcrBanks(tcg2, EFI_TCG2_BOOT_HASH_ALG_SHA256 | EFI_TCG2_BOOT_HASH_ALG_SHA384);
#elif FLAG_FAMILY_CASE == 1  // a variable attribute as an event type
  (void)bs->CreateEvent(EFI_VARIABLE_NON_VOLATILE, TPL_CALLBACK, nullptr, nullptr, &event);
#elif FLAG_FAMILY_CASE == 2  // an event type as a TPL
  (void)bs->CreateEvent(EVT_NOTIFY_SIGNAL, EVT_NOTIFY_WAIT, nullptr, nullptr, &event);
#elif FLAG_FAMILY_CASE == 3  // a memory attribute as variable attributes
  (void)rt->SetVariable(u"X", &guid, EFI_MEMORY_RUNTIME, 0, nullptr);
#elif FLAG_FAMILY_CASE == 4  // a load-option attribute as an OpenProtocol attribute
  (void)bs->OpenProtocol(nullptr, &guid, &buffer, nullptr, nullptr, LOAD_OPTION_ACTIVE);
#elif FLAG_FAMILY_CASE == 5  // a memory attribute as a memory type
  (void)bs->AllocatePool(EFI_MEMORY_WB, 16, &buffer);
#elif FLAG_FAMILY_CASE == 6  // a UEFI memory attribute as an MTRR memory type
  (void)SetMemoryAttributeInSettings(settings, 0, 0x1000, EFI_MEMORY_WB);
#elif FLAG_FAMILY_CASE == 7  // an MTRR memory type as a UEFI memory attribute
  (void)ds->SetMemorySpaceAttributes(0, 0x1000, kMtrrTypeUncacheable);
#elif FLAG_FAMILY_CASE == 8  // a bare number as a TPL
  (void)bs->RaiseTPL(16);
#elif FLAG_FAMILY_CASE == 9  // two families mixed in one word
  (void)rt->SetVariable(u"X", &guid, EFI_VARIABLE_NON_VOLATILE | EVT_TIMER, 0, nullptr);
#elif FLAG_FAMILY_CASE == 10  // a PCR bank bitmap as HashLogExtendEvent's flags
  (void)tcg2->HashLogExtendEvent(tcg2, EFI_TCG2_BOOT_HASH_ALG_SHA256, 0, 0, nullptr);
#elif FLAG_FAMILY_CASE == 11  // an event log format as a PCR bank bitmap
  (void)tcg2->SetActivePcrBanks(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
#endif
  return EFI_SUCCESS;
}
