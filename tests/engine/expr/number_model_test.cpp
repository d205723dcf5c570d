// Numbers through numeric format models (ToChar with a model, ToNumeric,
// ToInt and ToDouble with one) and the common numeric type of the
// conditional functions, as values and over tables: the expression row by
// row, its filter and a Selection by it agree, errors included.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/tribool_bitmap.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/projection_selection.h"
#include "engine/storage/relation_access.h"
#include "tests/engine/expr/function_cases.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace expr_test {
namespace {

using qor::zo::TriboolBitmap;
using qor::zo::engine::ExprColumn;
using qor::zo::engine::ExprRelation;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::Relation;
using RelationPtr = std::shared_ptr<const Relation>;

enum { kEqual = 7, kCoalesce = 99, kDecode = 101, kNvl = 102, kCase = 103, kToChar = 104, kToNumeric = 105,
       kToInt = 106, kToDouble = 107 };

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kBig = (std::int64_t{1} << 53) + 1;  // no double holds it
constexpr int kModelError = static_cast<int>(0x8000B006u);
constexpr int kEmptyModel = static_cast<int>(0x80006000u);

const std::string k38 = "12345678901234567890123456789012345678";
const std::string k48 = "123456789012345678901234567890123456789012345678";

Object Model(const std::string& text) { return Text(text); }

// An infinity or a NaN is no number a model can write or read: the
// overflow error of the one-operand forms and the casts, never blanks or 0.
TEST(NumberModel, NonFiniteDoublesRaiseTheOverflow) {
  std::vector<FnCase> cases;
  for (const double v : {kInf, -kInf, kNan}) {
    for (const char* model : {"999", "$9.99", "0.00", ""}) {
      cases.push_back({kToChar, {Dbl(v), Text(model)}, {}, kOverflow, "Arithmetic overflow error."});
    }
    for (const int code : {kToNumeric, kToInt, kToDouble}) {
      cases.push_back({code, {Dbl(v), Text("999")}, {}, kOverflow, "Arithmetic overflow error."});
      cases.push_back({code, {Dbl(v)}, {}, kOverflow, "Arithmetic overflow error."});
    }
  }
  // Finite doubles beside them still go through the models.
  cases.push_back({kToChar, {Dbl(1.5), Text("0.00")}, Text(" 1.50")});
  cases.push_back({kToChar, {Dbl(-2.0), Text("$9.99")}, Text("-$2.00")});
  cases.push_back({kToChar, {Dbl(1.5), Text("")}, Text("")});
  cases.push_back({kToChar, {Dbl(12.0), Text("999")}, Text("  12")});
  cases.push_back({kToNumeric, {Dbl(12.5), Text("99.9")}, Dec("12.5")});
  cases.push_back({kToInt, {Dbl(-7.0), Text("999")}, Int(-7)});
  cases.push_back({kToDouble, {Dbl(2.5), Text("9.9")}, Dbl(2.5)});
  RunFnCases(cases);
}

// A model places the value's characters; only a sign, digits and a point
// make a number, as without a model.
TEST(NumberModel, TextsThatAreNoNumberFail) {
  std::vector<FnCase> cases;
  const std::pair<const char*, const char*> refused[] = {
      {"abc", "999"}, {"1a", "99"}, {"", "999"}, {"-", "999"}, {".", "9.9"}, {"1e5", "999"},
      {"1.2.3", "9.999"}, {"1-2", "999"}, {"$", "$999"}, {"inf", "999"}, {" 1", "99"}, {"", ".99"},
  };
  for (const auto& [value, model] : refused) {
    for (const int code : {kToNumeric, kToInt, kToDouble}) {
      cases.push_back({code, {Text(value), Text(model)}, {}, kNumberFormat, "number format error."});
    }
  }
  cases.push_back({kToNumeric, {Text("12"), Text("999")}, Dec("12")});
  cases.push_back({kToNumeric, {Text("-1.5"), Text("9.99")}, Dec("-1.5")});
  cases.push_back({kToNumeric, {Text("$1,234.5"), Text("$9,999.99")}, Dec("1234.5")});
  cases.push_back({kToNumeric, {Text(".5"), Text("9.9")}, Dec("0.5")});
  cases.push_back({kToNumeric, {Text("5."), Text("9.9")}, Dec("5")});
  cases.push_back({kToNumeric, {Text(".5"), Text(".9")}, Dec("0.5")});
  cases.push_back({kToInt, {Text("-12"), Text("999")}, Int(-12)});
  cases.push_back({kToDouble, {Text("0012"), Text("0000")}, Dbl(12.0)});
  // What does not fit the model keeps the model's own errors.
  cases.push_back({kToNumeric, {Text("12"), Text("0999")}, {}, kModelError, "to_numeric() format error."});
  cases.push_back({kToNumeric, {Text("1234"), Text("9,999")}, {}, kModelError, "to_numeric() format error."});
  cases.push_back({kToNumeric, {Text("abc"), Text("")}, {}, kEmptyModel, "to_numeric() format error."});
  RunFnCases(cases);
}

// Decimals of 38 to 48 digits keep every digit through long models.
TEST(NumberModel, LongDecimalsKeepEveryDigit) {
  const std::string nines40(40, '9');
  const std::string nines48(48, '9');
  const std::string point48 = "1234567890123456789012345678901234567890.12345678";
  const std::string fraction39 = "0.123456789012345678901234567890123456789";
  RunFnCases({
      {kToChar, {Dec(k38.c_str()), Model(nines40)}, Text("   " + k38)},
      {kToChar, {Dec(("-" + k38).c_str()), Model(nines40)}, Text("  -" + k38)},
      {kToChar, {Dec(k48.c_str()), Model(nines48)}, Text(" " + k48)},
      {kToChar, {Dec(k48.c_str()), Model(nines48.substr(1))}, Text(std::string(48, '#'))},
      {kToChar, {Dec(point48.c_str()), Model(nines40 + ".99999999")}, Text(" " + point48)},
      {kToChar, {Dec(fraction39.c_str()), Model("0." + nines40)}, Text(" " + fraction39 + "0")},
      {kToChar, {Dec(k38.c_str()), Model("$0" + nines40.substr(1))}, Text(" $00" + k38)},
      {kToNumeric, {Dec(k38.c_str()), Model(nines40)}, Dec(k38.c_str())},
      {kToNumeric, {Dec(("-" + k48).c_str()), Model(nines48)}, Dec(("-" + k48).c_str())},
      {kToNumeric, {Dec(point48.c_str()), Model(nines40 + ".99999999")}, Dec(point48.c_str())},
      {kToNumeric, {Dec(fraction39.c_str()), Model("9." + nines40)}, Dec(fraction39.c_str())},
      {kToNumeric, {Dec(k48.c_str()), Model(nines40)}, {}, kModelError, "to_numeric() format error."},
      {kToInt, {Dec("-1234567890123456789"), Model(nines40)}, Int(-1234567890123456789)},
      {kToDouble, {Dec(k38.c_str()), Model(nines40)}, Dbl(1.2345678901234568e37)},
      // Doubles as far from 1 as a plain text needs many positions for.
      {kToNumeric, {Dbl(1e40), Model(std::string(41, '9'))}, Dec(("1" + std::string(40, '0')).c_str())},
      {kToNumeric, {Dbl(-1.25e-20), Model("9." + std::string(22, '9'))}, Dec("-0.0000000000000000000125")},
      {kToChar, {Dbl(1e40), Model(std::string(41, '9'))}, Text(" 1" + std::string(40, '0'))},
  });
  // A format with a scale cuts the value's text there; one with a precision
  // (digits and an exponent otherwise) gives plain digits too.
  qor::zo::engine::ResultFormat scaled;
  scaled.scale = 2;
  RunFnCases({{kToNumeric, {Dec("1.567"), Model("9.99")}, Dec("1.56")},
              {kToNumeric, {Dec("1.5"), Model("9.9")}, {}, kModelError, "to_numeric() format error."},
              {kToNumeric, {Dbl(2.25), Model("9.99")}, Dec("2.25")}},
             scaled);
  qor::zo::engine::ResultFormat raw;
  raw.precision = 5;
  RunFnCases({{kToNumeric, {Dec(k38.c_str()), Model(nines40)}, Dec(k38.c_str())},
              {kToNumeric, {Dec("-1.5"), Model("9.9")}, Dec("-1.5")},
              {kToDouble, {Dbl(2.25), Model("9.99")}, Dbl(2.25)}},
             raw);
  raw.scale = 1;
  RunFnCases({{kToNumeric, {Dec("1.25"), Model("9.9")}, Dec("1.2")}}, raw);
}

// COALESCE, NVL, DECODE and CASE bring their value to the common type of
// the values present; an int64 no double holds is not rounded on the way.
TEST(NumberModel, CommonTypeOfValues) {
  RunFnCases({
      {kCoalesce, {Int(kBig), Null(), Dbl(0.5)}, Int(kBig)},
      {kCoalesce, {Int(5), Null(), Dbl(0.5)}, Dbl(5.0)},
      {kCoalesce, {Null(), Int(-kBig), Dbl(0.5)}, Int(-kBig)},
      {kCoalesce, {Int(kBig), Dec("0.5")}, Dec("9007199254740993")},
      {kCoalesce, {Int(std::numeric_limits<std::int64_t>::max()), Dbl(0.5)},
       Int(std::numeric_limits<std::int64_t>::max())},
      {kCoalesce, {Int(std::numeric_limits<std::int64_t>::min()), Dbl(0.5)}, Dbl(-0x1p63)},
      {kNvl, {Int(kBig), Dbl(0.5)}, Int(kBig)},
      {kNvl, {Null(), Int(kBig)}, Int(kBig)},
      {kCase, {Int(1), Int(1), Int(kBig), Int(2), Null(), Dbl(0.5)}, Int(kBig)},
      {kDecode, {Int(1), Int(1), Int(kBig), Int(2), Null(), Dbl(0.5)}, Int(kBig)},
  });
}

// ----- Over tables

// One row outcome: 'T', 'F', '?' or the error code.
struct Outcome {
  char truth = 'F';
  int error = 0;
  bool operator==(const Outcome&) const = default;
};

std::string Show(const std::vector<Outcome>& rows) {
  std::string s;
  for (const Outcome& o : rows) s += o.error != 0 ? std::string("E") : std::string(1, o.truth);
  return s;
}

std::shared_ptr<NormalRelation> MakeRelation(std::initializer_list<tv_test::ColumnSpec> specs,
                                             const std::vector<std::vector<Object>>& rows) {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable(specs);
  for (const std::vector<Object>& row : rows) table->Insert(qor::vector<Object>(row.begin(), row.end()));
  return table;
}

// The predicate over every row as an expression, as a filter and as a
// Selection: the same rows, or the same error.
void ExpectShapesAgree(const std::string& name, const RelationPtr& table, const Expression& predicate,
                       const std::vector<std::vector<Object>>& rows, const std::string& want) {
  const Context ctx;
  qor::vector<std::uint16_t> args;
  for (std::uint16_t c = 0; c < table->GetNumColumns(); ++c) args.push_back(c);
  std::vector<Outcome> expected;
  int error = 0;
  for (const std::vector<Object>& row : rows) {
    ArgumentValues values;
    for (const Object& v : row) values.push_back(v);
    Outcome o;
    const auto err = Catch([&] {
      const Object r = predicate.Evaluate(ctx, values);
      o.truth = r.IsNull() ? '?' : r.GetInt64() != 0 ? 'T' : 'F';
    });
    if (err.raised) o.error = error = err.code;
    expected.push_back(o);
  }
  EXPECT_EQ(Show(expected), want) << name;

  TriboolBitmap filtered;
  const auto filter_err = Catch([&] { predicate.Filter(ctx, table, args, nullptr, &filtered); });
  RelationPtr selected;
  const auto select_err = Catch([&] { selected = qor::zo::engine::Selection(ctx, table, {}, predicate, args); });
  if (error != 0) {
    EXPECT_EQ(filter_err.code, error) << name << " as a filter";
    EXPECT_EQ(select_err.code, error) << name << " as a Selection";
    return;
  }
  ASSERT_FALSE(filter_err.raised) << name << " " << filter_err.text;
  ASSERT_FALSE(select_err.raised) << name << " " << select_err.text;
  std::string got;
  std::string got_rows;
  std::string want_rows;
  for (std::uint64_t r = 0; r < rows.size(); ++r) {
    const auto t = filtered.Get(r);
    got += t == TriboolBitmap::kTrue ? 'T' : t == TriboolBitmap::kUnknown ? '?' : 'F';
    got_rows += selected->GetResultBitmap()->test(r) ? 'T' : 'F';
    want_rows += expected[r].truth == 'T' ? 'T' : 'F';
  }
  EXPECT_EQ(got, Show(expected)) << name << " as a filter";
  EXPECT_EQ(got_rows, want_rows) << name << " as a Selection";
}

TEST(NumberModel, PredicatesOverTablesAgreeInEveryShape) {
  const std::vector<std::vector<Object>> finite = {{Dbl(1.0), Text("1")}, {Dbl(0.0), Text("12")}, {Null(), Null()}};
  std::vector<std::vector<Object>> doubles = finite;
  for (const double v : {kInf, -kInf, kNan}) doubles.push_back({Dbl(v), Text("1")});
  std::vector<std::vector<Object>> texts = finite;
  for (const char* t : {"abc", "1a", ""}) texts.push_back({Dbl(1.0), Text(t)});
  const auto zero = Lit(Int(0));
  struct Case {
    const char* name;
    Expression predicate;
    std::string finite;      // over the finite rows
    std::string with_bad;    // over the rows with non-numbers added
    bool bad_texts;          // the rows added are texts (else doubles)
  };
  const Case cases[] = {
      {"ToNumeric(c, '999') = 0", Op(kEqual, {Op(kToNumeric, {Arg(0), Lit(Text("999"))}), zero}), "FT?", "FT?EEE",
       false},
      {"ToInt(c, '999') = 0", Op(kEqual, {Op(kToInt, {Arg(0), Lit(Text("999"))}), zero}), "FT?", "FT?EEE", false},
      {"ToDouble(c, '9999') = 0", Op(kEqual, {Op(kToDouble, {Arg(0), Lit(Text("9999"))}), zero}), "FT?", "FT?EEE",
       false},
      {"ToChar(c, '999') = '   '", Op(kEqual, {Op(kToChar, {Arg(0), Lit(Text("999"))}), Lit(Text("   "))}), "FF?",
       "FF?EEE", false},
      {"ToChar(c, '$9.99') = ' $1.00'", Op(kEqual, {Op(kToChar, {Arg(0), Lit(Text("$9.99"))}), Lit(Text(" $1.00"))}),
       "TF?", "TF?EEE", false},
      {"ToNumeric(t, '999') = 1", Op(kEqual, {Op(kToNumeric, {Arg(1), Lit(Text("999"))}), Lit(Int(1))}), "TF?",
       "TF?EEE", true},
      {"ToDouble(t, '999.9') = 12", Op(kEqual, {Op(kToDouble, {Arg(1), Lit(Text("999.9"))}), Lit(Int(12))}), "FT?",
       "FT?EEE", true},
  };
  for (const Case& c : cases) {
    const auto& bad = c.bad_texts ? texts : doubles;
    ExpectShapesAgree(c.name, MakeRelation({{2}, {0}}, finite), c.predicate, finite, c.finite);
    ExpectShapesAgree(c.name, MakeRelation({{2}, {0}}, bad), c.predicate, bad, c.with_bad);
  }
}

// Columns i (int64), d (Decimal) and f (double): the computed column of a
// conditional function whose declared type is Decimal holds every digit of
// the int64, and a predicate on it selects that exact value in every shape.
TEST(NumberModel, ConditionalColumnsKeepEveryDigitOfAnInt64) {
  const std::vector<std::vector<Object>> rows = {
      {Int(kBig), Null(), Dbl(1.0)},
      {Int(-kBig), Null(), Dbl(1.0)},
      {Null(), Null(), Dbl(0.5)},
      {Null(), Dec("2.5"), Dbl(0.5)},
      {Int(kBig - 1), Null(), Null()},
  };
  const RelationPtr table = MakeRelation({{1}, {3}, {2}}, rows);
  const Context ctx;
  struct Case {
    const char* name;
    Expression expr;
    int type;
    std::vector<const char*> values;  // the Decimal texts per row; nullptr for null
  };
  const Case cases[] = {
      {"COALESCE(i, d, f)", Op(kCoalesce, {Arg(0), Arg(1), Arg(2)}), 3,
       {"9007199254740993", "-9007199254740993", "0.5", "2.5", "9007199254740992"}},
      {"NVL(i, d)", Op(kNvl, {Arg(0), Arg(1)}), 3,
       {"9007199254740993", "-9007199254740993", nullptr, "2.5", "9007199254740992"}},
      {"CASE 1 WHEN 1 THEN i WHEN 2 THEN d ELSE f END",
       Op(kCase, {Lit(Int(1)), Lit(Int(1)), Arg(0), Lit(Int(2)), Arg(1), Arg(2)}), 3,
       {"9007199254740993", "-9007199254740993", nullptr, nullptr, "9007199254740992"}},
      {"DECODE(2, 1, f, 2, i, d)", Op(kDecode, {Lit(Int(2)), Lit(Int(1)), Arg(2), Lit(Int(2)), Arg(0), Arg(1)}), 3,
       {"9007199254740993", "-9007199254740993", nullptr, nullptr, "9007199254740992"}},
  };
  for (const Case& c : cases) {
    qor::vector<std::unique_ptr<ExprColumn>> columns;
    columns.push_back(std::make_unique<ExprColumn>(ctx, table, c.expr, qor::vector<std::uint16_t>{0, 1, 2}));
    const ExprRelation computed(std::move(columns));
    ASSERT_EQ(computed.GetColumn(0)->GetDataType(), c.type) << c.name;
    for (std::uint64_t r = 0; r < rows.size(); ++r) {
      const Object got = qor::zo::engine::GetValue(qor::allocator<void>(ctx.GetAllocator()), computed, 0, r);
      if (c.values[r] == nullptr) {
        EXPECT_TRUE(got.IsNull()) << c.name << " row " << r << " gave " << Str(got);
      } else {
        EXPECT_EQ(got, Dec(c.values[r])) << c.name << " row " << r << " gave " << Str(got);
      }
    }
  }
  // The predicate on the exact value, row by row, as a filter and as a
  // Selection.
  ExpectShapesAgree("COALESCE(i, d, f) = 9007199254740993",
                    table, Op(kEqual, {Op(kCoalesce, {Arg(0), Arg(1), Arg(2)}), Lit(Dec("9007199254740993"))}), rows,
                    "TFFFF");
  ExpectShapesAgree("COALESCE(i, d, f) = 9007199254740992",
                    table, Op(kEqual, {Op(kCoalesce, {Arg(0), Arg(1), Arg(2)}), Lit(Dec("9007199254740992"))}), rows,
                    "FFFFT");
  // Declared double, the int64 is a double's.
  qor::vector<std::unique_ptr<ExprColumn>> columns;
  columns.push_back(
      std::make_unique<ExprColumn>(ctx, table, Op(kCoalesce, {Arg(0), Arg(1)}), qor::vector<std::uint16_t>{0, 2}));
  const ExprRelation doubles(std::move(columns));
  EXPECT_EQ(qor::zo::engine::GetValue(qor::allocator<void>(ctx.GetAllocator()), doubles, 0, 0), Dbl(0x1p53));
}

}  // namespace
}  // namespace expr_test
