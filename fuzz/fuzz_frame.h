// What every fuzz target that reaches driver code needs: a fresh emulated machine and core for each
// input with the frame's globals pointing at them (as after an image's constructor sequence), and
// the checks that turn a misbehaving driver into a crash the fuzzer reports: a fault the core
// recorded (a bad free, a call it refused) or pool the driver code left allocated.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/machine.h"
#include "support/frame/constructors.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"

namespace fuzzframe {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// A machine and a core per input. The HOB list is the one given (the PM-timer marker is added so
// that the constructor sequence does not wait for the timer to settle).
class Frame {
 public:
  explicit Frame(emu::HobListBuilder hobs = {}) {
    hobs.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
    core.InstallHobList(hobs);
    Enter();
  }
  // A HOB list image that the caller placed (and keeps alive) instead of the core's copy, so that
  // a read past its end lands outside a host allocation the address sanitizer watches.
  explicit Frame(const void* hobList) {
    core.InstallConfigurationTable(EFI_HOB_LIST_GUID, const_cast<void*>(hobList));
    Enter();
  }

  // Driver code runs as its own agent, so that what it allocates can be told from what the core
  // and the emulated components hold.
  static constexpr const char* kAgent = "driver-under-test";
  template <class F>
  auto Run(F&& f) {
    return core.RunAs(kAgent, std::forward<F>(f));
  }

  // Pool and pages the driver code still holds.
  std::vector<emu::Allocation> Leaked() const {
    std::vector<emu::Allocation> leaked;
    for (const emu::Allocation& a : core.LiveAllocations())
      if (a.owner == kAgent) leaked.push_back(a);
    return leaked;
  }
  // Aborts on a fault the core recorded, or on pool left behind other than `kept` allocations that
  // the code under test is meant to keep (a published table).
  void CheckClean(size_t kept = 0) const {
    if (!core.Faults().empty())
      Fail("core fault: " + core.Faults().front().service + ": " + core.Faults().front().detail);
    const std::vector<emu::Allocation> leaked = Leaked();
    if (leaked.size() > kept)
      Fail("leaked " + std::to_string(leaked.size() - kept) + " allocation(s), first " +
           std::to_string(leaked.front().size) + " bytes owned by " + leaked.front().owner);
  }

  emu::Machine machine;
  emu::Core core;

 private:
  void Enter() {
    ResetHobListCache();
    const EFI_STATUS status =
        RunConstructors(core.CoreImageHandle(), core.SystemTable(), {nullptr, DxeServicesLookup::BeforeDriverSteps});
    Check(status == EFI_SUCCESS, "constructor sequence failed");
  }
};

}  // namespace fuzzframe
