#pragma once
// Helpers for the trail tests.
#include <string>
#include <thread>
#include <utility>

#include "support/exception/exception.h"

namespace tvtest {

inline constexpr int kDefaultCode = static_cast<int>(0x9005FFFFu);

// The calling thread's trail as `what` reports it. A default exception adds
// nothing to the trail and carries the empty message, so a thread without a
// trail entry also reads "".
inline std::string CurrentTrail() {
  qor::zo::Exception probe;
  return probe.what();
}

// Runs body on a new thread, which starts with no trail entry and no scope.
template <class Body>
void OnFreshThread(Body&& body) {
  std::thread thread(std::forward<Body>(body));
  thread.join();
}

}  // namespace tvtest
