/*
 * Feeds JSON texts to ReadEstimatorParameter and checks the fields it fills, the errors it lets
 * through and the printed form of the result. Root and Col assemble texts around the members under
 * test, Parse turns a text into a picojson value, and Read passes that on to the reader. ErrorOf
 * wraps Read for inputs that should fail. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <picojson.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "memgauge/estimator_parameter.h"

namespace {

// A syntax error is recorded as a test failure but does not stop the test, so the reader still
// gets whatever value the parser left.
picojson::value Parse(const std::string& text) {
  picojson::value v;
  const std::string error = picojson::parse(v, text);
  EXPECT_EQ(error, "") << text;
  return v;
}

EstimatorParameter Read(const std::string& text) { return ReadEstimatorParameter(Parse(text)); }

// Both arguments are pasted in as raw JSON. A non-empty extra must begin with a comma, since it
// follows a member; two empty strings give 10 rows, 2 nodes and an empty column list.
std::string Root(const std::string& extra, const std::string& columns) {
  return R"({"num_rows": 10, "num_data_nodes": 2)" + extra + R"(, "columns": [)" + columns + "]}";
}

// type is raw JSON too and brings its own quotes, which lets a case pass something other than a
// string. extra must begin with a comma here as well.
std::string Col(const std::string& type, const std::string& extra = "") {
  return R"({"avg_value_length": 4, "cardinality": 9, "type": )" + type + extra +
         R"(, "notnull": true, "unique": false})";
}

TEST(EstimatorParameter, ReadsRootMembers) {
  // Fractions are cut, not rounded: 2.9 rows become 2. Leaving out dist_style is allowed and means
  // dist_all is false.
  const EstimatorParameter p = Read(R"({"num_rows": 2.9, "num_data_nodes": 5, "columns": []})");
  EXPECT_EQ(p.num_rows, 2u);
  EXPECT_EQ(p.num_data_nodes, 5u);
  EXPECT_FALSE(p.dist_all);
  EXPECT_TRUE(p.columns.empty());
}

// Just the whole word ALL, in any case, sets the flag. A trailing blank, another word, a number or
// no member at all gives false without an error.
TEST(EstimatorParameter, DistributionStyle) {
  const struct {
    const char* member;
    bool all;
  } cases[] = {
      {R"(, "dist_style": "ALL")", true},   {R"(, "dist_style": "all")", true},
      {R"(, "dist_style": "all ")", false}, {R"(, "dist_style": "EVEN")", false},
      {R"(, "dist_style": 1)", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(Root(c.member, "")).dist_all, c.all) << c.member;
}

// Names match in any case, and an unknown one such as bigint gets 0, the same code as varchar.
// numeric and decimal become 1, like integer, when precision is a number up to 18 and scale cuts
// to 0, so a scale of 0.5 passes. A precision of 19, a scale of 2, or either member missing or of
// the wrong type gives 7. For integer both members are ignored.
TEST(EstimatorParameter, TypeNames) {
  const struct {
    const char* type;
    const char* extra;
    int code;
  } cases[] = {
      {R"("varchar")", "", 0},  {R"("STRING")", "", 0},   {R"("Integer")", "", 1},
      {R"("int")", "", 1},      {R"("real")", "", 2},     {R"("DOUBLE")", "", 2},
      {R"("date")", "", 3},     {R"("time")", "", 4},     {R"("TimeStamp")", "", 5},
      {R"("interval")", "", 12}, {R"("bigint")", "", 0},
      {R"("NUMERIC")", R"(, "precision": 18, "scale": 0)", 1},
      {R"("decimal")", R"(, "precision": 10, "scale": 0.5)", 1},
      {R"("numeric")", R"(, "precision": 19, "scale": 0)", 7},
      {R"("numeric")", R"(, "precision": 18, "scale": 2)", 7},
      {R"("numeric")", R"(, "scale": 0)", 7},
      {R"("numeric")", R"(, "precision": 18)", 7},
      {R"("numeric")", R"(, "precision": "18", "scale": 0)", 7},
      {R"("integer")", R"(, "precision": 30, "scale": 2)", 1},
  };
  for (const auto& c : cases) {
    const EstimatorParameter p = Read(Root("", Col(c.type, c.extra)));
    // Must be an ASSERT: the next line indexes columns[0], which does not exist if the list is
    // empty.
    ASSERT_EQ(p.columns.size(), 1u);
    EXPECT_EQ(p.columns[0].data_type, c.code) << c.type << c.extra;
  }
}

TEST(EstimatorParameter, ColumnMembers) {
  const EstimatorParameter p = Read(Root(
      "", R"({"avg_value_length": 7.9, "cardinality": 1e3, "type": "int", "notnull": false, "unique": true},)"
          R"({"avg_value_length": 0, "cardinality": 0, "type": "date", "notnull": true, "unique": false})"));
  ASSERT_EQ(p.columns.size(), 2u);
  EXPECT_EQ(p.columns[0].avg_value_length, 7);
  EXPECT_EQ(p.columns[0].cardinality, 1000u);
  // The JSON member notnull is stored inverted, so false there becomes is_nullable true; unique is
  // taken over as it is.
  EXPECT_TRUE(p.columns[0].is_nullable);
  EXPECT_TRUE(p.columns[0].is_unique);
  EXPECT_FALSE(p.columns[1].is_nullable);
  EXPECT_FALSE(p.columns[1].is_unique);
  EXPECT_EQ(p.columns[1].data_type, 3);
}

std::string ErrorOf(const std::string& text) {
  try {
    Read(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // A text that matches none of the expected tails, so an input that wrongly succeeds fails the
  // comparison instead of passing unnoticed.
  return "(no error)";
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The tail names the type that was asked for. A missing member fails just like one of the wrong
// type: without num_rows the error is that of a double. The last case has a bad number and a bad
// type, and the number's error wins, so the numeric members must be read before type.
TEST(EstimatorParameter, TypeErrorsComeFromTheJsonLibrary) {
  const struct {
    std::string text;
    const char* tail;
  } cases[] = {
      {R"([1, 2])", "is<object>()"},
      {R"({"num_data_nodes": 1, "columns": []})", "is<double>()"},
      {R"({"num_rows": "5", "num_data_nodes": 1, "columns": []})", "is<double>()"},
      {R"({"num_rows": 1, "num_data_nodes": 1})", "is<array>()"},
      {R"({"num_rows": 1, "num_data_nodes": 1, "columns": [5]})", "is<object>()"},
      {Root("", R"({"avg_value_length": 1, "cardinality": 1, "type": 3, "notnull": true, "unique": true})"),
       "string>()"},
      {Root("", R"({"avg_value_length": 1, "cardinality": 1, "type": "int", "notnull": 1, "unique": true})"),
       "is<bool>()"},
      {Root("", R"({"avg_value_length": 1, "cardinality": 1, "type": "int", "notnull": true})"),
       "is<bool>()"},
      // The first failing member in reading order decides.
      {Root("", R"({"cardinality": "x", "type": 3})"), "is<double>()"},
  };
  for (const auto& c : cases) {
    const std::string error = ErrorOf(c.text);
    EXPECT_TRUE(EndsWith(error, c.tail)) << c.text << " -> " << error;
  }
}

// The layout is fixed to the byte, including the blank after "columns:", which stays when there
// are no columns. The type is printed as its code.
TEST(EstimatorParameter, DumpLayout) {
  const EstimatorParameter p = Read(Root(
      "", R"({"avg_value_length": 12, "cardinality": 40, "type": "varchar", "notnull": false, "unique": true})"));
  std::ostringstream out;
  out << p;
  EXPECT_EQ(out.str(),
            "num_rows: 10\n"
            "num_data_nodes: 2\n"
            "columns: \n"
            "  - is_nullable: True\n"
            "    is_unique: True\n"
            "    data_type: 0\n"
            "    avg_value_length: 12\n"
            "    cardinality: 40\n");
  std::ostringstream empty;
  empty << Read(Root("", ""));
  EXPECT_EQ(empty.str(), "num_rows: 10\nnum_data_nodes: 2\ncolumns: \n");
}

// A plain cast of such values has no defined result in C++, so the outcome is pinned down here.
// 1e12 does not fit 32 bits and gives INT32_MIN; negative numbers are cut and then wrap modulo
// 2^64, so -2.5 becomes -2 and then UINT64_MAX - 1.
TEST(EstimatorParameter, OutOfRangeNumbersConvertWithoutFault) {
  const EstimatorParameter p = Read(Root(
      "", R"({"avg_value_length": 1e12, "cardinality": -1, "type": "int", "notnull": true, "unique": true})"));
  EXPECT_EQ(p.columns[0].avg_value_length, INT32_MIN);
  EXPECT_EQ(p.columns[0].cardinality, UINT64_MAX);
  EXPECT_EQ(Read(R"({"num_rows": 1e30, "num_data_nodes": -2.5, "columns": []})").num_data_nodes,
            UINT64_MAX - 1);
}

}  // namespace
