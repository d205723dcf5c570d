/*
 * Checks the property-driven log switches, the two logging calls behind them, the message header
 * and the raw property lookup against in-memory doubles. The fixture installs a property store and
 * a log service for each test; a test sets or erases a key, makes the call and compares what the
 * doubles recorded. Recorded lookups and log calls pile up for the length of one test, so their
 * counts cover everything done since it began.
 */
#include "engine/base/function_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/lstream.h"
#include "engine/base/session_info.h"
#include "support/exception/exception.h"
#include "tests/doubles/recording_log_service.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"

namespace {

using qor::zo::FunctionUtil;
using qor::zo::engine::SessionInfo;
using tv_test::RecordingLogService;
using tv_test::StubSystemProperty;
using String = qor::basic_string<char>;
using Bytes = std::vector<unsigned char>;

class FunctionUtilTest : public ::testing::Test {
 protected:
  FunctionUtilTest() : store_installed_(&store_), log_installed_(&log_) {
    // The pattern goes up by 3 modulo 256 and repeats only after 256 bytes (byte 20 holds 61), so
    // a block copied from a few bytes off compares unequal.
    for (std::size_t i = 0; i < sizeof session_.fixed; ++i) session_.fixed[i] = static_cast<unsigned char>(i * 3 + 1);
    session_.database_name = "sales";
    session_.connection_id = "conn-42";
  }
  void Set(const char* key, const std::optional<std::string>& value) {
    if (value) {
      store_.values[key] = *value;
    } else {
      store_.values.erase(key);
    }
  }

  StubSystemProperty store_;
  RecordingLogService log_;
  // Declared after the doubles whose addresses they take: members are destroyed in reverse order,
  // so each double outlives its handle.
  StubSystemProperty::Installed store_installed_;
  RecordingLogService::Installed log_installed_;
  SessionInfo session_;
};

TEST_F(FunctionUtilTest, SqlLogLevelReading) {
  struct Case {
    std::optional<std::string> value;
    int level;
    bool on;
  };
  // A level is on when it is not above the number read: with 4, levels 3 and 4 are on and 6 is
  // off. Absent, empty and non-numeric values read as 0; a leading blank is skipped and reading
  // stops at the first non-digit, so " 7x" gives 7. Wrapped to 32 bits, 4294967296 would be 0 and
  // switch level 1 off.
  const Case cases[] = {
      {"4", 3, true},           {"4", 4, true},           {"4", 6, false},
      {std::nullopt, 0, true},  {std::nullopt, 1, false}, {"", 0, true},
      {"", 1, false},           {"abc", 0, true},         {"abc", 1, false},
      {" 7x", 7, true},         {" 7x", 8, false},        {"+5", 5, true},
      {"-3", -3, true},         {"-3", -2, false},
      // Beyond the 32-bit range the value saturates instead of wrapping.
      {"99999999999", INT_MAX, true}, {"4294967296", 1, true},
      {"-99999999999", INT_MIN, true}, {"-99999999999", INT_MIN + 1, false},
  };
  for (const Case& c : cases) {
    Set("SQLLog", c.value);
    EXPECT_EQ(FunctionUtil::IsSQLLog(c.level), c.on) << c.value.value_or("<absent>") << " at " << c.level;
  }
  ASSERT_FALSE(store_.lookups.empty());
  // An absent key leaves the buffer untouched, so it has to be zeroed before the lookup to read as
  // an empty text.
  for (const StubSystemProperty::Lookup& l : store_.lookups) {
    EXPECT_EQ(l.key, "SQLLog");
    EXPECT_EQ(l.size, 64u);
    EXPECT_TRUE(l.zeroed);
  }
}

TEST_F(FunctionUtilTest, AnalysisLogSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Only a non-empty value that reads as zero switches the log off: "off" and "yes1" do not start
  // with a digit, and "0x1" stops at the x. Absent and empty mean on, unlike the SQL level, where
  // they count as 0.
  const Case cases[] = {
      {std::nullopt, true}, {"", true},   {"0", false},   {"off", false},  {"00", false}, {" 0", false},
      {"0x1", false},       {"1", true},  {"-1", true},   {"yes1", false}, {"4294967296", true},
  };
  for (const Case& c : cases) {
    Set("UseAnalysisLog", c.value);
    EXPECT_EQ(FunctionUtil::IsAnalysisLog(), c.on) << c.value.value_or("<absent>");
  }
  for (const StubSystemProperty::Lookup& l : store_.lookups) {
    EXPECT_EQ(l.key, "UseAnalysisLog");
    EXPECT_EQ(l.size, 64u);
    EXPECT_TRUE(l.zeroed);
  }
}

TEST_F(FunctionUtilTest, LogSqlPassesTheSessionAndTextsInOrder) {
  Set("SQLLog", "4");
  FunctionUtil::LogSQL(session_, 6, "I", String("not logged"));
  EXPECT_TRUE(log_.calls.empty());

  FunctionUtil::LogSQL(session_, 3, "I", String("select 1"));
  // A null text arrives as an empty one, and an empty statement is still logged.
  FunctionUtil::LogSQL(session_, 4, nullptr, String(""));
  ASSERT_EQ(log_.calls.size(), 2u);
  const RecordingLogService::Call& c = log_.calls[0];
  EXPECT_EQ(c.operation, "LogConnectionEvent");
  // Addresses are compared, not contents: the log must get the caller's own session, so a copy
  // would fail here.
  EXPECT_EQ(c.session, &session_);
  EXPECT_EQ(c.session_detail, session_.fixed + 20);
  EXPECT_EQ(c.texts, (std::vector<std::string>{"conn-42", "I", "sales", "select 1"}));
  EXPECT_EQ(c.number, 3);
  EXPECT_EQ(log_.calls[1].texts, (std::vector<std::string>{"conn-42", "", "sales", ""}));
  EXPECT_EQ(log_.calls[1].number, 4);
}

TEST_F(FunctionUtilTest, LogAnalysisPassesTheSessionAndTextsInOrder) {
  Set("UseAnalysisLog", "0");
  FunctionUtil::LogAnalysis(session_, String("{\"off\":1}"));
  EXPECT_TRUE(log_.calls.empty());

  Set("UseAnalysisLog", std::nullopt);
  FunctionUtil::LogAnalysis(session_, String("{\"rows\":3}"));
  ASSERT_EQ(log_.calls.size(), 1u);
  const RecordingLogService::Call& c = log_.calls[0];
  EXPECT_EQ(c.operation, "LogDatabaseEvent");
  EXPECT_EQ(c.session, &session_);
  EXPECT_EQ(c.session_detail, session_.fixed + 20);
  EXPECT_EQ(c.texts, (std::vector<std::string>{"conn-42", "sales", "{\"rows\":3}"}));
}

TEST_F(FunctionUtilTest, FailuresOfTheServicesCarryTheTrail) {
  store_.fail = [] { throw std::runtime_error("store down"); };
  const tv_test::CaughtError sql = tv_test::Catch([&] { FunctionUtil::LogSQL(session_, 0, "I", String("x")); });
  EXPECT_EQ(sql.code, tv_test::kStdError);
  // The trail lists functions from the innermost outwards.
  EXPECT_EQ(sql.text, "store down@qor::zo::FunctionUtil::IsSQLLog@qor::zo::FunctionUtil::LogSQL");
  const tv_test::CaughtError analysis = tv_test::Catch([&] { FunctionUtil::LogAnalysis(session_, String("x")); });
  EXPECT_EQ(analysis.text, "store down@qor::zo::FunctionUtil::IsAnalysisLog@qor::zo::FunctionUtil::LogAnalysis");

  // The store answers again and the absent key reads as 0, so level 0 passes and the call reaches
  // the log; IsSQLLog has returned by then and leaves no name.
  store_.fail = nullptr;
  log_.fail = [] { throw qor::zo::Exception(0x80000001, "sink down"); };
  const tv_test::CaughtError sink = tv_test::Catch([&] { FunctionUtil::LogSQL(session_, 0, "I", String("x")); });
  EXPECT_EQ(sink.code, 0x80000001);
  EXPECT_EQ(sink.text, "sink down@qor::zo::FunctionUtil::LogSQL");
}

Bytes Body(const LStream& s) {
  return Bytes(s.GetBuffer() + s.GetHeaderSize(), s.GetBuffer() + s.GetLength());
}

// Lowest byte first: 1264, or 0x4F0, becomes F0 04 00 00.
void Append(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

TEST_F(FunctionUtilTest, HeaderLayout) {
  struct Case {
    const char* name;
    const char* database;
    const char* connection;
    int kind;
  };
  const Case cases[] = {{"empty texts", "", "", -257}, {"with texts", "db", "c1x", 7}};
  for (const Case& c : cases) {
    SessionInfo session = session_;
    session.database_name = c.database;
    session.connection_id = c.connection;
    LStream settings;
    LStream out(settings, nullptr, 0);
    FunctionUtil::WriteHeader(session, c.kind, out);

    // Each WriteLong is a long item (the u32 4, then the value); the session
    // block is one byte item (its u32 length, then the bytes).
    Bytes want;
    Append(want, 4);
    Append(want, 1);
    Append(want, 4);
    // The negative kind goes out as its two's complement: -257 is 0xFFFFFEFF, written FF FE FF FF.
    Append(want, static_cast<std::uint32_t>(c.kind));
    const std::size_t db = std::strlen(c.database), conn = std::strlen(c.connection);
    // The block is the 1248 fixed bytes, then for each text its length, a zero u32 and the
    // characters without a terminator. Texts "db" and "c1x" give 1248 + 8 + 2 + 8 + 3 = 1269.
    Append(want, static_cast<std::uint32_t>(1248 + 8 + db + 8 + conn));
    want.insert(want.end(), session.fixed, session.fixed + 1248);
    Append(want, static_cast<std::uint32_t>(db));
    Append(want, 0);
    want.insert(want.end(), c.database, c.database + db);
    Append(want, static_cast<std::uint32_t>(conn));
    Append(want, 0);
    want.insert(want.end(), c.connection, c.connection + conn);
    EXPECT_EQ(Body(out), want) << c.name;
  }
  LStream settings;
  LStream out(settings, nullptr, 0);
  SessionInfo empty = session_;
  empty.database_name.clear();
  empty.connection_id.clear();
  FunctionUtil::WriteHeader(empty, -257, out);
  // Two long items of 8 bytes, the block's 4-byte length, and a block of 1248 + 8 + 8 bytes.
  EXPECT_EQ(Body(out).size(), 8u + 8 + 4 + 1264);
}

TEST_F(FunctionUtilTest, GetPropertyHandsTheCallToTheStore) {
  store_.values["MaxSortTuple"] = "100000";
  char buffer[16] = {};
  EXPECT_EQ(qor::zo::system::GetProperty("MaxSortTuple", sizeof buffer, buffer), buffer);
  EXPECT_STREQ(buffer, "100000");
  ASSERT_EQ(store_.lookups.size(), 1u);
  EXPECT_EQ(store_.lookups[0].key, "MaxSortTuple");
  EXPECT_EQ(store_.lookups[0].size, 16u);
  EXPECT_EQ(store_.lookups[0].buffer, buffer);

  // An absent key leaves the buffer as the caller left it.
  char untouched[8] = "keep";
  EXPECT_EQ(qor::zo::system::GetProperty("Absent", sizeof untouched, untouched), untouched);
  EXPECT_STREQ(untouched, "keep");
}

}  // namespace
