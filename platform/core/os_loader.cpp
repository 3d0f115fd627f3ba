// The OS loader's hand-over to the operating system, as common loaders make it: get the memory
// map, call ExitBootServices with its key, and when the key has gone stale (EFI_INVALID_PARAMETER:
// something changed the map in between, often a listener inside ExitBootServices itself) get the
// map again and retry once. A loader that meets a stale key a second time gives up.
#include <vector>

#include "platform/core/core_state.h"

namespace emu {
namespace {

constexpr int kAttempts = 2;  // the first call and one retry
constexpr const char* kLoaderAgent = "OS loader";

// GetMemoryMap into the loader's own memory (not pool: a loader that allocates its buffer from
// pool asks for a little more than the size the first call returned, and so do we not need to).
// The map is kept: after ExitBootServices it is the OS's, the one its virtual map comes from.
EFI_STATUS GetMap(EFI_BOOT_SERVICES* bs, UINTN* key, std::vector<UINT8>& buffer, UINTN* descriptorSize) {
  UINTN size = 0;
  UINT32 version = 0;
  EFI_STATUS status = bs->GetMemoryMap(&size, nullptr, key, descriptorSize, &version);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  buffer.resize(size);
  status =
      bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), key, descriptorSize, &version);
  buffer.resize(size);
  return status;
}

std::string ChangesText(const std::vector<MapChange>& changes) {
  std::string text;
  for (const MapChange& c : changes) text += (text.empty() ? "" : ", ") + c.agent + " " + c.service;
  return text.empty() ? "nothing the core recorded" : text;
}

}  // namespace

bool Core::LoaderExitBootServices() {
  CoreState& s = *state_;
  AgentScope loader(*this, kLoaderAgent);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    UINTN key = 0;
    EFI_STATUS status = GetMap(s.bs, &key, s.loaderMap, &s.loaderDescriptorSize);
    if (EFI_ERROR(status)) {
      s.exitAttempts.push_back(ExitBootServicesAttempt{0, status, {}});
      return false;
    }
    s.mapChanges.clear();
    s.watchMapChanges = true;
    status = s.bs->ExitBootServices(s.coreImage, key);
    s.watchMapChanges = false;
    s.exitAttempts.push_back(ExitBootServicesAttempt{key, status, s.mapChanges});
    if (!EFI_ERROR(status)) return true;
    if (status != EFI_INVALID_PARAMETER) return false;
    // The findings name who changed the map, as the agent of the finding.
    const std::vector<MapChange>& changes = s.exitAttempts.back().changes;
    const std::string who = changes.empty() ? std::string(kLoaderAgent) : changes.front().agent;
    const std::string detail = "map key " + std::to_string(key) + " went stale: " + ChangesText(changes);
    s.agents.push_back(who);
    s.Fault(attempt < kAttempts ? RuleId::kExitBootServicesRetry : RuleId::kExitBootServicesFailed, "ExitBootServices",
            attempt < kAttempts ? detail + "; the loader gets the map again and retries"
                                : detail + "; the loader gives up");
    s.agents.pop_back();
  }
  return false;
}

const std::vector<ExitBootServicesAttempt>& Core::ExitBootServicesAttempts() const { return state_->exitAttempts; }

}  // namespace emu
