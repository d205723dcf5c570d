/*
 * Folds the rows of one column into per-group aggregate states. operator() picks the integer width
 * of the column's node ids from its compress mode, and for ordered-set functions also that of the
 * count column, then runs Execute or ExecuteWithinGroup. Except for a plain row count, these walk
 * the rows in blocks through ForEachBlock and ForEachPresent. Node ids become value words through
 * a dictionary page reader, and the group id of each row selects the entry to update in the shared
 * GroupStates.
 */
#pragma once
// The bodies of AccumulateVisitor (see accumulate_visitor.h); included by the
// sources that instantiate the visitors.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/accumulation_traits.h"
#include "engine/agg/value_readers.h"
#include "engine/base/trail.h"
#include "engine/storage/column.h"
#include "engine/storage/paged_array.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

// Maps a relation type to the text that stands for it in error trails. The primary template has no
// definition, so a relation without a specialization fails to compile once its name is needed.
template <class Relation>
struct RelationSpelling;
template <>
struct RelationSpelling<NormalRelation> {
  static constexpr char kSpelled[] = "qor::zo::engine::NormalRelation";
};
template <>
struct RelationSpelling<NestedRelation> {
  static constexpr char kSpelled[] = "qor::zo::engine::NestedRelation";
};
// The spelled name differs from the C++ type here: trails say ExprRelation, not
// ExprRelationAccess.
template <>
struct RelationSpelling<ExprRelationAccess> {
  static constexpr char kSpelled[] = "qor::zo::engine::ExprRelation";
};
template <>
struct RelationSpelling<JoinedRelation> {
  static constexpr char kSpelled[] = "qor::zo::engine::JoinedRelation";
};

namespace detail {

// Calls block(start, n, ids, present) for each block of up to 64 of the
// rows: ids the block's node ids (null unless read_ids), present the mask of
// its rows that hold a value (all n rows when kNullFree: no null bits read).
template <class W, bool kNullFree, class Column, class Block>
void ForEachBlock(const Column& column, const std::uint64_t* row_ids, std::uint64_t rows, ScanType scan,
                  bool read_ids, const Block& block) {
  // Reused for each block, so the ids handed to block must not be kept past that call.
  W buffer[kBlockRows];
  for (std::uint64_t start = 0; start < rows; start += kBlockRows) {
    // With 130 rows the blocks hold 64, 64 and 2 rows; a single 64-bit word is therefore enough
    // for the null bits of a block.
    const std::uint64_t n = std::min(kBlockRows, rows - start);
    std::uint64_t null_word = 0;
    const auto read = column.template BlockReadNodeID<W>(n, row_ids + start, scan, read_ids ? buffer : nullptr,
                                                         kNullFree ? nullptr : &null_word);
    // A null second pointer counts as a block without nulls. LowBits cuts off the bits past n:
    // with n = 3 and nulls 010, present becomes 101.
    const std::uint64_t nulls = kNullFree || read.second == nullptr ? 0 : read.second[0];
    block(start, n, read.first, ~nulls & LowBits(n));
  }
}

// Calls f(i) for each row i below n whose bit is set in present, ascending.
template <bool kNullFree, class F>
void ForEachPresent(std::uint64_t n, std::uint64_t present, const F& f) {
  // present is not consulted in this case; f runs for all n rows.
  if (kNullFree) {
    for (std::uint64_t i = 0; i < n; ++i) f(i);
    return;
  }
  while (present != 0) {
    // Takes the lowest set bit, which the next line clears: 10110 visits rows 1, 2 and 4. The loop
    // condition also keeps zero away from __builtin_ctzll, whose result is undefined for it.
    f(static_cast<std::uint64_t>(__builtin_ctzll(present)));
    present &= present - 1;
  }
}

// Adds key to one group's distinct set; a key that is already present leaves the set unchanged.
inline void ExecuteDistinct(qor::btree::btree_set& set, std::uint64_t key) {
  try {
    set.insert_unique(key);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::<unnamed>::ExecuteDistinct");
  }
}

// Raised inside a routine, whose handler appends its name.
[[noreturn]] inline void ThrowInvalidOperator() { throw Exception("invalid aggregation operator for this type."); }

}  // namespace detail

template <class Relation, class Traits>
struct VisitorNames {
  using Func = typename Traits::Function;
  using T = typename Traits::Value;
  static constexpr Literal kPrefix{"qor::zo::engine::agg::AccumulateVisitor<"};
  static constexpr Literal kTraits{", qor::zo::engine::agg::AccumulationTraits<"};
  // Joined at compile time, so a catch handler only passes on a pointer to constant text. For
  // kMember "Execute" and a null-free traits type the text ends in 1>>>::Execute.
  template <Literal kMember>
  static constexpr const char* kName =
      kJoinedName<kPrefix, kSpellingOf<RelationSpelling<Relation>>, kTraits, kSpellingOf<Func>, ", ",
                  kSpellingOf<ValueTraits<T>>, ", std::integral_constant<bool, ", kBoolDigit<Traits::kNullFree>,
                  ">>>::", kMember>;
};

template <class Relation, class Traits>
void AccumulateVisitor<Relation, Traits>::operator()() const {
  using Names = VisitorNames<Relation, Traits>;
  try {
    if constexpr (Traits::kOrderedSet) {
      // Only records of agg_kind 3 hold the maps; the count column must be
      // a column of 64-bit integers.
      if (this->param_->agg_kind != agg_kind::kWithinGroup) return;
      const std::uint16_t count_id = this->param_->count_column;
      // The range test has to come first: it keeps GetDataType from being asked about a column
      // that does not exist.
      if (count_id >= this->relation_->GetNumColumns() ||
          this->relation_->GetDataType(count_id) != type_code::kInt64) {
        detail::ThrowInvalidOperator();
      }
      const std::int32_t count_mode = this->relation_->GetCompressMode(this->param_->count_column);
      // Second half of a two-way dispatch: the switch below fixes W from the value column's mode,
      // this one OW from the count column's. Modes 1 and 2, for example, run ExecuteWithinGroup
      // with 16-bit value ids and 32-bit count ids.
      const auto with_count = [&]<class W>() {
        switch (count_mode) {
          case 0: return ExecuteWithinGroup<W, std::uint8_t>();
          case 1: return ExecuteWithinGroup<W, std::uint16_t>();
          case 2: return ExecuteWithinGroup<W, std::uint32_t>();
          case 3: return ExecuteWithinGroup<W, std::uint64_t>();
          default: detail::ThrowInvalidOperator();
        }
      };
      switch (this->compress_mode_) {
        case 0: return with_count.template operator()<std::uint8_t>();
        case 1: return with_count.template operator()<std::uint16_t>();
        case 2: return with_count.template operator()<std::uint32_t>();
        case 3: return with_count.template operator()<std::uint64_t>();
        default: break;
      }
    } else {
      switch (this->compress_mode_) {
        case 0: return Execute<std::uint8_t>();
        case 1: return Execute<std::uint16_t>();
        case 2: return Execute<std::uint32_t>();
        case 3: return Execute<std::uint64_t>();
        default: break;
      }
    }
    // Reached only when the compress mode is none of 0 to 3. Throwing inside the try lets the
    // handler add the operator() name.
    detail::ThrowInvalidOperator();
  } catch (...) {
    RethrowWithTrail(Names::template kName<"operator()">);
  }
}

template <class Relation, class Traits>
template <class W>
void AccumulateVisitor<Relation, Traits>::Execute() const {
  using T = typename Traits::Value;
  constexpr bool kNullFree = Traits::kNullFree;
  try {
    const std::uint8_t kind = this->param_->agg_kind;
    const ScanType scan = this->relation_->GetResultBitmap() ? kRandom : kSequential;
    if (kind > agg_kind::kDistinct) return;
    const std::uint64_t rows = this->num_rows_;
    const std::uint64_t* const groups = this->group_ids_;
    const auto& column = **this->column_;
    GroupStates& states = *this->states_;

    // DISTINCT only collects value words per group and does not call Traits::Accumulate, so this
    // branch does not test whether the function is defined for T.
    if (kind == agg_kind::kDistinct) {
      // Without marks nothing holds: every row inserts.
      const DistinctSeen::Marks marks =
          this->distinct_seen_ != nullptr ? this->distinct_seen_->marks() : DistinctSeen::Marks{};
      detail::WithReader<T>(*this->dictionary_, [&](const auto& pages) {
        detail::ForEachBlock<W, kNullFree>(
            column, this->row_ids_, rows, scan, true,
            [&, marks](std::uint64_t start, std::uint64_t n, const W* ids, std::uint64_t present) {
              const std::uint64_t* const block_groups = groups + start;
              detail::ForEachPresent<kNullFree>(n, present, [&, marks](std::uint64_t i) {
                const std::uint64_t g = block_groups[i];
                const std::uint64_t id = ids[i];
                // An id already marked for this group needs neither the dictionary read nor the
                // set insert.
                if (marks.Holds(g, id)) return;
                detail::ExecuteDistinct(states.distinct_sets_[g], pages.Word(id));
                // Marked only after the insert has returned, so an insert that throws does not
                // leave a mark for a key the set lacks.
                marks.Mark(g, id);
              });
            });
      });
      return;
    }

    std::uint64_t* const values = states.values_.data();
    std::uint64_t* const null_bits = states.nulls_.data();
    // Rows without a value reach only Count, and only under agg_kind 1.

    if constexpr (!Traits::kReadsValues) {
      // No row has to be tested for null here, so the column is not read at all: group ids 0, 2, 0
      // add 2 to values[0] and 1 to values[2].
      if (kNullFree || kind == agg_kind::kEveryRow) {
        for (std::uint64_t r = 0; r < rows; ++r) ++values[groups[r]];
        return;
      }
      detail::ForEachBlock<W, kNullFree>(column, this->row_ids_, rows, scan, false,
                                         [&](std::uint64_t start, std::uint64_t n, const W*, std::uint64_t present) {
                                           detail::ForEachPresent<kNullFree>(
                                               n, present, [&](std::uint64_t i) { ++values[groups[start + i]]; });
                                         });
      return;
    } else {
      bool in_range = true;
      detail::WithReader<T>(*this->dictionary_, [&](const auto& pages) {
        detail::ForEachBlock<W, kNullFree>(
            column, this->row_ids_, rows, scan, true,
            [&](std::uint64_t start, std::uint64_t n, const W* ids, std::uint64_t present) {
              const std::uint64_t* const block_groups = groups + start;
              bool block_in_range = true;
              detail::ForEachPresent<kNullFree>(n, present, [&](std::uint64_t i) {
                const std::uint64_t g = block_groups[i];
                // The &= does not short-circuit, so the rows after an overflowing one are still
                // folded. For a function not defined for T the throw comes from here, at the first
                // row with a value; without such a row nothing is raised.
                block_in_range &= AccumulateIntoGroup<Traits>(pages.Word(ids[i]), g, values, null_bits);
              });
              in_range &= block_in_range;
            });
      });
      // Set on failure and not cleared otherwise, so an overflow already recorded in these states
      // survives a later run that stays in range.
      if (!in_range) states.overflow_ = true;
    }
  } catch (...) {
    RethrowWithTrail(VisitorNames<Relation, Traits>::template kName<"Execute">);
  }
}

// Collects, for each group, a map from value word to the sum of the count column, in place of a
// single state word. W is the id width of the value column, OW that of the count column.
template <class Relation, class Traits>
template <class W, class OW>
void AccumulateVisitor<Relation, Traits>::ExecuteWithinGroup() const {
  using T = typename Traits::Value;
  constexpr bool kNullFree = Traits::kNullFree;
  try {
    const std::uint16_t count_id = this->param_->count_column;
    const ScanType scan = this->relation_->GetResultBitmap() ? kRandom : kSequential;
    const auto& column = **this->column_;
    const auto* count_column = this->relation_->GetColumn(count_id);
    // Holding the shared_ptr keeps the count dictionary alive while counts reads from it; it is
    // declared first and so released last.
    const std::shared_ptr<Dictionary> count_dictionary = this->relation_->GetDictionary(count_id);
    const detail::PageReader<T> pages(*this->dictionary_);
    const detail::PageReader<std::int64_t> counts(*count_dictionary);
    auto& maps = this->states_->within_group_maps_;
    OW count_buffer[kBlockRows];
    detail::ForEachBlock<W, kNullFree>(
        column, this->row_ids_, this->num_rows_, scan, true,
        [&](std::uint64_t start, std::uint64_t n, const W* ids, std::uint64_t present) {
          // Reads the same n rows from the same start as the value block, so index i names one row
          // in both ids and count_ids.
          const OW* const count_ids =
              count_column->template BlockReadNodeID<OW>(n, this->row_ids_ + start, scan, count_buffer, nullptr)
                  .first;
          detail::ForEachPresent<kNullFree>(n, present, [&](std::uint64_t i) {
            // Two rows of one group with the same value word and counts 3 and 4 together add 7 to
            // that entry.
            maps[this->group_ids_[start + i]][pages.Word(ids[i])] +=
                static_cast<std::uint64_t>(counts.Value(count_ids[i]));
          });
        });
  } catch (...) {
    RethrowWithTrail(VisitorNames<Relation, Traits>::template kName<"ExecuteWithinGroup">);
  }
}

// Every visitor of one function over one relation kind, for an explicit
// instantiation in a source of its own.
#define TV_ACCUMULATE_VISITOR_INSTANCE(R, F, T)                                                   \
  template class AccumulateVisitor<R, AccumulationTraits<F, T, std::false_type>>;                 \
  template class AccumulateVisitor<R, AccumulationTraits<F, T, std::true_type>>;
// Keeps the including source from instantiating these visitors implicitly. Some linked source must
// then use TV_ACCUMULATE_VISITOR_INSTANCE with the same arguments, or the members stay undefined
// at link time.
#define TV_ACCUMULATE_VISITOR_EXTERN(R, F, T)                                                     \
  extern template class AccumulateVisitor<R, AccumulationTraits<F, T, std::false_type>>;          \
  extern template class AccumulateVisitor<R, AccumulationTraits<F, T, std::true_type>>;

}  // namespace qor::zo::engine::agg
