#include "engine/agg/decimal_sums.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>

#include "engine/agg/aggregation_definition.h"
#include "engine/agg/decimal_integer_form.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/parallel.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/value_type.h"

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

// One aggregate: a Decimal Sum (form set) or a Count (of every row when
// ids.base is null).
struct Term {
  Ids ids;
  const std::int64_t* form = nullptr;
  const std::int32_t* narrow = nullptr;  // the form as int32, where it fits
};

// The sum of the form's values at the node ids of the rows of mask (bits of
// a block of 64 rows); the whole block with its next block prefetched
// where next is set.
template <class V, class W>
std::int64_t SumBlock(const V* form, const W* ids, std::uint64_t mask, bool next) {
  std::int64_t sum = 0;
  if (mask == LowBits(kBlock) && next) {
    // The values of a column of many distinct values lie far apart: the
    // next block's are fetched while this one's are added.
    for (std::uint64_t i = 0; i < kBlock; ++i) {
      __builtin_prefetch(&form[ids[i + kBlock]]);
      sum += form[ids[i]];
    }
  } else if (mask == LowBits(kBlock)) {
    for (std::uint64_t i = 0; i < kBlock; ++i) sum += form[ids[i]];
  } else {
    for (; mask != 0; mask &= mask - 1) sum += form[ids[std::countr_zero(mask)]];
  }
  return sum;
}

// The sums and counts of one worker: [slot * terms + term].
struct Partial {
  qor::vector<std::int64_t> sums;
  qor::vector<std::int64_t> counts;
  qor::vector<std::uint8_t> seen;  // per slot, whether a row fell in it
};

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

template <class F>
void ForSetBits(std::uint64_t mask, const F& f) {
  for (; mask != 0; mask &= mask - 1) f(static_cast<std::uint64_t>(std::countr_zero(mask)));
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
        ForSetBits(live, [&](std::uint64_t i) { slots[i] = ((nulls >> i) & 1) != 0 ? null_slot : ids[i]; });
      });
      ForSetBits(live, [&](std::uint64_t i) { partial.seen[slots[i]] = 1; });
    }
    for (std::uint64_t t = 0; t < n; ++t) {
      const Term& term = terms[t];
      const std::uint64_t mask = term.ids.base == nullptr ? live : live & ~term.ids.NullWord(b);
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
        ForSetBits(mask, [&](std::uint64_t i) { partial.sums[slots[i] * n + t] += term.form[ids[i]]; });
      });
    }
  }
}

}  // namespace

std::shared_ptr<NormalRelation> SumDecimalsByIntegerForm(const Context& context, const Relation& input,
                                                         const qor::vector<std::uint16_t>& group_by,
                                                         const AggregationParams& aggregates, std::uint8_t mode,
                                                         std::uint16_t rewritten, bool* logged) {
  try {
    if (input.GetKind() != Relation::kNormal || mode == 1 || rewritten != 0 || group_by.size() > 1 ||
        aggregates.empty()) {
      return nullptr;
    }
    const auto& table = static_cast<const NormalRelation&>(input);
    const std::uint64_t rows = table.GetNumAllocatedRows();
    const qor::allocator<std::uint64_t> alloc(context.GetAllocator());
    qor::vector<Term> terms{qor::allocator<Term>(alloc)};
    qor::vector<std::shared_ptr<const DecimalIntegerForm>> forms{
        qor::allocator<std::shared_ptr<const DecimalIntegerForm>>(alloc)};
    bool sums = false;
    for (const AggregationParam& p : aggregates) {
      Term term;
      const bool count = p.agg_type == agg_type::kCount &&
                         (p.agg_kind == agg_kind::kEveryRow || p.agg_kind == agg_kind::kPlain);
      const bool sum = p.agg_type == agg_type::kSum && p.agg_kind == agg_kind::kPlain &&
                       p.original_type == type_code::kDecimal && input.GetDataType(p.agg_column) == type_code::kDecimal;
      if (!count && !sum) return nullptr;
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
        sums = true;
      }
      terms.push_back(term);
    }
    if (!sums) return nullptr;
    Ids group;
    std::uint64_t null_slot = 0;
    if (!group_by.empty()) {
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
    {
      keys::Layout widths(alloc), offsets(alloc), null_bits(alloc);
      keys::GetGroupingType(context, keys::GetCompressParams(input, group_by, widths, offsets, null_bits),
                            "Aggregation");
    }
    *logged = true;
    if (context.IsCanceled()) return nullptr;

    const ResultBitmap visible = table.GetResultBitmap();
    const std::uint64_t steps = (rows + kChunk - 1) / kChunk;
    const std::uint32_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
    const auto workers = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, steps)));
    qor::vector<Partial> partials(workers, qor::allocator<Partial>(alloc));
    std::atomic<bool> canceled{false};
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint32_t>(0, workers, 1), [&](const auto& range) {
      for (std::uint32_t w = range.begin(); w != range.end(); ++w) {
        Partial& partial = partials[w];
        partial.sums.assign(static_cast<std::size_t>(slots * n), 0);
        partial.counts.assign(static_cast<std::size_t>(slots * n), 0);
        if (!group_by.empty()) partial.seen.assign(static_cast<std::size_t>(slots), 0);
        for (std::uint64_t step = steps * w / workers; step < steps * (w + 1) / workers; ++step) {
          if (canceled.load(std::memory_order_relaxed) || context.IsCanceled()) {
            canceled.store(true, std::memory_order_relaxed);
            return;
          }
          FoldRows(step * kChunk, std::min(rows, (step + 1) * kChunk), visible.get(),
                   group_by.empty() ? nullptr : &group, null_slot, terms, partial);
        }
      }
    });
    if (canceled.load()) return nullptr;
    Partial& total = partials[0];
    for (std::uint32_t w = 1; w < workers; ++w) {
      for (std::size_t i = 0; i < total.sums.size(); ++i) {
        total.sums[i] += partials[w].sums[i];
        total.counts[i] += partials[w].counts[i];
      }
      for (std::size_t s = 0; s < total.seen.size(); ++s) total.seen[s] |= partials[w].seen[s];
    }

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
        if (terms[t].form == nullptr) {
          result->AppendValue<std::int64_t>(c, total.counts[at]);
        } else if (total.counts[at] == 0) {
          result->AppendNull(c);
        } else {
          result->AppendValue<Decimal>(c, FromIntegerForm(total.sums[at], forms[t]->scale));
        }
      }
    }
    if (context.IsCanceled()) return nullptr;
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::SumDecimalsByIntegerForm");
  }
}

}  // namespace qor::zo::engine::agg
