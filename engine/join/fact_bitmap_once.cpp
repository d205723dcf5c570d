// The single fact pass of a star join whose dimensions are all unique on
// their keys: every block of visible fact rows is read once, and each
// dimension in turn lowers the rows' values (the result rows a row still
// yields: all ones before the first dimension, 0 for a dropped row).
#include <algorithm>
#include <variant>

#include "engine/base/trail.h"
#include "engine/join/compound_keys.h"
#include "engine/join/fact_bitmap.h"
#include "engine/join/fact_rows.h"
#include "engine/join/join_passes.h"

namespace qor::zo::engine::join {
namespace {

// Stands both for a row value that no dimension has lowered yet and for a missing key. As a key it
// lies past the end of the counts, so Lower treats it as a key without dimension rows.
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// One dimension's key on the fact side.
struct DimensionKey {
  // Chosen by the number of join columns: two or more make the key compound, and then only columns
  // below is filled in, while column, mode, no_null and slots keep their defaults.
  bool compound = false;
  AnyColumn column;  // single-column key
  std::int32_t mode = 0;
  // When true, the block read gets no null word and every row counts as having a key.
  bool no_null = false;
  // Points into the caller's fact_slots, which must outlive the pass. Null means that counts,
  // single-row keys and marks are indexed by node id.
  const KeySlots* slots = nullptr;     // single-column key of sparse keys: its slots
  qor::vector<std::uint16_t> columns;  // compound key: the fact columns
};

// The parallel body. The keys are resolved once in the constructor and only read afterwards, so
// all tasks can share them; whatever a task changes for itself lives in a Blocks object local to
// its call. The shared outputs are the result bitmap, where tasks write separate words, and the
// seen-key bitmaps, which are set atomically.
class Once {
 public:
  explicit Once(const FactBitmapOnceInputs& in)
      : in_(in), keys_(qor::allocator<DimensionKey>(in.context.GetAllocator())) {
    try {
      keys_.reserve(in.params.size());
      for (std::size_t i = 0; i < in.params.size(); ++i) {
        const JoinParam& p = in.params[i];
        DimensionKey key;
        key.columns = qor::vector<std::uint16_t>(qor::allocator<std::uint16_t>(in.context.GetAllocator()));
        if (p.columns.size() >= 2) {
          key.compound = true;
          for (const JoinColumnPair& pair : p.columns) key.columns.push_back(pair.left_column);
        } else {
          const std::uint16_t c = p.columns[0].left_column;
          key.column = AnyColumn(in.fact, c);
          key.mode = GetCompressMode(in.fact, c);
          key.no_null = !in.fact.HasNullValue(c);
          // The bounds check lets fact_slots be shorter than the parameters; a dimension without
          // an entry, or whose entry is not sparse, is looked up by node id.
          if (i < in.fact_slots.size() && in.fact_slots[i].Sparse()) key.slots = &in.fact_slots[i];
        }
        keys_.push_back(std::move(key));
      }
    } catch (...) {
      RethrowWithTrail(FactKindName(in.fact.GetKind(), "qor::zo::engine::join::CreateFactBitmapOnce<",
                                    ">::CreateFactBitmapOnce", false)
                           .c_str());
    }
  }

  void operator()(const oneapi::tbb::blocked_range<std::uint64_t>& range) const {
    try {
      const std::uint64_t rows = in_.fact.GetNumAllocatedRows();
      // Rounding both ends keeps neighbours adjoining. With 1000 rows, the ranges [100, 200) and
      // [200, 300) become [128, 256) and [256, 320), so no row is lost or read twice and no bitmap
      // word is shared.
      const std::uint64_t first = TaskBound(range.begin(), rows);
      const std::uint64_t end = TaskBound(range.end(), rows);
      // A short range can vanish in the rounding: [70, 100) becomes [128, 128). Its rows belong to
      // the task whose range ends at 70, as that end is also rounded up to 128.
      if (first >= end) return;
      const BitmapIntersection selection(in_.fact_rows_bitmap, nullptr);
      if (selection.IsEmpty(first, end)) return;
      Trace(in_.context, "{Join: {fact(unique): {begin: %zu, end: %zu, state: start}}}",
            static_cast<std::size_t>(first), static_cast<std::size_t>(end));
      // Made only after the empty checks, so a task without visible rows allocates no key blocks.
      Blocks blocks(in_, keys_);
      ForEachBatch(in_.context, selection, first, end, [&](const std::uint64_t* ids, std::uint64_t n) {
        std::uint64_t values[kBlockRows];
        std::fill(values, values + n, kAll);
        // Dimensions apply in parameter order. A row that reaches 0 stays there, and it marks no
        // key in the dimensions that follow.
        for (std::size_t i = 0; i < keys_.size(); ++i) blocks.Narrow(i, ids, n, values);
        BaseDynamicBitmap& result = in_.result[0];
        for (std::uint64_t j = 0; j < n; ++j) {
          // Each dimension lowers a value to 0 or 1, so all ones can remain only when there are no
          // dimensions at all, and then no bit is set. The plain set relies on the task bounds
          // being multiples of 64.
          if (values[j] != 0 && values[j] != kAll) result.set(ids[j]);
        }
      });
      Trace(in_.context, "{Join: {fact(unique): {begin: %zu, end: %zu, state: done}}}", static_cast<std::size_t>(first),
            static_cast<std::size_t>(end));
    } catch (...) {
      RethrowWithTrail(
          FactKindName(in_.fact.GetKind(), "qor::zo::engine::join::CreateFactBitmapOnce<", ">::operator()", false)
              .c_str());
    }
  }

 private:
  // The per-task working state: the packed keys of the compound
  // dimensions, made once per task.
  class Blocks {
   public:
    Blocks(const FactBitmapOnceInputs& in, const qor::vector<DimensionKey>& keys) : in_(in), keys_(keys) {}

    // Expects values to hold the outcome of the dimensions before i, and lowers it in place for
    // the n rows of one block. Bit j of the null word belongs to rows[j], which is why a block
    // must not exceed 64 rows.
    void Narrow(std::size_t i, const std::uint64_t* rows, std::uint64_t n, std::uint64_t* values) {
      const std::uint8_t type = in_.params[i].join_type;
      const DimensionKey& key = keys_[i];
      if (key.compound) {
        VisitGroupingType(in_.compound_maps[i].GetGroupingType(), [&]<int Kind>(std::integral_constant<int, Kind>) {
          NarrowCompound<Kind>(i, rows, n, values);
        });
        return;
      }
      WithWidth(key.mode, [&]<class W>(W) {
        W buffer[kBlockRows];
        std::uint64_t null_word = 0;
        const auto read = key.column.BlockReadNodeID<W>(n, rows, kRandom, buffer, key.no_null ? nullptr : &null_word);
        const std::uint64_t nulls = !key.no_null && read.second != nullptr ? read.second[0] : 0;
        // A Left join drops no fact row and needs no marks, so the key is not looked up: all ones
        // becomes 1, while 0 from an earlier dimension stays 0.
        if (type == kLeftJoin) {
          for (std::uint64_t j = 0; j < n; ++j) values[j] = std::min<std::uint64_t>(values[j], 1);
          return;
        }
        if (key.slots != nullptr) {
          LowerBySlot(i, type, *key.slots, read.first, n, nulls, values);
          return;
        }
        for (std::uint64_t j = 0; j < n; ++j) {
          const std::uint64_t node = read.first[j];
          const bool has_key = ((nulls >> j) & 1) == 0;
          // A null row's buffer entry is no key, so all ones is passed instead and the row is
          // handled as one without partner.
          Lower(i, type, has_key ? node : kAll, &values[j]);
        }
      });
    }

   private:
    template <int Kind>
    void NarrowCompound(std::size_t i, const std::uint64_t* rows, std::uint64_t n, std::uint64_t* values) {
      const CompoundMap& map = in_.compound_maps[i];
      map.Get<Kind>();
      const CompoundKeyLayout& layout = map.GetCompressParams();
      // The key block is reused from one block of rows to the next within the task; PackKeys
      // overwrites its first n keys, and only those are read below.
      auto& slot = Slot<Kind>(i, layout);
      PackKeys(*slot.columns, layout, rows, n, kRandom, slot.keys.keys.data());
      if (in_.params[i].join_type == kLeftJoin) {
        for (std::uint64_t j = 0; j < n; ++j) values[j] = std::min<std::uint64_t>(values[j], 1);
        return;
      }
      for (std::uint64_t j = 0; j < n; ++j) {
        // Saves the map lookup for rows already dropped; Lower would leave them at 0 anyway.
        if (values[j] == 0) continue;
        Lower(i, in_.params[i].join_type, map.Find<Kind>(slot.keys.keys[j]), &values[j]);
      }
    }

    // Lowers the values of n rows by the dimension's rows of the slots of
    // their node ids (the counts and marks are by slot: a node id without
    // one meets no row). Out of line: the loop by node id stays as small.
    template <class W>
    [[gnu::noinline]] void LowerBySlot(std::size_t i, std::uint8_t type, const KeySlots& slots, const W* ids,
                                       std::uint64_t n, std::uint64_t nulls, std::uint64_t* values) {
      for (std::uint64_t j = 0; j < n; ++j) {
        const bool has_key = ((nulls >> j) & 1) == 0;
        Lower(i, type, has_key ? slots.SlotOf(ids[j]) : kAll, &values[j]);
      }
    }

    // Lowers a row value by the dimension's rows of key (all ones: none).
    void Lower(std::size_t i, std::uint8_t type, std::uint64_t key, std::uint64_t* value) {
      // Returning before the mark matters: a dropped row must not make its key count as seen.
      if (*value == 0) return;
      const bool keep = (type & 1) != 0;
      const qor::vector<std::uint64_t>& counts = in_.dim_row_counts[i];
      // Covers null keys, unknown keys and sparse node ids without a slot. It must come before the
      // bitmap test and the mark, which index by key without a check of their own.
      if (key >= counts.size()) {
        *value = keep ? std::min<std::uint64_t>(*value, 1) : 0;
        return;
      }
      // The bit replaces the count, which holds only while counts are 0 or 1. A clear bit yields 0
      // when fact rows are not kept, dropping the row, and 1 when they are; in that second case
      // the key is marked as seen too.
      const std::uint64_t yield = RowYield(keep, in_.single_row_keys[i].test(key) ? 1 : 0);
      if (yield == 0) {
        *value = 0;
        return;
      }
      *value = std::min(*value, yield);
      MarkSeenKey(in_.seen[i], key);
    }

    // Scratch state for one compound dimension: the reader of its fact columns and room for one
    // block of packed keys of this grouping type.
    template <int Kind>
    struct KindSlot {
      KindSlot(const Context& context, const CompoundKeyLayout& layout, std::unique_ptr<KeyColumns> c)
          : columns(std::move(c)), keys(context.GetAllocator(), layout) {}
      std::unique_ptr<KeyColumns> columns;
      CompoundKeyBlock<Kind> keys;
    };
    using AnySlot =
        std::variant<std::monostate, std::unique_ptr<KindSlot<0>>, std::unique_ptr<KindSlot<1>>,
                     std::unique_ptr<KindSlot<2>>, std::unique_ptr<KindSlot<3>>, std::unique_ptr<KindSlot<4>>,
                     std::unique_ptr<KindSlot<5>>, std::unique_ptr<KindSlot<6>>>;

    // Builds the state for dimension i on first use and returns the same object on later blocks.
    // Growing slots_ moves only the owning pointers, so a KindSlot keeps its address.
    template <int Kind>
    KindSlot<Kind>& Slot(std::size_t i, const CompoundKeyLayout& layout) {
      if (slots_.size() <= i) slots_.resize(i + 1);
      auto* held = std::get_if<std::unique_ptr<KindSlot<Kind>>>(&slots_[i]);
      // True for a fresh entry, which holds monostate, and also for one that holds another
      // grouping type; either is replaced.
      if (held == nullptr || !*held) {
        slots_[i] = std::make_unique<KindSlot<Kind>>(
            in_.context, layout, std::make_unique<KeyColumns>(in_.fact, keys_[i].columns, in_.context.GetAllocator()));
        held = std::get_if<std::unique_ptr<KindSlot<Kind>>>(&slots_[i]);
      }
      return **held;
    }

    const FactBitmapOnceInputs& in_;
    const qor::vector<DimensionKey>& keys_;
    // Indexed by dimension; the entries of single-column dimensions stay empty.
    std::vector<AnySlot> slots_;
  };

  const FactBitmapOnceInputs& in_;
  qor::vector<DimensionKey> keys_;
};

}  // namespace

// The caller must have sized the result and seen-key bitmaps beforehand, since the tasks only set
// bits in them. The grain counts fact rows.
void CreateFactBitmapOnce(const FactBitmapOnceInputs& inputs, std::uint64_t grain) {
  const Once pass(inputs);
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, inputs.fact.GetNumAllocatedRows(), grain), pass);
}

}  // namespace qor::zo::engine::join
