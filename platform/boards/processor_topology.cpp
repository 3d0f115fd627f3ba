// The processors' unit and the processor and cache HOBs that follow it. Processor i has APIC id
// i: thread i % threads, core (i / threads) % cores, package i / (cores x threads), as the MP
// services report each processor's location.
#include "platform/boards/processor_topology.h"

#include <algorithm>
#include <vector>

#include "platform/areas/smbios/default_board_smbios.h"

namespace emu {

namespace {

size_t ThreadsPerPackage(const MtrrBoardConfig& config) {
  return static_cast<size_t>(std::max(1u, config.topology.threadsPerCore)) *
         std::max(1u, config.topology.coresPerPackage);
}

}  // namespace

size_t PackageCount(const MtrrBoardConfig& config) {
  const size_t perPackage = ThreadsPerPackage(config);
  return std::max<size_t>(1, (config.processorCount + perPackage - 1) / perPackage);
}

PackageCounts CountsOfPackage(const MtrrBoardConfig& config, size_t package) {
  const size_t threads = std::max(1u, config.topology.threadsPerCore);
  const size_t cores = std::max(1u, config.topology.coresPerPackage);
  PackageCounts counts;
  counts.cores = static_cast<uint16_t>(cores);
  counts.threads = static_cast<uint16_t>(cores * threads);
  for (size_t core = 0; core < cores; ++core) {
    bool enabled = false;
    for (size_t thread = 0; thread < threads && !enabled; ++thread) {
      const size_t index = (package * cores + core) * threads + thread;
      enabled = index < config.processorCount &&
                std::find(config.disabledProcessors.begin(), config.disabledProcessors.end(), index) ==
                    config.disabledProcessors.end();
    }
    if (enabled) ++counts.enabled;
  }
  return counts;
}

void ProcessorRecordsFollowTopology(Board& board) {
  const MtrrBoardConfig* config = MtrrConfig(board);
  SmbiosBoardConfig* smbios = SmbiosConfig(board);
  if (config == nullptr || smbios == nullptr) return;
  const size_t packages = PackageCount(*config);
  std::vector<ProcessorHob> processors;
  for (size_t package = 0; package < packages; ++package) {
    const uint16_t socket = static_cast<uint16_t>(package);
    auto own = std::find_if(smbios->processors.begin(), smbios->processors.end(),
                            [socket](const ProcessorHob& p) { return p.socket == socket; });
    ProcessorHob p = own != smbios->processors.end() ? *own
                     : smbios->processors.empty()    ? DefaultProcessorHob(socket)
                                                     : smbios->processors.front();
    p.socket = socket;
    const PackageCounts counts = CountsOfPackage(*config, package);
    p.cores = counts.cores, p.enabled = counts.enabled, p.threads = counts.threads;
    processors.push_back(p);
  }
  smbios->processors = processors;
  std::vector<CacheHob> caches;
  for (size_t package = 0; package < packages; ++package) {
    const uint16_t socket = static_cast<uint16_t>(package);
    const bool own = std::any_of(smbios->caches.begin(), smbios->caches.end(),
                                 [socket](const CacheHob& c) { return c.socket == socket; });
    for (const CacheHob& c : smbios->caches) {
      if (own ? c.socket != socket : c.socket != 0) continue;
      caches.push_back(c);
      caches.back().socket = socket;
    }
  }
  smbios->caches = caches;
}

}  // namespace emu
