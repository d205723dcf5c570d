#include <gtest/gtest.h>

#include <string>

#include "engine/storage/table_definition.h"
#include "support/allocator/heap.h"
#include "tests/engine/storage/definition_test_util.h"

namespace {

using namespace tv_test;
using qor::zo::engine::TableDefinition;

Bytes ColumnBytes(const std::string& name, const std::string& org, int type) {
  Bytes b;
  Text(b, name);
  Text(b, org);
  I32(b, type);
  I32(b, 0);
  I32(b, -1);
  b.insert(b.end(), {0, 0});
  b.insert(b.end(), 32, 0);
  return b;
}

TEST(DefinitionForm, EmptyTableNamedTIs35Bytes) {
  MemoryStream s;
  Definition(String("t"), String(), ColumnDefinitions()).Save(&s);
  Bytes expected{1, 0, 0, 0, 0, 0, 0, 0, 't'};
  expected.insert(expected.end(), 8, 0);  // empty org name
  expected.insert(expected.end(), {0, 0});  // style, kind
  expected.insert(expected.end(), 16, 0);  // no columns, no keys
  EXPECT_EQ(Content(s), expected);
  EXPECT_EQ(Content(s).size(), 35u);
}

Bytes TableBytes() {
  Bytes b;
  Text(b, "tab");
  Text(b, "org");
  b.push_back(1);  // style all
  b.push_back(0);  // kind table
  U64(b, 2);
  const Bytes a = ColumnBytes("a", "x", 1);
  const Bytes c = ColumnBytes("b", "", 6);
  b.insert(b.end(), a.begin(), a.end());
  b.insert(b.end(), c.begin(), c.end());
  U64(b, 1);
  U64(b, 1);
  Text(b, "a");
  Text(b, "t");
  Text(b, "k");
  Text(b, "3rd");
  b.push_back(1);
  return b;
}

Definition TableValue() {
  return Definition(String("tab"), String("org"), ColumnDefinitions{Column("a", "x", 1), Column("b", "", 6)},
                    CompoundKeys{Key({"a"}, true)}, 1);
}

TEST(DefinitionForm, TableLayoutAndRoundTrip) {
  MemoryStream s;
  TableValue().Save(&s);
  EXPECT_EQ(Content(s), TableBytes());

  s.seek(0);
  const Definition loaded = Definition::Load(&s);
  EXPECT_EQ(s.tell(), s.size());
  EXPECT_EQ(loaded, TableValue());
  EXPECT_EQ(loaded.GetDistStyle(), 1);
  EXPECT_EQ(loaded.GetTableType(), 0);
  EXPECT_EQ(loaded[0].GetOrgName(), "x");
  EXPECT_EQ(loaded.GetCompoundKeys()[0].third, "3rd");
}

TEST(DefinitionForm, EmptyTableDefinitionIs16ZeroBytes) {
  MemoryStream s;
  TableDefinition().Save(&s);
  EXPECT_EQ(Content(s), Bytes(16, 0));
  s.seek(0);
  const auto loaded = TableDefinition::Load(&s);
  EXPECT_EQ(loaded->GetNumColumns(), 0);
  EXPECT_TRUE(loaded->GetCompoundKeys().empty());
}

TEST(DefinitionForm, LoadedDefinitionLivesOnTheStreamHeap) {
  MemoryStream writer;
  TableValue().Save(&writer);
  void* raw = qor::heap::Create(0, 0, 0);
  {
    MemoryStream reader(*writer.GetBuffer());
    reader.SetHeap(std::shared_ptr<void>(raw, [](void* h) { qor::heap::Destroy(h); }));
    const Definition loaded = Definition::Load(&reader);
    EXPECT_EQ(loaded.GetName().get_allocator().heap(), raw);
    EXPECT_EQ(loaded.GetCompoundKeys().get_allocator().heap(), raw);
    EXPECT_EQ(loaded[1].GetName().get_allocator().heap(), raw);
  }
}

TEST(DefinitionForm, TruncatedStreamsAreRefused) {
  ExpectEveryPrefixRefused(TableBytes(), [](MemoryStream* s) { Definition::Load(s); });
}

TEST(DefinitionForm, ForgedStreamsAreRefused) {
  const std::size_t style_at = 11 + 11;
  const std::size_t kind_at = style_at + 1;
  const std::size_t columns_at = kind_at + 1;
  const std::size_t keys_at = columns_at + 8 + (62 + 2) + (62 + 1);
  struct Case {
    const char* what;
    std::size_t offset;
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {"kind 2", kind_at, {2},
       "invalid definition kind.@qor::zo::engine::BaseDefinition::Load@qor::zo::engine::Definition::Load"},
      {"kind -1", kind_at, {0xFF},
       "invalid definition kind.@qor::zo::engine::BaseDefinition::Load@qor::zo::engine::Definition::Load"},
      {"65,536 columns", columns_at, {0, 0, 1, 0, 0, 0, 0, 0},
       "column count exceeds 65535.@qor::zo::serialization::Load@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
       "@qor::zo::engine::Definition::Load"},
      {"more columns than bytes", columns_at, {3, 0, 0, 0, 0, 0, 0, 0},
       "element count exceeds the stream.@qor::zo::serialization::Load@qor::zo::engine::TableDefinition::Load"
       "@qor::zo::engine::BaseDefinition::Load@qor::zo::engine::Definition::Load"},
      {"more keys than bytes", keys_at, {2, 0, 0, 0, 0, 0, 0, 0},
       "element count exceeds the stream.@qor::zo::serialization::Load@qor::zo::engine::TableDefinition::Load"
       "@qor::zo::engine::BaseDefinition::Load@qor::zo::engine::Definition::Load"},
      {"name length beyond the stream", 0, {0, 0, 0, 0, 0, 0, 0, 1},
       "string length exceeds the stream.@qor::zo::serialization::Load@qor::zo::engine::Definition::Load"},
  };
  for (const Case& c : cases) {
    Bytes b = TableBytes();
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.offset));
    MemoryStream s = Over(b);
    const auto e = Catch([&] { Definition::Load(&s); });
    EXPECT_EQ(e.code, kBadStream) << c.what;
    EXPECT_EQ(e.text, c.text) << c.what;
  }
  // The style byte is carried as it stands.
  Bytes styled = TableBytes();
  styled[style_at] = 0x7F;
  MemoryStream s = Over(styled);
  EXPECT_EQ(Definition::Load(&s).GetDistStyle(), 0x7F);
}

TEST(DefinitionForm, SaveErrors) {
  const auto null_stream = Catch([] { TableValue().Save(nullptr); });
  EXPECT_EQ(null_stream.code, kBadStream);
  EXPECT_EQ(null_stream.text, "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save");

  Definition moved_from = TableValue();
  const Definition taken(std::move(moved_from));
  MemoryStream s;
  const auto e = Catch([&] { moved_from.Save(&s); });
  EXPECT_EQ(e.code, kStdError);
  EXPECT_EQ(e.text, "saved ptr is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save");
  Bytes written(16, 0);  // both names and the style went out first
  written.push_back(1);
  EXPECT_EQ(Content(s), written);

  const auto load = Catch([] { Definition::Load(nullptr); });
  EXPECT_EQ(load.code, kBadStream);
  EXPECT_EQ(load.text, "stream is null.@qor::zo::serialization::Load@qor::zo::engine::Definition::Load");
}

}  // namespace
