/*
 * Turns the parsed JSON description of a table into an EstimatorParameter and prints one as text.
 * JSON numbers arrive as doubles, so counts and lengths pass through the truncating helpers, and
 * type names become numeric codes.
 */
#include "memgauge/estimator_parameter.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <picojson.h>

namespace {

using qor::zo::engine::ColumnParameter;

// Truncation toward zero with the results the x86-64 conversion gives where
// the value does not fit: a negative count wraps as its two's complement,
// anything else out of range becomes the "integer indefinite" bit pattern.
std::uint64_t TruncateToUint64(double v) {
  // The range is tested first because C++ leaves an out-of-range conversion undefined. 2.9 gives
  // 2.
  if (v >= 0 && v < 18446744073709551616.0) return static_cast<std::uint64_t>(v);
  if (v < 0 && v > -9223372036854775808.0) {
    // Going through the signed type makes the wrap defined: -1.5 becomes -1, then
    // 18446744073709551615.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  }
  // NaN fails both tests above and ends here too.
  return std::uint64_t{1} << 63;
}

std::int32_t TruncateToInt32(double v) {
  // The bounds lie one beyond the int32 range because the fraction is cut off: -2147483648.9 still
  // fits. NaN gives the minimum.
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
  return std::numeric_limits<std::int32_t>::min();
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Expects lower case. A name not listed gets 0, the code of varchar, without an error.
std::int32_t TypeCode(const std::string& name) {
  if (name == "varchar" || name == "string") return 0;
  if (name == "integer" || name == "int") return 1;
  if (name == "real" || name == "double") return 2;
  if (name == "date") return 3;
  if (name == "time") return 4;
  if (name == "timestamp") return 5;
  if (name == "numeric" || name == "decimal") return 7;
  if (name == "interval") return 12;
  return 0;
}

// Numeric columns of at most 18 digits without a fraction are estimated as
// integer columns.
std::int32_t NumericTypeCode(const picojson::value& column) {
  const picojson::value& precision = column.get("precision");
  // A missing precision or scale keeps code 7. So precision 18 with scale 0 gives 1, while
  // precision 19 with scale 0, or 10 with scale 2, stays 7.
  if (!precision.is<double>() || TruncateToInt32(precision.get<double>()) > 18) return 7;
  const picojson::value& scale = column.get("scale");
  if (scale.is<double>() && TruncateToInt32(scale.get<double>()) == 0) return 1;
  return 7;
}

void ReadColumn(const picojson::value& element, ColumnParameter& column) {
  column.avg_value_length = TruncateToInt32(element.get("avg_value_length").get<double>());
  column.cardinality = TruncateToUint64(element.get("cardinality").get<double>());
  const std::string type = Lower(element.get("type").get<std::string>());
  column.data_type = TypeCode(type);
  if (column.data_type == 7) column.data_type = NumericTypeCode(element);
  // The JSON states the opposite property, hence the negation.
  column.is_nullable = !element.get("notnull").get<bool>();
  column.is_unique = element.get("unique").get<bool>();
}

const char* Flag(bool value) { return value ? "True" : "False"; }

}  // namespace

EstimatorParameter ReadEstimatorParameter(const picojson::value& root) {
  EstimatorParameter parameter;
  parameter.num_rows = TruncateToUint64(root.get("num_rows").get<double>());
  parameter.num_data_nodes = TruncateToUint64(root.get("num_data_nodes").get<double>());
  const picojson::value& dist_style = root.get("dist_style");
  // The type is tested before the read, so this member may be missing, which means false; "ALL"
  // matches as well.
  parameter.dist_all = dist_style.is<std::string>() && Lower(dist_style.get<std::string>()) == "all";
  const picojson::array& columns = root.get("columns").get<picojson::array>();
  parameter.columns.resize(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) ReadColumn(columns[i], parameter.columns[i]);
  return parameter;
}

std::ostream& operator<<(std::ostream& out, const EstimatorParameter& parameter) {
  out << "num_rows: " << parameter.num_rows << "\n"
      << "num_data_nodes: " << parameter.num_data_nodes << "\n"
      << "columns: \n";
  for (const ColumnParameter& column : parameter.columns) {
    // The code shown is the one after the numeric rule: a numeric column of precision 10 and scale
    // 0 prints as 1.
    out << "  - is_nullable: " << Flag(column.is_nullable) << "\n"
        << "    is_unique: " << Flag(column.is_unique) << "\n"
        << "    data_type: " << column.data_type << "\n"
        << "    avg_value_length: " << column.avg_value_length << "\n"
        << "    cardinality: " << column.cardinality << "\n";
  }
  return out;
}
