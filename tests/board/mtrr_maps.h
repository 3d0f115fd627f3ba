// Memory maps for the MTRR engine, written as a list of {end, type} pieces from address 0: shared
// by the engine's tests and its benchmark.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "board/mtrr/mtrr_layout.h"
#include "support/processor_registers.h"

namespace mtrr_test {

inline constexpr MtrrType UC = kMtrrTypeUncacheable, WC = kMtrrTypeWriteCombining, WT = kMtrrTypeWriteThrough,
                          WP = kMtrrTypeWriteProtected, WB = kMtrrTypeWriteBack;
inline constexpr uint64_t kKiB = 1ull << 10, kMiB = 1ull << 20, kGiB = 1ull << 30;
// The address space of the examples: 39 bits.
inline constexpr uint64_t kTop39 = 1ull << 39;
inline constexpr uint64_t kA039 = 1ull << 38;

struct Piece {
  uint64_t end;
  uint32_t type;
};

// A map from consecutive pieces starting at 0.
template <typename Pieces>
std::vector<MemoryRange> MapOfPieces(const Pieces& pieces) {
  std::vector<MemoryRange> map;
  uint64_t base = 0;
  for (const Piece& piece : pieces) {
    map.push_back({base, piece.end - base, piece.type});
    base = piece.end;
  }
  return map;
}
inline std::vector<MemoryRange> MapOf(std::initializer_list<Piece> pieces) { return MapOfPieces(pieces); }
inline std::vector<MemoryRange> MapOf(const std::vector<Piece>& pieces) { return MapOfPieces(pieces); }

}  // namespace mtrr_test
