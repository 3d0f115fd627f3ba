// The DXE architectural protocols: the services the DXE foundation is built on, produced by
// drivers. A foundation starts the boot manager only once every one of them is installed; after
// dispatching the drivers it checks the list and halts the boot, naming what is missing.
//
// The platform's own copy of the GUIDs, written from PI 1.8, volume 2 (not taken from the
// drivers' declarations).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace emu {

class Core;

struct ArchitecturalProtocol {
  const char* name;
  EFI_GUID guid;
  const char* section;  // where PI 1.8 defines it
};

// Every architectural protocol the foundation requires before it hands over to the boot manager,
// in the order of PI 1.8, volume 2, chapter 12.
std::span<const ArchitecturalProtocol> ArchitecturalProtocols();
// The same by name (null when the name is none of them).
const ArchitecturalProtocol* FindArchitecturalProtocol(const std::string& name);
// Those not installed on any handle of the core, in the order of the list.
std::vector<const ArchitecturalProtocol*> MissingArchitecturalProtocols(Core& core);

}  // namespace emu
