// The merge of one dictionary into another: one ordered pass over both
// indexes. Values of the source that the target lacks are appended under
// the target's next keys in ascending source order; the key map receives,
// for every taken source key, the target key of its value.
//
// Across value types the comparison is numeric between integers, doubles
// and decimals and refused between any other two types; a refused pair
// merges only into an empty target or with no source key taken, every taken
// value then being converted. Two source values that convert to one target
// value share its key (the second insertion finds the first and uses no key).
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/dictionary_value.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

constexpr const char kDispatchName[] = "qor::zo::engine::Dictionary::Base::Merge::operator()";

template <class T>
struct MergeName;
template <>
struct MergeName<String> {
  static constexpr const char* kName =
      "qor::zo::engine::Dictionary::Typed<qor::basic_string<char, std::char_traits<char>, "
      "qor::allocator<char>>>::Merge";
};
#define TV_MERGE_NAME(T, SPELLING)                                                                  \
  template <>                                                                                       \
  struct MergeName<T> {                                                                             \
    static constexpr const char* kName = "qor::zo::engine::Dictionary::Typed<" SPELLING ">::Merge"; \
  };
TV_MERGE_NAME(std::int64_t, "__int64")
TV_MERGE_NAME(double, "double")
TV_MERGE_NAME(Decimal, "qor::zo::Decimal")
TV_MERGE_NAME(Date, "qor::zo::Date")
TV_MERGE_NAME(Time, "qor::zo::Time")
TV_MERGE_NAME(Timestamp, "qor::zo::Timestamp")
TV_MERGE_NAME(Interval, "qor::zo::Interval")
#undef TV_MERGE_NAME

template <class T>
constexpr bool kNumeric = std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, Decimal>;

// Values of T and S can be ordered against each other.
template <class T, class S>
constexpr bool kComparable = std::is_same_v<T, S> || (kNumeric<T> && kNumeric<S>);

[[noreturn]] void RefuseComparison() {
  try {
    throw Exception(static_cast<int>(0x9000F500u), "invalid type comparison.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Less");
  }
}

// A double against a decimal: a finite double through its 16-digit decimal;
// -infinity below every decimal, +infinity and NaN above every decimal, so a
// non-finite double never equals a decimal.
inline bool DoubleBelowDecimal(double d, const Decimal& m) { return !std::isnan(d) && OrderedDecimal(d) < m; }
inline bool DecimalBelowDouble(const Decimal& m, double d) { return std::isnan(d) || m < OrderedDecimal(d); }

// The order of the walk across the comparable pairs: Less(a, b).
template <class A, class B>
bool Less(const A& a, const B& b) {
  if constexpr (std::is_same_v<A, B>) {
    return LessThan()(&a, &b);
  } else if constexpr (std::is_same_v<A, std::int64_t> && std::is_same_v<B, double>) {
    return DoubleLess(static_cast<double>(a), b);
  } else if constexpr (std::is_same_v<A, double> && std::is_same_v<B, std::int64_t>) {
    return DoubleLess(a, static_cast<double>(b));
  } else if constexpr (std::is_same_v<A, std::int64_t> && std::is_same_v<B, Decimal>) {
    return Decimal(a) < b;
  } else if constexpr (std::is_same_v<A, Decimal> && std::is_same_v<B, std::int64_t>) {
    return a < Decimal(b);
  } else if constexpr (std::is_same_v<A, double> && std::is_same_v<B, Decimal>) {
    return DoubleBelowDecimal(a, b);
  } else {
    static_assert(std::is_same_v<A, Decimal> && std::is_same_v<B, double>);
    return DecimalBelowDouble(a, b);
  }
}

// The source value as it is stored into a target on alloc's heap.
template <class T, class S>
T StoredValue(const S& value, const qor::allocator<T>& alloc) {
  if constexpr (std::is_same_v<T, S>) {
    if constexpr (std::is_same_v<T, String>) {
      return String(value.data(), value.size(), qor::allocator<char>(alloc));
    } else {
      (void)alloc;
      return value;
    }
  } else {
    (void)alloc;
    return ConvertValue<T>(value, nullptr);
  }
}

bool Taken(const std::uint64_t* in_use, std::uint64_t key) noexcept {
  return in_use == nullptr || ((in_use[key >> 6] >> (key & 63)) & 1) != 0;
}

// The number of keys the merge of the taken source values hands out: the
// distinct values, as stored here, that the target lacks. A value whose
// conversion fails ends the count, as it ends the walk.
template <class T, class S>
std::uint64_t NewKeysOfMerge(const Dictionary::Typed<T>& target, const Dictionary::Typed<S>& source,
                             const std::uint64_t* in_use) {
  const btree::btree_map<S>& from = *source.Index();
  const btree::position end = from.end();
  if constexpr (std::is_same_v<T, S>) {
    std::uint64_t count = 0;
    for (btree::position s = from.begin(); s != end; btree::btree_base::Next(s)) {
      if (Taken(in_use, btree::btree_base::at(s).key) &&
          target.Find(*btree::btree_map<S>::value_at(s)) == Dictionary::kAbsentKey) {
        ++count;
      }
    }
    return count;
  } else {
    const qor::allocator<T> alloc = target.Values().GetAllocator();
    qor::vector<T> fresh{alloc};
    for (btree::position s = from.begin(); s != end; btree::btree_base::Next(s)) {
      if (!Taken(in_use, btree::btree_base::at(s).key)) continue;
      try {
        T stored = StoredValue<T>(*btree::btree_map<S>::value_at(s), alloc);
        if (target.Find(stored) == Dictionary::kAbsentKey) fresh.push_back(std::move(stored));
      } catch (...) {
        break;
      }
    }
    // Two source values may convert to one value here.
    std::sort(fresh.begin(), fresh.end(), [](const T& a, const T& b) { return LessThan()(&a, &b); });
    const auto same = [](const T& a, const T& b) { return !LessThan()(&a, &b) && !LessThan()(&b, &a); };
    fresh.erase(std::unique(fresh.begin(), fresh.end(), same), fresh.end());
    return fresh.size();
  }
}

// Refuses, before anything changes, a merge whose new keys would pass
// kMaxKey. Every taken source value new bounds the count; only a merge that
// could reach the bound counts its new values.
template <class T, class S>
void CheckKeysLeftForMerge(const Dictionary::Typed<T>& target, const Dictionary::Typed<S>& source,
                           const std::uint64_t* in_use) {
  const std::uint64_t next = target.NextKey();
  const std::uint64_t most = source.Size();
  if (most == 0 || (next <= Dictionary::kMaxKey && most - 1 <= Dictionary::kMaxKey - next)) return;
  // A pair the walk refuses to compare is refused there, unchanged too.
  if (!kComparable<T, S> && target.Size() != 0) return;
  CheckKeysLeft(next, NewKeysOfMerge(target, source, in_use));
}

template <class T, class S>
void MergeWalk(Dictionary::Typed<T>& target, const Dictionary::Typed<S>& source, const std::uint64_t* in_use,
               std::uint64_t* key_map) {
  using btree::btree_base;
  btree::btree_map<T>& index = *target.Index();
  const btree::btree_map<S>& from = *source.Index();
  PagedArray<T>& values = target.Values();
  const qor::allocator<T> alloc = values.GetAllocator();

  CheckKeysLeftForMerge(target, source, in_use);
  std::uint64_t next = target.NextKey();
  // Into an empty target of the same type the walk adds the values in
  // ascending order under ascending keys, whatever order the source's keys
  // follow; any other merge that adds a value is taken to break the keys'
  // value order.
  const bool keeps_order = std::is_same_v<T, S> && index.size() == 0;
  btree::position t = index.begin();
  btree::position t_end = index.end();
  btree::position s = from.begin();
  const btree::position s_end = from.end();

  const auto skip = [&] {
    while (s != s_end && !Taken(in_use, btree_base::at(s).key)) btree_base::Next(s);
  };
  const auto advance_source = [&] {
    btree_base::Next(s);
    skip();
  };
  // Stores the value at s under the next key and indexes it next to t; a
  // value the index holds already hands the key back.
  const auto insert = [&] {
    const btree::entry& from_entry = btree_base::at(s);
    const std::uint64_t k = next;
    T value = StoredValue<T>(*static_cast<const S*>(from_entry.value), alloc);
    if (k > Dictionary::kMaxKey) {
      // Every key is handed out: the check found this value here already
      // (a converted duplicate), and it is found without a store.
      t = index.LowerBound(&value);
      if (t.node_ == nullptr || t.index >= t.node_->count || LessThan()(&value, btree::btree_map<T>::value_at(t))) {
        CheckKeysLeft(k, 1);
      }
    } else {
      T* slot = values.Set(k >> values.Shift(), k & values.Mask(), std::move(value));
      t = index.InsertUnique(t, btree::entry{slot, k});
    }
    const std::uint64_t key = btree_base::at(t).key;
    if (key == k) {
      next = k + 1;
      target.RaiseNextKey(next);
      if (!keeps_order) target.SetKeysInValueOrder(false);
    }
    t_end = index.end();
    if (key_map != nullptr) key_map[from_entry.key] = key;
  };

  skip();
  if constexpr (kComparable<T, S>) {
    while (t != t_end && s != s_end) {
      const T& tv = *btree::btree_map<T>::value_at(t);
      const S& sv = *btree::btree_map<S>::value_at(s);
      if (Less(tv, sv)) {
        btree_base::Next(t);
      } else if (Less(sv, tv)) {
        insert();
        advance_source();
      } else {
        if (key_map != nullptr) key_map[btree_base::at(s).key] = btree_base::at(t).key;
        advance_source();
      }
    }
  } else {
    if (t != t_end && s != s_end) RefuseComparison();
  }
  // The tail: every remaining taken value goes after the one inserted last.
  if (s != s_end) t = t_end;
  while (s != s_end) {
    insert();
    advance_source();
  }
}

// --- dispatch: the target's row, then the source's entry ------------------
// The two tables instantiate the merge of every pair of value types.

using MergeFn = void (*)(Dictionary::Base&, const Dictionary::Base&, const std::uint64_t*, std::uint64_t*);

template <class T, class S>
void MergePair(Dictionary::Base& target, const Dictionary::Base& source, const std::uint64_t* in_use,
               std::uint64_t* key_map) {
  static_cast<Dictionary::Typed<T>&>(target).Merge(static_cast<const Dictionary::Typed<S>&>(source), in_use, key_map);
}

// One level of the dispatch: the entry of code in table.
void Dispatch(const MergeFn* table, std::int32_t code, Dictionary::Base& target, const Dictionary::Base& source,
              const std::uint64_t* in_use, std::uint64_t* key_map) {
  try {
    if (code < 0 || code >= type_code::kNumCodes) throw Exception(error::kInvalidDataType, "invalid data type.");
    table[code](target, source, in_use, key_map);
  } catch (...) {
    RethrowWithTrail(kDispatchName);
  }
}

template <class T>
void MergeRow(Dictionary::Base& target, const Dictionary::Base& source, const std::uint64_t* in_use,
              std::uint64_t* key_map) {
  static constexpr auto kRow =
      MakeValueTypeTable([]<class S>(std::type_identity<S>) -> MergeFn { return &MergePair<T, S>; });
  Dispatch(kRow.data(), source.GetValueType(), target, source, in_use, key_map);
}

constexpr auto kMergeRows = MakeValueTypeTable([]<class T>(std::type_identity<T>) -> MergeFn { return &MergeRow<T>; });

}  // namespace

template <class T>
template <class S>
void Dictionary::Typed<T>::Merge(const Typed<S>& source, const std::uint64_t* in_use, std::uint64_t* key_map) {
  try {
    MergeWalk(*this, source, in_use, key_map);
  } catch (...) {
    RethrowWithTrail(MergeName<T>::kName);
  }
}

void Dictionary::Base::Merge::operator()(Base& receiver, const Base& source, const std::uint64_t* in_use,
                                         std::uint64_t* key_map) const {
  Dispatch(kMergeRows.data(), receiver.GetValueType(), receiver, source, in_use, key_map);
}

}  // namespace qor::zo::engine
