#pragma once
// Shared checks for engine errors in the base library's tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/exception/exception.h"

namespace tv_test {

// Runs f inside a fresh stack-context scope, so that what() is the trail of
// this error alone: the message and the names appended on the way out.
struct CaughtError {
  bool raised = false;
  int code = 0;
  std::string text;
};

inline CaughtError Catch(const std::function<void()>& f) {
  CaughtError result;
  qor::zo::StackContextInit scope;
  try {
    f();
  } catch (const qor::zo::Exception& e) {
    result.raised = true;
    result.code = e.GetErrorCode();
    result.text = e.what();
  }
  return result;
}

// Runs f in a fresh stack-context scope, while an error of the caller's own
// ("own error") is in flight when in_flight is set, and returns the thread's
// trail after f: "own error" or "" when f left no text of its own there.
inline std::string TrailAfter(bool in_flight, const std::function<void()>& f) {
  qor::zo::StackContextInit scope;
  if (!in_flight) {
    f();
    return qor::zo::Exception().what();
  }
  try {
    throw qor::zo::Exception(static_cast<int>(0x80005555u), "own error");
  } catch (const qor::zo::Exception& e) {
    f();
    return e.what();
  }
}

inline constexpr int kBadStream = static_cast<int>(0x9020FFFFu);
inline constexpr int kStdError = static_cast<int>(0x9005FFFFu);

}  // namespace tv_test
