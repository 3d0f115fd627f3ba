// State a board step keeps for the one platform it was applied to. A board is copied into every
// platform made from it; the step's configuration travels with the copy, but what it built on the
// last platform (devices attached, services installed) must not: each copy starts from a fresh T.
#pragma once

#include <memory>

namespace emu {

template <typename T>
class PerPlatformState {
 public:
  PerPlatformState() : state_(std::make_shared<T>()) {}
  PerPlatformState(const PerPlatformState&) : PerPlatformState() {}
  PerPlatformState& operator=(const PerPlatformState& other) {
    if (this != &other) state_ = std::make_shared<T>();
    return *this;
  }
  PerPlatformState(PerPlatformState&&) noexcept = default;
  PerPlatformState& operator=(PerPlatformState&&) noexcept = default;

  T* operator->() const { return state_.get(); }
  T& operator*() const { return *state_; }
  T* get() const { return state_.get(); }

 private:
  std::shared_ptr<T> state_;  // shared: the step is a std::function target, copied as it is passed on
};

}  // namespace emu
