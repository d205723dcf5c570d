#include "memgauge/program.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memgauge/stdout_log_service.h"
#include "memgauge/stub_property.h"

namespace {

const char kUsageExample[] =
    R"({"num_rows": 3,"num_data_nodes": 5,"dist_style": "EVEN","columns" : [{"notnull": true,)"
    R"("unique": false,"type": "numeric","precision": 18,"scale": 0,"avg_value_length": 0,"cardinality": 11}]})";

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunMemgauge(std::vector<std::string> args) {
  args.insert(args.begin(), "memgauge");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = memgauge::Run(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

std::string Failure(const std::string& text) { return text + "\n" + memgauge::kUsage; }

TEST(Memgauge, UsageTextIsExact) {
  EXPECT_EQ(std::string(memgauge::kUsage),
            "Usage: memgauge <json_file_or_string> [-v | --verbose]\n"
            "Example: memgauge C:/temp/config.json\n"
            "Also you can specify JSON string directly:\n"
            "  memgauge \"{\\\"num_rows\\\": 3,\\\"num_data_nodes\\\": 5,\\\"dist_style\\\": "
            "\\\"EVEN\\\",\\\"columns\\\" : [{\\\"notnull\\\": true,\\\"unique\\\": false,\\\"type\\\": "
            "\\\"numeric\\\",\\\"precision\\\": 18,\\\"scale\\\": 0,\\\"avg_value_length\\\": 0,"
            "\\\"cardinality\\\": 11}]}\"\n");
}

TEST(Memgauge, PrintsTheEstimate) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{kUsageExample}, "5139\n"},
      {{kUsageExample, "-V"}, "5139\n"},  // not a verbose switch
      {{kUsageExample, "verbose"}, "5139\n"},
      {{kUsageExample, "x", "-v"}, "5139\n"},  // only the second argument counts
      {{R"({"num_rows": 1000, "num_data_nodes": 1, "columns": [{"avg_value_length": 0,)"
        R"("cardinality": 1000, "type": "integer", "notnull": false, "unique": false}]})"},
       "67261\n"},
      {{R"({"num_rows": 99, "num_data_nodes": 4, "columns": []})"}, "0\n"},
      {{R"({"num_rows": 1, "num_data_nodes": 1, "columns": []} trailing)"}, "0\n"},
  };
  for (const auto& c : cases) {
    const Result r = RunMemgauge(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

TEST(Memgauge, VerboseDumps) {
  const std::string expected =
      "json:\n"
      R"({"columns":[{"avg_value_length":0,"cardinality":11,"notnull":true,"precision":18,)"
      R"("scale":0,"type":"numeric","unique":false}],"dist_style":"EVEN","num_data_nodes":5,"num_rows":3})"
      "\n"
      "param:\n"
      "num_rows: 3\n"
      "num_data_nodes: 5\n"
      "columns: \n"
      "  - is_nullable: False\n"
      "    is_unique: False\n"
      "    data_type: 1\n"
      "    avg_value_length: 0\n"
      "    cardinality: 11\n"
      "\n"
      "5139\n";
  for (const char* flag : {"-v", "--verbose"}) {
    const Result r = RunMemgauge({kUsageExample, flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected) << flag;
  }
}

TEST(Memgauge, Failures) {
  const std::string missing = "/nonexistent/dir/table.json";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{missing}, "cannot open file: " + missing},
      {{" {\"num_rows\": 1}"}, "cannot open file:  {\"num_rows\": 1}"},  // a blank first: a path
      {{"{"}, "parse error: syntax error at line 1 near: ,\njson_str:\n{"},
      {{R"({"num_rows": 1, "num_data_nodes": 1, "columns": [{"avg_value_length": 0, "cardinality": 1,)"
        R"( "type": "int", "notnull": 1, "unique": true}]})"},
       R"x("type mismatch! call is<type>() before get<type>()" && is<bool>())x"},
  };
  for (const auto& c : cases) {
    const Result r = RunMemgauge(c.args);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Failure(c.error)) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(Memgauge, EngineErrorsCarryTheirTrail) {
  const Result overflow = RunMemgauge({R"({"num_rows": 1e19, "num_data_nodes": 1, "columns": [{"avg_value_length": 0,)"
                                       R"( "cardinality": 1e9, "type": "int", "notnull": true, "unique": true}]})"});
  EXPECT_EQ(overflow.status, -1);
  EXPECT_EQ(overflow.out, "");
  EXPECT_EQ(overflow.err, Failure("Arithmetic overflow error.@qor::zo::engine::EstimateMemoryUsage"));
}

TEST(Memgauge, ReadsFilesAndEmptyFilesFail) {
  const std::string path = ::testing::TempDir() + "memgauge_program_test.json";
  {
    std::ofstream file(path, std::ios::binary);
    file << kUsageExample;
  }
  EXPECT_EQ(RunMemgauge({path}).out, "5139\n");
  { std::ofstream file(path, std::ios::binary | std::ios::trunc); }
  const Result empty = RunMemgauge({path});
  EXPECT_EQ(empty.status, -1);
  EXPECT_EQ(empty.err.rfind("parse error: syntax error at line 1", 0), 0u) << empty.err;
  std::remove(path.c_str());

  const Result directory = RunMemgauge({::testing::TempDir()});
  EXPECT_EQ(directory.status, -1);
  EXPECT_EQ(directory.err.rfind("cannot read file: ", 0), 0u) << directory.err;
}

TEST(Memgauge, DateAndDecimalLibrariesAreLoadedAtStartUp) {
  // Loading the date library binds the decimal library before main runs.
  for (const char* library : {"libTVDATE.so", "libTVFCLib.so"}) {
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << library;
    if (handle != nullptr) dlclose(handle);
  }
  EXPECT_EQ(RunMemgauge({kUsageExample}).out, "5139\n");
}

TEST(Memgauge, ExampleFiles) {
  EXPECT_EQ(RunMemgauge({TV_EXAMPLES_DIR "/usage_example.json"}).out, "5139\n");
  EXPECT_EQ(RunMemgauge({TV_EXAMPLES_DIR "/integers_1000.json"}).out, "67261\n");
}

TEST(Memgauge, RestoresTheServicesItReplaced) {
  qor::zo::log::NullLogService host_log;
  qor::zo::system::StubProperty host_property;
  qor::zo::log::g_log_service = &host_log;
  qor::zo::system::g_system_property = &host_property;
  RunMemgauge({kUsageExample});
  RunMemgauge({"{"});
  EXPECT_EQ(qor::zo::log::g_log_service, &host_log);
  EXPECT_EQ(qor::zo::system::g_system_property, &host_property);

  qor::zo::log::g_log_service = nullptr;  // none installed: the defaults come back
  qor::zo::system::g_system_property = nullptr;
  RunMemgauge({kUsageExample});
  EXPECT_EQ(qor::zo::log::g_log_service, &qor::zo::log::DefaultLogService());
  EXPECT_EQ(qor::zo::system::g_system_property, &qor::zo::system::DefaultSystemProperty());
}

}  // namespace
