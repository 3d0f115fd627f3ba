// A small EFI application (subsystem 10) that the emulated board boots as its boot option: it
// says it runs on the console, then does what its load options say:
//   (none)    Exit with EFI_SUCCESS and exit data
//   return    return EFI_ABORTED from the entry point, without Exit
//   missing   ask for a protocol no board has and print the answer, then return it
//   exit-deep Exit from a function two calls below the entry point, with EFI_WARN_DELETE_FAILURE
// Compiled for general registers only: it needs no SSE state and uses no C runtime.
#include "support/uefi/boot_services.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/simple_text_output.h"
#include "support/uefi/system_table.h"

namespace {

// A GUID no firmware publishes.
constexpr EFI_GUID kNoSuchProtocol = Guid("0b5a7c1e-3d42-4f86-9e1a-5c7d2b3e4f60");
constexpr EFI_STATUS kWarnDeleteFailure = 2;

CHAR16 gExitData[] = u"boot application: exit data";
// Reached through a pointer in the image's data: its base relocation (DIR64) must have been
// applied for the exit data to arrive.
CHAR16* volatile gExitDataAt = gExitData;

void Say(EFI_SYSTEM_TABLE* st, const CHAR16* text) {
  if (st->ConOut != nullptr) st->ConOut->OutputString(st->ConOut, text);
}

bool Same(const CHAR16* a, UINT32 bytes, const CHAR16* b) {
  UINT32 i = 0;
  for (; i * 2 < bytes && a[i] != 0; ++i)
    if (b[i] != a[i]) return false;
  return b[i] == 0;
}

void Hex(EFI_SYSTEM_TABLE* st, UINT64 value) {
  CHAR16 text[19] = {u'0', u'x'};
  for (int i = 0; i < 16; ++i) {
    const unsigned digit = (value >> (60 - 4 * i)) & 0xF;
    text[2 + i] = static_cast<CHAR16>(digit < 10 ? u'0' + digit : u'A' + digit - 10);
  }
  text[18] = 0;
  Say(st, text);
}

__attribute__((noinline)) void ExitFromHere(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  Say(st, u"boot application: exit from below the entry point\r\n");
  st->BootServices->Exit(image, kWarnDeleteFailure, sizeof gExitData, gExitDataAt);
  Say(st, u"boot application: Exit returned\r\n");
}
__attribute__((noinline)) void Deeper(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  ExitFromHere(image, st);
  Say(st, u"boot application: still running after Exit\r\n");
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  Say(st, u"boot application: started\r\n");
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&loaded))) ||
      loaded == nullptr) {
    Say(st, u"boot application: no loaded-image protocol\r\n");
    return EFI_LOAD_ERROR;
  }
  const auto* options = static_cast<const CHAR16*>(loaded->LoadOptions);
  const UINT32 size = options != nullptr ? loaded->LoadOptionsSize : 0;
  if (size != 0 && Same(options, size, u"return")) {
    Say(st, u"boot application: returning\r\n");
    return EFI_ABORTED;
  }
  if (size != 0 && Same(options, size, u"missing")) {
    VOID* protocol = nullptr;
    const EFI_STATUS status = bs->LocateProtocol(&kNoSuchProtocol, nullptr, &protocol);
    Say(st, u"boot application: LocateProtocol answered ");
    Hex(st, status);
    Say(st, u"\r\n");
    return status;
  }
  if (size != 0 && Same(options, size, u"exit-deep")) {
    Deeper(image, st);
    return EFI_SUCCESS;
  }
  Say(st, u"boot application: exiting\r\n");
  bs->Exit(image, EFI_SUCCESS, sizeof gExitData, gExitDataAt);
  Say(st, u"boot application: Exit returned\r\n");
  return EFI_DEVICE_ERROR;
}
