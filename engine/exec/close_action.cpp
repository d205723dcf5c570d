#include "engine/exec/close_action.h"

#include <atomic>
#include <optional>
#include <string>

#include "common/lstream.h"
#include "engine/base/function_util.h"
#include "engine/base/resource_pool.h"
#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"

namespace qor::zo::engine {
namespace {

std::atomic<std::uint64_t> gNextClientListId{1};

constexpr int kCloseRequestKind = -257;
constexpr std::size_t kCloseStreamBytes = 0x10000;

// Writes {"SQL":{"phase":phase,"result_id":id<extra>}}.
void LogPhase(const SessionInfo& info, const char* phase, std::uint32_t result_id, const std::string& extra) {
  std::string text = std::string("{\"SQL\":{\"phase\":\"") + phase + "\",\"result_id\":" + std::to_string(result_id);
  text += extra;
  text += "}}";
  FunctionUtil::LogAnalysis(info, qor::basic_string<char>(text.data(), text.size()));
}

// Swallows the error in flight, releasing an error object of the common
// library on the way, and puts the calling thread's trail back to before
// (when it was read): the pool may end while the request's own error is in
// flight, or before the thread's next request, and neither may show the
// dropped error's text.
void Drop(const std::optional<std::string>& before) noexcept {
  try {
    RethrowWithTrail("qor::zo::engine::CloseResult");
  } catch (...) {
  }
  if (before) PutTrailBack(*before);
}

// The calling thread's trail, or none when there is no memory to read it.
std::optional<std::string> TrailNow() noexcept {
  try {
    return CurrentTrail();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

ClientList::ClientList() : id(gNextClientListId.fetch_add(1, std::memory_order_relaxed)) {}
ClientList::~ClientList() = default;

TcpClient::~TcpClient() = default;

ReleaseHook::~ReleaseHook() {
  const std::optional<std::string> before = TrailNow();
  try {
    if (release_) release_();
  } catch (...) {
    Drop(before);
  }
}

void CloseResult(const std::shared_ptr<Database>& db, std::uint32_t result_id, const SessionInfo& info,
                 const std::shared_ptr<ClientList>& clients) noexcept {
  const std::optional<std::string> before = TrailNow();
  try {
    const std::size_t count = clients ? clients->clients.size() : 0;
    LogPhase(info, "close", result_id,
             ",\"tcp_clients\":" + std::to_string(clients ? clients->id : 0) + ",\"clients\":" +
                 std::to_string(count));
    if (clients) {
      for (std::size_t i = 0; i < clients->clients.size(); ++i) {
        try {
          TcpClient& client = *clients->clients[i];
          const std::unique_ptr<LStream> request_model = client.GetStream();
          LStream request(*request_model, nullptr, kCloseStreamBytes);
          const std::unique_ptr<LStream> response_model = client.GetStream();
          LStream response(*response_model, nullptr, kCloseStreamBytes);
          FunctionUtil::WriteHeader(info, kCloseRequestKind, request);
          client.Request(request, response);
          LogPhase(info, "close_disconnect", result_id, ",\"index\":" + std::to_string(i));
        } catch (...) {
          Drop(before);
          LogPhase(info, "close_disconnect_error", result_id, ",\"index\":" + std::to_string(i));
        }
      }
      clients->clients.clear();
    }
  } catch (...) {
    Drop(before);
  }
  // The removal does not depend on the log lines or the clients: a
  // relation left here would outlive the request.
  if (!db || !IsTempRelationID(result_id)) return;
  try {
    LogPhase(info, "close_remove_begin", result_id, "");
  } catch (...) {
    Drop(before);
  }
  try {
    // A request that failed or was cancelled before it made the result
    // has nothing to remove.
    if (db->GetConstRelation(result_id)) db->RemoveRelation(result_id);
    LogPhase(info, "close_remove_end", result_id, "");
  } catch (...) {
    Drop(before);
  }
}

void RegisterCloseAction(ResourcePool& pool, std::shared_ptr<Database> db, std::uint32_t result_id,
                         const SessionInfo& info, std::shared_ptr<ClientList> clients) {
  pool.Make<ReleaseHook>([db = std::move(db), result_id, info, clients = std::move(clients)] {
    CloseResult(db, result_id, info, clients);
  });
}

}  // namespace qor::zo::engine
