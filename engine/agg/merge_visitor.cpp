/*
 * Merges one aggregate's states for matched groups of two workers. DispatchMerge picks an
 * instantiation from a compile-time table by function, value type and null mode, and its Execute
 * branches on the aggregation kind at run time. Plain words go through Traits::Merge, pair by pair
 * or by way of MergeInPieces; distinct sets go to MergeDistinctSet. On both plain routes a
 * target's null bit must outlast its merge, which reads the bit to learn whether the target word
 * counts.
 */
#include "engine/agg/merge_visitor.h"

#include <array>
#include <type_traits>
#include <utility>

#include "engine/agg/accumulation_traits.h"
#include "engine/agg/pair_merge_loop.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"

namespace qor::zo::engine::agg {

// Both sets are walked in ascending order, and equal values advance both sides. With source {2, 5,
// 9} and target {3, 5}, 2 goes in before 3, 5 is matched, and 9 is left for the tail below.
void MergeDistinctSet(const qor::btree::btree_set& source, qor::btree::btree_set& target) {
  if (source.empty()) return;
  auto s = source.begin();
  const auto s_end = source.end();
  auto d = target.begin();
  while (s != s_end && !target.empty() && d != target.end()) {
    if (*d < *s) {
      ++d;
    } else if (*s < *d) {
      // The insert returns the place of the new value; stepping past it brings d back to the
      // target value just compared, which the next source value must still meet.
      d = target.insert_unique(d, *s);
      ++d;
      ++s;
    } else {
      ++d;
      ++s;
    }
  }
  if (s == s_end) return;
  // What remains of the source is greater than every target value, or the target was empty, so
  // each value goes at the end with the previous insert as its hint.
  d = target.insert_unique(target.end(), *s);
  for (++s; s != s_end; ++s) d = target.insert_unique(d, *s);
}

namespace {

// The pairs of sets or maps merged between two looks at the request's
// cancel: each pair costs as much as its values.
constexpr std::size_t kCheckPairs = 4096;

// Whether the step's merge of two words can never raise.
template <class Traits>
constexpr bool MergeCannotFail() {
  // Tested with if constexpr so that StepType::Merge is only named for valid traits without an
  // ordered set.
  if constexpr (Traits::kValid && !Traits::kOrderedSet) {
    return noexcept(Traits::StepType::Merge(std::uint64_t{}, std::declval<std::uint64_t&>(), false));
  } else {
    return false;
  }
}

}  // namespace

template <class Traits>
void MergeVisitor::Execute(std::uint8_t agg_kind) const {
  try {
    switch (agg_kind) {
      case agg_kind::kPlain:
      case agg_kind::kEveryRow: {
        // A step that cannot fail merges many pairs in pieces on the pool's
        // threads: each pair names a group of its own on either side, so the
        // words never meet. The null bits, whose words groups share, follow
        // on this thread.
        if constexpr (MergeCannotFail<Traits>()) {
          if (MergesInPieces(indices_.size())) {
            MergeInPieces<Traits>();
            break;
          }
        }
        const std::uint64_t* const from_values = from_.values_.data();
        const BaseDynamicBitmap& from_nulls = from_.nulls_;
        std::uint64_t* const to_values = to_.values_.data();
        BaseDynamicBitmap& to_nulls = to_.nulls_;
        for (const IndexForMerge& pair : indices_) {
          if (from_nulls.test(pair.from_)) continue;
          const bool to_null = to_nulls.test(pair.to_);
          const bool merged = Traits::Merge(from_values[pair.from_], to_values[pair.to_], to_null);
          // Cleared after Merge, so a step that throws leaves the target null. An overflow still
          // clears the bit, and the loop goes on to the next pair.
          if (to_null) to_nulls.reset(pair.to_);
          if (!merged) to_.overflow_ = true;
        }
        break;
      }
      case agg_kind::kDistinct:
        for (std::size_t k = 0; k < indices_.size(); ++k) {
          // Looks at k = 0, 4096, 8192 and so on, so a request already cancelled stops before the
          // first pair.
          if (context_ != nullptr && k % kCheckPairs == 0) context_->ThrowIfCanceled();
          const IndexForMerge& pair = indices_[k];
          MergeDistinctSet(from_.distinct_sets_[pair.from_], to_.distinct_sets_[pair.to_]);
        }
        break;
      case agg_kind::kWithinGroup:
        for (std::size_t k = 0; k < indices_.size(); ++k) {
          if (context_ != nullptr && k % kCheckPairs == 0) context_->ThrowIfCanceled();
          const IndexForMerge& pair = indices_[k];
          WithinGroupMap& target = to_.within_group_maps_[pair.to_];
          for (const auto& [key, count] : from_.within_group_maps_[pair.from_]) target[key] += count;
        }
        break;
      default: break;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::MergeVisitor::Execute");
  }
}

template <class Traits>
void MergeVisitor::MergeInPieces() const {
  const std::uint64_t* const from_values = from_.values_.data();
  const BaseDynamicBitmap& from_nulls = from_.nulls_;
  std::uint64_t* const to_values = to_.values_.data();
  BaseDynamicBitmap& to_nulls = to_.nulls_;
  const bool overflow = MergePairsInPieces(indices_, from_nulls, [&](const IndexForMerge& pair) {
    // Negated because Merge returns true on success while the piece loop expects true for a
    // failure. The null bits are only read while pieces run.
    return !Traits::Merge(from_values[pair.from_], to_values[pair.to_], to_nulls.test(pair.to_));
  });
  if (overflow) to_.overflow_ = true;
  // With no null target there is no bit to clear, which saves a second walk over the pairs.
  if (to_nulls.find_first() == BaseDynamicBitmap::npos) return;
  for (const IndexForMerge& pair : indices_) {
    if (!from_nulls.test(pair.from_)) to_nulls.reset(pair.to_);
  }
}

namespace {

using MergeFn = void (*)(const MergeVisitor&);

template <class Traits>
void RunMerge(const MergeVisitor& visitor) {
  visitor.Execute<Traits>(visitor.param_.agg_kind);
}

template <class Func>
constexpr std::array<std::array<MergeFn, 2>, type_code::kNumCodes> MergeRow() {
  // Index 0 holds the std::false_type variant and index 1 the std::true_type one, matching the
  // null_free index in DispatchMerge.
  return MakeValueTypeTable([]<class T>(std::type_identity<T>) {
    return std::array<MergeFn, 2>{&RunMerge<AccumulationTraits<Func, T, std::false_type>>,
                                  &RunMerge<AccumulationTraits<Func, T, std::true_type>>};
  });
}

#define TV_MERGE_ROW(F) MergeRow<F>(),
constexpr std::array<std::array<std::array<MergeFn, 2>, type_code::kNumCodes>, agg_type::kNumFunctions> kMerges = {
    TV_AGG_FUNCTIONS(TV_MERGE_ROW)};
#undef TV_MERGE_ROW

}  // namespace

void DispatchMerge(const MergeVisitor& visitor, std::uint8_t agg_type, std::int32_t value_type, bool null_free) {
  // Must precede the table lookup, which has no bounds check of its own; value_type is signed, so
  // negatives are tested too.
  if (agg_type >= agg_type::kNumFunctions || value_type < 0 || value_type >= type_code::kNumCodes) {
    ThrowInvalidOperator("qor::zo::engine::agg::MergeVisitor::Execute");
  }
  kMerges[agg_type][value_type][null_free ? 1 : 0](visitor);
}

}  // namespace qor::zo::engine::agg
