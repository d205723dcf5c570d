// Partitioners: targets of the three kinds, the hash rule over key values,
// equality, names and the persistent form.
#include "engine/dist/partitioner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/storage/projected_relation.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo;
using namespace qor::zo::engine;
using tv_test::Int;
using tv_test::MakeTable;
using tv_test::Null;
using tv_test::Row;
using tv_test::Text;

qor::vector<std::uint16_t> Keys(std::initializer_list<std::uint16_t> keys) { return qor::vector<std::uint16_t>(keys); }
// Takes a std::vector so that tests can pass a braced list, including an empty one. The order of
// the list is kept, and it is part of the partitioner's identity.
Partitioner HashKey(const std::vector<std::uint16_t>& keys) {
  return Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>(keys.begin(), keys.end())));
}

Object Real(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}

// Returns one target per entry of rows, by position in that list and not by row id. The parameter
// ties the node count and the relation together, so it has to be created before the targets are
// computed.
std::vector<std::uint64_t> Targets(const Partitioner& p, const Relation& relation, std::uint64_t nodes,
                                   const std::vector<std::uint64_t>& rows) {
  const auto parameter = p.CreateParameter(nodes, &relation);
  // 77 is above every node count used here, so an entry that ComputeTargets skips fails the
  // comparison instead of passing as node 0.
  std::vector<std::uint64_t> out(rows.size(), 77);
  p.ComputeTargets(*parameter, rows.size(), rows.data(), out.data());
  return out;
}

// The stream writes into the caller's buffer, which is read back directly once Save has returned.
std::string Bytes(const Partitioner& p) {
  qor::basic_string<char> buffer;
  MemoryStream stream(&buffer);
  p.Save(&stream);
  return std::string(buffer.data(), buffer.size());
}

TEST(Partitioner, CopyAllAndGatherIgnoreRowIds) {
  const auto table = MakeTable({{1}});
  // The table is empty, so none of these ids names a stored row. They may be passed only because
  // neither kind looks at the rows.
  const std::vector<std::uint64_t> rows = {5, ~std::uint64_t{0}, 0};
  // Copy-all answers with the node count itself, one past the last node index: 3 for nodes 0 to 2.
  // Gather answers with its own node for each row.
  EXPECT_EQ(Targets(Partitioner(CopyAllPartitioner()), *table, 3, rows), (std::vector<std::uint64_t>{3, 3, 3}));
  EXPECT_EQ(Targets(Partitioner(GatherPartitioner(2)), *table, 3, rows), (std::vector<std::uint64_t>{2, 2, 2}));
  // With a count of zero the row pointer may be null and the output is not written, so the 9 must
  // survive.
  std::uint64_t untouched = 9;
  Partitioner(GatherPartitioner(2)).ComputeTargets(PartitionParameter(3, table.get()), 0, nullptr, &untouched);
  EXPECT_EQ(untouched, 9u);
}

// The hash rule on one and two key columns: the worked targets.
TEST(Partitioner, HashKeyTargetsOfKnownKeys) {
  auto table = MakeTable({{1}, {0}, {2}});
  table->Insert(Row({Int(1), Text("abc"), Real(0.0)}));  // row 0
  table->Insert(Row({Null(), Text(""), Real(-0.0)}));    // row 1
  table->Insert(Row({Int(2), Null(), Real(1.5)}));       // row 2
  // targets[i] is the expected node of rows[i]. The same table serves every case; just the key
  // columns and the node count change.
  struct Case {
    const char* name;
    std::vector<std::uint16_t> keys;
    std::uint64_t nodes;
    std::vector<std::uint64_t> rows, targets;
  };
  // The last two cases hash the same two values of row 0 and differ only in key order: (1, abc)
  // goes to node 0, (abc, 1) to node 2. Without key columns the rows share one target that depends
  // on the node count, 1 of four nodes and 2 of three.
  const std::vector<Case> cases = {
      {"integer 1, null", {0}, 4, {0, 1}, {3, 3}},
      {"null of two nodes", {0}, 2, {1}, {1}},
      {"abc, empty text, null", {1}, 4, {0, 1, 2}, {2, 0, 3}},
      {"abc of three nodes", {1}, 3, {0}, {0}},
      {"no key columns", {}, 4, {0, 1}, {1, 1}},
      {"no key columns, three nodes", {}, 3, {2}, {2}},
      {"(1, abc)", {0, 1}, 4, {0}, {0}},
      {"(abc, 1)", {1, 0}, 4, {0}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Targets(HashKey(c.keys), *table, c.nodes, c.rows), c.targets);
  }
  // +0.0 and -0.0 are one key; a row id of all ones is a null row.
  const auto zeros = Targets(HashKey({2}), *table, 5, {0, 1});
  // The two zeros compare equal but differ in their sign bit, so hashing the raw bits could part
  // rows with equal keys.
  EXPECT_EQ(zeros[0], zeros[1]);
  // Node 3 of four is also where the stored null of row 1 goes in the first case.
  EXPECT_EQ(Targets(HashKey({0}), *table, 4, {~std::uint64_t{0}}), (std::vector<std::uint64_t>{3}));
}

// Targets depend on the values alone: not on node ids, row order or blocks.
TEST(Partitioner, HashKeyDependsOnValuesOnly) {
  auto a = MakeTable({{1}, {0}});
  auto b = MakeTable({{1}, {0}});
  constexpr int kRows = 3000;
  for (int i = 0; i < kRows; ++i) {
    a->Insert(Row({Int(i % 700), Text(std::to_string(i % 300).c_str())}));
    const int j = kRows - 1 - i;  // b numbers its values in the other order
    b->Insert(Row({Int(j % 700), Text(std::to_string(j % 300).c_str())}));
  }
  // Row r of b holds the values of row 2999 - r of a, so reversed[i] names in b the row equal to
  // row i of a: for i = 0, row 2999.
  std::vector<std::uint64_t> rows(kRows), reversed(kRows);
  for (int i = 0; i < kRows; ++i) rows[i] = i, reversed[i] = kRows - 1 - i;
  const Partitioner p = HashKey({0, 1});
  const auto in_a = Targets(p, *a, 3, rows);
  EXPECT_EQ(Targets(p, *b, 3, reversed), in_a);
  // Each start shifts the rows within the call: row 64 is at position 64 of the full run but at
  // position 0 when start is 64. Its target must not change.
  for (std::uint64_t start : {0, 1, 63, 64, 65}) {
    const std::vector<std::uint64_t> tail(rows.begin() + start, rows.end());
    const auto part = Targets(p, *a, 3, tail);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), in_a.begin() + start)) << start;
  }
  std::vector<int> per_node(3);
  // at() throws on a target of 3 or more, where plain indexing would write past the counters.
  for (std::uint64_t t : in_a) ++per_node.at(t);
  // About 1000 rows are expected per node, give or take 300. The pairs repeat after 2100 rows, so
  // some keys occur twice.
  for (int n : per_node) EXPECT_NEAR(n, kRows / 3, kRows / 10);
}

// A view's rows go where the same rows of its stored table go.
TEST(Partitioner, HashKeyOverAView) {
  // The shared_ptr takes over the released table, because the selection below shares its
  // ownership.
  std::shared_ptr<NormalRelation> table(MakeTable({{0}, {1}}).release());
  for (int i = 0; i < 500; ++i) table->Insert(Row({Text(std::to_string(i % 37).c_str()), i % 9 ? Int(i) : Null()}));
  auto rows = std::make_shared<BaseDynamicBitmap>(500);
  for (std::uint64_t r = 0; r < 500; r += 3) rows->set(r);
  // The projection swaps the columns: view column 0 is table column 1 and the reverse. Keys {1, 0}
  // of the view and {0, 1} of the table therefore both mean text first, then integer.
  const auto view = std::make_shared<ProjectedRelation>(std::make_shared<SelectedRelation>(table, rows),
                                                        qor::vector<std::uint16_t>{1, 0});
  // Only selected rows are asked for, and the view is given the same ids as the table.
  std::vector<std::uint64_t> ids;
  for (std::uint64_t r = 0; r < 500; r += 3) ids.push_back(r);
  EXPECT_EQ(Targets(HashKey({1, 0}), *view, 5, ids), Targets(HashKey({0, 1}), *table, 5, ids));
}

// Both mistakes are reported when the parameter is created, before any target is computed: key
// column 1 of a one-column table, and a node count of zero.
TEST(Partitioner, ParameterChecks) {
  const auto table = MakeTable({{1}});
  EXPECT_EQ(tv_test::Catch([&] { HashKey({1}).CreateParameter(2, table.get()); }).code, tv_test::kStdError);
  EXPECT_EQ(tv_test::Catch([&] { HashKey({0}).CreateParameter(0, table.get()); }).code, tv_test::kStdError);
}

TEST(Partitioner, EqualityAndNames) {
  EXPECT_EQ(HashKey({0, 1}), HashKey({0, 1}));
  EXPECT_NE(HashKey({0, 1}), HashKey({1, 0}));
  EXPECT_EQ(Partitioner(CopyAllPartitioner()), Partitioner(CopyAllPartitioner()));
  EXPECT_NE(Partitioner(GatherPartitioner(1)), Partitioner(GatherPartitioner(2)));
  EXPECT_NE(HashKey({}), Partitioner(GatherPartitioner(1)));
  EXPECT_EQ(Partitioner(), Partitioner());
  EXPECT_NE(Partitioner(), Partitioner(CopyAllPartitioner()));
  EXPECT_STREQ(Partitioner(CopyAllPartitioner()).GetKindName(), "CopyAll");
  EXPECT_STREQ(HashKey({}).GetKindName(), "HashKey");
  EXPECT_STREQ(Partitioner(GatherPartitioner(0)).GetKindName(), "Gather");
  // The source is a named object so that its key columns can be inspected after the move, which
  // must leave them empty.
  HashKeyPartitioner source(Keys({3}));
  const Partitioner held(std::move(source));
  EXPECT_TRUE(source.KeyColumns().empty());
  const Partitioner copy(held);  // deep
  EXPECT_EQ(copy, held);
}

TEST(Partitioner, PersistentForm) {
  struct Case {
    Partitioner partitioner;
    std::string bytes;
  };
  // The lengths are given explicitly because the records contain zero bytes, at which a plain C
  // string would end. The hash record grows from 12 to 16 bytes with two keys, two bytes for each.
  std::vector<Case> cases;
  cases.push_back({Partitioner(CopyAllPartitioner()), std::string(4, '\0')});
  cases.push_back({Partitioner(GatherPartitioner(3)), std::string("\x02\0\0\0\x03\0\0\0\0\0\0\0", 12)});
  cases.push_back({HashKey({2, 0}), std::string("\x01\0\0\0\x02\0\0\0\0\0\0\0\x02\0\0\0", 16)});
  cases.push_back({HashKey({}), std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partitioner.GetKindName());
    const std::string bytes = Bytes(c.partitioner);
    // The exact bytes are compared as well as the round trip, since a change made alike in Save
    // and Load would still load back equal.
    EXPECT_EQ(bytes, c.bytes);
    qor::basic_string<char> buffer(bytes.data(), bytes.size());
    MemoryStream in(&buffer);
    EXPECT_EQ(Partitioner::Load(&in), c.partitioner);
    // Every cut short of the whole record is refused.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      qor::basic_string<char> part(bytes.data(), cut);
      MemoryStream short_in(&part);
      EXPECT_EQ(tv_test::Catch([&] { Partitioner::Load(&short_in); }).code, tv_test::kBadStream) << cut;
    }
  }
  // The stream is null here too, yet the error is about the empty partitioner, so that check comes
  // before the stream is used. With a kind held, the null stream is what gets reported.
  const tv_test::CaughtError empty = tv_test::Catch([] { Partitioner().Save(nullptr); });
  EXPECT_EQ(empty.code, tv_test::kStdError);
  EXPECT_EQ(empty.text.substr(0, 18), "saved ptr is null.");
  EXPECT_EQ(tv_test::Catch([] { Partitioner(CopyAllPartitioner()).Save(nullptr); }).code, tv_test::kBadStream);
  // An unknown kind, a key count beyond the bytes left, a count beyond any vector.
  const std::vector<std::pair<std::string, int>> forged = {
      {std::string("\x03\0\0\0", 4), tv_test::kBadStream},
      {std::string("\xFF\xFF\xFF\xFF", 4), tv_test::kBadStream},
      {std::string("\x01\0\0\0\x64\0\0\0\0\0\0\0\x01\0", 14), tv_test::kBadStream},
      {std::string("\x01\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 12), tv_test::kStdError},
  };
  for (const auto& [bytes, code] : forged) {
    qor::basic_string<char> buffer(bytes.data(), bytes.size());
    MemoryStream in(&buffer);
    EXPECT_EQ(tv_test::Catch([&] { Partitioner::Load(&in); }).code, code);
  }
}

}  // namespace
