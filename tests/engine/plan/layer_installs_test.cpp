// The interfaces that lower layers declare are installed before main with no
// call from the program, and a call while one is not installed raises
// 0x9020FFFF naming what is missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_filter_access.h"
#include "engine/expr/leaf_expr.h"
#include "engine/filter/composite_filter.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/view_definition.h"
#include "tests/doubles/fake_relation.h"
#include "tests/engine/base/expect_error.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;

// A predicate over a relation of four rows whose argument is no column:
// the filter refuses it after the call reached it.
void FilterFourRows() {
  const engine::Context context;
  engine::ExpressionList operands;
  operands.push_back(engine::ArgumentExpr(0));
  operands.push_back(engine::ArgumentExpr(0));
  const engine::CompositeExpr equals(7, std::move(operands));
  qor::zo::TriboolBitmap result(0);
  equals.Filter(context, std::make_shared<FakeRelation>(4), engine::ArgumentColumns{}, nullptr, &result);
}

TEST(LayerInstalls, CompositeFilterIsInstalledAndItsAbsenceIsNamed) {
  EXPECT_EQ(Catch(FilterFourRows).text.find("not installed"), std::string::npos);
  engine::SetCompositeFilter(nullptr);
  const CaughtError missing = Catch(FilterFourRows);
  engine::filter::InstallCompositeFilter();
  EXPECT_EQ(missing.code, kBadStream);
  EXPECT_EQ(missing.text, "the composite filter is not installed.@qor::zo::engine::CompositeExpr::Filter");
}

TEST(LayerInstalls, ViewPlanTreesAreInstalledAndTheirAbsenceIsNamed) {
  const engine::ViewDefinition view(engine::ViewDefinition::String("v"), engine::PlanTree());
  EXPECT_EQ(view.GetText(), "v");

  qor::zo::MemoryStream stream;
  qor::zo::serialization::Save(engine::ViewDefinition::String("v"), &stream);
  stream.seek(0);
  engine::SetPlanTreeAccess(nullptr);
  const CaughtError missing = Catch([&] { engine::ViewDefinition::Load(&stream); });
  const CaughtError making =
      Catch([] { engine::ViewDefinition(engine::ViewDefinition::String("v"), engine::PlanTree()); });
  engine::InstallPlanTreeAccess();
  EXPECT_EQ(missing.code, kBadStream);
  EXPECT_EQ(missing.text.rfind("the plan tree access is not installed.@", 0), 0u) << missing.text;
  EXPECT_EQ(making.code, kBadStream);
  EXPECT_EQ(making.text, "the plan tree access is not installed.");
}

}  // namespace
}  // namespace tv_test
