#pragma once
// count in-process data nodes that know each other and a connection to
// each, for the tests that talk to data nodes without a coordinator's plan.
// A test's own fixture derives from it and adds its tables and queries.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/dist/data_node_connection.h"
#include "host/in_process_data_node.h"

namespace tv_test {

struct DataNodes {
  DataNodes(std::size_t count, const std::string& name)
      : nodes(tv::host::MakeDataNodes(count, name)), connections(tv::host::Connect(nodes)) {}

  std::vector<std::shared_ptr<tv::host::InProcessDataNode>> nodes;
  qor::zo::engine::Connections connections;
};

}  // namespace tv_test
