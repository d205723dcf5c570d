// GetNumRows, Fetch, FetchString and GetMemoryUsage over in-process data
// nodes and over a scripted connection that forges its answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/dist/result_access.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "tests/doubles/data_nodes.h"
#include "tests/doubles/idle_data_node_connection.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;

// n nodes; node i holds rows[i] integer rows (values 100 * i + r) bound as
// the result of its query.
struct Cluster : tv_test::DataNodes {
  // One handle per node, in the order of the connections. Fetch and FetchString take the two lists
  // side by side, so entry i of one must belong to entry i of the other.
  ResultSetHandles handles;
  // Overwritten in each turn of the constructor's loop, so it ends as the last node's id. The
  // tests pass this single id for the whole cluster, which relies on each node's database giving
  // its one relation the same id.
  std::uint32_t relation_id = 0;

  // The base class builds one node and one connection per entry of rows before the body runs, so
  // indexing nodes and connections by i stays in range. An entry of 0 still gives a node with a
  // bound, empty result.
  Cluster(const std::vector<int>& rows, const Context& ctx) : DataNodes(rows.size(), "result_access_node") {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto table = std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}}));
      // The value tells its origin: 201 is row 1 of node 2, and value / 100 gives the node back as
      // long as a node holds at most 100 rows.
      for (int r = 0; r < rows[i]; ++r) table->Insert(tv_test::Row({tv_test::Int(100 * i + r)}));
      relation_id = nodes[i]->GetDatabase()->RegisterRelation(tv_test::MakeDefinition({{1}}), table);
      // The query has to begin first, because BindResult attaches the relation to the handle that
      // BeginQuery returns.
      handles.push_back(connections[i]->BeginQuery(ctx));
      nodes[i]->BindResult(handles.back(), relation_id);
    }
  }
};

// Reads column 0 in row order, so comparing the vector checks the order of the nodes' rows as well
// as their values.
std::vector<std::int64_t> Values(const FetchResult& r) {
  std::vector<std::int64_t> out;
  for (std::uint64_t i = 0; i < r.GetNumRows(); ++i) out.push_back(r.Get(i, 0).GetInt64());
  return out;
}

TEST(ResultAccessTest, WindowsOverSpreadNodes) {
  const Context ctx;
  Cluster cluster({3, 0, 2}, ctx);
  // 3 + 0 + 2 rows. An id that no node knows, or an empty connection list, counts as 0 rows and
  // raises nothing.
  EXPECT_EQ(GetNumRows(nullptr, cluster.relation_id, cluster.connections), 5u);
  EXPECT_EQ(GetNumRows(nullptr, 0xFFFFFFFFu, cluster.connections), 0u);
  EXPECT_EQ(GetNumRows(nullptr, cluster.relation_id, Connections()), 0u);
  struct Case {
    std::uint64_t offset, count;
    std::vector<std::int64_t> rows;
  };
  // Offsets number the rows of the nodes laid end to end. For {2, 2}, row 2 is the last of node 0
  // and row 3 the first of node 2, giving 2 and 200. An offset equal to the total of 5 gives an
  // empty result, not an error.
  const Case cases[] = {
      {0, 10, {0, 1, 2, 200, 201}},
      {2, 2, {2, 200}},
      {3, 1, {200}},  // passes over node 0 and the empty node 1
      {4, 5, {201}},
      {5, 5, {}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    const FetchResult r = Fetch(ctx, nullptr, cluster.relation_id, cluster.connections, cluster.handles, c.offset,
                                c.count);
    EXPECT_EQ(Values(r), c.rows) << c.offset << "+" << c.count;
  }
  // Starts at a value no call here can return, so a count left unwritten would show.
  std::uint64_t fetched = 99;
  EXPECT_EQ(FetchString(ctx, nullptr, cluster.relation_id, cluster.connections, cluster.handles, 1, 3, 0, &fetched),
            "1\n2\n200\n");
  EXPECT_EQ(fetched, 3u);
  // A window of no rows must still write the count, replacing the 3 of the call before.
  EXPECT_EQ(FetchString(ctx, nullptr, cluster.relation_id, cluster.connections, cluster.handles, 0, 0, 0, &fetched),
            "");
  EXPECT_EQ(fetched, 0u);
  // Two handles against three connections: the lists must have the same length, and a mismatch is
  // refused.
  ResultSetHandles two(cluster.handles.begin(), cluster.handles.begin() + 2);
  EXPECT_EQ(tv_test::Catch([&] { Fetch(ctx, nullptr, 0, cluster.connections, two, 0, 1); }).text,
            "invalid rs_handle list.@qor::zo::engine::Fetch");
  EXPECT_EQ(GetMemoryUsage(cluster.connections, 1, 2), 0u);
}

TEST(ResultAccessTest, ReplicatedRelationReadsOneNodeInTurn) {
  const Context ctx;
  // The three nodes hold 0, 100 and 200. True replicas would be equal; the differing values are
  // what reveals which node served a read.
  Cluster cluster({1, 1, 1}, ctx);
  Database local("result_access_local", "");
  ColumnDefinitions columns;
  columns.push_back(ColumnDefinitionBuilder().DataType(1).Build());
  // The distribution kDistAll in the local database's definition is what makes the calls below
  // treat the relation as replicated. The tests above pass no local database and get the nodes'
  // rows added up.
  const std::uint32_t id = local.RegisterRelation(Definition(String("r"), String("r"), columns, Definition::kDistAll),
                                                  std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}})));
  // The same id is used for the local definition and for the nodes' rows, so the rest of the test
  // has no meaning unless the two agree.
  ASSERT_EQ(id, cluster.relation_id);
  // One node's count, not the sum of 3.
  EXPECT_EQ(GetNumRows(&local, id, cluster.connections), 1u);
  std::int64_t previous = -1;
  for (int read = 0; read < 3; ++read) {
    const auto rows = Values(Fetch(ctx, &local, id, cluster.connections, cluster.handles, 0, 5));
    ASSERT_EQ(rows.size(), 1u);
    const std::int64_t node = rows[0] / 100;
    if (previous >= 0) {
      // The first node is left open; only the step to the next one is fixed. After node 2 comes (2
      // + 1) % 3 = 0.
      EXPECT_EQ(node, (previous + 1) % 3);
    }
    previous = node;
  }
}


// Answers every fetch with the given counts.
class ForgingConnection : public tv_test::IdleDataNodeConnection {
 public:
  // Both counts are reported unchanged whatever window is asked for, and the result itself is
  // always empty, so the counts are all that differs between the cases.
  ForgingConnection(std::uint64_t returned, std::uint64_t skipped) : returned_(returned), skipped_(skipped) {}
  FetchResult Fetch(const Context&, std::int64_t, std::uint64_t, std::uint64_t, std::uint64_t* returned,
                    std::uint64_t* skipped) override {
    *returned = returned_;
    *skipped = skipped_;
    return FetchResult();
  }
  qor::basic_string<char> FetchString(const Context&, std::int64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                      std::uint64_t* returned, std::uint64_t* skipped) override {
    *returned = returned_;
    *skipped = skipped_;
    return {};
  }
  // Adding the arguments makes it visible that both reach the connection and that the answers are
  // summed: two connections with 2 and 3 give 10.
  std::uint64_t GetMemoryUsage(std::uint64_t a, std::uint64_t b) override { return a + b; }
  // The copy carries the same counts, so a caller that works on a duplicate gets the same answers.
  std::unique_ptr<DataNodeConnection> Duplicate() override {
    return std::make_unique<ForgingConnection>(returned_, skipped_);
  }

 private:
  std::uint64_t returned_, skipped_;
};

TEST(ResultAccessTest, ForgedAnswersAreRefused) {
  const Context ctx;
  struct Case {
    std::uint64_t returned, skipped, offset, count;
    bool refused;
  };
  // A node may return at most count rows and skip at most offset rows. Returning 3 of 2 or
  // skipping 5 of 4 is refused, while meeting the limit exactly, 2 of 2 or 4 of 4, passes.
  const Case cases[] = {{3, 0, 0, 2, true}, {0, 5, 4, 2, true}, {2, 0, 0, 2, false}, {0, 4, 4, 2, false}};
  for (const Case& c : cases) {
    Connections connections;
    connections.push_back(std::make_unique<ForgingConnection>(c.returned, c.skipped));
    connections.push_back(std::make_unique<ForgingConnection>(0, 0));
    // One handle per connection, so that the check of the handle list passes and the counts decide
    // the outcome.
    const ResultSetHandles handles{1, 1};
    const auto fetch = tv_test::Catch([&] { Fetch(ctx, nullptr, 7, connections, handles, c.offset, c.count); });
    // The pointer for the fetched count may be null; the accepted cases run through with it.
    const auto text =
        tv_test::Catch([&] { FetchString(ctx, nullptr, 7, connections, handles, c.offset, c.count, 0, nullptr); });
    EXPECT_EQ(fetch.raised, c.refused);
    EXPECT_EQ(text.raised, c.refused);
    if (c.refused) {
      EXPECT_EQ(fetch.text, "invalid answer of a data node.@qor::zo::engine::Fetch");
    }
    EXPECT_EQ(GetMemoryUsage(connections, 2, 3), 10u);
  }
}

}  // namespace
