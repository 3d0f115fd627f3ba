#include "board/link_controller_security.h"

// The controllers are not queried yet: report a level that is not downgraded.
UINT8 QueryLinkControllerSecurity(const UINT8*) { return kLinkSecurityLevelNone; }
