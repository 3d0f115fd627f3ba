// The provisioning side of the default board, for tests that build on it: what the board holds
// and the record of the provisioning run that its outside caller makes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/boot/board.h"
#include "platform/areas/provisioning/provisioning_caller.h"
#include "platform/services/graphics_output.h"
#include "support/uefi/provisioning_request_protocol.h"
#include "support/uefi/provisioning_services_protocol.h"

namespace emu {

class Platform;

// Names of the default board's firmware volumes: the main volume holds the provisioning
// application, the recovery volume does not (and comes first in handle order).
inline constexpr EFI_GUID kDefaultRecoveryVolumeGuid = Guid("5c4e2b1a-7f36-4d52-9a10-3b6e81c42d07");
inline constexpr EFI_GUID kDefaultMainVolumeGuid = Guid("a8b1c6f2-3d94-4e7b-8c25-61f09e3ab418");

// The policy flags of the default board (byte 7 of its block).
inline constexpr uint8_t kDefaultPolicyFlags = 0xC0;
// The request the default board's caller makes at all-drivers-connected.
inline constexpr ProvisioningRequestArgs kDefaultProvisioningRequest = {1, 0, 0xC0, 0x01};

// What a board changes of the provisioning side (ProvisioningConfig(board)).
struct ProvisioningBoardConfig {
  bool policy = true;                         // the provisioning policy protocol installed
  uint8_t policyFlags = kDefaultPolicyFlags;  // byte 7 of its block
  // The outside caller: the request at all-drivers-connected and the application at ready to boot.
  bool caller = true;
  ProvisioningRequestArgs request = kDefaultProvisioningRequest;
  // The console output: the graphics console on the graphics device (0:2.0) with these display
  // modes (power-on mode 0; an empty list: a graphics output with no mode to set), or, without
  // the graphics device, a text console on the serial port alone.
  bool graphicsConsole = true;
  std::vector<GraphicsResolution> displayModes = {{1024, 768}, {640, 480}, {800, 600}, {1920, 1080}};
};
// The provisioning configuration of a board that has the provisioning defaults, or null.
ProvisioningBoardConfig* ProvisioningConfig(Board& board);

// The display as the report shows it.
struct DisplayState {
  uint32_t graphicsMode = 0, width = 0, height = 0;
  int32_t textMode = 0, attribute = 0;
  uint32_t columns = 0, rows = 0;
};
std::optional<DisplayState> ReadDisplayState(Platform& platform);

// What the default board's provisioning steps saw (shared by its steps and its report section).
struct ProvisioningRun {
  ProvisioningCallLog calls = std::make_shared<std::vector<ProvisioningCall>>();
  std::optional<DisplayState> displayBefore, displayProvisioning, displayAfterReadyToBoot;
  std::vector<uint8_t> osIndicationsBefore, osIndicationsAfter, conInBefore, conInAfter;
  std::optional<bool> pcdBefore, pcdAfter;
  size_t controllerCallsBefore = 0, controllerCallsAfter = 0;
};

// Takes the default board's outside caller (the request at all-drivers-connected and the
// application at ready to boot) off a board, so that a test can make its own calls.
void RemoveProvisioningCaller(Board& board);

// Adds this area's part of the default board: policy, consoles and variables for provisioning.
void AddProvisioningDefaults(Board& board);

}  // namespace emu
