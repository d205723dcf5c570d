#include <gtest/gtest.h>

#include <string>

#include "engine/storage/table_definition.h"
#include "support/allocator/heap.h"
#include "tests/engine/storage/definition_test_util.h"

namespace {

using namespace tv_test;
using qor::zo::engine::BaseDefinition;
using qor::zo::engine::ConcatDefinitions;
using qor::zo::engine::TableDefinition;

constexpr char kTableTrail[] = "@qor::zo::engine::TableDefinition::";
constexpr char kDefTrail[] = "@qor::zo::engine::Definition::";

std::string Trail(const char* table_op, const char* def_op) {
  return std::string(kTableTrail) + table_op + kDefTrail + def_op;
}

Definition AbaDefinition() {
  return Definition(String("t"), String("ot"), Aba(), CompoundKeys{Key({"a", "b"}, true)}, 1);
}

TEST(DefinitionLookup, IdsByNameAndOrgName) {
  const Definition d = AbaDefinition();
  struct Case {
    const char* what;
    std::function<std::uint16_t()> call;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"first a", [&] { return d.GetColumnID(String("a")); }, 0},
      {"b", [&] { return d.GetColumnID(String("b")); }, 1},
      {"a with org z", [&] { return d.GetColumnID(String("a"), String("z")); }, 2},
      {"a with org x", [&] { return d.GetColumnID(String("a"), String("x")); }, 0},
      {"org y", [&] { return d.GetColumnIDOrg(String("y")); }, 1},
      {"org z", [&] { return d.GetColumnIDOrg(String("z")); }, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.id) << c.what;

  EXPECT_EQ(d.find(String("a")) - d.begin(), 0);
  EXPECT_EQ(d.find(String("a"), String("z")) - d.begin(), 2);
  EXPECT_EQ(d.findOrg(String("y")) - d.begin(), 1);
  EXPECT_EQ(d.find(String("b"), String("x")), d.end());
  EXPECT_EQ(d.find(String("A")), d.end());
  EXPECT_EQ(d.findOrg(String("a")), d.end());
  EXPECT_EQ(d.end() - d.begin(), 3);
  EXPECT_EQ(d[2].GetOrgName(), "z");
  EXPECT_EQ(&d.GetColumnDefinition(1), &*(d.begin() + 1));
}

TEST(DefinitionLookup, MissingColumnsFailWith80005003) {
  const Definition d = AbaDefinition();
  const Definition single(String("t"), String(), ColumnDefinitions{Column("a")});
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string text;
  };
  const Case cases[] = {
      {"name differs in case", [&] { single.GetColumnID(String("A")); },
       "column named A was not found" + Trail("GetColumnID", "GetColumnID")},
      {"qualified name", [&] { single.GetColumnID(String("t.a")); },
       "column named t.a was not found" + Trail("GetColumnID", "GetColumnID")},
      {"name with the wrong org name", [&] { d.GetColumnID(String("a"), String("y")); },
       "column named a org named y was not found" + Trail("GetColumnID", "GetColumnID")},
      {"org name", [&] { d.GetColumnIDOrg(String("w")); },
       "org named w was not found" + Trail("GetColumnIDOrg", "GetColumnIDOrg")},
      {"id equal to the count", [&] { d.GetColumnDefinition(3); },
       "column not found" + Trail("GetColumnDefinition", "GetColumnDefinition")},
      {"operator[]", [&] { d[3]; },
       "column not found" + Trail("GetColumnDefinition", "GetColumnDefinition") + kDefTrail + "operator[]"},
  };
  for (const Case& c : cases) {
    const auto e = Catch(c.call);
    EXPECT_EQ(e.code, kNotFound) << c.what;
    EXPECT_EQ(e.text, c.text) << c.what;
  }
  EXPECT_EQ(d.GetColumnDefinition(2).GetOrgName(), "z");
}

TEST(Definition, DefaultIsAnEmptyTable) {
  const Definition d;
  EXPECT_EQ(d.GetNumColumns(), 0);
  EXPECT_EQ(d.GetTableType(), 0);
  EXPECT_EQ(d.GetDistStyle(), 0);
  EXPECT_TRUE(d.GetCompoundKeys().empty());
  EXPECT_TRUE(d.GetName().empty());
  EXPECT_EQ(d.GetName().get_allocator().heap(), qor::heap::SingletonHeap());
  EXPECT_EQ(d.begin(), d.end());
  EXPECT_EQ(d.find(String("a")), d.end());
  EXPECT_EQ(d.findOrg(String()), d.end());
  EXPECT_EQ(Catch([&] { d.GetColumnID(String()); }).code, kNotFound);
  const auto e = Catch([&] { d.GetPlanTree(); });
  EXPECT_EQ(e.code, static_cast<int>(0x80003704u));
  EXPECT_EQ(e.text, "table definition can not call GetPlanTree()" + Trail("GetPlanTree", "GetPlanTree"));
}

TEST(Definition, ConstructorsSetStyleAndKeys) {
  const CompoundKeys keys{Key({"a"}, false)};
  const Definition all(String("n"), String("o"), Aba(), keys, 1);
  const Definition styled(String("n"), String("o"), Aba(), 1);
  const Definition keyed(String("n"), String("o"), Aba(), keys);
  const Definition plain(String("n"), String("o"), Aba());
  EXPECT_EQ(all.GetDistStyle(), 1);
  EXPECT_EQ(all.GetCompoundKeys().size(), 1u);
  EXPECT_EQ(styled.GetDistStyle(), 1);
  EXPECT_TRUE(styled.GetCompoundKeys().empty());
  EXPECT_EQ(keyed.GetDistStyle(), 0);
  EXPECT_EQ(keyed.GetCompoundKeys(), keys);
  EXPECT_EQ(plain.GetDistStyle(), 0);
  EXPECT_EQ(plain.GetNumColumns(), 3);
  EXPECT_EQ(plain.GetName(), "n");
  EXPECT_EQ(plain.GetOrgName(), "o");

  const auto e = Catch([] { Definition(String("n"), String("o"), std::unique_ptr<BaseDefinition>()); });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text, "definition_ is null.@qor::zo::engine::Definition::Definition");
}

TEST(Definition, MoreThan65535ColumnsAreRefused) {
  const Definition wide(String(), String(), ColumnDefinitions(65535, Column("c")));
  EXPECT_EQ(wide.GetNumColumns(), 65535);
  const auto e = Catch([&] { ConcatDefinitions(wide, Definition(String(), String(), Aba()), {}); });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text, "too many columns.");
}

TEST(Definition, EqualityIgnoresStyleAndKeyStrings) {
  CompoundKey renamed = Key({"a", "b"}, true, "other");
  renamed.third = "x";
  struct Case {
    const char* what;
    Definition other;
    bool equal;
  };
  const Case cases[] = {
      {"same", AbaDefinition(), true},
      {"style",
       Definition(String("t"), String("ot"), Aba(), CompoundKeys{Key({"a", "b"}, true)}, Definition::kDistEven), true},
      {"key strings", Definition(String("t"), String("ot"), Aba(), CompoundKeys{renamed}, 1), true},
      {"name", Definition(String("u"), String("ot"), Aba(), CompoundKeys{Key({"a", "b"}, true)}, 1), false},
      {"org name", Definition(String("t"), String("o"), Aba(), CompoundKeys{Key({"a", "b"}, true)}, 1), false},
      {"key flag", Definition(String("t"), String("ot"), Aba(), CompoundKeys{Key({"a", "b"}, false)}, 1), false},
      {"no keys", Definition(String("t"), String("ot"), Aba(), 1), false},
      {"extra key",
       Definition(String("t"), String("ot"), Aba(), CompoundKeys{Key({"a", "b"}, true), Key({"a"}, true)}, 1), false},
      {"fewer columns",
       Definition(String("t"), String("ot"), ColumnDefinitions{Column("a", "x"), Column("b", "y")},
                  CompoundKeys{Key({"a", "b"}, true)}, 1),
       false},
      {"a column type",
       Definition(String("t"), String("ot"), ColumnDefinitions{Column("a", "x"), Column("b", "y"), Column("a", "z", 3)},
                  CompoundKeys{Key({"a", "b"}, true)}, 1),
       false},
      {"column org names only",
       Definition(String("t"), String("ot"), ColumnDefinitions{Column("a"), Column("b"), Column("a", "", 2)},
                  CompoundKeys{Key({"a", "b"}, true)}, 1),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbaDefinition() == c.other, c.equal) << c.what;
    EXPECT_EQ(AbaDefinition() != c.other, !c.equal) << c.what;
  }
}

TEST(Definition, CopyMoveAssignAndSwap) {
  Definition source = AbaDefinition();
  const Definition copy(source);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.GetDistStyle(), 1);
  EXPECT_NE(&copy.GetColumnDefinition(0), &source.GetColumnDefinition(0));

  Definition moved(std::move(source));
  EXPECT_EQ(moved, copy);
  source = copy;  // a moved-from definition can be assigned to
  EXPECT_EQ(source, copy);
  EXPECT_EQ(source.GetDistStyle(), 1);

  Definition other(String("o"), String(), ColumnDefinitions{Column("q")});
  other.swap(moved);
  EXPECT_EQ(other, copy);
  EXPECT_EQ(other.GetDistStyle(), 1);
  EXPECT_EQ(moved.GetName(), "o");
  EXPECT_EQ(moved.GetDistStyle(), 0);

  other.swap(other);
  EXPECT_EQ(other, copy);
  const Definition& self = other;
  other = self;
  EXPECT_EQ(other, copy);
  EXPECT_EQ(other.GetDistStyle(), 1);

  other = Definition();
  EXPECT_EQ(other.GetNumColumns(), 0);
}

TEST(Definition, ChainedSettersChangeTheSameDefinition) {
  Definition d;
  d.SetName(String("n")).SetOrgName(String("o")).SetDistStyle(1);
  EXPECT_EQ(d.GetName(), "n");
  EXPECT_EQ(d.GetOrgName(), "o");
  EXPECT_EQ(d.GetDistStyle(), 1);
}

TEST(ConcatDefinitions, AllColumnsAndKeysInOrder) {
  void* heap = qor::heap::Create(0, 0, 0);
  {
    const qor::allocator<char> alloc(heap);
    const Definition d = AbaDefinition();
    const Definition twice = ConcatDefinitions(d, d, alloc);
    EXPECT_EQ(twice.GetNumColumns(), 6);
    EXPECT_EQ(twice.GetCompoundKeys().size(), 2u);
    EXPECT_TRUE(twice.GetName().empty());
    EXPECT_TRUE(twice.GetOrgName().empty());
    EXPECT_EQ(twice.GetDistStyle(), 0);
    EXPECT_EQ(twice.GetTableType(), 0);
    for (std::uint16_t i = 0; i < 6; ++i) EXPECT_EQ(twice[i], d[i % 3]) << i;
    EXPECT_EQ(twice.GetColumnIDOrg(String("z")), 2);
    EXPECT_EQ(twice.begin()->GetName().get_allocator().heap(), d.begin()->GetName().get_allocator().heap());

    const Definition other(String("u"), String(), ColumnDefinitions{Column("q")}, CompoundKeys{Key({"q"}, false)});
    const qor::vector<Definition> list{other, d};
    const Definition from_list = ConcatDefinitions(list, alloc);
    const Definition first_and_list = ConcatDefinitions(d, list, alloc);
    const char* list_names[] = {"q", "a", "b", "a"};
    ASSERT_EQ(from_list.GetNumColumns(), 4);
    for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(from_list[i].GetName(), list_names[i]);
    EXPECT_EQ(from_list.GetCompoundKeys(), (CompoundKeys{Key({"q"}, false), Key({"a", "b"}, true)}));
    const char* all_names[] = {"a", "b", "a", "q", "a", "b", "a"};
    ASSERT_EQ(first_and_list.GetNumColumns(), 7);
    for (std::uint16_t i = 0; i < 7; ++i) EXPECT_EQ(first_and_list[i].GetName(), all_names[i]);
    EXPECT_EQ(first_and_list.GetCompoundKeys().size(), 3u);

    const Definition none = ConcatDefinitions(qor::vector<Definition>(), alloc);
    EXPECT_EQ(none.GetNumColumns(), 0);
    EXPECT_TRUE(none.GetCompoundKeys().empty());
    EXPECT_EQ(none.GetCompoundKeys().get_allocator().heap(), heap);
  }
  qor::heap::Destroy(heap);
}

TEST(Definition, RestrictingConstructorPicksColumnsByPosition) {
  const Definition d = AbaDefinition();
  const Definition picked(d, qor::vector<std::uint16_t>{2, 0, 2}, qor::allocator<char>());
  ASSERT_EQ(picked.GetNumColumns(), 3);
  EXPECT_EQ(picked[0].GetOrgName(), "z");
  EXPECT_EQ(picked[1].GetOrgName(), "x");
  EXPECT_EQ(picked[2].GetOrgName(), "z");
  EXPECT_EQ(picked.GetName(), "t");
  EXPECT_EQ(picked.GetOrgName(), "ot");
  EXPECT_EQ(picked.GetDistStyle(), 1);
  EXPECT_EQ(picked.GetCompoundKeys(), d.GetCompoundKeys());

  const auto e = Catch([&] { Definition(d, qor::vector<std::uint16_t>{0, 3}, qor::allocator<char>()); });
  EXPECT_EQ(e.code, kNotFound);
  EXPECT_EQ(e.text, "column not found" + Trail("GetColumnDefinition", "GetColumnDefinition"));
}

TEST(TableDefinition, CloneIsIndependent) {
  auto source = std::make_unique<TableDefinition>(Aba(), CompoundKeys{Key({"a"}, true)});
  const std::unique_ptr<BaseDefinition> clone = source->Clone();
  EXPECT_EQ(*clone, *source);
  source.reset();
  EXPECT_EQ(clone->GetNumColumns(), 3);
  EXPECT_EQ(clone->GetColumnDefinition(2).GetOrgName(), "z");
  EXPECT_EQ(clone->GetCompoundKeys()[0].third, "3rd");
  EXPECT_EQ(clone->GetTableType(), 0);
}

}  // namespace
