// The constructor sequence every driver image runs before its main routine.
#pragma once

#include "support/uefi/system_table.h"

using DriverStep = EFI_STATUS (*)(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

// Where the driver's own constructor steps run relative to the look-up of the DXE services table.
enum class DxeServicesLookup { BeforeDriverSteps, AfterDriverSteps };

struct DriverConstructors {
  DriverStep steps;  // the driver's own steps, or null
  DxeServicesLookup dxeServicesLookup;
};

// Marker HOB left by earlier phases when the power-management timer needs no settling wait.
inline constexpr EFI_GUID kPmTimerSettledHobGuid = Guid("3fca54f6-e1a2-4b20-be76-926b4b48bfaa");

// Stores the service tables, fills the HOB list cache, waits for the PM timer to settle when no
// marker HOB says otherwise, runs the driver's steps and finds the DXE services table.
// The core of this platform always provides the HOB list and the DXE services table; when one is
// missing the sequence stops with EFI_NOT_FOUND instead of leaving a null table to be used later.
// A driver step that returns an error stops the sequence with that error.
EFI_STATUS RunConstructors(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, const DriverConstructors& driver);

// The settling wait: at least this many ticks, with interrupts disabled (restored afterwards as
// they were). A stopped timer ends it early, as every wait on the timer.
inline constexpr UINT32 kPmTimerSettleTicks = 364;
void WaitPmTimerSettle();
