#pragma once
// A client of a request that runs no network: it records every request it
// is sent (the kind read back from the request's header and the request's
// bytes) and can be told to fail its exchanges.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/exec/close_action.h"

namespace tv::host {

class RecordingTcpClient : public qor::zo::engine::TcpClient {
 public:
  struct Record {
    int kind = 0;           // the second item of the header
    std::string request;    // the request stream's bytes
  };
  // Shared with the test or host that made the client, which outlives it.
  struct Log {
    std::mutex mutex;
    std::vector<Record> records;
    int destroyed = 0;
  };

  explicit RecordingTcpClient(std::shared_ptr<Log> log, bool fail = false);
  ~RecordingTcpClient() override;

  void Request(LStream& request, LStream& response) override;
  std::unique_ptr<LStream> GetStream() override;

 private:
  std::shared_ptr<Log> log_;
  bool fail_;
};

}  // namespace tv::host
