// The memory population prompt: the boot stops on the console until the user answers. 'Y'
// continues, 'N' powers the board off; any other key, scan-code keys included, is ignored.
#include "board/memory_population_prompt.h"

#include "support/frame/globals.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/simple_text_input.h"
#include "support/uefi/simple_text_output.h"

namespace {

const CHAR16 kInvalidPopulation[] = u"Error...! Invalid DIMM Population.";
const CHAR16 kPopulationRule[] = u"Slot 0 can't be populated when Slot 1 is not populated on the same channel";
const CHAR16 kAnswerChoice[] = u"Press <Y> to Continue. <N> to Shutdown";

// The letter in either case: the difference with bit 5 (the case bit) masked off is zero.
bool IsLetter(CHAR16 character, CHAR16 upper) { return ((character - upper) & ~0x20) == 0; }

}  // namespace

VOID EFIAPI MemoryPopulationPrompt(EFI_EVENT event, VOID*) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = gSystemTable->ConOut;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = gSystemTable->ConIn;
  // Without consoles nothing can be asked; the event stays for a later installation.
  if (conOut == nullptr || conIn == nullptr) return;
  gBootServices->CloseEvent(event);

  // Statuses of the output and of the key reads not examined: the answer is all that matters.
  conOut->OutputString(conOut, kInvalidPopulation);
  conOut->OutputString(conOut, kPopulationRule);
  conOut->OutputString(conOut, kAnswerChoice);

  for (;;) {
    // A busy poll: the keyboard is served by the console driver's notifications above this TPL.
    while (EFI_ERROR(gBootServices->CheckEvent(conIn->WaitForKey))) {
    }
    EFI_INPUT_KEY key = {0, 0};
    conIn->ReadKeyStroke(conIn, &key);
    if (IsLetter(key.UnicodeChar, u'Y')) return;
    if (IsLetter(key.UnicodeChar, u'N')) gRuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
}
