#include "board/memory_population_prompt.h"

VOID EFIAPI MemoryPopulationPrompt(EFI_EVENT, VOID*) {}
