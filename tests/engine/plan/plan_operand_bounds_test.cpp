// Subquery indices, operand counts and output widths that a plan names are
// checked where they enter (node construction, Load, the start of
// Evaluate): every one of them replaced by an out-of-range value, in plans
// built through the API and in plan streams, is refused with an engine
// error, the same on the coordinator alone and over 1 and 3 data nodes, and
// no refusal holds more than a bound in proportion to the plan's bytes on
// the engine's heaps (kBaseBytes + kBytesPerPlanByte per byte of the plan's
// stream form) at any time.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/agg/aggregation_param.h"
#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/deletion_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/storage/database.h"
#include "host/host_context.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;
using namespace tv_test::key_gaps;
using Node = std::unique_ptr<PlanNode>;
using Columns = std::vector<std::uint16_t>;

// The bound: the table's own evaluation takes most of the constant; a 2^23
// subquery index once took 128 MiB from a plan of about 1 KiB.
constexpr std::size_t kBaseBytes = std::size_t{16} << 20;
constexpr std::size_t kBytesPerPlanByte = 1024;

std::size_t Bound(std::size_t plan_bytes) { return kBaseBytes + kBytesPerPlanByte * plan_bytes; }

// The most bytes the process held at once while f ran, beyond what it held
// before: every allocation passes the sanitizers' malloc hooks (engine heaps
// allocate each block over malloc in sanitizer builds). Without a
// sanitizer nothing is measured (0).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void OnMalloc(const volatile void*, std::size_t size) {
  const std::int64_t now = live_bytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
void OnFree(const volatile void* p) {
  live_bytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

std::int64_t PeakBytesOf(const std::function<void()>& f) {
  static const int installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
  (void)installed;
  const std::int64_t before = live_bytes.load();
  peak_bytes.store(before);
  f();
  return peak_bytes.load() - before;
}
#else
std::int64_t PeakBytesOf(const std::function<void()>& f) {
  f();
  return 0;
}
#endif

// The largest peak seen, for the record.
std::int64_t largest_peak = 0;

// The error of f (none when it answers), which must hold no more than bound
// bytes at once.
tv_test::CaughtError WithinBytes(std::size_t bound, const std::function<void()>& f) {
  tv_test::CaughtError e;
  const std::int64_t peak = PeakBytesOf([&] { e = tv_test::Catch(f); });
  EXPECT_LE(peak, static_cast<std::int64_t>(bound)) << e.text;
  largest_peak = std::max(largest_peak, peak);
  return e;
}

std::string Bytes(const PlanTree& plan) {
  qor::zo::MemoryStream stream;
  plan.Save(&stream);
  return std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size());
}

std::string Bytes(const Definition& definition) {
  qor::zo::MemoryStream stream;
  definition.Save(&stream);
  return std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size());
}

// The definition's first n columns, repeating its first column past its own.
Definition Width(const Definition& d, std::size_t n) {
  qor::vector<std::uint16_t> positions;
  for (std::size_t i = 0; i < n; ++i) positions.push_back(static_cast<std::uint16_t>(i < d.GetNumColumns() ? i : 0));
  return Definition(d, positions, qor::allocator<char>());
}

Node With(std::unique_ptr<BaseNode> node, std::vector<Node> children) {
  PlanNode::Children list;
  for (Node& c : children) list.push_back(std::move(c));
  return std::make_unique<PlanNode>(std::move(node), std::move(list));
}

std::vector<Node> List(Node a, Node b = nullptr, Node c = nullptr) {
  std::vector<Node> list;
  for (Node* n : {&a, &b, &c}) {
    if (*n) list.push_back(std::move(*n));
  }
  return list;
}

// Subquery placeholders carry this scale, so that their index is found in a
// plan's stream: the kind byte 4, the index, the multi-row flag, the scale.
constexpr std::int32_t kMarkScale = 0x51A7E;
Expression Scalar(std::int32_t index) { return SubqueryExpr(index, false, kMarkScale, 0); }
Expression Rows(std::int32_t index) { return SubqueryExpr(index, true, kMarkScale, 0); }

// The offset of the index of the one subquery placeholder of index 0 in a
// plan stream, or npos.
std::size_t SubqueryIndexAt(const std::string& bytes) {
  for (const char multi : {'\0', '\1'}) {
    std::string record("\x04\0\0\0\0", 5);
    record.push_back(multi);
    record.append(reinterpret_cast<const char*>(&kMarkScale), sizeof kMarkScale);
    const std::size_t at = bytes.find(record);
    if (at != std::string::npos) return at + 1;
  }
  return std::string::npos;
}

Node Table(const Environment& env) {
  return Vertex(std::make_unique<RelationNode>(env.table, TableDefinition()));
}
// The table's rows with id below 300 (a relation of the plan's own).
Node Some(const Environment& env) {
  return Vertex(std::make_unique<SelectionNode>(TableDefinition(), 0, Op(13, {Arg(0), Lit(IntValue(300))}),
                                                qor::vector<std::uint16_t>{0}),
                Table(env));
}
// The largest i (one value) and the ids (a column).
Node Largest(const Environment& env) {
  AggregationParams max;
  max.emplace_back(1, agg_type::kMax, agg_kind::kPlain, 0);
  return Vertex(std::make_unique<AggregationNode>(IntColumns(1), qor::vector<std::uint16_t>{}, max), Table(env));
}
Node Ids(const Environment& env) {
  return Vertex(std::make_unique<ProjectionNode>(Width(TableDefinition(), 1), qor::vector<std::uint16_t>{0}),
                Table(env));
}

class PlanOperandBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    alone_ = MakeEnvironment("operand_bounds_alone", 0, Layout::kDense).release();
    one_ = MakeEnvironment("operand_bounds_one", 1, Layout::kGapped).release();
    three_ = MakeEnvironment("operand_bounds_three", 3, Layout::kDense).release();
  }
  static void TearDownTestSuite() {
    delete alone_;
    delete one_;
    delete three_;
  }

  // The error of building and evaluating the plan on env within the bound
  // (from its stream form, when one is given).
  static tv_test::CaughtError Evaluate(Environment& env, std::size_t plan_bytes,
                                       const std::function<PlanTree()>& plan) {
    return WithinBytes(Bound(plan_bytes), [&] {
      const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
      ContextParam param;
      param.SetResourcePool(pool.get());
      std::uint32_t id = 0;
      EvaluatePlan(Context(param), env.connections, plan(), RetainedIds(), env.db.get(), &id, nullptr);
    });
  }

  // Evaluated on every deployment: refused (or answered, for the valid
  // form) alike, never for want of memory.
  static void ExpectEverywhere(const std::string& name, bool refused, std::size_t plan_bytes,
                               const std::function<PlanTree(Environment&)>& plan) {
    SCOPED_TRACE(name);
    std::string first;
    for (Environment* env : {alone_, one_, three_}) {
      const tv_test::CaughtError e = Evaluate(*env, plan_bytes, [&] { return plan(*env); });
      EXPECT_EQ(e.raised, refused) << env->name << ": " << e.text;
      EXPECT_EQ(e.text.rfind("bad allocation", 0), std::string::npos) << env->name;
      if (!e.raised) continue;
      EXPECT_TRUE(e.code == tv_test::kBadStream || e.code == tv_test::kStdError) << env->name << ": " << e.text;
      const std::string message = e.text.substr(0, e.text.find('@'));
      if (first.empty()) first = message;
      EXPECT_EQ(message, first) << env->name;
    }
  }

  static Environment* alone_;
  static Environment* one_;
  static Environment* three_;
};

Environment* PlanOperandBounds::alone_ = nullptr;
Environment* PlanOperandBounds::one_ = nullptr;
Environment* PlanOperandBounds::three_ = nullptr;

// A plan of one kind with a value in its slot, the value that makes it
// valid and the out-of-range values to put there instead.
struct Slot {
  const char* name;
  std::function<Node(Environment&, std::int64_t)> make;
  std::int64_t valid;
  std::vector<std::int64_t> bad;
};

std::vector<Slot> Slots() {
  const Definition t = TableDefinition();
  const std::vector<std::int64_t> indices = {-1, 1, std::int64_t{1} << 23, INT32_MAX};
  const auto extention = [t](Environment& env, std::int32_t count, Expression e, Columns args, std::size_t width) {
    ExtentionNode::Expressions exprs;
    exprs.push_back(std::move(e));
    ExtentionNode::ArgumentLists lists;
    lists.emplace_back(args.begin(), args.end());
    return With(std::make_unique<ExtentionNode>(Width(t, width), count, std::move(exprs), std::move(lists)),
                List(Some(env), Largest(env)));
  };
  const auto selection = [t](Environment& env, std::uint32_t count, Expression e, std::size_t width, Node sub) {
    return With(std::make_unique<SelectionNode>(Width(t, width), count, std::move(e), qor::vector<std::uint16_t>{1}),
                List(Table(env), std::move(sub)));
  };
  const auto join = [t](Environment& env, std::size_t width, std::size_t dimensions, std::size_t children) {
    JoinParams params;
    for (std::size_t i = 0; i < dimensions; ++i) {
      JoinParam p;
      p.columns.push_back({0, 0});
      params.push_back(std::move(p));
    }
    std::vector<Node> inputs;
    for (std::size_t i = 0; i < children; ++i) inputs.push_back(i == 0 ? Some(env) : Table(env));
    return With(std::make_unique<JoinNode>(Width(t, width), Definition(t), qor::vector<Definition>{t},
                                           std::move(params)),
                std::move(inputs));
  };
  const auto window = [t](Environment& env, std::size_t width, std::uint8_t function, std::int32_t order) {
    WindowAggParams params(1);
    params[0].result_column = ColumnDefinition(ColumnDefinition::String("w"), 1);
    params[0].func_type = function;
    params[0].order_params.push_back(OrderParam{0, 0, order});
    return Vertex(std::make_unique<WindowOrderNode>(Width(t, width), std::move(params)), Some(env));
  };
  const std::size_t n = t.GetNumColumns();
  return {
      // Subquery indices.
      {"a computed column that is a subquery", [=](Environment& env, std::int64_t v) {
         return extention(env, 1, Scalar(static_cast<std::int32_t>(v)), {}, n + 1); }, 0, indices},
      {"a subquery inside a computed column", [=](Environment& env, std::int64_t v) {
         return extention(env, 1, Op(7, {Arg(0), Scalar(static_cast<std::int32_t>(v))}), {1}, n + 1); }, 0, indices},
      {"a scalar subquery in a filter", [=](Environment& env, std::int64_t v) {
         return selection(env, 1, Op(16, {Arg(0), Scalar(static_cast<std::int32_t>(v))}), n, Largest(env)); },
       0, indices},
      {"IN a subquery in a filter", [=](Environment& env, std::int64_t v) {
         return selection(env, 1, Op(28, {Arg(0), Rows(static_cast<std::int32_t>(v))}), n, Ids(env)); },
       0, indices},
      {"a subquery in a deletion's predicate", [=](Environment& env, std::int64_t v) {
         return With(std::make_unique<DeletionNode>(Definition(t), 1, Op(13, {Arg(0), Scalar(static_cast<std::int32_t>(v))}),
                                                    qor::vector<std::uint16_t>{1}),
                     List(Some(env), Largest(env))); },
       0, indices},
      // Operand counts.
      {"an extension's subquery count", [=](Environment& env, std::int64_t v) {
         return extention(env, static_cast<std::int32_t>(v), Op(1, {Arg(0), Lit(IntValue(1))}), {1}, n + 1); },
       1, {-1, 0, 2, std::int64_t{1} << 23, INT32_MAX}},
      {"a selection's subquery count", [=](Environment& env, std::int64_t v) {
         return selection(env, static_cast<std::uint32_t>(v), Op(13, {Arg(0), Lit(IntValue(3))}), n, Ids(env)); },
       1, {0, 2, std::int64_t{1} << 23, INT32_MAX, UINT32_MAX}},
      {"a join's inputs", [=](Environment& env, std::int64_t v) {
         return join(env, 2 * n, 1, static_cast<std::size_t>(v)); }, 2, {1, 3}},
      {"a join's conditions", [=](Environment& env, std::int64_t v) {
         return join(env, 2 * n, static_cast<std::size_t>(v), 2); }, 1, {0, 2}},
      // Output widths.
      {"a join's output", [=](Environment& env, std::int64_t v) {
         return join(env, static_cast<std::size_t>(v), 1, 2); },
       2 * static_cast<std::int64_t>(n), {1, 2 * static_cast<std::int64_t>(n) - 1, 2 * static_cast<std::int64_t>(n) + 1}},
      {"an extension's output", [=](Environment& env, std::int64_t v) {
         return extention(env, 1, Op(1, {Arg(0), Lit(IntValue(1))}), {1}, static_cast<std::size_t>(v)); },
       static_cast<std::int64_t>(n) + 1, {1, static_cast<std::int64_t>(n), static_cast<std::int64_t>(n) + 2}},
      {"a selection's output", [=](Environment& env, std::int64_t v) {
         return selection(env, 1, Op(13, {Arg(0), Lit(IntValue(3))}), static_cast<std::size_t>(v), Ids(env)); },
       static_cast<std::int64_t>(n), {2, static_cast<std::int64_t>(n) + 1}},
      {"a projection's output", [=](Environment& env, std::int64_t v) {
         return Vertex(std::make_unique<ProjectionNode>(Width(t, static_cast<std::size_t>(v)),
                                                        qor::vector<std::uint16_t>{0, 1}),
                       Table(env)); },
       2, {1, 3}},
      {"an aggregation's output", [=](Environment& env, std::int64_t v) {
         AggregationParams count;
         count.emplace_back(0, agg_type::kCount, agg_kind::kPlain, 0);
         return Vertex(std::make_unique<AggregationNode>(IntColumns(static_cast<std::size_t>(v)),
                                                         qor::vector<std::uint16_t>{1}, count),
                       Table(env)); },
       2, {1, 3}},
      {"a window ordering's output", [=](Environment& env, std::int64_t v) {
         return window(env, static_cast<std::size_t>(v), 14, 0); },
       static_cast<std::int64_t>(n) + 1, {static_cast<std::int64_t>(n), static_cast<std::int64_t>(n) + 2}},
      {"an ORDER BY's output", [=](Environment& env, std::int64_t v) {
         OrderParams items;
         items.push_back({1, 0, 0});
         return Vertex(std::make_unique<OrderByNode>(Width(t, static_cast<std::size_t>(v)), items), Table(env)); },
       static_cast<std::int64_t>(n), {1, static_cast<std::int64_t>(n) + 1}},
      {"a TOP's output", [=](Environment& env, std::int64_t v) {
         return Vertex(std::make_unique<TopNode>(5, Width(t, static_cast<std::size_t>(v))), Some(env)); },
       static_cast<std::int64_t>(n), {1, static_cast<std::int64_t>(n) + 1}},
      // Codes that only the stream loader used to refuse.
      {"a window ordering's direction", [=](Environment& env, std::int64_t v) {
         return window(env, n + 1, 14, static_cast<std::int32_t>(v)); }, 1, {2, 7, -1}},
      {"a window function code", [=](Environment& env, std::int64_t v) {
         return window(env, n + 1, static_cast<std::uint8_t>(v), 0); }, 14, {25, 255}},
      {"a deletion over a join reading past its definition", [=](Environment& env, std::int64_t v) {
         return Vertex(std::make_unique<DeletionNode>(Width(t, static_cast<std::size_t>(v)), 0,
                                                      Op(13, {Arg(0), Lit(IntValue(5))}),
                                                      qor::vector<std::uint16_t>{static_cast<std::uint16_t>(n + 1)}),
                       join(env, 2 * n, 1, 2)); },
       2 * static_cast<std::int64_t>(n), {static_cast<std::int64_t>(n)}},
  };
}

TEST_F(PlanOperandBounds, OutOfRangeValuesBuiltThroughTheApiAreRefusedAlike) {
  for (const Slot& slot : Slots()) {
    const std::size_t bytes = Bytes(PlanTree(slot.make(*one_, slot.valid))).size();
    ExpectEverywhere(std::string(slot.name) + " valid", false, bytes,
                     [&](Environment& env) { return PlanTree(slot.make(env, slot.valid)); });
    for (const std::int64_t v : slot.bad) {
      ExpectEverywhere(std::string(slot.name) + " " + std::to_string(v), true, bytes,
                       [&](Environment& env) { return PlanTree(slot.make(env, v)); });
      // Its cost under one more vertex, as a rewrite estimates any input.
      SCOPED_TRACE(std::string(slot.name) + " " + std::to_string(v) + " costed");
      WithinBytes(Bound(bytes), [&] {
        Node plan = slot.make(*one_, v);
        Definition definition(plan->GetDefinition());
        CostRecord cost;
        Vertex(std::make_unique<TopNode>(5, std::move(definition)), std::move(plan))
            ->EstimateCost(RelationStatisticsMap(), nullptr, &cost);
      });
    }
  }
}

// The stream of a valid plan with one field replaced: a subquery index
// (found where the streams of index 0 and index 1 differ), the root's
// subquery count (right after its definition), the root's child count
// (right after its body) and the root's output definition (its first field)
// one column narrower or wider.
TEST_F(PlanOperandBounds, OutOfRangeValuesInPlanStreamsAreRefusedAlike) {
  const auto put32 = [](std::string bytes, std::size_t at, std::int64_t v) {
    const auto value = static_cast<std::uint32_t>(v);
    std::memcpy(&bytes[at], &value, sizeof value);
    return bytes;
  };
  const auto put64 = [](std::string bytes, std::size_t at, std::uint64_t value) {
    std::memcpy(&bytes[at], &value, sizeof value);
    return bytes;
  };
  int streams = 0;
  for (Environment* env : {one_, three_}) {
    for (const Slot& slot : Slots()) {
      const PlanTree valid(slot.make(*env, slot.valid));
      const std::string good = Bytes(valid);
      std::vector<std::pair<std::string, std::string>> bad;
      const PlanNode& root = *valid.GetRoot();
      const std::size_t definition_bytes = Bytes(root.GetDefinition()).size();
      if (const std::size_t at = SubqueryIndexAt(good); at != std::string::npos) {
        for (const std::int64_t v : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{1} << 23, std::int64_t{INT32_MAX}}) {
          bad.emplace_back("index " + std::to_string(v), put32(good, at, v));
        }
      }
      const NodeType type = root.GetNodeType();
      if (type == NodeType::kSelection || type == NodeType::kExtention || type == NodeType::kDeletion) {
        const std::int64_t count = static_cast<std::int64_t>(root.GetNumChildren()) - 1;
        for (const std::int64_t v : {count - 1, count + 1, std::int64_t{1} << 23, std::int64_t{INT32_MAX}}) {
          if (v >= 0) bad.emplace_back("subquery count " + std::to_string(v), put32(good, 1 + definition_bytes, v));
        }
      }
      {
        qor::zo::MemoryStream body;
        BaseNode::Save(*root.GetNode(), &body);
        const std::size_t at = body.GetBuffer()->size();
        std::uint64_t count = 0;
        std::memcpy(&count, &good[at], sizeof count);
        ASSERT_EQ(count, root.GetNumChildren()) << slot.name;
        for (const std::uint64_t v : {count - 1, count + 1, std::uint64_t{1} << 40}) {
          bad.emplace_back("child count " + std::to_string(v), put64(good, at, v));
        }
      }
      // TOP's definition is not its first field; a deletion's result is its
      // operand, whatever its definition.
      if (type != NodeType::kTop && type != NodeType::kDeletion) {
        const std::size_t width = root.GetDefinition().GetNumColumns();
        for (const std::size_t w : {width - 1, width + 1}) {
          bad.emplace_back("output width " + std::to_string(w),
                           good.substr(0, 1) + Bytes(Width(root.GetDefinition(), w)) + good.substr(1 + definition_bytes));
        }
      }
      for (const auto& [field, bytes] : bad) {
        SCOPED_TRACE(std::string(slot.name) + ", " + field + " on " + env->name);
        ++streams;
        const tv_test::CaughtError e = Evaluate(*env, bytes.size(), [&] {
          qor::zo::MemoryStream stream(qor::basic_string<char>(bytes.data(), bytes.size()));
          return PlanTree::Load(&stream);
        });
        EXPECT_TRUE(e.raised);
        EXPECT_EQ(e.text.rfind("bad allocation", 0), std::string::npos);
      }
    }
  }
  EXPECT_GT(streams, 200);
  std::printf("%d streams refused; the largest peak of any plan %lld bytes\n", streams,
              static_cast<long long>(largest_peak));
}

}  // namespace
