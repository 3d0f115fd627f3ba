#include "platform/boot/agent_costs.h"

namespace emu {

namespace {
uint64_t Since(uint64_t now, uint64_t then) { return now >= then ? now - then : 0; }
}  // namespace

void AgentCostLedger::Clear() {
  costs_.clear();
  open_.clear();
  last_ = {};
}

void AgentCostLedger::Charge() {
  const CostReading now = reader_ ? reader_() : CostReading{};
  if (!open_.empty()) {
    AgentCost& c = costs_[open_.back()];
    c.virtualNs += Since(now.virtualNs, last_.virtualNs);
    c.hostNs += Since(now.hostNs, last_.hostNs);
    c.allocations += Since(now.allocations, last_.allocations);
    c.strayAccesses += Since(now.strayAccesses, last_.strayAccesses);
  }
  last_ = now;
}

void AgentCostLedger::Begin(const std::string& agent) {
  Charge();
  size_t index = 0;
  while (index < costs_.size() && costs_[index].agent != agent) ++index;
  if (index == costs_.size()) {
    costs_.emplace_back();
    costs_.back().agent = agent;
  }
  ++costs_[index].runs;
  open_.push_back(index);
}

void AgentCostLedger::End() {
  if (open_.empty()) return;
  Charge();
  open_.pop_back();
}

void AgentCostLedger::CloseAll() {
  if (open_.empty()) return;
  Charge();
  open_.clear();
}

}  // namespace emu
