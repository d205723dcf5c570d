#include "engine/agg/integer_sums.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>

#include "engine/agg/aggregation_definition.h"
#include "engine/agg/double_sum_form.h"
#include "engine/agg/field_buckets.h"
#include "engine/base/canonical_total.h"
#include "engine/base/error_codes.h"
#include "engine/base/exact_double_wide.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/parallel.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/exec/row_order_sums.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/leaf_expr.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/decimal_integer_form.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/extended_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/paged_array.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {
namespace {

constexpr std::uint64_t kBlock = 64;
// The rows of a step between two cancellation checks.
constexpr std::uint64_t kChunk = 0x10000;

// A column read: its node ids at their width and its null bits (null:
// none).
struct Ids {
  const void* base = nullptr;
  std::int32_t mode = 0;
  const std::uint64_t* nulls = nullptr;

  std::uint64_t NullWord(std::uint64_t b) const { return nulls == nullptr ? 0 : nulls[b / 64]; }
};

// Asks for the line of slot in a page of T. A null or hidden row's key may
// lie on a page without storage: the address is computed as an integer,
// never formed from a null page.
template <class T>
[[gnu::always_inline]] inline void PrefetchSlot(const T* page, std::uint64_t slot) noexcept {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(page) + slot * sizeof(T)));
}

// A factor of a product: a column's values by node id as int64 at the
// column's scale (an int64 column's values, a Decimal column's integer
// form).
struct Factor {
  Ids ids;
  const std::int64_t* const* pages = nullptr;
  std::uint32_t shift = 0;
  std::uint64_t mask = 0;
  int scale = 0;

  std::int64_t Value(std::uint64_t key) const noexcept { return pages[key >> shift][key & mask]; }
  void Prefetch(std::uint64_t key) const noexcept { PrefetchSlot(pages[key >> shift], key & mask); }
};

struct Partial;

// One aggregate: a Decimal Sum (form set), a double Sum or Sum of squares
// (pages set), a Sum of a computed product of two columns (product set) or
// a Count (of every row when ids.base is null).
struct Term {
  Ids ids;
  const std::int64_t* form = nullptr;
  const std::int32_t* narrow = nullptr;  // the form as int32, where it fits
  // A double column's values by key: page key >> shift, slot key & mask.
  const double* const* pages = nullptr;
  std::uint32_t shift = 0;
  std::uint64_t mask = 0;
  int low = 0;  // every value is a multiple of 2^low
  // An ungrouped Sum whose total 128 bits may not hold (values over many
  // binary orders): its buckets move into a WideFixed.
  bool wide = false;
  // The exponent fields (biased) a non-zero value may have.
  int first_field = 0;
  int last_field = 0;
  // No value is a zero or a subnormal double (normal_floats: float), so
  // that each mantissa's leading bit is set without a test.
  bool normal_doubles = false;
  bool normal_floats = false;
  bool squares = false;
  // A product's factors; an int64 product must stay within int64, as the
  // multiplication raises otherwise. A Count of a product counts the rows
  // where neither factor is null.
  bool product = false;
  bool product_count = false;
  bool int64_product = false;
  Factor left;
  Factor right;

  // The column's values in row order (a Decimal's integer form, or the
  // doubles, as doubles or floats), read instead of form or pages where the
  // column has a copy.
  const RowOrderValues* by_row = nullptr;

  double Value(std::uint64_t key) const noexcept { return pages[key >> shift][key & mask]; }
  __int128 FixedOf(double v) const noexcept { return squares ? FixedPointSquareOf(v, low) : FixedPointOf(v, low); }
  __int128 Fixed(std::uint64_t key) const noexcept { return FixedOf(Value(key)); }
};

// The rows of a term with a row-order copy: f(i) for each row i of mask
// (bits of the block of 64 rows from b), the whole block in one loop.
template <class F>
[[gnu::always_inline]] inline void ForMaskRows(std::uint64_t mask, const F& f) {
  if (mask == LowBits(kBlock)) {
#pragma GCC unroll 4
    for (std::uint64_t i = 0; i < kBlock; ++i) f(i);
  } else {
    for (; mask != 0; mask &= mask - 1) f(static_cast<std::uint64_t>(std::countr_zero(mask)));
  }
}

// Folds the rows of mask of the block from row b of a term read from its
// row-order copy, as FoldRows folds them from the dictionary (slots: the
// rows' group slots, null without groups).
void FoldCopyRows(const Term& term, std::uint64_t t, std::uint64_t n, std::uint64_t b, std::uint64_t mask,
                  const std::uint64_t* slots, Partial& partial);

// Calls add(id) with the node id of each row of mask (bits of a block of
// 64 rows). Over a whole block with next set, prefetch(id) first gets the
// node id of the row's counterpart in the next block: the values of a
// column of many distinct values lie far apart, so the next block's are
// fetched while this one's are added. A prefetch callable must be always
// inlined: GCC finds a function of prefetches alone free of effects and
// drops its calls.
template <class W, class Prefetch, class Add>
[[gnu::always_inline]] inline void ForBlockIds(const W* ids, std::uint64_t mask, bool next, const Prefetch& prefetch,
                                               const Add& add) {
  if (mask == LowBits(kBlock) && next) {
    for (std::uint64_t i = 0; i < kBlock; ++i) {
      prefetch(ids[i + kBlock]);
      add(ids[i]);
    }
  } else if (mask == LowBits(kBlock)) {
    for (std::uint64_t i = 0; i < kBlock; ++i) add(ids[i]);
  } else {
    for (; mask != 0; mask &= mask - 1) add(ids[std::countr_zero(mask)]);
  }
}

// The sum of the form's values at the node ids of the rows of mask.
template <class V, class W>
std::int64_t SumBlock(const V* form, const W* ids, std::uint64_t mask, bool next) {
  std::int64_t sum = 0;
  ForBlockIds(
      ids, mask, next, [&](std::uint64_t id) __attribute__((always_inline)) { __builtin_prefetch(&form[id]); },
      [&](std::uint64_t id) { sum += form[id]; });
  return sum;
}

// The line of a double term's value at a node id, asked for.
[[gnu::always_inline]] inline void PrefetchValue(const Term& term, std::uint64_t id) {
  PrefetchSlot(term.pages[id >> term.shift], id & term.mask);
}

// The sum of the squares of a double term's values at the node ids of the
// rows of mask, as counts of 2^(2 low).
template <class W>
__int128 SumSquaresBlock(const Term& term, const W* ids, std::uint64_t mask, bool next) {
  __int128 sum = 0;
  ForBlockIds(
      ids, mask, next, [&](std::uint64_t id) __attribute__((always_inline)) { PrefetchValue(term, id); },
      [&](std::uint64_t id) { sum += FixedPointSquareOf(term.Value(id), term.low); });
  return sum;
}

template <class W>
void AddBlockToBuckets(const Term& term, const W* ids, std::uint64_t mask, bool next, std::uint64_t* buckets) {
  ForBlockIds(
      ids, mask, next, [&](std::uint64_t id) __attribute__((always_inline)) { PrefetchValue(term, id); },
      [&](std::uint64_t id) { AddToBucket<false>(buckets, term.Value(id)); });
}

// The units of a bucket moved into term t's total: the 128-bit count of
// 2^low (every value of the term is a multiple of it: a shift right is
// exact), or the wide fixed point.
void AddUnits(const Term& term, std::uint64_t t, std::uint64_t units, int exponent, bool minus,
              Partial& partial) noexcept;

// Moves a double term's buckets' sums into its total and clears them.
void FlushBuckets(const Term& term, std::uint64_t t, std::uint64_t* buckets, Partial& partial) noexcept {
  for (std::uint64_t sign = 0; sign < 2; ++sign) {
    for (int field = term.first_field; field <= term.last_field; ++field) {
      std::uint64_t& sum = buckets[sign << 11 | static_cast<std::uint64_t>(field)];
      if (sum == 0) continue;
      AddUnits(term, t, sum, DoubleBucketExponent(field), sign != 0, partial);
      sum = 0;
    }
  }
}

// The same for the float buckets of a term read from a copy of floats.
void FlushFloatBuckets(const Term& term, std::uint64_t t, std::uint64_t* buckets, Partial& partial) noexcept {
  for (std::uint64_t sign = 0; sign < 2; ++sign) {
    for (int field = 0; field < 255; ++field) {
      std::uint64_t& sum = buckets[sign << 8 | static_cast<std::uint64_t>(field)];
      if (sum == 0) continue;
      AddUnits(term, t, sum, FloatBucketExponent(field), sign != 0, partial);
      sum = 0;
    }
  }
}

// Whether value is the magnitude (WideFixed::kLimbs limbs at its grid)
// with a sign.
bool HoldsExactly(double value, const std::uint64_t* magnitude) noexcept {
  std::uint64_t limbs[WideFixed::kLimbs] = {};
  const DoubleParts parts = DoublePartsOf(std::bit_cast<std::uint64_t>(value) & ~(std::uint64_t{1} << 63));
  if (parts.mantissa != 0) WideFixed::AddTo(limbs, parts.mantissa, parts.exponent);
  return std::equal(limbs, limbs + WideFixed::kLimbs, magnitude);
}

// Adds the product of the factors' values at node ids a and b to sum;
// false when sum leaves __int128 or an int64 product leaves int64.
[[gnu::always_inline]] inline bool AddProduct(const Term& term, std::uint64_t a, std::uint64_t b, __int128& sum) {
  const __int128 product = static_cast<__int128>(term.left.Value(a)) * term.right.Value(b);
  const bool fits = !term.int64_product || product == static_cast<std::int64_t>(product);
  return !__builtin_add_overflow(sum, product, &sum) && fits;
}

// The products of the rows of mask added to sum, the next block's values
// fetched meanwhile over a whole block with next set; false as AddProduct.
template <class A, class B>
bool AddProducts(const Term& term, const A* a, const B* b, std::uint64_t mask, bool next, __int128& sum) {
  bool ok = true;
  if (mask == LowBits(kBlock) && next) {
    for (std::uint64_t i = 0; i < kBlock; ++i) {
      term.left.Prefetch(a[i + kBlock]);
      term.right.Prefetch(b[i + kBlock]);
      ok &= AddProduct(term, a[i], b[i], sum);
    }
  } else {
    for (; mask != 0; mask &= mask - 1) {
      const auto i = static_cast<std::uint64_t>(std::countr_zero(mask));
      ok &= AddProduct(term, a[i], b[i], sum);
    }
  }
  return ok;
}

// The sums and counts of one worker: [slot * terms + term].
struct Partial {
  qor::vector<std::int64_t> sums;
  qor::vector<__int128> wides;          // the double terms' sums
  qor::vector<std::int64_t> counts;
  qor::vector<std::uint8_t> seen;  // per slot, whether a row fell in it
  // Ungrouped double Sums: kBuckets per term, and the values they took
  // since their last flush; kFloatBuckets per term, and theirs, for a
  // term read from a copy of floats.
  qor::vector<std::uint64_t> buckets;
  qor::vector<std::uint64_t> pending;
  qor::vector<std::uint64_t> float_buckets;
  qor::vector<std::uint64_t> float_pending;
  qor::vector<WideFixed> fixed;  // per term, the totals of wide terms
  bool failed = false;  // a product term left its range
};

void AddUnits(const Term& term, std::uint64_t t, std::uint64_t units, int exponent, bool minus,
              Partial& partial) noexcept {
  if (term.wide) {
    partial.fixed[t].Add(units, exponent, minus);
    return;
  }
  const int shift = exponent - term.low;
  const __int128 fixed = shift >= 0 ? static_cast<__int128>(units) << shift : static_cast<__int128>(units >> -shift);
  partial.wides[t] += minus ? -fixed : fixed;
}

void FoldCopyRows(const Term& term, std::uint64_t t, std::uint64_t n, std::uint64_t b, std::uint64_t mask,
                  const std::uint64_t* slots, Partial& partial) {
  const RowOrderValues& copy = *term.by_row;
  if (slots == nullptr) partial.counts[t] += std::popcount(mask);
  if (term.pages == nullptr) {
    // A Decimal's integer form: the offsets added in wrapping 64-bit
    // arithmetic, exact since every sum of the rows stays within int64.
    const auto base = static_cast<std::uint64_t>(copy.Base());
    copy.WithOffsets([&](const auto* offsets) {
      const auto* at = offsets + b;
      if (slots == nullptr) {
        std::uint64_t sum = base * static_cast<std::uint64_t>(std::popcount(mask));
        ForMaskRows(mask, [&](std::uint64_t i) { sum += at[i]; });
        partial.sums[t] += static_cast<std::int64_t>(sum);
        return;
      }
      ForMaskRows(mask, [&](std::uint64_t i) {
        const std::uint64_t slot = slots[i] * n + t;
        ++partial.counts[slot];
        partial.sums[slot] += static_cast<std::int64_t>(base + at[i]);
      });
    });
    return;
  }
  // The doubles, or floats widened back to the same doubles.
  copy.WithDoubles([&](const auto* values) {
    const auto* at = values + b;
    if (slots != nullptr) {
      ForMaskRows(mask, [&](std::uint64_t i) {
        const std::uint64_t slot = slots[i] * n + t;
        ++partial.counts[slot];
        partial.wides[slot] += term.FixedOf(static_cast<double>(at[i]));
      });
      return;
    }
    if (term.squares) {
      __int128 sum = 0;
      ForMaskRows(mask, [&](std::uint64_t i) { sum += FixedPointSquareOf(static_cast<double>(at[i]), term.low); });
      partial.wides[t] += sum;
      return;
    }
    // A float's 24-bit mantissa into its own field's bucket, a double's
    // 53-bit one into its.
    constexpr bool kFloats = std::is_same_v<std::remove_cvref_t<decltype(*at)>, float>;
    std::uint64_t* buckets = kFloats ? partial.float_buckets.data() + t * kFloatBuckets
                                     : partial.buckets.data() + t * kBuckets;
    if (kFloats ? term.normal_floats : term.normal_doubles) {
      ForMaskRows(mask, [&](std::uint64_t i) { AddToBucket<true>(buckets, at[i]); });
    } else {
      ForMaskRows(mask, [&](std::uint64_t i) { AddToBucket<false>(buckets, at[i]); });
    }
    std::uint64_t& pending = kFloats ? partial.float_pending[t] : partial.pending[t];
    pending += static_cast<std::uint64_t>(std::popcount(mask));
    if (pending > (kFloats ? kFloatBucketRows : kBucketRows - kBlock)) {
      kFloats ? FlushFloatBuckets(term, t, buckets, partial) : FlushBuckets(term, t, buckets, partial);
      pending = 0;
    }
  });
}

// The node ids of a column of the stored table, where every row has one
// (and a null bit, where the column has nulls).
bool ReadIds(const NormalRelation& table, std::uint16_t c, std::uint64_t rows, Ids* out) {
  const Column* column = table.GetColumn(c);
  if (column == nullptr || column->NodeIdSpan().rows < rows) return false;
  out->base = column->NodeIdSpan().base;
  out->mode = GetCompressMode(table, c);
  if (table.HasNullValue(c)) {
    if (column->GetNullBitmap().size() < rows) return false;
    out->nulls = column->GetNullBitmap().data();
  }
  return true;
}

// The stored table an aggregation reads: the input itself, or the base of
// an extension (its computed columns after the base's) over the same rows.
struct Source {
  const NormalRelation* table = nullptr;
  const ExprRelation* extension = nullptr;  // null: the input is the table
  std::uint16_t table_columns = 0;
};

bool SourceOf(const Relation& input, Source* out) {
  const Relation* table = &input;
  if (input.GetKind() != Relation::kNormal) {
    const auto* extended = dynamic_cast<const ExtendedRelation*>(&input);
    if (extended == nullptr || extended->GetBase()->GetKind() != Relation::kNormal) return false;
    out->extension = dynamic_cast<const ExprRelation*>(extended->GetExtension().get());
    if (out->extension == nullptr || input.GetResultBitmap() != extended->GetBase()->GetResultBitmap()) return false;
    table = extended->GetBase().get();
  }
  out->table = static_cast<const NormalRelation*>(table);
  out->table_columns = table->GetNumColumns();
  return true;
}

// The table columns whose product the input's column c computes, with no
// other operand: false for any other column.
bool ProductColumns(const Source& source, std::uint16_t c, std::uint16_t out[2]) {
  if (source.extension == nullptr || c < source.table_columns) return false;
  const ExprColumn* column = source.extension->GetColumn(static_cast<std::uint16_t>(c - source.table_columns));
  if (column == nullptr || column->Source().get() != source.table) return false;
  const Expression& expression = column->GetExpression();
  constexpr std::int32_t kMultiply = 3;
  if (expression.GetExprType() != ExprType::Composite) return false;
  const auto& composite = expression.As<CompositeExpr>();
  if (composite.GetOpType() != kMultiply || composite.GetNumExprs() != 2) return false;
  for (int i = 0; i < 2; ++i) {
    const Expression& operand = composite.GetExprs()[static_cast<std::size_t>(i)];
    if (operand.GetExprType() != ExprType::Argument) return false;
    const std::uint16_t argument = operand.As<ArgumentExpr>().GetArgId();
    if (argument >= column->Arguments().size()) return false;
    out[i] = column->Arguments()[argument];
    if (out[i] >= source.table_columns) return false;
  }
  return true;
}

// A factor over table column c: an int64 column by its dictionary's pages,
// a Decimal column by its integer form (kept alive in *form); false for
// another type or a column whose rows or keys it does not cover.
bool MakeFactor(const NormalRelation& table, std::uint16_t c, std::uint64_t rows, Factor* factor,
                qor::vector<const std::int64_t*>& pages, std::shared_ptr<const DecimalIntegerForm>* form) {
  const std::shared_ptr<Dictionary> dictionary = table.GetDictionary(c);
  if (!dictionary || !ReadIds(table, c, rows, &factor->ids)) return false;
  switch (table.GetDataType(c)) {
    case type_code::kInt64: {
      // The table's dictionary holds the pages of every key its rows have,
      // in its dense page table unless some lie apart.
      const PagedArray<std::int64_t>& values = dictionary->GetPagedArray<std::int64_t>();
      if (!values.FarPages().empty()) return false;
      for (const auto& page : values.Pages()) pages.push_back(page.data());
      factor->shift = values.Shift();
      factor->mask = values.Mask();
      break;
    }
    case type_code::kDecimal: {
      *form = IntegerFormOf(*dictionary);
      if (!*form || !(*form)->exists || (*form)->bound < dictionary->KeyBound()) return false;
      pages.push_back((*form)->values.get());
      factor->shift = 63;  // every key reads the one page
      factor->mask = ~std::uint64_t{0} >> 1;
      factor->scale = (*form)->scale;
      break;
    }
    default: return false;
  }
  factor->pages = pages.data();
  return true;
}

template <class F>
void ForSetBits(std::uint64_t mask, const F& f) {
  for (; mask != 0; mask &= mask - 1) f(static_cast<std::uint64_t>(std::countr_zero(mask)));
}

// With next set, ask(id) for the node id of every row of the next block
// (ask always inlined, as ForBlockIds's prefetch), so that a grouped
// term's reads of values by node id overlap as the ungrouped blocks' do.
template <class W, class Ask>
[[gnu::always_inline]] inline void AskNextBlock(const W* ids, bool next, const Ask& ask) {
  if (!next) return;
  for (std::uint64_t i = kBlock; i < 2 * kBlock; ++i) ask(ids[i]);
}

// Folds rows [first, end) (whole blocks but at the end) into partial.
void FoldRows(std::uint64_t first, std::uint64_t end, const BaseDynamicBitmap* visible, const Ids* group,
              std::uint64_t null_slot, const qor::vector<Term>& terms, Partial& partial) {
  const std::uint64_t n = terms.size();
  std::uint64_t slots[kBlock];
  for (std::uint64_t b = first; b < end; b += kBlock) {
    const std::uint64_t count = std::min(kBlock, end - b);
    std::uint64_t live = LowBits(count);
    if (visible != nullptr) live &= b < visible->size() ? visible->data()[b / 64] & LowBits(visible->size() - b) : 0;
    if (live == 0) continue;
    if (group != nullptr) {
      const std::uint64_t nulls = group->NullWord(b);
      WithCompressMode(group->mode, [&]<class W>(W) {
        const W* ids = static_cast<const W*>(group->base) + b;
        // A whole block in one straight loop (ForMaskRows).
        ForMaskRows(live, [&](std::uint64_t i) {
          const std::uint64_t slot = ((nulls >> i) & 1) != 0 ? null_slot : ids[i];
          slots[i] = slot;
          partial.seen[slot] = 1;
        });
      });
    }
    for (std::uint64_t t = 0; t < n; ++t) {
      const Term& term = terms[t];
      if (term.product) {
        const std::uint64_t mask = live & ~term.left.ids.NullWord(b) & ~term.right.ids.NullWord(b);
        WithCompressMode(term.left.ids.mode, [&]<class A>(A) {
          WithCompressMode(term.right.ids.mode, [&]<class B>(B) {
            const A* left = static_cast<const A*>(term.left.ids.base) + b;
            const B* right = static_cast<const B*>(term.right.ids.base) + b;
            if (group == nullptr) {
              partial.counts[t] += std::popcount(mask);
              if (term.product_count) return;
              partial.failed |= !AddProducts(term, left, right, mask, b + 2 * kBlock <= end, partial.wides[t]);
              return;
            }
            if (!term.product_count) {
              const bool next = b + 2 * kBlock <= end;
              AskNextBlock(left, next, [&](std::uint64_t id) __attribute__((always_inline)) { term.left.Prefetch(id); });
              AskNextBlock(right, next,
                           [&](std::uint64_t id) __attribute__((always_inline)) { term.right.Prefetch(id); });
            }
            ForSetBits(mask, [&](std::uint64_t i) {
              const std::uint64_t at = slots[i] * n + t;
              ++partial.counts[at];
              if (!term.product_count) partial.failed |= !AddProduct(term, left[i], right[i], partial.wides[at]);
            });
          });
        });
        continue;
      }
      const std::uint64_t mask = term.ids.base == nullptr ? live : live & ~term.ids.NullWord(b);
      if (term.by_row != nullptr) {
        FoldCopyRows(term, t, n, b, mask, group == nullptr ? nullptr : slots, partial);
        continue;
      }
      if (term.pages != nullptr) {
        WithCompressMode(term.ids.mode, [&]<class W>(W) {
          const W* ids = static_cast<const W*>(term.ids.base) + b;
          if (group == nullptr) {
            partial.counts[t] += std::popcount(mask);
            const bool next = b + 2 * kBlock <= end;
            if (term.squares) {
              partial.wides[t] += SumSquaresBlock(term, ids, mask, next);
            } else {
              std::uint64_t* buckets = partial.buckets.data() + t * kBuckets;
              AddBlockToBuckets(term, ids, mask, next, buckets);
              partial.pending[t] += static_cast<std::uint64_t>(std::popcount(mask));
              if (partial.pending[t] > kBucketRows - kBlock) {
                FlushBuckets(term, t, buckets, partial);
                partial.pending[t] = 0;
              }
            }
            return;
          }
          AskNextBlock(ids, b + 2 * kBlock <= end,
                       [&](std::uint64_t id) __attribute__((always_inline)) { PrefetchValue(term, id); });
          ForSetBits(mask, [&](std::uint64_t i) {
            const std::uint64_t at = slots[i] * n + t;
            ++partial.counts[at];
            partial.wides[at] += term.Fixed(ids[i]);
          });
        });
        continue;
      }
      if (group == nullptr) {
        partial.counts[t] += std::popcount(mask);
        if (term.form == nullptr) continue;
        WithCompressMode(term.ids.mode, [&]<class W>(W) {
          const W* ids = static_cast<const W*>(term.ids.base) + b;
          const bool next = b + 2 * kBlock <= end;
          partial.sums[t] += term.narrow != nullptr ? SumBlock(term.narrow, ids, mask, next)
                                                    : SumBlock(term.form, ids, mask, next);
        });
        continue;
      }
      ForSetBits(mask, [&](std::uint64_t i) { ++partial.counts[slots[i] * n + t]; });
      if (term.form == nullptr) continue;
      WithCompressMode(term.ids.mode, [&]<class W>(W) {
        const W* ids = static_cast<const W*>(term.ids.base) + b;
        const bool next = b + 2 * kBlock <= end;
        const auto add = [&](const auto* form) {
          AskNextBlock(ids, next, [&](std::uint64_t id) __attribute__((always_inline)) { PrefetchSlot(form, id); });
          ForSetBits(mask, [&](std::uint64_t i) { partial.sums[slots[i] * n + t] += form[ids[i]]; });
        };
        if (term.narrow != nullptr) {
          add(term.narrow);
        } else {
          add(term.form);
        }
      });
    }
  }
}

// The row-order copy of table column c (of rows rows) that a term reads
// bytes_per_key bytes a key from its dictionary for, where one of what of
// is kept or made (held in copies; for doubles, one of floats too); else
// null.
const RowOrderValues* TakeCopy(const Context& context, const NormalRelation& table, std::uint16_t c,
                               std::uint64_t rows, std::uint32_t bytes_per_key, RowOrderValues::Of of,
                               qor::vector<std::shared_ptr<const RowOrderValues>>& copies) {
  const Column* column = table.GetColumn(c);
  if (column == nullptr || column->GetNumRows() < rows) return nullptr;
  std::shared_ptr<const RowOrderValues> copy = RowOrderValuesForSum(context, *column, bytes_per_key);
  if (copy == nullptr || copy->Rows() < rows) return nullptr;
  if (of.kind == RowOrderValues::Kind::kDoubles ? !copy->HoldsDoubles() || copy->What().tag != of.tag
                                                : !(copy->What() == of)) {
    return nullptr;
  }
  return copies.emplace_back(std::move(copy)).get();
}

// SumsByIntegerForms but for the overflow of a double total, which sets
// *overflow and gives null.
std::shared_ptr<NormalRelation> SumByForms(const Context& context, const Relation& input,
                                           const qor::vector<std::uint16_t>& group_by,
                                           const AggregationParams& aggregates, std::uint8_t mode,
                                           std::uint16_t rewritten, bool split_partials, bool* logged,
                                           bool* overflow) {
  try {
    Source source;
    if (mode == 1 || rewritten != 0 || group_by.size() > 1 || aggregates.empty() || !SourceOf(input, &source)) {
      return nullptr;
    }
    const NormalRelation& table = *source.table;
    const std::uint64_t rows = table.GetNumAllocatedRows();
    const qor::allocator<std::uint64_t> alloc(context.GetAllocator());
    qor::vector<Term> terms{qor::allocator<Term>(alloc)};
    qor::vector<std::shared_ptr<const DecimalIntegerForm>> forms{
        qor::allocator<std::shared_ptr<const DecimalIntegerForm>>(alloc)};
    // The double terms' page tables.
    qor::vector<qor::vector<const double*>> page_tables{qor::allocator<qor::vector<const double*>>(alloc)};
    page_tables.reserve(aggregates.size());
    // The product terms' factors: their page tables and Decimal forms.
    qor::vector<qor::vector<const std::int64_t*>> factor_pages{qor::allocator<qor::vector<const std::int64_t*>>(alloc)};
    factor_pages.reserve(2 * aggregates.size());
    qor::vector<std::shared_ptr<const DecimalIntegerForm>> factor_forms{
        qor::allocator<std::shared_ptr<const DecimalIntegerForm>>(alloc)};
    factor_forms.reserve(2 * aggregates.size());
    // The row-order copies the terms read, held while they are read.
    qor::vector<std::shared_ptr<const RowOrderValues>> copies{qor::allocator<std::shared_ptr<const RowOrderValues>>(alloc)};
    copies.reserve(aggregates.size());
    bool sums = false;
    bool products = false;
    for (const AggregationParam& p : aggregates) {
      Term term;
      std::uint16_t factors[2] = {0, 0};
      const std::int32_t type = input.GetDataType(p.agg_column);
      const bool product_count = p.agg_type == agg_type::kCount && p.agg_kind == agg_kind::kPlain;
      if ((product_count || p.agg_type == agg_type::kSum) && p.agg_kind == agg_kind::kPlain &&
          p.original_type == type && (type == type_code::kInt64 || type == type_code::kDecimal) &&
          ProductColumns(source, p.agg_column, factors)) {
        // The product of two columns, summed row by row, exact: int64 and
        // integer-form factors at scales whose sum a total converts from.
        term.product = true;
        term.product_count = product_count;
        term.int64_product = type == type_code::kInt64;
        Factor* sides[2] = {&term.left, &term.right};
        for (int i = 0; i < 2; ++i) {
          factor_forms.emplace_back();
          if (!MakeFactor(table, factors[i], rows, sides[i], factor_pages.emplace_back(alloc), &factor_forms.back())) {
            return nullptr;
          }
        }
        if (term.left.scale + term.right.scale > 18) return nullptr;
        forms.emplace_back();
        terms.push_back(term);
        sums |= !product_count;
        products = true;
        continue;
      }
      // Every other aggregate reads a column of the table.
      if (p.agg_column >= source.table_columns && !(p.agg_type == agg_type::kCount && p.agg_kind == agg_kind::kEveryRow)) {
        return nullptr;
      }
      const bool count = p.agg_type == agg_type::kCount &&
                         (p.agg_kind == agg_kind::kEveryRow || p.agg_kind == agg_kind::kPlain);
      const bool sum = p.agg_type == agg_type::kSum && p.agg_kind == agg_kind::kPlain &&
                       p.original_type == type_code::kDecimal && input.GetDataType(p.agg_column) == type_code::kDecimal;
      const bool doubles = (p.agg_type == agg_type::kSum || p.agg_type == agg_type::kSumsq) &&
                           p.agg_kind == agg_kind::kPlain && p.original_type == type_code::kDouble &&
                           input.GetDataType(p.agg_column) == type_code::kDouble;
      if (!count && !sum && !doubles) return nullptr;
      if (!(count && p.agg_kind == agg_kind::kEveryRow) && !ReadIds(table, p.agg_column, rows, &term.ids)) {
        return nullptr;
      }
      forms.emplace_back();
      if (sum) {
        const std::shared_ptr<Dictionary> dictionary = table.GetDictionary(p.agg_column);
        if (!dictionary) return nullptr;
        forms.back() = IntegerFormOf(*dictionary);
        const DecimalIntegerForm* form = forms.back().get();
        // Every key of the column's rows lies below the form's bound, and no
        // sum of the rows leaves int64.
        std::uint64_t total = 0;
        if (form == nullptr || !form->exists || form->bound < dictionary->KeyBound() ||
            __builtin_mul_overflow(form->largest, rows, &total) || total > static_cast<std::uint64_t>(INT64_MAX)) {
          return nullptr;
        }
        term.form = form->values.get();
        term.narrow = form->narrow.get();
        term.by_row = TakeCopy(context, table, p.agg_column, rows, term.narrow != nullptr ? 4 : 8,
                               {RowOrderValues::Kind::kIntegers, form->scale}, copies);
        sums = true;
      }
      if (doubles) {
        const std::shared_ptr<Dictionary> dictionary = table.GetDictionary(p.agg_column);
        if (!dictionary) return nullptr;
        term.squares = p.agg_type == agg_type::kSumsq;
        const std::shared_ptr<const DoubleSumForm> form = DoubleSumFormOf(*dictionary);
        // Sums that doubles add exactly in any order are the general road's.
        if (!form || !form->exists || AddsExactlyAsDoubles(*form, rows, term.squares)) return nullptr;
        // A total 128 bits may not hold: an ungrouped Sum's buckets move
        // into the wide fixed point instead.
        if (!FitsFixedPoint(*form, rows, term.squares)) {
          if (term.squares || !group_by.empty()) return nullptr;
          term.wide = true;
        }
        // The form holds while no key is added, and the table's dictionary
        // holds the pages of every key its rows have, in its dense page table
        // unless some lie apart.
        const PagedArray<double>& values = dictionary->GetPagedArray<double>();
        if (!values.FarPages().empty()) return nullptr;
        qor::vector<const double*>& pages = page_tables.emplace_back(qor::allocator<const double*>(alloc));
        for (const auto& page : values.Pages()) pages.push_back(page.data());
        term.pages = pages.data();
        term.shift = values.Shift();
        term.mask = values.Mask();
        term.low = form->low;
        term.first_field = std::max(0, form->low + 1023);
        term.last_field = std::clamp(form->high + 1022, 0, 2046);  // subnormals: field 0
        term.normal_doubles = !form->has_zero && NoValueBelow(*form, -1022);
        term.normal_floats = !form->has_zero && NoValueBelow(*form, -126);
        term.by_row = TakeCopy(context, table, p.agg_column, rows, sizeof(double), {RowOrderValues::Kind::kDoubles, 0},
                               copies);
        sums = true;
      }
      terms.push_back(term);
    }
    if (!sums) return nullptr;
    Ids group;
    std::uint64_t null_slot = 0;
    if (!group_by.empty()) {
      if (group_by[0] >= source.table_columns) return nullptr;
      const std::shared_ptr<Dictionary> dictionary = table.GetDictionary(group_by[0]);
      if (!dictionary || dictionary->KeyBound() > kMaxGroupIds || !ReadIds(table, group_by[0], rows, &group)) {
        return nullptr;
      }
      null_slot = dictionary->KeyBound();
    }
    const std::uint64_t slots = group_by.empty() ? 1 : null_slot + 1;
    const std::uint64_t n = terms.size();

    // The analysis-log entry of the general road's key. From here on a
    // cancel seen, or more groups than the limit, is left to the general
    // road, which raises it where and with the trail it raises it anyway.
    // That road's exact sum of doubles writes the entry itself: with double
    // terms it is written only once this road answers (or raises).
    const auto log = [&] {
      keys::Layout widths(alloc), offsets(alloc), null_bits(alloc);
      keys::GetGroupingType(context, keys::GetCompressParams(input, group_by, widths, offsets, null_bits),
                            "Aggregation");
      *logged = true;
    };
    // Product terms may leave their range, and then the general road
    // answers: their entry waits for the answer too.
    const bool double_terms = !page_tables.empty();
    const bool wide_terms = std::any_of(terms.begin(), terms.end(), [](const Term& term) { return term.wide; });
    const bool log_late = double_terms || products;
    if (!log_late) log();
    if (context.IsCanceled()) return nullptr;

    const ResultBitmap visible = input.GetResultBitmap();
    const std::uint64_t steps = (rows + kChunk - 1) / kChunk;
    const std::uint32_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
    const auto workers = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, steps)));
    qor::vector<Partial> partials(workers, qor::allocator<Partial>(alloc));
    std::atomic<bool> canceled{false};
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint32_t>(0, workers, 1), [&](const auto& range) {
      for (std::uint32_t w = range.begin(); w != range.end(); ++w) {
        Partial& partial = partials[w];
        partial.sums.assign(static_cast<std::size_t>(slots * n), 0);
        partial.wides.assign(static_cast<std::size_t>(slots * n), 0);
        partial.counts.assign(static_cast<std::size_t>(slots * n), 0);
        if (!group_by.empty()) {
          partial.seen.assign(static_cast<std::size_t>(slots), 0);
        } else if (double_terms) {
          partial.buckets.assign(static_cast<std::size_t>(n * kBuckets), 0);
          partial.pending.assign(static_cast<std::size_t>(n), 0);
          partial.float_buckets.assign(static_cast<std::size_t>(n * kFloatBuckets), 0);
          partial.float_pending.assign(static_cast<std::size_t>(n), 0);
          if (wide_terms) partial.fixed.assign(static_cast<std::size_t>(n), WideFixed{});
        }
        for (std::uint64_t step = steps * w / workers; step < steps * (w + 1) / workers; ++step) {
          if (canceled.load(std::memory_order_relaxed) || context.IsCanceled()) {
            canceled.store(true, std::memory_order_relaxed);
            return;
          }
          FoldRows(step * kChunk, std::min(rows, (step + 1) * kChunk), visible.get(),
                   group_by.empty() ? nullptr : &group, null_slot, terms, partial);
        }
        for (std::uint64_t t = 0; t < n && !partial.buckets.empty(); ++t) {
          // Only the plain sums of doubles add into buckets.
          if (terms[t].pages != nullptr && !terms[t].squares) {
            FlushBuckets(terms[t], t, partial.buckets.data() + t * kBuckets, partial);
            FlushFloatBuckets(terms[t], t, partial.float_buckets.data() + t * kFloatBuckets, partial);
          }
        }
      }
    });
    if (canceled.load()) return nullptr;
    Partial& total = partials[0];
    for (std::uint32_t w = 1; w < workers; ++w) {
      total.failed |= partials[w].failed;
      for (std::size_t i = 0; i < total.sums.size(); ++i) {
        total.sums[i] += partials[w].sums[i];
        if (terms[i % n].product) {
          total.failed |= __builtin_add_overflow(total.wides[i], partials[w].wides[i], &total.wides[i]);
        } else {
          total.wides[i] += partials[w].wides[i];
        }
        total.counts[i] += partials[w].counts[i];
      }
      for (std::size_t s = 0; s < total.seen.size(); ++s) total.seen[s] |= partials[w].seen[s];
      for (std::size_t t = 0; t < total.fixed.size(); ++t) total.fixed[t].Merge(partials[w].fixed[t]);
    }

    // A product term that left its range: the general road raises what the
    // multiplication or the total raises.
    if (total.failed) return nullptr;

    // The groups met, in the order of their node ids and the null group
    // last, as the general road enumerates them; without a group-by column
    // the one group.
    qor::vector<std::uint64_t> order(alloc);
    if (group_by.empty()) {
      order.push_back(0);
    } else {
      for (std::uint64_t s = 0; s < slots; ++s) {
        if (total.seen[s] != 0) order.push_back(s);
      }
      if (TooManyAggregationRows(GetMaxAggRows(), order.size())) return nullptr;
    }

    // The result, as the general road's builder writes it; a cancel seen
    // until it is done is the general road's too.
    if (context.IsCanceled()) return nullptr;
    const Definition definition = CreateResultDefinition(context, input, group_by, aggregates, mode);
    auto result = std::make_shared<NormalRelation>(definition, context.GetHeap());
    const std::uint64_t groups = order.size();
    if (!group_by.empty()) WriteGroupColumn(*result, table, group_by[0], order, null_slot);
    const auto first = static_cast<std::uint16_t>(group_by.size());
    for (std::uint64_t t = 0; t < n; ++t) {
      const auto c = static_cast<std::uint16_t>(first + t);
      for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t at = order[g] * n + t;
        const Term& term = terms[t];
        if ((term.form == nullptr && term.pages == nullptr && !term.product) || term.product_count) {
          result->AppendValue<std::int64_t>(c, total.counts[at]);
        } else if (total.counts[at] == 0) {
          result->AppendNull(c);
        } else if (term.product) {
          const __int128 sum = total.wides[at];
          if (!term.int64_product) {
            result->AppendValue<Decimal>(c, FromIntegerForm(sum, term.left.scale + term.right.scale));
          } else if (sum == static_cast<std::int64_t>(sum)) {
            result->AppendValue<std::int64_t>(c, static_cast<std::int64_t>(sum));
          } else {
            return nullptr;  // the general road raises the total's overflow
          }
        } else if (term.pages != nullptr) {
          const int low = term.squares ? 2 * term.low : term.low;
          std::uint64_t magnitude[WideFixed::kLimbs];
          const double value =
              term.wide ? RoundToDouble(magnitude, WideFixed::kLimbs, WideFixed::kGrid,
                                        total.fixed[t].Magnitude(magnitude), overflow)
                        : FixedPointToDouble(total.wides[at], low, overflow);
          const bool exact = term.wide ? HoldsExactly(value, magnitude) : FixedPointOf(value, low) == total.wides[at];
          if (split_partials && mode == 0 && (*overflow || !exact)) {
            // A first phase's partial that one double cannot hold: the
            // general road's exact pass splits it over rows of its group.
            *overflow = false;
            return nullptr;
          }
          if (*overflow) {
            log();
            return nullptr;
          }
          // A zero total is +0.0, whatever zeros were summed.
          result->AppendValue<double>(c, CanonicalTotal(value));
        } else {
          result->AppendValue<Decimal>(c, FromIntegerForm(total.sums[at], forms[t]->scale));
        }
      }
    }
    if (context.IsCanceled()) return nullptr;
    if (log_late) log();
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::SumsByIntegerForms");
  }
}

}  // namespace

std::shared_ptr<NormalRelation> SumsByIntegerForms(const Context& context, const Relation& input,
                                                   const qor::vector<std::uint16_t>& group_by,
                                                   const AggregationParams& aggregates, std::uint8_t mode,
                                                   std::uint16_t rewritten, bool split_partials, bool* logged) {
  bool overflow = false;
  std::shared_ptr<NormalRelation> result =
      SumByForms(context, input, group_by, aggregates, mode, rewritten, split_partials, logged, &overflow);
  if (overflow) {
    // The error of a total is the aggregation's own, as the general road's
    // exact sum raises it.
    try {
      throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error.");
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::agg::Aggregation::operator()");
    }
  }
  return result;
}

}  // namespace qor::zo::engine::agg
