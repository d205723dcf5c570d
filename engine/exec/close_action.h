#pragma once
// The close action of a result relation: registered with the request's
// ResourcePool, it runs once when the pool releases it. It writes the
// "close" analysis entry, sends every client of the request's list a close
// request (kind -257) and empties the list, and removes the result relation
// when it is temporary and registered, logging each step. It never raises.
//
// The action holds the Database and the client list by shared ownership, so
// it stays sound when the host ends the pool after the database was dropped
// or the context is gone. "tcp_clients" logs the list's id, not its address.
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/session_info.h"
#include "engine/exec/context.h"

class LStream;

namespace qor::zo {
class ResourcePool;
}

namespace qor::zo::engine {

class Database;

// The host's connection to a client of the request.
class TcpClient {
 public:
  virtual ~TcpClient();
  // Sends request and fills response.
  virtual void Request(LStream& request, LStream& response) = 0;
  // A stream set up for this client (settings only), the model of new
  // request and response streams.
  virtual std::unique_ptr<LStream> GetStream() = 0;
};

// Calls its function once when destroyed; every error of the call is
// dropped.
class ReleaseHook {
 public:
  explicit ReleaseHook(std::function<void()> release) : release_(std::move(release)) {}
  ~ReleaseHook();
  ReleaseHook(const ReleaseHook&) = delete;
  ReleaseHook& operator=(const ReleaseHook&) = delete;

 private:
  std::function<void()> release_;
};

// The action itself.
void CloseResult(const std::shared_ptr<Database>& db, std::uint32_t result_id, const SessionInfo& info,
                 const std::shared_ptr<ClientList>& clients) noexcept;

// Registers the close action of result_id with the pool (on the calling
// thread's heap of the pool); the pool holds the only handle.
void RegisterCloseAction(ResourcePool& pool, std::shared_ptr<Database> db, std::uint32_t result_id,
                         const SessionInfo& info, std::shared_ptr<ClientList> clients);

}  // namespace qor::zo::engine
