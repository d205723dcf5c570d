#pragma once
// Helpers of the star-join tests: small stored tables from cells, join
// conditions, the join's analysis-log lines, and the visible rows of any
// relation read cell by cell or by block reads (each column at its own
// node-id width) as (null, node id) cells.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/join/join_param.h"
#include "engine/storage/any_column.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/doubles/recording_log_service.h"
#include "tests/doubles/stub_system_property.h"

namespace tv_test::join_test {

namespace engine = qor::zo::engine;
using engine::Object;
using engine::Relation;
using RelationPtr = std::shared_ptr<const Relation>;

inline Object I(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}
inline Object F(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}
inline Object S(const char* v) {
  Object o;
  o.SetString(qor::basic_string<char>(v));
  return o;
}
inline Object Dec(const char* v) {
  Object o;
  o.SetDecimal(qor::zo::Decimal(v));
  return o;
}
inline Object Null() { return Object(); }

struct Col {
  int type = 1;
  bool not_null = false;
  bool unique = false;
};

inline engine::Definition Schema(const char* name, const std::vector<Col>& columns) {
  engine::ColumnDefinitions list;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const engine::ColumnDefinition plain(qor::basic_string<char>(("c" + std::to_string(i)).c_str()), columns[i].type,
                                         qor::basic_string<char>(name));
    list.emplace_back(plain, columns[i].not_null, columns[i].unique);
  }
  return engine::Definition(qor::basic_string<char>(name), qor::basic_string<char>(name), std::move(list));
}

// A stored table of the columns holding the rows in order.
inline std::shared_ptr<engine::NormalRelation> Table(const std::vector<Col>& columns,
                                                     const std::vector<std::vector<Object>>& rows,
                                                     const char* name = "t") {
  auto table = std::make_shared<engine::NormalRelation>(Schema(name, columns));
  for (const auto& cells : rows) {
    qor::vector<Object> row(cells.begin(), cells.end());
    table->Insert(row);
  }
  return table;
}

// One int64 column of the values in order.
inline std::shared_ptr<engine::NormalRelation> Ints(const std::vector<std::int64_t>& values, Col col = {}) {
  std::vector<std::vector<Object>> rows;
  for (const std::int64_t v : values) rows.push_back({I(v)});
  return Table({col}, rows);
}

inline engine::JoinParam Param(std::uint8_t type, std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> keys) {
  engine::JoinParam p;
  p.join_type = type;
  for (const auto& [l, r] : keys) p.columns.push_back({l, r});
  return p;
}

inline engine::Context ContextOf(std::uint32_t threads) {
  engine::ContextParam param;
  param.SetNumThreads(threads);
  return engine::Context(param);
}

// The analysis-log lines written while it lives, with the settings store
// it installs (set values before the join).
class JoinLog {
 public:
  JoinLog() : installed_log_(&log_), installed_settings_(&settings) {}
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& call : log_.calls) {
      if (call.operation == "LogDatabaseEvent" && call.texts.size() == 3) lines.push_back(call.texts[2]);
    }
    return lines;
  }
  StubSystemProperty settings;
  // The service itself: its calls, and its fail hook, which runs before
  // each call is recorded.
  RecordingLogService& Service() { return log_; }

 private:
  RecordingLogService log_;
  RecordingLogService::Installed installed_log_;
  StubSystemProperty::Installed installed_settings_;
};

struct Cell {
  bool null = false;
  std::uint64_t node = 0;
  auto operator<=>(const Cell&) const = default;
};
using Row = std::vector<Cell>;

inline std::vector<std::uint64_t> VisibleRowIds(const Relation& relation) {
  std::vector<std::uint64_t> ids;
  const engine::ResultBitmap bitmap = relation.GetResultBitmap();
  const std::uint64_t n = relation.GetNumAllocatedRows();
  for (std::uint64_t r = 0; r < n; ++r) {
    if (!bitmap || (r < bitmap->size() && bitmap->test(r))) ids.push_back(r);
  }
  return ids;
}

// The visible rows, cell by cell through the access functions.
inline std::vector<Row> RowsByCell(const Relation& relation) {
  std::vector<Row> rows;
  for (const std::uint64_t r : VisibleRowIds(relation)) {
    Row row;
    for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
      const bool null = engine::IsNull(relation, c, r);
      row.push_back({null, null ? 0 : engine::GetNodeID(relation, c, r)});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The visible rows by block reads of up to 64 rows (or of all rows at once
// when whole), each column at its node-id width; sequential runs are read
// as such.
inline std::vector<Row> RowsByBlock(const Relation& relation, bool whole = false) {
  const std::vector<std::uint64_t> ids = VisibleRowIds(relation);
  std::vector<Row> rows(ids.size(), Row(relation.GetNumColumns()));
  const std::size_t step = whole ? std::max<std::size_t>(ids.size(), 1) : 64;
  for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
    const engine::AnyColumn column(relation, c);
    engine::GetCompressMode(relation, c, [&]<class W>(W) {
      for (std::size_t at = 0; at < ids.size(); at += step) {
        const std::size_t n = std::min(step, ids.size() - at);
        const std::uint64_t* block = ids.data() + at;
        const bool run = block[n - 1] - block[0] == n - 1;
        std::vector<W> buffer(n);
        std::vector<std::uint64_t> nulls((n + 63) / 64, 0);
        const auto read = column.BlockReadNodeID<W>(n, block, run ? engine::kSequential : engine::kRandom,
                                                    buffer.data(), nulls.data());
        for (std::size_t i = 0; i < n; ++i) {
          const bool null = read.second != nullptr && ((read.second[i / 64] >> (i % 64)) & 1) != 0;
          rows[at + i][c] = {null, null ? 0 : static_cast<std::uint64_t>(read.first[i])};
        }
      }
    });
  }
  return rows;
}

inline std::vector<Row> Sorted(std::vector<Row> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace tv_test::join_test
