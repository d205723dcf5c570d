#pragma once
// Counts of fact key node ids taken by the tasks of one pass: each thread
// counts into its own array (made and zeroed at its first count), and Sum
// adds the arrays once the pass has joined. Counts are 32-bit: the caller
// counts fewer than 2^32 rows.
#include <oneapi/tbb/enumerable_thread_specific.h>

#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine::join {

class KeyCounts {
 public:
  // keys node ids, 0 to keys - 1.
  KeyCounts(std::uint64_t keys, const qor::allocator<void>& allocator);

  // The calling thread's counts, keys entries.
  std::uint32_t* Local();
  // Per key the sum over every thread, then one entry more (0) for rows
  // without a key; on threads tasks.
  qor::vector<std::uint64_t> Sum(std::uint32_t threads) const;

 private:
  std::uint64_t keys_;
  qor::allocator<void> allocator_;
  oneapi::tbb::enumerable_thread_specific<qor::vector<std::uint32_t>> local_;
};

}  // namespace qor::zo::engine::join
