// The processors' unit (packages, cores per package, threads per core) and what follows from it:
// the processor and cache records of every package the pre-memory phases hand over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/boot/board.h"

namespace emu {

// The packages the processors fill: count / (cores x threads), rounded up.
size_t PackageCount(const MtrrBoardConfig& config);

// One package as its processor record gives it: the part's cores and threads, and the cores with
// at least one processor that is there and not disabled.
struct PackageCounts {
  uint16_t cores = 0, enabled = 0, threads = 0;
};
PackageCounts CountsOfPackage(const MtrrBoardConfig& config, size_t package);

// Makes the board's processor and cache HOBs follow its processors: one processor HOB per package
// with its counts (the other fields of the base board's HOB for that socket, or of socket 0), and
// socket 0's caches for a package that has none; the HOBs of packages the board no longer has go.
void ProcessorRecordsFollowTopology(Board& board);

}  // namespace emu
