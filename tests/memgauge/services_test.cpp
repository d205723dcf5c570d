/*
 * Checks what property lookups write into a caller's buffer and what the log service prints. The
 * property tests go through the installed default and through a stub filled by SetProperty, with
 * and without an explicit capacity. The log tests use a fixture that sends std::cout and std::cerr
 * into strings, so whole lines can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "memgauge/stdout_log_service.h"
#include "memgauge/stub_property.h"

namespace {

using qor::zo::system::StubProperty;

TEST(SystemProperty, DefaultsLeaveTheBufferAlone) {
  EXPECT_EQ(qor::zo::system::GetSystemProperty(), &qor::zo::system::DefaultSystemProperty());
  char buffer[64] = "untouched";
  qor::zo::system::GetSystemProperty()->GetProperty("SQLLog", sizeof buffer, buffer);
  qor::zo::system::GetSystemProperty()->GetProperty("SQLLog", buffer);
  EXPECT_STREQ(buffer, "untouched");
}

TEST(SystemProperty, StubLooksUpExactKeys) {
  StubProperty property;
  property.SetProperty("SQLLog", "4");
  char buffer[64];
  property.GetProperty("SQLLog", sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "4");
  // This key differs from the stored one only in case; the miss replaces the earlier "4" with an
  // empty string.
  property.GetProperty("sqllog", sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "");
  property.SetProperty("SQLLog", "2");
  property.GetProperty("SQLLog", sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "2");
}

TEST(SystemProperty, StubCutsToTheBuffer) {
  StubProperty property;
  property.SetProperty("long", std::string(100, 'x'));
  char buffer[64 + 8];
  std::memset(buffer, '#', sizeof buffer);
  property.GetProperty("long", std::uint64_t{64}, buffer);
  EXPECT_EQ(std::string(buffer), std::string(63, 'x'));
  EXPECT_EQ(buffer[64], '#');  // nothing written past the capacity

  char three[8] = "abc";  // capacity taken from the text on entry
  // Three characters on entry give a capacity of 3, so two x and the terminator fit.
  property.GetProperty("long", three);
  EXPECT_STREQ(three, "xx");
  char* none = nullptr;
  property.GetProperty("long", none);

  char forwarded[8];
  property.GetProperty("long", 4ull, forwarded);
  EXPECT_STREQ(forwarded, "xxx");
}

class CaptureStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    old_out_ = std::cout.rdbuf(out_.rdbuf());
    old_err_ = std::cerr.rdbuf(err_.rdbuf());
  }
  void TearDown() override {
    // The streams must get their own buffers back before out_ and err_ are destroyed, or later
    // output would go through dangling pointers.
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
  }
  std::ostringstream out_, err_;
  std::streambuf* old_out_ = nullptr;
  std::streambuf* old_err_ = nullptr;
};

TEST_F(CaptureStreams, StdOutLogServiceLines) {
  qor::zo::log::StdOutLogService log;
  log.LogConnectionError(nullptr, "c1", -5, "db", "lost");
  log.LogConnectionEvent(nullptr, "c1", "SQL", "db", "select 1", 3, nullptr);
  log.LogTableEvent(nullptr, "c1", "db", "t", "loaded");
  log.LogTableError(nullptr, 7, "db", "t", "bad");
  log.LogOperation(nullptr, "op", "done");
  log.LogTypedError(8, "kind", "oops");
  log.LogError(9, "fail");
  log.LogDatabaseEvent(nullptr, "c1", "db", "opened", nullptr);
  // Only LogConnectionError goes to std::cerr; the other calls, errors included, print to
  // std::cout in call order.
  EXPECT_EQ(err_.str(), "connection_id: c1, error_code: -5, db_name: db, message: lost\n");
  EXPECT_EQ(out_.str(),
            "connection_id: c1, type: SQL, db_name: db, message: select 1\n"
            "connection_id: c1, db_name: db, table_name: t, message: loaded\n"
            "error_code: 7, db_name: db, table_name: t, message: bad\n"
            "operation: op, message: done\n"
            "error_code: 8, type: kind, message: oops\n"
            "error_code: 9, message: fail\n"
            "connection_id: c1, db_name: db, message: opened\n");
}

TEST_F(CaptureStreams, LongLinesAreCutTo255Characters) {
  qor::zo::log::StdOutLogService log;
  // "error_code: 1, " takes 15 characters and "message: " 9, which leaves room for 231 of the 300
  // m. The cut also drops the newline, so the line ends in 'm'.
  log.LogError(1, std::string(300, 'm').c_str());
  const std::string line = out_.str();
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line.substr(0, 15), "error_code: 1, ");
  EXPECT_EQ(line.back(), 'm');
}

TEST(LogService, DefaultIsTheNullService) {
  // Compares addresses, so it holds only while nothing in this process has replaced the global
  // service.
  EXPECT_EQ(qor::zo::log::g_log_service, &qor::zo::log::DefaultLogService());
}

}  // namespace
