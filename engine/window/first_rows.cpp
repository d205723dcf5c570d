// The first n rows of an ORDER BY without the whole order: each range of
// positions keeps its n best rows in a bounded heap (worst on top) of
// packed keys, two ranges' heaps are merged into one, and the survivors
// are sorted. Rows are ranked by the key order, then by position, which is
// the order the whole sort gives them.
//
// Before the parallel pass, the n best rows of a leading sample bound the
// first item's value: no row whose first value ranks after the sample's
// n-th is among the first n. The dictionary hands over, in value order,
// the node ids that rank no later (walked from its lower bound for a
// descending item, from its start for an ascending one), and the pass
// offers only the rows whose first node id is one of them, testing a
// bitmap instead of looking values up. Nulls pass when they rank first.
#include <algorithm>

#include <oneapi/tbb/blocked_range.h>

#include "engine/agg/group_value_sort.h"
#include "engine/base/dynamic_bitmap.h"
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
// Rows of the leading sample, and the most node ids the filter takes.
constexpr std::uint64_t kSampleRows = 0x10000;
constexpr std::uint64_t kMaxFilterIds = 0x100000;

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

  // The key of the n-th best row, null before n rows were offered.
  const std::uint64_t* Worst() const noexcept {
    return capacity_ != 0 && heap_.size() == capacity_ ? Key(heap_.front()) : nullptr;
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

// The first item's node ids that may start one of the first n rows.
class FirstItemFilter {
 public:
  bool active = false;
  bool nulls_pass = false;

  bool Pass(std::uint64_t id) const noexcept {
    if (id == kNullNodeID) return nulls_pass;
    return id < ids_.size() && ids_.test(id);
  }

  // From the first item and its value at the sample's n-th row: the ids
  // whose values rank no later, when there are not too many.
  void Build(const ItemOrder& item, std::int32_t value_type, std::uint64_t bound, std::uint8_t sort_mode) {
    const bool descending = item.order_type != 0;
    nulls_pass = (sort_mode != 0) == descending;
    if (bound == kNullNodeID) {
      active = nulls_pass;  // only nulls rank no later than a null that ranks first
      return;
    }
    qor::vector<std::uint64_t> ids;
    bool fits = false;
    switch (value_type) {
      case 1:
        fits = Collect<std::int64_t>(*item.dictionary, bound, descending, ids);
        break;
      case 2:
        fits = Collect<double>(*item.dictionary, bound, descending, ids);
        break;
      case 3:
        fits = Collect<Decimal>(*item.dictionary, bound, descending, ids);
        break;
      case 4:
        fits = Collect<Date>(*item.dictionary, bound, descending, ids);
        break;
      case 5:
        fits = Collect<Time>(*item.dictionary, bound, descending, ids);
        break;
      case 6:
        fits = Collect<Timestamp>(*item.dictionary, bound, descending, ids);
        break;
      case 7:
        fits = Collect<Interval>(*item.dictionary, bound, descending, ids);
        break;
      default:
        fits = Collect<String>(*item.dictionary, bound, descending, ids);
        break;
    }
    if (!fits) return;
    std::uint64_t size = 0;
    for (const std::uint64_t id : ids) size = std::max(size, id + 1);
    ids_.resize(size);
    for (const std::uint64_t id : ids) ids_.set(id);
    active = true;
  }

 private:
  template <class T>
  static bool Collect(const Dictionary& dictionary, std::uint64_t bound, bool descending,
                      qor::vector<std::uint64_t>& ids) {
    const T& limit = *dictionary.ValueAt<T>(bound);
    const DictionaryIterator end = dictionary.End();
    for (DictionaryIterator it = descending ? dictionary.LowerBound(limit) : dictionary.Begin(); it != end; ++it) {
      if (!descending && agg::ValueLess(limit, *static_cast<const T*>(it.GetValue()))) break;
      if (ids.size() == kMaxFilterIds) return false;
      ids.push_back(*it.GetKey());
    }
    return true;
  }

  BaseDynamicBitmap ids_;
};

}  // namespace

qor::vector<std::uint64_t> SortJob::First(std::uint64_t n) {
  try {
    qor::vector<std::uint64_t> out{qor::allocator<std::uint64_t>(heap_)};
    if (n == 0 || n >= rows_ || n > rows_ / kFirstRowsShare) return out;
    using Best = std::shared_ptr<BestRows>;
    FirstItemFilter filter;
    const ScanType consecutive = row_ids_.empty() ? kSequential : kRandom;
    // Offers the rows of [first, end) that pass the filter to best.
    auto scan = [&](BestRows& best, std::uint64_t first, std::uint64_t end) {
      detail::KeyBlock<agg::kMassive> block(context_, key_words_);
      std::uint64_t rows[kBlockRows];
      detail::WithSource(*relation_, [&](auto tag) {
        using Source = decltype(tag);
        const auto& source = static_cast<const typename Source::Relation&>(*relation_);
        for (std::uint64_t p = first; p < end; p += kBlockRows) {
          const std::uint64_t count = std::min(kBlockRows, end - p);
          for (std::uint64_t r = 0; r < count; ++r) rows[r] = RowAt(p + r);
          block.Clear();
          for (std::size_t i = 0; i < columns_.size(); ++i) {
            detail::PackArgument<Source>(source, columns_[i], layout_[i], rows, count, consecutive, block.keys.data());
          }
          for (std::uint64_t r = 0; r < count; ++r) {
            const std::uint64_t* key = block.keys[r].data();
            if (!filter.active || filter.Pass(orders_[0].Field(key))) best.Offer(key, p + r);
          }
        }
      });
    };
    if (!orders_.empty()) {
      BestRows sample(n, key_words_, orders_, sort_mode_, heap_);
      scan(sample, 0, std::min(rows_, kSampleRows));
      if (const std::uint64_t* worst = sample.Worst()) {
        filter.Build(orders_[0], value_types_[0], orders_[0].Field(worst), sort_mode_);
      }
    }
    const std::uint64_t grain = std::max((rows_ + threads_ - 1) / threads_, kMinFirstRowsGrain);
    Best best = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, rows_, grain), Best(),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Best&) {
          context_.ThrowIfCanceled();
          auto leaf = std::make_shared<BestRows>(n, key_words_, orders_, sort_mode_, heap_);
          scan(*leaf, range.begin(), range.end());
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
