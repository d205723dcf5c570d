#pragma once
// Fixtures of the relation access tests: a stored table with one column per
// value type, stored columns of every node-id width, views stacked over
// them, and a stand-in for the expression kind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/expr_relation_access.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/doubles/fake_relation.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using qor::zo::engine::Column;
using qor::zo::engine::ColumnValue;
using qor::zo::engine::NestedRelation;
using qor::zo::engine::ProjectedRelation;
using qor::zo::engine::Relation;
using qor::zo::engine::ResultBitmap;
using qor::zo::engine::ScanType;
using qor::zo::engine::SelectedRelation;
using RelationPtr = std::shared_ptr<const Relation>;

inline constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

inline ResultBitmap Bits(std::uint64_t size, std::initializer_list<std::uint64_t> set) {
  auto bitmap = std::make_shared<qor::zo::BaseDynamicBitmap>(size, false);
  for (std::uint64_t i : set) bitmap->set(i);
  return bitmap;
}

inline qor::vector<std::uint16_t> Map(std::initializer_list<std::uint16_t> ids) {
  return qor::vector<std::uint16_t>(ids);
}

inline Object Of(int type, int i) {
  Object o;
  switch (type) {
    case 0:
      o.SetString(String(("text-" + std::to_string(i) + "-long-enough-for-the-heap").c_str()));
      break;
    case 1:
      o.SetInt64(100 + i);
      break;
    case 2:
      o.SetDouble(0.5 + i);
      break;
    case 3:
      o.SetDecimal(Decimal::FromString((std::to_string(i) + ".25").c_str()));
      break;
    case 4:
      o.SetDate(Date(2020, 1, 1 + i));
      break;
    case 5:
      o.SetTime(Time(10, i, 0, 7));
      break;
    case 6:
      o.SetTimestamp(Timestamp(1999, 12, 1 + i, 1, 2, 3, 4));
      break;
    default:
      o.SetInterval(Interval(std::int64_t{1000000} * i));
      break;
  }
  return o;
}

// Eight columns, one per value type; rows 0..rows-1 hold Of(type, row % 4)
// except the rows in nulls, which are null in every column.
inline std::shared_ptr<NormalRelation> TypedTable(std::uint64_t rows, std::initializer_list<std::uint64_t> nulls) {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}));
  for (std::uint64_t r = 0; r < rows; ++r) {
    bool null = false;
    for (std::uint64_t n : nulls) null = null || n == r;
    qor::vector<Object> row;
    for (int type = 0; type < 8; ++type) row.push_back(null ? Object() : Of(type, static_cast<int>(r % 4)));
    table->Insert(row);
  }
  return table;
}

// One int64 column whose node ids are row * stride (stride chosen so that
// the largest needs the width), with rows set in nulls null. Node ids are
// written raw: only node-id reads make sense on it.
inline std::shared_ptr<NormalRelation> WidthTable(int width_bytes, std::uint64_t rows,
                                                  std::initializer_list<std::uint64_t> nulls) {
  const std::uint64_t stride = width_bytes == 1 ? 1 : width_bytes == 2 ? 300 : width_bytes == 4 ? 70000 : 1ull << 34;
  auto column = std::make_shared<Column>(1, false, false, 0, -1, nullptr);
  for (std::uint64_t r = 0; r < rows; ++r) column->SetNodeID(r, r * stride);
  for (std::uint64_t n : nulls) column->SetNull(n);
  NormalRelation::Columns columns;
  columns.push_back(column);
  return std::make_shared<NormalRelation>(nullptr, std::move(columns), nullptr);
}

// An expression relation stand-in that answers from a stored table, with
// data type 8 reported for every string column, counting block reads.
class ExprStandIn : public qor::zo::engine::ExprRelationAccess {
 public:
  explicit ExprStandIn(std::shared_ptr<const NormalRelation> table) : table_(std::move(table)) {
    for (std::uint16_t c = 0; c < table_->GetNumColumns(); ++c) columns_.emplace_back(table_->GetColumn(c), this);
  }
  mutable std::atomic<int> block_reads{0};  // scans may read blocks on several threads
  // Called with the count after each block read (on the reading thread).
  std::function<void(int)> on_block_read;

  std::uint64_t GetNumAllocatedRows() const override { return table_->GetNumAllocatedRows(); }
  std::uint16_t GetNumColumns() const override { return table_->GetNumColumns(); }
  std::int32_t GetDataType(std::uint16_t c) const override {
    return table_->GetDataType(c) == 0 ? 8 : table_->GetDataType(c);
  }
  std::uint64_t GetNumKeys(std::uint16_t c) const override { return table_->GetNumKeys(c); }
  bool HasNotNull(std::uint16_t c) const override { return table_->HasNotNull(c); }
  bool HasUnique(std::uint16_t c) const override { return table_->HasUnique(c); }
  std::int32_t Precision(std::uint16_t c) const override { return table_->Precision(c); }
  std::int32_t Scale(std::uint16_t c) const override { return table_->Scale(c); }
  ResultBitmap GetResultBitmap() const override { return nullptr; }
  void SetResultBitmap(ResultBitmap) override {}
  void ReferResultBitmap(ResultBitmap) override {}
  bool HasNullValue(std::uint16_t c) const override { return table_->HasNullValue(c); }
  std::shared_ptr<Relation> MakeReference() const override { return std::make_shared<ExprStandIn>(table_); }

  const qor::zo::engine::ExprColumnAccess* GetColumn(std::uint16_t c) const override { return &columns_[c]; }
  std::int32_t GetCompressMode(std::uint16_t c) const override { return table_->GetCompressMode(c); }
  std::shared_ptr<qor::zo::engine::Dictionary> GetDictionary(std::uint16_t c) const override {
    return table_->GetDictionary(c);
  }
  bool IsNull(std::uint16_t c, std::uint64_t row) const override { return table_->IsNull(c, row); }
  std::uint64_t GetNodeID(std::uint16_t c, std::uint64_t row) const override { return table_->GetNodeID(c, row); }

 private:
  struct ColumnStandIn : qor::zo::engine::ExprColumnAccess {
    ColumnStandIn(const Column* column, const ExprStandIn* owner) : column_(column), owner_(owner) {}
    const Column* column_;
    const ExprStandIn* owner_;
#define TV_STAND_IN_BLOCK(W)                                                                                           \
  std::pair<const W*, const std::uint64_t*> ReadNodeIDBlock(std::uint64_t n, const std::uint64_t* rows, ScanType scan, \
                                                            W* ids, std::uint64_t* nulls) const override {             \
    const int reads = ++owner_->block_reads;                                                                           \
    if (owner_->on_block_read) owner_->on_block_read(reads);                                                           \
    return column_->BlockReadNodeID<W>(n, rows, scan, ids, nulls);                                                     \
  }
    TV_FOR_EACH_NODE_ID_WIDTH(TV_STAND_IN_BLOCK)
#undef TV_STAND_IN_BLOCK
#define TV_STAND_IN_VALUE(T)                                                             \
  ColumnValue<T> ValueByNodeID(std::uint64_t id, std::type_identity<T>) const override { \
    return column_->GetValueByNodeID<T>(id);                                             \
  }
    TV_VALUE_TYPES(TV_STAND_IN_VALUE)
#undef TV_STAND_IN_VALUE
  };

#define TV_STAND_IN_NODE_ID(W)                                                                \
  W NodeIDOfWidth(std::uint16_t c, std::uint64_t row, std::type_identity<W>) const override { \
    return table_->ReadNodeID<W>(c, row);                                                     \
  }
  TV_FOR_EACH_NODE_ID_WIDTH(TV_STAND_IN_NODE_ID)
#undef TV_STAND_IN_NODE_ID
#define TV_STAND_IN_RELATION_VALUE(T)                                                                     \
  ColumnValue<T> ValueAt(std::uint16_t c, std::uint64_t row, std::type_identity<T>) const override {      \
    return table_->GetValue<T>(c, row);                                                                   \
  }                                                                                                       \
  ColumnValue<T> ValueByNodeID(std::uint16_t c, std::uint64_t id, std::type_identity<T>) const override { \
    return table_->GetValueByNodeID<T>(c, id);                                                            \
  }
  TV_VALUE_TYPES(TV_STAND_IN_RELATION_VALUE)
#undef TV_STAND_IN_RELATION_VALUE

  std::shared_ptr<const NormalRelation> table_;
  std::vector<ColumnStandIn> columns_;
};

// The identity column map of a relation.
inline qor::vector<std::uint16_t> AllColumns(const Relation& relation) {
  qor::vector<std::uint16_t> ids;
  for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) ids.push_back(c);
  return ids;
}

// One named relation of a table of cases.
struct Level {
  std::string name;
  RelationPtr relation;
};

// The table itself, a projection over it, and a projection over a
// selection of every row over it: zero, one and two view levels reading
// the same rows.
inline std::vector<Level> Levels(const RelationPtr& table) {
  const std::uint64_t rows = table->GetNumAllocatedRows();
  auto all = std::make_shared<qor::zo::BaseDynamicBitmap>(rows, true);
  RelationPtr one = std::make_shared<ProjectedRelation>(table, AllColumns(*table));
  RelationPtr selected = std::make_shared<SelectedRelation>(table, all);
  RelationPtr two = std::make_shared<ProjectedRelation>(selected, AllColumns(*table));
  return {{"stored", table}, {"one view", one}, {"two views", two}};
}

}  // namespace tv_test
