// What a protocol keeps for a task or for a worker. The engine holds it and
// hands it back to the protocol's own code; it never looks into it.
#pragma once

#include <memory>

namespace zorvane {

struct ProtocolState {
  virtual ~ProtocolState() = default;
};

// The state of type S that `held` keeps, made on first use. The public entry
// makes a task's state before the task starts; a worker's state is made on
// the worker's own thread. A holder keeps the state of one protocol only.
template <typename S>
S& StateOf(std::unique_ptr<ProtocolState>& held) {
  if (!held) held = std::make_unique<S>();
  return static_cast<S&>(*held);
}

// Read-only: a holder without state reads as a fresh state.
template <typename S>
const S& StateOf(const std::unique_ptr<ProtocolState>& held) {
  static const S kFresh{};
  return held ? static_cast<const S&>(*held) : kFresh;
}

}  // namespace zorvane
