// Fault campaigns: the board booted once for every allocation (or SetVariable call) of a clean
// boot, with that one failing, each boot in a child process of its own so that a crash or a hang
// ends that run and not the campaign.
#pragma once

#include <string>

#include "platform/boards/default_board.h"

namespace bootsim {

// "allocations" or "variable-writes"; false for another name.
bool KnownFaultSweep(const std::string& kind);
// A run that has not ended after this long hangs (a clean boot takes well under a second, and the
// sanitized build a few).
inline constexpr unsigned kDefaultRunSeconds = 60;
// Runs the campaign, prints its progress on standard error (when it is a terminal) and its table
// on standard output (JSON with `json`); the exit status: 0 when every run ended clean, powered
// off as the clean boot did, or "halted (fail-closed)" (the core stopped after driver dispatch for
// a missing architectural protocol), 1 when a run crashed, hung, leaked, freed badly, corrupted
// the variable store, showed another driver fault or was "fail-open": it admitted an image or a
// connection that the clean boot refuses.
// The drivers of every run: host modules from `moduleDir` (empty: this build's, or the images
// when DXE_DRIVER_KIND=images), or with `images` the shipped images of `moduleDir` (empty: this
// build's) in the CPU emulator.
struct SweepDrivers {
  std::string dir;
  bool images = false;
};
// `jobs` runs are in flight at once (each a child of its own); the table is the same, in the order
// of k, for any number of jobs.
int RunFaultSweep(const std::string& kind, const emu::Board& board, const SweepDrivers& drivers, bool json,
                  unsigned runTimeoutSeconds = kDefaultRunSeconds, unsigned jobs = 1);

}  // namespace bootsim
