// Column predicates over dictionaries whose keys lie far apart (0, 4 * 10^8,
// 2^32 - 1 and a few more, in every value type): =, <>, <, >=, BETWEEN, IN
// with and without a null, LIKE and IS NULL give row for row what the same
// rows give with dense keys (keys either side of the rule that keeps the
// outcomes by node id too), over a stored table and a view, with and
// without a selection, on one worker and on eight, within a heap capped far
// below a slot per key. A text column IN a subquery of integers raises for
// the texts that are no integer, from the rows that hold them, the same way,
// with its message once whatever the thread split.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/tribool_bitmap.h"
#include "engine/exec/relation_stream.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/storage/projected_relation.h"
#include "support/allocator/heap.h"
#include "tests/doubles/far_key_tables.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/filter/filter_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace expr_test;  // NOLINT: expression builders
using qor::zo::BaseDynamicBitmap;
using qor::zo::TriboolBitmap;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::Relation;
using RelationPtr = std::shared_ptr<const Relation>;

constexpr std::uint64_t kRows = 300;

Expression Not(Expression op) { return qor::zo::engine::LogicalExpr(qor::zo::engine::LogicalOpType::Not, List({op})); }
Expression T(const char* s) { return Lit(tv_test::Text(s)); }
Expression Sub(std::int32_t index) { return qor::zo::engine::SubqueryExpr(index, true, 0, 0); }

// The subqueries the predicates name: 0 the integers 37 and 74 (entries 0
// and 1 of the text column read as integers).
qor::zo::engine::RelationList Subqueries() {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{1}});
  for (const std::int64_t v : {37, 74}) table->Insert(tv_test::Row({tv_test::Int(v)}));
  qor::zo::engine::RelationList list;
  list.push_back(table);
  return list;
}

// Entry e's value of column c (far_key_tables.h).
Object EntryObject(std::uint16_t c, int e) {
  Object o;
  qor::zo::engine::VisitValueType(c, [&]<class T>(std::type_identity<T>) {
    qor::zo::engine::SetTypedValue(o, tv_test::far_keys::EntryValue<T>(static_cast<std::size_t>(e)));
  });
  return o;
}

struct Case {
  std::string name;
  Expression expr;
};

// The predicates over column c.
std::vector<Case> Predicates(std::uint16_t c) {
  const auto v = [c](int e) { return Lit(EntryObject(c, e)); };
  std::vector<Case> cases = {
      {"= entry 1", Op(7, {Arg(0), v(1)})},
      {"<> entry 6", Op(10, {Arg(0), v(6)})},
      {"< entry 3", Op(13, {Arg(0), v(3)})},
      {">= entry 4", Op(22, {Arg(0), v(4)})},
      {"BETWEEN entry 1 AND entry 5", Op(25, {Arg(0), v(1), v(5)})},
      {"BETWEEN NULL AND entry 2", Op(25, {Arg(0), Lit(Object()), v(2)})},
      // Bounds that are no value of most columns' types: the error comes
      // from the rows that meet them.
      {"BETWEEN 'x' AND entry 5", Op(25, {Arg(0), T("x"), v(5)})},
      {"BETWEEN entry 1 AND 'x'", Op(25, {Arg(0), v(1), T("x")})},
      {"IN (entry 0, entry 5, entry 6)", Op(28, {Arg(0), v(0), v(5), v(6)})},
      {"IN (entry 2, NULL)", Op(28, {Arg(0), v(2), Lit(Object())})},
      {"NOT IN (entry 3, NULL)", Not(Op(28, {Arg(0), v(3), Lit(Object())}))},
      {"IS NULL", Op(26, {Arg(0)})},
      {"= NULL", Op(7, {Arg(0), Lit(Object())})},
      {"IN (subquery 37, 74)", Op(28, {Arg(0), Sub(0)})},
  };
  if (c == 0) {
    cases.push_back({"LIKE '%x'", Op(27, {Arg(0), T("%x")})});
    cases.push_back({"LIKE '1%'", Op(27, {Arg(0), T("1%")})});
    cases.push_back({"NOT LIKE '_7'", Not(Op(27, {Arg(0), T("_7")}))});
  }
  return cases;
}

std::string Show(const TriboolBitmap& b) {
  std::string s;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    s += b.Get(r) == TriboolBitmap::kTrue ? 'T' : b.Get(r) == TriboolBitmap::kUnknown ? '?' : 'F';
  }
  return s;
}

std::string FirstMessage(const std::string& text) { return text.substr(0, text.find('@')); }

std::size_t Occurrences(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

std::unique_ptr<BaseDynamicBitmap> EveryRowBut(std::uint64_t step) {
  auto rows = std::make_unique<BaseDynamicBitmap>(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    if (r % step != 1) rows->set(r);
  }
  return rows;
}

// The relation to filter over table: the table, or a view hiding every
// third row.
RelationPtr Over(const std::shared_ptr<NormalRelation>& table, bool view) {
  if (!view) return table;
  return std::make_shared<qor::zo::engine::SelectedRelation>(table, qor::zo::engine::ResultBitmap(EveryRowBut(3)));
}

// Keys either side of the rule that keeps the outcomes by node id, and
// keys far apart.
std::vector<tv_test::far_keys::KeyLayout> Layouts() {
  std::vector<tv_test::far_keys::KeyLayout> layouts = tv_test::far_keys::DenseRuleLayouts();
  layouts.push_back({"seven keys up to 2^32 - 1", {0, 1, 2, 5, 400000000, 0xFFFFFFFEull, 0xFFFFFFFFull}, false});
  return layouts;
}

// Every predicate over every column of the table of rows over the entries
// under keys, each way, against the same rows under dense keys.
void FilterEveryWay(const std::vector<std::uint64_t>& keys) {
  const std::shared_ptr<NormalRelation> far = tv_test::far_keys::FarKeyTable(kRows, keys);
  ASSERT_EQ(far->GetNumKeys(1), keys.back() + 1);
  const std::shared_ptr<NormalRelation> dense = tv_test::MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  Materialize(Context(), *far, dense.get());
  ASSERT_EQ(dense->GetNumKeys(1), keys.size());
  const qor::zo::engine::RelationList subqueries = Subqueries();
  TriboolBitmap selection(kRows);
  for (std::uint64_t r = 0; r < kRows; r += 2) selection.SetTrue(r);
  int raised = 0;
  for (std::uint16_t c = 0; c < 8; ++c) {
    for (const Case& unbound : Predicates(c)) {
      const Case p{unbound.name, qor::zo::engine::ExpandSubquery(unbound.expr, subqueries)};
      for (const bool view : {false, true}) {
        for (const bool selected : {false, true}) {
          for (const std::uint32_t threads : {1u, 8u}) {
            SCOPED_TRACE("column " + std::to_string(c) + " " + p.name + (view ? ", view" : "") +
                         (selected ? ", selection" : "") + ", threads " + std::to_string(threads));
            const qor::vector<std::uint16_t> args{c};
            const TriboolBitmap* sel = selected ? &selection : nullptr;
            std::string expected;
            const tv_test::CaughtError expected_error = tv_test::Catch([&] {
              TriboolBitmap result;
              p.expr.Filter(*filter_test::MakeContext(threads), Over(dense, view), args, sel, &result);
              expected = Show(result);
            });
            void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, std::size_t{256} << 20));
            tv_test::CaughtError e;
            std::string got;
            {
              // The context and the result live on the capped heap, which its
              // handle destroys once both are gone.
              const std::unique_ptr<Context> ctx = filter_test::MakeContext(threads);
              e = tv_test::Catch([&] {
                TriboolBitmap result;
                p.expr.Filter(*ctx, Over(far, view), args, sel, &result);
                got = Show(result);
              });
            }
            qor::heap::SetSingletonHeap(previous);
            raised += expected_error.raised;
            EXPECT_EQ(e.raised, expected_error.raised) << e.text;
            // The message, once: the values that failed before on the
            // raising thread leave nothing in its text, whatever the split.
            EXPECT_EQ(e.code, expected_error.code);
            EXPECT_EQ(FirstMessage(e.text), FirstMessage(expected_error.text));
            if (e.raised) {
              EXPECT_EQ(Occurrences(e.text, FirstMessage(e.text)), 1u) << e.text;
            }
            if (expected_error.raised) {
              EXPECT_EQ(Occurrences(expected_error.text, FirstMessage(expected_error.text)), 1u) << expected_error.text;
            }
            EXPECT_EQ(got, expected);
          }
        }
      }
    }
  }
  // The values that fail were met.
  EXPECT_GT(raised, 0);
}

TEST(FarKeysFilter, RowsAsOverDenseKeysWithinACappedHeap) {
  for (const tv_test::far_keys::KeyLayout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    FilterEveryWay(layout.keys);
  }
}

}  // namespace
