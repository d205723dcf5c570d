// Close actions through the end of the request's pool, and the pool's named
// values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/resource_pool.h"
#include "engine/exec/close_action.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "host/host_context.h"
#include "host/recording_tcp_client.h"
#include "tests/doubles/recording_log_service.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using tv::host::RecordingTcpClient;

// Puts a recording log service in the global slot for the length of each test, so that the close
// actions, which report through that global, can be checked by what they log.
class CloseActionTest : public ::testing::Test {
 protected:
  // The last text of a recorded call is the JSON message; the texts before it are left out of the
  // comparison.
  std::vector<std::string> Phases() const {
    std::vector<std::string> out;
    for (const auto& call : log_.calls) out.push_back(call.texts.back());
    return out;
  }
  tv_test::RecordingLogService log_;
  // Declared after log_, as members are initialised in order of declaration and the recorder must
  // exist before the global points to it. The destructor body puts the old service back before
  // log_ is destroyed.
  qor::zo::log::LogService* previous_ = std::exchange(qor::zo::log::g_log_service, &log_);
  ~CloseActionTest() override { qor::zo::log::g_log_service = previous_; }
};

TEST_F(CloseActionTest, TemporaryResultWithoutClients) {
  auto db = std::make_shared<Database>("close_db", "");
  const std::uint32_t id =
      db->AddTempRelation(tv_test::MakeDefinition({{1}}), std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}})));
  // Only temporary relations are removed on closing, so the phases expected below depend on the id
  // being of that kind.
  ASSERT_TRUE(IsTempRelationID(id));
  auto pool = tv::host::CreateResourcePool();
  // Without a client list the action logs 0 both for the list's id and for the number of clients.
  RegisterCloseAction(*pool, db, id, SessionInfo(), nullptr);
  db.reset();  // the host dropped the database first; the action keeps it
  // Registering logs nothing. The work happens when the pool ends, which the reset below brings
  // about.
  EXPECT_TRUE(log_.calls.empty());
  pool.reset();
  const std::string sid = std::to_string(id);
  EXPECT_EQ(Phases(), (std::vector<std::string>{
                          "{\"SQL\":{\"phase\":\"close\",\"result_id\":" + sid + ",\"tcp_clients\":0,\"clients\":0}}",
                          "{\"SQL\":{\"phase\":\"close_remove_begin\",\"result_id\":" + sid + "}}",
                          "{\"SQL\":{\"phase\":\"close_remove_end\",\"result_id\":" + sid + "}}"}));
}

TEST_F(CloseActionTest, ClientsAreServedDestroyedAndStoredResultsStay) {
  auto db = std::make_shared<Database>("close_db2", "");
  const std::uint32_t id =
      db->RegisterRelation(tv_test::MakeDefinition({{1}}), std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}})));
  // Shared between the test and the clients, so what they recorded can still be read after they
  // are destroyed.
  auto record = std::make_shared<RecordingTcpClient::Log>();
  auto clients = std::make_shared<ClientList>();
  // The failing client comes first: the second one is still served only if the error of the first
  // does not end the loop.
  clients->clients.push_back(std::make_unique<RecordingTcpClient>(record, /*fail=*/true));
  clients->clients.push_back(std::make_unique<RecordingTcpClient>(record));
  Context ctx;
  tv::host::SetClients(ctx, clients);
  {
    // The pool releases newest first.
    auto pool = tv::host::CreateResourcePool();
    // Registered first and so run last. It has no database, and its id 0x8001 is logged as 32769.
    RegisterCloseAction(*pool, nullptr, 0x8001u, ctx.GetSessionInfo(), ctx.GetSharedClients());
    RegisterCloseAction(*pool, db, id, ctx.GetSessionInfo(), ctx.GetSharedClients());
  }
  const std::string sid = std::to_string(id);
  const std::string list = std::to_string(clients->id);
  // No close_remove phases appear, since the relation was stored with RegisterRelation and is not
  // temporary.
  EXPECT_EQ(Phases(),
            (std::vector<std::string>{
                "{\"SQL\":{\"phase\":\"close\",\"result_id\":" + sid + ",\"tcp_clients\":" + list + ",\"clients\":2}}",
                "{\"SQL\":{\"phase\":\"close_disconnect_error\",\"result_id\":" + sid + ",\"index\":0}}",
                "{\"SQL\":{\"phase\":\"close_disconnect\",\"result_id\":" + sid + ",\"index\":1}}",
                // The second action finds the list emptied; without a
                // database it removes nothing.
                "{\"SQL\":{\"phase\":\"close\",\"result_id\":32769,\"tcp_clients\":" + list + ",\"clients\":0}}"}));
  // Only the second client recorded anything, yet both are destroyed: a failed disconnect does not
  // keep a client alive.
  ASSERT_EQ(record->records.size(), 1u);
  EXPECT_EQ(record->records[0].kind, -257);
  EXPECT_EQ(record->destroyed, 2);
  EXPECT_TRUE(clients->clients.empty());
  EXPECT_NE(db->GetRelation(id), nullptr);
}

// Errors dropped as the pool ends (a close action's failing client, a
// failing hook) leave the thread's trail as it was: the
// request's own error in flight keeps its text, and an empty trail stays
// empty for the thread's next request.
TEST_F(CloseActionTest, DroppedErrorsLeaveTheTrailAsItWas) {
  struct Case {
    const char* name;
    bool failing_client;
    bool failing_hook;
  };
  const Case cases[] = {{"failing client", true, false}, {"failing hook", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    // Each failure runs once with no error pending and once with the request's own error pending,
    // as the trail has to survive in both states.
    for (const bool in_flight : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_flight ? ", an error in flight" : ""));
      auto db = std::make_shared<Database>("close_trail_db", "");
      const std::uint32_t id = db->AddTempRelation(tv_test::MakeDefinition({{1}}),
                                                   std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}})));
      auto record = std::make_shared<RecordingTcpClient::Log>();
      auto clients = std::make_shared<ClientList>();
      // Without a failing client the list is empty but not null, so the hook is the only source of
      // an error.
      if (c.failing_client) clients->clients.push_back(std::make_unique<RecordingTcpClient>(record, /*fail=*/true));
      const auto end_pool = [&] {
        auto pool = tv::host::CreateResourcePool();
        RegisterCloseAction(*pool, db, id, SessionInfo(), clients);
        if (c.failing_hook) {
          // Made after the close action, so it is released, and throws, before the action runs.
          // The action must still do its work, which the checks on the relation and the clients
          // confirm.
          pool->Make<ReleaseHook>([] { throw qor::zo::Exception(static_cast<int>(0x80006001u), "hook failed"); });
        }
        // The pool ends inside the lambda, so the errors arise and are dropped while TrailAfter is
        // watching the trail.
        pool.reset();
      };
      EXPECT_EQ(tv_test::TrailAfter(in_flight, end_pool), in_flight ? "own error" : "");
      EXPECT_EQ(db->GetRelation(id), nullptr);
      EXPECT_TRUE(clients->clients.empty());
    }
  }
}

TEST(ResourcePoolTest, NamedValuesMatchNameAndType) {
  auto pool = tv::host::CreateResourcePool();
  EXPECT_EQ(pool->Find<bool>("is_query_executing"), nullptr);
  const int as_int = 1;
  // The name alone does not match: the entry holds an int, so a lookup for bool under the same
  // name still finds nothing.
  tv::host::RegisterNamedValue(*pool, "is_query_executing", &as_int);
  EXPECT_EQ(pool->Find<bool>("is_query_executing"), nullptr);
  const bool executing = false;
  tv::host::RegisterNamedValue(*pool, "is_query_executing", &executing);
  // The lookup returns the registered address itself, not a copy, and the int entry of the same
  // name does not hide it.
  ASSERT_EQ(pool->Find<bool>("is_query_executing"), &executing);
  // A null pointer means that nothing was found, whereas this value is present and false. Callers
  // have to test the pointer before reading through it.
  EXPECT_FALSE(*pool->Find<bool>("is_query_executing"));
  // One letter short: names must match in full, not by prefix.
  EXPECT_EQ(pool->Find<bool>("is_query_executin"), nullptr);
}

}  // namespace
