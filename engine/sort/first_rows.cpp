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
// The test reads the first item's node ids of a block straight from its
// column, so only the rows that pass have their keys packed.
#include <algorithm>
#include <optional>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/id_bit_probe.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/keys/key_scan.h"
#include "engine/sort/group_value_sort.h"
#include "engine/sort/sort_job.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::sort {
namespace {


// A TOP that reaches this share of the rows sorts them all instead.
constexpr std::uint64_t kFirstRowsShare = 16;
constexpr std::uint64_t kMinFirstRowsGrain = 0x10000;
// Rows of the leading sample, and the most node ids the filter takes.
constexpr std::uint64_t kSampleRows = 0x10000;
constexpr std::uint64_t kMaxFilterIds = 0x100000;
constexpr std::uint64_t kMinSampleGrain = 0x1000;

// The n best rows offered so far, among up to 2n + kSlack candidates: a
// row is taken only when it ranks before the bar, the n-th best row when
// the candidates were last cut back to n, and a full buffer is cut back by
// selection. Each row costs one comparison with the bar, also when rows
// arrive in ascending rank. Rows rank by key, then position, so the n best
// are one set however the rows came. A first item of a type with sort
// proxies has each row's proxy taken once, and comparisons look at the
// proxies first (as the whole sort does).
class BestRows {
 public:
  static constexpr std::uint64_t kSlack = 64;

  BestRows(std::uint64_t capacity, std::uint64_t words, const qor::vector<ItemOrder>& orders,
           const qor::vector<std::int32_t>& value_types, std::uint8_t mode, void* heap)
      : capacity_(capacity),
        limit_(capacity == 0 ? 0 : 2 * capacity + kSlack),
        words_(words),
        orders_(&orders),
        mode_(mode),
        proxy_type_(!orders.empty() && HasSortProxy(value_types[0]) ? value_types[0] : -1),
        keys_(qor::allocator<std::uint64_t>(heap)),
        positions_(qor::allocator<std::uint64_t>(heap)),
        proxies_(qor::allocator<std::uint64_t>(heap)),
        slots_(qor::allocator<std::uint64_t>(heap)),
        bar_(words, 0, qor::allocator<std::uint64_t>(heap)) {
    const std::uint64_t reserved = std::min<std::uint64_t>(limit_, 1024);
    keys_.reserve(reserved * words);
    positions_.reserve(reserved);
    proxies_.reserve(reserved);
  }

  void Offer(const std::uint64_t* key, std::uint64_t position) {
    if (capacity_ == 0) return;
    Take(key, position, proxy_type_ < 0 ? 0 : SortProxy(orders_->front(), proxy_type_, mode_, key));
  }

  // The key of the n-th best row, null before n rows were offered.
  const std::uint64_t* Worst() {
    Settle();
    return capacity_ != 0 && positions_.size() == capacity_ ? bar_.data() : nullptr;
  }

  void Absorb(BestRows& other) {
    other.Settle();
    for (std::uint64_t s = 0; s < other.positions_.size(); ++s) {
      Take(other.Key(s), other.positions_[s], other.proxies_[s]);
    }
  }

  // The kept positions, best first.
  qor::vector<std::uint64_t> SortedPositions(void* heap) {
    Settle();
    qor::vector<std::uint64_t> slots(positions_.size(), 0, qor::allocator<std::uint64_t>(heap));
    for (std::uint64_t s = 0; s < slots.size(); ++s) slots[s] = s;
    std::sort(slots.begin(), slots.end(), [this](std::uint64_t a, std::uint64_t b) { return Ranks(a, b); });
    for (std::uint64_t& s : slots) s = positions_[s];
    return slots;
  }

 private:
  const std::uint64_t* Key(std::uint64_t slot) const noexcept { return keys_.data() + slot * words_; }

  // True when row a (proxy, key, position) ranks before row b.
  bool Before(std::uint64_t xa, const std::uint64_t* ka, std::uint64_t pa, std::uint64_t xb, const std::uint64_t* kb,
              std::uint64_t pb) const noexcept {
    if (xa != xb) return xa < xb;
    const int c = CompareSortKeys(orders_->data(), orders_->size(), mode_, ka, kb);
    return c < 0 || (c == 0 && pa < pb);
  }
  bool Ranks(std::uint64_t a, std::uint64_t b) const noexcept {
    return Before(proxies_[a], Key(a), positions_[a], proxies_[b], Key(b), positions_[b]);
  }

  void Take(const std::uint64_t* key, std::uint64_t position, std::uint64_t proxy) {
    if (has_bar_ && !Before(proxy, key, position, bar_proxy_, bar_.data(), bar_position_)) return;
    keys_.insert(keys_.end(), key, key + words_);
    positions_.push_back(position);
    proxies_.push_back(proxy);
    if (positions_.size() == limit_) CutBack();
  }

  // At most n candidates, and with n of them the bar at the n-th best.
  void Settle() {
    if (positions_.size() > capacity_) {
      CutBack();
    } else if (capacity_ != 0 && positions_.size() == capacity_) {
      std::uint64_t worst = 0;
      for (std::uint64_t s = 1; s < capacity_; ++s) {
        if (Ranks(worst, s)) worst = s;
      }
      SetBar(worst);
    }
  }

  // Keeps the n best candidates; the n-th best becomes the bar.
  void CutBack() {
    slots_.resize(positions_.size());
    for (std::uint64_t s = 0; s < slots_.size(); ++s) slots_[s] = s;
    const auto nth = slots_.begin() + static_cast<std::ptrdiff_t>(capacity_ - 1);
    std::nth_element(slots_.begin(), nth, slots_.end(), [this](std::uint64_t a, std::uint64_t b) { return Ranks(a, b); });
    SetBar(*nth);
    // Moves the kept candidates to the front, in slot order so that no
    // slot is overwritten before it is read.
    slots_.resize(capacity_);
    std::sort(slots_.begin(), slots_.end());
    for (std::uint64_t s = 0; s < capacity_; ++s) {
      const std::uint64_t from = slots_[s];
      if (from != s) {
        std::copy(Key(from), Key(from) + words_, keys_.begin() + static_cast<std::ptrdiff_t>(s * words_));
        positions_[s] = positions_[from];
        proxies_[s] = proxies_[from];
      }
    }
    keys_.resize(capacity_ * words_);
    positions_.resize(capacity_);
    proxies_.resize(capacity_);
  }

  void SetBar(std::uint64_t slot) {
    std::copy(Key(slot), Key(slot) + words_, bar_.begin());
    bar_position_ = positions_[slot];
    bar_proxy_ = proxies_[slot];
    has_bar_ = true;
  }

  std::uint64_t capacity_;
  std::uint64_t limit_;
  std::uint64_t words_;
  const qor::vector<ItemOrder>* orders_;
  std::uint8_t mode_;
  std::int32_t proxy_type_;  // the first item's value type, -1 without proxies
  qor::vector<std::uint64_t> keys_;
  qor::vector<std::uint64_t> positions_;
  qor::vector<std::uint64_t> proxies_;  // 0 for every row without proxies
  qor::vector<std::uint64_t> slots_;
  qor::vector<std::uint64_t> bar_;
  std::uint64_t bar_position_ = 0;
  std::uint64_t bar_proxy_ = 0;
  bool has_bar_ = false;
};

// The first item's node ids that may start one of the first n rows.
class FirstItemFilter {
 public:
  bool active = false;
  bool nulls_pass = false;

  // Bit r set for each of count rows whose first item's node id passes;
  // col is that item's column, mode its compress mode. The column is read
  // as key packing reads it (the field's width, null flags only with a null
  // bit), so a row passes here exactly when its packed key's first field
  // would.
  template <class Col>
  std::uint64_t PassingRows(const Col& col, int mode, bool has_null, const std::uint64_t* rows,
                            std::uint64_t count, ScanType consecutive) const {
    switch (mode) {
      case 0:
        return Passing<std::uint8_t>(col, has_null, rows, count, consecutive);
      case 1:
        return Passing<std::uint16_t>(col, has_null, rows, count, consecutive);
      case 2:
        return Passing<std::uint32_t>(col, has_null, rows, count, consecutive);
      default:
        return Passing<std::uint64_t>(col, has_null, rows, count, consecutive);
    }
  }

  // From the first item and its value at the sample's n-th row: the ids
  // whose values rank no later, when there are not too many.
  void Build(const ItemOrder& item, std::int32_t value_type, std::uint64_t bound, std::uint8_t sort_mode) {
    const bool descending = item.order_type != 0;
    nulls_pass = (sort_mode != 0) == descending;
    if (bound == kNullNodeID) {
      active = nulls_pass;  // only nulls rank no later than a null that ranks first
      probe_.emplace(ids_.data(), 0);  // no value passes
      return;
    }
    qor::vector<std::uint64_t> ids;
    // The code passed GetCompareNodeValues when the orders were made.
    const bool fits = VisitValueType(value_type, [&]<class T>(std::type_identity<T>) {
      return Collect<T>(*item.dictionary, bound, descending, ids);
    });
    if (!fits) return;
    std::uint64_t size = 0;
    for (const std::uint64_t id : ids) size = std::max(size, id + 1);
    ids_.resize(size);
    for (const std::uint64_t id : ids) ids_.set(id);
    probe_.emplace(ids_.data(), ids_.size());
    active = true;
  }

 private:
  template <class T>
  static bool Collect(const Dictionary& dictionary, std::uint64_t bound, bool descending,
                      qor::vector<std::uint64_t>& ids) {
    const T& limit = *dictionary.ValueAt<T>(bound);
    const DictionaryIterator end = dictionary.End();
    for (DictionaryIterator it = descending ? dictionary.LowerBound(limit) : dictionary.Begin(); it != end; ++it) {
      if (!descending && ValueLess(limit, *static_cast<const T*>(it.GetValue()))) break;
      if (ids.size() == kMaxFilterIds) return false;
      ids.push_back(*it.GetKey());
    }
    return true;
  }

  template <class W, class Col>
  std::uint64_t Passing(const Col& column, bool has_null, const std::uint64_t* rows, std::uint64_t count,
                        ScanType consecutive) const {
    W scratch[kBlockRows];
    std::uint64_t null_word = 0;
    const auto read =
        column.template BlockReadNodeID<W>(count, rows, consecutive, scratch, has_null ? &null_word : nullptr);
    std::uint64_t pass = probe_->Bits(read.first, count);
    if (has_null && read.second != nullptr) {
      const std::uint64_t nulls = read.second[0] & (~std::uint64_t{0} >> (kBlockRows - count));
      pass = nulls_pass ? pass | nulls : pass & ~nulls;
    }
    return pass;
  }

  BaseDynamicBitmap ids_;
  std::optional<IdBitProbe> probe_;  // over ids_, once built
};

}  // namespace

qor::vector<std::uint64_t> SortJob::First(std::uint64_t n) {
  try {
    qor::vector<std::uint64_t> out{qor::allocator<std::uint64_t>(heap_)};
    if (n == 0 || n >= rows_ || n > rows_ / kFirstRowsShare) return out;
    using Best = std::shared_ptr<BestRows>;
    FirstItemFilter filter;
    const ScanType consecutive = row_ids_.empty() ? kSequential : kRandom;
    // Offers the rows of [first, end) that pass the filter to best. With an
    // active filter the first item's node ids are tested before any key is
    // packed, and only the rows that pass are packed and offered.
    auto scan = [&](BestRows& best, std::uint64_t first, std::uint64_t end) {
      detail::KeyBlock<keys::kMassive> block(context_, key_words_);
      std::uint64_t sequence[kBlockRows];
      std::uint64_t picked[kBlockRows];
      std::uint64_t offsets[kBlockRows];
      detail::WithSource(*relation_, [&](auto tag) {
        using Source = decltype(tag);
        const auto& source = static_cast<const typename Source::Relation&>(*relation_);
        // A stored column's sequential read takes only the first row id.
        constexpr bool kFirstRowOnly = std::is_same_v<Source, detail::NormalSource>;
        auto pack = [&](const std::uint64_t* rows, std::uint64_t count, ScanType scan_type) {
          block.Clear();
          for (std::size_t i = 0; i < columns_.size(); ++i) {
            detail::PackArgument<Source>(source, columns_[i], layout_[i], rows, count, scan_type, block.keys.data());
          }
        };
        // The first item's column, when the filter tests it.
        const auto* first_column = filter.active ? Source::GetColumn(source, columns_[0]) : nullptr;
        const int first_mode = filter.active ? Source::GetCompressMode(source, columns_[0]) : 0;
        const bool first_has_null = filter.active && layout_[0].null_bit != keys::kNoNullBit;
        for (std::uint64_t p = first; p < end; p += kBlockRows) {
          if ((p - first) % kCheckRows == 0) context_.ThrowIfCanceled();
          const std::uint64_t count = std::min(kBlockRows, end - p);
          const std::uint64_t* rows = sequence;
          if (!row_ids_.empty()) {
            rows = row_ids_.data() + p;
          } else if (kFirstRowOnly) {
            sequence[0] = p;
          } else {
            for (std::uint64_t r = 0; r < count; ++r) sequence[r] = p + r;
          }
          if (!filter.active) {
            pack(rows, count, consecutive);
            for (std::uint64_t r = 0; r < count; ++r) best.Offer(block.keys[r].data(), p + r);
            continue;
          }
          std::uint64_t pass = filter.PassingRows(*first_column, first_mode, first_has_null, rows, count, consecutive);
          std::uint64_t picks = 0;
          for (; pass != 0; pass &= pass - 1) {
            const auto r = static_cast<std::uint64_t>(__builtin_ctzll(pass));
            picked[picks] = row_ids_.empty() ? p + r : rows[r];
            offsets[picks++] = p + r;
          }
          if (picks == 0) continue;
          pack(picked, picks, kRandom);
          for (std::uint64_t k = 0; k < picks; ++k) best.Offer(block.keys[k].data(), offsets[k]);
        }
      });
    };
    // The n best rows of positions [0, end), ranges of grain rows apart.
    auto best_of = [&](std::uint64_t end, std::uint64_t grain) {
      return qor::parallel_reduce(
          oneapi::tbb::blocked_range<std::uint64_t>(0, end, grain), Best(),
          [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Best&) {
            context_.ThrowIfCanceled();
            auto leaf = std::make_shared<BestRows>(n, key_words_, orders_, value_types_, sort_mode_, heap_);
            scan(*leaf, range.begin(), range.end());
            return leaf;
          },
          [&](Best lower, Best upper) {
            context_.ThrowIfCanceled();
            lower->Absorb(*upper);
            return lower;
          });
    };
    if (!orders_.empty()) {
      const std::uint64_t sample_rows = std::min(rows_, kSampleRows);
      const Best sample = best_of(sample_rows, std::max((sample_rows + threads_ - 1) / threads_, kMinSampleGrain));
      if (const std::uint64_t* worst = sample->Worst()) {
        filter.Build(orders_[0], value_types_[0], orders_[0].Field(worst), sort_mode_);
      }
    }
    const Best best = best_of(rows_, std::max((rows_ + threads_ - 1) / threads_, kMinFirstRowsGrain));
    out = best->SortedPositions(heap_);
    for (std::uint64_t& p : out) p = RowAt(p);
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderBy");
  }
}

}  // namespace qor::zo::engine::sort
