/*
 * Reaches the thread's trail through short-lived Exception objects: what() reads it, and
 * constructing one with a message extends it.
 */
#include "engine/base/trail_text.h"

#include "support/exception/exception.h"

namespace qor::zo {

std::string CurrentTrail() {
  const Exception probe(0, "");  // an empty message adds nothing to the trail
  return probe.what();
}

void AppendTrail(const std::string& text) {
  if (!text.empty()) const Exception piece(0, text.c_str());
}

void ResetTrail(const std::string& text) {
  { const StackContextInit reset; }
  AppendTrail(text);
}

void PutTrailBack(const std::string& text) noexcept {
  try {
    // Compared first, so that an unchanged trail keeps its recorded starter.
    if (CurrentTrail() != text) ResetTrail(text);
  } catch (...) {
  }
}

}  // namespace qor::zo
