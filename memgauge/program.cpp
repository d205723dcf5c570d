/*
 * Runs the estimator once, from the command line to a printed byte count. Run installs a log
 * service and a property store for the process, then calls Estimate, which fetches the JSON text,
 * checks its value count, parses it, turns it into an EstimatorParameter and prints what the
 * engine computes. A failure in these steps travels as an exception to the one handler in Run,
 * which prints its message and the usage text. ReadInput uses none of the installed services and
 * can be called on its own.
 */
#include "memgauge/program.h"

#include <picojson.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "engine/storage/table_estimate.h"
#include "memgauge/estimator_parameter.h"
#include "memgauge/json_value_count.h"
#include "memgauge/stdout_log_service.h"
#include "memgauge/stub_property.h"
#include "platform/files.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace memgauge {

const char kUsage[] =
    "Usage: memgauge <json_file_or_string> [-v | --verbose]\n"
    "Example: memgauge C:/temp/config.json\n"
    "Also you can specify JSON string directly:\n"
    "  memgauge \"{\\\"num_rows\\\": 3,\\\"num_data_nodes\\\": 5,\\\"dist_style\\\": \\\"EVEN\\\","
    "\\\"columns\\\" : [{\\\"notnull\\\": true,\\\"unique\\\": false,\\\"type\\\": \\\"numeric\\\","
    "\\\"precision\\\": 18,\\\"scale\\\": 0,\\\"avg_value_length\\\": 0,\\\"cardinality\\\": 11}]}\"\n";

namespace {

// Puts the process-wide services found at entry back on every way out (the
// null services when none was installed).
class RestoreServices {
 public:
  RestoreServices(qor::zo::log::LogService* log, qor::zo::system::SystemProperty* property)
      : log_(log), property_(property) {}
  // Writes both globals without looking at their present values, so a service that something else
  // installed during the run is dropped too.
  ~RestoreServices() {
    qor::zo::log::g_log_service = log_ ? log_ : &qor::zo::log::DefaultLogService();
    qor::zo::system::g_system_property = property_ ? property_ : &qor::zo::system::DefaultSystemProperty();
  }
  RestoreServices(const RestoreServices&) = delete;
  RestoreServices& operator=(const RestoreServices&) = delete;

 private:
  qor::zo::log::LogService* log_;
  qor::zo::system::SystemProperty* property_;
};

int Estimate(int argc, const char* const* argv, std::ostream& out) {
  // With no input there is nothing to report but the usage: the empty message makes Run print a
  // blank line and then kUsage. The test also has to come before the reads of argv[1] below.
  if (argc < 2 || argv[1][0] == '\0') throw std::runtime_error("");
  // Only the entry right after the input is looked at; a flag further along has no effect.
  const std::string verbose_flag = argc >= 3 ? argv[2] : "";
  const bool verbose = verbose_flag == "-v" || verbose_flag == "--verbose";

  // The first character alone decides, so JSON text that starts with a space is taken as a path.
  const bool from_file = argv[1][0] != '{';
  const std::string json_text = from_file ? ReadInput(argv[1]) : std::string(argv[1]);
  // The text's size bounds the parse only loosely ("{}," builds about 90
  // bytes): its values are counted first.
  if (CountJsonValues(json_text, kMaxJsonValues) > kMaxJsonValues) {
    const std::string values = " (more than " + std::to_string(kMaxJsonValues) + " JSON values)";
    throw std::runtime_error(from_file ? "file too large: " + std::string(argv[1]) + values
                                       : "argument too large" + values);
  }
  picojson::value root;
  const std::string parse_error = picojson::parse(root, json_text);
  if (!parse_error.empty()) {
    throw std::runtime_error("parse error: " + parse_error + ",\njson_str:\n" + json_text);
  }
  if (verbose) out << "json:\n" << root.serialize() << "\n" << std::flush;

  const EstimatorParameter parameter = ReadEstimatorParameter(root);
  if (verbose) out << "param:\n" << parameter << "\n" << std::flush;

  std::int64_t bytes;
  {
    // The engine takes its columns in a container on its own heap, so they are copied from the
    // parameter. The inner block ends that container's life before the result is printed.
    const qor::zo::engine::ColumnParameters columns(
        parameter.columns.begin(), parameter.columns.end(),
        qor::allocator<qor::zo::engine::ColumnParameter>(qor::heap::SingletonHeap()));
    bytes =
        qor::zo::engine::EstimateMemoryUsage(parameter.num_rows, columns, parameter.num_data_nodes, parameter.dist_all);
  }
  out << bytes << "\n" << std::flush;
  return 0;
}

}  // namespace

std::string ReadInput(const std::string& path, std::size_t limit) {
  // The deleter closes the file on every way out, the throws below included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open file: " + path);
  const auto unreadable = [&] { return std::runtime_error("cannot read file: " + path); };
  const auto too_large = [&] {
    return std::runtime_error("file too large: " + path + " (more than " + std::to_string(limit) + " bytes)");
  };
  std::string text;
  if (tv::platform::IsRegularFile(fileno(file.get()))) {
    if (std::fseek(file.get(), 0, SEEK_END) != 0) throw unreadable();
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) throw unreadable();
    // size is known not to be negative here, so the cast keeps its value.
    if (static_cast<unsigned long>(size) > limit) throw too_large();
    // A file that shrank since it was sized leaves zero characters behind
    // what could be read.
    text.assign(static_cast<std::size_t>(size), '\0');
    // A short count is no error in itself; a read that failed shows in the ferror test below.
    const std::size_t read = text.empty() ? 0 : std::fread(text.data(), 1, text.size(), file.get());
    static_cast<void>(read);
  } else {
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
      // text never grows past limit, so the subtraction cannot wrap. With a limit of 100000, a
      // first full chunk of 65536 leaves 34464, and a second full chunk is refused before it is
      // appended.
      if (n > limit - text.size()) throw too_large();
      text.append(chunk, n);
    }
  }
  // Serves both branches: a zero from fread does not tell the end of the file from an error. A
  // directory, which fopen opens for reading on Linux, is caught here.
  if (std::ferror(file.get())) throw unreadable();
  return text;
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  qor::zo::log::StdOutLogService log_service;
  qor::zo::log::LogService* previous_log = qor::zo::log::g_log_service;
  qor::zo::log::g_log_service = &log_service;
  qor::zo::system::StubProperty property;
  qor::zo::system::SystemProperty* previous_property = qor::zo::system::g_system_property;
  qor::zo::system::g_system_property = &property;
  // Declared after log_service and property, so it is destroyed before them: the globals stop
  // pointing at the two objects while these still exist.
  RestoreServices restore(previous_log, previous_property);
  property.SetProperty("SQLLog", "4");

  try {
    // The program's own outermost scope keeps the error trail after it
    // ends, so the handler below reads the full path of an engine error.
    qor::zo::StackContextHandle handle;
    qor::zo::StackContextInit scope(handle);
    return Estimate(argc, argv, out);
  } catch (const std::exception& e) {
    err << e.what() << "\n" << kUsage << std::flush;
    return -1;
  }
}

}  // namespace memgauge
