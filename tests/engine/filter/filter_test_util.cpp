/*
 * Builds the dictionary-backed columns and tables that the filter tests scan. Values go into a
 * dictionary of the column's type, which hands back a node id, and the rows store that id or a
 * null mark. The two column builders share the typed insert and differ in their input: small
 * integers mapped through ValueOf, or ready-made objects. The finished columns are then moved into
 * a table.
 */
#include "tests/engine/filter/filter_test_util.h"

namespace filter_test {

namespace {

// The getter is picked from type alone, so o must hold a value of that type; a number outside 0 to
// 6 is read as an interval.
std::uint64_t Add(qor::zo::engine::Dictionary& column, const Object& o, int type) {
  switch (type) {
    case 0:
      return column.Set(o.GetString());
    case 1:
      return column.Set(o.GetInt64());
    case 2:
      return column.Set(o.GetDouble());
    case 3:
      return column.Set(o.GetDecimal());
    case 4:
      return column.Set(o.GetDate());
    case 5:
      return column.Set(o.GetTime());
    case 6:
      return column.Set(o.GetTimestamp());
    default:
      return column.Set(o.GetInterval());
  }
}

}  // namespace

std::shared_ptr<Column> MakeColumn(int type, const std::vector<int>& keys, int width) {
  // The dictionary takes each distinct integer once; rows get node ids.
  auto dictionary = std::make_shared<qor::zo::engine::Dictionary>(type, nullptr);
  std::vector<std::uint64_t> node_id;
  for (int k : keys) {
    if (k == kNull) continue;
    if (node_id.size() <= static_cast<std::size_t>(k)) node_id.resize(k + 1, ~std::uint64_t{0});
    // ~0 marks an integer with no id yet. Keys {5, 2, 5} insert 5, then 2, and the second 5 reuses
    // the first id.
    if (node_id[k] == ~std::uint64_t{0}) node_id[k] = Add(*dictionary, ValueOf(type, k), type);
  }
  auto column = std::make_shared<Column>(type, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  for (std::size_t r = 0; r < keys.size(); ++r) {
    if (keys[r] == kNull) {
      column->SetNull(r);
    } else {
      column->SetNodeID(r, node_id[keys[r]]);
    }
  }
  if (width > 1 && !keys.empty()) {
    // Widening is kept when the large id is replaced again.
    const std::uint64_t kept = column->GetNodeID(0);
    // 300 needs two bytes, 70000 four and 2^34 eight, which sets the width the column grows to.
    column->SetNodeID(0, width == 2 ? 300 : width == 4 ? 70000 : std::uint64_t{1} << 34);
    column->SetNodeID(0, kept);
  }
  return column;
}

std::shared_ptr<Column> MakeColumn(int type, const std::vector<Object>& values) {
  auto dictionary = std::make_shared<qor::zo::engine::Dictionary>(type, nullptr);
  auto column = std::make_shared<Column>(type, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (values[r].IsNull()) {
      column->SetNull(r);
    } else {
      column->SetNodeID(r, Add(*dictionary, values[r], type));
    }
  }
  return column;
}

std::shared_ptr<NormalRelation> MakeTable(std::vector<std::shared_ptr<Column>> columns) {
  NormalRelation::Columns held;
  for (auto& column : columns) held.push_back(std::move(column));
  return std::make_shared<NormalRelation>(nullptr, std::move(held), nullptr);
}

std::shared_ptr<NormalRelation> MakeTable(int type, const std::vector<int>& keys, int width) {
  return MakeTable({MakeColumn(type, keys, width)});
}

}  // namespace filter_test
