#pragma once
// Broadcasts over in-process data nodes run as the coordinator's merge runs
// them: prepared on every node, started on every node on a thread of its
// own, and committed on every node once all starts succeeded. BroadcastNodes
// holds the nodes and each node's source relation for the tests that send
// one relation from every node.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/dist/partitioner.h"
#include "engine/exec/context.h"
#include "engine/storage/database.h"
#include "engine/storage/definition.h"
#include "engine/storage/relation.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace tv_test {

// Node i sends its relation sources[i]; every node stores what it receives
// under dest. Returns the errors of the starts, or else of the commits,
// one a line ("" when none).
inline std::string RunBroadcast(const std::vector<std::shared_ptr<tv::host::InProcessDataNode>>& nodes,
                                const std::vector<std::uint32_t>& sources, std::uint32_t dest,
                                const qor::zo::engine::Partitioner& partitioner, const qor::zo::engine::Context& ctx) {
  const auto n = static_cast<std::uint32_t>(nodes.size());
  qor::zo::engine::Connections connections = tv::host::Connect(nodes);
  qor::vector<std::int64_t> handles;
  for (std::uint32_t i = 0; i < n; ++i) {
    handles.push_back(
        connections[i]->PrepareBroadcast(nodes[i]->GetDatabase()->GetName(), sources[i], dest, n, partitioner, ctx));
  }
  std::vector<std::string> errors(n);
  std::vector<std::thread> threads;
  for (std::uint32_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      qor::zo::StackContextInit scope;
      try {
        connections[i]->StartBroadcast(i, {}, {}, handles);
      } catch (const qor::zo::Exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string all;
  for (const std::string& e : errors) all += e.empty() ? "" : e + "\n";
  if (!all.empty()) return all;
  for (std::uint32_t i = 0; i < n; ++i) {
    try {
      connections[i]->CommitBroadcast(handles[i]);
    } catch (const qor::zo::Exception& e) {
      all += std::string(e.what()) + "\n";
    }
  }
  return all;
}

// count data nodes named prefix and a serial number (so that every set has
// names of its own); node i sends sources[i].
struct BroadcastNodes {
  BroadcastNodes(std::size_t count, const std::string& prefix) : nodes(tv::host::MakeDataNodes(count, Named(prefix))) {}

  // Registers the next node's source relation.
  void AddSource(const qor::zo::engine::Definition& definition, std::shared_ptr<qor::zo::engine::Relation> relation) {
    sources.push_back(nodes[sources.size()]->GetDatabase()->RegisterRelation(definition, std::move(relation)));
  }

  // Every node's source broadcast, stored under dest; RunBroadcast's errors.
  std::string Broadcast(std::uint32_t dest, const qor::zo::engine::Partitioner& partitioner,
                        const qor::zo::engine::Context& ctx) const {
    return RunBroadcast(nodes, sources, dest, partitioner, ctx);
  }

  std::vector<std::shared_ptr<tv::host::InProcessDataNode>> nodes;
  std::vector<std::uint32_t> sources;

 private:
  static std::string Named(const std::string& prefix) {
    static std::atomic<int> serial{0};
    return prefix + std::to_string(serial++) + "_";
  }
};

}  // namespace tv_test
