// Grouped aggregation end to end: every key-map kind against a brute-force
// std::map aggregation, on one and eight threads; rewriting, the result
// schema, empty inputs, overflow and the group limit.
#include "engine/agg/aggregation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/base/error_codes.h"
#include "engine/exec/context.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/doubles/recording_log_service.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using agg_test::Add;
using agg_test::FromResult;
using agg_test::Groups;
using agg_test::Key;
using agg_test::Show;
using agg_test::WithThreads;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using tv_test::ColumnSpec;
using tv_test::MakeTable;

// Columns: 0 string, 1 int64, 2 double, 3 decimal, 4 date, 5 time,
// 6 timestamp, 7 interval (all with nulls), 8 int64 without nulls.
constexpr int kColumns = 9;

// Turns a small index into one fixed value of the column's type, so rows drawn from a small domain
// repeat their keys. Different indexes within a column's domain give different values: v = 3 is
// "s03", 0, 0.5, 1.25 for columns 0 to 3 and 1 for column 8.
Object ValueOf(int column, int v) {
  Object o;
  switch (column) {
    case 0: {
      char text[16];
      // Two digits with a leading zero keep text order equal to index order while v stays below
      // 100, so "s02" sorts before "s10".
      std::snprintf(text, sizeof(text), "s%02d", v);
      o.SetString(String(text));
      break;
    }
    case 1: o.SetInt64(v * 1000 - 3000); break;
    // Multiples of one half are exact in binary floating point, so a sum over column 2 comes out
    // the same in whatever order workers add the rows. Fractions such as 0.1 would make the later
    // equality checks depend on the thread split.
    case 2: o.SetDouble(v * 0.5 - 1.0); break;
    // The number is written as text with an exponent to keep it exact: v = 3 gives "125e-2", which
    // is 1.25, and v = 0 gives "-250e-2", which is -2.5.
    case 3: o.SetDecimal(Decimal::FromString(std::to_string(v * 125 - 250).append("e-2").c_str())); break;
    case 4: o.SetDate(Date(2000 + v, 1 + v % 12, 1 + v)); break;
    case 5: o.SetTime(Time(v, v * 2, v * 3, v * 7)); break;
    case 6: o.SetTimestamp(Timestamp(1990 + v, 2, 3, v, 5, 6, v * 11)); break;
    // The last argument is a sign that flips with the parity of v, so the column holds negative
    // intervals next to positive ones and its minimum is not simply the lowest index.
    case 7: o.SetInterval(Interval(v, v, 0, 1, 0, v % 2 == 0 ? 1 : -1)); break;
    default: o.SetInt64(v * 7 - 20); break;
  }
  return o;
}

// The same rows twice: the relation under test, and plain objects the oracle can walk without
// using any engine code for reading. Row order is the same in both.
struct Data {
  std::unique_ptr<NormalRelation> table;
  std::vector<std::vector<Object>> rows;
};

// rows rows of small random domains (each column's own width), about one
// cell in eight null in the nullable columns.
Data MakeData(int rows, unsigned seed) {
  Data d;
  d.table = MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {1, true}});
  std::mt19937 rng(seed);
  // Number of different non-null values per column. It bounds the group count: grouping by column
  // 0 gives at most 6 values plus the null group, 7 groups.
  const int domain[kColumns] = {6, 5, 7, 4, 5, 3, 6, 4, 9};
  for (int r = 0; r < rows; ++r) {
    std::vector<Object> row;
    qor::vector<Object> cells;
    for (int c = 0; c < kColumns; ++c) {
      // Column 8 stops at the first test and draws nothing for nullness, and a null cell draws no
      // value. Any change in the order or number of draws shifts the whole sequence after it and
      // so changes the data of a given seed.
      const bool null = c < 8 && rng() % 8 == 0;
      row.push_back(null ? Object() : ValueOf(c, static_cast<int>(rng() % domain[c])));
      cells.push_back(row.back());
    }
    d.table->Insert(cells);
    d.rows.push_back(std::move(row));
  }
  return d;
}

// The aggregates and how the oracle folds them.
struct Agg {
  std::uint8_t type;
  std::uint16_t column;
};

// Folds row by row into an ordered map, with no threads and no partial states to merge. An empty
// column list gives each row the same empty key and so a single group. A null key cell goes into
// the key as it is.
Groups BruteForce(const Data& d, const std::vector<std::uint16_t>& by, const std::vector<Agg>& aggs) {
  Groups groups;
  for (const auto& row : d.rows) {
    Key key;
    for (const std::uint16_t c : by) key.push_back(row[c]);
    // The start values are set only when the key is new; a later row of the group finds them
    // already there and goes on folding.
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) {
      // The start value is also the answer for a group whose inputs are all null. A count then
      // stays 0, while a sum, maximum or minimum over a nullable column stays null. Column 8 has
      // no nulls, so its sum can begin at 0.
      for (const Agg& a : aggs) {
        Object start;
        if (a.type == agg_type::kCount) start.SetInt64(0);
        if (a.type == agg_type::kSum && a.column == 8) start.SetInt64(0);
        it->second.push_back(start);
      }
    }
    for (std::size_t i = 0; i < aggs.size(); ++i) {
      const Object& v = row[aggs[i].column];
      Object& acc = it->second[i];
      // Nulls are skipped before the switch, which is what makes the count here a count of
      // non-null values and keeps a null from ever replacing a maximum or minimum.
      if (v.IsNull()) continue;
      switch (aggs[i].type) {
        case agg_type::kSum: acc = Add(acc, v); break;
        case agg_type::kCount: acc.SetInt64(acc.GetInt64() + 1); break;
        case agg_type::kMax:
          // A null accumulator means nothing has been seen yet, so the first non-null value is
          // taken without a comparison.
          if (acc.IsNull() || acc < v) acc = v;
          break;
        case agg_type::kMin:
          if (acc.IsNull() || v < acc) acc = v;
          break;
      }
    }
  }
  return groups;
}

// Runs each map kind from 0 to 6 over 13 grouping lists and three ways of sharing out the rows,
// and compares every group and aggregate with the oracle. The lists cover single columns, mixed
// widths and types, and the empty list for a grand total.
TEST(Aggregation, EveryKeyMapKindMatchesBruteForceOnOneAndEightThreads) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  const Data d = MakeData(3000, 7);
  const std::vector<std::vector<std::uint16_t>> group_lists = {
      {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {0, 1, 4}, {3, 5, 6, 7}, {8, 2, 0, 1, 7}, {}};
  const std::vector<Agg> aggs = {{agg_type::kSum, 8},   {agg_type::kSum, 1}, {agg_type::kSum, 2}, {agg_type::kCount, 0},
                                 {agg_type::kCount, 8}, {agg_type::kMax, 0}, {agg_type::kMin, 0}, {agg_type::kMax, 1},
                                 {agg_type::kMin, 2},   {agg_type::kMax, 3}, {agg_type::kMin, 4}, {agg_type::kMax, 6},
                                 {agg_type::kMin, 7}};
  AggregationParams params;
  for (const Agg& a : aggs) params.emplace_back(a.column, a.type, agg_kind::kPlain, 0);
  for (int kind = 0; kind <= 6; ++kind) {
    // The kind is handed over as a system property, so the stub has to be installed for the whole
    // test and the value set before the aggregation runs.
    settings.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    // Each worker on its own share, and workers that take 64 rows at a time
    // from the others' shares.
    for (const auto& [threads, steal] : {std::pair{1u, 0u}, {8u, 0u}, {8u, 64u}}) {
      const Context context = WithThreads(threads);
      for (const auto& by : group_lists) {
        const qor::vector<std::uint16_t> group_by(by.begin(), by.end());
        // Mode 0, then 200 rows as the grain, then the number of rows a worker may take from
        // another's share. With 3000 rows the grain is small enough to give eight workers several
        // pieces of work.
        const auto result = agg::AggregationWithGrain(context, *d.table, group_by, params, 0, 200, steal);
        const Groups expected = BruteForce(d, by, aggs);
        // The result carries the grouping columns first and the aggregates after them, hence the
        // two counts. Its row order is not compared, since lookup goes by key.
        const Groups got = FromResult(*result, by.size(), aggs.size());
        // Together with the lookups below this proves the key sets equal: same size and each
        // expected key present leaves no room for an extra group. It also stops the test before a
        // missing key could be dereferenced.
        ASSERT_EQ(got.size(), expected.size()) << "kind " << kind << " threads " << threads;
        for (const auto& [key, values] : expected) {
          const auto it = got.find(key);
          ASSERT_NE(it, got.end()) << "kind " << kind << " missing " << Show(key);
          for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_TRUE(it->second[i] == values[i])
                << "kind " << kind << " threads " << threads << " steal " << steal << " group " << Show(key) << " aggregate " << i << ": "
                << Show({it->second[i]}) << " vs " << Show({values[i]});
          }
        }
      }
    }
  }
}

// Grouping by one column of each node-id width (the ids appended at that
// width), with null keys, on one worker and on eight that share their rows.
TEST(Aggregation, OneColumnGroupingReadsEveryNodeIdWidth) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  constexpr std::uint64_t kKeys = 200;
  constexpr std::uint64_t kRows = 5000;
  std::mt19937_64 random(11);
  // One null bit per row, packed 64 to a word and rounded up: 5000 rows need 79 words.
  std::vector<std::uint64_t> k_ids(kRows), v_ids(kRows), k_nulls((kRows + 63) / 64, 0);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    // The first 200 rows hold ids 0 to 199 in order, matching the single appends that fill the
    // dictionary below. Later rows refer back to those ids at random, so no id exceeds 199 and
    // even one byte can hold it.
    k_ids[r] = r < kKeys ? r : random() % kKeys;
    v_ids[r] = r < kKeys ? r : random() % kKeys;
    if (r >= kKeys && random() % 8 == 0) {
      // A null row still needs some id in the block, and 0 is also the id of a real key. Only the
      // null bit tells the two apart, so reading the id without the bit would add null rows to key
      // 0.
      k_ids[r] = 0;
      k_nulls[r / 64] |= std::uint64_t{1} << (r % 64);
    }
  }
  const auto value_of = [](std::uint64_t id) { return static_cast<std::int64_t>(id) * 7 - 500; };
  // Expected groups are computed from the ids once and shared by the four widths, because the
  // width changes how the ids are stored and not what the rows mean.
  Groups expected;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    const bool null = ((k_nulls[r / 64] >> (r % 64)) & 1) != 0;
    // All null rows share the one key made of a null object; the others get three times their id,
    // the same value the table stores for it.
    Key key{null ? Object() : tv_test::Int(static_cast<std::int64_t>(k_ids[r]) * 3)};
    auto [it, fresh] = expected.try_emplace(key, std::vector<Object>{tv_test::Int(0), tv_test::Int(0)});
    it->second[0] = Add(it->second[0], tv_test::Int(value_of(v_ids[r])));
    it->second[1] = tv_test::Int(it->second[1].GetInt64() + 1);
  }
  // A sum over the value column and a count that takes each row, null key or not. The count would
  // show rows that went to the wrong group even where the sums happened to agree.
  const AggregationParams params{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                                 AggregationParam(1, agg_type::kCount, agg_kind::kEveryRow, 0)};
  // The width arrives as an empty tag object, since a template argument of a lambda cannot be
  // written plainly at the call. The lambda returns void, as the fatal assertions inside require;
  // a failure there leaves this width only, and the next one still runs.
  const auto check = [&]<class W>(std::type_identity<W>) {
    const auto table = MakeTable({{1}, {1, true}});
    Column* k = table->GetColumn(0);
    Column* v = table->GetColumn(1);
    for (std::uint64_t id = 0; id < kKeys; ++id) {
      // Each new value must receive the next free id. The blocks below carry raw ids, so a
      // different numbering would make them point at other values than the expected groups assume.
      ASSERT_EQ(k->AppendValue<std::int64_t>(static_cast<std::int64_t>(id) * 3), id);
      ASSERT_EQ(v->AppendValue<std::int64_t>(value_of(id)), id);
    }
    // The appended rows start inside a word of the column's null bits.
    static_assert(kKeys % 64 != 0);
    // Only the rows after the first 200 go in as blocks, cut down to the width under test: 4800
    // ids for each column.
    std::vector<W> k_block(k_ids.begin() + kKeys, k_ids.end());
    std::vector<W> v_block(v_ids.begin() + kKeys, v_ids.end());
    std::vector<std::uint64_t> block_nulls((kRows - kKeys + 63) / 64, 0);
    for (std::uint64_t r = kKeys; r < kRows; ++r) {
      // The block's null bits count from its own first row, so they are moved down by 200. Row 200
      // is bit 8 of word 3 in the full bitmap and bit 0 of word 0 here.
      if ((k_nulls[r / 64] >> (r % 64)) & 1) block_nulls[(r - kKeys) / 64] |= std::uint64_t{1} << ((r - kKeys) % 64);
    }
    k->AppendBlock<W>(kRows - kKeys, k_block.data(), block_nulls.data());
    v->AppendBlock<W>(kRows - kKeys, v_block.data(), nullptr);
    // Proves that the column really stores ids at this width, without which the test could pass on
    // another one. The mode is the base-two logarithm of the byte count: 1, 2, 4 and 8 bytes give
    // 0, 1, 2 and 3.
    ASSERT_EQ(k->GetCompressMode(), static_cast<std::int32_t>(std::bit_width(sizeof(W)) - 1));
    for (const int kind : {0, 1}) {
      settings.values["In-MemoryIntendAggMap"] = std::to_string(kind);
      for (const auto& [threads, steal] : {std::pair{1u, 0u}, {8u, 64u}}) {
        const auto result = agg::AggregationWithGrain(WithThreads(threads), *table, {0}, params, 0, 200, steal);
        EXPECT_EQ(FromResult(*result, 1, 2), expected)
            << "width " << sizeof(W) << ", kind " << kind << ", threads " << threads;
      }
    }
  };
  check(std::type_identity<std::uint8_t>{});
  check(std::type_identity<std::uint16_t>{});
  check(std::type_identity<std::uint32_t>{});
  check(std::type_identity<std::uint64_t>{});
}

// Mode 2 evaluates DISTINCT within the one call instead of turning the columns into grouping
// columns. The oracle keeps a set of values per group and aggregate, so duplicates vanish on
// insertion, including those that different workers would each see once.
TEST(Aggregation, OnePhaseDistinctAggregatesMatchBruteForce) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  const Data d = MakeData(2000, 3);
  AggregationParams params;
  params.emplace_back(1, agg_type::kCount, agg_kind::kDistinct, 0);
  params.emplace_back(8, agg_type::kSum, agg_kind::kDistinct, 0);
  params.emplace_back(4, agg_type::kMax, agg_kind::kDistinct, 0);
  std::map<Key, std::vector<std::set<Object>>> expected;
  for (const auto& row : d.rows) {
    auto& sets = expected[{row[0], row[5]}];
    // Has an effect only on the first row of a group; later rows find three sets already. Creating
    // the entry before looking at the values keeps groups whose inputs are all null, with empty
    // sets.
    sets.resize(3);
    for (int i = 0; i < 3; ++i) {
      const Object& v = row[params[i].agg_column];
      if (!v.IsNull()) sets[i].insert(v);
    }
  }
  for (const int kind : {0, 2, 6}) {
    settings.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    for (const std::uint32_t threads : {1u, 8u}) {
      const auto result = agg::AggregationWithGrain(WithThreads(threads), *d.table, {0, 5}, params, 2, 200);
      const Groups got = FromResult(*result, 2, 3);
      ASSERT_EQ(got.size(), expected.size());
      for (const auto& [key, sets] : expected) {
        const auto it = got.find(key);
        ASSERT_NE(it, got.end()) << Show(key);
        std::int64_t sum = 0;
        for (const Object& v : sets[1]) sum += v.GetInt64();
        EXPECT_EQ(it->second[0].GetInt64(), static_cast<std::int64_t>(sets[0].size())) << Show(key);
        EXPECT_EQ(it->second[1].GetInt64(), sum) << Show(key);
        // An empty set means the group had no non-null date, where the maximum is null. The last
        // element of an ordered set is its largest, but reading it from an empty set would be
        // undefined.
        if (sets[2].empty()) {
          EXPECT_TRUE(it->second[2].IsNull());
        } else {
          EXPECT_TRUE(it->second[2] == *sets[2].rbegin()) << Show(key);
        }
      }
    }
  }
}

// The rewrite changes both lists in place and returns how many grouping columns it added. Here the
// distinct count and the percentile leave only their column behind, the sum stays, and the mode
// becomes a count of rows, so four descriptors shrink to two.
TEST(Aggregation, RewriteTurnsDistinctAndWithinGroupIntoGroupingColumns) {
  const Data d = MakeData(10, 1);
  // COUNT(DISTINCT 1), SUM(8), MODE(2), PERCENTILE_CONT(3) grouped by 0.
  qor::vector<std::uint16_t> by{0};
  AggregationParams aggs;
  aggs.emplace_back(1, agg_type::kCount, agg_kind::kDistinct, 0);
  aggs.emplace_back(8, agg_type::kSum, agg_kind::kPlain, 0);
  aggs.emplace_back(2, agg_type::kMode, agg_kind::kWithinGroup, 0);
  aggs.emplace_back(3, agg_type::kPercentileCont, agg_kind::kWithinGroup, 0);
  std::vector<std::size_t> sources;
  EXPECT_EQ(agg::RewriteParams(0, *d.table, by, aggs, &sources), 3);
  EXPECT_EQ(std::vector<std::uint16_t>(by.begin(), by.end()), (std::vector<std::uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(sources, (std::vector<std::size_t>{1, 2}));  // where each kept descriptor was
  ASSERT_EQ(aggs.size(), 2u);
  // The last field, passed in as 0, now holds the type of the input column: 1 for int64 here and 2
  // for double in the descriptor below.
  EXPECT_EQ(aggs[0], AggregationParam(8, agg_type::kSum, agg_kind::kPlain, 1));
  EXPECT_EQ(aggs[1], AggregationParam(2, agg_type::kCount, agg_kind::kEveryRow, 2));
  // A second rewrite changes nothing; mode 1 leaves even the types alone.
  const auto again = aggs;
  // Zero means no column was added. This matters where an already rewritten list is passed through
  // again, which must not repeat grouping columns.
  EXPECT_EQ(agg::RewriteParams(0, *d.table, by, aggs), 0);
  EXPECT_EQ(aggs, again);
  const std::int32_t type3 = d.table->GetDataType(3);
  AggregationParams merge{AggregationParam(3, agg_type::kMax, agg_kind::kPlain, type3)};
  qor::vector<std::uint16_t> none;
  // The source list is replaced and not appended to: it held 1 and 2 from the first rewrite and
  // must hold only 0 afterwards.
  EXPECT_EQ(agg::RewriteParams(1, *d.table, none, merge, &sources), 0);
  EXPECT_EQ(merge[0].original_type, type3);
  EXPECT_EQ(sources, (std::vector<std::size_t>{0}));
  // A type that is not the column's is refused: the merge phase reads the
  // values at the type it is given.
  merge[0].original_type = type3 == 0 ? 1 : 0;
  EXPECT_EQ(tv_test::Catch([&] { agg::RewriteParams(1, *d.table, none, merge); }).code, tv_test::kBadStream);
}

// Checks the columns built for a result before any row exists: the grouping column comes first
// with its own type, then one column per aggregate in request order.
TEST(Aggregation, ResultSchemaByFunction) {
  const Data d = MakeData(4, 2);
  const Context context;
  AggregationParams aggs;
  aggs.emplace_back(0, agg_type::kCount, agg_kind::kPlain, 0);
  aggs.emplace_back(3, agg_type::kPercentileCont, agg_kind::kPlain, 0);
  aggs.emplace_back(4, agg_type::kMax, agg_kind::kPlain, 0);
  const Definition def = agg::CreateResultDefinition(context, *d.table, {5}, aggs, 2);
  ASSERT_EQ(def.GetNumColumns(), 4);
  const auto result = std::make_shared<NormalRelation>(def);
  EXPECT_EQ(result->GetDataType(0), type_code::kTime);
  // A count is an int64 even over a text column, so its result type does not follow its input.
  EXPECT_EQ(result->GetDataType(1), type_code::kInt64);
  EXPECT_EQ(result->GetDataType(2), type_code::kDecimal);
  // The decimal result of the percentile has precision 0 and scale -1 whatever the input column
  // declares, while the maximum below keeps its input's type.
  EXPECT_EQ(result->Precision(2), 0);
  EXPECT_EQ(result->Scale(2), -1);
  EXPECT_EQ(result->GetDataType(3), type_code::kDate);
}

// Separates three cases on a table with no rows: no grouping gives one row, merge mode gives none,
// and explicit grouping gives none but still has its columns.
TEST(Aggregation, EmptyInputGivesOneRowWithoutGroupingAndNoneInMergeMode) {
  const auto table = MakeTable({{1}, {0}});
  const Context context;
  AggregationParams aggs;
  aggs.emplace_back(0, agg_type::kCount, agg_kind::kPlain, 0);
  aggs.emplace_back(0, agg_type::kSum, agg_kind::kPlain, 0);
  aggs.emplace_back(1, agg_type::kCount, agg_kind::kDistinct, 0);
  // The one-row rule depends on the caller's grouping list, which is empty here, and not on the
  // list after the rewrite, which has gained a column.
  const auto one = Aggregation(context, *table, {}, aggs, 0);
  // COUNT(DISTINCT 1) became grouping column 0: NULL; then COUNT 0, SUM NULL.
  ASSERT_EQ(one->GetNumAllocatedRows(), 1u);
  const qor::allocator<void> alloc;
  EXPECT_TRUE(GetValue(alloc, *one, 0, 0).IsNull());
  EXPECT_EQ(GetValue(alloc, *one, 1, 0).GetInt64(), 0);
  EXPECT_TRUE(GetValue(alloc, *one, 2, 0).IsNull());
  // In mode 1 the input would be partial results, so an empty one adds nothing and must not bring
  // in a row of its own.
  const auto none = Aggregation(context, *table, {}, {AggregationParam(0, agg_type::kCount, 0, 1)}, 1);
  EXPECT_EQ(none->GetNumAllocatedRows(), 0u);
  const auto grouped = Aggregation(context, *table, {1}, {AggregationParam(0, agg_type::kCount, 0, 1)}, 0);
  EXPECT_EQ(grouped->GetNumAllocatedRows(), 0u);
  EXPECT_EQ(grouped->GetNumColumns(), 2);
}

// The addend is chosen so that three of them still fit, 3 * (max / 3) being max - 1, and the
// fourth passes the range. A total that wrapped would come out negative instead of raising.
TEST(Aggregation, SumOverflowRaisesInsteadOfWrapping) {
  const auto table = MakeTable({{1}, {1}});
  // Keys alternate 0, 1, 0, 1, so each group receives two addends and reaches only about two
  // thirds of the range.
  for (int r = 0; r < 4; ++r) table->Insert(tv_test::Row({tv_test::Int(r % 2), tv_test::Int(INT64_MAX / 3)}));
  const Context context = WithThreads(4);
  // Group 0 sums 2 * (max / 3): fine; ungrouped, 4 * (max / 3) overflows.
  EXPECT_NO_THROW(Aggregation(context, *table, {0}, {AggregationParam(1, agg_type::kSum, 0, 1)}, 0));
  // A grain of 1 lets the four rows go to different workers, so no partial sum need overflow and
  // the merge has to detect it. A grain of 1000 leaves all rows in one piece, where the
  // accumulation itself must.
  for (const std::uint64_t grain : {1u, 1000u}) {
    tv_test::ExpectEngineError(
        [&] { agg::AggregationWithGrain(context, *table, {}, {AggregationParam(1, agg_type::kSum, 0, 1)}, 0, grain); },
        0x80100002u, "Arithmetic overflow error.");
  }
  // Within one group, with and without a row count beside the sum, on the
  // "array" kind and a hash kind: 4 * (max / 3) and 4 * (min / 3) overflow.
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  const auto one_key = MakeTable({{1}, {1}, {1}});
  for (int r = 0; r < 4; ++r) {
    // The third column repeats the test below zero: 3 * (min / 3) is min + 2 and still fits, and a
    // fourth addend goes past the minimum.
    one_key->Insert(tv_test::Row({tv_test::Int(7), tv_test::Int(INT64_MAX / 3), tv_test::Int(INT64_MIN / 3)}));
  }
  for (const int kind : {0, 1}) {
    settings.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    for (const std::uint16_t column : {1, 2}) {
      for (const bool with_count : {false, true}) {
        AggregationParams params{AggregationParam(column, agg_type::kSum, agg_kind::kPlain, 1)};
        if (with_count) params.emplace_back(0, agg_type::kCount, agg_kind::kEveryRow, 1);
        for (const std::uint64_t grain : {1u, 1000u}) {
          tv_test::ExpectEngineError([&] { agg::AggregationWithGrain(context, *one_key, {0}, params, 0, grain); },
                                     0x80100002u, "Arithmetic overflow error.");
        }
      }
    }
  }
}

// Failing totals in several columns of one aggregation, DISTINCT or not
// (the plan tests hold the same over data nodes): t(a, b, c, d), b and c
// intervals, d int64. Group 1 holds 3,000 distinct values near 36,500 days
// in b (its b totals pass the int64 range), group 2 two in c (its c totals
// pass 36,500 days) and two near the int64 maximum in d. An overflow comes
// before an interval range error, and of one kind the leftmost aggregate's:
// one code, message and trail on every road and path, thread count and row
// order (per key-map kind, which a DISTINCT column's trail names).
TEST(Aggregation, FailingColumnsRaiseOneErrorOnEveryPath) {
  // 36,500 days in microseconds: 36500 * 86400 * 1000000. Added 3,000 times it is about 9.46e18,
  // above the int64 maximum of about 9.22e18; added twice it is only about 6.3e15, which fits
  // int64 but is too long for an interval.
  constexpr std::int64_t kDays36500 = 3153600000000000;
  const auto interval = [](std::int64_t us) {
    Object o;
    o.SetInterval(Interval(us));
    return o;
  };
  std::vector<qor::vector<Object>> rows;
  for (std::int64_t i = 0; i < 3000; ++i) {
    // Subtracting i makes the 3,000 values differ, so DISTINCT drops none of them and its total
    // overflows just as the plain one does.
    rows.push_back(tv_test::Row({tv_test::Int(1), interval(kDays36500 - i), interval(0), tv_test::Int(0)}));
  }
  for (std::int64_t i = 0; i < 2; ++i) {
    rows.push_back(tv_test::Row({tv_test::Int(2), interval(0), interval(kDays36500 - i), tv_test::Int(INT64_MAX - i)}));
  }
  // Small rows for keys 0 to 3 add two groups that succeed and give the failing groups ordinary
  // values too, so an error must be found among good totals.
  for (std::int64_t key = 0; key < 4; ++key) {
    rows.push_back(tv_test::Row({tv_test::Int(key), interval(key), interval(key), tv_test::Int(key)}));
  }
  std::vector<std::unique_ptr<NormalRelation>> tables;
  for (const bool reversed : {false, true}) {
    tables.push_back(MakeTable({{1}, {7}, {7}, {1}}));
    // The second table holds the same rows from last to first. A road that reported whichever
    // failure it met first would give different errors for the two tables.
    for (std::size_t r = 0; r < rows.size(); ++r) tables.back()->Insert(rows[reversed ? rows.size() - 1 - r : r]);
  }
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> aggs;  // column and kind of a SUM
    std::uint32_t code;
  };
  constexpr std::uint8_t kPlain = agg_kind::kPlain;
  constexpr std::uint8_t kDistinct = agg_kind::kDistinct;
  constexpr std::uint32_t kOverflow = 0x80100002u;
  const Case cases[] = {
      {"distinct c, distinct b", {{2, kDistinct}, {1, kDistinct}}, kOverflow},
      {"distinct c, b", {{2, kDistinct}, {1, kPlain}}, kOverflow},
      {"c, distinct b", {{2, kPlain}, {1, kDistinct}}, kOverflow},
      {"distinct d, b", {{3, kDistinct}, {1, kPlain}}, kOverflow},
      {"b, distinct d", {{1, kPlain}, {3, kDistinct}}, kOverflow},
      {"distinct c, c", {{2, kDistinct}, {2, kPlain}}, 0x80006005u},
  };
  // Road 0 keeps the default settings and each of the others changes one member, so a difference
  // in the error points to that one choice.
  std::vector<agg::FastPaths> roads(4);
  roads[1].wide_sums = false;
  roads[2].key_classes = agg::KeyClasses::kEverywhere;
  roads[3].groups_by_key = false;
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  for (const Case& c : cases) {
    AggregationParams params;
    for (const auto& [column, kind] : c.aggs) params.emplace_back(column, agg_type::kSum, kind, 7);
    for (const int kind : {0, 1, 6}) {
      settings.Set("In-MemoryIntendAggMap", std::to_string(kind));
      for (const bool grouped : {true, false}) {
        // Starts afresh for each case, map kind and grouping, because the trail may differ between
        // those. Within them 4 roads, 2 tables, 2 thread counts and 2 steal sizes give 32 runs
        // that must produce one text.
        std::string first;
        const qor::vector<std::uint16_t> group_by = grouped ? qor::vector<std::uint16_t>{0} : qor::vector<std::uint16_t>{};
        for (std::size_t road = 0; road < roads.size(); ++road) {
          for (const auto& table : tables) {
            for (const std::uint32_t threads : {1u, 8u}) {
              for (const std::uint64_t steal : {0u, 64u}) {
                const Context context = WithThreads(threads);
                const tv_test::CaughtError caught = tv_test::Catch(
                    [&] { agg::AggregationWithGrain(context, *table, group_by, params, 2, 200, steal, roads[road]); });
                // Describes the run for the failure messages, since the loops would otherwise give
                // no clue which combination failed. The table is recognized by its address in the
                // list.
                const std::string where = std::string(c.what) + ", map kind " + std::to_string(kind) +
                                          (grouped ? ", grouped" : "") + ", road " + std::to_string(road) +
                                          (&table == &tables.front() ? "" : ", reversed") + ", threads " +
                                          std::to_string(threads) + ", steal " + std::to_string(steal);
                EXPECT_TRUE(caught.raised && static_cast<std::uint32_t>(caught.code) == c.code)
                    << where << ": " << caught.text;
                if (first.empty()) first = caught.text;
                EXPECT_EQ(caught.text, first) << where;
              }
            }
          }
        }
      }
    }
  }
}

// A canceled context stops the scan, whichever way the rows are folded.
TEST(Aggregation, CanceledContextRaisesTheCancelError) {
  const auto table = MakeTable({{1}, {1}});
  for (int r = 0; r < 100; ++r) table->Insert(tv_test::Row({tv_test::Int(r % 5), tv_test::Int(r)}));
  Context context = WithThreads(4);
  // The context is canceled before the aggregation starts, so the outcome does not depend on
  // timing. The code and message given here must come back unchanged in the error.
  tv::host::Cancel(context, 0x80001234u, "canceled by the user");
  // Two lists because the functions decide how rows are folded: a sum with a row count in the
  // first, a maximum in the second. Each way needs its own check for cancellation.
  const std::vector<AggregationParams> lists = {
      {AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 1),
       AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 1)},
      {AggregationParam(1, agg_type::kMax, agg_kind::kPlain, 1)}};
  for (const AggregationParams& params : lists) {
    tv_test::ExpectEngineError([&] { Aggregation(context, *table, {0}, params, 0); }, 0x80001234u,
                               "canceled by the user");
  }
}

TEST(Aggregation, GroupLimitIsCheckedPerWorkerAndOnTheMergedUnion) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  const auto table = MakeTable({{1}});
  // Dividing by 8 gives keys 0 to 7 in runs of eight equal rows, so an aligned piece of 4 or 8
  // rows holds just one group.
  for (int r = 0; r < 64; ++r) table->Insert(tv_test::Row({tv_test::Int(r / 8)}));
  const AggregationParams count{AggregationParam(0, agg_type::kCount, 0, 1)};
  for (const int kind : {0, 1, 6}) {
    settings.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    settings.values["In-MemoryMaxAggRows"] = "8";
    const Context context = WithThreads(8);
    // Exactly as many groups as the limit is still allowed: 8 groups pass at 8 and fail at 7.
    EXPECT_EQ(agg::AggregationWithGrain(context, *table, {0}, count, 0, 4)->GetNumAllocatedRows(), 8u);
    settings.values["In-MemoryMaxAggRows"] = "7";
    // One worker over all rows, and eight workers of 8 rows whose groups
    // exceed the limit only once merged.
    for (const std::uint64_t grain : {1000u, 8u}) {
      tv_test::ExpectEngineError([&] { agg::AggregationWithGrain(context, *table, {0}, count, 0, grain); }, 0x80060101u,
                                 "Too many aggregation result rows.");
    }
  }
}

using namespace qor::zo::engine::agg;
using namespace qor::zo::engine::keys;

template <int Kind>
MapList<GroupMap<Kind>> MapWith(const std::vector<std::uint64_t>& keys) {
  MapList<GroupMap<Kind>> maps;
  maps.push_back(MakeGroupMap<Kind>(64, nullptr));
  auto& map = *maps[0];
  for (const std::uint64_t k : keys) {
    // The array kind takes no hash, while the other kinds expect it from the caller. The choice
    // must be made at compile time, as the two forms of the call do not both compile for one map
    // type.
    if constexpr (Kind == kArray) {
      map.insert({k, map.size()});
    } else {
      map.insert({k, map.size()}, AggHasher{}(k));
    }
  }
  return maps;
}

// States of a single count aggregate, indexed by group number as given out by the map builder. The
// null flags need the same length as the values, one entry per group, none set.
qor::vector<GroupStates> CountsOf(const std::vector<std::uint64_t>& counts) {
  qor::vector<GroupStates> states;
  states.emplace_back(nullptr);
  for (const std::uint64_t c : counts) states[0].values_.push_back(c);
  states[0].nulls_.resize(counts.size(), false);
  return states;
}

template <int Kind>
void CheckMerge() {
  // Target keys 0, 1, 7, 20, 30 are groups 0 to 4; source keys 3, 7, 9 are
  // groups 0 to 2, of which 7 is target group 2.
  auto target = MapWith<Kind>({0, 1, 7, 20, 30});
  auto source = MapWith<Kind>({3, 7, 9});
  auto target_states = CountsOf({10, 11, 12, 13, 14});
  auto source_states = CountsOf({100, 101, 102});
  const auto table = MakeTable({{1}});
  const AggregationParams params{AggregationParam(0, agg_type::kCount, agg_kind::kPlain, 1)};
  typename Merge<Kind>::FromData from{&source, &source_states};
  typename Merge<Kind>::ToData to{&params, table.get(), &target, &target_states};
  Merge<Kind>::Execute(4, from, to, 0);
  // Five target groups and three source groups share key 7, which leaves 7 groups and not 8.
  ASSERT_EQ(GroupCount(target), 7u);
  std::map<std::uint64_t, std::uint64_t> group_of;
  ForEachGroup(target, [&](const auto& key, std::uint64_t g) { group_of[key] = g; });
  // New keys take numbers from 5 on: 3 becomes 5 and 9 becomes 6. The matched key 7 between them
  // keeps group 2 and uses up no number, so the numbering has no gap.
  const std::map<std::uint64_t, std::uint64_t> expected_groups = {{0, 0}, {1, 1},  {3, 5}, {7, 2},
                                                                  {9, 6}, {20, 3}, {30, 4}};
  // Group 2 is the only one merged, 12 + 101 = 113. The counts 100 and 102 are added at the end,
  // in step with groups 5 and 6.
  EXPECT_EQ(group_of, expected_groups);
  EXPECT_EQ(std::vector<std::uint64_t>(target_states[0].values_.begin(), target_states[0].values_.end()),
            (std::vector<std::uint64_t>{10, 11, 113, 13, 14, 100, 102}));
  EXPECT_EQ(target_states[0].nulls_.size(), 7u);
  if constexpr (Kind != kArray) {
    // The source's unmatched keys moved over with their map.
    EXPECT_EQ(target.size(), 2u);
    EXPECT_TRUE(source.empty());
  }
}

// The row fold reads a Sum's values in place of the accumulation step: an
// error of that read leaves with the names the accumulation step gives it
// (the visitor's, then the driver's), not with the grouping step's.
TEST(Aggregation, FoldedSumFailsWithTheAccumulationStepsNames) {
  auto table = MakeTable({{1, true}, {1, true}});
  for (int r = 0; r < 64; ++r) table->Insert(tv_test::Row({tv_test::Int(r % 4), tv_test::Int(r)}));
  const std::shared_ptr<const NormalRelation> shared(std::move(table));
  // Fails the fail_at-th block read.
  std::atomic<int> reads{0};
  int fail_at = 0;
  const filter_test::HookedRelation hooked(shared, [&] {
    // The hook counts from 1, so a fail_at of 0 never fires. Both variables are captured by
    // reference, which lets one relation be set up anew for each run.
    if (++reads == fail_at) throw qor::zo::Exception(0x12345, "read failed.");
  });
  AggregationParams sum;
  sum.emplace_back(1, agg_type::kSum, agg_kind::kPlain, 0);
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  const auto failure = [&](const char* map_kind, int at) {
    settings.values["In-MemoryIntendAggMap"] = map_kind;
    reads = 0;
    fail_at = at;
    // One thread makes the order of the reads fixed; with more, the n-th read could belong to
    // either step and the trail would vary.
    const tv_test::CaughtError e = tv_test::Catch([&] { Aggregation(WithThreads(1), hooked, {0}, sum, 0); });
    EXPECT_EQ(e.code, 0x12345);
    return e.text;
  };
  // The array kind folds: the Sum is read first. The fixed64 kind groups
  // (one read) and then accumulates (the second read).
  const std::string folded = failure("0", 1);
  const std::string accumulated = failure("1", 2);
  const std::string driver = "qor::zo::engine::agg::AggregateWorker<";
  // Required before the cut below: if the driver's name were missing, the search result would make
  // the substring the whole text, and the comparison would no longer be about the inner names.
  ASSERT_NE(folded.find(driver), std::string::npos) << folded;
  ASSERT_NE(accumulated.find(driver), std::string::npos) << accumulated;
  // Only the part before the driver's name has to agree, that is, the names added by the
  // accumulation itself.
  EXPECT_EQ(folded.substr(0, folded.find(driver)), accumulated.substr(0, accumulated.find(driver)));
  EXPECT_NE(folded.find("AccumulateVisitor<qor::zo::engine::ExprRelation, qor::zo::engine::agg::AccumulationTraits<"
                        "qor::zo::engine::Sum, __int64, std::integral_constant<bool, 1>>>::Execute"),
            std::string::npos)
      << folded;
  EXPECT_NE(folded.find("qor::zo::engine::agg::Accumulate<qor::zo::engine::ExprRelation>::Impl::Execute@"
                        "qor::zo::engine::agg::Accumulate<qor::zo::engine::ExprRelation>::Execute"),
            std::string::npos);
  // The positive checks above would still pass if the grouping step had added its name as well, so
  // its absence is checked separately.
  EXPECT_EQ(folded.find("GroupBy<"), std::string::npos) << folded;
  EXPECT_NE(folded.find(">::Execute@qor::zo::engine::agg::AggregateWorker<"), std::string::npos) << folded;
  EXPECT_NE(folded.find(">::operator()"), std::string::npos) << folded;
}

// Row counts alone, without grouping, skip the grouping road but still
// write its analysis-log entry.
TEST(Aggregation, RowCountsWithoutGroupingWriteTheAnalysisEntry) {
  tv_test::RecordingLogService log;
  tv_test::RecordingLogService::Installed log_installed(&log);
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  ContextParam param;
  SessionInfo session;
  session.connection_id = "c1";
  param.SetSessionInfo(session);
  const Context ctx(param);
  auto table = MakeTable({{1}});
  for (int r = 0; r < 3; ++r) table->Insert(tv_test::Row({tv_test::Int(r)}));
  // Counts matching entries over everything recorded so far, so the number is cumulative: 1 after
  // the first call and 2 after the second. The search stops before the number of key bits, which
  // is left open.
  const auto entries = [&] {
    int n = 0;
    for (const auto& call : log.calls) {
      for (const std::string& text : call.texts) {
        if (text.find("{\"Aggregation\":{\"grouping_type\":\"array\",\"num_key_bits\":") != std::string::npos) ++n;
      }
    }
    return n;
  };
  AggregationParams count;
  count.emplace_back(0, agg_type::kCount, agg_kind::kEveryRow, 0);
  const auto result = Aggregation(ctx, *table, {}, count, 0);
  EXPECT_EQ(result->GetValue<std::int64_t>(0, 0), 3);
  EXPECT_EQ(entries(), 1);
  Aggregation(ctx, *table, {0}, count, 0);
  EXPECT_EQ(entries(), 2);
}

// The result type of every function over every value type, as the merge
// checks it.
TEST(Aggregation, ResultTypeOfEveryFunction) {
  using namespace agg_type;
  // Types 0 to 9 fall into text (0, 8, 9), numbers (1 to 3) and the rest. An interval, type 7, can
  // be summed but not squared, and a date, time or timestamp can be neither.
  for (std::int32_t t = 0; t < 10; ++t) {
    const bool text = t == 0 || t >= 8;
    const bool numeric = t >= 1 && t <= 3;
    const auto refused = [&](std::uint8_t f) {
      return tv_test::Catch([&] { GetResultType(f, t); }).code == tv_test::kStdError;
    };
    EXPECT_EQ(GetResultType(kCount, t), 1);
    for (const std::uint8_t f : {kMax, kMin, kFirst, kMode, kPercentileDisc}) EXPECT_EQ(GetResultType(f, t), t);
    if (numeric || t == 7) {
      EXPECT_EQ(GetResultType(kSum, t), t);
    } else {
      EXPECT_TRUE(refused(kSum)) << t;
    }
    if (numeric) {
      EXPECT_EQ(GetResultType(kSumsq, t), t);
    } else {
      EXPECT_TRUE(refused(kSumsq)) << t;
    }
    if (numeric || text) {
      // The continuous percentile is a decimal, type 3, for text as well as for numbers, unlike
      // the discrete one, which returns its input type.
      EXPECT_EQ(GetResultType(kPercentileCont, t), 3);
    } else {
      EXPECT_TRUE(refused(kPercentileCont)) << t;
    }
  }
  // Values past the known ranges must be refused too: first a function code of 9, then a type of
  // 10, one beyond the loop.
  EXPECT_EQ(tv_test::Catch([] { GetResultType(9, 1); }).code, tv_test::kStdError);
  EXPECT_EQ(tv_test::Catch([] { GetResultType(kSum, 10); }).code, tv_test::kStdError);
}

// The array kind and one hash kind cover both forms of insertion and both outcomes for the
// source's maps.
TEST(AggregationMerge, NewKeysNumberedAfterTheTargetsAndMatchedStatesMerged) {
  CheckMerge<kArray>();
  CheckMerge<kFixed64>();
}

// Pins exact hash values, because the other tests compare results by key and would still pass with
// a changed hash. Zero as a 64-bit key and zero as a 128-bit key must hash differently.
TEST(AggHasher, GoldenValues) {
  EXPECT_EQ(AggHasher{}(std::uint64_t{0}), 0xd4ca3a1772abae92ull);
  EXPECT_EQ(AggHasher{}(std::uint64_t{1}), 0x392a8d688b3f360dull);
  EXPECT_EQ(AggHasher{}(Fixed128Key{0, 0}), 0xb892891a4c841d0eull);
}

}  // namespace
