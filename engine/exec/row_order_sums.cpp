#include "engine/exec/row_order_sums.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <new>

#include "engine/base/settings.h"
#include "engine/exec/context.h"
#include "engine/storage/column.h"
#include "engine/storage/decimal_integer_form.h"
#include "engine/storage/double_float_form.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/paged_array.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/value_type.h"
#include "engine/storage/values_by_key.h"

namespace qor::zo::engine {
namespace {

std::atomic<int> g_everywhere{0};

// Calls f(const W* ids, const std::uint64_t* nulls) with the node ids of
// column's rows begin to begin + n - 1 (n at most kSpanRows) and their null
// bits (null: none).
template <class F>
void WithSpanIds(const Column& column, std::uint64_t begin, std::uint64_t n, const F& f) {
  WithCompressMode(column.GetCompressMode(), [&]<class W>(W) {
    W buffer[RowOrderValues::kSpanRows];
    std::uint64_t nulls[RowOrderValues::kSpanRows / 64] = {};
    const bool null_free = !column.HasNullValue();
    const auto read = column.BlockReadNodeID<W>(n, &begin, kSequential, buffer, null_free ? nullptr : nulls);
    f(read.first, null_free ? nullptr : read.second);
  });
}

// Writes the value of each row of the span (value_at(id); fill for a null
// row) at out, the value of the row 64 ahead asked for first (the first
// 64 rows' before them): the reads by node id overlap (64 rows ahead took
// a third less time than 16 over 10^7 distinct values in random rows).
template <class V, class ValueAt, class Ask>
void FillSpan(const Column& column, std::uint64_t begin, std::uint64_t n, V fill, const ValueAt& value_at,
              const Ask& ask, V* out) {
  WithSpanIds(column, begin, n, [&](const auto* ids, const std::uint64_t* nulls) {
    constexpr std::uint64_t kAhead = 64;
    for (std::uint64_t i = 0; i < std::min(kAhead, n); ++i) ask(ids[i]);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i + kAhead < n) ask(ids[i + kAhead]);
      const bool null = nulls != nullptr && ((nulls[i / 64] >> (i % 64)) & 1) != 0;
      out[i] = null ? fill : value_at(ids[i]);
    }
  });
}

// The count an int64 or Interval value (or a Decimal's integer form) adds:
// an interval's microseconds.
std::int64_t CountOf(std::int64_t v) noexcept { return v; }
std::int64_t CountOf(std::int32_t v) noexcept { return v; }
std::int64_t CountOf(const Interval& v) noexcept { return v.GetValue(); }

// The least and largest count of the values below key bound, at(key)
// giving a key's value or null (gaps read as they are: any value there
// only widens the range).
template <class At>
void RangeOf(std::uint64_t bound, const At& at, std::int64_t* least, std::int64_t* largest) {
  std::mutex mutex;
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  const std::atomic<bool> never{false};
  derived::ForKeyPieces(bound, never, [&](std::uint64_t begin, std::uint64_t end) {
    std::int64_t piece_low = std::numeric_limits<std::int64_t>::max();
    std::int64_t piece_high = std::numeric_limits<std::int64_t>::min();
    for (std::uint64_t key = begin; key < end; ++key) {
      const auto* v = at(key);
      if (v == nullptr) continue;
      piece_low = std::min(piece_low, CountOf(*v));
      piece_high = std::max(piece_high, CountOf(*v));
    }
    const std::lock_guard<std::mutex> lock(mutex);
    low = std::min(low, piece_low);
    high = std::max(high, piece_high);
  });
  *least = low <= high ? low : 0;
  *largest = low <= high ? high : 0;
}

// The copy of an int64 or Interval column: the counts as integers.
template <class T>
std::unique_ptr<RowOrderValues> MakeCountCopy(const Column& column, const Dictionary& dictionary, std::uint64_t cap,
                                              const std::function<bool()>& stop,
                                              const std::shared_ptr<RowOrderBudget>& budget) {
  const PagedArray<T>& values = dictionary.GetPagedArray<T>();
  std::int64_t least = 0;
  std::int64_t largest = 0;
  RangeOf(dictionary.KeyBound(), [&](std::uint64_t key) { return values.Find(key); }, &least, &largest);
  return RowOrderValues::MakeIntegers(
      column.GetNumRows(), least, largest,
      [&](std::uint64_t begin, std::uint64_t n, std::int64_t* out) {
        FillSpan(
            column, begin, n, least, [&](std::uint64_t id) { return CountOf(*values.At(id)); },
            [&](std::uint64_t id) __attribute__((always_inline)) { __builtin_prefetch(values.At(id)); }, out);
      },
      cap, stop, 0, budget);
}

std::unique_ptr<RowOrderValues> MakeCopy(const Context& context, const Column& column, const Dictionary& dictionary,
                                         const DecimalIntegerForm* form, const float* floats, std::uint64_t cap) {
  const std::uint64_t rows = column.GetNumRows();
  const std::function<bool()> stop = [&context] { return context.IsCanceled(); };
  const std::shared_ptr<RowOrderBudget>& budget = context.GetRowOrderBudget();
  switch (column.GetDataType()) {
    case type_code::kInt64: return MakeCountCopy<std::int64_t>(column, dictionary, cap, stop, budget);
    case type_code::kInterval: return MakeCountCopy<Interval>(column, dictionary, cap, stop, budget);
    case type_code::kDecimal: {
      const std::int64_t* by_key = form->values.get();
      const std::int32_t* narrow = form->narrow.get();
      // The offsets span the forms' range with 0 in it (a key without a
      // value holds 0): from -largest to largest, unless values of one sign
      // take fewer bytes a row, which one pass over the forms finds.
      const auto largest = static_cast<std::int64_t>(form->largest);
      std::int64_t low = -largest;
      std::int64_t high = largest;
      if (RowOrderValues::WidthOf(form->largest) < RowOrderValues::WidthOf(2 * form->largest)) {
        if (narrow != nullptr) {
          RangeOf(form->bound, [&](std::uint64_t key) { return narrow + key; }, &low, &high);
        } else {
          RangeOf(form->bound, [&](std::uint64_t key) { return by_key + key; }, &low, &high);
        }
        low = std::min<std::int64_t>(low, 0);
        high = std::max<std::int64_t>(high, 0);
      }
      return RowOrderValues::MakeIntegers(
          rows, low, high,
          [&](std::uint64_t begin, std::uint64_t n, std::int64_t* out) {
            // The same forms from half the bytes where they fit in 32 bits.
            if (narrow != nullptr) {
              FillSpan(
                  column, begin, n, low, [&](std::uint64_t id) { return std::int64_t{narrow[id]}; },
                  [&](std::uint64_t id) __attribute__((always_inline)) { __builtin_prefetch(narrow + id); }, out);
              return;
            }
            FillSpan(
                column, begin, n, low, [&](std::uint64_t id) { return by_key[id]; },
                [&](std::uint64_t id) __attribute__((always_inline)) { __builtin_prefetch(by_key + id); }, out);
          },
          cap, stop, form->scale, budget);
    }
    default: {
      // Where every value is a float, a copy of floats, filled from the
      // float form: half the bytes read and written.
      if (floats != nullptr) {
        return RowOrderValues::MakeFloats(
            rows,
            [&](std::uint64_t begin, std::uint64_t n, float* out) {
              FillSpan(
                  column, begin, n, 0.0f, [&](std::uint64_t id) { return floats[id]; },
                  [&](std::uint64_t id) __attribute__((always_inline)) { __builtin_prefetch(floats + id); }, out);
            },
            cap, stop, 0, budget);
      }
      const PagedArray<double>& values = dictionary.GetPagedArray<double>();
      return RowOrderValues::MakeDoubles(
          rows,
          [&](std::uint64_t begin, std::uint64_t n, double* out) {
            FillSpan(
                column, begin, n, 0.0, [&](std::uint64_t id) { return *values.At(id); },
                [&](std::uint64_t id) __attribute__((always_inline)) { __builtin_prefetch(values.At(id)); }, out);
          },
          cap, stop, 0, budget);
    }
  }
}

}  // namespace

std::shared_ptr<const RowOrderValues> RowOrderValuesForSum(const Context& context, const Column& column,
                                                           std::uint32_t bytes_per_key) {
  const std::int32_t type = column.GetDataType();
  if (type != type_code::kInt64 && type != type_code::kInterval && type != type_code::kDouble &&
      type != type_code::kDecimal) {
    return nullptr;
  }
  const std::shared_ptr<Dictionary>& dictionary = column.GetDictionary();
  if (dictionary == nullptr || dictionary->Get() == nullptr) return nullptr;
  const RowOrderStamp stamp = column.GetRowOrderStamp();
  const RowOrderSlot& slot = column.GetRowOrderSlot();
  const std::uint64_t rows = column.GetNumRows();
  // Every row's key must lie below the key bound: a null bitmap or node-id
  // array shorter than the rows is read by node id as before.
  if (rows == 0 || column.GetNullBitmap().size() < rows || column.NodeIdSpan().rows < rows) return nullptr;
  try {
    std::shared_ptr<const DecimalIntegerForm> form;
    RowOrderValues::Of of{type == type_code::kDouble ? RowOrderValues::Kind::kDoubles : RowOrderValues::Kind::kIntegers,
                          0};
    if (type == type_code::kDecimal) {
      form = IntegerFormOf(*dictionary);
      if (form == nullptr || !form->exists || form->bound < dictionary->KeyBound() ||
          form->largest > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return nullptr;
      }
      of.tag = form->scale;
    }
    if (g_everywhere.load(std::memory_order_relaxed) == 0 &&
        (rows < kMinCopyRows || dictionary->KeyBound() * bytes_per_key <= kGatherCacheBytes)) {
      return nullptr;
    }
    // A double column whose values are all floats has a copy of floats.
    std::shared_ptr<const DoubleFloatForm> float_form;
    const float* floats = type == type_code::kDouble ? FloatsOf(*dictionary, &float_form) : nullptr;
    if (floats != nullptr) of.kind = RowOrderValues::Kind::kFloats;
    if (std::shared_ptr<const RowOrderValues> kept = slot.Kept(stamp); kept != nullptr && kept->What() == of) {
      return kept;
    }
    const std::uint64_t cap = std::uint64_t{GetRowOrderMaxMB()} << 20;
    if (cap == 0 || context.IsCanceled()) return nullptr;
    return slot.GetOr(stamp, of, [&] { return MakeCopy(context, column, *dictionary, form.get(), floats, cap); });
  } catch (const std::bad_alloc&) {
    // No room for the form or the copy's bookkeeping: the sum gathers.
    return nullptr;
  }
}

ScopedRowOrderEverywhere::ScopedRowOrderEverywhere() noexcept { g_everywhere.fetch_add(1); }
ScopedRowOrderEverywhere::~ScopedRowOrderEverywhere() { g_everywhere.fetch_sub(1); }

}  // namespace qor::zo::engine
