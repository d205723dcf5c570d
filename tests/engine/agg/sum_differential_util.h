#pragma once
// What the sum and count differential tests share: tables of rows (a group
// key and a value, each possibly null), the relations that show them (the
// stored table, visible-row bitmaps, a selection, a projection, an
// expression relation, joins), the model of every aggregate of a list over
// the rows a relation shows (exact_sum_model.h), the run of a list through
// the engine, the lists (each serving some paths) and the check of one list
// over every relation of a table against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/agg/value_bounds.h"
#include "engine/base/checked_math.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/exec/row_order_sums.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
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

namespace sum_diff {

using namespace qor::zo::engine;
using agg_test::WithThreads;
using qor::zo::BaseDynamicBitmap;
using RelationPtr = std::shared_ptr<const Relation>;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kLargest = std::numeric_limits<double>::max();
inline constexpr std::int64_t kMax64 = INT64_MAX;
inline constexpr std::int64_t kMin64 = INT64_MIN;
inline constexpr std::uint32_t kOverflow = 0x80100002u;
inline constexpr std::uint32_t kIntervalRange = 0x80006005u;

using qor::zo::Decimal;
using qor::zo::Interval;

template <class T>
std::uint64_t WordOf(T v) {
  return std::bit_cast<std::uint64_t>(v);
}

// 36,500 days in microseconds: the largest interval.
inline constexpr std::int64_t kDays36500 = 3153600000000000;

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

inline std::unique_ptr<BaseDynamicBitmap> Bits(std::uint64_t size, const std::function<bool(std::uint64_t)>& set) {
  auto bits = std::make_unique<BaseDynamicBitmap>(size, false);
  for (std::uint64_t r = 0; r < size; ++r) {
    if (set(r)) bits->set(r);
  }
  return bits;
}

inline std::vector<std::uint64_t> RowsOf(std::uint64_t n, const std::function<bool(std::uint64_t)>& shown) {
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
    return WordOf(d) == WordOf(o.d);  // a zero's sign and a NaN's bits too
  }
};

inline std::string Show(const Cell& c) {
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

inline std::string Show(const Outcome& o) {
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
// doubles by value with the NaNs last (as a dictionary holds them, -0.0 and
// +0.0 are one value, and so are all NaNs), decimals by value.
template <class T>
struct ValueOrder {
  bool operator()(const T& a, const T& b) const {
    if constexpr (std::is_same_v<T, double>) {
      if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
      return a < b;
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
  bool overflow = false;
  for (auto& [key, list_folds] : folds) {
    std::vector<Cell>& cells = out.groups[key];
    if (list_folds.empty()) {
      for (const Agg& a : list) list_folds.push_back(Fold<T>{a});
    }
    for (Fold<T>& f : list_folds) {
      cells.push_back(f.Result());
      out.raised |= f.overflow || f.range;
      overflow |= f.overflow;
    }
  }
  // Of the groups' errors, an overflow comes before the interval range
  // error, whichever groups hold them.
  if (out.raised) {
    out.code = overflow ? kOverflow : kIntervalRange;
    out.groups.clear();
  }
  return out;
}

// --- the engine -----------------------------------------------------------------

// The cell's value; an interval's count of microseconds as it is (a sum
// may lie beyond 36,500 days).
Cell CellOf(const Object& o);

// The aggregation's paths in the runs of a sweep (its part sets them).
inline agg::FastPaths& SweepPaths() {
  static agg::FastPaths paths;
  return paths;
}

// One aggregation's outcome, its workers taking row ranges of grain rows
// at the least (the paths of SweepPaths()); with cancel, over a canceled
// context.
inline Outcome RunList(const Relation& relation, std::optional<std::uint16_t> key, std::uint16_t value,
                       const std::vector<Agg>& list, std::uint32_t threads, std::uint64_t steal, bool cancel = false,
                       std::uint64_t grain = 200) {
  AggregationParams params;
  for (const Agg& a : list) params.emplace_back(value, a.type, a.kind, relation.GetDataType(value));
  qor::vector<std::uint16_t> group_by;
  if (key) group_by.push_back(*key);
  Context context = WithThreads(threads);
  if (cancel) tv::host::Cancel(context);
  Outcome out;
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    const auto result =
        agg::AggregationWithGrain(context, relation, group_by, params, 2, grain, steal, SweepPaths());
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

// The lists, each serving some paths: a Sum alone (added straight from the
// node ids, in runs), with row counts (counted per node id, folded while
// grouping, one loop of several aggregates), a First beside it (the
// row-by-row fold), counts alone (from the row bitmap), DISTINCT.
inline const std::vector<std::pair<const char*, std::vector<Agg>>>& Lists() {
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

// A list's name as a test name's part: letters, digits and underscores.
inline std::string ListId(std::size_t list) {
  std::string id;
  for (const char* c = Lists()[list].first; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      id += *c;
    } else if (*c == '*') {
      id += "rows";
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id;
}

inline bool IsDistinct(const std::vector<Agg>& list) { return list[0].kind == agg_kind::kDistinct; }

// Sumsq takes no intervals.
template <class T>
bool Takes(const std::vector<Agg>& list) {
  return !std::is_same_v<T, Interval> ||
         std::none_of(list.begin(), list.end(), [](const Agg& a) { return a.type == agg_type::kSumsq; });
}

// The part of an error's text that every run of a relation's lists must
// give alike: a DISTINCT sum raises its error from the result's build,
// whose trail names the map kind. A decimal addition raises its own on the
// worker, whose trail names the map kind. Of those, the message; of the
// others, the message and the trail.
template <class T>
std::string ErrorText(const Outcome& got, bool distinct) {
  const bool message_only = distinct || std::is_same_v<T, Decimal>;
  return message_only ? got.text.substr(0, got.text.find('@')) : got.text;
}

// The tables of a sweep are checked in kSlices slices, each a test of its
// own: slice s takes the s-th call of ExpectAllPaths and every kSlices-th
// after it.
inline constexpr std::size_t kSlices = 2;

struct Tally {
  std::uint64_t runs = 0;
  std::uint64_t tables = 0;
  std::uint64_t relations = 0;
  std::size_t slice = 0;  // the slice checked
  std::size_t calls = 0;  // the calls of ExpectAllPaths so far
};

inline void Print(const char* what, const Tally& tally) {
  std::printf("%s: %llu tables, %llu relations, %llu runs\n", what, static_cast<unsigned long long>(tally.tables),
              static_cast<unsigned long long>(tally.relations), static_cast<unsigned long long>(tally.runs));
}

// Every run of list l (an index into Lists()) over every shape of rows (on
// the calls of tally's slice) gives the model's outcome, and every error of
// a shape, grouped or not, the text that every list but DISTINCT gives (that
// of the first list of Lists() whose model raises, on one worker and the
// first map kind; DISTINCT sums raise theirs where their sets are summed,
// with a trail of their own). all: every shape and more map kinds.
template <class T>
void ExpectAllPaths(const std::string& name, const Rows<T>& rows, bool all, std::size_t l, Tally& tally,
                    tv_test::StubSystemProperty& settings) {
  if (tally.calls++ % kSlices != tally.slice) return;
  const auto& [list_name, list] = Lists()[l];
  if (!Takes<T>(list)) return;
  ++tally.tables;
  const std::vector<Shape<T>> shapes = ShapesOf(rows, all);
  const bool distinct = IsDistinct(list);
  for (const Shape<T>& shape : shapes) {
    ++tally.relations;
    // Each relation shows its own rows, grouped or not: their totals, and
    // so their errors, may differ.
    for (const bool grouped : {false, true}) {
      const std::optional<std::uint16_t> key = grouped ? std::optional<std::uint16_t>(shape.key) : std::nullopt;
      const Outcome expected = Model(rows, shape, grouped, list);
      std::string first;
      if (expected.raised && !distinct) {
        for (std::size_t other = 0; other < l; ++other) {
          const std::vector<Agg>& before = Lists()[other].second;
          if (IsDistinct(before) || !Takes<T>(before) || !Model(rows, shape, grouped, before).raised) continue;
          settings.Set("In-MemoryIntendAggMap", "0");
          first = ErrorText<T>(RunList(*shape.relation, key, shape.value, before, 1, 0), false);
          break;
        }
      }
      // Every key-map kind and worker split over the stored table, fewer
      // over the other shapes.
      const bool stored = &shape == &shapes.front();
      std::vector<int> kinds = {0};
      if (grouped || all) kinds.push_back(6);
      if (stored && all) kinds.insert(kinds.end(), {1, 2});
      std::vector<std::pair<std::uint32_t, std::uint64_t>> splits = {{1, 0}, {8, 64}};
      if (stored) splits.emplace_back(8, 0);
      if (std::is_same_v<T, Interval> || std::is_same_v<T, Decimal>) splits.emplace_back(4, 0);
      if (stored) splits.emplace_back(15, 64);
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
            const std::string text = ErrorText<T>(got, distinct);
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
  settings.values.clear();
  settings.lookups.clear();
}

// --- the tables -------------------------------------------------------------------

// Where null rows go.
enum class Nulls { kNone, kFirst, kMidRun, kLast, kWholeRun };
inline constexpr Nulls kNullPlaces[] = {Nulls::kNone, Nulls::kFirst, Nulls::kMidRun, Nulls::kLast, Nulls::kWholeRun};
inline const char* NameOf(Nulls n) {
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

inline Decimal DecimalOf(const char* text) { return Decimal::FromString(text); }

// Six words of 99,999,999 at the largest exponent: the largest decimal.
inline Decimal LargestDecimal(bool negative) {
  std::uint8_t raw[28] = {6, static_cast<std::uint8_t>(negative ? 1 : 0), 127, 0};
  for (int w = 0; w < 6; ++w) {
    const std::uint32_t digits = 99999999;
    std::memcpy(raw + 4 + 4 * w, &digits, 4);
  }
  return Decimal(raw);
}

// A test with the settings stubbed.
class SettingsTest : public ::testing::Test {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

// One part of a sweep: a list (an index into Lists()), a slice of the
// tables and the road of the exact sums: the wide sums of the general
// aggregation, or (wide_sums false) ExactSums' pass over the rows; with
// key_classes, the workers of every grouped aggregation split the groups
// by key classes instead of the rows (KeyClasses::kEverywhere); without
// by_key, no group's id is its key (FastPaths::groups_by_key off); with
// row_copies, every sum that can read a row-order copy of its column's
// values makes and reads one (ScopedRowOrderEverywhere).
struct SweepPart {
  std::size_t list;
  std::size_t slice;
  bool wide_sums = true;
  bool key_classes = false;
  bool by_key = true;
  bool row_copies = false;
};

// The parts of the lists given: every slice of each.
inline std::vector<SweepPart> PartsOf(std::initializer_list<std::size_t> lists, bool wide_sums = true,
                                      bool key_classes = false, bool by_key = true, bool row_copies = false) {
  std::vector<SweepPart> parts;
  for (const std::size_t list : lists) {
    for (std::size_t slice = 0; slice < kSlices; ++slice) {
      parts.push_back({list, slice, wide_sums, key_classes, by_key, row_copies});
    }
  }
  return parts;
}

inline void PrintTo(const SweepPart& part, std::ostream* out) {
  *out << Lists()[part.list].first << ", slice " << part.slice << (part.wide_sums ? "" : ", exact sums' pass")
       << (part.key_classes ? ", groups split by key classes" : "")
       << (part.by_key ? "" : ", groups numbered by first row") << (part.row_copies ? ", row-order copies" : "");
}

// A part's name as a parameterized test's instance name.
inline std::string PartName(const ::testing::TestParamInfo<SweepPart>& info) {
  return ListId(info.param.list) + "_slice" + std::to_string(info.param.slice) +
         (info.param.wide_sums ? "" : "_exact_sums_pass") + (info.param.key_classes ? "_key_classes" : "") +
         (info.param.by_key ? "" : "_by_first_row") + (info.param.row_copies ? "_row_copies" : "");
}

// The tests of the tables (sum_differential_sweeps.cpp) with one list and a
// slice of the tables, the parameter, with the settings stubbed. The files
// of each path family instantiate them with the lists that take their paths.
class SumCountDifferential : public ::testing::TestWithParam<SweepPart> {
 protected:
  void SetUp() override {
    SweepPaths() = agg::FastPaths();
    SweepPaths().wide_sums = GetParam().wide_sums;
    if (GetParam().key_classes) SweepPaths().key_classes = agg::KeyClasses::kEverywhere;
    SweepPaths().groups_by_key = GetParam().by_key;
    if (GetParam().row_copies) row_copies_.emplace();
  }
  void TearDown() override {
    SweepPaths() = agg::FastPaths();
    row_copies_.reset();
  }

  std::optional<ScopedRowOrderEverywhere> row_copies_;
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

}  // namespace sum_diff
