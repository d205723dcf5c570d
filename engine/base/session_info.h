#pragma once
// The session block of a request, as far as it is persisted: a fixed block
// kept raw (the log service takes the address of its two pieces) and the
// database name and connection id.
#include <cstddef>

#include "engine/base/containers.h"

namespace qor::zo::engine {

struct SessionInfo {
  static constexpr std::size_t kFirstPieceBytes = 20;
  static constexpr std::size_t kFixedBytes = 1248;

  unsigned char fixed[kFixedBytes] = {};
  qor::basic_string<char> database_name;
  qor::basic_string<char> connection_id;
};

}  // namespace qor::zo::engine
