/*
 * Checks column definitions and compound keys: what the constructors fill in, which fields
 * equality looks at, which heap the strings live on, and the exact bytes of the saved form. Full
 * and Key build the sample objects, while FullBytes and KeyBytes spell out by hand the streams
 * they must produce. Those bytes serve three times: compared with what Save writes, cut short at
 * every length, and patched with bad values to see Load refuse them. Equality skips some fields,
 * so tests that must cover those read them separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/allocator/heap.h"
#include "tests/engine/storage/definition_test_util.h"

namespace {

using namespace tv_test;
using qor::zo::engine::ColumnDefinitionBuilder;
namespace ser = qor::zo::serialization;

// The sample that most tests compare with. FullBytes, the offsets into it and the table of unequal
// cases repeat these values, so a change here has to be made there too.
ColumnDefinition Full() {
  return ColumnDefinition(String("name"), String("org"), 3, 10, 2, true, false, String("e1"), String("e2"),
                          String("tab"), ColumnDefinition::Names{String("k1"), String("k2")});
}

// Covers neither the two extra texts nor the list of key names; tests that care about those add a
// comparison with ==, which does look at them.
void ExpectFields(const ColumnDefinition& c, const char* name, const char* org, int type, int precision,
                  int scale, bool not_null, bool unique, const char* table) {
  EXPECT_EQ(c.GetName(), name);
  EXPECT_EQ(c.GetOrgName(), org);
  EXPECT_EQ(c.GetDataType(), type);
  EXPECT_EQ(c.Precision(), precision);
  EXPECT_EQ(c.Scale(), scale);
  EXPECT_EQ(c.HasNotNull(), not_null);
  EXPECT_EQ(c.HasUnique(), unique);
  EXPECT_EQ(c.GetTableName(), table);
}

// Precision 0, scale -1 and both flags false stand in for whatever a shorter constructor leaves
// out; missing texts are empty.
TEST(ColumnDefinition, ConstructorsFillTheOtherFieldsWithDefaults) {
  const String n("n"), o("o"), t("t"), e("e");
  ExpectFields(ColumnDefinition(n, o, 4, 5, 6, true, true, e, e, t), "n", "o", 4, 5, 6, true, true, "t");
  ExpectFields(ColumnDefinition(n, 4, 5, 6, true, false, e, e), "n", "", 4, 5, 6, true, false, "");
  ExpectFields(ColumnDefinition(n, o, 4, t), "n", "o", 4, 0, -1, false, false, "t");
  ExpectFields(ColumnDefinition(n, 4, t), "n", "", 4, 0, -1, false, false, "t");
  ExpectFields(ColumnDefinition(n, o, 4), "n", "o", 4, 0, -1, false, false, "");
  ExpectFields(ColumnDefinition(n, 7), "n", "", 7, 0, -1, false, false, "");
  // The ten-argument form has an empty name list: unequal to a form with names.
  const ColumnDefinition ten(n, o, 4, 5, 6, true, true, e, e, t);
  EXPECT_EQ(ten, ColumnDefinition(n, o, 4, 5, 6, true, true, e, e, t, ColumnDefinition::Names()));
  EXPECT_NE(ten, ColumnDefinition(n, o, 4, 5, 6, true, true, e, e, t, ColumnDefinition::Names{String("k")}));
}

TEST(ColumnDefinition, FlagReplacingCopyKeepsEveryOtherField) {
  const ColumnDefinition c(Full(), false, true);
  ExpectFields(c, "name", "org", 3, 10, 2, false, true, "tab");
  // The org and table names "x" and "y" differ from the copy on purpose: equality ignores both,
  // and ExpectFields has already checked them.
  EXPECT_EQ(c, ColumnDefinition(String("name"), String("x"), 3, 10, 2, false, true, String("e1"), String("e2"),
                                String("y"), ColumnDefinition::Names{String("k1"), String("k2")}));
}

TEST(ColumnDefinitionBuilder, DefaultsAndChainedSetters) {
  const ColumnDefinition d = ColumnDefinitionBuilder().Build();
  ExpectFields(d, "", "", 0, 0, -1, false, false, "");
  // A default build equals a column with an empty name and data type 0.
  EXPECT_EQ(d, ColumnDefinition(String(), 0, String()));

  const ColumnDefinition::Names keys{String("k1"), String("k2")};
  const ColumnDefinition b =
      ColumnDefinitionBuilder().DataType(6).NotNull(true).Unique(true).Precision(9).Scale(3).CompoundKeys(keys).Build();
  ExpectFields(b, "", "", 6, 9, 3, true, true, "");
  EXPECT_EQ(b, ColumnDefinition(String(), String(), 6, 9, 3, true, true, String(), String(), String(), keys));
}

// Each case but the first changes one field of Full, so a failure names the field that equality
// wrongly ignores or wrongly compares.
TEST(ColumnDefinition, EqualityIgnoresOrgNameAndTableNameOnly) {
  using Names = ColumnDefinition::Names;
  struct Case {
    const char* what;
    ColumnDefinition other;
    bool equal;
  };
  const Names keys{String("k1"), String("k2")};
  // Takes all eleven fields in constructor order, so that a row can vary any one of them.
  auto make = [&](const char* name, const char* org, int type, int p, int s, bool nn, bool u, const char* e1,
                  const char* e2, const char* table, const Names& names) {
    return ColumnDefinition(String(name), String(org), type, p, s, nn, u, String(e1), String(e2), String(table),
                            names);
  };
  const Case cases[] = {
      {"same", make("name", "org", 3, 10, 2, true, false, "e1", "e2", "tab", keys), true},
      {"org name", make("name", "other", 3, 10, 2, true, false, "e1", "e2", "tab", keys), true},
      {"table name", make("name", "org", 3, 10, 2, true, false, "e1", "e2", "other", keys), true},
      {"name", make("Name", "org", 3, 10, 2, true, false, "e1", "e2", "tab", keys), false},
      {"data type", make("name", "org", 4, 10, 2, true, false, "e1", "e2", "tab", keys), false},
      {"precision", make("name", "org", 3, 11, 2, true, false, "e1", "e2", "tab", keys), false},
      {"scale", make("name", "org", 3, 10, -1, true, false, "e1", "e2", "tab", keys), false},
      {"not null", make("name", "org", 3, 10, 2, false, false, "e1", "e2", "tab", keys), false},
      {"unique", make("name", "org", 3, 10, 2, true, true, "e1", "e2", "tab", keys), false},
      {"extra text 1", make("name", "org", 3, 10, 2, true, false, "", "e2", "tab", keys), false},
      {"extra text 2", make("name", "org", 3, 10, 2, true, false, "e1", "e2 ", "tab", keys), false},
      {"key order", make("name", "org", 3, 10, 2, true, false, "e1", "e2", "tab", Names{String("k2"), String("k1")}),
       false},
      {"fewer keys", make("name", "org", 3, 10, 2, true, false, "e1", "e2", "tab", Names{String("k1")}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Full() == c.other, c.equal) << c.what;
    // Tested apart from == so that the two operators cannot drift apart.
    EXPECT_EQ(Full() != c.other, !c.equal) << c.what;
  }
}

TEST(ColumnDefinition, MoveEmptiesTheSourceAndSelfAssignmentChangesNothing) {
  ColumnDefinition source = Full();
  ColumnDefinition moved(std::move(source));
  EXPECT_EQ(moved, Full());
  // Only the texts and the name list are emptied; type, precision, scale and flags keep their
  // values in the source.
  EXPECT_EQ(source, ColumnDefinition(String(), String(), 3, 10, 2, true, false, String(), String(), String(),
                                     ColumnDefinition::Names()));
  // Equality does not look at the org and table names, so their emptiness has to be checked by
  // hand.
  EXPECT_TRUE(source.GetOrgName().empty());
  EXPECT_TRUE(source.GetTableName().empty());

  ColumnDefinition target(String("x"), 0);
  target = std::move(moved);
  EXPECT_EQ(target, Full());
  EXPECT_TRUE(moved.GetName().empty());

  const ColumnDefinition& same = target;
  target = same;
  EXPECT_EQ(target, Full());
  // Again a field that the comparison above would not notice.
  EXPECT_EQ(target.GetOrgName(), "org");
}

TEST(ColumnDefinition, CopyAssignmentAdoptsTheSourceHeaps) {
  // Strings and definitions using this heap sit in the inner scope, so they are gone before it is
  // destroyed.
  void* heap = qor::heap::Create(0, 0, 0);
  {
    // Long enough to need an allocation, so the name really occupies memory of the private heap.
    const String long_name("a column name long enough to leave the inline buffer", qor::allocator<char>(heap));
    const ColumnDefinition source(long_name, 1);
    ColumnDefinition target(String("t"), String("o"), 2);
    target = source;
    // Copy assignment takes the heap over together with the text. The org name of the source was
    // never given the private heap, so that field ends up on the singleton heap.
    EXPECT_EQ(target.GetName().get_allocator().heap(), heap);
    EXPECT_EQ(target.GetOrgName().get_allocator().heap(), qor::heap::SingletonHeap());
    EXPECT_EQ(target, source);
    // Copy construction keeps the heap of the source in the same way.
    const ColumnDefinition copy(source);
    EXPECT_EQ(copy.GetName().get_allocator().heap(), heap);
  }
  qor::heap::Destroy(heap);
}

TEST(ColumnDefinitionForm, EmptyDefinitionIs62Bytes) {
  MemoryStream s;
  ColumnDefinitionBuilder().Build().Save(&s);
  // Two empty texts, each just an 8-byte length of 0.
  Bytes expected(16, 0);
  I32(expected, 0);
  I32(expected, 0);
  I32(expected, -1);
  // The not-null and unique flags, one byte each.
  expected.insert(expected.end(), {0, 0});
  // Four more 8-byte zeros: the lengths of the two extra texts and the table name, then the key
  // count. In all 16 + 12 + 2 + 32 = 62.
  expected.insert(expected.end(), 32, 0);
  EXPECT_EQ(Content(s), expected);
  EXPECT_EQ(Content(s).size(), 62u);
}

// The saved form of Full written out by hand: a text is an 8-byte length followed by its
// characters, numbers are 4 bytes, flags 1 byte, and the key names follow their 8-byte count. The
// total is 96 bytes.
Bytes FullBytes() {
  Bytes b;
  Text(b, "name");
  Text(b, "org");
  I32(b, 3);
  I32(b, 10);
  I32(b, 2);
  b.insert(b.end(), {1, 0});
  Text(b, "e1");
  Text(b, "e2");
  Text(b, "tab");
  U64(b, 2);
  Text(b, "k1");
  Text(b, "k2");
  return b;
}

TEST(ColumnDefinitionForm, FieldsInOrderAndRoundTrip) {
  MemoryStream s;
  Full().Save(&s);
  EXPECT_EQ(Content(s), FullBytes());

  s.seek(0);
  const ColumnDefinition loaded = ser::Load<ColumnDefinition>(&s);
  EXPECT_EQ(loaded, Full());
  // Needed besides the comparison, which would accept a wrong org or table name.
  ExpectFields(loaded, "name", "org", 3, 10, 2, true, false, "tab");
  // Load must stop exactly at the end, so that whatever is saved next can be read from there.
  EXPECT_EQ(s.tell(), s.size());
}

// Mixes texts longer and shorter than the inline buffer, which take different storage paths when
// loaded.
TEST(ColumnDefinitionForm, LongAndShortTextsRoundTrip) {
  const String long_text("sixteen or more bytes of text");
  const ColumnDefinition c(long_text, String("o"), 0, 0, -1, false, false, long_text, String("x"), String("t"));
  MemoryStream s;
  c.Save(&s);
  s.seek(0);
  const ColumnDefinition loaded = ColumnDefinition::Load(&s);
  EXPECT_EQ(loaded, c);
  EXPECT_EQ(loaded.GetName(), long_text);
  EXPECT_EQ(loaded.GetOrgName(), "o");
}

TEST(ColumnDefinitionForm, TruncatedStreamsAreRefused) {
  ExpectEveryPrefixRefused(FullBytes(), [](MemoryStream* s) { ColumnDefinition::Load(s); });
}

TEST(ColumnDefinitionForm, ForgedStreamsAreRefused) {
  struct Case {
    const char* what;
    std::size_t offset;  // where the forged bytes go in FullBytes()
    Bytes bytes;
    int code;
    const char* message;
  };
  // Offset 23: "name" takes 8 + 4 bytes and "org" 8 + 3.
  const std::size_t type_at = 8 + 4 + 8 + 3;
  // Offset 35, past three 4-byte numbers.
  const std::size_t flags_at = type_at + 12;
  // Offset 68: two flag bytes, then "e1" and "e2" with 10 bytes each and "tab" with 11.
  const std::size_t count_at = flags_at + 2 + 10 + 10 + 11;
  // A key count of 3 fails because each name needs at least its 8-byte length: 24 bytes, where
  // only 20 follow. The largest possible count fails earlier, in the vector itself, and so arrives
  // with kStdError and the vector's own message.
  const Case cases[] = {
      {"data type 8", type_at, {8, 0, 0, 0}, kBadStream, "invalid column data type."},
      {"data type -1", type_at, {0xFF, 0xFF, 0xFF, 0xFF}, kBadStream, "invalid column data type."},
      {"not-null byte 2", flags_at, {2}, kBadStream, "invalid bool value."},
      {"unique byte 0x80", flags_at + 1, {0x80}, kBadStream, "invalid bool value."},
      {"name length beyond the stream", 0, {0xFF, 0, 0, 0, 0, 0, 0, 0}, kBadStream,
       "string length exceeds the stream."},
      {"key count beyond the stream", count_at, {3, 0, 0, 0, 0, 0, 0, 0}, kBadStream,
       "element count exceeds the stream."},
      {"huge key count", count_at, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kStdError,
       "vector<T> too long"},
  };
  for (const Case& c : cases) {
    Bytes b = FullBytes();
    // Overwrites in place, so the stream keeps its length and only the patched field is wrong.
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.offset));
    MemoryStream s = Over(b);
    const auto e = Catch([&] { ColumnDefinition::Load(&s); });
    EXPECT_EQ(e.code, c.code) << c.what;
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the message.
    EXPECT_EQ(e.text.rfind(c.message, 0), 0u) << c.what << ": " << e.text;
    EXPECT_NE(e.text.find("@qor::zo::engine::ColumnDefinition::Load"), std::string::npos) << c.what;
  }
}

TEST(ColumnDefinitionForm, NullStream) {
  const auto save = Catch([] { Full().Save(nullptr); });
  EXPECT_EQ(save.code, kBadStream);
  // Each function that the error passes through adds its name after an @, innermost first. Save
  // meets the null stream in the helper that it calls, while Load reports it directly.
  EXPECT_EQ(save.text, "stream is null.@qor::zo::serialization::Save@qor::zo::engine::ColumnDefinition::Save");
  const auto load = Catch([] { ColumnDefinition::Load(nullptr); });
  EXPECT_EQ(load.code, kBadStream);
  EXPECT_EQ(load.text, "stream is null.@qor::zo::engine::ColumnDefinition::Load");
}

// Compound keys.

TEST(CompoundKey, EqualityComparesColumnNamesAndFlagOnly) {
  // Column names, their order and the flag decide equality; the three other strings do not.
  struct Case {
    const char* what;
    CompoundKey other;
    bool equal;
  };
  const CompoundKey base = Key({"a", "b"}, true);
  CompoundKey other_strings = Key({"a", "b"}, true, "u");
  other_strings.name = "other";
  other_strings.third = "";
  const Case cases[] = {
      {"same", Key({"a", "b"}, true), true},
      {"other table name, name and third string", other_strings, true},
      {"names in another order", Key({"b", "a"}, true), false},
      {"one name fewer", Key({"a"}, true), false},
      {"flag", Key({"a", "b"}, false), false},
      {"name differs in case", Key({"a", "B"}, true), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base == c.other, c.equal) << c.what;
    EXPECT_EQ(base != c.other, !c.equal) << c.what;
  }
}

TEST(CompoundKeyForm, DefaultKeyIs33ZeroBytes) {
  MemoryStream s;
  ser::Save(CompoundKey(), &s);
  // An 8-byte count, three empty texts of 8 bytes each and one flag byte: 8 + 24 + 1 = 33.
  EXPECT_EQ(Content(s), Bytes(33, 0));
}

// The test with forged streams relies on this order: the count of column names comes first and the
// flag is the last byte.
Bytes KeyBytes() {
  Bytes b;
  U64(b, 2);
  Text(b, "a");
  Text(b, "bc");
  Text(b, "t");
  Text(b, "k");
  Text(b, "3rd");
  b.push_back(1);
  return b;
}

TEST(CompoundKeyForm, FieldsInOrderAndRoundTrip) {
  MemoryStream s;
  ser::Save(Key({"a", "bc"}, true), &s);
  EXPECT_EQ(Content(s), KeyBytes());
  s.seek(0);
  const CompoundKey loaded = ser::Load<CompoundKey>(&s);
  EXPECT_EQ(loaded, Key({"a", "bc"}, true));
  // Equality ignores these three strings, so they are checked one by one.
  EXPECT_EQ(loaded.table_name, "t");
  EXPECT_EQ(loaded.name, "k");
  EXPECT_EQ(loaded.third, "3rd");
  EXPECT_EQ(s.tell(), s.size());
}

TEST(CompoundKeyForm, TruncatedAndForgedStreamsAreRefused) {
  ExpectEveryPrefixRefused(KeyBytes(), [](MemoryStream* s) { ser::Load<CompoundKey>(s); });

  Bytes forged_flag = KeyBytes();
  forged_flag.back() = 7;
  MemoryStream flag_stream = Over(forged_flag);
  const auto flag = Catch([&] { ser::Load<CompoundKey>(&flag_stream); });
  EXPECT_EQ(flag.code, kBadStream);
  EXPECT_EQ(flag.text.rfind("invalid bool value.", 0), 0u) << flag.text;

  Bytes forged_count = KeyBytes();
  // The count is stored low byte first, so this makes it 65535: small enough for the vector, but
  // far more names than the stream can hold.
  forged_count[0] = 0xFF;
  forged_count[1] = 0xFF;
  MemoryStream count_stream = Over(forged_count);
  const auto count = Catch([&] { ser::Load<CompoundKey>(&count_stream); });
  EXPECT_EQ(count.code, kBadStream);
  EXPECT_EQ(count.text, "element count exceeds the stream.@qor::zo::serialization::Load");
}

TEST(CompoundKeyForm, LoadedKeyLivesOnTheStreamHeap) {
  MemoryStream writer;
  ser::Save(Key({"a column name longer than the inline buffer"}, false), &writer);
  void* raw = qor::heap::Create(0, 0, 0);
  {
    MemoryStream reader(*writer.GetBuffer());
    // The stream's shared pointer now owns the heap and destroys it with the last reference, so
    // there is no explicit Destroy. The loaded key is declared after the reader and therefore goes
    // first, while its memory still exists.
    reader.SetHeap(std::shared_ptr<void>(raw, [](void* h) { qor::heap::Destroy(h); }));
    const CompoundKey loaded = ser::Load<CompoundKey>(&reader);
    EXPECT_EQ(loaded.column_names.get_allocator().heap(), raw);
    // The heap has to reach the nested strings too, not only the vector that holds them.
    EXPECT_EQ(loaded.column_names[0].get_allocator().heap(), raw);
    EXPECT_EQ(loaded.table_name.get_allocator().heap(), raw);
  }
}

}  // namespace
