#pragma once
// The name of a parameterised test of one step, from the step's text:
// its letters and digits, each run of other characters one underscore.
#include <cctype>
#include <string>

namespace tv_test {

inline std::string StepName(const char* what) {
  std::string name;
  for (const char* c = what; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

}  // namespace tv_test
