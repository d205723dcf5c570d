#pragma once
// Test helper: runs a call and reports the LException it raises.
#include <functional>
#include <string>
#include <utility>

#include "common/lexception.h"

// The code and message of the LException* the call throws (released here);
// {0, ""} when it throws none.
inline std::pair<int, std::string> Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (LException* e) {
    std::pair<int, std::string> r{e->GetCode(), e->GetMessage()};
    e->Delete();
    return r;
  }
  return {0, ""};
}
