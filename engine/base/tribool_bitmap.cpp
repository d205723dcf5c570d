#include "engine/base/tribool_bitmap.h"

#include "engine/base/trail.h"

namespace qor::zo {

TriboolBitmap::TriboolBitmap(std::uint64_t n, const qor::allocator<void>& alloc, std::int32_t threads)
    : true_rows_(n, false, alloc, threads), not_false_rows_(n, false, alloc, threads) {}

void TriboolBitmap::Set(std::uint64_t r, Value v) noexcept {
  if (v == kTrue) true_rows_.set(r);
  else true_rows_.reset(r);
  if (v == kFalse) not_false_rows_.reset(r);
  else not_false_rows_.set(r);
}

void TriboolBitmap::Clear() noexcept {
  for (std::uint64_t i = 0; i < true_rows_.word_count(); ++i) true_rows_.data()[i] = 0;
  for (std::uint64_t i = 0; i < not_false_rows_.word_count(); ++i) not_false_rows_.data()[i] = 0;
}

void TriboolBitmap::SetAllUnknown() noexcept {
  const std::uint64_t words = true_rows_.word_count();
  std::uint64_t* t = true_rows_.data();
  std::uint64_t* f = not_false_rows_.data();
  for (std::uint64_t i = 0; i < words; ++i) {
    t[i] = 0;
    f[i] = ~std::uint64_t{0};
  }
  const std::uint64_t tail = size() & 63;
  if (tail != 0 && words != 0) f[words - 1] &= (std::uint64_t{1} << tail) - 1;
}

void TriboolBitmap::resize(std::uint64_t n) {
  const std::uint64_t old = size();
  if (n == old) return;
  try {
    true_rows_.resize(n);
    not_false_rows_.resize(n);
  } catch (...) {
    try {
      not_false_rows_.resize(old);
      true_rows_.resize(old);
    } catch (...) {
    }
    RethrowWithTrail("qor::zo::TriboolBitmap::resize");
  }
}

void TriboolBitmap::Not() {
  // For a well-formed bitmap: new TRUE = old FALSE = NOT old not-FALSE, and
  // new not-FALSE = NOT old TRUE.
  std::uint64_t* t = true_rows_.data();
  std::uint64_t* f = not_false_rows_.data();
  const std::uint64_t words = true_rows_.word_count();
  for (std::uint64_t i = 0; i < words; ++i) {
    const std::uint64_t old_true = t[i];
    t[i] = ~f[i];
    f[i] = ~old_true;
  }
  const std::uint64_t tail = size() & 63;
  if (tail != 0 && words != 0) {
    const std::uint64_t mask = (std::uint64_t{1} << tail) - 1;
    t[words - 1] &= mask;
    f[words - 1] &= mask;
  }
}

}  // namespace qor::zo
