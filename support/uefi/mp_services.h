// EFI_MP_SERVICES_PROTOCOL (PI): the processors of the platform as seen from the boot processor
// (BSP) during boot services: how many there are, where each sits in the topology, and running a
// procedure on the application processors (APs), all of them or one, waiting for them or not.
// Processors are numbered 0 to NumberOfProcessors - 1 by the service (not by APIC id).
#pragma once

#include "support/uefi/guid.h"

// A procedure an AP runs; Buffer is the ProcedureArgument of the startup call.
using EFI_AP_PROCEDURE = VOID(EFIAPI*)(VOID* Buffer);

// EFI_PROCESSOR_INFORMATION.StatusFlag bits.
inline constexpr UINT32 PROCESSOR_AS_BSP_BIT = 0x00000001;         // this processor is the BSP
inline constexpr UINT32 PROCESSOR_ENABLED_BIT = 0x00000002;        // enabled (takes part in StartupAllAPs)
inline constexpr UINT32 PROCESSOR_HEALTH_STATUS_BIT = 0x00000004;  // passed its built-in self test

// Ends the list of processor numbers that FailedCpuList of StartupAllAPs returns.
inline constexpr UINTN END_OF_CPU_LIST = 0xFFFFFFFF;

// ORed into the ProcessorNumber of GetProcessorInfo: also fill ExtendedInformation.
inline constexpr UINTN CPU_V2_EXTENDED_TOPOLOGY = 1ull << 24;

// Position of a logical processor: package (socket), core within the package, thread within the core.
struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;  // zero-based physical package number
  UINT32 Core;     // zero-based core number within the package
  UINT32 Thread;   // zero-based logical processor number within the core
};
static_assert(sizeof(EFI_CPU_PHYSICAL_LOCATION) == 12);
static_assert(offsetof(EFI_CPU_PHYSICAL_LOCATION, Package) == 0 && offsetof(EFI_CPU_PHYSICAL_LOCATION, Core) == 4 &&
              offsetof(EFI_CPU_PHYSICAL_LOCATION, Thread) == 8);

// The finer position, filled only when CPU_V2_EXTENDED_TOPOLOGY is asked for.
struct EFI_CPU_PHYSICAL_LOCATION2 {
  UINT32 Package;  // zero-based physical package number
  UINT32 Module;   // zero-based module number within the package
  UINT32 Tile;     // zero-based tile number within the module
  UINT32 Die;      // zero-based die number within the package
  UINT32 Core;     // zero-based core number within the die
  UINT32 Thread;   // zero-based logical processor number within the core
};
static_assert(sizeof(EFI_CPU_PHYSICAL_LOCATION2) == 24);
static_assert(offsetof(EFI_CPU_PHYSICAL_LOCATION2, Package) == 0 && offsetof(EFI_CPU_PHYSICAL_LOCATION2, Module) == 4 &&
              offsetof(EFI_CPU_PHYSICAL_LOCATION2, Tile) == 8 && offsetof(EFI_CPU_PHYSICAL_LOCATION2, Die) == 12 &&
              offsetof(EFI_CPU_PHYSICAL_LOCATION2, Core) == 16 && offsetof(EFI_CPU_PHYSICAL_LOCATION2, Thread) == 20);

union EXTENDED_PROCESSOR_INFORMATION {
  EFI_CPU_PHYSICAL_LOCATION2 Location2;  // the six-level position
};
static_assert(sizeof(EXTENDED_PROCESSOR_INFORMATION) == 24);

struct EFI_PROCESSOR_INFORMATION {
  UINT64 ProcessorId;                                  // the processor's APIC id
  UINT32 StatusFlag;                                   // PROCESSOR_*_BIT
  EFI_CPU_PHYSICAL_LOCATION Location;                  // package, core, thread
  EXTENDED_PROCESSOR_INFORMATION ExtendedInformation;  // with CPU_V2_EXTENDED_TOPOLOGY only
};
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 48);
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, ProcessorId) == 0 &&
              offsetof(EFI_PROCESSOR_INFORMATION, StatusFlag) == 8 &&
              offsetof(EFI_PROCESSOR_INFORMATION, Location) == 12 &&
              offsetof(EFI_PROCESSOR_INFORMATION, ExtendedInformation) == 24);

struct EFI_MP_SERVICES_PROTOCOL;

// GetNumberOfProcessors (This, NumberOfProcessors, NumberOfEnabledProcessors): BSP only.
using EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This,
                                                                     UINTN* NumberOfProcessors,
                                                                     UINTN* NumberOfEnabledProcessors);
// GetProcessorInfo (This, ProcessorNumber, ProcessorInfoBuffer): BSP only.
using EFI_MP_SERVICES_GET_PROCESSOR_INFO = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                                               EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
// StartupAllAPs (This, Procedure, SingleThread, WaitEvent, TimeoutInMicroSeconds, ProcedureArgument,
// FailedCpuList): runs Procedure on every enabled AP; blocks unless WaitEvent is given.
using EFI_MP_SERVICES_STARTUP_ALL_APS = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE Procedure,
                                                            BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroSeconds, VOID* ProcedureArgument,
                                                            UINTN** FailedCpuList);
// StartupThisAP (This, Procedure, ProcessorNumber, WaitEvent, TimeoutInMicroSeconds,
// ProcedureArgument, Finished): runs Procedure on one enabled AP.
using EFI_MP_SERVICES_STARTUP_THIS_AP = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE Procedure,
                                                            UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroSeconds, VOID* ProcedureArgument,
                                                            BOOLEAN* Finished);
// SwitchBSP (This, ProcessorNumber, EnableOldBSP): makes an enabled AP the new BSP.
using EFI_MP_SERVICES_SWITCH_BSP = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                                       BOOLEAN EnableOldBSP);
// EnableDisableAP (This, ProcessorNumber, EnableAP, HealthFlag): takes an AP in or out of
// StartupAllAPs; HealthFlag (may be null) sets its PROCESSOR_HEALTH_STATUS_BIT.
using EFI_MP_SERVICES_ENABLEDISABLEAP = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                                            BOOLEAN EnableAP, UINT32* HealthFlag);
// WhoAmI (This, ProcessorNumber): the number of the calling processor; callable on any processor.
using EFI_MP_SERVICES_WHOAMI = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, UINTN* ProcessorNumber);

struct EFI_MP_SERVICES_PROTOCOL {
  EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;  // processors present and enabled
  EFI_MP_SERVICES_GET_PROCESSOR_INFO GetProcessorInfo;             // APIC id, status, location of one
  EFI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;                   // a procedure on every enabled AP
  EFI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;                   // a procedure on one AP
  EFI_MP_SERVICES_SWITCH_BSP SwitchBSP;                            // hands the BSP role to an AP
  EFI_MP_SERVICES_ENABLEDISABLEAP EnableDisableAP;                 // enables or disables an AP
  EFI_MP_SERVICES_WHOAMI WhoAmI;                                   // number of the calling processor
};
static_assert(sizeof(EFI_MP_SERVICES_PROTOCOL) == 56);
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, GetNumberOfProcessors) == 0 &&
              offsetof(EFI_MP_SERVICES_PROTOCOL, GetProcessorInfo) == 8 &&
              offsetof(EFI_MP_SERVICES_PROTOCOL, StartupAllAPs) == 16 &&
              offsetof(EFI_MP_SERVICES_PROTOCOL, StartupThisAP) == 24 &&
              offsetof(EFI_MP_SERVICES_PROTOCOL, SwitchBSP) == 32 &&
              offsetof(EFI_MP_SERVICES_PROTOCOL, EnableDisableAP) == 40 &&
              offsetof(EFI_MP_SERVICES_PROTOCOL, WhoAmI) == 48);

inline constexpr EFI_GUID EFI_MP_SERVICES_PROTOCOL_GUID = Guid("3fdda605-a76e-4f46-ad29-12f4531b3d08");
