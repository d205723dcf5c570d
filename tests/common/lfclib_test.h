#pragma once
// Helpers of the LFCLib tests: one process-wide client over the real
// libTVFCLib.so, numbers from text and back, and LException checks.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/lexception.h"
#include "common/lfclib.h"

namespace lfclib_test {

inline LFCLib& Lib() {
  static LFCLib* lib = [] {
    try {
      return new LFCLib();
    } catch (LException* e) {
      ADD_FAILURE() << "LFCLib: " << e->GetMessage();
      e->Delete();
      return static_cast<LFCLib*>(nullptr);
    }
  }();
  if (lib == nullptr) throw std::runtime_error("libTVFCLib.so could not be loaded");
  return *lib;
}

inline NUMBER Num(const char* text) {
  NUMBER n;
  std::memset(&n, 0xAB, sizeof n);
  Lib().NumFromStr(text, n);
  return n;
}

inline NUMBER State(uint8_t state) {
  NUMBER n{};
  n.state = state;
  return n;
}
inline NUMBER Null() { return State(NUM_STATE_NULL); }
inline NUMBER Special() { return State(NUM_STATE_SPECIAL); }

inline std::string Text(const NUMBER& n) {
  char out[NUM_TEXT_SIZE];
  Lib().NumToStr(n, out);
  return out;
}

// All 28 bytes zero but the state byte.
inline bool IsStateOnly(const NUMBER& n, uint8_t state) {
  NUMBER expected{};
  expected.state = state;
  return std::memcmp(&n, &expected, sizeof n) == 0;
}

struct Caught {
  bool thrown = false;
  int code = 0;
  std::string message;
};

// Runs f and reports the LException* it throws (released here).
template <class F>
Caught CatchL(F&& f) {
  Caught c;
  try {
    f();
  } catch (LException* e) {
    c.thrown = true;
    c.code = e->GetCode();
    c.message = e->GetMessage();
    e->Delete();
  }
  return c;
}

}  // namespace lfclib_test
