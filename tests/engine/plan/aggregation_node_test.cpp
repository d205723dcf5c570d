// The Aggregation plan node: the descriptor's 32-byte image, the phase
// table, the merge descriptors, persistence and equality, and GROUP BY over
// three in-process data nodes giving the one-node result.
#include "engine/plan/aggregation_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/storage/database.h"
#include "tests/doubles/idle_data_node_connection.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;

// Runs the writer on a new stream and copies the buffer out, so the bytes outlive the stream.
std::vector<unsigned char> Bytes(const std::function<void(qor::zo::Stream*)>& write) {
  qor::zo::MemoryStream stream;
  write(&stream);
  const auto* buffer = stream.GetBuffer();
  return std::vector<unsigned char>(buffer->data(), buffer->data() + buffer->size());
}

TEST(AggregationParam, ThirtyTwoByteImageAndEquality) {
  // The two bytes of 0x0102 differ, so the image shows the byte order: 02 comes before 01.
  AggregationParam p(0x0102, agg_type::kMax, agg_kind::kWithinGroup, 7);
  p.order_type = 1;
  p.percentile = 0.5;
  p.count_column = 0x0A0B;
  // 40 bytes: an 8-byte count and one 32-byte descriptor. In the descriptor the column is at
  // offset 0, type, kind and original type at 2, 3 and 4, the order at 8, the percentile at 16 and
  // the count column at 24. The double 0.5 is 0x3FE0000000000000, so its last two bytes are E0 3F.
  const std::vector<unsigned char> golden = {
      1,    0,    0, 0, 0, 0, 0,    0,                             // count
      0x02, 0x01, 2, 3, 7, 0, 0,    0,    1, 0, 0, 0, 0, 0, 0, 0,  // column, type, kind, original, order, reserved
      0,    0,    0, 0, 0, 0, 0xE0, 0x3F,                          // 0.5
      0x0B, 0x0A, 0, 0, 0, 0, 0,    0};                            // count column, reserved
  const AggregationParams list{p};
  EXPECT_EQ(Bytes([&](qor::zo::Stream* s) { SaveAggregationParams(list, s); }), golden);

  qor::zo::MemoryStream stream;
  SaveAggregationParams(list, &stream);
  // Saving leaves the position at the end, so the stream is rewound before loading.
  stream.seek(0);
  const AggregationParams back = LoadAggregationParams(&stream);
  ASSERT_EQ(back.size(), 1u);
  // Compares the raw bytes, which also covers count_column and the reserved bytes that the
  // equality operator does not check.
  EXPECT_EQ(std::memcmp(&back[0], &p, sizeof(p)), 0);

  AggregationParam other = p;
  other.count_column = 3;
  EXPECT_EQ(other, p);  // count_column takes no part
  // NaN differs from itself, so even an exact copy is unequal: percentiles are compared as
  // numbers, not as bytes.
  other.percentile = std::nan("");
  AggregationParam nan = other;
  EXPECT_FALSE(nan == other);
  EXPECT_EQ(AggregationParam(), AggregationParam(0, 0, 0, 0));
}

TEST(AggregationParam, LoadRefusesBadCodesAndShortStreams) {
  // Byte offsets into the descriptor, as laid out in the image above.
  for (const int field : {2, 3, 4}) {
    AggregationParams list{AggregationParam(1, 0, 0, 1)};
    // Writing through unsigned char is allowed for an object of another type and puts in a code
    // the constructor is not asked to accept. Saving does not check it, so the refusal has to come
    // from the loader.
    auto* bytes = reinterpret_cast<unsigned char*>(list.data());
    bytes[field] = 10;  // agg_type, agg_kind or original_type out of range
    qor::zo::MemoryStream stream;
    SaveAggregationParams(list, &stream);
    stream.seek(0);
    ExpectEngineError([&] { LoadAggregationParams(&stream); }, 0x9020FFFFu, "invalid ");
  }
  qor::zo::MemoryStream stream;
  // Promises two descriptors and ends there, so the loader runs out of bytes at the first one.
  qor::zo::serialization::Save(std::uint64_t{2}, &stream);
  stream.seek(0);
  ExpectEngineError([&] { LoadAggregationParams(&stream); }, 0x9020FFFFu, "");
}

// Groups by column 0. Phase 0 and an even distribution are the defaults, so a test names just what
// it changes.
AggregationNode Node(AggregationParams aggs, std::uint8_t phase = 0, int style = Definition::kDistEven) {
  return AggregationNode(Named("agg", {"g", "v"}, style), {0}, std::move(aggs), phase);
}

TEST(AggregationNode, PhaseTable) {
  const AggregationParams plain{AggregationParam(1, agg_type::kSum, 0, 1)};
  const AggregationParams ordered{AggregationParam(1, agg_type::kMode, agg_kind::kWithinGroup, 1)};
  struct Case {
    std::uint8_t phase;
    bool within_group;
    int style;
    std::size_t connections;
    std::uint8_t expected;
  };
  constexpr int kEven = Definition::kDistEven;
  constexpr int kAll = Definition::kDistAll;
  // A plain node in phase 0 turns to phase 2 when it has one connection or its style is kAll, and
  // otherwise stays at 0. An ordered-set node stays at 0 in both of its rows. A phase already set
  // is kept: 1 stays 1 with one connection, where 0 would have become 2.
  const Case cases[] = {
      {0, false, kEven, 1, 2}, {0, false, kAll, 1, 2},  {0, false, kEven, 2, 0}, {0, false, kAll, 2, 2},
      {0, false, kEven, 0, 0}, {0, false, kAll, 0, 2},  {0, true, kEven, 1, 0},  {0, true, kAll, 2, 0},
      {1, false, kEven, 1, 1}, {2, false, kEven, 2, 2},
  };
  for (const Case& c : cases) {
    AggregationNode node = Node(c.within_group ? ordered : plain, c.phase, c.style);
    Connections connections;
    // The rows of the table depend on how many connections there are, so idle doubles are enough.
    for (std::size_t i = 0; i < c.connections; ++i) connections.push_back(std::make_unique<IdleDataNodeConnection>());
    node.PrepareOwnNode(Context(), connections);
    // The phase is a one-byte integer, which a stream would print as a character; the cast in the
    // message prints the number.
    EXPECT_EQ(node.GetPhase(), c.expected)
        << int(c.phase) << " " << c.within_group << " " << c.style << " " << c.connections;
    // A merge is due exactly for a two-phase spread or ordered-set node.
    EXPECT_EQ(node.NeedsMerge(c.connections, static_cast<DistStyle>(c.style)),
              c.within_group || (c.connections >= 2 && c.style != kAll));
  }
}

TEST(AggregationNode, MergeDescriptorsOverThePartialLayout) {
  // GROUP BY g; Sum(x), Count(DISTINCT y), Mode(z), Max(w), PercentileCont(v),
  // Count(u), Sumsq(t) over partial columns g, y, z, v, Sum, count, Max, Count, Sumsq.
  AggregationParams aggs;
  // The partial columns are numbered from 0: g 0, y 1, z 2, v 3, Sum 4, count 5, Max 6, Count 7,
  // Sumsq 8. The DISTINCT and ordered-set arguments come first as grouping columns, then the
  // partial results.
  aggs.emplace_back(1, agg_type::kSum, agg_kind::kPlain, 1);
  aggs.emplace_back(2, agg_type::kCount, agg_kind::kDistinct, 0);
  aggs.emplace_back(3, agg_type::kMode, agg_kind::kWithinGroup, 2);
  aggs.emplace_back(4, agg_type::kMax, agg_kind::kPlain, 4);
  aggs.emplace_back(5, agg_type::kPercentileCont, agg_kind::kWithinGroup, 2);
  aggs.emplace_back(6, agg_type::kCount, agg_kind::kPlain, 0);
  aggs.emplace_back(7, agg_type::kSumsq, agg_kind::kPlain, 2);
  const AggregationParams merged = Node(aggs).MergeParams();
  using Row = std::tuple<int, int, int, int, int>;  // column, type, kind, original, count column
  std::vector<Row> got;
  for (const auto& p : merged) got.emplace_back(p.agg_column, p.agg_type, p.agg_kind, p.original_type, p.count_column);
  // Partial counts are added up, not counted again: nodes with 3 and 4 rows must give 7, while
  // counting the partial rows would give 2. So Count and Sumsq merge with type 0, as Sum does. The
  // DISTINCT count runs over column 1 itself, and Mode and PercentileCont share the row count in
  // column 5 as their weight.
  const std::vector<Row> expected = {{4, 0, 0, 1, 0}, {1, 1, 2, 0, 0}, {2, 6, 3, 2, 5}, {6, 2, 0, 4, 0},
                                     {3, 7, 3, 2, 5}, {7, 0, 0, 1, 0}, {8, 0, 0, 2, 0}};
  EXPECT_EQ(got, expected);
}

TEST(AggregationNode, SaveLoadEqualityHashAndExplain) {
  AggregationParams aggs{AggregationParam(1, agg_type::kCount, agg_kind::kDistinct, 1)};
  const AggregationNode node = Node(aggs, 2);
  qor::zo::MemoryStream stream;
  BaseNode::Save(node, &stream);
  stream.seek(0);
  const auto loaded = BaseNode::Load(&stream);
  ASSERT_EQ(loaded->GetType(), NodeType::kAggregation);
  EXPECT_TRUE(loaded->EqualsWithDefinition(node));
  EXPECT_EQ(loaded->HashCode(), node.HashCode());
  // The phase is part of the saved body and must survive the round trip.
  EXPECT_EQ(static_cast<const AggregationNode&>(*loaded).GetPhase(), 2);

  const AggregationNode renamed(Named("other", {"x", "y"}), {0}, aggs, 2);
  EXPECT_TRUE(renamed.Equals(node, false));
  EXPECT_FALSE(renamed.EqualsWithDefinition(node));
  EXPECT_EQ(renamed.HashCode(), node.HashCode());
  // Unlike the definition, the phase counts in Equals.
  EXPECT_FALSE(Node(aggs, 0).Equals(node, false));

  const AggregationNode ungrouped(Named("agg", {"v"}), {}, aggs, 0);
  // The explain text shows kind, original type and order as booleans: nonzero codes print as true,
  // and the order 0 prints as false.
  EXPECT_EQ(ungrouped.ToJson().serialize(),
            R"({"agg":[{"agg_column":"","agg_kind":true,"agg_type":"Count","order_type":false,)"
            R"("original_type":true,"percentile":0}],"group_by":[]})");

  CostRecord out;
  CostRecord in;
  in.rows = 1000;
  in.columns = {10, 20, 30};
  // Grouping by columns 0 and 2 gives 10 * 30 = 300 estimated groups, fewer than the 1000 input
  // rows. The output lists the grouping columns first, 10 and 30, and then the aggregate with the
  // 20 of its argument.
  AggregationNode(Named("agg", {"a", "b", "c"}), {0, 2}, {AggregationParam(1, 0, 0, 1)}, 0)
      .EstimateCost({in}, {}, &out);
  EXPECT_EQ(out.rows, 300u);
  EXPECT_EQ(std::vector<std::uint64_t>(out.columns.begin(), out.columns.end()),
            (std::vector<std::uint64_t>{10, 30, 20}));
}

// GROUP BY a with SUM, COUNT, MAX, MIN of b (and, when asked, COUNT(DISTINCT
// b) and MODE() WITHIN GROUP (ORDER BY b)) over the deployment's data nodes.
std::vector<std::vector<std::int64_t>> GroupedOver(std::size_t count, const char* name, bool ordered_set = false) {
  tv_test::PlanDeployment d(count, name);
  const std::uint32_t t = d.Create(Named("t", {"a", "b"}));
  // Deals the rows out in turn, so with three nodes each group is spread over all of them and the
  // partial results have to be merged. Row 13 goes to node 13 % 3 = 1 with a = 0 and b = 481 % 101
  // - 50 = 27; row 0 has a null in b.
  for (int r = 0; r < 500; ++r) {
    d.Table(static_cast<std::size_t>(r) % count, t)
        .Insert(Row({Int(r % 13), r % 11 == 0 ? Null() : Int((r * 37) % 101 - 50)}));
  }
  AggregationParams aggs;
  for (const std::uint8_t f : {agg_type::kSum, agg_type::kCount, agg_type::kMax, agg_type::kMin}) {
    aggs.emplace_back(1, f, agg_kind::kPlain, 0);
  }
  if (ordered_set) {
    aggs.emplace_back(1, agg_type::kCount, agg_kind::kDistinct, 0);
    aggs.emplace_back(1, agg_type::kMode, agg_kind::kWithinGroup, 0);
  }
  // One grouping column plus the aggregates: 5, or 7 with the ordered set. The names in the
  // definition below must match this number and order.
  const auto columns = static_cast<std::uint16_t>(1 + aggs.size());
  Definition definition =
      ordered_set ? Named("g", {"a", "s", "c", "mx", "mn", "cd", "mode"}) : Named("g", {"a", "s", "c", "mx", "mn"});
  const PlanTree plan(
      Vertex(std::make_unique<AggregationNode>(std::move(definition), qor::vector<std::uint16_t>{0}, aggs),
             Kids(Rel(t, Named("t", {"a", "b"})))));
  const FetchResult result = d.Fetched(d.Run(plan));
  std::vector<std::vector<std::int64_t>> rows;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    std::vector<std::int64_t> row;
    for (std::uint16_t c = 0; c < columns; ++c) {
      const Object v = result.Get(r, c);
      // A null becomes a fixed number so that the rows can be sorted and compared as plain
      // integers.
      row.push_back(v.IsNull() ? -999 : v.GetInt64());
    }
    rows.push_back(row);
  }
  // Makes the comparison independent of the order in which groups arrive, and puts group 0 first
  // for the caller that reads row 0.
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(AggregationNode, GroupByOverThreeDataNodesEqualsOneNode) {
  const auto one = GroupedOver(1, "agg_one");
  const auto three = GroupedOver(3, "agg_three");
  // Stops the test here if groups are missing, because one[0] is read below.
  ASSERT_EQ(one.size(), 13u);
  EXPECT_EQ(three, one);
  // Group 0 holds rows 0, 13, ..., 494; its count skips the nulls of r % 11 == 0.
  std::int64_t sum = 0, count = 0;
  for (int r = 0; r < 500; r += 13) {
    // Group 0 has 39 rows, and those divisible by 11 as well are 0, 143, 286 and 429, which leaves
    // a count of 35.
    if (r % 11 == 0) continue;
    sum += (r * 37) % 101 - 50;
    ++count;
  }
  EXPECT_EQ(one[0][1], sum);
  EXPECT_EQ(one[0][2], count);
  // Two phases over three nodes (the argument a grouping column, then the
  // merge) against the one node's DISTINCT and value counts.
  const auto ordered_one = GroupedOver(1, "agg_one_os", true);
  EXPECT_EQ(GroupedOver(3, "agg_three_os", true), ordered_one);
  ASSERT_EQ(ordered_one.size(), 13u);
  // The rows are r = 13k for k up to 38. As 101 is prime and divides neither 13 nor 37, the
  // remainders of 37 * 13k differ for these k, so the DISTINCT count equals the plain count of 35.
  EXPECT_EQ(ordered_one[0][5], count);  // b's values of group 0 are distinct
}

}  // namespace
