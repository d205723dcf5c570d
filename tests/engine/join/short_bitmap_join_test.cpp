// A fact whose visible-row bitmap is shorter than its rows, reached by
// operations alone: a deletion installs a bitmap over the rows of the
// moment, later inserts append rows beyond it, and those rows stay hidden
// until the bitmap is resized. Every join type, the fact phase that takes
// the whole fact when every key matches, and a bitmap with every bit set.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/expr/deletion.h"
#include "engine/join/star_join.h"
#include "engine/storage/relation.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/join/join_test_util.h"

namespace {

using namespace tv_test::join_test;
using engine::JoinParams;

// f(k, v) of rows rows, row i holding (i % 10, i).
std::shared_ptr<engine::NormalRelation> Fact(int rows) {
  std::vector<std::vector<Object>> cells;
  for (int i = 0; i < rows; ++i) cells.push_back({I(i % 10), I(i)});
  return Table({{1}, {1}}, cells, "f");
}

// f of 100 rows after DELETE ... WHERE v = deleted, then 100 more rows
// inserted: the bitmap covers rows 0 to 99 only.
std::shared_ptr<engine::NormalRelation> DeletedThenInserted(const engine::Context& ctx, std::int64_t deleted) {
  auto f = Fact(100);
  engine::Deletion(ctx, f, {}, expr_test::Op(7, {expr_test::Arg(0), expr_test::Lit(I(deleted))}), {1});
  for (int i = 100; i < 200; ++i) {
    qor::vector<Object> row{I(i % 10), I(i)};
    f->Insert(row);
  }
  return f;
}

// d(k) holding keys 0 to 9 once each, and key 3 once more when doubled.
std::shared_ptr<engine::NormalRelation> Dimension(bool doubled) {
  std::vector<std::vector<Object>> cells;
  for (int k = 0; k < 10; ++k) cells.push_back({I(k)});
  if (doubled) cells.push_back({I(3)});
  return Table({{1}}, cells, "d");
}

struct Case {
  const char* name;
  std::int64_t deleted;  // the v that the deletion hides (-1: none)
  bool doubled;          // key 3 has two dimension rows
  std::uint8_t join_type;
  std::uint64_t rows;  // the right COUNT(*) of the join
};

TEST(ShortBitmapJoin, RowsBeyondTheFactBitmapStayHidden) {
  const std::vector<Case> cases = {
      {"every key matches, inner", 5, false, engine::kInnerJoin, 99},
      {"every key matches, left", 5, false, engine::kLeftJoin, 99},
      {"every key matches, right", 5, false, engine::kRightJoin, 99},
      {"every key matches, full", 5, false, engine::kFullJoin, 99},
      {"all set, duplicate key, inner", -1, true, engine::kInnerJoin, 110},
      {"all set, duplicate key, left", -1, true, engine::kLeftJoin, 110},
      {"all set, duplicate key, right", -1, true, engine::kRightJoin, 110},
      {"all set, duplicate key, full", -1, true, engine::kFullJoin, 110},
      {"all set, unique, inner", -1, false, engine::kInnerJoin, 100},
      {"some clear, duplicate key, inner", 5, true, engine::kInnerJoin, 109},
      {"some clear, duplicate key on the hidden row, left", 3, true, engine::kLeftJoin, 108},
  };
  for (const std::uint32_t threads : {1u, 8u}) {
    const engine::Context ctx = ContextOf(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const auto f = DeletedThenInserted(ctx, c.deleted);
      ASSERT_EQ(f->GetNumAllocatedRows(), 200u);
      ASSERT_EQ(engine::CountRows(*f), c.deleted < 0 ? 100u : 99u);
      const RelationPtr joined =
          engine::join::JoinWithGrain(ctx, f, {Dimension(c.doubled)}, JoinParams{Param(c.join_type, {{0, 0}})}, 64);
      EXPECT_EQ(engine::CountRows(*joined), c.rows);
      // No joined row comes from a fact row beyond the bitmap.
      std::uint64_t beyond = 0;
      for (const std::uint64_t r : VisibleRowIds(*joined)) {
        if (!engine::IsNull(*joined, 1, r) && engine::GetValue<std::int64_t>(*joined, 1, r) >= 100) ++beyond;
      }
      EXPECT_EQ(beyond, 0u);
    }
  }
}

}  // namespace
