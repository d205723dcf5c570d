/*
 * Turns the two join type bits into a name, and 4 or more into an empty string.
 */
#include "engine/join/join_param.h"

namespace qor::zo::engine {

const char* JoinTypeName(std::uint8_t type) noexcept {
  static const char* const kNames[4] = {"Inner", "Left", "Right", "Full"};
  return type < 4 ? kNames[type] : "";
}

}  // namespace qor::zo::engine
