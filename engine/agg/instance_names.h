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

// Trail spellings of the instances: of the map of a key-map kind (0 to
// kNumGroupingTypes - 1) and of the relation of a relation kind
// (Relation::Kind).
inline const char* MapSpellingOf(int kind) noexcept {
  static const char* const kNames[keys::kNumGroupingTypes] = {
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
  return kNames[kind];
}

inline const char* RelationSpellingOf(int kind) noexcept {
  static const char* const kNames[] = {"qor::zo::engine::NormalRelation", "qor::zo::engine::NestedRelation",
                                       "qor::zo::engine::ExprRelation", "qor::zo::engine::JoinedRelation"};
  return kNames[kind];
}

template <int Kind>
const char* MapSpelling() noexcept {
  return MapSpellingOf(Kind);
}

// The relation kind (Relation::Kind) of a source.
template <class Source>
inline constexpr int kRelationKindOf = std::is_same_v<Source, engine::detail::NormalSource>   ? 0
                                       : std::is_same_v<Source, engine::detail::NestedSource> ? 1
                                       : std::is_same_v<Source, engine::detail::JoinedSource> ? 3
                                                                                              : 2;

template <class Source>
const char* RelationSpelling() noexcept {
  return RelationSpellingOf(kRelationKindOf<Source>);
}

// "<prefix><relation>, <map>>::<operation>", or with the map first, of a
// relation kind and a key-map kind.
inline std::string InstanceNameOf(int relation_kind, int map_kind, const char* prefix, bool map_first,
                                  const char* operation) {
  std::string name(prefix);
  name += map_first ? MapSpellingOf(map_kind) : RelationSpellingOf(relation_kind);
  name += ", ";
  name += map_first ? RelationSpellingOf(relation_kind) : MapSpellingOf(map_kind);
  name += ">::";
  name += operation;
  return name;
}

// The same for the instance of Source and Kind.
template <class Source, int Kind>
std::string InstanceName(const char* prefix, bool map_first, const char* operation) {
  return InstanceNameOf(kRelationKindOf<Source>, Kind, prefix, map_first, operation);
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
