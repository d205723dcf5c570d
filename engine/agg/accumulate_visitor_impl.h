#pragma once
// The bodies of AccumulateVisitor (see accumulate_visitor.h); included by the
// sources that instantiate the visitors.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/accumulation_traits.h"
#include "engine/base/trail.h"
#include "engine/storage/column.h"
#include "engine/storage/paged_array.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

template <class Relation>
struct RelationSpelling;
template <>
struct RelationSpelling<NormalRelation> {
  static constexpr char kSpelled[] = "qor::zo::engine::NormalRelation";
};

namespace detail {

inline constexpr std::uint64_t kBlockRows = 64;

inline std::uint64_t LowBits(std::uint64_t n) noexcept { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// The value words of node ids through a dictionary's pages: one shift, one
// mask and two loads per id.
template <class T>
class PageReader {
 public:
  explicit PageReader(const Dictionary& dictionary) noexcept
      : pages_(dictionary.GetPagedArray<T>().Pages().data()),
        shift_(dictionary.GetPagedArray<T>().Shift()),
        mask_(dictionary.GetPagedArray<T>().Mask()) {}
  const T& Value(std::uint64_t id) const noexcept { return pages_[id >> shift_].data()[id & mask_]; }
  std::uint64_t Word(std::uint64_t id) const noexcept { return ValueWord<T>(Value(id)); }

 private:
  const typename PagedArray<T>::page_type* pages_;
  std::uint32_t shift_;
  std::uint32_t mask_;
};

// The same for a dictionary whose values all lie in its first page: one load.
template <class T>
class FlatReader {
 public:
  explicit FlatReader(const T* values) noexcept : values_(values) {}
  const T& Value(std::uint64_t id) const noexcept { return values_[id]; }
  std::uint64_t Word(std::uint64_t id) const noexcept { return ValueWord<T>(values_[id]); }

 private:
  const T* values_;
};

// Calls f with the reader that serves dictionary's values.
template <class T, class F>
void WithReader(const Dictionary& dictionary, const F& f) {
  const auto& pages = dictionary.GetPagedArray<T>().Pages();
  bool flat = !pages.empty();
  for (std::size_t p = 1; flat && p < pages.size(); ++p) flat = pages[p].empty();
  if (flat) {
    f(FlatReader<T>(pages[0].data()));
  } else {
    f(PageReader<T>(dictionary));
  }
}

inline void ExecuteDistinct(qor::btree::btree_set& set, std::uint64_t key) {
  try {
    set.insert_unique(key);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::<unnamed>::ExecuteDistinct");
  }
}

[[noreturn]] inline void ThrowBadSelector(const char* name) { ThrowInvalidOperator(name); }

}  // namespace detail

template <class Relation, class Traits>
struct VisitorNames {
  using Func = typename Traits::Function;
  using T = typename Traits::Value;
  static constexpr Literal kPrefix{"qor::zo::engine::agg::AccumulateVisitor<"};
  static constexpr Literal kTraits{", qor::zo::engine::agg::AccumulationTraits<"};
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
      const std::int32_t count_mode = this->relation_->GetCompressMode(this->param_->count_column);
      const auto with_count = [&]<class W>() {
        switch (count_mode) {
          case 0: return ExecuteWithinGroup<W, std::uint8_t>();
          case 1: return ExecuteWithinGroup<W, std::uint16_t>();
          case 2: return ExecuteWithinGroup<W, std::uint32_t>();
          case 3: return ExecuteWithinGroup<W, std::uint64_t>();
          default: detail::ThrowBadSelector(Names::template kName<"ExecuteWithinGroup">);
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
    detail::ThrowBadSelector(Names::template kName<"operator()">);
  } catch (...) {
    RethrowWithTrail(Names::template kName<"operator()">);
  }
}

template <class Relation, class Traits>
template <class W>
void AccumulateVisitor<Relation, Traits>::Execute() const {
  using T = typename Traits::Value;
  using Func = typename Traits::Function;
  constexpr bool kNullFree = Traits::kNullFree;
  try {
    const std::uint8_t kind = this->param_->agg_kind;
    const ScanType scan = this->relation_->GetResultBitmap() ? kRandom : kSequential;
    if (kind > agg_kind::kDistinct) return;
    const std::uint64_t rows = this->num_rows_;
    const std::uint64_t* const groups = this->group_ids_;
    const auto& column = **this->column_;
    GroupStates& states = *this->states_;

    if (kind == agg_kind::kDistinct) {
      detail::WithReader<T>(*this->dictionary_, [&](const auto& pages) {
        W ids_buffer[detail::kBlockRows];
        for (std::uint64_t start = 0; start < rows; start += detail::kBlockRows) {
          const std::uint64_t n = std::min(detail::kBlockRows, rows - start);
          std::uint64_t null_word = 0;
          const auto read = column.template BlockReadNodeID<W>(n, this->row_ids_ + start, scan, ids_buffer,
                                                               kNullFree ? nullptr : &null_word);
          const std::uint64_t nulls =
              kNullFree || read.second == nullptr ? 0 : read.second[0] & detail::LowBits(n);
          for (std::uint64_t i = 0; i < n; ++i) {
            if (!kNullFree && ((nulls >> i) & 1)) continue;
            detail::ExecuteDistinct(states.distinct_sets_[groups[start + i]], pages.Word(read.first[i]));
          }
        }
      });
      return;
    }

    std::uint64_t* const values = states.values_.data();
    std::uint64_t* const null_bits = states.nulls_.data();
    // Rows without a value reach only Count, and only under agg_kind 1.
    // Max, Min and First over strings and decimals keep an address once the
    // group has a value, so the word tells what the null bit would.
    constexpr bool kAddressMarksValue =
        kByAddress<T> && !std::is_same_v<Func, Sum> && !std::is_same_v<Func, Sumsq>;
    const bool take_null_rows = kNullFree || (kind == agg_kind::kEveryRow && std::is_same_v<Func, Count>);

    if constexpr (!Traits::kReadsValues) {
      if (take_null_rows) {
        for (std::uint64_t r = 0; r < rows; ++r) ++values[groups[r]];
        return;
      }
      for (std::uint64_t start = 0; start < rows; start += detail::kBlockRows) {
        const std::uint64_t n = std::min(detail::kBlockRows, rows - start);
        std::uint64_t null_word = 0;
        const auto read = column.template BlockReadNodeID<W>(n, this->row_ids_ + start, scan, nullptr, &null_word);
        std::uint64_t present = ~(read.second == nullptr ? 0 : read.second[0]) & detail::LowBits(n);
        while (present != 0) {
          ++values[groups[start + static_cast<std::uint64_t>(__builtin_ctzll(present))]];
          present &= present - 1;
        }
      }
      return;
    } else {
      bool in_range = true;
      detail::WithReader<T>(*this->dictionary_, [&](const auto& pages) {
        W ids_buffer[detail::kBlockRows];
        for (std::uint64_t start = 0; start < rows; start += detail::kBlockRows) {
          const std::uint64_t n = std::min(detail::kBlockRows, rows - start);
          std::uint64_t null_word = 0;
          const auto read = column.template BlockReadNodeID<W>(n, this->row_ids_ + start, scan, ids_buffer,
                                                               kNullFree ? nullptr : &null_word);
          const W* const ids = read.first;
          const std::uint64_t* const block_groups = groups + start;
          bool block_in_range = true;
          const auto fold = [&](std::uint64_t i) {
            const std::uint64_t g = block_groups[i];
            const std::uint64_t v = pages.Word(ids[i]);
            if constexpr (kAddressMarksValue) {
              // The group has a value exactly when its word holds an address.
              const bool first = values[g] == 0;
              Traits::Accumulate(v, values[g], first);
              if (first) null_bits[g >> 6] &= ~(std::uint64_t{1} << (g & 63));
            } else if constexpr (Traits::kMayStartNull) {
              const std::uint64_t mask = std::uint64_t{1} << (g & 63);
              std::uint64_t& word = null_bits[g >> 6];
              block_in_range &= Traits::Accumulate(v, values[g], (word & mask) != 0);
              word &= ~mask;
            } else {
              block_in_range &= Traits::Accumulate(v, values[g], false);
            }
          };
          if (kNullFree) {
            for (std::uint64_t i = 0; i < n; ++i) fold(i);
          } else {
            std::uint64_t present = ~(read.second == nullptr ? 0 : read.second[0]) & detail::LowBits(n);
            while (present != 0) {
              fold(static_cast<std::uint64_t>(__builtin_ctzll(present)));
              present &= present - 1;
            }
          }
          in_range &= block_in_range;
        }
      });
      if (!in_range) states.overflow_ = true;
    }
  } catch (...) {
    RethrowWithTrail(VisitorNames<Relation, Traits>::template kName<"Execute">);
  }
}

template <class Relation, class Traits>
template <class W, class OW>
void AccumulateVisitor<Relation, Traits>::ExecuteWithinGroup() const {
  using T = typename Traits::Value;
  constexpr bool kNullFree = Traits::kNullFree;
  try {
    if (this->param_->agg_kind != agg_kind::kWithinGroup) return;
    const std::uint16_t count_id = this->param_->count_column;
    if (count_id >= this->relation_->GetNumColumns() ||
        this->relation_->GetDataType(count_id) != type_code::kInt64) {
      ThrowInvalidOperator("qor::zo::engine::agg::AccumulateVisitor::ExecuteWithinGroup");
    }
    const ScanType scan = this->relation_->GetResultBitmap() ? kRandom : kSequential;
    const auto& column = **this->column_;
    const auto* count_column = this->relation_->GetColumn(count_id);
    const std::shared_ptr<Dictionary> count_dictionary = count_column->GetDictionary();
    const detail::PageReader<T> pages(*this->dictionary_);
    const detail::PageReader<std::int64_t> counts(*count_dictionary);
    auto& maps = this->states_->within_group_maps_;
    W ids_buffer[detail::kBlockRows];
    OW count_buffer[detail::kBlockRows];
    for (std::uint64_t start = 0; start < this->num_rows_; start += detail::kBlockRows) {
      const std::uint64_t n = std::min(detail::kBlockRows, this->num_rows_ - start);
      std::uint64_t null_word = 0;
      const auto read = column.template BlockReadNodeID<W>(n, this->row_ids_ + start, scan, ids_buffer,
                                                           kNullFree ? nullptr : &null_word);
      const auto count_read =
          count_column->template BlockReadNodeID<OW>(n, this->row_ids_ + start, scan, count_buffer, nullptr);
      const std::uint64_t nulls = kNullFree || read.second == nullptr ? 0 : read.second[0] & detail::LowBits(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        if (!kNullFree && ((nulls >> i) & 1)) continue;
        maps[this->group_ids_[start + i]][pages.Word(read.first[i])] +=
            static_cast<std::uint64_t>(counts.Value(count_read.first[i]));
      }
    }
  } catch (...) {
    RethrowWithTrail(VisitorNames<Relation, Traits>::template kName<"ExecuteWithinGroup">);
  }
}

// Every visitor of one function over one relation kind, for an explicit
// instantiation in a source of its own.
#define TV_ACCUMULATE_VISITOR_INSTANCE(R, F, T)                                                   \
  template class AccumulateVisitor<R, AccumulationTraits<F, T, std::false_type>>;                 \
  template class AccumulateVisitor<R, AccumulationTraits<F, T, std::true_type>>;
#define TV_ACCUMULATE_VISITOR_EXTERN(R, F, T)                                                     \
  extern template class AccumulateVisitor<R, AccumulationTraits<F, T, std::false_type>>;          \
  extern template class AccumulateVisitor<R, AccumulationTraits<F, T, std::true_type>>;

}  // namespace qor::zo::engine::agg
