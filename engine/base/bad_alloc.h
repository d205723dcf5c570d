#pragma once
#include <new>

namespace qor {

// The out-of-memory error of every engine allocation; its text is the one
// the engine's handlers pass on ("bad allocation").
class bad_allocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace qor
