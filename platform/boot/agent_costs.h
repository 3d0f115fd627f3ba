// What each driver and emulated component cost the boot: its runs of code and what happened while
// its own code ran (a run nested in it, such as a notification dispatched from its service call,
// is charged to the agent of the nested run, not to it). The platform keeps one ledger per boot
// and tells it every start and end of a run, in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emu {

// Measures taken at a run's start and end; the ledger charges the difference between two
// consecutive readings to the agent whose code ran in between.
struct CostReading {
  uint64_t virtualNs = 0;      // the machine's virtual clock
  uint64_t hostNs = 0;         // the host's monotonic clock (0 when host time is not measured)
  uint64_t allocations = 0;    // pool and page allocations asked of the core
  uint64_t strayAccesses = 0;  // hardware accesses to nothing, or to an unimplemented register
};

struct AgentCost {
  std::string agent;
  uint64_t runs = 0;  // runs begun (a poll folded into one record counts every run)
  uint64_t virtualNs = 0, hostNs = 0, allocations = 0, strayAccesses = 0;
};

class AgentCostLedger {
 public:
  using Reader = std::function<CostReading()>;
  void SetReader(Reader reader) { reader_ = std::move(reader); }
  // A new boot: nothing charged, nothing running.
  void Clear();
  void Begin(const std::string& agent);
  void End();
  // Charges what ran up to now and closes every open run (a halt abandoned them).
  void CloseAll();
  // One entry per agent, in the order each first ran.
  const std::vector<AgentCost>& Costs() const { return costs_; }

 private:
  void Charge();
  Reader reader_;
  std::vector<AgentCost> costs_;
  std::vector<size_t> open_;  // indices into costs_ of the runs not yet ended, innermost last
  CostReading last_;
};

// The host's monotonic clock in nanoseconds.
inline uint64_t HostClockNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace emu
