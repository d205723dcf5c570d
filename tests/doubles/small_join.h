#pragma once
// A joined relation built without the star join, for the tests of the
// layers below it: one dimension joined on one int64 key column, its join
// map a plain list of matching dimension rows per fact node id. The rows
// are numbered as the star join numbers them (I iterations of F fact rows,
// then the delta rows), with I the largest number of dimension rows of one
// key; a Left join keeps fact rows without partner at iteration 0, a Right
// join adds the dimension rows no fact row matches as delta rows.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/any_column.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"

namespace tv_test {

class KeyListJoinMap : public qor::zo::engine::JoinMap {
 public:
  using Relation = qor::zo::engine::Relation;
  KeyListJoinMap(const Relation& fact, std::uint16_t key, std::uint8_t join_type, const Relation& dimension,
                 const qor::vector<std::uint64_t>& delta, std::uint64_t stride, qor::zo::engine::FactDimRows&& lists)
      : JoinMap(join_type, dimension, delta, stride, 1, std::move(lists)), key_(key) {
    FillNullFlags(fact, dimension);
  }
  bool HasNullValue(const Relation& fact) const override { return fact.HasNullValue(key_); }
  bool IsCompound() const override { return false; }
  std::uint64_t GetNumKeys(const Relation& fact) const override { return fact.GetNumKeys(key_); }
  bool IsNull(const Relation& fact, std::uint64_t row) const override {
    return qor::zo::engine::IsNull(fact, key_, row);
  }
  std::uint64_t GetNodeID(const Relation& fact, std::uint64_t row) const override {
    return qor::zo::engine::GetNodeID(fact, key_, row);
  }
  void DoScanFactNodeID(const Relation& fact, const std::uint64_t* rows, std::uint64_t count, bool contiguous,
                        std::uint64_t* keys, std::uint64_t* null_word) const override {
    const qor::zo::engine::AnyColumn column(fact, key_);
    qor::zo::engine::GetCompressMode(fact, key_, [&]<class W>(W) {
      W ids[64] = {};
      std::uint64_t nulls = 0;
      const auto read = column.BlockReadNodeID<W>(
          count, rows, contiguous ? qor::zo::engine::kSequential : qor::zo::engine::kRandom, ids, &nulls);
      for (std::uint64_t i = 0; i < count; ++i) keys[i] = read.first[i];
      if (read.second != nullptr) *null_word |= read.second[0] & qor::zo::LowBits(count);
    });
  }

 private:
  std::uint16_t key_;
};

// fact joined with dimension on fact column fact_key = dimension column
// dimension_key (int64 values), join type 0 to 3.
inline std::shared_ptr<qor::zo::engine::JoinedRelation> SmallJoin(
    const std::shared_ptr<const qor::zo::engine::Relation>& fact, std::uint16_t fact_key,
    const std::shared_ptr<const qor::zo::engine::Relation>& dimension, std::uint16_t dimension_key,
    std::uint8_t join_type) {
  namespace engine = qor::zo::engine;
  const std::uint64_t keys = fact->GetNumKeys(fact_key);
  const std::uint64_t fact_rows = fact->GetNumAllocatedRows();
  const auto visible = [](const engine::Relation& relation, std::uint64_t row) {
    const engine::ResultBitmap bitmap = relation.GetResultBitmap();
    return !bitmap || (row < bitmap->size() && bitmap->test(row));
  };
  std::vector<std::vector<std::uint64_t>> rows_of(keys);
  std::vector<bool> matched(dimension->GetNumAllocatedRows(), false);
  for (std::uint64_t k = 0; k < keys; ++k) {
    const std::int64_t value = engine::GetValueByNodeID<std::int64_t>(*fact, fact_key, k);
    for (std::uint64_t d = 0; d < dimension->GetNumAllocatedRows(); ++d) {
      if (!visible(*dimension, d) || engine::IsNull(*dimension, dimension_key, d)) continue;
      if (engine::GetValue<std::int64_t>(*dimension, dimension_key, d) != value) continue;
      rows_of[k].push_back(d);
    }
  }
  // Only keys some fact row holds count as matched.
  std::vector<bool> used(keys, false);
  for (std::uint64_t f = 0; f < fact_rows; ++f) {
    if (visible(*fact, f) && !engine::IsNull(*fact, fact_key, f)) used[engine::GetNodeID(*fact, fact_key, f)] = true;
  }
  std::uint64_t iterations = 1;
  engine::FactDimRows lists(keys);
  for (std::uint64_t k = 0; k < keys; ++k) {
    if (!used[k]) continue;
    iterations = std::max<std::uint64_t>(iterations, rows_of[k].size());
    lists[k].resize(rows_of[k].size(), qor::allocator<void>(), ~std::uint64_t{0});
    for (std::size_t p = 0; p < rows_of[k].size(); ++p) {
      lists[k].set(p, rows_of[k][p]);
      matched[rows_of[k][p]] = true;
    }
  }
  qor::vector<std::uint64_t> delta;
  if ((join_type & 2) != 0) {
    for (std::uint64_t d = 0; d < matched.size(); ++d) {
      if (!matched[d] && visible(*dimension, d)) delta.push_back(d);
    }
  }
  auto bitmap = std::make_shared<qor::zo::BaseDynamicBitmap>(iterations * fact_rows + delta.size(), false);
  for (std::uint64_t f = 0; f < fact_rows; ++f) {
    if (!visible(*fact, f)) continue;
    const bool null = engine::IsNull(*fact, fact_key, f);
    const std::uint64_t c = null ? 0 : rows_of[engine::GetNodeID(*fact, fact_key, f)].size();
    for (std::uint64_t k = 0; k < iterations; ++k) {
      if (k < c || (k == 0 && c == 0 && (join_type & 1) != 0)) bitmap->set(k * fact_rows + f);
    }
  }
  for (std::uint64_t d = 0; d < delta.size(); ++d) bitmap->set(iterations * fact_rows + d);
  engine::JoinedRelation::Relations sides;
  sides.push_back(fact);
  sides.push_back(dimension);
  engine::JoinedRelation::JoinMaps maps;
  maps.push_back(
      std::make_shared<KeyListJoinMap>(*fact, fact_key, join_type, *dimension, delta, iterations, std::move(lists)));
  engine::JoinedRelation::DeltaRowIds deltas;
  deltas.push_back(delta);
  return std::make_shared<engine::JoinedRelation>(std::move(sides), std::move(bitmap), std::move(maps),
                                                  std::move(deltas), iterations, fact_rows);
}

// A joined relation over fact alone, with no dimension and so no delta
// lists: every row read fails, reads of a column alone work.
inline std::shared_ptr<qor::zo::engine::JoinedRelation> NoDimensionJoin(
    const std::shared_ptr<const qor::zo::engine::Relation>& fact) {
  namespace engine = qor::zo::engine;
  engine::JoinedRelation::Relations sides;
  sides.push_back(fact);
  const std::uint64_t rows = fact->GetNumAllocatedRows();
  return std::make_shared<engine::JoinedRelation>(
      std::move(sides), std::make_shared<qor::zo::BaseDynamicBitmap>(rows, true), engine::JoinedRelation::JoinMaps(),
      engine::JoinedRelation::DeltaRowIds(), 1, rows);
}

}  // namespace tv_test
