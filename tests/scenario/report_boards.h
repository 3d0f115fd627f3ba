// Boards the report's pictures are shown on: the default board changed in one way each (a driver
// fault, a halted boot, four processors, no graphics aperture), and the report of a boot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/scenario/secure_boot_images.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/report/boot_report.h"
#include "platform/services/device_path_builder.h"
#include "platform/areas/image_security/image_loads.h"
#include "tests/scenario/report_samples.h"

namespace scenario {

// At the end of DXE a component acting as BoardPlatformDxe loses a pool buffer (a leak), calls
// GetWakeupTime (not implemented by this core) and reads an address where nothing answers.
inline emu::Board FaultBoard() {
  emu::Board board = emu::DefaultBoard();
  board.steps[emu::Phase::EndOfDxe].push_back([](emu::Platform& p) {
    emu::Core& core = p.GetCore();
    core.RunAs("BoardPlatformDxe", [&] {
      EFI_BOOT_SERVICES* bs = core.BootServices();
      void* lost = nullptr;
      bs->AllocatePool(EfiBootServicesData, 48, &lost);
      BOOLEAN enabled = 0, pending = 0;
      EFI_TIME wakeup{};
      core.RuntimeServices()->GetWakeupTime(&enabled, &pending, &wakeup);
      p.GetMachine().MmioRead(0xF0000000, 4);
    });
  });
  return board;
}

// An image from a fixed disk is loaded after the end of DXE: ImageSecurityDxe halts the boot at
// ready to lock.
inline emu::Board HaltBoard() {
  emu::Board board = emu::DefaultBoard();
  const EFI_GUID partition = Guid("1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6");
  std::vector<uint8_t> path = emu::DevicePathBuilder()
                                  .PciRoot(0)
                                  .Pci(0x17, 0)
                                  .Sata(0, 0xFFFF, 0)
                                  .HardDrive(1, 0x800, 0x3FF800, partition)
                                  .File(u"\\EFI\\Tools\\Late.efi")
                                  .Bytes();
  board.steps[emu::Phase::ReadyToLock].push_back(
      emu::LoadImageStep(std::make_shared<emu::ImageRequestLog>(), emu::Phase::ReadyToLock, "late tool", "fixed disk",
                         path, scenario::SecureBootFixture("driver-sha256.efi")));
  return board;
}

inline emu::Board FourProcessorBoard() {
  emu::Board board = emu::DefaultBoard();
  emu::MtrrBoardConfig* config = emu::MtrrConfig(board);
  config->processorCount = 4;
  config->topology.threadsPerCore = 2;
  config->topology.coresPerPackage = 2;
  config->mtrrs = emu::DefaultEarlyMtrrs(*config);
  return board;
}

// No graphics device at 0:2.0: no aperture, and no WC range for it in the early MTRRs.
inline emu::Board NoApertureBoard() {
  emu::Board board = emu::DefaultBoard();
  emu::MtrrBoardConfig* config = emu::MtrrConfig(board);
  config->graphicsDevice = false;
  config->mtrrs = emu::DefaultEarlyMtrrs(*config);
  return board;
}

inline nlohmann::json BootReport(const emu::Board& board) {
  emu::Platform platform(board);
  platform.Boot();
  return scenario::Report(platform);
}

}  // namespace scenario
