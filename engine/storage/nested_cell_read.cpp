// The reads of a view's cells and column properties that go on to the
// relation its cell translates to, through that relation's class (the kind
// dispatch of relation_dispatch.h or the access functions).
#include <cstdint>
#include <memory>

#include "engine/base/trail.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine {

using detail::VisitKind;

// The row plays no part in a column property, so the view translates the column alone. The local
// pair holds a shared pointer, which keeps the sub-relation alive while the visitor runs on a
// plain reference to it. When the sub-relation is itself a view, its own GetCompressMode
// translates once more.
std::int32_t NestedRelation::GetCompressMode(std::uint16_t column) const {
  try {
    const auto sub = TranslateColumn(column);
    return VisitKind(*sub.first, [&](const auto& r) { return r.GetCompressMode(sub.second); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::GetCompressMode");
  }
}

std::shared_ptr<Dictionary> NestedRelation::GetDictionary(std::uint16_t column) const {
  try {
    const auto sub = TranslateColumn(column);
    // The inner handler names the visitor and the outer one the method, so an error passes through
    // both on its way out.
    return VisitKind(*sub.first, [&](const auto& r) {
      try {
        return r.GetDictionary(sub.second);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::impl::GetDictionaryVisitor::operator()");
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::GetDictionary");
  }
}

bool NestedRelation::IsNull(std::uint16_t column, std::uint64_t row) const {
  try {
    const auto [sub, sub_column, sub_row] = TranslateCell(column, row);
    // The test has to come before the read: row -1 means the view has no row behind this cell, and
    // passing it on would ask the sub-relation for row 18446744073709551615.
    if (sub_row == ~std::uint64_t{0}) return true;
    return engine::IsNull(*sub, sub_column, sub_row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::IsNull");
  }
}

std::uint64_t NestedRelation::GetNodeID(std::uint16_t column, std::uint64_t row) const {
  try {
    const auto [sub, sub_column, sub_row] = TranslateCell(column, row);
    // The same guard as in IsNull, so the two agree. The 0 alone does not tell a missing row from
    // a stored id; IsNull does.
    if (sub_row == ~std::uint64_t{0}) return 0;
    return engine::GetNodeID(*sub, sub_column, sub_row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::GetNodeID");
  }
}

template <class W>
W NestedRelation::GetNodeID(std::uint16_t column, std::uint64_t row) const {
  try {
    const auto [sub, sub_column, sub_row] = TranslateCell(column, row);
    if (sub_row == ~std::uint64_t{0}) return 0;
    // The visitor carries column and row to the concrete class and reads the id at width W, which
    // has to suit the sub column's compress mode.
    return VisitKind(*sub, detail::NodeIDOfWidth<W>{sub_column, sub_row});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::GetNodeID");
  }
}

template <class T>
ColumnValue<T> NestedRelation::GetValue(std::uint16_t column, std::uint64_t row) const {
  try {
    const auto [sub, sub_column, sub_row] = TranslateCell(column, row);
    // Row -1 is not filtered here, unlike in the node-id reads, since no value of T could stand
    // for a missing row.
    return engine::GetValue<T>(*sub, sub_column, sub_row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::GetValue");
  }
}

template <class T>
ColumnValue<T> NestedRelation::GetValueByNodeID(std::uint16_t column, std::uint64_t node_id) const {
  try {
    // A node id belongs to a column and not to a row, so only the column is translated. The id has
    // to come from this same view column.
    const auto sub = TranslateColumn(column);
    return engine::GetValueByNodeID<T>(*sub.first, sub.second, node_id);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::GetValueByNodeID");
  }
}

// The header declares these templates extern and their bodies are only here, so a width or value
// type left out of the lists would fail at link time.
#define TV_NESTED_WIDTH_INSTANCES(W) template W NestedRelation::GetNodeID<W>(std::uint16_t, std::uint64_t) const;
TV_FOR_EACH_NODE_ID_WIDTH(TV_NESTED_WIDTH_INSTANCES)
#undef TV_NESTED_WIDTH_INSTANCES

#define TV_NESTED_VALUE_INSTANCES(T)                                                       \
  template ColumnValue<T> NestedRelation::GetValue<T>(std::uint16_t, std::uint64_t) const; \
  template ColumnValue<T> NestedRelation::GetValueByNodeID<T>(std::uint16_t, std::uint64_t) const;
TV_VALUE_TYPES(TV_NESTED_VALUE_INSTANCES)
#undef TV_NESTED_VALUE_INSTANCES

}  // namespace qor::zo::engine
