#include "engine/join/dim_to_fact_nid.h"

#include <cmath>
#include <type_traits>

#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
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
  if (std::isinf(d)) return d < 0 ? -1 : 1;
  return Order(Decimal(d), m);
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

// Two dictionaries of one value type: the walk over their value indexes
// themselves, each step one position move and one comparison of values of
// the type, with no iterator object between.
template <class T>
void WalkIndexes(const Dictionary& fact, const Dictionary& dimension, qor::vector<std::uint64_t>& out) {
  using Index = btree::btree_map<T>;
  const Index* f_index = static_cast<const Dictionary::Typed<T>*>(fact.Get())->Index();
  const Index* d_index = static_cast<const Dictionary::Typed<T>*>(dimension.Get())->Index();
  if (f_index == nullptr || d_index == nullptr) return;
  btree::position f = f_index->begin();
  const btree::position f_end = f_index->end();
  btree::position d = d_index->begin();
  const btree::position d_end = d_index->end();
  std::uint64_t* const translated = out.data();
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
      translated[btree::btree_base::at(d).key] = btree::btree_base::at(f).key;
      btree::btree_base::Next(d);
    } else if (c < 0) {
      btree::btree_base::Next(f);
    } else {
      btree::btree_base::Next(d);
    }
  }
}

template <class F, class D>
void Walk(const Dictionary& fact, const Dictionary& dimension, qor::vector<std::uint64_t>& out) {
  try {
    if constexpr (std::is_same_v<F, D>) {
      WalkIndexes<F>(fact, dimension, out);
      return;
    }
    DictionaryIterator f = fact.Begin();
    const DictionaryIterator f_end = fact.End();
    DictionaryIterator d = dimension.Begin();
    const DictionaryIterator d_end = dimension.End();
    if (!(f != f_end) || !(d != d_end)) return;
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
          // Only the dimension moves on: a later dimension value may equal
          // the same fact value.
          out[*d.GetKey()] = *f.GetKey();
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

void CreateDimToFactNodeId(const Context&, const Dictionary& fact, const Dictionary& dimension,
                           qor::vector<std::uint64_t>& dim_to_fact_nid) {
  try {
    dim_to_fact_nid.clear();
    dim_to_fact_nid.resize(static_cast<std::size_t>(dimension.KeyBound()), kNoFactNodeId);
    detail::VisitDataType(fact.GetValueType(), [&]<class F>(std::type_identity<F>) {
      detail::VisitDataType(dimension.GetValueType(), [&]<class D>(std::type_identity<D>) {
        impl::Walk<F, D>(fact, dimension, dim_to_fact_nid);
      });
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::CreateDimToFactNodeId");
  }
}

}  // namespace qor::zo::engine::join
