#pragma once
// The spellings of the aggregation's template instances in error trails:
// the group map type of each key-map kind and the relation type of each
// relation kind, as "qor::zo::engine::agg::GroupBy<relation, map>::Execute"
// and the like.
#include <string>
#include <type_traits>

#include "engine/base/trail.h"
#include "engine/keys/key_layout.h"
#include "engine/keys/key_scan.h"

namespace qor::zo::engine::agg {

// Trail spellings of the instances.
template <int Kind>
const char* MapSpelling() noexcept {
  static const char* const kNames[kNumGroupingTypes] = {
      "qor::zo::engine::agg::array_map<qor::allocator<void>>",
      "qor::hopscotch::hopscotch_map<unsigned __int64, unsigned __int64, qor::zo::engine::agg::AggHasher, "
      "std::equal_to<void>, qor::allocator<std::pair<const unsigned __int64, unsigned __int64>>>",
      "qor::hopscotch::hopscotch_map<std::array<unsigned __int64, 2Ui64>, unsigned __int64, "
      "qor::zo::engine::agg::AggHasher, std::equal_to<void>, qor::allocator<std::pair<const "
      "std::array<unsigned __int64, 2Ui64>, unsigned __int64>>>",
      "qor::hopscotch::hopscotch_map<std::array<unsigned __int64, 3Ui64>, unsigned __int64, "
      "qor::zo::engine::agg::AggHasher, std::equal_to<void>, qor::allocator<std::pair<const "
      "std::array<unsigned __int64, 3Ui64>, unsigned __int64>>>",
      "qor::hopscotch::hopscotch_map<std::array<unsigned __int64, 4Ui64>, unsigned __int64, "
      "qor::zo::engine::agg::AggHasher, std::equal_to<void>, qor::allocator<std::pair<const "
      "std::array<unsigned __int64, 4Ui64>, unsigned __int64>>>",
      "qor::hopscotch::hopscotch_map<std::array<unsigned __int64, 5Ui64>, unsigned __int64, "
      "qor::zo::engine::agg::AggHasher, std::equal_to<void>, qor::allocator<std::pair<const "
      "std::array<unsigned __int64, 5Ui64>, unsigned __int64>>>",
      "qor::hopscotch::hopscotch_map<qor::vector<unsigned __int64, qor::allocator<unsigned __int64>>, unsigned "
      "__int64, qor::zo::engine::agg::AggHasher, std::equal_to<void>, qor::allocator<std::pair<const "
      "qor::vector<unsigned __int64, qor::allocator<unsigned __int64>>, unsigned __int64>>>",
  };
  return kNames[Kind];
}

template <class Source>
const char* RelationSpelling() noexcept {
  if constexpr (std::is_same_v<Source, engine::detail::NormalSource>) {
    return "qor::zo::engine::NormalRelation";
  } else if constexpr (std::is_same_v<Source, engine::detail::NestedSource>) {
    return "qor::zo::engine::NestedRelation";
  } else {
    return "qor::zo::engine::ExprRelation";
  }
}

// "<prefix><relation>, <map>>::<operation>", or with the map first.
template <class Source, int Kind>
std::string InstanceName(const char* prefix, bool map_first, const char* operation) {
  std::string name(prefix);
  name += map_first ? MapSpelling<Kind>() : RelationSpelling<Source>();
  name += ", ";
  name += map_first ? RelationSpelling<Source>() : MapSpelling<Kind>();
  name += ">::";
  name += operation;
  return name;
}

// "qor::zo::engine::agg::Accumulate<relation>::<operation>".
template <class Source>
std::string AccumulateName(const char* operation) {
  std::string name("qor::zo::engine::agg::Accumulate<");
  name += RelationSpelling<Source>();
  name += ">::";
  name += operation;
  return name;
}

// Call only inside a catch block: rethrows the exception in flight with
// names[0], then names[1], ... appended to the trail.
[[noreturn]] inline void RethrowWithTrails(const std::string* names, std::size_t n) {
  if (n == 1) RethrowWithTrail(names[0].c_str());
  try {
    RethrowWithTrail(names[0].c_str());
  } catch (...) {
    RethrowWithTrails(names + 1, n - 1);
  }
}

// "<prefix><map>>::<operation>".
template <int Kind>
std::string MapInstanceName(const char* prefix, const char* operation) {
  std::string name(prefix);
  name += MapSpelling<Kind>();
  name += ">::";
  name += operation;
  return name;
}

}  // namespace qor::zo::engine::agg
