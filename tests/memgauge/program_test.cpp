/*
 * Calls memgauge::Run inside the test process and compares its status, output and error text for
 * JSON given as an argument or in a file. RunMemgauge builds the argument list and captures both
 * streams, and Failure composes the expected error text. ReadInput is also called directly with a
 * smaller limit, to feed it devices, pipes and files of exact sizes. Run works with process-wide
 * service pointers, and the last test checks that it puts them back. The temporary files have
 * fixed names, so two runs sharing a temporary directory would disturb each other.
 */
#include "memgauge/program.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "memgauge/json_value_count.h"
#include "memgauge/stdout_log_service.h"
#include "memgauge/stub_property.h"

namespace {

// The same JSON as in the usage text, so its estimate of 5139 also shows that the advertised
// example works.
const char kUsageExample[] =
    R"({"num_rows": 3,"num_data_nodes": 5,"dist_style": "EVEN","columns" : [{"notnull": true,)"
    R"("unique": false,"type": "numeric","precision": 18,"scale": 0,"avg_value_length": 0,"cardinality": 11}]})";

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunMemgauge(std::vector<std::string> args) {
  // Run expects the program name first, as main would receive it, so args[0] of a case becomes
  // argument 1.
  args.insert(args.begin(), "memgauge");
  std::vector<const char*> argv;
  // The pointers refer to the strings inside args, so args must not change once this loop has
  // begun.
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = memgauge::Run(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

// An empty text still leaves its line break, so a call without arguments expects a blank line
// before the usage.
std::string Failure(const std::string& text) { return text + "\n" + memgauge::kUsage; }

// The doubled escapes are intended: the program prints backslash and quote, the form in which the
// JSON has to be typed inside a quoted shell argument.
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

// The verbose switch is matched exactly and only as the second argument, so the other spellings
// and places leave the output at the bare number. Text after the closing brace of the JSON is
// ignored, and no columns means an estimate of 0.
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

// The JSON is written back from the parsed value, so its members come out in alphabetical order
// and without blanks, unlike the input. dist_style appears in the json part but not under param.
// The estimate still ends the output.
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

// A first character of { marks the argument as JSON; anything else is taken as a path, even when
// JSON follows a blank. No argument and an empty one are treated alike. In each case standard
// output must stay empty.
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
  // The trail names EstimateMemoryUsage, which shows that these large numbers got through the
  // reader and that the arithmetic itself raised the error.
  EXPECT_EQ(overflow.err, Failure("Arithmetic overflow error.@qor::zo::engine::EstimateMemoryUsage"));
}

TEST(Memgauge, ReadsFilesAndEmptyFilesFail) {
  const std::string path = ::testing::TempDir() + "memgauge_program_test.json";
  {
    // The inner block closes the stream, so the whole text is on disk before the program opens the
    // file.
    std::ofstream file(path, std::ios::binary);
    file << kUsageExample;
  }
  EXPECT_EQ(RunMemgauge({path}).out, "5139\n");
  { std::ofstream file(path, std::ios::binary | std::ios::trunc); }
  const Result empty = RunMemgauge({path});
  EXPECT_EQ(empty.status, -1);
  // rfind with position 0 tests for a prefix, which leaves the rest of the parser's message open.
  EXPECT_EQ(empty.err.rfind("parse error: syntax error at line 1", 0), 0u) << empty.err;
  std::remove(path.c_str());

  // A directory can be opened but not read, so the error differs from that for a missing file.
  const Result directory = RunMemgauge({::testing::TempDir()});
  EXPECT_EQ(directory.status, -1);
  EXPECT_EQ(directory.err.rfind("cannot read file: ", 0), 0u) << directory.err;
}

// The outcome of ReadInput: the text's size, or the error's text.
std::string ReadOutcome(const std::string& path, std::size_t limit) {
  try {
    // The success text begins with "read ", unlike the error texts, so one string can stand for
    // both outcomes in the table below.
    return "read " + std::to_string(memgauge::ReadInput(path, limit).size());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// ReadInput of the read end of a pipe into which a thread writes bytes.
std::string ReadPipe(std::size_t bytes, std::size_t limit) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  // A thread is needed because a pipe buffers far less than the megabyte sent here: writing it all
  // before reading would block for good.
  std::thread writer([&] {
    const std::string block(4096, '{');
    for (std::size_t left = bytes; left > 0;) {
      const ssize_t n = write(fds[1], block.data(), std::min(left, block.size()));
      if (n <= 0) break;
      // write may take just part of the block, so the count goes down by what was really written.
      left -= static_cast<std::size_t>(n);
    }
    // Closing the write end is what gives the reader its end of file; without it a short pipe
    // would keep ReadInput waiting.
    close(fds[1]);
  });
  // The read end stays open until the writer is done, so that it never
  // writes into a pipe without readers.
  const std::string outcome = ReadOutcome("/dev/fd/" + std::to_string(fds[0]), limit);
  // When ReadInput stops early, the bytes it left must fit the pipe's buffer, or this join would
  // never return. Callers should therefore write no more than slightly past the limit.
  writer.join();
  close(fds[0]);
  return outcome;
}

// A regular file of the size (holes only, so that any size is cheap).
std::string SizedFile(const std::string& name, long size) {
  const std::string path = ::testing::TempDir() + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // ftruncate extends the new, empty file to the requested size without writing any data.
  if (file == nullptr || ftruncate(fileno(file), size) != 0) return "no file";
  std::fclose(file);
  return path;
}

TEST(Memgauge, ReadInputBoundsWhatItReads) {
  // 1 << 20 is 1048576, the number spelled out in too_large and in the expected "read" texts, so
  // these must change together. The limit is inclusive: exactly that many bytes are read, one more
  // is refused.
  constexpr std::size_t kLimit = 1 << 20;
  const std::string too_large = " (more than 1048576 bytes)";
  const std::string dir = ::testing::TempDir();
  const std::string empty = SizedFile("memgauge_empty.json", 0);
  const std::string at_limit = SizedFile("memgauge_at_limit.json", kLimit);
  const std::string past_limit = SizedFile("memgauge_past_limit.json", kLimit + 1);
  const struct {
    const char* name;
    std::function<std::string()> read;
    std::string begins;  // the outcome begins and ends so (a pipe's path holds
    std::string ends;    // its descriptor's number)
  } cases[] = {
      {"a device without end", [&] { return ReadOutcome("/dev/zero", kLimit); }, "file too large: /dev/zero",
       too_large},
      {"a pipe past the limit", [&] { return ReadPipe(kLimit + 1, kLimit); }, "file too large: /dev/fd/", too_large},
      {"a pipe at the limit", [&] { return ReadPipe(kLimit, kLimit); }, "read 1048576", ""},
      {"a short pipe", [&] { return ReadPipe(10, kLimit); }, "read 10", ""},
      {"a directory", [&] { return ReadOutcome(dir, kLimit); }, "cannot read file: " + dir, ""},
      {"a file past the limit", [&] { return ReadOutcome(past_limit, kLimit); }, "file too large: " + past_limit,
       too_large},
      {"a file at the limit", [&] { return ReadOutcome(at_limit, kLimit); }, "read 1048576", ""},
      {"an empty file", [&] { return ReadOutcome(empty, kLimit); }, "read 0", ""},
  };
  for (const auto& c : cases) {
    const std::string outcome = c.read();
    EXPECT_EQ(outcome.rfind(c.begins, 0), 0u) << c.name << ": " << outcome;
    // Comparing with the sum of both lengths keeps the beginning and the end from overlapping and
    // the subtraction from wrapping. An empty end always matches.
    EXPECT_TRUE(outcome.size() >= c.begins.size() + c.ends.size() &&
                outcome.compare(outcome.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << c.name << ": " << outcome;
  }
  for (const std::string& path : {empty, at_limit, past_limit}) std::remove(path.c_str());
}

TEST(Memgauge, RefusesAFilePastTheLimit) {
  // One byte past the program's own cap of 67108864 bytes, which is 64 MiB; the expected message
  // spells out that number.
  const std::string path = SizedFile("memgauge_past_program_limit.json", memgauge::kMaxInputBytes + 1);
  const Result r = RunMemgauge({path});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Failure("file too large: " + path + " (more than 67108864 bytes)"));
  std::remove(path.c_str());
}

// A text within the byte cap whose parse would still hold gigabytes ("{},"
// builds about 90 bytes): its values are counted, and the text refused,
// before anything is built.
TEST(Memgauge, RefusesAFileOfTooManyValuesAtTheTextCap) {
  const std::string path = ::testing::TempDir() + "memgauge_empty_objects.json";
  {
    // "[" "{}," ... "{}]", exactly the cap's bytes.
    std::string text(memgauge::kMaxInputBytes, ',');
    // One byte for the opening bracket must leave a multiple of three for the "{}," groups.
    // 67108864 % 3 is 1, which leaves room for 22369621 objects; another cap could break the
    // pattern.
    ASSERT_EQ(text.size() % 3, 1u);
    text.front() = '[';
    // The text starts out as all commas, so writing two bytes at 1, 4, 7 and so on leaves the
    // separators in place. The last comma then becomes the closing bracket.
    for (std::size_t i = 1; i < text.size(); i += 3) text.replace(i, 2, "{}");
    text.back() = ']';
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  const Result r = RunMemgauge({path});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Failure("file too large: " + path + " (more than 1048576 JSON values)"));
  std::remove(path.c_str());
}

// Every value counts, object keys too: at the limit the text is parsed (and
// fails for what it lacks), one past it the text is refused.
TEST(Memgauge, ValueLimitCountsEveryValueAndKey) {
  constexpr std::size_t kLimit = memgauge::kMaxJsonValues;
  // The three extra values are the object, its key and the array, so kLimit - 3 zeros hit the
  // limit exactly. n must be at least 1, as the first zero is part of the opening text.
  const auto zeros = [](std::size_t n) {  // 3 + n values
    std::string text = "{\"a\":[0";
    for (std::size_t i = 1; i < n; ++i) text += ",0";
    return text + "]}";
  };
  // The object counts once and each member twice, for its key and its null. The total is always
  // odd and cannot equal 1048576: 524287 members give 1048575, one more gives 1048577.
  const auto keys = [](std::size_t n) {  // 1 + 2n values
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":null";
    return text + "}";
  };
  const struct {
    const char* name;
    std::string text;
    bool refused;
  } cases[] = {
      {"numbers at the limit", zeros(kLimit - 3), false},
      {"numbers past the limit", zeros(kLimit - 2), true},
      {"keys at the limit", keys((kLimit - 1) / 2), false},
      {"keys past the limit", keys((kLimit - 1) / 2 + 1), true},
  };
  const std::string refusal = "argument too large (more than 1048576 JSON values)";
  for (const auto& c : cases) {
    const Result r = RunMemgauge({c.text});
    EXPECT_EQ(r.status, -1) << c.name;
    // The status is -1 either way, because the accepted texts lack num_rows, so only the message
    // tells a refusal from a later failure. The output is cut to 200 characters to keep megabytes
    // of text out of the log.
    EXPECT_EQ(r.err == Failure(refusal), c.refused) << c.name << ": " << r.err.substr(0, 200);
  }
}

TEST(Memgauge, DateAndDecimalLibrariesAreLoadedAtStartUp) {
  // Loading the date library binds the decimal library before main runs.
  for (const char* library : {"libTVDATE.so.1", "libTVFCLib.so.1"}) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the check
    // cannot load it by accident. A handle obtained this way adds a reference, which dlclose gives
    // back.
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << library;
    if (handle != nullptr) dlclose(handle);
  }
  EXPECT_EQ(RunMemgauge({kUsageExample}).out, "5139\n");
}

TEST(Memgauge, ExampleFiles) {
  // The macro must expand to a string literal, since it is joined with the file name at compile
  // time. Both files are expected to give the same estimates as the inline texts in
  // PrintsTheEstimate.
  EXPECT_EQ(RunMemgauge({TV_EXAMPLES_DIR "/usage_example.json"}).out, "5139\n");
  EXPECT_EQ(RunMemgauge({TV_EXAMPLES_DIR "/integers_1000.json"}).out, "67261\n");
}

TEST(Memgauge, RestoresTheServicesItReplaced) {
  qor::zo::log::NullLogService host_log;
  qor::zo::system::StubProperty host_property;
  qor::zo::log::g_log_service = &host_log;
  qor::zo::system::g_system_property = &host_property;
  RunMemgauge({kUsageExample});
  // The second run fails while parsing, so the services have to be restored on the error path as
  // well as after a success.
  RunMemgauge({"{"});
  EXPECT_EQ(qor::zo::log::g_log_service, &host_log);
  EXPECT_EQ(qor::zo::system::g_system_property, &host_property);

  // Clearing the pointers also matters for later tests: the host objects are locals, and after the
  // next run the globals refer to the default services instead of to them.
  qor::zo::log::g_log_service = nullptr;  // none installed: the defaults come back
  qor::zo::system::g_system_property = nullptr;
  RunMemgauge({kUsageExample});
  EXPECT_EQ(qor::zo::log::g_log_service, &qor::zo::log::DefaultLogService());
  EXPECT_EQ(qor::zo::system::g_system_property, &qor::zo::system::DefaultSystemProperty());
}

}  // namespace
