#include "engine/join/dim_to_fact_nid.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/dictionary_key_slots.h"
#include "engine/storage/relation_dispatch.h"
#include "engine/storage/typed_dictionary.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::join {
namespace impl {
namespace {

constexpr int kTypeMismatch = static_cast<int>(0x80003207u);

template <class T>
constexpr bool kNumeric = std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, Decimal>;
template <class F, class D>
constexpr bool kComparable = std::is_same_v<F, D> || (kNumeric<F> && kNumeric<D>);

[[noreturn]] void RefusePair() {
  try {
    throw Exception(kTypeMismatch, "invalid join expression(type mismatch).");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::impl::<unnamed>::Equals");
  }
}

template <class T>
bool IsNaN(const T& value) noexcept {
  if constexpr (std::is_same_v<T, double>) {
    return std::isnan(value);
  } else {
    (void)value;
    return false;
  }
}

template <class T>
int Order(const T& a, const T& b) noexcept {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

// A double against a decimal (no NaN): an infinity below (minus) or above
// (plus) every decimal, a finite double through its 16-digit decimal.
int DoubleAgainstDecimal(double d, const Decimal& m) {
  const std::partial_ordering c = OrderedDecimal(d) <=> m;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The three-way comparison of a fact value with a dimension value of a
// comparable pair, neither a NaN.
template <class F, class D>
int Compare(const F& f, const D& d) {
  if constexpr (std::is_same_v<F, D>) {
    if constexpr (std::is_same_v<F, String>) {
      const int c = f.compare(d);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
      return Order(f, d);
    }
  } else if constexpr (std::is_same_v<F, Decimal>) {
    if constexpr (std::is_same_v<D, double>) {
      return -DoubleAgainstDecimal(d, f);
    } else {
      return Order(f, Decimal(d));
    }
  } else if constexpr (std::is_same_v<D, Decimal>) {
    if constexpr (std::is_same_v<F, double>) {
      return DoubleAgainstDecimal(f, d);
    } else {
      return Order(Decimal(f), d);
    }
  } else {
    return Order(static_cast<double>(f), static_cast<double>(d));
  }
}

// The pairs whose comparison converts the fact value into a wider domain,
// where neighbouring fact values may meet one dimension value.
template <class F, class D>
constexpr bool kFactConverted = (std::is_same_v<F, std::int64_t> && std::is_same_v<D, double>) ||
                                (std::is_same_v<F, double> && std::is_same_v<D, Decimal>);

// A dimension value in the fact's own type, where one equals it there: an
// integral double within range as that integer, a decimal as its nearest
// double.
template <class F, class D>
std::optional<F> InFactType(const D& d) {
  if constexpr (std::is_same_v<F, std::int64_t>) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= -kTwo63 && d < kTwo63 && std::trunc(d) == d) return static_cast<std::int64_t>(d);
    return std::nullopt;
  } else {
    return d.ToDouble();
  }
}

// The walk of two value indexes of one type from the dimension position d
// (and the fact position f at or before its value) up to d_end, each step
// one position move and one comparison of values of the type, with no
// iterator object between. Slot maps a dimension key to its slot of
// translated.
template <class T, class Slot>
void WalkRange(const btree::btree_map<T>& f_index, btree::position f, btree::position d, btree::position d_end,
               std::uint64_t* translated, const Slot& slot) {
  using Index = btree::btree_map<T>;
  const btree::position f_end = f_index.end();
  while (f != f_end && d != d_end) {
    const T& fv = *Index::value_at(f);
    const T& dv = *Index::value_at(d);
    // A NaN equals nothing: the side holding it moves on.
    if (IsNaN(fv)) {
      btree::btree_base::Next(f);
      continue;
    }
    if (IsNaN(dv)) {
      btree::btree_base::Next(d);
      continue;
    }
    const int c = Compare(fv, dv);
    if (c == 0) {
      // Only the dimension moves on: a later dimension value may equal the
      // same fact value.
      translated[slot(btree::btree_base::at(d).key)] = btree::btree_base::at(f).key;
      btree::btree_base::Next(d);
    } else if (c < 0) {
      btree::btree_base::Next(f);
    } else {
      btree::btree_base::Next(d);
    }
  }
}

// Dimension dictionaries of fewer entries are walked on the calling thread.
constexpr std::uint64_t kParallelWalkEntries = 16384;

// Two dictionaries of one value type: one walk over their value indexes, or,
// for a large dimension of a type without NaN, one walk per value range on
// every thread. The ranges are cut at dimension values sampled at evenly
// spaced keys (entries, where the keys are sparse), so each range walks
// both indexes from the lower bound of its first value to that of the next
// range's, and writes only the entries of its own dimension values.
template <class T, class Slot>
void WalkIndexes(const Context& context, const Dictionary& fact, const Dictionary& dimension,
                 DimToFactNodeIds& out, const Slot& slot) {
  using Index = btree::btree_map<T>;
  const Index* f_index = static_cast<const Dictionary::Typed<T>*>(fact.Get())->Index();
  const Index* d_index = static_cast<const Dictionary::Typed<T>*>(dimension.Get())->Index();
  if (f_index == nullptr || d_index == nullptr) return;
  std::uint64_t* const translated = out.fact.data();
  const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
  const std::uint64_t keys = dimension.KeyBound();
  if (std::is_same_v<T, double> || threads < 2 || d_index->size() < kParallelWalkEntries) {
    WalkRange(*f_index, f_index->begin(), d_index->begin(), d_index->end(), translated, slot);
    return;
  }
  const std::uint64_t parts = threads * 4;
  qor::vector<T> cuts;
  cuts.reserve(static_cast<std::size_t>(parts));
  const std::uint64_t slots = out.slots.Count();
  for (std::uint64_t j = 1; j < parts; ++j) {
    const std::uint64_t at = slots * j / parts;
    const std::uint64_t key = out.slots.Sparse() ? out.slots.Keys()[at] : keys * j / parts;
    if (const T* value = dimension.ValueAt<T>(key); value != nullptr) cuts.push_back(*value);
  }
  const LessThan less;
  std::sort(cuts.begin(), cuts.end(), [&](const T& a, const T& b) { return less(&a, &b); });
  cuts.erase(std::unique(cuts.begin(), cuts.end(), [&](const T& a, const T& b) { return !less(&a, &b); }), cuts.end());
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, cuts.size() + 1, 1), [&](const auto& range) {
    for (std::size_t j = range.begin(); j != range.end(); ++j) {
      const btree::position d = j == 0 ? d_index->begin() : d_index->LowerBound(&cuts[j - 1]);
      const btree::position d_end = j == cuts.size() ? d_index->end() : d_index->LowerBound(&cuts[j]);
      const btree::position f = j == 0 ? f_index->begin() : f_index->LowerBound(&cuts[j - 1]);
      WalkRange(*f_index, f, d, d_end, translated, slot);
    }
  });
}

template <class F, class D, class Slot>
void Walk(const Context& context, const Dictionary& fact, const Dictionary& dimension, DimToFactNodeIds& ids,
          const Slot& slot) {
  try {
    if constexpr (std::is_same_v<F, D>) {
      WalkIndexes<F>(context, fact, dimension, ids, slot);
      return;
    }
    DictionaryIterator f = fact.Begin();
    const DictionaryIterator f_end = fact.End();
    DictionaryIterator d = dimension.Begin();
    const DictionaryIterator d_end = dimension.End();
    if (!(f != f_end) || !(d != d_end)) return;
    std::uint64_t* const out = ids.fact.data();
    if constexpr (!kComparable<F, D>) {
      RefusePair();
    } else {
      while (f != f_end && d != d_end) {
        const F& fv = *static_cast<const F*>(f.GetValue());
        const D& dv = *static_cast<const D*>(d.GetValue());
        // A NaN equals nothing: the side holding it moves on, wherever
        // the dictionary keeps it.
        if (IsNaN(fv)) {
          ++f;
          continue;
        }
        if (IsNaN(dv)) {
          ++d;
          continue;
        }
        const int c = Compare(fv, dv);
        if (c == 0) {
          if constexpr (kFactConverted<F, D>) {
            // Several neighbouring fact values may meet this dimension
            // value once converted, and no later dimension value can meet
            // them: the one equal in the fact's own type wins, else the
            // first.
            // The value in the fact's type is made only for a second one.
            std::uint64_t pair = *f.GetKey();
            std::optional<F> exact;
            bool several = false;
            for (++f; f != f_end; ++f) {
              const F& next = *static_cast<const F*>(f.GetValue());
              if (IsNaN(next)) continue;
              if (Compare(next, dv) != 0) break;
              if (!several) {
                several = true;
                exact = InFactType<F>(dv);
              }
              if (exact && next == *exact) pair = *f.GetKey();
            }
            out[slot(*d.GetKey())] = pair;
          } else {
            // Only the dimension moves on: a later dimension value may
            // equal the same fact value.
            out[slot(*d.GetKey())] = *f.GetKey();
          }
          ++d;
        } else if (c < 0) {
          ++f;
        } else {
          ++d;
        }
      }
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::impl::<unnamed>::CreateDimToFactNodeId");
  }
}

}  // namespace
}  // namespace impl

void CreateDimToFactNodeId(const Context& context, const Dictionary& fact, const Dictionary& dimension,
                           DimToFactNodeIds& dim_to_fact_nid) {
  try {
    KeySlots& slots = dim_to_fact_nid.slots;
    BuildKeySlots(dimension, slots);
    dim_to_fact_nid.fact.clear();
    dim_to_fact_nid.fact.resize(static_cast<std::size_t>(slots.Count()), kNoFactNodeId);
    const auto walk = [&](const auto& slot) {
      VisitValueType(fact.GetValueType(), [&]<class F>(std::type_identity<F>) {
        VisitValueType(dimension.GetValueType(), [&]<class D>(std::type_identity<D>) {
          impl::Walk<F, D>(context, fact, dimension, dim_to_fact_nid, slot);
        });
      });
    };
    if (slots.Sparse()) {
      walk([&slots](std::uint64_t key) { return slots.SlotOf(key); });
    } else {
      walk([](std::uint64_t key) { return key; });
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::CreateDimToFactNodeId");
  }
}

static_assert(kNoFactNodeId == KeySlots::kNone);

void ToFactSlots(const Context& context, const KeySlots& fact_slots, DimToFactNodeIds& dim_to_fact_nid) {
  std::uint64_t* const fact = dim_to_fact_nid.fact.data();
  const std::uint64_t n = dim_to_fact_nid.fact.size();
  const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
  const std::uint64_t grain = std::max<std::uint64_t>(impl::kParallelWalkEntries, (n + threads - 1) / threads);
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain), [&](const auto& range) {
    for (std::uint64_t j = range.begin(); j != range.end(); ++j) {
      // kNoFactNodeId is KeySlots::kNone: a slot of none is none.
      if (fact[j] != kNoFactNodeId) fact[j] = fact_slots.SlotOf(fact[j]);
    }
  });
}

}  // namespace qor::zo::engine::join
