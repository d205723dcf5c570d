// The first n rows of an ORDER BY without the whole order: each range of
// positions keeps its n best rows in a bounded heap (worst on top) of
// packed keys, two ranges' heaps are merged into one, and the survivors
// are sorted. Rows are ranked by the key order, then by position, which is
// the order the whole sort gives them.
#include <algorithm>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/expr/key_scan.h"
#include "engine/window/sort_job.h"

namespace qor::zo::engine::window {
namespace {

using detail::kBlockRows;

// A TOP that reaches this share of the rows sorts them all instead.
constexpr std::uint64_t kFirstRowsShare = 16;
constexpr std::uint64_t kMinFirstRowsGrain = 0x10000;

class BestRows {
 public:
  BestRows(std::uint64_t capacity, std::uint64_t words, const qor::vector<ItemOrder>& orders, std::uint8_t mode,
           void* heap)
      : capacity_(capacity),
        words_(words),
        orders_(&orders),
        mode_(mode),
        keys_(qor::allocator<std::uint64_t>(heap)),
        positions_(qor::allocator<std::uint64_t>(heap)),
        heap_(qor::allocator<std::uint64_t>(heap)) {
    keys_.reserve(capacity * words);
    positions_.reserve(capacity);
    heap_.reserve(capacity);
  }

  // True when slot a ranks before slot b.
  bool Before(const std::uint64_t* ka, std::uint64_t pa, const std::uint64_t* kb, std::uint64_t pb) const noexcept {
    const int c = CompareSortKeys(orders_->data(), orders_->size(), mode_, ka, kb);
    return c < 0 || (c == 0 && pa < pb);
  }

  void Offer(const std::uint64_t* key, std::uint64_t position) {
    if (capacity_ == 0) return;
    auto worse = [this](std::uint64_t a, std::uint64_t b) {
      return Before(Key(a), positions_[a], Key(b), positions_[b]);
    };
    if (heap_.size() < capacity_) {
      const std::uint64_t slot = positions_.size();
      keys_.insert(keys_.end(), key, key + words_);
      positions_.push_back(position);
      heap_.push_back(slot);
      std::push_heap(heap_.begin(), heap_.end(), worse);
      return;
    }
    const std::uint64_t top = heap_.front();
    if (!Before(key, position, Key(top), positions_[top])) return;
    std::pop_heap(heap_.begin(), heap_.end(), worse);
    std::copy(key, key + words_, keys_.begin() + static_cast<std::ptrdiff_t>(top * words_));
    positions_[top] = position;
    std::push_heap(heap_.begin(), heap_.end(), worse);
  }

  void Absorb(const BestRows& other) {
    for (std::uint64_t s = 0; s < other.positions_.size(); ++s) Offer(other.Key(s), other.positions_[s]);
  }

  // The kept positions, best first.
  qor::vector<std::uint64_t> SortedPositions(void* heap) const {
    qor::vector<std::uint64_t> slots(heap_.begin(), heap_.end(), qor::allocator<std::uint64_t>(heap));
    std::sort(slots.begin(), slots.end(), [this](std::uint64_t a, std::uint64_t b) {
      return Before(Key(a), positions_[a], Key(b), positions_[b]);
    });
    for (std::uint64_t& s : slots) s = positions_[s];
    return slots;
  }

 private:
  const std::uint64_t* Key(std::uint64_t slot) const noexcept { return keys_.data() + slot * words_; }

  std::uint64_t capacity_;
  std::uint64_t words_;
  const qor::vector<ItemOrder>* orders_;
  std::uint8_t mode_;
  qor::vector<std::uint64_t> keys_;
  qor::vector<std::uint64_t> positions_;
  qor::vector<std::uint64_t> heap_;
};

}  // namespace

qor::vector<std::uint64_t> SortJob::First(std::uint64_t n) {
  try {
    qor::vector<std::uint64_t> out{qor::allocator<std::uint64_t>(heap_)};
    if (n == 0 || n >= rows_ || n > rows_ / kFirstRowsShare) return out;
    using Best = std::shared_ptr<BestRows>;
    const std::uint64_t grain = std::max((rows_ + threads_ - 1) / threads_, kMinFirstRowsGrain);
    Best best = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, rows_, grain), Best(),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Best&) {
          context_.ThrowIfCanceled();
          auto leaf = std::make_shared<BestRows>(n, key_words_, orders_, sort_mode_, heap_);
          detail::KeyBlock<agg::kMassive> block(context_, key_words_);
          std::uint64_t rows[kBlockRows];
          const ScanType consecutive = row_ids_.empty() ? kSequential : kRandom;
          detail::WithSource(*relation_, [&](auto tag) {
            using Source = decltype(tag);
            const auto& source = static_cast<const typename Source::Relation&>(*relation_);
            for (std::uint64_t p = range.begin(); p < range.end(); p += kBlockRows) {
              const std::uint64_t count = std::min(kBlockRows, range.end() - p);
              for (std::uint64_t r = 0; r < count; ++r) rows[r] = RowAt(p + r);
              block.Clear();
              for (std::size_t i = 0; i < columns_.size(); ++i) {
                detail::PackArgument<Source>(source, columns_[i], layout_[i], rows, count, consecutive,
                                             block.keys.data());
              }
              for (std::uint64_t r = 0; r < count; ++r) leaf->Offer(block.keys[r].data(), p + r);
            }
          });
          return leaf;
        },
        [&](Best lower, Best upper) {
          context_.ThrowIfCanceled();
          lower->Absorb(*upper);
          return lower;
        });
    out = best->SortedPositions(heap_);
    for (std::uint64_t& p : out) p = RowAt(p);
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderBy");
  }
}

}  // namespace qor::zo::engine::window
