#pragma once
// A data node's links to some of its peers down: every block sent through
// such a link fails with the link's error; the node's other links reach
// their peer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/in_process_data_node.h"
#include "support/exception/exception.h"
#include "tests/doubles/idle_data_node_connection.h"

namespace tv_test {

class FailingLink : public IdleDataNodeConnection {
 public:
  FailingLink(int code, std::string message) : code_(code), message_(std::move(message)) {}
  void SetShard(std::int64_t, std::uint32_t, const qor::vector<std::shared_ptr<qor::zo::Stream>>&) override {
    throw qor::zo::Exception(code_, message_.c_str());
  }
  std::string GetHost() override { return "failing"; }

 private:
  int code_;
  std::string message_;
};

// Node from's links to the peers down names fail with code and message.
inline void FailLinks(const std::vector<std::shared_ptr<tv::host::InProcessDataNode>>& nodes, std::size_t from,
                      std::function<bool(std::uint32_t)> down, int code, const std::string& message) {
  std::vector<std::weak_ptr<tv::host::InProcessDataNode>> peers(nodes.begin(), nodes.end());
  nodes[from]->SetPeerConnector([peers, down = std::move(down), code,
                                 message](std::uint32_t i) -> std::unique_ptr<qor::zo::engine::DataNodeConnection> {
    if (down(i)) return std::make_unique<FailingLink>(code, message);
    return peers[i].lock()->Connect();
  });
}

}  // namespace tv_test
