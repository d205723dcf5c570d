#pragma once
// Helpers of the text tests: the code and message of a raised LException,
// and LString conversions.
#include <string>
#include <utility>

#include "common/lexception.h"
#include "common/lstring.h"

namespace texttest {

inline LString L(const std::string& s) { return LString(s.data(), s.size()); }
inline std::string S(const LString& s) { return std::string(s.data(), s.size()); }

// {code, message with trail} of the LException body raises; {0, ""} when
// it returns normally.
template <class Body>
std::pair<int, std::string> Raised(Body&& body) {
  try {
    body();
  } catch (LException* e) {
    std::pair<int, std::string> r{e->GetCode(), e->GetMessage()};
    e->Delete();
    return r;
  }
  return {0, ""};
}

}  // namespace texttest
