// The worked cases of the window functions, one partition (or the
// partitions named) each, and every error they raise with its code, text
// and trail, also when partitions run on several threads.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using engine::Context;
using engine::ContextParam;

// Stands in a ParamSpec both for a function without an argument column and for an unused offset
// column. The "lag" case passes it as the offset and still names column 1 for the defaults, so the
// rows step back by one and the first row, which has no row before it, stays null although a
// default column is given.
constexpr std::uint16_t kNo = engine::kNoArgument;
// A default-constructed Object serves as the null cell. In a column it is a null input, and in an
// expected list it says that the row's result is null.
const Object kNull;

// Function codes.
enum : std::uint8_t {
  // The order of the names is what gives them their codes, from 0 for kSum to 24 for kLag. A code
  // goes into the descriptor and also indexes engine::kWindowFunctionNames, so a name inserted or
  // moved here would run another function and look for another name in the error trails.
  kSum, kCount, kMax, kMin, kFirst, kAvg, kSumsq, kVarSamp, kVarPop, kStddevSamp, kStddevPop, kMode,
  kPercentileCont, kPercentileDisc, kRowNumber, kRank, kDenseRank, kPercentRank, kNtile, kCumeDist,
  kFirstValue, kLastValue, kNthValue, kLead, kLag,
};

// Builds one column of non-null cells. A column with a null in it has to be spelled cell by cell,
// as in {kNull, Int(4), Int(2)}.
Values Ints(std::initializer_list<std::int64_t> v) {
  Values out;
  for (const std::int64_t x : v) out.push_back(Int(x));
  return out;
}
// Takes doubles as they are, so infinities, NaN and -0.0 reach the cells without passing through
// text.
Values Dbls(std::initializer_list<double> v) {
  Values out;
  for (const double x : v) out.push_back(Dbl(x));
  return out;
}
// Takes texts because the decimal cases need digits that a double cannot hold. The distinct
// decimal sum starts from a 48-digit value and expects ...680 from ...678 + 0.5 + 1.5, which a
// double's 15 to 17 digits would lose.
Values Decs(std::initializer_list<const char*> v) {
  Values out;
  for (const char* x : v) out.push_back(Dec(x));
  return out;
}
Values Texts(std::initializer_list<const char*> v) {
  Values out;
  for (const char* x : v) out.push_back(Text(x));
  return out;
}

// One input table, the function to run over it and the result wanted. The data is written column
// by column, so types and columns run in parallel and the columns of a case need the same length.
struct Case {
  // Goes into the failure message or the trace, which is how a failing case is found in a loop
  // over the whole table.
  const char* name;
  // Filled by position: function code, result type, argument column, partition columns, order
  // columns, aggregate kind (2 is DISTINCT), ignore nulls, parameter, offset column, default
  // column. Trailing members may be left out, so {kRowNumber, 1} has no argument, partition or
  // order.
  ParamSpec spec;
  // The type code of each column. It may differ from the result type in the spec, and then the
  // function converts: "lead converts to the result type" reads int64 cells and gives doubles.
  std::vector<int> types;
  std::vector<Values> columns;
  // One value per input row, in the order of the rows. For percent_rank over a a b c c the ranks
  // are 1 1 3 4 4, and (rank - 1) / (5 - 1) gives 0, 0, 0.5, 0.75, 0.75. The cases that end in an
  // error leave it empty.
  Values expected;
};

// Column 0 the partition or ORDER BY keys where a case has them, column 1
// the argument, further columns offsets and defaults.
std::vector<Case> Cases() {
  // Two tied rows and one row alone. With these as the order keys a running frame ends after its
  // peers, so the values 10, 20, 30 sum to 30 for both tied rows and to 60 for the third.
  const Values keys112 = Ints({1, 1, 2});
  // The rows are taken in the order they are stored, and neighbours with equal keys form a
  // partition or a peer group. Keys x y x therefore make three partitions, and "first non-null"
  // over keys 3 2 1 gives 4, not the 2 that stands at the lowest key. A new case must list its
  // rows already in the order it means. A DISTINCT aggregate covers the whole partition even with
  // an order, so 1, 1, 2, null sum to 3 on each row.
  return {
      // The frame: partitions.
      {"partitions x x y y y", {kRowNumber, 1, kNo, {0}}, {0}, {Texts({"x", "x", "y", "y", "y"})}, Ints({1, 2, 1, 2, 3})},
      {"two partition columns", {kRowNumber, 1, kNo, {0, 1}}, {0, 1}, {Texts({"a", "a", "a"}), Ints({1, 1, 2})},
       Ints({1, 2, 1})},
      {"keys x y x: three partitions", {kRowNumber, 1, kNo, {0}}, {0}, {Texts({"x", "y", "x"})}, Ints({1, 1, 1})},
      {"adjacent null keys: one partition", {kRowNumber, 1, kNo, {0}}, {1}, {{kNull, kNull, Int(1)}}, Ints({1, 2, 1})},
      {"one row", {kRowNumber, 1}, {1}, {Ints({5})}, Ints({1})},
      {"agg_kind 2 on RowNumber changes nothing", {kRowNumber, 1, kNo, {}, {0}, 2}, {1}, {Ints({1, 1, 2})},
       Ints({1, 2, 3})},
      // Sum.
      {"sum by peers", {kSum, 1, 1, {}, {0}}, {1, 1}, {keys112, Ints({10, 20, 30})}, Ints({30, 30, 60})},
      {"sum nulls before the first value", {kSum, 1, 1, {}, {0}}, {1, 1}, {Ints({1, 2, 3, 4}), {kNull, kNull, Int(5), kNull}},
       {kNull, kNull, Int(5), Int(5)}},
      {"sum a peer's value", {kSum, 1, 1, {}, {0}}, {1, 1}, {Ints({1, 1, 2, 2}), {kNull, Int(5), kNull, kNull}},
       Ints({5, 5, 5, 5})},
      {"sum per partition", {kSum, 1, 1, {0}, {1}}, {1, 1}, {Ints({1, 1, 2}), Ints({1, 2, 5})}, Ints({1, 3, 5})},
      {"sum without order", {kSum, 2, 1}, {1, 2}, {Ints({0, 0}), Dbls({1.5, 2.0})}, Dbls({3.5, 3.5})},
      {"sum of nulls", {kSum, 1, 1}, {1, 1}, {Ints({0, 0}), {kNull, kNull}}, {kNull, kNull}},
      {"sum of zero", {kSum, 1, 1}, {1, 1}, {Ints({0}), Ints({0})}, Ints({0})},
      {"distinct sum", {kSum, 1, 1, {}, {0}, 2}, {1, 1}, {Ints({1, 2, 3, 4}), {Int(1), Int(1), Int(2), kNull}},
       Ints({3, 3, 3, 3})},
      {"distinct sum counts 0.0 and -0.0 once", {kSum, 2, 1, {}, {}, 2}, {1, 2}, {Ints({0, 0, 0}), Dbls({0.0, -0.0, 2.0})},
       Dbls({2.0, 2.0, 2.0})},
      {"distinct sum of converted values", {kSum, 1, 1, {}, {}, 2}, {1, 2}, {Ints({0, 0}), Dbls({2.0, 2.0})},
       Ints({2, 2})},
      // A distinct sum adds its values in ascending order, as the aggregation
      // does: the same outcome whatever the rows' order.
      {"distinct sum in ascending order: -1, 1, max", {kSum, 1, 1, {}, {}, 2}, {1, 1},
       {Ints({0, 0, 0, 0}), Ints({1, INT64_MAX, -1, 1})}, Ints({INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX})},
      {"distinct sum in ascending order: the same rows reversed", {kSum, 1, 1, {}, {}, 2}, {1, 1},
       {Ints({0, 0, 0, 0}), Ints({1, -1, INT64_MAX, 1})}, Ints({INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX})},
      // The total decides, not the ascending additions on the way to it.
      {"distinct int64 sum whose additions pass the bottom", {kSum, 1, 1, {}, {}, 2}, {1, 1},
       {Ints({0, 0, 0}), Ints({INT64_MIN, 5, -1})}, Ints({INT64_MIN + 4, INT64_MIN + 4, INT64_MIN + 4})},
      {"distinct int64 average whose additions pass the bottom", {kAvg, 1, 1, {}, {}, 2}, {1, 1},
       {Ints({0, 0, 0}), Ints({INT64_MIN, 5, -1})},
       Ints({-3074457345618258601, -3074457345618258601, -3074457345618258601})},
      {"distinct interval sum whose additions pass 36,500 days", {kSum, 7, 1, {}, {}, 2}, {1, 7},
       {Ints({0, 0, 0}), {Ivl(-30000ll * 86400000000ll), Ivl(-20000ll * 86400000000ll), Ivl(30000ll * 86400000000ll)}},
       {Ivl(-20000ll * 86400000000ll), Ivl(-20000ll * 86400000000ll), Ivl(-20000ll * 86400000000ll)}},
      {"distinct decimal sum adds the halves before 48 digits", {kSum, 3, 1, {}, {}, 2}, {1, 3},
       {Ints({0, 0, 0, 0}), Decs({"123456789012345678901234567890123456789012345678", "0.5", "1.5", "0.5"})},
       Decs({"123456789012345678901234567890123456789012345680", "123456789012345678901234567890123456789012345680",
             "123456789012345678901234567890123456789012345680", "123456789012345678901234567890123456789012345680"})},
      {"distinct decimal sum: the same set in another order", {kSum, 3, 1, {}, {}, 2}, {1, 3},
       {Ints({0, 0, 0, 0}), Decs({"0.5", "1.5", "123456789012345678901234567890123456789012345678", "0.5"})},
       Decs({"123456789012345678901234567890123456789012345680", "123456789012345678901234567890123456789012345680",
             "123456789012345678901234567890123456789012345680", "123456789012345678901234567890123456789012345680"})},
      {"interval sum back within 36,500 days", {kSum, 7, 1}, {1, 7},
       {Ints({0, 0, 0}), {Ivl(30000ll * 86400000000ll), Ivl(30000ll * 86400000000ll), Ivl(-30000ll * 86400000000ll)}},
       {Ivl(30000ll * 86400000000ll), Ivl(30000ll * 86400000000ll), Ivl(30000ll * 86400000000ll)}},
      {"an int64 frame total whose rows pass the range", {kSum, 1, 1}, {1, 1}, {Ints({0, 0, 0}), Ints({INT64_MAX, 1, -1})},
       Ints({INT64_MAX, INT64_MAX, INT64_MAX})},
      {"decimal sum", {kSum, 3, 1}, {1, 3}, {Ints({0, 0}), Decs({"0.1", "0.2"})}, Decs({"0.3", "0.3"})},
      {"a tiny average raises a flag outside the additions", {kAvg, 2, 1}, {1, 2}, {Ints({0, 0, 0}), Dbls({1e-310, 2e-310, 4e-310})},
       Dbls({(4e-310 + (2e-310 + 1e-310)) / 3.0, (4e-310 + (2e-310 + 1e-310)) / 3.0, (4e-310 + (2e-310 + 1e-310)) / 3.0})},
      {"infinite double sum", {kSum, 2, 1}, {1, 2},
       {Ints({0, 0}), Dbls({std::numeric_limits<double>::infinity(), 1.0})},
       Dbls({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()})},
      // Count.
      {"count without order", {kCount, 1, 1}, {1, 0}, {Ints({0, 0, 0}), {Text("x"), kNull, Text("y")}}, Ints({2, 2, 2})},
      {"count by peers", {kCount, 1, 1, {}, {0}}, {1, 0}, {keys112, {kNull, Text("x"), Text("y")}}, Ints({1, 1, 2})},
      {"count before the first value", {kCount, 1, 1, {}, {0}}, {1, 0}, {Ints({1, 2, 3}), {kNull, kNull, Text("x")}},
       Ints({0, 0, 1})},
      {"distinct count", {kCount, 1, 1, {}, {0}, 2}, {1, 0}, {Ints({1, 2, 3, 4}), {Text("a"), Text("a"), kNull, Text("b")}},
       Ints({2, 2, 2, 2})},
      {"count of nulls", {kCount, 1, 1, {}, {}, 2}, {1, 1}, {Ints({0, 0}), {kNull, kNull}}, Ints({0, 0})},
      // Max, Min, First.
      {"max by peers", {kMax, 1, 1, {}, {0}}, {1, 1}, {keys112, Ints({5, 7, 6})}, Ints({7, 7, 7})},
      {"min by peers", {kMin, 1, 1, {}, {0}}, {1, 1}, {keys112, Ints({5, 7, 6})}, Ints({5, 5, 5})},
      {"min over a null", {kMin, 1, 1, {}, {0}}, {1, 1}, {Ints({1, 2, 3}), {Int(3), kNull, Int(1)}}, Ints({3, 3, 1})},
      {"max before the first value", {kMax, 1, 1, {}, {0}}, {1, 1}, {Ints({1, 2, 3, 4}), {kNull, kNull, Int(5), kNull}},
       {kNull, kNull, Int(5), Int(5)}},
      {"max of texts by bytes", {kMax, 0, 1}, {1, 0}, {Ints({0, 0, 0}), Texts({"ab", "abc", "B"})}, Texts({"abc", "abc", "abc"})},
      {"min of texts by bytes", {kMin, 0, 1}, {1, 0}, {Ints({0, 0, 0}), Texts({"ab", "abc", "B"})}, Texts({"B", "B", "B"})},
      {"a NaN read first stays", {kMax, 2, 1}, {1, 2}, {Ints({0, 0}), Dbls({std::nan(""), 5.0})},
       Dbls({std::nan(""), std::nan("")})},
      {"max per partition", {kMax, 1, 1, {0}, {1}}, {1, 1}, {Ints({1, 1, 2}), Ints({9, 1, 2})}, Ints({9, 9, 2})},
      {"first non-null", {kFirst, 1, 1, {}, {0}}, {1, 1}, {Ints({3, 2, 1}), {kNull, Int(4), Int(2)}}, Ints({4, 4, 4})},
      // Avg.
      {"avg by peers", {kAvg, 2, 1, {}, {0}}, {1, 2}, {keys112, Dbls({1.0, 2.0, 6.0})}, Dbls({1.5, 1.5, 3.0})},
      {"avg nulls before", {kAvg, 2, 1, {}, {0}}, {1, 2}, {Ints({1, 2, 3, 4}), {kNull, kNull, Dbl(4.0), kNull}},
       {kNull, kNull, Dbl(4.0), Dbl(4.0)}},
      {"avg per partition", {kAvg, 2, 1, {0}, {1}}, {1, 2}, {Ints({1, 1, 2}), Dbls({2.0, 4.0, 10.0})}, Dbls({2.0, 3.0, 10.0})},
      {"distinct avg", {kAvg, 2, 1, {}, {0}, 2}, {1, 2}, {Ints({1, 2, 3, 4}), {Dbl(1.0), Dbl(1.0), Dbl(4.0), kNull}},
       Dbls({2.5, 2.5, 2.5, 2.5})},
      {"decimal avg", {kAvg, 3, 1}, {1, 3}, {Ints({0, 0}), Decs({"1", "2"})}, Decs({"1.5", "1.5"})},
      {"distinct decimal avg", {kAvg, 3, 1, {}, {}, 2}, {1, 3}, {Ints({0, 0, 0}), Decs({"1", "1", "2"})},
       Decs({"1.5", "1.5", "1.5"})},
      {"interval avg rounds half away", {kAvg, 7, 1, {}, {0}}, {1, 7}, {Ints({1, 1}), {Ivl(1), Ivl(2)}}, {Ivl(2), Ivl(2)}},
      {"negative interval avg", {kAvg, 7, 1, {}, {}, 2}, {1, 7}, {Ints({1, 1}), {Ivl(-1), Ivl(-2)}}, {Ivl(-2), Ivl(-2)}},
      {"integer avg truncates", {kAvg, 1, 1}, {1, 1}, {Ints({0, 0}), Ints({7, 8})}, Ints({7, 7})},
      {"negative integer avg truncates toward zero", {kAvg, 1, 1}, {1, 1}, {Ints({0, 0}), Ints({-7, -8})}, Ints({-7, -7})},
      // Sumsq.
      {"sumsq by peers", {kSumsq, 1, 1, {}, {0}}, {1, 1}, {keys112, Ints({1, 2, 3})}, Ints({5, 5, 14})},
      {"sumsq around nulls", {kSumsq, 1, 1, {}, {0}}, {1, 1}, {Ints({1, 2, 3}), {kNull, Int(-3), kNull}},
       {kNull, Int(9), Int(9)}},
      {"distinct sumsq", {kSumsq, 1, 1, {}, {0}, 2}, {1, 1}, {Ints({1, 2, 3, 4}), {Int(2), Int(2), Int(-2), kNull}},
       Ints({8, 8, 8, 8})},
      {"sumsq per partition", {kSumsq, 1, 1, {0}, {1}}, {1, 1}, {Ints({1, 1, 2}), Ints({1, 2, 3})}, Ints({1, 5, 9})},
      // Variance.
      {"var_samp by peers", {kVarSamp, 2, 1, {}, {0}}, {1, 2}, {Ints({1, 1, 2, 3}), {Dbl(10), Dbl(20), kNull, Dbl(30)}},
       Dbls({50, 50, 50, 100})},
      {"var_pop by peers", {kVarPop, 2, 1, {}, {0}}, {1, 2}, {Ints({1, 1, 2, 3}), {Dbl(10), Dbl(20), kNull, Dbl(30)}},
       Dbls({25, 25, 25, 200.0 / 3})},
      {"var_samp of one value", {kVarSamp, 2, 1, {}, {0}}, {1, 2}, {Ints({1, 2}), Dbls({10, 20})}, {kNull, Dbl(50)}},
      {"var_pop of one value", {kVarPop, 2, 1, {}, {0}}, {1, 2}, {Ints({1, 2}), Dbls({10, 20})}, Dbls({0, 25})},
      {"distinct var_samp", {kVarSamp, 3, 1, {}, {}, 2}, {1, 1}, {Ints({0, 0, 0}), Ints({1, 1, 2})}, Decs({"0.5", "0.5", "0.5"})},
      {"distinct var_pop", {kVarPop, 2, 1, {}, {}, 2}, {1, 1}, {Ints({0, 0, 0, 0}), Ints({1, 2, 3, 3})},
       Dbls({2.0 / 3, 2.0 / 3, 2.0 / 3, 2.0 / 3})},
      {"var_samp without order", {kVarSamp, 2, 1}, {1, 1}, {Ints({0, 0, 0}), Ints({1, 1, 2})},
       Dbls({(6.0 - 4.0 * 4.0 / 3.0) / 2.0, (6.0 - 4.0 * 4.0 / 3.0) / 2.0, (6.0 - 4.0 * 4.0 / 3.0) / 2.0})},
      {"rounding below zero gives 0", {kVarSamp, 2, 1}, {1, 2}, {Ints({0, 0, 0}), Dbls({0.1, 0.1, 0.1})}, Dbls({0, 0, 0})},
      {"integer var_samp truncates", {kVarSamp, 1, 1}, {1, 1}, {Ints({0, 0, 0}), Ints({1, 2, 4})}, Ints({2, 2, 2})},
      // Standard deviation.
      {"stddev_samp 1 3", {kStddevSamp, 2, 1}, {1, 2}, {Ints({0, 0}), Dbls({1, 3})}, Dbls({1.4142135623730951, 1.4142135623730951})},
      {"stddev_pop 1 3", {kStddevPop, 2, 1}, {1, 2}, {Ints({0, 0}), Dbls({1, 3})}, Dbls({1.0, 1.0})},
      {"decimal stddev_samp 1 3", {kStddevSamp, 3, 1}, {1, 3}, {Ints({0, 0}), Decs({"1", "3"})},
       Decs({"1.4142135623730951", "1.4142135623730951"})},
      {"decimal stddev_pop 1 3", {kStddevPop, 3, 1}, {1, 3}, {Ints({0, 0}), Decs({"1", "3"})}, Decs({"1", "1"})},
      {"stddev_pop of eight", {kStddevPop, 2, 1}, {1, 1}, {Ints({0, 0, 0, 0, 0, 0, 0, 0}), Ints({2, 4, 4, 4, 5, 5, 7, 9})},
       Dbls({2, 2, 2, 2, 2, 2, 2, 2})},
      {"decimal stddev_samp of eight", {kStddevSamp, 3, 1}, {1, 1}, {Ints({0, 0, 0, 0, 0, 0, 0, 0}), Ints({2, 4, 4, 4, 5, 5, 7, 9})},
       Decs({"2.1380899352993952", "2.1380899352993952", "2.1380899352993952", "2.1380899352993952",
             "2.1380899352993952", "2.1380899352993952", "2.1380899352993952", "2.1380899352993952"})},
      {"stddev_samp by peers", {kStddevSamp, 2, 1, {}, {0}}, {1, 2}, {Ints({1, 1, 2, 3}), {Dbl(10), Dbl(20), kNull, Dbl(30)}},
       Dbls({7.0710678118654755, 7.0710678118654755, 7.0710678118654755, 10.0})},
      {"stddev_pop by peers", {kStddevPop, 2, 1, {}, {0}}, {1, 2}, {Ints({1, 1, 2, 3}), {Dbl(10), Dbl(20), kNull, Dbl(30)}},
       Dbls({5.0, 5.0, 5.0, 8.16496580927726})},
      {"equal values: stddev 0", {kStddevSamp, 2, 1}, {1, 2}, {Ints({0, 0, 0}), Dbls({0.1, 0.1, 0.1})}, Dbls({0, 0, 0})},
      {"distinct stddev_pop 1 1 2", {kStddevPop, 2, 1, {}, {}, 2}, {1, 1}, {Ints({0, 0, 0}), Ints({1, 1, 2})},
       Dbls({0.5, 0.5, 0.5})},
      {"integer stddev truncates", {kStddevSamp, 1, 1}, {1, 1}, {Ints({0, 0}), Ints({1, 3})}, Ints({1, 1})},
      // Mode.
      {"mode", {kMode, 1, kNo, {}, {0}}, {1}, {Ints({1, 1, 2, 2, 2, 3})}, Ints({2, 2, 2, 2, 2, 2})},
      {"mode tie: the first run", {kMode, 1, kNo, {}, {0}}, {1}, {Ints({2, 2, 1, 1})}, Ints({2, 2, 2, 2})},
      {"mode past nulls", {kMode, 1, kNo, {}, {0}}, {1}, {{kNull, kNull, kNull, Int(5)}}, Ints({5, 5, 5, 5})},
      {"mode of nulls", {kMode, 1, kNo, {}, {0}}, {1}, {{kNull, kNull}}, {kNull, kNull}},
      {"mode of texts", {kMode, 0, kNo, {}, {0}}, {0}, {Texts({"x", "y", "y"})}, Texts({"y", "y", "y"})},
      {"mode per partition", {kMode, 1, kNo, {0}, {1}}, {1, 1}, {Ints({1, 1, 1, 2, 2, 2}), Ints({1, 2, 2, 3, 3, 4})},
       Ints({2, 2, 2, 3, 3, 3})},
      // Percentiles.
      {"cont 0.5", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(0.5)}, {1}, {Ints({1, 2, 3, 4})}, Decs({"2.5", "2.5", "2.5", "2.5"})},
      {"cont 0", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(0)}, {1}, {Ints({1, 2, 3, 4})}, Decs({"1", "1", "1", "1"})},
      {"cont 1", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(1)}, {1}, {Ints({1, 2, 3, 4})}, Decs({"4", "4", "4", "4"})},
      {"cont 0.25", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(0.25)}, {1}, {Ints({1, 2, 3, 4})},
       Decs({"1.75", "1.75", "1.75", "1.75"})},
      {"cont equal neighbours", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(0.25)}, {1}, {Ints({10, 10, 20})},
       Decs({"10", "10", "10"})},
      {"cont leading null", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(0.5)}, {1}, {{kNull, Int(1), Int(2)}},
       Decs({"1.5", "1.5", "1.5"})},
      {"cont trailing null", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(0.5)}, {1}, {{Int(1), Int(2), kNull}},
       Decs({"1.5", "1.5", "1.5"})},
      {"cont below 0: the first", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(-0.5)}, {1}, {Ints({1, 2, 3})},
       Decs({"1", "1", "1"})},
      {"cont above 1: the last", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(1.5)}, {1}, {Ints({1, 2, 3})},
       Decs({"3", "3", "3"})},
      {"cont NaN: the last", {kPercentileCont, 3, kNo, {}, {0}, 0, false, Dbl(std::nan(""))}, {1}, {Ints({1, 2, 3})},
       Decs({"3", "3", "3"})},
      {"cont null parameter", {kPercentileCont, 3, kNo, {}, {0}}, {1}, {Ints({1, 2})}, {kNull, kNull}},
      {"cont per partition", {kPercentileCont, 3, kNo, {0}, {1}, 0, false, Dbl(0.5)}, {1, 1},
       {Ints({1, 1, 2, 2, 2}), Ints({1, 3, 10, 20, 30})}, Decs({"2", "2", "20", "20", "20"})},
      {"disc 0.5", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dbl(0.5)}, {1}, {Ints({1, 2, 3, 4})}, Ints({2, 2, 2, 2})},
      {"disc 0.51", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dbl(0.51)}, {1}, {Ints({1, 2, 3, 4})}, Ints({3, 3, 3, 3})},
      {"disc 0", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dbl(0)}, {1}, {Ints({1, 2, 3, 4})}, Ints({1, 1, 1, 1})},
      {"disc 1", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dbl(1)}, {1}, {Ints({1, 2, 3, 4})}, Ints({4, 4, 4, 4})},
      {"disc peers share a fraction", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dbl(0.3)}, {1}, {Ints({1, 2, 2, 3})},
       Ints({2, 2, 2, 2})},
      {"disc of texts", {kPercentileDisc, 0, kNo, {}, {0}, 0, false, Dbl(0.5)}, {0}, {Texts({"a", "b", "c"})},
       Texts({"b", "b", "b"})},
      {"disc below 0 and above 1", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dec("-2")}, {1}, {Ints({1, 2})}, Ints({1, 1})},
      {"disc above 1", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dbl(7)}, {1}, {Ints({1, 2})}, Ints({2, 2})},
      {"disc of nulls", {kPercentileDisc, 1, kNo, {}, {0}, 0, false, Dbl(0.5)}, {1}, {{kNull, kNull}}, {kNull, kNull}},
      {"disc per partition", {kPercentileDisc, 1, kNo, {0}, {1}, 0, false, Dbl(0.5)}, {1, 1},
       {Ints({1, 1, 2, 2, 2}), Ints({1, 3, 10, 20, 30})}, Ints({1, 1, 20, 20, 20})},
      // Row number and rank.
      {"row_number", {kRowNumber, 1, kNo, {}, {0}}, {1}, {Ints({10, 10, 20, 30, 30, 30, 40})}, Ints({1, 2, 3, 4, 5, 6, 7})},
      {"rank", {kRank, 1, kNo, {}, {0}}, {1}, {Ints({10, 10, 20, 30, 30, 30, 40})}, Ints({1, 1, 3, 4, 4, 4, 7})},
      {"dense_rank", {kDenseRank, 1, kNo, {}, {0}}, {1}, {Ints({10, 10, 20, 30, 30, 30, 40})}, Ints({1, 1, 2, 3, 3, 3, 4})},
      {"rank without order", {kRank, 1}, {1}, {Ints({3, 1, 2})}, Ints({1, 1, 1})},
      {"rank over two items", {kRank, 1, kNo, {}, {0, 1}}, {1, 1}, {Ints({1, 1, 1}), Ints({1, 2, 2})}, Ints({1, 2, 2})},
      {"rank restarts per partition", {kDenseRank, 1, kNo, {0}, {1}}, {1, 1}, {Ints({1, 1, 2, 2}), Ints({5, 6, 5, 6})},
       Ints({1, 2, 1, 2})},
      // Relative rank and tiles.
      {"percent_rank", {kPercentRank, 3, kNo, {}, {0}}, {0}, {Texts({"a", "a", "b", "c", "c"})},
       Decs({"0", "0", "0.5", "0.75", "0.75"})},
      {"cume_dist", {kCumeDist, 3, kNo, {}, {0}}, {0}, {Texts({"a", "a", "b", "c", "c"})}, Decs({"0.4", "0.4", "0.6", "1", "1"})},
      {"percent_rank of four", {kPercentRank, 3, kNo, {}, {0}}, {1}, {Ints({1, 2, 3, 4})},
       Decs({"0", "0.333333333333333", "0.666666666666667", "1"})},
      {"cume_dist of four", {kCumeDist, 3, kNo, {}, {0}}, {1}, {Ints({1, 2, 3, 4})}, Decs({"0.25", "0.5", "0.75", "1"})},
      {"one row: percent_rank 0", {kPercentRank, 3}, {1}, {Ints({1})}, Decs({"0"})},
      {"no order: cume_dist 1", {kCumeDist, 3}, {1}, {Ints({1, 2})}, Decs({"1", "1"})},
      {"ntile 3 of 7", {kNtile, 1, kNo, {}, {}, 0, false, Int(3)}, {1}, {Ints({0, 0, 0, 0, 0, 0, 0})}, Ints({1, 1, 1, 2, 2, 3, 3})},
      {"ntile 3 of 5", {kNtile, 1, kNo, {}, {}, 0, false, Int(3)}, {1}, {Ints({0, 0, 0, 0, 0})}, Ints({1, 1, 2, 2, 3})},
      {"ntile 5 of 2", {kNtile, 1, kNo, {}, {}, 0, false, Int(5)}, {1}, {Ints({0, 0})}, Ints({1, 2})},
      {"ntile of the text 4", {kNtile, 1, kNo, {}, {}, 0, false, Text("4")}, {1}, {Ints({0, 0, 0, 0})}, Ints({1, 2, 3, 4})},
      {"ntile of 2.0", {kNtile, 1, kNo, {0}, {}, 0, false, Dbl(2.0)}, {1}, {Ints({1, 1, 1, 1, 2, 2, 2})},
       Ints({1, 1, 2, 2, 1, 1, 2})},
      // First, last and nth value.
      {"first_value", {kFirstValue, 1, 0}, {1}, {Ints({10, 20, 30})}, Ints({10, 10, 10})},
      {"last_value", {kLastValue, 1, 0, {}, {0}}, {1}, {Ints({10, 20, 30})}, Ints({30, 30, 30})},
      {"nth_value 2", {kNthValue, 1, 0, {}, {}, 0, false, Int(2)}, {1}, {Ints({10, 20, 30})}, Ints({20, 20, 20})},
      {"nth_value beyond", {kNthValue, 1, 0, {}, {}, 0, false, Int(4)}, {1}, {Ints({10, 20, 30})}, {kNull, kNull, kNull}},
      {"nth_value 0", {kNthValue, 1, 0, {}, {}, 0, false, Int(0)}, {1}, {Ints({10, 20})}, {kNull, kNull}},
      {"nth_value -1", {kNthValue, 1, 0, {}, {}, 0, false, Int(-1)}, {1}, {Ints({10, 20})}, {kNull, kNull}},
      {"nth_value of a null parameter", {kNthValue, 1, 0}, {1}, {Ints({10, 20})}, {kNull, kNull}},
      {"first_value keeps a null", {kFirstValue, 1, 0}, {1}, {{kNull, Int(20), kNull, Int(40), kNull}},
       {kNull, kNull, kNull, kNull, kNull}},
      {"nth_value 2 keeps nulls", {kNthValue, 1, 0, {}, {}, 0, false, Int(2)}, {1}, {{kNull, Int(20), kNull, Int(40), kNull}},
       Ints({20, 20, 20, 20, 20})},
      {"first_value ignoring nulls", {kFirstValue, 1, 0, {}, {}, 0, true}, {1}, {{kNull, Int(20), kNull, Int(40), kNull}},
       Ints({20, 20, 20, 20, 20})},
      {"last_value ignoring nulls", {kLastValue, 1, 0, {}, {}, 0, true}, {1}, {{kNull, Int(20), kNull, Int(40), kNull}},
       Ints({40, 40, 40, 40, 40})},
      {"nth_value 2 ignoring nulls", {kNthValue, 1, 0, {}, {}, 0, true, Int(2)}, {1}, {{kNull, Int(20), kNull, Int(40), kNull}},
       Ints({40, 40, 40, 40, 40})},
      {"nth_value 3 ignoring nulls", {kNthValue, 1, 0, {}, {}, 0, true, Int(3)}, {1}, {{kNull, Int(20), kNull, Int(40), kNull}},
       {kNull, kNull, kNull, kNull, kNull}},
      {"last_value per partition", {kLastValue, 1, 1, {0}}, {1, 1}, {Ints({1, 1, 1, 2, 2}), Ints({1, 2, 3, 4, 5})},
       Ints({3, 3, 3, 5, 5})},
      // Lead and Lag: column 0 values, 1 offsets, 2 defaults.
      {"lead", {kLead, 1, 0}, {1}, {Ints({10, 20, 30, 40, 50})}, {Int(20), Int(30), Int(40), Int(50), kNull}},
      {"lag", {kLag, 1, 0, {}, {}, 0, false, Object(), kNo, 1}, {1, 1}, {Ints({10, 20, 30, 40, 50}), Ints({7, 8, 9, 10, 11})},
       {kNull, Int(10), Int(20), Int(30), Int(40)}},
      {"lead 2 with defaults", {kLead, 1, 0, {}, {}, 0, false, Object(), 1, 2}, {1, 1, 1},
       {Ints({10, 20, 30, 40, 50}), Ints({2, 2, 2, 2, 2}), Ints({7, 8, 9, 10, 11})}, Ints({30, 40, 50, 10, 11})},
      {"lag 2 with defaults", {kLag, 1, 0, {}, {}, 0, false, Object(), 1, 2}, {1, 1, 1},
       {Ints({10, 20, 30, 40, 50}), Ints({2, 2, 2, 2, 2}), Ints({7, 8, 9, 10, 11})}, Ints({7, 8, 10, 20, 30})},
      {"lead by row offsets", {kLead, 1, 0, {}, {}, 0, false, Object(), 1}, {1, 1},
       {Ints({10, 20, 30, 40, 50}), Ints({1, 3, 1, 1, 1})}, {Int(20), Int(50), Int(40), Int(50), kNull}},
      {"a null offset is null", {kLead, 1, 0, {}, {}, 0, false, Object(), 1, 2}, {1, 1, 1},
       {Ints({10, 20}), {kNull, Int(1)}, Ints({7, 8})}, {kNull, Int(8)}},
      {"the largest offset", {kLag, 1, 0, {}, {}, 0, false, Object(), 1, 2}, {1, 1, 1},
       {Ints({10, 20}), Ints({std::numeric_limits<std::int64_t>::max(), 1}), Ints({7, 8})}, Ints({7, 10})},
      {"lead ignoring nulls", {kLead, 1, 0, {}, {}, 0, true}, {1}, {{Int(10), kNull, kNull, Int(40), Int(50)}},
       {Int(40), Int(40), Int(40), Int(50), kNull}},
      {"lag ignoring nulls", {kLag, 1, 0, {}, {}, 0, true}, {1}, {{Int(10), kNull, kNull, Int(40), Int(50)}},
       {kNull, Int(10), Int(10), Int(10), Int(40)}},
      {"lead 2 ignoring nulls", {kLead, 1, 0, {}, {}, 0, true, Object(), 1, 2}, {1, 1, 1},
       {{Int(10), kNull, kNull, Int(40), Int(50)}, Ints({2, 2, 2, 2, 2}), Ints({1, 2, 3, 4, 5})}, Ints({50, 50, 50, 4, 5})},
      {"lag 2 ignoring nulls", {kLag, 1, 0, {}, {}, 0, true, Object(), 1, 2}, {1, 1, 1},
       {{Int(10), kNull, kNull, Int(40), Int(50)}, Ints({2, 2, 2, 2, 2}), Ints({1, 2, 3, 4, 5})}, Ints({1, 2, 3, 4, 10})},
      {"lead converts to the result type", {kLead, 2, 0}, {1}, {{Int(1), kNull, Int(3)}}, {kNull, Dbl(3), kNull}},
      {"lead stays in its partition", {kLead, 1, 1, {0}}, {1, 1}, {Ints({1, 1, 2, 2, 2}), Ints({1, 2, 3, 4, 5})},
       {Int(2), kNull, Int(4), Int(5), kNull}},
  };
}

// Each case is checked on its own table, so the cases do not depend on each other and can be added
// in any order.
TEST(WindowCases, TheWorkedCases) {
  // A context with default parameters is enough, since the results under test do not depend on its
  // settings.
  const Context ctx;
  // Without order items the rows of a partition are peers of each other: rank gives 1 1 1 and
  // cume_dist 1 1. Ntile still goes by position and hands the remainder to the first buckets, so 7
  // rows in 3 buckets give sizes 3, 2, 2.
  for (const Case& c : Cases()) {
    const auto table = ColumnsOf(c.types, c.columns);
    // The percentiles show the two rules side by side. The continuous one interpolates at fraction
    // * (n - 1): 0.25 over 1 2 3 4 is position 0.75, hence 1.75. The discrete one takes the first
    // value whose cumulative share reaches the fraction: the shares are 0.25, 0.5, 0.75, 1, so 0.5
    // gives 2 and 0.51 gives 3.
    ExpectValues(RunWindow(ctx, *table, MakeParam(c.spec)), c.expected, false, c.name);
  }
}

// The variances and standard deviations of an infinity beside a value are
// NaN (infinity less infinity), written as the default quiet NaN, as every
// double total; a variance of equal values is +0.0.
TEST(WindowCases, VariancesWriteTheDefaultNaN) {
  const Context ctx;
  // Spelled as bits because the sign and payload of a NaN produced by arithmetic depend on the
  // processor: on x86, infinity less infinity has the sign bit set. The pattern here has it clear.
  const Object nan = Dbl(std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}));
  // The two values differ, so DISTINCT keeps both and the sample functions have a divisor of 1.
  // The NaN then comes from the infinity and not from a lack of values.
  const auto table = ColumnsOf({1, 2}, {Ints({0, 0}), Dbls({std::numeric_limits<double>::infinity(), 1.0})});
  // Negative zeros, because -0.0 + -0.0 is -0.0. They would show a result that carries the sign of
  // its inputs instead of the +0.0 expected.
  const auto zeros = ColumnsOf({1, 2}, {Ints({0, 0}), Dbls({-0.0, -0.0})});
  for (const std::uint8_t f : {kVarSamp, kVarPop, kStddevSamp, kStddevPop}) {
    // Kind 0 adds every row and kind 2 the distinct values. The two run through different members,
    // as the error trails further down show, so each has to write the NaN itself.
    for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{2}}) {
      const std::string what = std::string(engine::kWindowFunctionNames[f]) + (kind == 2 ? ", distinct" : "");
      ExpectValues(RunWindow(ctx, *table, MakeParam({f, 2, 1, {}, {}, kind})), {nan, nan}, false, what);
      // Not run for DISTINCT: the two equal zeros would collapse to one value, and the sample
      // functions give null for a single value, not 0.0.
      if (kind == 0) ExpectValues(RunWindow(ctx, *zeros, MakeParam({f, 2, 1})), Dbls({0.0, 0.0}), false, what);
    }
  }
}

// The same two values are averaged in three ways to show which of them rounds to the column's
// precision. Their average, 1.5 seconds, lies exactly between two whole seconds, so rounding
// cannot go unnoticed.
TEST(WindowCases, IntervalAveragesWithoutOrderRoundToTheArgumentsPrecision) {
  const Context ctx;
  ColumnDefinitions columns;
  columns.push_back(ColumnDefinitionBuilder().DataType(1).Build());
  // Precision 0 means whole seconds. The definition is built by hand because the precision belongs
  // to the column and a list of type codes cannot carry it.
  columns.push_back(ColumnDefinitionBuilder().DataType(7).Precision(0).Build());
  NormalRelation table(Definition(String("t"), String("t"), std::move(columns)));
  table.Insert(Row({Int(1), Ivl(1000000)}));
  table.Insert(Row({Int(1), Ivl(2000000)}));
  // With neither order nor DISTINCT, 1.5 seconds is rounded half away from zero to 2 seconds.
  ExpectValues(RunWindow(ctx, table, MakeParam({kAvg, 7, 1})), {Ivl(2000000), Ivl(2000000)}, false, "no order");
  // Both rows have the key 1 and are peers, so the frame is again the whole table. The different
  // result comes from the order item alone: the average keeps its microseconds.
  ExpectValues(RunWindow(ctx, table, MakeParam({kAvg, 7, 1, {}, {0}})), {Ivl(1500000), Ivl(1500000)}, false, "order");
  // One and two seconds are distinct, so nothing is dropped and the average is 1.5 seconds here
  // too, without the rounding.
  ExpectValues(RunWindow(ctx, table, MakeParam({kAvg, 7, 1, {}, {}, 2})), {Ivl(1500000), Ivl(1500000)}, false,
               "distinct");
}

// The trail of an error raised in a class member.
std::vector<std::string> Trail(const char* member, const char* entry) {
  // The frames run from the innermost function outwards, which is the order in which an error
  // collects them on its way up.
  std::vector<std::string> out;
  // A null member stands for an error raised in operator() itself, before it hands over to a Calc
  // member, as for a result type that is refused.
  if (member != nullptr) out.push_back(Frame(member));
  out.push_back(Frame(entry));
  out.push_back(Frame("WindowFunctions::operator()"));
  out.push_back(Frame("CreateWindowAggRelation"));
  return out;
}

// Runs one descriptor over one table and expects the error's code, text and trail. It fits errors
// whose frames are all known here. Errors that start in a conversion have further frames in front
// and are checked by their beginning and end instead.
void Raises(const ParamSpec& spec, const std::vector<int>& types, const std::vector<Values>& columns,
            std::uint32_t code, const std::string& text, const std::vector<std::string>& trail) {
  const Context ctx;
  const auto table = ColumnsOf(types, columns);
  const WindowAggParam param = MakeParam(spec);
  // The table and the descriptor are made before the lambda, so an error in building them is not
  // mistaken for the one expected. KeyMapOf runs inside it, together with the call.
  ExpectTrail([&] { engine::window_agg::CreateWindowAggRelation(ctx, *table, KeyMapOf(*table, param), param); }, code,
              text, trail);
}

// The code for a total, a square or a variance that leaves the range of its type. An interval
// total that still fits int64 but passes 36,500 days has a code of its own, 0x80006005.
constexpr std::uint32_t kOverflow = 0x80100002u;
// The code for a result type the function's arithmetic does not handle.
constexpr std::uint32_t kBadType = 0x8000B005u;
// The code for a descriptor or a row's offset that the function cannot serve: a lead or lag offset
// below 1, a bucket count that is null or below 1, a parameter with a fraction, or a missing ORDER
// BY item.
constexpr std::uint32_t kRefused = 0x8000B006u;
const char kOverflowText[] = "Arithmetic overflow error.";

// Covers where the limit lies for each type, which member reports it, and which inputs come close
// to the limit without an error.
TEST(WindowCases, ArithmeticErrors) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Two of these add up to infinity, and that is an error because both inputs are finite. An
  // infinity that is already in the input passes through, as "infinite double sum" among the
  // worked cases shows.
  const double big = std::numeric_limits<double>::max();
  // The inputs sit at the edges. 3037000500 squared is 9223372037000250000, above INT64_MAX, while
  // 3037000499 squared fits once but not twice. For 9e153 the two squares add up to 1.62e308 and
  // fit, but the square of the sum, 3.24e308, does not. The running sum fails at its second frame,
  // max + 1, although its third frame would total max again. Over one unordered frame the same
  // three values are a worked case that gives max.
  const std::vector<Case> cases = {
      {"int64 sum past the top", {kSum, 1, 1}, {1, 1}, {Ints({0, 0}), Ints({max, 1})}, {}},
      {"int64 sum past the bottom", {kSum, 1, 1}, {1, 1}, {Ints({0, 0}), Ints({min, -1})}, {}},
      {"int64 running sum past the top inside its frames", {kSum, 1, 1, {}, {0}}, {1, 1}, {Ints({0, 1, 2}), Ints({max, 1, -1})}, {}},
      {"double sum past the range", {kSum, 2, 1}, {1, 2}, {Ints({0, 0}), Dbls({big, big})}, {}},
      {"int64 avg total", {kAvg, 1, 1}, {1, 1}, {Ints({0, 0}), Ints({max, max})}, {}},
      {"int64 square", {kSumsq, 1, 1}, {1, 1}, {Ints({0}), Ints({3037000500})}, {}},
      {"int64 sum of squares", {kSumsq, 1, 1}, {1, 1}, {Ints({0, 0}), Ints({3037000499, 3037000499})}, {}},
      {"double square", {kSumsq, 2, 1}, {1, 2}, {Ints({0}), Dbls({1e200})}, {}},
      {"int64 variance square", {kVarPop, 1, 1}, {1, 1}, {Ints({0}), Ints({3037000500})}, {}},
      {"double variance not finite", {kVarSamp, 2, 1}, {1, 2}, {Ints({0, 0}), Dbls({9e153, 9e153})}, {}},
      {"double stddev not finite", {kStddevPop, 2, 1}, {1, 2}, {Ints({0, 0}), Dbls({9e153, 9e153})}, {}},
      {"decimal stddev beyond the double range", {kStddevSamp, 3, 1}, {1, 3}, {Ints({0, 0}), Decs({"1e160", "-1e160"})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name in the table of function names is also the class name in the trail, so code 0 gives
    // Sum::CalcByOrder and Sum::operator().
    const std::string name = engine::kWindowFunctionNames[c.spec.func];
    // The cases without order items expect CalcByOrder as well. What leads to CalcByDistinct is
    // the aggregate kind 2, not the absence of an order.
    Raises(c.spec, c.types, c.columns, kOverflow, kOverflowText,
           Trail((name + "::CalcByOrder").c_str(), (name + "::operator()").c_str()));
  }
  // The square of 3037000499 still fits.
  const Context ctx;
  const auto table = ColumnsOf({1, 1}, {Ints({0}), Ints({3037000499})});
  // This is the last argument whose square fits: it leaves 5,928,526,806 up to INT64_MAX, and the
  // next square is 6,074,000,999 larger.
  ExpectValues(RunWindow(ctx, *table, MakeParam({kSumsq, 1, 1})), Ints({9223372030926249001}), false, "r squared");
  // Squares are summed exactly and rounded once: ten squares of 0.1 give
  // 0.1, where rounding each addition gives 0.10000000000000003, and 64
  // squares of 2^-540 the least subnormal; a square below it gives 0, not
  // an underflow error.
  {
    const auto squares = ColumnsOf({1, 2}, {Values(10, Int(0)), Values(10, Dbl(0.1))});
    ExpectValues(RunWindow(ctx, *squares, MakeParam({kSumsq, 2, 1})), Values(10, Dbl(0.1)), false, "ten squares");
    // Each square is 2^-1080, far below the least subnormal 2^-1074, and would be 0 if rounded by
    // itself. The 64 = 2^6 of them together are exactly 2^-1074, so a nonzero result shows that no
    // square was rounded before the addition.
    const auto tiny = ColumnsOf({1, 2}, {Values(64, Int(0)), Values(64, Dbl(std::ldexp(1.0, -540)))});
    ExpectValues(RunWindow(ctx, *tiny, MakeParam({kSumsq, 2, 1})), Values(64, Dbl(std::ldexp(1.0, -1074))), false,
                 "64 tiny squares");
    // 1e-200 squared is 1e-400, which no double can hold, not even a subnormal one.
    const auto one = ColumnsOf({1, 2}, {Ints({0}), Dbls({1e-200})});
    ExpectValues(RunWindow(ctx, *one, MakeParam({kSumsq, 2, 1})), Dbls({0.0}), false, "one tiny square");
    // The population form is used because a single value has a population deviation of 0, where
    // the sample form would give null.
    ExpectValues(RunWindow(ctx, *one, MakeParam({kStddevPop, 2, 1, {}, {}, 2})), Dbls({0.0}), false,
                 "distinct stddev of a tiny value");
  }
  // max and 1 are different values, so DISTINCT keeps both and their total passes the top. The
  // trail names CalcByDistinct, which shows that this path makes the check itself.
  Raises({kSum, 1, 1, {}, {}, 2}, {1, 1}, {Ints({0, 0}), Ints({max, 1})}, kOverflow, kOverflowText,
         Trail("Sum::CalcByDistinct", "Sum::operator()"));
  // A frame's total that overflows before a later frame's argument that
  // does not convert: the overflow comes first. Within one frame the total
  // is known only once every value converts (below).
  Raises({kVarPop, 2, 1, {}, {0}}, {1, 0}, {Ints({1, 2, 3}), Texts({"1e200", "1", "abc"})}, kOverflow, kOverflowText,
         Trail("VarPop::CalcByOrder", "VarPop::operator()"));
  {
    const Context text_ctx;
    // Without order items both rows share one frame, so the text that does not convert lies in the
    // same frame as the one that does.
    const auto texts = ColumnsOf({1, 0}, {Ints({0, 0}), Texts({"1", "abc"})});
    const WindowAggParam p = MakeParam({kSum, 2, 1});
    // Caught by hand because the error starts in the conversion, whose own frames stand between
    // the text and the frames known here.
    const CaughtError e =
        Catch([&] { engine::window_agg::CreateWindowAggRelation(text_ctx, *texts, KeyMapOf(*texts, p), p); });
    EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0x80004005u);
    EXPECT_EQ(e.text.rfind("number format error.@", 0), 0u) << e.text;
    const std::string tail = "@" + Frame("Sum::CalcByOrder") + "@" + Frame("Sum::operator()") + "@" +
                             Frame("WindowFunctions::operator()") + "@" + Frame("CreateWindowAggRelation");
    // The smaller of the two sizes keeps the start position from wrapping below zero when the text
    // is shorter than the tail. substr would then throw, where now the comparison fails with both
    // strings printed.
    EXPECT_EQ(e.text.substr(e.text.size() - std::min(e.text.size(), tail.size())), tail);
    EXPECT_EQ(e.text.find("overflow"), std::string::npos);
  }
  // An interval total beyond 36,500 days (which no interval holds).
  Raises({kSum, 7, 1}, {1, 7}, {Ints({0, 0}), {Ivl(30000ll * 86400000000ll), Ivl(30000ll * 86400000000ll)}},
         0x80006005u, "invalid interval value range.", Trail("Sum::CalcByOrder", "Sum::operator()"));
  // The values have to differ here. Two equal intervals of 30,000 days would count once and stay
  // in range, while 20,000 and 30,000 days make 50,000, beyond the limit of 36,500.
  Raises({kSum, 7, 1, {}, {}, 2}, {1, 7}, {Ints({0, 0}), {Ivl(20000ll * 86400000000ll), Ivl(30000ll * 86400000000ll)}},
         0x80006005u, "invalid interval value range.", Trail("Sum::CalcByDistinct", "Sum::operator()"));
  // An interval total beyond the int64 range of microseconds (the average
  // of such a total, below).
  std::vector<Values> rows;
  // The limit is 36,500 days, or 3.1536e15 microseconds, so int64 is passed from the 2,925th row
  // on. 3,000 rows total about 9.46e18 against a maximum of about 9.22e18.
  for (int i = 0; i < 3000; ++i) rows.push_back({Int(0), Ivl(qor::zo::kIntervalLimit)});
  const auto intervals = TableOf({1, 7}, rows);
  const WindowAggParam param = MakeParam({kSum, 7, 1});
  // The total is beyond the interval range as well, but the code expected is the arithmetic
  // overflow. The range error is for totals that still fit into int64.
  ExpectTrail([&] { engine::window_agg::CreateWindowAggRelation(ctx, *intervals, KeyMapOf(*intervals, param), param); },
              kOverflow, kOverflowText, Trail("Sum::CalcByOrder", "Sum::operator()"));
}

// An interval average is the exact total divided by the count, rounded half
// away from zero to a whole microsecond (and, without ORDER BY items and not
// DISTINCT, to the argument's fractional-second precision): whenever the
// average lies inside the interval range, also where the total lies beyond
// 36,500 days or beyond the int64 range of microseconds.
TEST(WindowCases, IntervalAveragesOfTotalsBeyondTheRange) {
  const Context ctx;
  constexpr std::int64_t kLimit = qor::zo::kIntervalLimit;
  constexpr std::int64_t kHalf = kLimit / 2;  // 18,250 days
  struct Table {
    const char* name;
    // Each value becomes one row. The number of values also decides further down which error the
    // SUM must raise.
    std::vector<std::int64_t> values;
    std::int64_t rounded;    // the average to whole microseconds
    std::int64_t seconds;    // and to whole seconds
    std::int64_t distinct;   // the average of the distinct values
  };
  std::vector<std::int64_t> many(3000, kLimit);
  // The odd microsecond keeps the total from being a multiple of the limit and adds a second
  // distinct value, which the DISTINCT average of this table needs.
  many.push_back(-1);
  // Half away from zero: (2 total + count) / (2 count) for a positive total.
  const auto many_average = static_cast<std::int64_t>((2 * (3000 * static_cast<__int128>(kLimit) - 1) + 3001) / 6002);
  // In the first table the total is odd, so the average ends in half a microsecond and goes up to
  // kHalf + 1, while in whole seconds it is kHalf. The second table mirrors it below zero, where
  // away from zero means down. In the third the distinct values are the limit and -1: their
  // average is kHalf less half a microsecond, which rounds to kHalf.
  const Table tables[] = {
      {"36,500 days and 1 microsecond", {kLimit, 1}, kHalf + 1, kHalf, kHalf + 1},
      {"-36,500 days and -1 microsecond", {-kLimit, -1}, -kHalf - 1, -kHalf, -kHalf - 1},
      {"36,500 days 3,000 times and -1 microsecond (a total beyond int64)", many, many_average,
       many_average / 1000000 * 1000000 + (many_average % 1000000 >= 500000 ? 1000000 : 0), kHalf},
  };
  for (const Table& t : tables) {
    // At precision 6 rounding to the column's precision changes nothing, since the average is
    // already in whole microseconds. At precision 0 it must show, and in one of the three forms of
    // the average alone.
    for (const int precision : {6, 0}) {
      SCOPED_TRACE(std::string(t.name) + ", precision " + std::to_string(precision));
      ColumnDefinitions columns;
      columns.push_back(ColumnDefinitionBuilder().DataType(1).Build());
      columns.push_back(ColumnDefinitionBuilder().DataType(7).Precision(precision).Build());
      NormalRelation table(Definition(String("t"), String("t"), std::move(columns)));
      // Column 0 is the same in every row, so ordering by it makes one peer group and the ordered
      // average covers the same rows as the unordered one.
      for (const std::int64_t v : t.values) table.Insert(Row({Int(1), Ivl(v)}));
      // Every row has the whole table as its frame, so the expected column is one value repeated
      // for each row.
      const auto same = [&](std::int64_t v) { return Values(t.values.size(), Ivl(v)); };
      // The one form whose expectation depends on the precision. The ordered and the DISTINCT
      // averages below expect the same value for both precisions.
      ExpectValues(RunWindow(ctx, table, MakeParam({kAvg, 7, 1})), same(precision == 0 ? t.seconds : t.rounded),
                   false, "no order");
      ExpectValues(RunWindow(ctx, table, MakeParam({kAvg, 7, 1, {}, {0}})), same(t.rounded), false, "order");
      ExpectValues(RunWindow(ctx, table, MakeParam({kAvg, 7, 1, {}, {}, 2})), same(t.distinct), false, "distinct");
      // Their SUM still lies beyond the range.
      const WindowAggParam sum = MakeParam({kSum, 7, 1});
      const CaughtError e =
          Catch([&] { engine::window_agg::CreateWindowAggRelation(ctx, table, KeyMapOf(table, sum), sum); });
      EXPECT_TRUE(e.raised);
      // The two-row tables total just over 36,500 days and fit into int64, so they raise the range
      // error. The table of 3,001 rows passes int64 and raises the overflow.
      EXPECT_EQ(static_cast<std::uint32_t>(e.code), t.values.size() > 2 ? kOverflow : 0x80006005u) << e.text;
    }
  }
}

// The errors are grouped by where they arise, and the trail tells the groups apart: operator()
// before any work, a Calc member while it reads the rows, the insert into the result table, and
// the entry function's own check of the descriptor.
TEST(WindowCases, DescriptorAndDataErrors) {
  const std::vector<int> ints = {1, 1};
  // Two rows of small positive integers, harmless in themselves, so that the error comes from the
  // descriptor or from a constraint on the result.
  const std::vector<Values> two = {Ints({1, 2}), Ints({3, 4})};
  // Result types the arithmetic does not handle.
  Raises({kSum, 0, 1}, ints, two, kBadType, "invlaid data type.", Trail(nullptr, "Sum::operator()"));
  Raises({kAvg, 4, 1}, ints, two, kBadType, "invlaid data type.", Trail(nullptr, "Avg::operator()"));
  // Type 7, the interval, is refused for squares and variances although Sum and Avg accept it.
  Raises({kSumsq, 7, 1}, ints, two, kBadType, "invlaid data type.", Trail(nullptr, "Sumsq::operator()"));
  Raises({kVarPop, 7, 1}, ints, two, kBadType, "invlaid data type.", Trail(nullptr, "VarPop::operator()"));
  // DISTINCT is set, yet the trail holds no Calc member: the result type is refused before the
  // choice between the distinct and the ordered path.
  Raises({kStddevSamp, 0, 1, {}, {}, 2}, ints, two, kBadType, "invlaid data type.",
         Trail(nullptr, "StddevSamp::operator()"));
  // Offsets.
  Raises({kLead, 1, 0, {}, {}, 0, false, Object(), 1}, ints, {Ints({1, 2}), Ints({1, 0})}, kRefused,
         "invlaid lead value.", Trail("Lead::CalcByOrder", "Lead::operator()"));
  // Offsets start at 1: the case above has 0, this one a negative number, here with nulls ignored
  // as well. A null offset is no error and gives a null result, as the worked cases show.
  Raises({kLag, 1, 0, {}, {}, 0, true, Object(), 1}, ints, {Ints({1, 2}), Ints({-1, 1})}, kRefused,
         "invlaid lag value.", Trail("Lag::CalcByOrder", "Lag::operator()"));
  // Descriptors the functions cannot serve.
  Raises({kNtile, 1}, ints, two, kRefused, "Ntile bucket count is null.", Trail("Ntile::CalcByOrder", "Ntile::operator()"));
  // Both values below the smallest valid count, 1. A missing count has a text of its own, checked
  // just above.
  for (const std::int64_t buckets : {0, -1}) {
    Raises({kNtile, 1, kNo, {}, {}, 0, false, Int(buckets)}, ints, two, kRefused, "Ntile bucket count is below 1.",
           Trail("Ntile::CalcByOrder", "Ntile::operator()"));
  }
  // These three take their values from the ORDER BY column and have no argument column, so without
  // an order item there is nothing to read. The descriptor is refused in operator(), before the
  // parameter matters.
  for (const auto& [f, name] : {std::pair{kMode, "Mode"}, {kPercentileCont, "PercentileCont"}, {kPercentileDisc, "PercentileDisc"}}) {
    Raises({f, 1, kNo, {}, {}, 0, false, Dbl(0.5)}, ints, two, kRefused, std::string(name) + " needs an ORDER BY item.",
           Trail(nullptr, (std::string(name) + "::operator()").c_str()));
  }
  const CaughtError fraction = Catch([&] {
    const Context ctx;
    const auto table = ColumnsOf(ints, two);
    // 2.5 has a fraction and is refused. The type of the parameter is not the reason, since the
    // worked cases accept the double 2.0 and even the text 4 as bucket counts.
    const WindowAggParam p = MakeParam({kNtile, 1, kNo, {}, {}, 0, false, Dbl(2.5)});
    engine::window_agg::CreateWindowAggRelation(ctx, *table, KeyMapOf(*table, p), p);
  });
  EXPECT_EQ(static_cast<std::uint32_t>(fraction.code), kRefused);
  // rfind from position 0 matches at the start of the text and nowhere else. The trail after it is
  // left unchecked here.
  EXPECT_EQ(fraction.text.rfind("parameter not an integer.", 0), 0u) << fraction.text;
  const CaughtError nth = Catch([&] {
    const Context ctx;
    const auto table = ColumnsOf(ints, two);
    // NthValue refuses the fraction but not a whole number out of range: 0, -1 and a position past
    // the last row give nulls in the worked cases.
    const WindowAggParam p = MakeParam({kNthValue, 1, 1, {}, {}, 0, false, Dbl(2.5)});
    engine::window_agg::CreateWindowAggRelation(ctx, *table, KeyMapOf(*table, p), p);
  });
  EXPECT_EQ(static_cast<std::uint32_t>(nth.code), kRefused);
  EXPECT_EQ(nth.text.rfind("parameter not an integer.", 0), 0u) << nth.text;
  // Searched for as a substring because further frames stand before and after these two.
  EXPECT_NE(nth.text.find("@" + Frame("NthValue::CalcByOrder") + "@" + Frame("NthValue::operator()")), std::string::npos);
  // The table's own checks of the result column.
  Raises({kCount, 2, 1}, ints, two, 0x9005FFFFu, "invalid data type.",
         {"qor::zo::engine::NormalRelation::Insert", Frame("Count::CalcByOrder"), Frame("Count::operator()"),
          Frame("WindowFunctions::operator()"), Frame("CreateWindowAggRelation")});
  ParamSpec not_null{kLag, 1, 0};
  // The first row has no row before it and no default column is given, so Lag writes a null into a
  // result column that forbids nulls.
  not_null.not_null = true;
  Raises(not_null, ints, two, 0x9005FFFFu, "not null constraint has violated.",
         {"qor::zo::engine::NormalRelation::Insert", Frame("Lag::CalcByOrder"), Frame("Lag::operator()"),
          Frame("WindowFunctions::operator()"), Frame("CreateWindowAggRelation")});
  ParamSpec unique{kCount, 1, 1};
  // Count over the whole table is 2 for both rows, and the second 2 breaks the uniqueness of the
  // result column.
  unique.unique = true;
  Raises(unique, ints, two, 0x9005FFFFu, "unique constraint has violated.",
         {"qor::zo::engine::NormalRelation::Insert", Frame("Count::CalcByOrder"), Frame("Count::operator()"),
          Frame("WindowFunctions::operator()"), Frame("CreateWindowAggRelation")});
  // Checked where the descriptor enters.
  ParamSpec bad_function{25, 1};
  // 25 is one past kLag, the last code.
  Raises(bad_function, ints, two, 0x9020FFFFu, "invalid window function.", {Frame("CreateWindowAggRelation")});
  // The table has columns 0 and 1, so the argument 5 does not exist. The text ends with the number
  // of the offending column.
  Raises({kSum, 1, 5}, ints, two, 0x9020FFFFu, "invalid column id.5", {Frame("CreateWindowAggRelation")});
  {
    const Context ctx;
    const auto table = ColumnsOf(ints, two);
    const WindowAggParam p = MakeParam({kRank, 1, kNo, {0}, {1}});
    NodeIdMap missing = KeyMapOf(*table, p);
    // The key map is indexed by column number. With the entry of column 1, the order column, gone,
    // the call has to fail before it looks up keys that are not there.
    missing.erase(1);
    ExpectTrail([&] { engine::window_agg::CreateWindowAggRelation(ctx, *table, missing, p); }, 0x9020FFFFu,
                "no sort key for every row of column 1.", {Frame("CreateWindowAggRelation")});
    NodeIdMap short_keys = KeyMapOf(*table, p);
    // An entry that exists but is too short is refused as well: one key for two rows. The length
    // has to match because the functions compare keys by row.
    short_keys[0].pop_back();
    ExpectTrail([&] { engine::window_agg::CreateWindowAggRelation(ctx, *table, short_keys, p); }, 0x9020FFFFu,
                "no sort key for every row of column 0.", {Frame("CreateWindowAggRelation")});
    // No rows: an empty column, even for a descriptor that fails on data.
    const auto empty = ColumnsOf(ints, {{}, {}});
    // Each of these fails as soon as there are rows: Ntile has no bucket count, Sum has a text
    // result type and Mode has no order item. Over an empty table none of these checks may fire.
    for (const ParamSpec& s : {ParamSpec{kNtile, 1}, ParamSpec{kSum, 0, 1}, ParamSpec{kMode, 1}}) {
      const WindowAggParam param = MakeParam(s);
      EXPECT_EQ(engine::window_agg::CreateWindowAggRelation(ctx, *empty, KeyMapOf(*empty, param), param)
                    ->GetNumAllocatedRows(),
                0u);
    }
  }
  // Conversion errors pass through with the trail of the conversion.
  const CaughtError text = Catch([&] {
    const Context ctx;
    const auto table = ColumnsOf(ints, two);
    // The fraction itself is a text that is no number, so the conversion fails for the parameter,
    // not for a cell of the table.
    const WindowAggParam p = MakeParam({kPercentileCont, 3, kNo, {}, {0}, 0, false, Text("abc")});
    engine::window_agg::CreateWindowAggRelation(ctx, *table, KeyMapOf(*table, p), p);
  });
  EXPECT_EQ(static_cast<std::uint32_t>(text.code), 0x80004005u);
  EXPECT_EQ(text.text.rfind("number format error.@", 0), 0u) << text.text;
  const std::string tail = "@" + Frame("PercentileCont::CalcByOrder") + "@" + Frame("PercentileCont::operator()") +
                           "@" + Frame("WindowFunctions::operator()") + "@" + Frame("CreateWindowAggRelation");
  // Compares the end of the text, because the conversion's own frames come between the message and
  // the frames listed here. The smaller size again keeps the start from wrapping below zero.
  EXPECT_EQ(text.text.substr(text.text.size() - std::min(text.text.size(), tail.size())), tail);
  // A result column of the null type: the table refuses the column itself.
  Raises({kSum, 9, 1}, ints, two, 0x80005001u, "invalid data type.",
         {"qor::zo::engine::Column::Column", "qor::zo::engine::Column::New", "qor::zo::engine::NormalRelation::Fields::Fields",
          "qor::zo::engine::NormalRelation::NormalRelation", Frame("CreateWindowAggRelation")});
}

// With partitions spread over threads the error is that of the first
// failing partition, as one thread raises it.
TEST(WindowCases, TheFirstFailingPartitionsErrorOnAnyNumberOfThreads) {
  ContextParam eight;
  eight.SetNumThreads(8);
  const Context parallel(eight);
  const Context sequential;
  // Swaps the two kinds of bad offset between the partitions, so the text of the error tells which
  // partition it came from in both rounds.
  for (const bool zero_first : {true, false}) {
    SCOPED_TRACE(zero_first);
    std::vector<Values> rows;
    for (std::int64_t r = 0; r < 200000; ++r) {
      // 20 partitions of 10,000 rows each, numbered in row order, so the first failing partition
      // is the one with the lowest number.
      const std::int64_t partition = r / 10000;
      // An offset of 1 is valid, so the two rows changed below are the only ones that can fail.
      Object offset = Dbl(1);
      if (partition == 3 && r % 10000 == 500) offset = Dbl(zero_first ? 0.0 : 2.5);
      // Partition 12 fails at its 21st row and partition 3 at its 501st, so a thread working on
      // partition 12 may well meet its error sooner. The error reported must still be that of
      // partition 3.
      if (partition == 12 && r % 10000 == 20) offset = Dbl(zero_first ? 2.5 : 0.0);
      rows.push_back({Int(partition), Int(r), offset});
    }
    const auto table = TableOf({1, 1, 2}, rows);
    // The offsets come from column 2, a column of doubles, because one of the bad offsets has to
    // be 2.5.
    const WindowAggParam p = MakeParam({kLead, 1, 1, {0}, {}, 0, false, Object(), 2});
    const CaughtError one = Catch([&] { engine::window_agg::CreateWindowAggRelation(sequential, *table, KeyMapOf(*table, p), p); });
    const CaughtError many = Catch([&] { engine::window_agg::CreateWindowAggRelation(parallel, *table, KeyMapOf(*table, p), p); });
    // Stops the test if the single-threaded run raised nothing, since comparing the two errors
    // would then prove nothing.
    ASSERT_TRUE(one.raised);
    EXPECT_EQ(many.code, one.code);
    EXPECT_EQ(many.text, one.text);
    // Equal errors are not enough, as both runs could report partition 12. The text pins partition
    // 3: its offset is 0 in the first round, which is no valid lead, and 2.5 in the second, which
    // is no integer.
    EXPECT_EQ(one.text.rfind(zero_first ? "invlaid lead value." : "parameter not an integer.", 0), 0u) << one.text;
  }
}

}  // namespace
}  // namespace tv_test
