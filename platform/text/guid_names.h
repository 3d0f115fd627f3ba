// Names of the GUIDs a boot report shows, so that a reader sees "EFI_GLOBAL_VARIABLE" rather
// than its registry form alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/uefi/guid.h"

namespace emu {

// "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"
std::string GuidText(const EFI_GUID& guid);
// "8be4df61-93ca-11d2-aa0d-00e098032b8c" as efivarfs names variables.
std::string GuidTextLower(const EFI_GUID& guid);
// The GUID of its registry text ("8be4df61-93ca-11d2-aa0d-00e098032b8c", either case, braces
// allowed); nullopt for anything else.
std::optional<EFI_GUID> ParseGuidText(std::string_view text);
// The known name, or "" when the GUID is not known.
std::string GuidName(const EFI_GUID& guid);
// "Name {GUID}" or "{GUID}".
std::string GuidLabel(const EFI_GUID& guid);
// Lets a service or a board add the names of its own GUIDs.
void RegisterGuidName(const EFI_GUID& guid, const std::string& name);

}  // namespace emu
