// The stream form of one node of every type code, in both distribution
// styles, and of a plan tree, held to fixed bytes: a change to how the nodes
// are declared or framed must not move a byte of what they write, and what
// they write must load back to a node that writes it again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/agg/aggregation_param.h"
#include "engine/base/memory_stream.h"
#include "engine/dist/partitioner.h"
#include "engine/plan/adjust_right_join_node.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/deletion_node.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/materialize_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/node_codecs.h"
#include "engine/plan/window_order_node.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;
using tv_test::LoadBytes;
using tv_test::Named;
using tv_test::SavedBytes;
using String = qor::basic_string<char>;

// Writes two lowercase digits per byte, high half first, so byte n of the input sits at characters
// 2n and 2n + 1 of the result. The style patching in the node test relies on that fixed width. An
// empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte ff would be -1 there, and shifting it would
    // index in front of kDigits. As an unsigned value it is 255, which gives 255 >> 4 = 15 and 255
    // & 15 = 15, so "ff".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Wraps a number as a literal expression, for use as an operand of Op. The inner call has to stay
// qualified, because a plain Int inside this body would name this function.
Expression Int(std::int64_t v) { return Lit(tv_test::Int(v)); }

// One node of each type code, its definitions in distribution style `style`.
std::vector<std::unique_ptr<BaseNode>> OneOfEach(int style) {
  using namespace agg_type;
  using namespace agg_kind;
  // Every definition made through this helper gets the requested style, so two calls of OneOfEach
  // with different styles differ only in what derives from these definitions. A definition built
  // here with Named directly would miss the style and need separate treatment in the expected
  // bytes.
  const auto d = [style](const char* table, std::initializer_list<const char*> columns) {
    return Named(table, columns, style);
  };
  // The order of the push_back calls is part of the contract: a node's position must equal its
  // type code, since Expected() and the trail list are indexed the same way. A node for a new type
  // code goes at the matching position, with an entry in each of those lists too.
  std::vector<std::unique_ptr<BaseNode>> nodes;
  nodes.push_back(std::make_unique<CreateTableNode>(d("t", {"a", "b"})));
  nodes.push_back(std::make_unique<CreateViewNode>(d("v", {"a"})));
  // The 7 is written straight after the type code as 07000000, ahead of the definition. Those four
  // extra bytes are why the style byte of this record is at 23, while a record that begins with a
  // one-letter definition has it at 19.
  nodes.push_back(std::make_unique<RelationNode>(7, d("r", {"a", "b"})));
  nodes.push_back(std::make_unique<ViewNode>(8, d("w", {"a"})));
  // The two indexes differ in value and are not in ascending order, so the bytes show their order.
  // The record ends with an eight-byte count, 0200000000000000, and then 0100 and 0000, two bytes
  // for each index.
  nodes.push_back(std::make_unique<ProjectionNode>(d("p", {"b", "a"}), qor::vector<std::uint16_t>{1, 0}));
  // The predicate is a small tree, so the record also covers nested expressions: the operator code
  // 13 appears as 0d, the literal as 05, and the closing index list as a count of 1 followed by
  // 0100.
  nodes.push_back(
      std::make_unique<SelectionNode>(d("s", {"a", "b"}), 0, Op(13, {Arg(0), Int(5)}), qor::vector<std::uint16_t>{1}));
  // Neither drop node carries a definition. Each record is nine bytes, the type code and two
  // four-byte numbers: here 06, 09000000, 01000000. With no style byte in it, the record is the
  // same in both styles.
  nodes.push_back(std::make_unique<DropTableNode>(9, 1));
  nodes.push_back(std::make_unique<DropViewNode>(10, 0));
  {
    // Two aggregates with different arguments make their order and count visible in the bytes.
    // After the definition come the index list (count 1, then 0000), the aggregate count
    // 0200000000000000 and the two entries, and the last byte, 01, is the final constructor
    // argument.
    AggregationParams aggs;
    aggs.emplace_back(1, kSum, kPlain, 0);
    aggs.emplace_back(0, kCount, kEveryRow, 1);
    nodes.push_back(std::make_unique<AggregationNode>(d("g", {"a", "s", "n"}), qor::vector<std::uint16_t>{0},
                                                      std::move(aggs), 1));
  }
  {
    // This list ends up inside the window parameter below, which in turn is moved into the node.
    // The block gives order and params a short life, so later blocks can reuse the names without
    // touching a moved-from object.
    OrderParams order;
    order.push_back(OrderParam{1, 0, 1});
    WindowAggParams params;
    // The arguments can be found in the tail of the expected record: 1 is 0100, the two
    // kNoArgument values together are ffffffff, and 24 is 18. The index list and the order list
    // close the record, each led by its own eight-byte count.
    params.emplace_back(ColumnDefinition(String("w"), 1), 1, kNoArgument, kNoArgument, 24, 0, false, Object(),
                        qor::vector<std::uint16_t>{0}, std::move(order));
    nodes.push_back(std::make_unique<WindowOrderNode>(d("o", {"a", "b", "w"}), std::move(params)));
  }
  {
    // Two entries that differ in their first and last values pin the order of the list. Each takes
    // eight bytes in the record, after the count 0200000000000000.
    OrderParams order;
    order.push_back(OrderParam{1, 0, 1});
    order.push_back(OrderParam{0, 0, 0});
    auto node = std::make_unique<OrderByNode>(d("ob", {"a", "b"}), std::move(order));
    // The mode is not a constructor argument, so it has to be set before the node is moved into
    // the list. The value is not zero and shows up as the closing 01000000 of the record.
    node->SetMode(1);
    nodes.push_back(std::move(node));
  }
  {
    // The expressions and the argument lists are separate collections, each with its own count.
    // The argument part is nested: one list is written as 0100000000000000, its length as
    // 0200000000000000, and its members as 0100 and 0000.
    ExtentionNode::Expressions exprs;
    exprs.push_back(Op(1, {Arg(0), Arg(1)}));
    ExtentionNode::ArgumentLists args;
    args.emplace_back(qor::vector<std::uint16_t>{1, 0});
    nodes.push_back(std::make_unique<ExtentionNode>(d("x", {"a", "b", "e"}), 0, std::move(exprs), std::move(args)));
  }
  {
    // A join writes three definitions: the joined output, the fact and the one dimension. Only the
    // last two come from the styled helper.
    const Definition fact = d("sales", {"cust_id", "amount"});
    qor::vector<Definition> dimensions{d("cust", {"id", "name"})};
    // The output must be built before dimensions is moved into the node below. It has empty names,
    // so its own style byte is at offset 17, right after two zero lengths. That byte is expected
    // to be 00 in both styles, which is why it is not among the offsets listed for this record.
    Definition output = ConcatDefinitions(fact, dimensions, qor::allocator<char>());
    JoinParam param;
    param.join_type = 0;
    // Both positions are 0, where the fact has cust_id and the dimension has id. In the record the
    // pair is the four zero bytes at the very end, after a pair count of 1.
    param.columns.push_back({0, 0});
    nodes.push_back(std::make_unique<JoinNode>(std::move(output), fact, std::move(dimensions), JoinParams{param}));
  }
  // The partitioner is written between the definition and the number: its index list is a count of
  // 1 and then 0100, and the 11 follows as 0b000000, the last four bytes.
  nodes.push_back(std::make_unique<BroadcastingNode>(
      d("b", {"a", "b"}), Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{1})), 11));
  nodes.push_back(
      std::make_unique<DeletionNode>(d("del", {"a", "b"}), 0, Op(13, {Arg(0), Int(2)}), qor::vector<std::uint16_t>{0}));
  // The number comes before the index list in the record: 0c000000 for 12, then a count of 1, then
  // 0100.
  nodes.push_back(std::make_unique<AdjustRightJoinNode>(d("adj", {"a", "b"}), 12, qor::vector<std::uint16_t>{1}));
  {
    // The 25 is written ahead of the definition as 1900000000000000. With the type code (1), that
    // number (8), and twice a length and a three-letter name (8 + 3 each), the style byte falls at
    // 1 + 8 + 11 + 11 = 31.
    auto node = std::make_unique<TopNode>(25, d("top", {"a"}));
    // Set after construction and before the move, as with the order-by mode above. It is the
    // trailing 01000000 of the record.
    node->SetTopOperation(1);
    nodes.push_back(std::move(node));
  }
  // From here on a record is just the type code and the definition, so these nodes differ from one
  // another in the leading byte, the names and the columns.
  nodes.push_back(std::make_unique<RenameNode>(d("ren", {"a"})));
  nodes.push_back(std::make_unique<MaterializeNode>(d("m", {"a", "b"})));
  nodes.push_back(std::make_unique<CreateTempTableNode>(d("tmp", {"a"})));
  return nodes;
}

// A plan with a vertex of one, two and no operands.
PlanTree SmallPlan() {
  using tv_test::Kids;
  using tv_test::Vertex;
  // The fact takes the default style of Named and the dimension below asks for kDistAll, so one
  // plan holds both. In the expected bytes the style after the name sales is 00 and the one after
  // cust is 01.
  const Definition fact = Named("sales", {"cust_id", "amount"});
  qor::vector<Definition> dimensions{Named("cust", {"id", "name"}, Definition::kDistAll)};
  Definition output = ConcatDefinitions(fact, dimensions, qor::allocator<char>());
  JoinParam param;
  // join_type is left at its default here, unlike in OneOfEach. The expected bytes hold 00 for it,
  // so a different default would move a byte of this plan.
  param.columns.push_back({0, 0});
  // The dimensions are copied, not moved, because dimensions[0] is read for the second operand in
  // the same call. C++ does not fix which of the two arguments is evaluated first, so a move here
  // could empty the vector before that read.
  auto join = Vertex(std::make_unique<JoinNode>(Definition(output), fact, dimensions, JoinParams{param}),
                     Kids(tv_test::Rel(1, fact), tv_test::Rel(2, dimensions[0])));
  // The indexes refer to the join output, whose columns are cust_id, amount, id, name in positions
  // 0 to 3. So {3, 0} picks name and cust_id, in the order in which the definition p names them.
  return PlanTree(tv_test::Proj({3, 0}, Named("p", {"name", "cust_id"}), std::move(join)));
}

// The bytes of OneOfEach(0) in type-code order, and for OneOfEach(1) the
// offsets of the style bytes of the definitions each one writes.
struct Golden {
  // Two lowercase digits per byte, as Hex writes them. The first byte is the type code, so it also
  // gives the position of the entry in the list.
  const char* hex;
  // Counted in bytes from the type code at 0, not in hex characters. The list is empty for a node
  // without a definition and has two offsets for the join. Any change to the length of what comes
  // before a definition has to be carried over to its offset.
  std::vector<std::size_t> style_bytes;
};
// Built once, on the first call, and handed out by reference, so the test can index it repeatedly
// without copying the strings.
const std::vector<Golden>& Expected() {
  // Reading the start of entry 0: type code 00, length 1 in eight bytes, 74 for t, the same length
  // and name again, then the style byte. That is 1 + 9 + 9 = 19, the offset listed. One more byte
  // follows, and then the column count, 0200000000000000. Numbers have their low byte first.
  static const std::vector<Golden> kExpected = {
      {// 0
       "000100000000000000740100000000000000740000020000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff0000000000000000000000000000000000000100000000000000740000000000000000010000"
       "00000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "000000007400000000000000000000000000000000",
       {19}},
      {// 1
       "010100000000000000760100000000000000760000010000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff0000000000000000000000000000000000000100000000000000760000000000000000000000"
       "0000000000",
       {19}},
      {// 2
       "020700000001000000000000007201000000000000007200000200000000000000010000000000000061000000000000"
       "00000100000000000000ffffffff00000000000000000000000000000000000001000000000000007200000000000000"
       "0001000000000000006200000000000000000100000000000000ffffffff000000000000000000000000000000000000"
       "01000000000000007200000000000000000000000000000000",
       {23}},
      {// 3
       "030800000001000000000000007701000000000000007700000100000000000000010000000000000061000000000000"
       "00000100000000000000ffffffff00000000000000000000000000000000000001000000000000007700000000000000"
       "000000000000000000",
       {23}},
      {// 4
       "040100000000000000700100000000000000700000020000000000000001000000000000006200000000000000000100"
       "000000000000ffffffff0000000000000000000000000000000000000100000000000000700000000000000000010000"
       "00000000006100000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "000000007000000000000000000000000000000000020000000000000001000000",
       {19}},
      {// 5
       "050100000000000000730100000000000000730000020000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff0000000000000000000000000000000000000100000000000000730000000000000000010000"
       "00000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "00000000730000000000000000000000000000000000000000020d000000020000000000000000000001000105000000"
       "0000000000000000ffffffff000000000000000000000000000000000000000000000000000000000000000001000000"
       "000000000100",
       {19}},
      {// 6
       "060900000001000000",
       {}},
      {// 7
       "070a00000000000000",
       {}},
      {// 8
       "080100000000000000670100000000000000670000030000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff0000000000000000000000000000000000000100000000000000670000000000000000010000"
       "00000000007300000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "0000000067000000000000000001000000000000006e00000000000000000100000000000000ffffffff000000000000"
       "000000000000000000000000010000000000000067000000000000000000000000000000000100000000000000000002"
       "000000000000000100000000000000000000000000000000000000000000000000000000000000000001010100000000"
       "000000000000000000000000000000000000000000000001",
       {19}},
      {// 9
       "0901000000000000006f01000000000000006f0000030000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff00000000000000000000000000000000000001000000000000006f0000000000000000010000"
       "00000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "000000006f000000000000000001000000000000007700000000000000000100000000000000ffffffff000000000000"
       "00000000000000000000000001000000000000006f000000000000000000000000000000000100000000000000010000"
       "00000000007700000000000000000100000000000000ffffffff00000000000000000000000000000000000000000000"
       "0000000000000000000000000100ffffffff180000010100000000000000000001000000000000000100000001000000",
       {19}},
      {// 10
       "0a02000000000000006f6202000000000000006f62000002000000000000000100000000000000610000000000000000"
       "0100000000000000ffffffff00000000000000000000000000000000000002000000000000006f620000000000000000"
       "01000000000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000000002"
       "000000000000006f62000000000000000000000000000000000200000000000000010000000100000000000000000000"
       "0001000000",
       {21}},
      {// 11
       "0b0100000000000000780100000000000000780000030000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff0000000000000000000000000000000000000100000000000000780000000000000000010000"
       "00000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "0000000078000000000000000001000000000000006500000000000000000100000000000000ffffffff000000000000"
       "000000000000000000000000010000000000000078000000000000000000000000000000000000000001000000000000"
       "000201000000020000000000000000000000010000000000ffffffff0000000000000000000000000000000000000000"
       "0000000000000000000000000100000000000000020000000000000001000000",
       {19}},
      {// 12
       "0c00000000000000000000000000000000000004000000000000000700000000000000637573745f6964000000000000"
       "00000100000000000000ffffffff000000000000000000000000000000000000050000000000000073616c6573000000"
       "00000000000600000000000000616d6f756e7400000000000000000100000000000000ffffffff000000000000000000"
       "000000000000000000050000000000000073616c65730000000000000000020000000000000069640000000000000000"
       "0100000000000000ffffffff000000000000000000000000000000000000040000000000000063757374000000000000"
       "000004000000000000006e616d6500000000000000000100000000000000ffffffff0000000000000000000000000000"
       "0000000004000000000000006375737400000000000000000000000000000000050000000000000073616c6573050000"
       "000000000073616c6573000002000000000000000700000000000000637573745f696400000000000000000100000000"
       "000000ffffffff000000000000000000000000000000000000050000000000000073616c657300000000000000000600"
       "000000000000616d6f756e7400000000000000000100000000000000ffffffff00000000000000000000000000000000"
       "0000050000000000000073616c6573000000000000000000000000000000000100000000000000040000000000000063"
       "757374040000000000000063757374000002000000000000000200000000000000696400000000000000000100000000"
       "000000ffffffff0000000000000000000000000000000000000400000000000000637573740000000000000000040000"
       "00000000006e616d6500000000000000000100000000000000ffffffff00000000000000000000000000000000000004"
       "000000000000006375737400000000000000000000000000000000010000000000000000010000000000000000000000",
       {346, 543}},
      {// 13
       "0d0100000000000000620100000000000000620000020000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff0000000000000000000000000000000000000100000000000000620000000000000000010000"
       "00000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "00000000620000000000000000000000000000000001000000010000000000000001000b000000",
       {19}},
      {// 14
       "0e030000000000000064656c030000000000000064656c00000200000000000000010000000000000061000000000000"
       "00000100000000000000ffffffff000000000000000000000000000000000000030000000000000064656c0000000000"
       "00000001000000000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000"
       "0000030000000000000064656c0000000000000000000000000000000000000000020d00000002000000000000000000"
       "00010001020000000000000000000000ffffffff00000000000000000000000000000000000000000000000000000000"
       "0000000001000000000000000000",
       {23}},
      {// 15
       "0f030000000000000061646a030000000000000061646a00000200000000000000010000000000000061000000000000"
       "00000100000000000000ffffffff000000000000000000000000000000000000030000000000000061646a0000000000"
       "00000001000000000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000"
       "0000030000000000000061646a000000000000000000000000000000000c00000001000000000000000100",
       {23}},
      {// 16
       "1019000000000000000300000000000000746f700300000000000000746f700000010000000000000001000000000000"
       "006100000000000000000100000000000000ffffffff0000000000000000000000000000000000000300000000000000"
       "746f700000000000000000000000000000000001000000",
       {31}},
      {// 17
       "11030000000000000072656e030000000000000072656e00000100000000000000010000000000000061000000000000"
       "00000100000000000000ffffffff000000000000000000000000000000000000030000000000000072656e0000000000"
       "0000000000000000000000",
       {23}},
      {// 18
       "1201000000000000006d01000000000000006d0000020000000000000001000000000000006100000000000000000100"
       "000000000000ffffffff00000000000000000000000000000000000001000000000000006d0000000000000000010000"
       "00000000006200000000000000000100000000000000ffffffff00000000000000000000000000000000000001000000"
       "000000006d00000000000000000000000000000000",
       {19}},
      {// 19
       "130300000000000000746d700300000000000000746d7000000100000000000000010000000000000061000000000000"
       "00000100000000000000ffffffff0000000000000000000000000000000000000300000000000000746d700000000000"
       "0000000000000000000000",
       {23}},
  };
  return kExpected;
}

// Each vertex is its node record, then the count of its operands in eight bytes, then the operands
// in order. So the projection ends with 03000000, a count of 1 leads to the join (0c), a count of
// 2 leads to the relations 1 and 2 (02 01000000 and 02 02000000), and each of those closes with a
// count of 0.
constexpr const char* kSmallPlan =
    "040100000000000000700100000000000000700000020000000000000004000000000000006e616d6500000000000000"
    "000100000000000000ffffffff0000000000000000000000000000000000000100000000000000700000000000000000"
    "0700000000000000637573745f696400000000000000000100000000000000ffffffff00000000000000000000000000"
    "000000000001000000000000007000000000000000000000000000000000020000000000000003000000010000000000"
    "00000c00000000000000000000000000000000000004000000000000000700000000000000637573745f696400000000"
    "000000000100000000000000ffffffff000000000000000000000000000000000000050000000000000073616c657300"
    "000000000000000600000000000000616d6f756e7400000000000000000100000000000000ffffffff00000000000000"
    "0000000000000000000000050000000000000073616c6573000000000000000002000000000000006964000000000000"
    "00000100000000000000ffffffff00000000000000000000000000000000000004000000000000006375737400000000"
    "0000000004000000000000006e616d6500000000000000000100000000000000ffffffff000000000000000000000000"
    "00000000000004000000000000006375737400000000000000000000000000000000050000000000000073616c657305"
    "0000000000000073616c6573000002000000000000000700000000000000637573745f69640000000000000000010000"
    "0000000000ffffffff000000000000000000000000000000000000050000000000000073616c65730000000000000000"
    "0600000000000000616d6f756e7400000000000000000100000000000000ffffffff0000000000000000000000000000"
    "00000000050000000000000073616c657300000000000000000000000000000000010000000000000004000000000000"
    "006375737404000000000000006375737401000200000000000000020000000000000069640000000000000000010000"
    "0000000000ffffffff000000000000000000000000000000000000040000000000000063757374000000000000000004"
    "000000000000006e616d6500000000000000000100000000000000ffffffff0000000000000000000000000000000000"
    "000400000000000000637573740000000000000000000000000000000001000000000000000001000000000000000000"
    "000002000000000000000201000000050000000000000073616c6573050000000000000073616c657300000200000000"
    "0000000700000000000000637573745f696400000000000000000100000000000000ffffffff00000000000000000000"
    "0000000000000000050000000000000073616c657300000000000000000600000000000000616d6f756e740000000000"
    "0000000100000000000000ffffffff000000000000000000000000000000000000050000000000000073616c65730000"
    "000000000000000000000000000000000000000000000202000000040000000000000063757374040000000000000063"
    "757374010002000000000000000200000000000000696400000000000000000100000000000000ffffffff0000000000"
    "00000000000000000000000000040000000000000063757374000000000000000004000000000000006e616d65000000"
    "00000000000100000000000000ffffffff00000000000000000000000000000000000004000000000000006375737400"
    "0000000000000000000000000000000000000000000000";

// Runs a writer against a fresh stream and returns a copy of what it wrote, so the result outlives
// the stream. The plan test uses it for a PlanTree, while single nodes go through SavedBytes.
std::string Bytes(const std::function<void(qor::zo::Stream*)>& write) {
  qor::zo::MemoryStream stream;
  write(&stream);
  // The size has to be passed along with the pointer. The records are full of zero bytes, and a
  // string built from the pointer alone would stop at the first one.
  return std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size());
}

// For each style the nodes are built anew, saved, compared with the fixed bytes, loaded and saved
// again. One set of fixed bytes serves both styles: it is used as it stands for kDistEven and
// patched at the listed offsets for kDistAll.
TEST(PlanStreams, EveryNodeTypeWritesTheSameBytesInBothStylesAndLoadsBack) {
  for (const int style : {Definition::kDistEven, Definition::kDistAll}) {
    const auto nodes = OneOfEach(style);
    // Checked before the loop because the loop indexes Expected() by the position in nodes. A node
    // added without its entry would otherwise read past the end of the list.
    ASSERT_EQ(nodes.size(), Expected().size());
    for (std::size_t code = 0; code < nodes.size(); ++code) {
      // Names the node and the style in each failure message below. Without it, a failure inside
      // the loop would not tell which of the records was wrong.
      SCOPED_TRACE("type " + std::to_string(code) + ", style " + std::to_string(style));
      const BaseNode& node = *nodes[code];
      // A node in the wrong position would be compared with another type's bytes, so this stops
      // the whole test instead of reporting a long hex difference.
      ASSERT_EQ(static_cast<std::size_t>(node.GetType()), code);
      std::string expected = Expected()[code].hex;
      if (style == Definition::kDistAll) {
        // The offset is doubled because each byte is two characters: 19 becomes characters 38 and
        // 39, changed from 00 to 01. The replacement has the same length, so the second offset of
        // the join is still right after the first has been patched.
        for (const std::size_t at : Expected()[code].style_bytes) expected.replace(2 * at, 2, "01");
      }
      const std::string bytes = SavedBytes(node);
      EXPECT_EQ(Hex(bytes), expected);
      const auto loaded = LoadBytes(bytes);
      // An assertion and not an expectation, since the lines below dereference the result.
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->GetType(), node.GetType());
      EXPECT_EQ(loaded->GetDistStyle(), node.GetDistStyle());
      EXPECT_TRUE(loaded->EqualsWithDefinition(node));
      // The second save compares the loaded node through its bytes. A field that was lost in
      // loading but does not take part in EqualsWithDefinition would show up here.
      EXPECT_EQ(Hex(SavedBytes(*loaded)), expected);
    }
  }
}

// Beyond the single records, this covers how nodes are joined into a tree: the operand counts and
// the order in which the operands follow their parent.
TEST(PlanStreams, APlanTreeWritesTheSameBytesAndLoadsBack) {
  const PlanTree plan = SmallPlan();
  const std::string bytes = Bytes([&](qor::zo::Stream* s) { plan.Save(s); });
  EXPECT_EQ(Hex(bytes), kSmallPlan);
  // The bytes are copied into the library's own string type with an explicit size, again so that
  // embedded zeros survive.
  qor::zo::MemoryStream in{String(bytes.data(), bytes.size())};
  const PlanTree loaded = PlanTree::Load(&in);
  EXPECT_TRUE(loaded == plan);
  // Saves the loaded tree, not the first one, and holds it to the same constant, so a difference
  // that the equality check above does not see still fails.
  EXPECT_EQ(Hex(Bytes([&](qor::zo::Stream* s) { loaded.Save(s); })), kSmallPlan);
}


// Gives two texts per type code: the failed save at index 2 * code and the failed load at 2 * code
// + 1. For type 6 these are entries 12 and 13. The expected list in the test below has to keep the
// same pairing.
std::vector<std::string> SaveAndLoadTrails() {
  std::vector<std::string> trails;
  const auto nodes = OneOfEach(0);
  for (std::size_t code = 0; code < nodes.size(); ++code) {
    const BaseNode& node = *nodes[code];
    // The codec is looked up by position, which matches the node only because OneOfEach is in
    // type-code order. Saving through the codec directly also means that no BaseNode frame appears
    // in the save trails, while the load trails all end in BaseNode::Load.
    const NodeCodec* codec = BuiltinNodeCodec(static_cast<std::uint8_t>(code));
    trails.push_back(tv_test::Catch([&] { codec->save(node, nullptr); }).text);
    // A complete record is saved first, so the load below fails because of the cut and not because
    // of a malformed start.
    const std::string bytes = SavedBytes(node);
    // Keeps the type code and half of what follows it, so the load still reaches the right type.
    // The nine bytes of type 6 become 1 + 8 / 2 = 5: the first number is whole and the second is
    // missing, hence "unexpected end of stream". For the types that have a definition, the
    // expected failure is raised while a definition is loaded.
    trails.push_back(tv_test::Catch([&] { LoadBytes(bytes.substr(0, 1 + (bytes.size() - 1) / 2)); }).text);
  }
  return trails;
}

// The error texts, trails included, of a failing save and load through each
// type code's codec.
TEST(PlanStreams, EveryNodeTypeFailsWithTheSameTrails) {
  // Each text is the message followed by the functions the error passed through, innermost first,
  // each led by @. Adjacent literals join into one string, so the commas alone separate the
  // entries: one left out would merge two texts and shift all that follow.
  const std::vector<std::string> expected = {
      // 0: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 1: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 2: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 3: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 4: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 5: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 6: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::serialization::Save",
      "unexpected end of stream.@qor::zo::serialization::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 7: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::serialization::Save",
      "unexpected end of stream.@qor::zo::serialization::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 8: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 9: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 10: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::engine::OrderByNode::Save@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::engine::OrderByNode::Load"
      "@qor::zo::serialization::Load@qor::zo::engine::BaseNode::Load",
      // 11: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 12: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 13: saving to no stream, loading half a record
      "stream is null.@qor::zo::engine::BroadcastingNode::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::engine::BroadcastingNode::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 14: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 15: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 16: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 17: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
      // 18: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save@qor::zo::engine::MaterializeNode::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::MaterializeNode::Load@qor::zo::engine::BaseNode::Load",
      // 19: saving to no stream, loading half a record
      "stream is null.@qor::zo::serialization::Save@qor::zo::engine::Definition::Save"
      "@qor::zo::serialization::Save",
      "element count exceeds the stream.@qor::zo::serialization::Load"
      "@qor::zo::engine::TableDefinition::Load@qor::zo::engine::BaseDefinition::Load"
      "@qor::zo::engine::Definition::Load@qor::zo::serialization::Load"
      "@qor::zo::engine::BaseNode::Load",
  };
  // Compares the vectors as a whole, so a missing or extra entry fails as well as a changed one.
  // The path is part of each text: the same message reached through a different chain of functions
  // is also a failure.
  EXPECT_EQ(SaveAndLoadTrails(), expected);
}

}  // namespace
