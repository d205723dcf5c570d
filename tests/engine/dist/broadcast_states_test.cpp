// Broadcasts between three in-process data nodes (the visible rows sent a
// bitmap word at a time, partitioned rows split a chunk at a time) against
// the model of every node's visible rows read one cell at a time, in the
// states of the edge table (edge_tables.h): visible-row bitmaps shorter
// than the rows (every bit set, or some clear), a selection and a join,
// keys with gaps and keys in value order, values at their types' edges.
// Replicated rows reach every node, gathered rows one node, rows
// partitioned by a key exactly one node each.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/dist/partitioner.h"
#include "engine/exec/context.h"
#include "engine/storage/database.h"
#include "engine/storage/relation_access.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/broadcast_nodes.h"
#include "tests/doubles/edge_tables.h"

namespace {

namespace engine = qor::zo::engine;
namespace e = tv_test::edges;
using engine::Context;
using engine::Partitioner;
using engine::Relation;

constexpr std::uint32_t kNodes = 3;
constexpr std::uint32_t kDest = 0x8000u | 11;

std::string Line(const Relation& relation, std::uint64_t row) {
  std::string line;
  for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
    const engine::Object v = engine::GetValue(qor::allocator<void>(), relation, c, row);
    const auto text = v.IsNull() ? engine::String("NULL") : v.ToString();
    line += (c == 0 ? "" : "|") + std::string(text.data(), text.size());
  }
  return line;
}

using Lines = std::multiset<std::string>;

Lines VisibleLines(const Relation& relation, const std::vector<int>& visible) {
  Lines lines;
  for (const int r : visible) lines.insert(Line(relation, static_cast<std::uint64_t>(r)));
  return lines;
}

Lines AllLines(const Relation& relation) {
  Lines lines;
  for (std::uint64_t r = 0; r < relation.GetNumAllocatedRows(); ++r) lines.insert(Line(relation, r));
  return lines;
}

TEST(BroadcastStates, EveryNodeGetsTheVisibleRowsItsPartitionerNames) {
  const Partitioner partitioners[] = {Partitioner(engine::CopyAllPartitioner()),
                                      Partitioner(engine::GatherPartitioner(1)),
                                      Partitioner(engine::HashKeyPartitioner(qor::vector<std::uint16_t>{e::kI}))};
  const char* const kNames[] = {"copy all", "gather", "hash key"};
  int turn = 0;
  for (const e::State& state : e::States()) {
    ++turn;
    // Shares of three sizes, so that the bitmaps end in other places.
    std::vector<e::Built> built;
    Lines sent;
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      built.push_back(e::Build(Context(), state, 150 + 70 * static_cast<int>(i)));
      const Lines lines = VisibleLines(*built.back().relation, built.back().visible);
      sent.insert(lines.begin(), lines.end());
    }
    // Bitmaps shorter than the rows under every partitioner; the other
    // states under one each, in turn.
    const bool short_bitmap =
        state.visibility == e::Visibility::kShortAllSet || state.visibility == e::Visibility::kShortSomeClear;
    for (int p = 0; p < 3; ++p) {
      if (!short_bitmap && p != turn % 3) continue;
      SCOPED_TRACE(state.Name() + ", " + kNames[p]);
      tv_test::BroadcastNodes cluster(kNodes, "bs");
      for (std::uint32_t i = 0; i < kNodes; ++i) {
        cluster.AddSource(e::DefinitionOf(*built[i].relation, "b"),
                          std::const_pointer_cast<Relation>(built[i].relation));
      }
      ASSERT_EQ(cluster.Broadcast(kDest, partitioners[p], Context()), "");
      const auto& nodes = cluster.nodes;
      Lines received;
      std::map<std::string, std::uint32_t> node_of_key;
      for (std::uint32_t i = 0; i < kNodes; ++i) {
        const auto dest = nodes[i]->GetDatabase()->GetConstRelation(kDest);
        ASSERT_NE(dest, nullptr);
        const Lines lines = AllLines(*dest);
        if (p == 0) {
          EXPECT_EQ(lines, sent) << "node " << i;
        } else if (p == 1 && i != 1) {
          EXPECT_TRUE(lines.empty()) << "node " << i;
        } else if (p == 2) {
          for (std::uint64_t r = 0; r < dest->GetNumAllocatedRows(); ++r) {
            const engine::Object key = engine::GetValue(qor::allocator<void>(), *dest, e::kI, r);
            const std::string text = key.IsNull() ? "NULL" : std::to_string(key.GetInt64());
            EXPECT_EQ(node_of_key.emplace(text, i).first->second, i) << "key " << text << " reached two nodes";
          }
        }
        received.insert(lines.begin(), lines.end());
      }
      if (p != 0) {
        EXPECT_EQ(received, sent);
      }
    }
  }
}

}  // namespace
