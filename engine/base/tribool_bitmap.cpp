/*
 * Implements the three-valued bitmap as word operations on two parallel halves, and puts off
 * clearing an Unwritten one until its bits are needed. Members that depend on the old bits call
 * Settle first, which clears the words once under a mutex; those that overwrite every word drop
 * the flag with TakeUnwritten instead. Members that edit bits in place forget the recorded TRUE
 * count before they do so. The bulk clears, And and Or run through OverWords, which uses the
 * thread pool only for large bitmaps.
 */
#include "engine/base/tribool_bitmap.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"

namespace qor::zo {

namespace {

// Bitmaps of fewer words are handled by the calling thread, as
// BaseDynamicBitmap's own parallel fill does.
using detail::kParallelFillWords;

// body(first, last) over [0, words): on the calling thread when small or
// single-threaded, else in one parallel pass.
template <class Body>
void OverWords(std::uint64_t words, std::int32_t threads, const Body& body) {
  // In the parallel case body runs at the same time on disjoint ranges, so it may write only the
  // words of its own range.
  if (words == 0) return;
  if (threads <= 1 || words < kParallelFillWords) {
    body(std::uint64_t{0}, words);
    return;
  }
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, detail::WordGrain(words, threads)),
                    [&body](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      body(range.begin(), range.end());
                    });
}

// words words on the allocator's heap, left as they are.
BaseDynamicBitmap::word_vector UnsetWords(std::uint64_t words, const qor::allocator<void>& alloc) {
  // The default-initialising allocator makes resize leave the words unset, so every caller has to
  // write or flag them before they are read.
  BaseDynamicBitmap::word_vector v{qor::default_init_allocator<std::uint64_t>(alloc)};
  if (words > v.max_size()) throw std::length_error("vector<T> too long");
  v.resize(static_cast<std::size_t>(words));
  return v;
}

// Both halves' first words words cleared in one pass on up to threads
// threads.
void ClearHalves(std::uint64_t* t, std::uint64_t* f, std::uint64_t words, std::int32_t threads) {
  OverWords(words, threads, [t, f](std::uint64_t first, std::uint64_t last) {
    std::fill(t + first, t + last, std::uint64_t{0});
    std::fill(f + first, f + last, std::uint64_t{0});
  });
}

}  // namespace

TriboolBitmap::TriboolBitmap(std::uint64_t n, const qor::allocator<void>& alloc, std::int32_t threads)
    : true_rows_(0, false, alloc), not_false_rows_(0, false, alloc) {
  const std::uint64_t words = detail::WordsFor(n);
  // On this path the base bitmaps' own resize supplies the FALSE rows; the large path below has to
  // clear the raw words itself before wrapping them.
  if (threads <= 1 || words < kParallelFillWords) {
    true_rows_.resize(n);
    not_false_rows_.resize(n);
    return;
  }
  // Both halves left for the threads to clear (their first touch too).
  BaseDynamicBitmap::word_vector t = UnsetWords(words, alloc);
  BaseDynamicBitmap::word_vector f = UnsetWords(words, alloc);
  ClearHalves(t.data(), f.data(), words, threads);
  true_rows_ = BaseDynamicBitmap(n, std::move(t));
  not_false_rows_ = BaseDynamicBitmap(n, std::move(f));
}

TriboolBitmap TriboolBitmap::Unwritten(std::uint64_t n, const qor::allocator<void>& alloc, std::int32_t threads) {
  const std::uint64_t words = detail::WordsFor(n);
  BaseDynamicBitmap::word_vector t = UnsetWords(words, alloc);
  BaseDynamicBitmap::word_vector f = UnsetWords(words, alloc);
  // The last word holds the bits past n, which stay zero.
  if (words != 0) t.back() = f.back() = 0;
  TriboolBitmap b(0, alloc);
  b.true_rows_ = BaseDynamicBitmap(n, std::move(t));
  b.not_false_rows_ = BaseDynamicBitmap(n, std::move(f));
  b.clear_threads_ = threads;
  // With n = 0 there is no word to clear, so the bitmap counts as written from the start.
  b.unwritten_.store(words != 0, std::memory_order_release);
  return b;
}

// Settle tests the flag without the lock, so it is tested again here: a thread that waited finds
// it false and must not clear words that may have been written since.
void TriboolBitmap::SettleSlow() const noexcept {
  const std::lock_guard<std::mutex> lock(settle_mutex_);
  if (!unwritten_.load(std::memory_order_relaxed)) return;
  std::uint64_t* t = true_rows_.data();
  std::uint64_t* f = not_false_rows_.data();
  const std::uint64_t words = true_rows_.word_count();
  try {
    // If the parallel pass fails halfway, the whole clear is simply repeated on this thread, since
    // writing zeros twice does no harm. This also keeps the exception inside a noexcept member.
    ClearHalves(t, f, words, clear_threads_);
  } catch (...) {
    ClearHalves(t, f, words, 1);  // the pool could not take the pieces: this thread clears
  }
  // Stored last and with release, so that a thread whose acquire load sees false also sees the
  // cleared words.
  unwritten_.store(false, std::memory_order_release);
}

// The comma expression settles other before its first half is copied; true_rows_ is declared first
// and so is initialised first. The copy has a mutex of its own and starts out as written.
TriboolBitmap::TriboolBitmap(const TriboolBitmap& other)
    : true_rows_((other.Settle(), other.true_rows_)),
      not_false_rows_(other.not_false_rows_),
      true_count_(other.KnownTrueCount()) {}

// Doesn't settle: unset words move along with their flag and thread count, so the new owner clears
// them when needed. No lock is taken, so no other thread may be using other.
TriboolBitmap::TriboolBitmap(TriboolBitmap&& other) noexcept
    : true_rows_(std::move(other.true_rows_)),
      not_false_rows_(std::move(other.not_false_rows_)),
      true_count_(other.KnownTrueCount()),
      unwritten_(other.IsUnwritten()),
      clear_threads_(other.clear_threads_) {
  other.ForgetTrueCount();
  other.TakeUnwritten();  // its words went with the move
}

TriboolBitmap& TriboolBitmap::operator=(const TriboolBitmap& other) {
  if (this != &other) {
    other.Settle();
    ForgetTrueCount();  // a failed copy leaves no count behind
    true_rows_ = other.true_rows_;
    not_false_rows_ = other.not_false_rows_;
    unwritten_.store(false, std::memory_order_release);
    // Recorded only after both halves are in place, so that the count never describes rows that
    // weren't copied.
    KeepTrueCount(other.KnownTrueCount());
  }
  return *this;
}

TriboolBitmap& TriboolBitmap::operator=(TriboolBitmap&& other) noexcept {
  if (this != &other) {
    true_rows_ = std::move(other.true_rows_);
    not_false_rows_ = std::move(other.not_false_rows_);
    KeepTrueCount(other.KnownTrueCount());
    unwritten_.store(other.IsUnwritten(), std::memory_order_release);
    clear_threads_ = other.clear_threads_;
    other.ForgetTrueCount();
    other.TakeUnwritten();
  }
  return *this;
}

TriboolBitmap::~TriboolBitmap() = default;

namespace {

// Both halves of a combined with b word by word (over the words both
// hold) in one pass.
template <class Op>
void CombineHalves(BaseDynamicBitmap& a_true, BaseDynamicBitmap& a_not_false, const BaseDynamicBitmap& b_true,
                   const BaseDynamicBitmap& b_not_false, std::int32_t threads, Op op) {
  std::uint64_t* t = a_true.data();
  std::uint64_t* f = a_not_false.data();
  const std::uint64_t* ot = b_true.data();
  const std::uint64_t* of = b_not_false.data();
  // Each half has its own shared length, while the pass covers the longer of the two; the bounds
  // inside the loops keep each half within its own words.
  const std::uint64_t true_words = std::min(a_true.word_count(), b_true.word_count());
  const std::uint64_t not_false_words = std::min(a_not_false.word_count(), b_not_false.word_count());
  OverWords(std::max(true_words, not_false_words), threads, [=](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t i = first; i < std::min(last, true_words); ++i) t[i] = op(t[i], ot[i]);
    for (std::uint64_t i = first; i < std::min(last, not_false_words); ++i) f[i] = op(f[i], of[i]);
  });
}

}  // namespace

// Plain bitwise AND on both halves gives the three-valued result: unknown (0, 1) with TRUE (1, 1)
// stays (0, 1), and with FALSE (0, 0) becomes (0, 0).
void TriboolBitmap::And(const TriboolBitmap& other, std::int32_t threads) {
  Settle();
  other.Settle();
  ForgetTrueCount();
  CombineHalves(true_rows_, not_false_rows_, other.true_rows_, other.not_false_rows_, threads,
                [](std::uint64_t a, std::uint64_t b) { return a & b; });
  // Rows beyond a shorter other are FALSE there, and so here.
  const auto clear_past = [](BaseDynamicBitmap& mine, const BaseDynamicBitmap& theirs) {
    // Only whole words are left to do. With 200 rows here and 100 in other, words 2 and 3 are
    // zeroed, while rows 100 to 127 were already cleared by the AND with other's zero bits.
    if (theirs.word_count() >= mine.word_count()) return;
    std::fill(mine.data() + theirs.word_count(), mine.data() + mine.word_count(), std::uint64_t{0});
  };
  clear_past(true_rows_, other.true_rows_);
  clear_past(not_false_rows_, other.not_false_rows_);
}

// A shorter other needs no extra step, unlike in And: its missing rows are FALSE, and OR with
// FALSE changes nothing. Unknown (0, 1) with TRUE (1, 1) gives (1, 1).
void TriboolBitmap::Or(const TriboolBitmap& other, std::int32_t threads) {
  Settle();
  other.Settle();
  ForgetTrueCount();
  CombineHalves(true_rows_, not_false_rows_, other.true_rows_, other.not_false_rows_, threads,
                [](std::uint64_t a, std::uint64_t b) { return a | b; });
}

void TriboolBitmap::Set(std::uint64_t r, Value v) noexcept {
  Settle();
  ForgetTrueCount();
  // The two tests together write one of the three valid pairs, so a TRUE row is always also not
  // FALSE.
  if (v == kTrue) true_rows_.set(r);
  else true_rows_.reset(r);
  if (v == kFalse) not_false_rows_.reset(r);
  else not_false_rows_.set(r);
}

void TriboolBitmap::Clear() noexcept {
  TakeUnwritten();  // every word is written here
  ForgetTrueCount();
  // One thread keeps the fill off the pool, which could throw, as this member is noexcept.
  ClearHalves(true_rows_.data(), not_false_rows_.data(), true_rows_.word_count(), 1);
}

void TriboolBitmap::SetAllUnknown() noexcept {
  TakeUnwritten();  // every word is written here
  ForgetTrueCount();
  const std::uint64_t words = true_rows_.word_count();
  std::uint64_t* t = true_rows_.data();
  std::uint64_t* f = not_false_rows_.data();
  for (std::uint64_t i = 0; i < words; ++i) {
    t[i] = 0;
    f[i] = ~std::uint64_t{0};
  }
  const std::uint64_t tail = size() & 63;
  // Keeps the bits past the size zero: with 70 rows the tail is 6 and the mask 63, so the last
  // word keeps bits 0 to 5. A tail of 0 means a full last word, which the mask would wipe out.
  if (tail != 0 && words != 0) f[words - 1] &= (std::uint64_t{1} << tail) - 1;
}

void TriboolBitmap::resize(std::uint64_t n, std::int32_t threads) {
  const std::uint64_t old = size();
  // Leaves early, so that an unchanged size keeps both the recorded count and the unwritten state.
  if (n == old) return;
  Settle();
  ForgetTrueCount();
  try {
    // Only an empty bitmap may be replaced outright, as it has no rows to carry over; the new one
    // is built on the same heap.
    if (old == 0 && threads > 1 && detail::WordsFor(n) >= kParallelFillWords) {
      *this = TriboolBitmap(n, qor::allocator<void>(true_rows_.heap()), threads);
      return;
    }
    true_rows_.resize(n);
    not_false_rows_.resize(n);
  } catch (...) {
    // The second resize can fail after the first succeeded, so both go back to the old size to
    // keep the halves equally long. An error in the rollback is swallowed, which leaves the first
    // one in flight for RethrowWithTrail.
    try {
      not_false_rows_.resize(old);
      true_rows_.resize(old);
    } catch (...) {
    }
    RethrowWithTrail("qor::zo::TriboolBitmap::resize");
  }
}

void TriboolBitmap::Not() {
  Settle();
  ForgetTrueCount();
  // For a well-formed bitmap: new TRUE = old FALSE = NOT old not-FALSE, and
  // new not-FALSE = NOT old TRUE.
  std::uint64_t* t = true_rows_.data();
  std::uint64_t* f = not_false_rows_.data();
  const std::uint64_t words = true_rows_.word_count();
  for (std::uint64_t i = 0; i < words; ++i) {
    // Saved because t[i] is overwritten before f[i] needs it. Unknown (0, 1) gives (0, 1) again,
    // and TRUE (1, 1) gives (0, 0).
    const std::uint64_t old_true = t[i];
    t[i] = ~f[i];
    f[i] = ~old_true;
  }
  // The complement has turned the zero bits past the size into ones; with 70 rows, bits 6 to 63 of
  // the last word must be cleared again.
  const std::uint64_t tail = size() & 63;
  if (tail != 0 && words != 0) {
    const std::uint64_t mask = (std::uint64_t{1} << tail) - 1;
    t[words - 1] &= mask;
    f[words - 1] &= mask;
  }
}

}  // namespace qor::zo
