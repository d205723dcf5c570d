// Sums and counts of every aggregation path against a model of the exact
// total of the visible rows (the rule of value_bounds.h, exact_sum_model.h):
// tables of int64 and double values at their type's edges (1,024-row runs whose
// lanes would cancel an overflow of the rows in order, overflows split over
// workers, INT64_MIN/MAX, +-1e308, the largest double, +-inf, NaN, -0.0, values
// too small to square) and of plain values, with null rows added (none, the
// first row, mid-run, the last row, a whole run of 1,024 rows), dictionaries
// holding values no row uses, node ids of every width; seen as a stored table,
// through visible-row bitmaps (all set but shorter than the rows, some clear,
// some clear and ending mid-word, few set, none set), a selection, a projection, an expression
// relation and joins; grouped and not, through the array, one- and two-word and
// massive key maps, on one worker and on eight (each on its own share, and
// taking steps of the others'). The lists pick the paths: a Sum alone (added
// straight from the node ids, in runs), with row counts (counted per node id,
// folded while grouping, one loop of several aggregates), a First beside it
// (the row-by-row fold), counts alone (from the row bitmap), DISTINCT. The
// values, the nulls and the errors must be the model's, and every error of one
// relation, grouped or not, the same text and trail. Over a canceled context every path raises the
// cancel error with the trail of the general one.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/agg/value_bounds.h"
#include "engine/base/checked_math.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/object_detail.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/doubles/small_join.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/agg/exact_sum_model.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace {

using namespace qor::zo::engine;
using agg_test::WithThreads;
using qor::zo::BaseDynamicBitmap;
using RelationPtr = std::shared_ptr<const Relation>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr std::int64_t kMax64 = INT64_MAX;
constexpr std::int64_t kMin64 = INT64_MIN;
constexpr std::uint32_t kOverflow = 0x80100002u;
constexpr std::uint32_t kIntervalRange = 0x80006005u;

using qor::zo::Decimal;
using qor::zo::Interval;

template <class T>
std::uint64_t WordOf(T v) {
  return std::bit_cast<std::uint64_t>(v);
}

// 36,500 days in microseconds: the largest interval.
constexpr std::int64_t kDays36500 = 3153600000000000;

// --- tables -----------------------------------------------------------------

// The rows of a table in row order: a group key and a value, each
// nullopt for a null.
template <class T>
struct Rows {
  std::vector<std::optional<std::int64_t>> keys;
  std::vector<std::optional<T>> values;
  std::vector<T> unused;  // dictionary values no row holds, entered first
  int width = 1;          // the value column's node-id width in bytes
};

using Key = std::optional<std::int64_t>;

// Row r's key with a null key read as 4 (no other row's key): the keys of
// the table's third column, which has no null row.
template <class T>
Key KeyWithoutNull(const Rows<T>& rows, std::uint64_t r) {
  return rows.keys[r] ? rows.keys[r] : Key(4);
}

// Columns: 0 the keys, 1 the values, 2 the keys without nulls.
template <class T>
std::shared_ptr<NormalRelation> StoredTable(const Rows<T>& rows, std::unique_ptr<BaseDynamicBitmap> visible) {
  NormalRelation::Columns columns;
  columns.push_back(agg_test::MakeColumn<std::int64_t>(rows.keys));
  columns.push_back(agg_test::MakeColumn<T>(rows.values, rows.width, rows.unused));
  std::vector<Key> keys;
  for (std::uint64_t r = 0; r < rows.keys.size(); ++r) keys.push_back(KeyWithoutNull(rows, r));
  columns.push_back(agg_test::MakeColumn<std::int64_t>(keys));
  return std::make_shared<NormalRelation>(nullptr, std::move(columns), std::move(visible));
}

// One relation over a table, with the rows it shows in its row order (as
// table rows) and the columns of the key and the value.
template <class T>
struct Shape {
  Shape(std::string n, RelationPtr r, std::vector<std::uint64_t> shown, std::uint16_t k = 0, std::uint16_t v = 1,
        std::function<Key(std::uint64_t)> keys = nullptr)
      : name(std::move(n)), relation(std::move(r)), rows(std::move(shown)), key(k), value(v), key_of(std::move(keys)) {}
  std::string name;
  RelationPtr relation;
  std::vector<std::uint64_t> rows;  // table rows, in the relation's row order
  std::uint16_t key;
  std::uint16_t value;
  std::function<Key(std::uint64_t)> key_of;  // a table row's group key (null: the table's key)
};

std::unique_ptr<BaseDynamicBitmap> Bits(std::uint64_t size, const std::function<bool(std::uint64_t)>& set) {
  auto bits = std::make_unique<BaseDynamicBitmap>(size, false);
  for (std::uint64_t r = 0; r < size; ++r) {
    if (set(r)) bits->set(r);
  }
  return bits;
}

std::vector<std::uint64_t> RowsOf(std::uint64_t n, const std::function<bool(std::uint64_t)>& shown) {
  std::vector<std::uint64_t> rows;
  for (std::uint64_t r = 0; r < n; ++r) {
    if (shown(r)) rows.push_back(r);
  }
  return rows;
}

// The relations over the rows: the stored table, through bitmaps, a
// selection, a projection, an expression relation, and joins with a
// dimension of the keys 0 to 9 but 2 (unique on the key: each fact row
// shows once or, Inner, not at all).
template <class T>
std::vector<Shape<T>> ShapesOf(const Rows<T>& rows, bool all) {
  const std::uint64_t n = rows.values.size();
  const auto table = StoredTable(rows, nullptr);
  std::vector<Shape<T>> shapes;
  const auto every = [](std::uint64_t) { return true; };
  shapes.emplace_back("stored", table, RowsOf(n, every));
  // All set, but shorter than the rows, ending mid-word: the rows past it
  // are not visible.
  const std::uint64_t short_size = n > 100 ? n - 37 : n / 2;
  shapes.emplace_back("short bitmap", StoredTable(rows, Bits(short_size, every)),
                      RowsOf(n, [&](std::uint64_t r) { return r < short_size; }));
  // Few rows set, the last among them: most row ranges of eight workers, and
  // whole words, hold none (ungrouped, the one group is made by whichever
  // worker meets a row); none set: no group at all.
  const auto few = [n](std::uint64_t r) { return r % 97 == 13 || r + 1 == n; };
  shapes.emplace_back("bitmap with few rows set", StoredTable(rows, Bits(n, few)), RowsOf(n, few));
  const auto none = [](std::uint64_t) { return false; };
  shapes.emplace_back("bitmap with no row set", StoredTable(rows, Bits(n, none)), RowsOf(n, none));
  if (!all) return shapes;
  const auto some = [](std::uint64_t r) { return r % 5 != 3 && r % 64 != 63; };
  shapes.emplace_back("bitmap with rows clear", StoredTable(rows, Bits(n, some)), RowsOf(n, some));
  const std::uint64_t shorter = n > 200 ? n - 100 : n / 3;
  shapes.emplace_back("short bitmap with rows clear", StoredTable(rows, Bits(shorter, some)),
                      RowsOf(n, [&](std::uint64_t r) { return r < shorter && some(r); }));
  // Grouped by a key without nulls, a fold by key reads a bitmap word at a
  // time.
  const auto key_without_null = [&rows](std::uint64_t r) { return KeyWithoutNull(rows, r); };
  shapes.emplace_back("bitmap with rows clear, keys without nulls", StoredTable(rows, Bits(n, some)), RowsOf(n, some),
                      2, 1, key_without_null);
  shapes.emplace_back("short bitmap, keys without nulls", StoredTable(rows, Bits(short_size, every)),
                      RowsOf(n, [&](std::uint64_t r) { return r < short_size; }), 2, 1, key_without_null);
  const auto third = [](std::uint64_t r) { return r % 3 != 1; };
  shapes.emplace_back("selection", std::make_shared<SelectedRelation>(table, ResultBitmap(Bits(n, third))),
                      RowsOf(n, third));
  shapes.emplace_back("projection", std::make_shared<ProjectedRelation>(table, qor::vector<std::uint16_t>{1, 1, 0}),
                      RowsOf(n, every), 2, 0);
  shapes.emplace_back("expression relation", std::make_shared<tv_test::ExprStandIn>(table), RowsOf(n, every));
  auto dimension = std::make_shared<NormalRelation>(
      nullptr, NormalRelation::Columns{agg_test::MakeColumn<std::int64_t>({0, 1, 3, 4, 5, 6, 7, 8, 9})}, nullptr);
  const auto matched = [&](std::uint64_t r) {
    return rows.keys[r] && *rows.keys[r] >= 0 && *rows.keys[r] <= 9 && *rows.keys[r] != 2;
  };
  shapes.emplace_back("inner join", tv_test::SmallJoin(table, 0, dimension, 0, 0), RowsOf(n, matched));
  shapes.emplace_back("left join, dimension key", tv_test::SmallJoin(table, 0, dimension, 0, 1), RowsOf(n, every), 3, 1,
                      [&rows, matched](std::uint64_t r) { return matched(r) ? rows.keys[r] : Key(); });
  return shapes;
}

// --- the model ----------------------------------------------------------------

// One aggregate of a list: function and kind over the value column.
struct Agg {
  std::uint8_t type;
  std::uint8_t kind;
};

// A result cell: null, an integer or a double (by its bits).
struct Cell {
  bool skip = false;  // a cell the model does not give (Min, Max, First)
  bool null = true;
  std::int64_t i = 0;
  double d = 0;
  bool is_double = false;
  bool is_decimal = false;
  Decimal dec;
  bool operator==(const Cell& o) const {
    if (skip || o.skip) return true;
    if (null || o.null) return null == o.null;
    if (is_double != o.is_double || is_decimal != o.is_decimal) return false;
    if (is_decimal) return dec == o.dec && dec.GetExponent() == o.dec.GetExponent();
    if (!is_double) return i == o.i;
    return std::isnan(d) ? std::isnan(o.d) : WordOf(d) == WordOf(o.d);
  }
};

std::string Show(const Cell& c) {
  if (c.skip) return "-";
  if (c.null) return "null";
  if (c.is_decimal) {
    qor::basic_string<char> text;
    c.dec.ToString(0, 254, text);
    return std::string(text.data(), text.size());
  }
  if (!c.is_double) return std::to_string(c.i);
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", c.d);
  return text;
}

using Groups = std::map<Key, std::vector<Cell>>;

struct Outcome {
  bool raised = false;
  std::uint32_t code = 0;
  std::string text;  // the message and its trail
  Groups groups;
};

std::string Show(const Outcome& o) {
  if (o.raised) return "error " + o.text;
  std::string s;
  for (const auto& [key, cells] : o.groups) {
    s += (key ? std::to_string(*key) : std::string("null")) + ":";
    for (const Cell& c : cells) s += " " + Show(c);
    s += "; ";
  }
  return s;
}

// A set's values in ascending order: integers and intervals signed,
// doubles by value with every NaN last (equal values by their bits),
// decimals by value.
template <class T>
struct ValueOrder {
  bool operator()(const T& a, const T& b) const {
    if constexpr (std::is_same_v<T, double>) {
      if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) || (std::isnan(b) && WordOf(a) < WordOf(b));
      return a < b || (a == b && WordOf(a) < WordOf(b));
    } else if constexpr (std::is_same_v<T, Interval>) {
      return a.GetValue() < b.GetValue();
    } else {
      return a < b;
    }
  }
};

// The exact model of one aggregate over one group's rows (value_bounds.h):
// the exact total, rounded once (doubles) or cut once to six words
// (decimals), an overflow exactly when that total leaves the range.
template <class T>
struct Fold {
  Agg agg;
  bool any = false;  // a row took part
  std::uint64_t slot = 0;
  std::int64_t count = 0;
  std::set<T, ValueOrder<T>> distinct{};
  bool overflow = false;
  Decimal sum{};  // the decimal result
  qor::zo::ExactDecimalSum decimals{};
  sum_model::DoubleTotal doubles{false};
  __int128 wide = 0;

  void Add(const std::optional<T>& v) {
    if (agg.kind == agg_kind::kDistinct) {
      if (v) distinct.insert(*v);
      return;
    }
    if (!v && agg.kind != agg_kind::kEveryRow) return;
    any = true;
    if (agg.type == agg_type::kCount) {
      ++count;
      return;
    }
    if (v) Take(*v);
  }

  void Take(const T& v) {
    const bool squares = agg.type == agg_type::kSumsq;
    if constexpr (std::is_same_v<T, Decimal>) {
      squares ? decimals.AddSquare(v) : decimals.Add(v);
    } else if constexpr (std::is_same_v<T, double>) {
      if (squares && doubles_squares_ == false) {
        doubles = sum_model::DoubleTotal(true);
        doubles_squares_ = true;
      }
      doubles.Add(v);
    } else {
      const auto c = static_cast<std::int64_t>(WordOf(v));
      if (!squares) {
        wide += c;
      } else if (wide <= INT64_MAX) {
        wide += static_cast<__int128>(c) * c;
      }
    }
  }
  bool doubles_squares_ = false;
  bool range = false;  // an interval total beyond 36,500 days

  // The total into slot or sum; overflow when it leaves the range.
  void Finish() {
    if constexpr (std::is_same_v<T, Decimal>) {
      try {
        sum = decimals.Result();
      } catch (...) {
        overflow = true;
      }
    } else if constexpr (std::is_same_v<T, double>) {
      bool over = false;
      slot = WordOf(doubles.Result(&over));
      overflow |= over;
    } else {
      overflow |= wide < INT64_MIN || wide > INT64_MAX;
      if constexpr (std::is_same_v<T, Interval>) {
        range = !overflow && (wide < -kDays36500 || wide > kDays36500);
      }
      slot = static_cast<std::uint64_t>(static_cast<std::int64_t>(wide));
    }
  }

  Cell Result() {
    Cell c;
    if (agg.type != agg_type::kSum && agg.type != agg_type::kSumsq && agg.type != agg_type::kCount) {
      c.skip = true;
      return c;
    }
    if (agg.kind == agg_kind::kDistinct) {
      if (agg.type == agg_type::kCount) {
        c.null = false;
        c.i = static_cast<std::int64_t>(distinct.size());
        return c;
      }
      for (const T& v : distinct) Take(v);
      any = !distinct.empty();
    }
    if (agg.type == agg_type::kCount) {
      c.null = false;
      c.i = count;
      return c;
    }
    if (!any) return c;
    Finish();
    c.null = false;
    c.is_decimal = std::is_same_v<T, Decimal>;
    c.dec = sum;
    c.is_double = std::is_same_v<T, double>;
    c.i = static_cast<std::int64_t>(slot);
    c.d = std::bit_cast<double>(slot);
    return c;
  }
};

// The model's outcome of the list over the rows shown, grouped by the key
// or not.
template <class T>
Outcome Model(const Rows<T>& table, const Shape<T>& shape, bool grouped, const std::vector<Agg>& list) {
  std::map<Key, std::vector<Fold<T>>> folds;
  for (const std::uint64_t r : shape.rows) {
    const Key key = !grouped ? Key(0) : shape.key_of ? shape.key_of(r) : table.keys[r];
    auto [it, fresh] = folds.try_emplace(key);
    if (fresh) {
      for (const Agg& a : list) it->second.push_back(Fold<T>{a});
    }
    for (Fold<T>& f : it->second) f.Add(table.values[r]);
  }
  if (!grouped && folds.empty()) folds[Key(0)];
  Outcome out;
  bool range = false;
  for (auto& [key, list_folds] : folds) {
    std::vector<Cell>& cells = out.groups[key];
    if (list_folds.empty()) {
      for (const Agg& a : list) list_folds.push_back(Fold<T>{a});
    }
    for (Fold<T>& f : list_folds) {
      cells.push_back(f.Result());
      out.raised |= f.overflow || f.range;
      range |= f.range && !f.overflow;
    }
  }
  if (out.raised) {
    out.code = range ? kIntervalRange : kOverflow;
    out.groups.clear();
  }
  return out;
}

// --- the engine -----------------------------------------------------------------

Cell CellOf(const Object& o) {
  Cell c;
  if (o.IsNull()) return c;
  c.null = false;
  if (o.GetIndex() == 2) {
    c.is_double = true;
    c.d = o.GetDouble();
  } else if (o.GetIndex() == 3) {
    c.is_decimal = true;
    c.dec = o.GetDecimal();
  } else if (o.GetIndex() == 7) {
    // An interval sum may lie beyond 36,500 days: its count as it is.
    c.i = static_cast<std::int64_t>(detail::ObjectAccess::Word(o));
  } else {
    c.i = o.GetInt64();
  }
  return c;
}

// One aggregation's outcome; with cancel, over a canceled context.
Outcome RunList(const Relation& relation, std::optional<std::uint16_t> key, std::uint16_t value,
                const std::vector<Agg>& list, std::uint32_t threads, std::uint64_t steal, bool cancel = false) {
  AggregationParams params;
  for (const Agg& a : list) params.emplace_back(value, a.type, a.kind, relation.GetDataType(value));
  qor::vector<std::uint16_t> group_by;
  if (key) group_by.push_back(*key);
  Context context = WithThreads(threads);
  if (cancel) tv::host::Cancel(context);
  Outcome out;
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    const auto result = agg::AggregationWithGrain(context, relation, group_by, params, 2, 200, steal);
    const qor::allocator<void> alloc;
    for (std::uint64_t r = 0; r < result->GetNumAllocatedRows(); ++r) {
      Key k = 0;
      if (key) {
        const Object o = GetValue(alloc, *result, 0, r);
        k = o.IsNull() ? Key() : Key(o.GetInt64());
      }
      std::vector<Cell> cells;
      for (std::uint16_t c = 0; c < list.size(); ++c) {
        cells.push_back(CellOf(GetValue(alloc, *result, static_cast<std::uint16_t>(group_by.size() + c), r)));
      }
      EXPECT_TRUE(out.groups.emplace(k, cells).second) << "a group appears twice";
    }
  });
  out.raised = caught.raised;
  out.code = static_cast<std::uint32_t>(caught.code);
  out.text = caught.text;
  if (out.raised) out.groups.clear();
  return out;
}

// The lists, each serving some paths.
const std::vector<std::pair<const char*, std::vector<Agg>>>& Lists() {
  static const std::vector<std::pair<const char*, std::vector<Agg>>> lists = {
      {"sum", {{agg_type::kSum, agg_kind::kPlain}}},
      {"sum, count(*)", {{agg_type::kSum, agg_kind::kPlain}, {agg_type::kCount, agg_kind::kEveryRow}}},
      {"sum of every row, count, sumsq",
       {{agg_type::kSum, agg_kind::kEveryRow},
        {agg_type::kCount, agg_kind::kPlain},
        {agg_type::kSumsq, agg_kind::kPlain}}},
      {"sum, min, max, count(*)",
       {{agg_type::kSum, agg_kind::kPlain},
        {agg_type::kMin, agg_kind::kPlain},
        {agg_type::kMax, agg_kind::kPlain},
        {agg_type::kCount, agg_kind::kEveryRow}}},
      {"sum, count, first",
       {{agg_type::kSum, agg_kind::kPlain},
        {agg_type::kCount, agg_kind::kPlain},
        {agg_type::kFirst, agg_kind::kPlain}}},
      {"count(*)", {{agg_type::kCount, agg_kind::kEveryRow}}},
      {"count", {{agg_type::kCount, agg_kind::kPlain}}},
      {"distinct sum, distinct count",
       {{agg_type::kSum, agg_kind::kDistinct}, {agg_type::kCount, agg_kind::kDistinct}}},
  };
  return lists;
}

struct Tally {
  std::uint64_t runs = 0;
  std::uint64_t tables = 0;
  std::uint64_t relations = 0;
};

// Every run of every list over every shape of rows gives the model's
// outcome, and every error of a shape the same text (DISTINCT sums raise
// theirs where their sets are summed, with a trail of their own). all:
// every shape and more map kinds.
template <class T>
void ExpectAllPaths(const std::string& name, const Rows<T>& rows, bool all, Tally& tally,
                    tv_test::StubSystemProperty& settings) {
  ++tally.tables;
  const std::vector<Shape<T>> shapes = ShapesOf(rows, all);
  for (const Shape<T>& shape : shapes) {
    ++tally.relations;
    // Each relation shows its own rows, grouped or not: their totals, and
    // so their errors, may differ.
    std::string first_error[2][2];
    for (const bool grouped : {false, true}) {
      for (const auto& [list_name, list] : Lists()) {
        // Sumsq takes no intervals.
        if (std::is_same_v<T, Interval> &&
            std::any_of(list.begin(), list.end(), [](const Agg& a) { return a.type == agg_type::kSumsq; })) {
          continue;
        }
        const std::optional<std::uint16_t> key = grouped ? std::optional<std::uint16_t>(shape.key) : std::nullopt;
        const Outcome expected = Model(rows, shape, grouped, list);
        const bool distinct = list[0].kind == agg_kind::kDistinct;
        // Every key-map kind and worker split over the stored table, fewer
        // over the other shapes.
        const bool stored = &shape == &shapes.front();
        std::vector<int> kinds = {0};
        if (grouped || all) kinds.push_back(6);
        if (stored && all) kinds.insert(kinds.end(), {1, 2});
        std::vector<std::pair<std::uint32_t, std::uint64_t>> splits = {{1, 0}, {8, 64}};
        if (stored) splits.emplace_back(8, 0);
        if (std::is_same_v<T, Interval> || std::is_same_v<T, Decimal>) splits.emplace_back(4, 0);
        for (const int kind : kinds) {
          settings.Set("In-MemoryIntendAggMap", std::to_string(kind));
          for (const auto& [threads, steal] : splits) {
            const Outcome got = RunList(*shape.relation, key, shape.value, list, threads, steal);
            ++tally.runs;
            const std::string where = name + ", " + shape.name + ", " + list_name + (grouped ? ", grouped" : "") +
                                      ", kind " + std::to_string(kind) + ", threads " + std::to_string(threads) +
                                      ", steal " + std::to_string(steal);
            if (expected.raised) {
              EXPECT_TRUE(got.raised) << where << ": " << Show(got);
              EXPECT_EQ(got.code, expected.code) << where << ": " << got.text;
              // A DISTINCT sum raises its error while the result columns
              // are built, on any thread: its trail names the map kind and
              // the thread's part of the build. A decimal addition raises
              // its own on the worker, whose trail names the map kind.
              const bool message_only = distinct || std::is_same_v<T, Decimal>;
              const std::string text = message_only ? got.text.substr(0, got.text.find('@')) : got.text;
              std::string& first = first_error[distinct ? 1 : 0][grouped ? 1 : 0];
              if (first.empty()) first = text;
              EXPECT_EQ(text, first) << where;
            } else {
              EXPECT_FALSE(got.raised) << where << ": " << got.text;
              EXPECT_TRUE(got.groups == expected.groups)
                  << where << ":\n got      " << Show(got) << "\n expected " << Show(expected);
            }
          }
        }
      }
    }
  }
  settings.values.clear();
  settings.lookups.clear();
}

// --- the tables -------------------------------------------------------------------

// Where null rows go.
enum class Nulls { kNone, kFirst, kMidRun, kLast, kWholeRun };
constexpr Nulls kNullPlaces[] = {Nulls::kNone, Nulls::kFirst, Nulls::kMidRun, Nulls::kLast, Nulls::kWholeRun};
const char* NameOf(Nulls n) {
  switch (n) {
    case Nulls::kNone: return "no null";
    case Nulls::kFirst: return "null first row";
    case Nulls::kMidRun: return "null mid-run";
    case Nulls::kLast: return "null last row";
    default: return "a run of nulls";
  }
}

// rows rows of value(r), keys r % 4 (every 13th a null key), with nulls
// added where asked: a row inserted first, at 500 or last, or a whole run
// of 1,024 null rows inserted at 1,024.
template <class T>
Rows<T> MakeRows(std::uint64_t n, const std::function<T(std::uint64_t)>& value, Nulls nulls, std::vector<T> unused = {},
                 int width = 1) {
  Rows<T> rows;
  rows.unused = std::move(unused);
  rows.width = width;
  const auto add_null = [&](std::uint64_t r) {
    rows.keys.push_back(static_cast<std::int64_t>(r % 4));
    rows.values.push_back(std::nullopt);
  };
  for (std::uint64_t r = 0; r < n; ++r) {
    if ((r == 0 && nulls == Nulls::kFirst) || (r == 500 && nulls == Nulls::kMidRun)) add_null(r);
    if (r == 1024 && nulls == Nulls::kWholeRun) {
      for (int i = 0; i < 1024; ++i) add_null(r + i);
    }
    rows.keys.push_back(r % 13 == 12 ? Key() : Key(static_cast<std::int64_t>(r % 4)));
    rows.values.push_back(value(r));
  }
  if (nulls == Nulls::kLast) add_null(n);
  return rows;
}

// Values at given rows, 0 elsewhere.
template <class T>
std::function<T(std::uint64_t)> At(std::map<std::uint64_t, T> at) {
  return [at = std::move(at)](std::uint64_t r) {
    const auto it = at.find(r);
    return it == at.end() ? T{} : it->second;
  };
}

// The edge tables of T: pairs that overflow in row order where lanes or
// workers' partial sums cancel, and the other way round.
template <class T>
struct EdgeTable {
  std::string name;
  std::function<T(std::uint64_t)> value;
  bool runs = false;  // the outcome turns on the 1,024-row runs: nulls everywhere, 1,024 and 1,300 rows
};

template <class T>
std::vector<EdgeTable<T>> EdgeTables() {
  if constexpr (std::is_same_v<T, double>) {
    return {
        {"1e308 twice, then -1e308 twice (one lane each)",
         At<double>({{0, 1e308}, {1, 1e308}, {8, -1e308}, {9, -1e308}}), true},
        {"the same at rows 64 and 65", At<double>({{64, 1e308}, {65, 1e308}, {72, -1e308}, {73, -1e308}}), true},
        {"1e308 on one worker, 1e308 and -1e308 on the next", At<double>({{0, 1e308}, {250, 1e308}, {260, -1e308}})},
        {"-1e308, then the largest double and 1e308 on the next worker",
         At<double>({{0, -1e308}, {250, kLargest}, {260, 1e308}})},
        {"1e308 and -1e308 alternating", [](std::uint64_t r) { return r % 2 == 0 ? 1e308 : -1e308; }},
        {"an infinity after an overflow", At<double>({{0, 1e308}, {1, 1e308}, {700, kInf}})},
        {"an infinity before large values", At<double>({{0, kInf}, {300, 1e308}, {301, 1e308}})},
        {"both infinities", At<double>({{3, kInf}, {400, -kInf}, {401, 1.5}})},
        {"a NaN before large values", At<double>({{0, kNaN}, {300, 1e308}, {301, 1e308}})},
        {"a NaN after an overflow", At<double>({{0, 1e308}, {1, 1e308}, {300, kNaN}})},
        {"negative zeros and values below the normal range (their sums are exact)",
         [](std::uint64_t r) { return r % 3 == 0   ? -0.0
                                      : r % 3 == 1 ? 5e-324
                                                   : -2.5e-314; }},
        {"values too small to square", At<double>({{5, 1e-200}, {6, 0.5}})},
        {"values too large to square", At<double>({{5, 1e200}, {6, 0.5}})},
    };
  } else {
    return {
        {"max/2 + 1 twice, then -(max/2 + 1) twice",
         At<std::int64_t>({{0, kMax64 / 2 + 1}, {1, kMax64 / 2 + 1}, {8, -(kMax64 / 2 + 1)}, {9, -(kMax64 / 2 + 1)}}),
         true},
        {"max on one worker, 1 and -1 on the next", At<std::int64_t>({{0, kMax64}, {250, 1}, {260, -1}})},
        {"-5 on one worker, max and 3 on the next", At<std::int64_t>({{0, -5}, {250, kMax64}, {260, 3}})},
        {"min, then -1", At<std::int64_t>({{0, kMin64}, {700, -1}})},
        {"min and max", At<std::int64_t>({{0, kMin64}, {1, kMax64}, {2, kMin64}, {700, kMax64}})},
        {"max/3 three times on three workers (one sign)",
         At<std::int64_t>({{0, kMax64 / 3}, {300, kMax64 / 3}, {600, kMax64 / 3}})},
        {"max/3 four times (one sign)",
         At<std::int64_t>({{0, kMax64 / 3}, {300, kMax64 / 3}, {600, kMax64 / 3}, {900, kMax64 / 3}})},
        {"min/3 four times (one sign)",
         At<std::int64_t>({{0, kMin64 / 3}, {300, kMin64 / 3}, {600, kMin64 / 3}, {900, kMin64 / 3}})},
        {"max and min alternating", [](std::uint64_t r) { return r % 2 == 0 ? kMax64 : kMin64 + 1; }},
        {"squares at the edge", At<std::int64_t>({{5, 3037000499}, {6, -3037000499}, {7, 3037000500}})},
    };
  }
}

template <class T>
void ExpectEdgeTables(Tally& tally, tv_test::StubSystemProperty& settings) {
  for (const EdgeTable<T>& table : EdgeTables<T>()) {
    for (const Nulls nulls : kNullPlaces) {
      if (!table.runs && nulls != Nulls::kNone && nulls != Nulls::kMidRun) continue;
      for (const std::uint64_t n : {std::uint64_t{1024}, std::uint64_t{1300}}) {
        if (n != 1024 && (!table.runs || nulls != Nulls::kNone)) continue;
        const std::string where = table.name + ", " + NameOf(nulls) + ", " + std::to_string(n) + " rows";
        SCOPED_TRACE(where);
        ExpectAllPaths<T>(where, MakeRows<T>(n, table.value, nulls), nulls == Nulls::kMidRun, tally, settings);
      }
    }
  }
}

class SumCountDifferential : public ::testing::Test {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

TEST_F(SumCountDifferential, EdgeValuesOnEveryPath) {
  Tally tally;
  ExpectEdgeTables<std::int64_t>(tally, settings_);
  ExpectEdgeTables<double>(tally, settings_);
  std::printf("edge values: %llu tables, %llu relations, %llu runs\n", static_cast<unsigned long long>(tally.tables),
              static_cast<unsigned long long>(tally.relations), static_cast<unsigned long long>(tally.runs));
}

// Plain values, whose sums every order of addition gives exactly: the fast
// paths serve them (sums added in lanes and runs, counted per node id,
// folded while grouping and by key), at every node-id width, with
// dictionaries holding values no row uses (below the values, and far
// beyond them, which leaves every Sum to the row-order fold), with nulls.
TEST_F(SumCountDifferential, PlainValuesOnEveryPath) {
  Tally tally;
  struct IntTable {
    const char* name;
    std::function<std::int64_t(std::uint64_t)> value;
    std::vector<std::int64_t> unused;
  };
  constexpr std::int64_t kWide = kMax64 / 4000;  // 3,000 rows of it cannot leave the range
  const IntTable ints[] = {
      {"few values", [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41) - 20; }, {}},
      {"few values, unused ones below",
       [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41) - 20; },
       {-5000, -4000, -3000}},
      {"few values, an unused one at the end of the range",
       [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41) - 20; },
       {kMin64}},
      {"few values of one sign, an unused one at the end of the range",
       [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41); },
       {kMax64}},
      {"many values", [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7919 % 20011) - 10005; }, {}},
      {"large values",
       [](std::uint64_t r) { return (static_cast<std::int64_t>(r * 7919 % 2001) - 1000) * (kWide / 1000); },
       {}},
      {"large values of both signs near the bound",
       [](std::uint64_t r) { return (r % 2 == 0 ? 1 : -1) * (kMax64 / 2900 - static_cast<std::int64_t>(r % 3)); },
       {}},
  };
  for (const IntTable& t : ints) {
    for (const int width : {1, 2, 8}) {
      for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun, Nulls::kWholeRun}) {
        if (width != 1 && nulls != Nulls::kMidRun) continue;
        const std::string where = std::string(t.name) + ", width " + std::to_string(width) + ", " + NameOf(nulls);
        SCOPED_TRACE(where);
        ExpectAllPaths<std::int64_t>(where, MakeRows<std::int64_t>(3000, t.value, nulls, t.unused, width),
                                     width == 1 && nulls == Nulls::kMidRun, tally, settings_);
      }
    }
  }
  struct DoubleTable {
    const char* name;
    std::function<double(std::uint64_t)> value;
    std::vector<double> unused;
  };
  const DoubleTable doubles[] = {
      {"quarters", [](std::uint64_t r) { return static_cast<double>(r * 37 % 1001) / 4 - 125; }, {}},
      {"few quarters, unused ones below",
       [](std::uint64_t r) { return static_cast<double>(r % 9) / 4; },
       {-7.5, -3.25}},
      {"quarters, an unused 1e308",
       [](std::uint64_t r) { return static_cast<double>(r * 37 % 1001) / 4 - 125; },
       {1e308}},
      {"quarters, an unused NaN", [](std::uint64_t r) { return static_cast<double>(r * 37 % 1001) / 4 - 125; }, {kNaN}},
  };
  for (const DoubleTable& t : doubles) {
    for (const int width : {1, 4}) {
      for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun, Nulls::kWholeRun}) {
        if (width != 1 && nulls != Nulls::kMidRun) continue;
        const std::string where = std::string(t.name) + ", width " + std::to_string(width) + ", " + NameOf(nulls);
        SCOPED_TRACE(where);
        ExpectAllPaths<double>(where, MakeRows<double>(3000, t.value, nulls, t.unused, width),
                               width == 1 && nulls == Nulls::kMidRun, tally, settings_);
      }
    }
  }
  std::printf("plain values: %llu tables, %llu relations, %llu runs\n", static_cast<unsigned long long>(tally.tables),
              static_cast<unsigned long long>(tally.relations), static_cast<unsigned long long>(tally.runs));
}

// Interval and Decimal sums keep the same rule: an interval sum is an int64
// sum of microseconds (a total beyond 36,500 days but inside the int64 range
// is kept), a decimal sum that could lose a digit or pass the exponent's
// limit is folded in row order, and a DISTINCT sum adds its values in
// ascending order, whatever the dictionary's layout.
Decimal DecimalOf(const char* text) { return Decimal::FromString(text); }

// Six words of 99,999,999 at the largest exponent: the largest decimal.
Decimal LargestDecimal(bool negative) {
  std::uint8_t raw[28] = {6, static_cast<std::uint8_t>(negative ? 1 : 0), 127, 0};
  for (int w = 0; w < 6; ++w) {
    const std::uint32_t digits = 99999999;
    std::memcpy(raw + 4 + 4 * w, &digits, 4);
  }
  return Decimal(raw);
}

TEST_F(SumCountDifferential, IntervalAndDecimalSumsOnEveryPath) {
  Tally tally;
  const Interval up(kDays36500);
  const Interval down(-kDays36500);
  struct IntervalTable {
    const char* name;
    std::uint64_t rows;
    std::function<Interval(std::uint64_t)> value;
  };
  // 2,925 rows of 36,500 days pass the int64 range.
  const IntervalTable intervals[] = {
      {"1,000 rows of -36,500 days, then 3,000 of +36,500 (in range in row order only)", 4000,
       [&](std::uint64_t r) { return r < 1000 ? down : up; }},
      {"3,000 rows of +36,500 days, then 1,000 of -36,500 (passes the range in row order)", 4000,
       [&](std::uint64_t r) { return r < 3000 ? up : down; }},
      {"2,900 rows of +36,500 days (one sign, in range)", 2900, [&](std::uint64_t) { return up; }},
      {"3,000 rows of -36,500 days (one sign, out of range)", 3000, [&](std::uint64_t) { return down; }},
      {"both edges alternating, with small values", 1024,
       [&](std::uint64_t r) { return r % 3 == 0   ? up
                                     : r % 3 == 1 ? down
                                                  : Interval(static_cast<std::int64_t>(r)); }},
  };
  for (const IntervalTable& t : intervals) {
    for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun}) {
      const std::string where = std::string(t.name) + ", " + NameOf(nulls);
      SCOPED_TRACE(where);
      ExpectAllPaths<Interval>(where, MakeRows<Interval>(t.rows, t.value, nulls), false, tally, settings_);
    }
  }
  const Decimal largest = LargestDecimal(false);
  const Decimal least = LargestDecimal(true);
  const Decimal wide = DecimalOf("123456789012345678901234567890123456789012345678");
  const Decimal half = DecimalOf("0.5");
  struct DecimalTable {
    const char* name;
    std::uint64_t rows;
    std::function<Decimal(std::uint64_t)> value;
    std::vector<Decimal> unused;
  };
  const DecimalTable decimals[] = {
      {"-largest, then +largest twice (in range in row order only)",
       1024,
       At<Decimal>({{0, least}, {250, largest}, {260, largest}}),
       {}},
      {"+largest twice, then -largest (passes the exponent's limit in row order)",
       1024,
       At<Decimal>({{0, largest}, {250, largest}, {600, least}}),
       {}},
      {"a 48-digit value, then halves (each lost in row order)",
       800,
       [&](std::uint64_t r) { return r == 0 ? wide : half; },
       {}},
      {"halves, then the 48-digit value", 800, [&](std::uint64_t r) { return r == 799 ? wide : half; }, {}},
      {"cents of both signs (exact in any order)",
       1024,
       [](std::uint64_t r) { return agg_test::ValueOf<Decimal>(static_cast<int>(r * 37 % 4001)); },
       {}},
      // The dictionary holds the values in other orders: a DISTINCT sum of
      // {wide, 0.5, 1.5} is wide + 2 however they lie.
      {"the 48-digit value, 0.5 and 1.5",
       1024,
       [&](std::uint64_t r) { return r % 4 == 0   ? wide
                                     : r % 4 == 2 ? DecimalOf("1.5")
                                                  : half; },
       {}},
      {"the same, dictionary 1.5, 0.5, 48 digits",
       1024,
       [&](std::uint64_t r) { return r % 4 == 0   ? wide
                                     : r % 4 == 2 ? DecimalOf("1.5")
                                                  : half; },
       {DecimalOf("1.5"), half, wide}},
      {"the same, dictionary 0.5, 48 digits, 1.5",
       1024,
       [&](std::uint64_t r) { return r % 4 == 0   ? wide
                                     : r % 4 == 2 ? DecimalOf("1.5")
                                                  : half; },
       {half, wide, DecimalOf("1.5")}},
  };
  for (const DecimalTable& t : decimals) {
    for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun}) {
      const std::string where = std::string(t.name) + ", " + NameOf(nulls);
      SCOPED_TRACE(where);
      ExpectAllPaths<Decimal>(where, MakeRows<Decimal>(t.rows, t.value, nulls, t.unused), false, tally, settings_);
    }
  }
  std::printf("interval and decimal values: %llu tables, %llu relations, %llu runs\n",
              static_cast<unsigned long long>(tally.tables), static_cast<unsigned long long>(tally.relations),
              static_cast<unsigned long long>(tally.runs));
}

// Sums that any order of addition but the exact one rounds or takes out of
// range: one answer on every path, the exact total's.
TEST_F(SumCountDifferential, ExactTotalsWhereOrdersOfAdditionDiffer) {
  Tally tally;
  const auto doubles = [&](const char* name, std::vector<double> values) {
    SCOPED_TRACE(name);
    ExpectAllPaths<double>(
        name, MakeRows<double>(1024, [&](std::uint64_t r) { return r < values.size() ? values[r] : 0.0; }, Nulls::kNone),
        false, tally, settings_);
  };
  std::vector<double> tenths(15, 0.1);
  std::fill(tenths.begin() + 10, tenths.end(), 0.2);
  doubles("0.1 ten times, 0.2 five times", tenths);
  doubles("1e16, 1, 1, 1, -1e16, 1", {1e16, 1, 1, 1, -1e16, 1});
  std::vector<double> spread(1000, 0.1);
  spread.front() = 1e16;
  spread.back() = -1e16;
  doubles("1e16, 0.1 on 998 rows, -1e16", spread);
  const auto ints = [&](const char* name, std::vector<std::int64_t> values) {
    SCOPED_TRACE(name);
    ExpectAllPaths<std::int64_t>(
        name,
        MakeRows<std::int64_t>(
            1024, [&](std::uint64_t r) { return r < values.size() ? values[r] : std::int64_t{0}; }, Nulls::kNone),
        false, tally, settings_);
  };
  ints("max, 1, -1, -max, 5", {kMax64, 1, -1, -kMax64, 5});
  ints("max, 1: beyond the range", {kMax64, 1, -1, 1});
  const auto decimals = [&](const char* name, std::vector<Decimal> values) {
    SCOPED_TRACE(name);
    ExpectAllPaths<Decimal>(
        name, MakeRows<Decimal>(1024, [&](std::uint64_t r) { return r < values.size() ? values[r] : Decimal(); },
                                Nulls::kNone),
        false, tally, settings_);
  };
  decimals("1e40, 1e-40, -1e40, 0.1", {DecimalOf("1e40"), DecimalOf("1e-40"), DecimalOf("-1e40"), DecimalOf("0.1")});
  decimals("a 48-digit value, 0.5 three times", {DecimalOf("123456789012345678901234567890123456789012345678"),
                                                 DecimalOf("0.5"), DecimalOf("0.5"), DecimalOf("0.5")});
  decimals("the largest decimal twice, less it", {LargestDecimal(false), LargestDecimal(false), LargestDecimal(true)});
}

// The merge aggregation (mode 1) over the data nodes' partial sums, which
// arrive in any order: every order of the same partials (here every
// permutation of the rows) gives the outcome of their exact total, grouped
// and not, on one worker and on eight.
template <class T>
void ExpectOneMergeOutcome(const char* what, const std::vector<T>& partials, const std::optional<T>& total,
                           std::uint32_t code = kOverflow) {
  std::vector<std::size_t> order(partials.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  do {
    std::vector<std::optional<T>> values;
    std::vector<std::optional<std::int64_t>> keys;
    for (const std::size_t i : order) {
      values.push_back(partials[i]);
      keys.push_back(std::int64_t{7});
    }
    NormalRelation::Columns columns;
    columns.push_back(agg_test::MakeColumn<std::int64_t>(keys));
    columns.push_back(agg_test::MakeColumn<T>(values));
    const NormalRelation table(nullptr, std::move(columns), nullptr);
    const AggregationParams sum{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, ValueTraits<T>::kCode)};
    for (const bool grouped : {false, true}) {
      for (const std::uint32_t threads : {1u, 8u}) {
        std::shared_ptr<NormalRelation> result;
        const tv_test::CaughtError caught = tv_test::Catch([&] {
          result = agg::AggregationWithGrain(WithThreads(threads), table,
                                             grouped ? qor::vector<std::uint16_t>{0} : qor::vector<std::uint16_t>{},
                                             sum, 1, 1);
        });
        const std::string where = std::string(what) + (grouped ? ", grouped" : "") + ", threads " +
                                  std::to_string(threads) + ", first row " + std::to_string(order[0]);
        ASSERT_EQ(caught.raised, !total) << where << ": " << caught.text;
        if (!total) {
          EXPECT_EQ(static_cast<std::uint32_t>(caught.code), code) << where;
          continue;
        }
        ASSERT_EQ(result->GetNumAllocatedRows(), 1u) << where;
        const Cell got = CellOf(GetValue(qor::allocator<void>(), *result, grouped ? 1 : 0, 0));
        Fold<T> expected{Agg{agg_type::kSum, agg_kind::kPlain}};
        expected.Add(*total);
        EXPECT_TRUE(got == expected.Result()) << where << ": " << Show(got) << " vs " << Show(expected.Result());
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(SumCountDifferential, MergedPartialSumsGiveTheirExactTotalInEveryOrder) {
  ExpectOneMergeOutcome<std::int64_t>(
      "5e18, 5e18, -5e18", {5000000000000000000, 5000000000000000000, -5000000000000000000}, 5000000000000000000);
  ExpectOneMergeOutcome<std::int64_t>("-10, max - 1, -5, 12", {-10, kMax64 - 1, -5, 12}, kMax64 - 4);
  ExpectOneMergeOutcome<std::int64_t>("max, 1, 2: a total beyond the range", {kMax64, 1, 2}, std::nullopt);
  ExpectOneMergeOutcome<double>("1e308, 1e308, -1e308", {1e308, 1e308, -1e308}, 1e308);
  ExpectOneMergeOutcome<double>("1, 1e100, -1e100: the exact total", {1.0, 1e100, -1e100}, 1.0);
  ExpectOneMergeOutcome<double>("the largest double twice, less it", {kLargest, kLargest, -kLargest}, kLargest);
  ExpectOneMergeOutcome<double>("the largest double twice and 0.5: beyond it", {kLargest, kLargest, 0.5}, std::nullopt);
  ExpectOneMergeOutcome<double>("an infinity and 1e308 twice", {kInf, 1e308, 1e308}, kInf);
  constexpr std::int64_t kL = kDays36500;
  // Partial sums of intervals may lie beyond 36,500 days; the total may not.
  const auto days = [](std::int64_t count) { return std::bit_cast<Interval>(count); };
  ExpectOneMergeOutcome<Interval>("1,000 x 36,500 days twice, less 1,999 x 36,500 days",
                                  {days(1000 * kL), days(1000 * kL), days(-1999 * kL)}, days(kL));
  ExpectOneMergeOutcome<Interval>("1,600 x 36,500 days twice, less 1,600 x 36,500 days: beyond the interval range",
                                  {days(1600 * kL), days(1600 * kL), days(-1600 * kL)}, std::nullopt,
                                  kIntervalRange);
  ExpectOneMergeOutcome<Interval>("2,000 x 36,500 days twice: beyond the range", {days(2000 * kL), days(2000 * kL)},
                                  std::nullopt);
  const Decimal largest = LargestDecimal(false);
  ExpectOneMergeOutcome<Decimal>("+largest, +largest, -largest", {largest, largest, LargestDecimal(true)}, largest);
  const Decimal wide = DecimalOf("123456789012345678901234567890123456789012345678");
  ExpectOneMergeOutcome<Decimal>("a 48-digit value, 0.5, 1.5", {wide, DecimalOf("0.5"), DecimalOf("1.5")},
                                 DecimalOf("123456789012345678901234567890123456789012345680"));
}

// The partitioned aggregation (many groups of one-word keys on several
// threads) under the rule: values of one sign that pass the range in one
// group raise the error (checked in any split), and where they stay in it
// every group's sum is the model's; values of both signs that could pass
// the range are folded in row order (no partitions).
TEST_F(SumCountDifferential, PartitionedGroupsKeepTheRule) {
  constexpr std::uint64_t kKeys = agg::kPartitionMinGroups + 100;
  constexpr std::uint64_t kRows = agg::kPartitionMinRows + 100;
  constexpr std::int64_t kThird = kMax64 / 3 + 1;
  settings_.Set("In-MemoryIntendAggMap", "1");
  struct Case {
    const char* what;
    std::vector<std::int64_t> values;             // row i < values.size() holds values[i], the others values[r % 7 + 2]
    std::map<std::uint64_t, std::uint32_t> rows;  // but these: row -> index into values
  };
  // Row 3 (holding 2) and rows 3 + j * kKeys share a key.
  const auto with_row_3 = [&](std::uint64_t j) { return 3 + j * kKeys; };
  const Case cases[] = {
      {"one sign, a group passes the range",
       {kThird, 0, 1, 2, 3, 4, 5, 6, 7},
       {{with_row_3(1), 0}, {with_row_3(2), 0}, {with_row_3(3), 0}}},
      {"one sign, a group stays in range", {kThird, 0, 1, 2, 3, 4, 5, 6, 7}, {{with_row_3(1), 0}, {with_row_3(2), 0}}},
      {"both signs, a group's running total stays in range",
       {kThird, -kThird, 1, 2, 3, 4, 5, 6, 7},
       {{with_row_3(1), 0}, {with_row_3(2), 0}, {with_row_3(3), 1}}},
  };
  for (const Case& c : cases) {
    auto table = tv_test::MakeTable({{1}, {1}});
    Column* k = table->GetColumn(0);
    Column* v = table->GetColumn(1);
    std::vector<std::uint32_t> key_ids(kRows), value_ids(kRows);
    for (std::uint64_t r = 0; r < kKeys; ++r) {
      key_ids[r] =
          static_cast<std::uint32_t>(k->AppendValue<std::int64_t>(static_cast<std::int64_t>(r * 7919 % kKeys)));
    }
    for (const std::int64_t value : c.values) v->AppendValue<std::int64_t>(value);
    for (std::uint64_t r = kKeys; r < kRows; ++r) key_ids[r] = key_ids[r % kKeys];
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const auto it = c.rows.find(r);
      value_ids[r] = it != c.rows.end() ? it->second : static_cast<std::uint32_t>(r % 7 + 2);
    }
    // The first kKeys rows of k and c.values.size() rows of v were
    // appended with their values.
    k->AppendBlock<std::uint32_t>(kRows - kKeys, key_ids.data() + kKeys, nullptr);
    v->AppendBlock<std::uint32_t>(kRows - c.values.size(), value_ids.data() + c.values.size(), nullptr);
    for (std::uint64_t r = 0; r < c.values.size(); ++r) value_ids[r] = static_cast<std::uint32_t>(r);
    // The model: each key's rows in row order, by key (key ids are given
    // the keys r * 7919 % kKeys, all of 0 to kKeys - 1).
    std::vector<std::int64_t> sums(kKeys, 0);
    bool overflow = false;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      std::int64_t& sum = sums[r % kKeys * 7919 % kKeys];
      overflow |= __builtin_add_overflow(sum, c.values[value_ids[r]], &sum);
    }
    SCOPED_TRACE(c.what);
    EXPECT_EQ(overflow, &c == &cases[0]);
    const AggregationParams sum{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kInt64)};
    std::shared_ptr<NormalRelation> result;
    const tv_test::CaughtError caught =
        tv_test::Catch([&] { result = agg::AggregationWithGrain(WithThreads(8), *table, {0}, sum, 0, 200); });
    ASSERT_EQ(caught.raised, overflow) << caught.text;
    if (overflow) {
      EXPECT_EQ(static_cast<std::uint32_t>(caught.code), kOverflow);
      continue;
    }
    ASSERT_EQ(result->GetNumAllocatedRows(), kKeys);
    std::uint64_t wrong = 0;
    for (std::uint64_t g = 0; g < kKeys; ++g) {
      const auto key = static_cast<std::uint64_t>(GetValue<std::int64_t>(*result, 0, g));
      wrong += key >= kKeys || GetValue<std::int64_t>(*result, 1, g) != sums[key] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The trail without the names the parallel loops append for each task
// level a failing body ran under (their number depends on the split).
std::string WithoutTaskLevels(std::string text) {
  const std::string level = "@lambda [](const auto &)->auto::operator()";
  for (std::size_t at = text.find(level); at != std::string::npos; at = text.find(level)) text.erase(at, level.size());
  return text;
}

// Over a canceled context every list raises the cancel error with the
// trail of the general road (the row-by-row list of the same shape, key-map
// kind and grouping on one worker), the task levels of the parallel loops
// aside (where the rows are scanned, or without rows where the result is
// built).
TEST_F(SumCountDifferential, CancelOnEveryPath) {
  Tally tally;
  for (const std::uint64_t n : {std::uint64_t{1300}, std::uint64_t{0}}) {
    const Rows<std::int64_t> rows = MakeRows<std::int64_t>(
        n, [](std::uint64_t r) { return static_cast<std::int64_t>(r % 50); }, Nulls::kNone);
    for (const Shape<std::int64_t>& shape : ShapesOf(rows, true)) {
      for (const bool grouped : {false, true}) {
        const std::optional<std::uint16_t> key = grouped ? std::optional<std::uint16_t>(shape.key) : std::nullopt;
        for (const int kind : {0, 1, 6}) {
          settings_.Set("In-MemoryIntendAggMap", std::to_string(kind));
          const Outcome general = RunList(*shape.relation, key, shape.value, Lists()[4].second, 1, 0, true);
          ASSERT_TRUE(general.raised) << shape.name << ": " << Show(general);
          ASSERT_EQ(general.code, 0xA00A4001u);
          ASSERT_EQ(general.text.substr(0, 10), "canceled.@");
          for (const auto& [list_name, list] : Lists()) {
            for (const auto& [threads, steal] : {std::pair{1u, 0u}, {8u, 64u}}) {
              const Outcome got = RunList(*shape.relation, key, shape.value, list, threads, steal, true);
              ++tally.runs;
              const std::string where = shape.name + ", " + std::to_string(n) + " rows, " + list_name +
                                        (grouped ? ", grouped" : "") + ", kind " + std::to_string(kind) + ", threads " +
                                        std::to_string(threads);
              EXPECT_EQ(got.raised, general.raised) << where << ": " << Show(got);
              EXPECT_EQ(got.code, general.code) << where;
              EXPECT_EQ(WithoutTaskLevels(got.text), general.text) << where;
            }
          }
        }
      }
    }
  }
  std::printf("cancel: %llu runs\n", static_cast<unsigned long long>(tally.runs));
}

}  // namespace
