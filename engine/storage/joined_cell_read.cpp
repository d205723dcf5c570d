// The reads of a joined relation's cells and column properties, and those
// of its columns, that go on to the side relation a joined cell shows,
// through that relation's class (the kind dispatch of relation_dispatch.h or
// the access functions).
#include <cstdint>
#include <memory>
#include <type_traits>

#include "engine/base/trail.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine {
namespace {

// Compared with the result of SideRow, where it means that the joined row shows no row of that
// side.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// What a cell without a side row reads as a typed value.
template <class T>
ColumnValue<T> DefaultValue() {
  // When the value type is returned by reference, it needs an object that outlives the call; one
  // constant per T, initialized once even under concurrent first calls, serves every such cell.
  if constexpr (std::is_reference_v<ColumnValue<T>>) {
    static const T value{};
    return value;
  } else {
    return T{};
  }
}

}  // namespace

// Needs no row: column_relations_ picks the side relation and column_ids_ the column's position
// within it.
std::int32_t JoinedRelation::GetCompressMode(std::uint16_t column) const {
  try {
    return engine::GetCompressMode(*sides_->relations[column_relations_[column]], column_ids_[column]);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::GetCompressMode");
  }
}

// Node ids read through the join are the side column's own, so the side's dictionary applies to
// them unchanged.
std::shared_ptr<Dictionary> JoinedRelation::GetDictionary(std::uint16_t column) const {
  try {
    return engine::GetDictionary(*sides_->relations[column_relations_[column]], column_ids_[column]);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::GetDictionary");
  }
}

bool JoinedRelation::IsNull(std::uint16_t column, std::uint64_t row) const {
  try {
    const std::uint64_t side = column_relations_[column];
    const std::uint64_t side_row = sides_->SideRow(side, row);
    // A missing side row is a null by itself; only an existing one is asked for its own null.
    if (side_row == kNone) return true;
    return engine::IsNull(*sides_->relations[side], column_ids_[column], side_row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::IsNull");
  }
}

std::uint64_t JoinedRelation::GetNodeID(std::uint16_t column, std::uint64_t row) const {
  try {
    const std::uint64_t side = column_relations_[column];
    const std::uint64_t side_row = sides_->SideRow(side, row);
    // The 0 does not by itself show that the side row is missing; IsNull makes the same SideRow
    // lookup and does tell.
    if (side_row == kNone) return 0;
    return engine::GetNodeID(*sides_->relations[side], column_ids_[column], side_row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::GetNodeID");
  }
}

template <class W>
W JoinedRelation::GetNodeID(std::uint16_t column, std::uint64_t row) const {
  try {
    const std::uint64_t side = column_relations_[column];
    const std::uint64_t side_row = sides_->SideRow(side, row);
    if (side_row == kNone) return 0;
    // Dispatches on the relation's kind with a reader fixed to width W, where the untemplated
    // overload goes through the access function and returns 64 bits.
    return detail::VisitKind(*sides_->relations[side], detail::NodeIDOfWidth<W>{column_ids_[column], side_row});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::GetNodeID");
  }
}

template <class T>
ColumnValue<T> JoinedRelation::GetValue(std::uint16_t column, std::uint64_t row) const {
  try {
    const std::uint64_t side = column_relations_[column];
    const std::uint64_t side_row = sides_->SideRow(side, row);
    // Must return before the side read, since all ones is no row of the side relation.
    if (side_row == kNone) return DefaultValue<T>();
    return engine::GetValue<T>(*sides_->relations[side], column_ids_[column], side_row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::GetValue");
  }
}

template <class T>
ColumnValue<T> JoinedRelation::GetValueByNodeID(std::uint16_t column, std::uint64_t node_id) const {
  try {
    // A node id belongs to the column and not to a row, so there is no SideRow lookup and no
    // default for a missing row.
    return engine::GetValueByNodeID<T>(*sides_->relations[column_relations_[column]], column_ids_[column], node_id);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::GetValueByNodeID");
  }
}

std::int64_t JoinedColumn::GetValue(std::uint64_t row) const {
  try {
    // The inner handler adds the name of JoinedRelation::GetValue although that method is not
    // called; the lookup is written out here so that column_ can be used in its middle.
    try {
      const std::uint64_t side = sides_->column_relations[column_id_];
      const std::uint64_t side_row = sides_->SideRow(side, row);
      if (side_row == kNone) return 0;
      // With a resolved column_ the read skips the side relation's access function; both routes
      // take the side row, not the joined row.
      if (column_ != nullptr) return column_->GetValue<std::int64_t>(side_row);
      return engine::GetValue<std::int64_t>(*sides_->relations[side], sides_->column_ids[column_id_], side_row);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::JoinedRelation::GetValue");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedColumn::GetValue");
  }
}

template <class T>
ColumnValue<T> JoinedColumn::GetValueByNodeID(std::uint64_t node_id) const {
  try {
    // This route lies outside the inner try, so a failure in it gets only the JoinedColumn name
    // from this method, while the fallback through the side relation gets both.
    if (column_ != nullptr) return column_->GetValueByNodeID<T>(node_id);
    try {
      const std::uint64_t side = sides_->column_relations[column_id_];
      return engine::GetValueByNodeID<T>(*sides_->relations[side], sides_->column_ids[column_id_], node_id);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::JoinedRelation::GetValueByNodeID");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedColumn::GetValueByNodeID");
  }
}

#define TV_JOINED_WIDTH_INSTANCES(W) template W JoinedRelation::GetNodeID<W>(std::uint16_t, std::uint64_t) const;
// The member templates are defined in this file, so each width used elsewhere needs an explicit
// instance; the value types below follow the same rule.
TV_FOR_EACH_NODE_ID_WIDTH(TV_JOINED_WIDTH_INSTANCES)
#undef TV_JOINED_WIDTH_INSTANCES

#define TV_JOINED_VALUE_INSTANCES(T)                                                       \
  template ColumnValue<T> JoinedColumn::GetValueByNodeID<T>(std::uint64_t) const;          \
  template ColumnValue<T> JoinedRelation::GetValue<T>(std::uint16_t, std::uint64_t) const; \
  template ColumnValue<T> JoinedRelation::GetValueByNodeID<T>(std::uint16_t, std::uint64_t) const;
TV_VALUE_TYPES(TV_JOINED_VALUE_INSTANCES)
#undef TV_JOINED_VALUE_INSTANCES

}  // namespace qor::zo::engine
