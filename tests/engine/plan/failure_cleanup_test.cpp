// Requests that fail part way leave nothing behind. Each request runs with a
// resource pool of its own over 1 or 3 in-process data nodes; the Nth engine
// allocation of the request is made to fail (every N, or a sample of them),
// or the pool's heaps get a byte budget stepped up to the request's peak, or
// the host cancels at a random moment. At every point the request ends with
// the error of its cause or with the right rows, and afterwards the live
// heaps, each heap's live bytes, the temporary relations of the coordinator
// and of every data node and the data nodes' open broadcasts are what they
// were before it; the next request gives the right rows. A request's pool
// held part-way through its release leaves no temporary id free on the
// coordinator that a data node still holds, and a second request run in
// that window answers right.
//
// TV_FAILURE_POINTS (default 32) caps the allocation points tried per plan
// and node count (0: every N), except for the computed-column plan, which
// is swept at every N, in slices run as tests of their own; TV_FAILURE_GROUPS (default 2000) is the
// group count of the grouped aggregation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/agg/aggregation_param.h"
#include "engine/base/resource_pool.h"
#include "engine/dist/result_access.h"
#include "engine/exec/close_action.h"
#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/materialize_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/sort/order_by.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_order.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"
#include "tests/doubles/failing_allocations.h"
#include "tests/engine/base/expect_error.h"
#include "tests/doubles/forwarding_connection.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using Rows = std::vector<std::vector<std::string>>;

constexpr int kBadAllocation = static_cast<int>(0x9005F000u);
constexpr std::uint32_t kCancelCode = 0xA00A4001u;
constexpr const char* kCancelText = "stress cancel";
constexpr std::int32_t kIsLessThan = 13;

std::size_t EnvSize(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : fallback;
}

const std::size_t kPoints = EnvSize("TV_FAILURE_POINTS", 32);
const int kGroups = static_cast<int>(EnvSize("TV_FAILURE_GROUPS", 2000));
constexpr int kRows = 3000;
constexpr int kGoodsRows = 150;

// Columns of the given value types (0 text, 1 int64, 2 double) of table.
Definition Typed(const char* table, std::initializer_list<std::pair<const char*, std::int32_t>> columns) {
  ColumnDefinitions list;
  for (const auto& [name, type] : columns) {
    list.emplace_back(qor::basic_string<char>(name), type, qor::basic_string<char>(table));
  }
  return Definition(qor::basic_string<char>(table), qor::basic_string<char>(table), std::move(list),
                    Definition::kDistEven);
}

Definition Goods() { return Typed("s", {{"k", 1}, {"qty", 1}, {"k2", 1}, {"price", 2}, {"tag", 0}}); }

// What the deployment holds: every live heap with its live bytes, and the
// temporary relations of the coordinator and of each data node.
struct Figures {
  std::map<void*, std::size_t> heaps;
  std::vector<std::size_t> relations;
  std::vector<std::size_t> broadcasts;  // of each data node, not committed
  bool operator==(const Figures&) const = default;
};

std::string Describe(const Figures& before, const Figures& after) {
  std::string text;
  for (std::size_t i = 0; i < before.relations.size() && i < after.relations.size(); ++i) {
    if (before.relations[i] != after.relations[i]) {
      text += " relations of " + (i == 0 ? std::string("the coordinator") : "node " + std::to_string(i - 1)) + ": " +
              std::to_string(before.relations[i]) + " -> " + std::to_string(after.relations[i]) + ";";
    }
  }
  for (std::size_t i = 0; i < before.broadcasts.size() && i < after.broadcasts.size(); ++i) {
    if (before.broadcasts[i] != after.broadcasts[i]) {
      text += " broadcasts of node " + std::to_string(i) + ": " + std::to_string(before.broadcasts[i]) + " -> " +
              std::to_string(after.broadcasts[i]) + ";";
    }
  }
  std::size_t gone = 0, added = 0;
  for (const auto& [heap, bytes] : before.heaps) {
    const auto it = after.heaps.find(heap);
    if (it == after.heaps.end()) {
      ++gone;
    } else if (it->second != bytes) {
      text += (heap == qor::heap::SingletonHeap() ? std::string(" the singleton heap")
                                                  : " heap " + std::to_string(reinterpret_cast<std::uintptr_t>(heap))) +
              ": " + std::to_string(bytes) + " -> " + std::to_string(it->second) + " bytes;";
    }
  }
  std::size_t added_bytes = 0;
  for (const auto& [heap, bytes] : after.heaps) {
    if (before.heaps.count(heap) == 0) {
      ++added;
      added_bytes += bytes;
    }
  }
  if (gone != 0) text += " heaps gone: " + std::to_string(gone) + ";";
  if (added != 0) text += " heaps left: " + std::to_string(added) + " with " + std::to_string(added_bytes) + " bytes;";
  return text;
}

// How one request ended.
struct Outcome {
  bool ok = false;
  int code = 0;
  std::string what;
  Rows rows;
};

// A coordinator and count data nodes: t (k, v, g) spread over the nodes,
// d (k, n) for COUNT(DISTINCT), and the star join's fact f (k1, k2, x) with
// its replicated dimensions d1 (id, w), d2 (id, y), and s (k, qty, k2,
// price, tag) of three value types.
struct Cluster : PlanDeployment {
  Cluster(std::size_t count, const std::string& name) : PlanDeployment(count, name) {
    t = Create(Named("t", {"k", "v", "g"}));
    d = Create(Named("d", {"k", "n"}));
    f = Create(Named("f", {"k1", "k2", "x"}));
    d1 = Create(Named("d1", {"id", "w"}, 1));
    d2 = Create(Named("d2", {"id", "y"}, 1));
    for (int r = 0; r < kRows; ++r) {
      Table(static_cast<std::size_t>(r) % count, t).Insert(Row({Int(r), Int((r * 37) % 101), Int(r % 7)}));
      Table(static_cast<std::size_t>(r) % count, d).Insert(Row({Int(r % 7), Int((r * 37) % 40)}));
      Table(static_cast<std::size_t>(r) % count, f).Insert(Row({Int(r % 13), Int(r % 5), Int(r)}));
    }
    for (std::size_t n = 0; n < count; ++n) {
      for (int id = 0; id < 11; ++id) Table(n, d1).Insert(Row({Int(id), Int(100 + id)}));
      for (int id = 0; id < 5; id += 2) Table(n, d2).Insert(Row({Int(id), Int(200 + id)}));
    }
    s = Create(Goods());
    for (int r = 0; r < kGoodsRows; ++r) {
      const std::string tag = "t" + std::to_string(r % 31);
      Table(static_cast<std::size_t>(r) % count, s)
          .Insert(Row({Int(r), Int(r % 97), Int(r % 5), object_test::Dbl(r * 0.25), Text(tag.c_str())}));
    }
    // The grouped aggregation's input: kGroups groups of two rows.
    g = Create(Named("gt", {"key", "val"}));
    for (int r = 0; r < 2 * kGroups; ++r) {
      Table(static_cast<std::size_t>(r) % count, g).Insert(Row({Int(r % kGroups), Int(r)}));
    }
  }

  Figures Take() const {
    Figures figures;
    figures.heaps = FailingAllocations::LiveHeaps();
    figures.relations.push_back(db.Catalogue().TempRelationCount());
    for (const auto& node : nodes) {
      figures.relations.push_back(node->GetDatabase()->Catalogue().TempRelationCount());
      figures.broadcasts.push_back(node->LiveBroadcasts());
    }
    return figures;
  }

  // One request with a pool of its own; cancel (when set) runs on another
  // thread while the request runs, with the host's mutex and condition.
  // The allocations are armed (fail_nth, budget) once the host made the
  // request's pool and context, until the pool has ended.
  // before_fetch (when set) runs between the evaluation and the fetch.
  Outcome Request(const PlanTree& plan, const std::function<void(Context&)>& cancel = {},
                  std::optional<std::pair<std::uint64_t, std::size_t>> arming = std::nullopt,
                  const std::function<void()>& before_fetch = {}) {
    Outcome out;
    try {
      std::optional<ArmedAllocations> armed;
      const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
      ContextParam param;
      param.SetResourcePool(pool.get());
      Context request(param);
      if (arming) armed.emplace(arming->first, arming->second);
      std::thread canceller;
      if (cancel) canceller = std::thread([&] { cancel(request); });
      struct Join {
        std::thread& thread;
        ~Join() {
          if (thread.joinable()) thread.join();
        }
      } join{canceller};
      std::uint32_t id = 0;
      const ResultSetHandles handles = EvaluatePlan(request, connections, plan, RetainedIds(), &db, &id, nullptr,
                                                    nullptr, nullptr, nullptr, &cancel_mutex, &cancel_cond, nullptr);
      if (before_fetch) before_fetch();
      const FetchResult result = Fetch(request, &db, id, connections, handles, 0, 1u << 30);
      for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
        std::vector<std::string> row;
        for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
          const Object cell = result.Get(r, c);
          row.push_back(cell.IsNull() ? "null" : cell.ToString().c_str());
        }
        out.rows.push_back(std::move(row));
      }
      out.ok = true;
    } catch (const qor::zo::Exception& e) {
      out = Outcome{false, e.GetErrorCode(), e.what(), {}};
    } catch (const std::exception& e) {
      out = Outcome{false, -1, e.what(), {}};
    }
    return out;
  }

  // Cancels the request with the host's code and message, waking the
  // watcher.
  void Cancel(Context& request) {
    {
      std::lock_guard<std::mutex> lock(cancel_mutex);
      tv::host::Cancel(request, kCancelCode, kCancelText);
    }
    cancel_cond.notify_all();
  }

  std::unique_ptr<PlanNode> T() const { return Rel(t, Named("t", {"k", "v", "g"})); }

  std::mutex cancel_mutex;
  std::condition_variable cancel_cond;
  std::uint32_t t = 0, d = 0, f = 0, d1 = 0, d2 = 0, g = 0, s = 0;
};

std::unique_ptr<PlanNode> Aggregate(Definition result, std::uint16_t key, AggregationParams aggregates,
                                    std::unique_ptr<PlanNode> input) {
  return Vertex(
      std::make_unique<AggregationNode>(std::move(result), qor::vector<std::uint16_t>{key}, std::move(aggregates)),
      Kids(std::move(input)));
}

std::unique_ptr<PlanNode> SelectBelow(std::unique_ptr<PlanNode> input, std::int64_t below) {
  return Vertex(
      std::make_unique<SelectionNode>(Named("s", {"k", "v", "g"}), 0,
                                      expr_test::Op(kIsLessThan, {expr_test::Arg(0), expr_test::Lit(Int(below))}),
                                      qor::vector<std::uint16_t>{0}),
      Kids(std::move(input)));
}

// ORDER BY v DESC, k over the input (k is unique, so the order is fixed).
std::unique_ptr<PlanNode> OrderByV(std::unique_ptr<PlanNode> input) {
  return Vertex(std::make_unique<OrderByNode>(Named("o", {"k", "v", "g"}), OrderParams{{1, 1, 0}, {0, 0, 0}}),
                Kids(std::move(input)));
}

WindowAggParam RowNumber(std::vector<std::uint16_t> partition, std::vector<std::uint16_t> order) {
  OrderParams items;
  for (const std::uint16_t c : order) items.push_back(OrderParam{c, 0, 0});
  return WindowAggParam(ColumnDefinition(qor::basic_string<char>("rn"), 1), kNoArgument, kNoArgument, kNoArgument, 14,
                        0, false, Object(), qor::vector<std::uint16_t>(partition.begin(), partition.end()),
                        std::move(items));
}

struct Plan {
  const char* name;
  bool ordered;  // the rows come in a fixed order
  std::function<PlanTree(const Cluster&)> make;
  // Slices of every allocation point (none: a sample of kPoints): this plan
  // tries the points n with (n - 1) % slices == slice; its budgets and
  // cancels run with slice 0 only.
  std::size_t slice = 0;
  std::size_t slices = 0;
};

constexpr std::size_t kComputedSlices = 24;

// TOP 20 of (k, qty + k2, price * 2.0, tag || '-x') over the rows with
// qty + k2 below 60, by qty + k2 descending, then k: the computed columns
// are read by the filter, the projection, the ORDER BY and the fetch.
PlanTree ComputedColumns(const Cluster& c) {
  ExtentionNode::Expressions expressions;
  expressions.push_back(expr_test::Op(1, {expr_test::Arg(0), expr_test::Arg(1)}));
  expressions.push_back(expr_test::Op(3, {expr_test::Arg(0), expr_test::Lit(expr_test::Dbl(2.0))}));
  expressions.push_back(expr_test::Op(36, {expr_test::Arg(0), expr_test::Lit(expr_test::Text("-x"))}));
  ExtentionNode::ArgumentLists arguments;
  arguments.push_back(qor::vector<std::uint16_t>{1, 2});
  arguments.push_back(qor::vector<std::uint16_t>{3});
  arguments.push_back(qor::vector<std::uint16_t>{4});
  const Definition extended = Typed("e", {{"k", 1}, {"qty", 1}, {"k2", 1}, {"price", 2}, {"tag", 0}, {"total", 1},
                                          {"doubled", 2}, {"marked", 0}});
  const Definition shown = Typed("p", {{"k", 1}, {"total", 1}, {"doubled", 2}, {"marked", 0}});
  auto computed = Vertex(std::make_unique<ExtentionNode>(extended, 0, std::move(expressions), std::move(arguments)),
                         Kids(Rel(c.s, Goods())));
  auto selected = Vertex(std::make_unique<SelectionNode>(
                             extended, 0, expr_test::Op(kIsLessThan, {expr_test::Arg(0), expr_test::Lit(Int(60))}),
                             qor::vector<std::uint16_t>{5}),
                         Kids(std::move(computed)));
  auto sorted = Vertex(std::make_unique<OrderByNode>(shown, OrderParams{{1, 1, 0}, {0, 0, 0}}),
                       Kids(Proj({0, 5, 6, 7}, shown, std::move(selected))));
  return PlanTree(Vertex(std::make_unique<TopNode>(20, shown), Kids(std::move(sorted))));
}

std::vector<Plan> Plans() {
  std::vector<Plan> plans = {
      {"grouped_aggregation", false,
       [](const Cluster& c) {
         // SUM(val), COUNT(val) GROUP BY key.
         return PlanTree(Aggregate(Named("a", {"key", "s", "n"}), 0,
                                   {AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                                    AggregationParam(1, agg_type::kCount, agg_kind::kPlain, 0)},
                                   Rel(c.g, Named("gt", {"key", "val"}))));
       }},
      {"order_by_every_row", true, [](const Cluster& c) { return PlanTree(OrderByV(c.T())); }},
      {"star_join", false,
       [](const Cluster& c) {
         JoinParams params(2);
         params[0].join_type = kInnerJoin;
         params[0].columns.push_back({0, 0});
         params[1].join_type = kLeftJoin;
         params[1].columns.push_back({1, 0});
         return PlanTree(
             Vertex(std::make_unique<JoinNode>(
                        Named("j", {"k1", "k2", "x", "id1", "w", "id2", "y"}), Named("f", {"k1", "k2", "x"}),
                        qor::vector<Definition>{Named("d1", {"id", "w"}, 1), Named("d2", {"id", "y"}, 1)}, params),
                    Kids(Rel(c.f, Named("f", {"k1", "k2", "x"})), Rel(c.d1, Named("d1", {"id", "w"}, 1)),
                         Rel(c.d2, Named("d2", {"id", "y"}, 1)))));
       }},
      {"window_function", false,
       [](const Cluster& c) {
         // ROW_NUMBER() OVER (PARTITION BY g ORDER BY v, k) over an ORDER BY.
         auto sorted = Vertex(
             std::make_unique<OrderByNode>(Named("o", {"k", "v", "g"}), OrderParams{{2, 0, 0}, {1, 0, 0}, {0, 0, 0}}),
             Kids(c.T()));
         return PlanTree(Vertex(std::make_unique<WindowOrderNode>(Named("w", {"k", "v", "g", "rn"}),
                                                                  WindowAggParams{RowNumber({2}, {1, 0})}),
                                Kids(std::move(sorted))));
       }},
      {"materialize", false,
       [](const Cluster& c) {
         return PlanTree(Vertex(std::make_unique<MaterializeNode>(Named("p", {"g", "k"})),
                                Kids(Proj({2, 0}, Named("p", {"g", "k"}), c.T()))));
       }},
      {"count_distinct", false,
       [](const Cluster& c) {
         return PlanTree(Aggregate(Named("n", {"k", "n"}), 0,
                                   {AggregationParam(1, agg_type::kCount, agg_kind::kDistinct, 0)},
                                   Rel(c.d, Named("d", {"k", "n"}))));
       }},
      {"top_over_groups", true,
       [](const Cluster& c) {
         // TOP 5 of SUM(k) GROUP BY v ordered by the sum.
         auto groups =
             Aggregate(Named("a", {"v", "s"}), 1, {AggregationParam(0, agg_type::kSum, agg_kind::kPlain, 0)}, c.T());
         auto sorted = Vertex(std::make_unique<OrderByNode>(Named("a", {"v", "s"}), OrderParams{{1, 1, 0}, {0, 0, 0}}),
                              Kids(std::move(groups)));
         return PlanTree(Vertex(std::make_unique<TopNode>(5, Named("a", {"v", "s"})), Kids(std::move(sorted))));
       }},
  };
  for (std::size_t slice = 0; slice < kComputedSlices; ++slice) {
    static const std::vector<std::string> names = [] {
      std::vector<std::string> list;
      for (std::size_t i = 0; i < kComputedSlices; ++i) list.push_back("computed_columns_slice" + std::to_string(i));
      return list;
    }();
    plans.push_back({names[slice].c_str(), true, ComputedColumns, slice, kComputedSlices});
  }
  return plans;
}

Rows Normal(Rows rows, bool ordered) {
  if (!ordered) std::sort(rows.begin(), rows.end());
  return rows;
}

// The points of a sweep over 1 .. total: every one, or count spread evenly
// with the first and the last among them.
std::vector<std::uint64_t> Points(std::uint64_t total, std::size_t count) {
  std::vector<std::uint64_t> points;
  if (count == 0 || total <= count) {
    for (std::uint64_t n = 1; n <= total; ++n) points.push_back(n);
    return points;
  }
  for (std::size_t i = 0; i < count; ++i) points.push_back(1 + (total - 1) * i / (count - 1));
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// Tallies of one sweep.
struct Tally {
  std::size_t points = 0;
  std::size_t failed = 0;  // ended with the error of their cause
  std::size_t answered = 0;
  std::size_t clean = 0;  // left the deployment as it was and the next request answered right
};

bool IsBadAllocation(const Outcome& outcome) {
  return outcome.code == kBadAllocation && outcome.what.rfind("bad allocation", 0) == 0;
}

bool IsHostCancel(const Outcome& outcome) {
  return outcome.code == static_cast<int>(kCancelCode) && outcome.what.rfind(kCancelText, 0) == 0;
}

// One plan over 1 or 3 data nodes.
class FailureSweep : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
  void SetUp() override {
    const auto [plan, nodes] = GetParam();
    spec_ = Plans()[plan];
    cluster_ = std::make_unique<Cluster>(nodes, std::string("sweep_") + spec_.name + "_" + std::to_string(nodes));
    plan_ = spec_.make(*cluster_);
    const Outcome reference = cluster_->Request(plan_);
    ASSERT_TRUE(reference.ok) << reference.what;
    expected_ = Normal(reference.rows, spec_.ordered);
    ASSERT_FALSE(expected_.empty());
  }

  // Runs one request, then the checks of every point: it answered right or
  // ended with its cause, the deployment holds what it held before, and the
  // next request answers right.
  template <class Run, class IsCause>
  void Check(const std::string& label, const Run& run, const IsCause& is_cause, Tally& tally) {
    const Figures before = cluster_->Take();
    const Outcome outcome = run();
    ++tally.points;
    bool good = true;
    if (outcome.ok) {
      ++tally.answered;
      if (Normal(outcome.rows, spec_.ordered) != expected_) {
        ADD_FAILURE() << label << ": wrong rows";
        good = false;
      }
    } else if (is_cause(outcome)) {
      ++tally.failed;
    } else {
      ADD_FAILURE() << label << ": ended with " << std::hex << outcome.code << std::dec << " " << outcome.what;
      good = false;
    }
    const Figures after = cluster_->Take();
    if (!(before == after)) {
      ADD_FAILURE() << label << ": left" << Describe(before, after);
      good = false;
    }
    const Outcome next = cluster_->Request(plan_);
    if (!next.ok || Normal(next.rows, spec_.ordered) != expected_) {
      ADD_FAILURE() << label << ": the next request gave " << (next.ok ? "wrong rows" : next.what);
      good = false;
    }
    if (good) ++tally.clean;
  }

  std::string Label() const {
    return std::string(spec_.name) + " over " + std::to_string(std::get<1>(GetParam())) + " node(s)";
  }

  Plan spec_;
  std::unique_ptr<Cluster> cluster_;
  PlanTree plan_;
  Rows expected_;
};

TEST_P(FailureSweep, FailedAllocationsAndBudgetsEndWithTheirCauseAndLeaveNothing) {
  using Arming = std::pair<std::uint64_t, std::size_t>;
  // The request's allocations and peak bytes, and one failing request
  // first, so that what the first failure makes once per process is in
  // place before the figures.
  ASSERT_TRUE(cluster_->Request(plan_, {}, Arming(0, 0)).ok);
  const std::uint64_t total = FailingAllocations::Allocations();
  const std::size_t peak = FailingAllocations::PeakBytes();
  cluster_->Request(plan_, {}, Arming(1, 0));
  Tally allocations, budgets;
  for (const std::uint64_t n : Points(total, spec_.slices != 0 ? 0 : kPoints)) {
    if (spec_.slices != 0 && (n - 1) % spec_.slices != spec_.slice) continue;
    Check(
        Label() + ", allocation " + std::to_string(n), [&] { return cluster_->Request(plan_, {}, Arming(n, 0)); },
        IsBadAllocation, allocations);
  }
  // Budgets of 1 KiB, then twelfths of the peak up to the peak.
  for (std::size_t step = 0; step <= 12 && spec_.slice == 0; ++step) {
    const std::size_t budget = step == 0 ? 1024 : std::max<std::size_t>(1, peak * step / 12);
    Check(
        Label() + ", budget " + std::to_string(budget), [&] { return cluster_->Request(plan_, {}, Arming(0, budget)); },
        IsBadAllocation, budgets);
  }
  std::printf(
      "[ sweep    ] %s: %llu allocations, peak %zu bytes; allocation points %zu (%zu failed, %zu answered), "
      "clean %zu; budgets %zu (%zu failed), clean %zu\n",
      Label().c_str(), static_cast<unsigned long long>(total), peak, allocations.points, allocations.failed,
      allocations.answered, allocations.clean, budgets.points, budgets.failed, budgets.clean);
  EXPECT_EQ(allocations.clean, allocations.points);
  EXPECT_GT(allocations.failed, 0u);
  EXPECT_EQ(budgets.clean, budgets.points);
  if (spec_.slice == 0) {
    EXPECT_GT(budgets.failed, 0u);
  }
}

TEST_P(FailureSweep, CancelsAtRandomMomentsEndWithTheHostsErrorAndLeaveNothing) {
  if (spec_.slice != 0) GTEST_SKIP() << "the cancels of a sliced plan run with its first slice";
  std::mt19937 random(20261229u + static_cast<unsigned>(std::get<0>(GetParam()) * 7 + std::get<1>(GetParam())));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(cluster_->Request(plan_).ok);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  Tally cancels;
  for (int i = 0; i < 16; ++i) {
    const auto delay = std::chrono::microseconds(random() % (took.count() + 1));
    Check(
        Label() + ", cancel after " + std::to_string(delay.count()) + " us",
        [&] {
          return cluster_->Request(plan_, [&](Context& request) {
            std::this_thread::sleep_for(delay);
            cluster_->Cancel(request);
          });
        },
        IsHostCancel, cancels);
  }
  std::printf("[ sweep    ] %s: cancels %zu (%zu failed, %zu answered), clean %zu\n", Label().c_str(), cancels.points,
              cancels.failed, cancels.answered, cancels.clean);
  EXPECT_EQ(cancels.clean, cancels.points);
}

INSTANTIATE_TEST_SUITE_P(Plans, FailureSweep,
                         ::testing::Combine(::testing::Range<std::size_t>(0, Plans().size()),
                                            ::testing::Values<std::size_t>(1, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
                           return std::string(Plans()[std::get<0>(info.param)].name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "nodes";
                         });

// OrderBy(v) over Selection(k < 20) on one data node, an allocation of the
// OrderBy vertex failing: the selection's result is dropped with the
// request, before the pool's heaps go, and nothing stays registered.
TEST(FailureCleanup, AFailedOrderByDropsTheSelectionBelowItBeforeThePoolEnds) {
  Cluster cluster(1, "failure_order_of_selection");
  const PlanTree plan(OrderByV(SelectBelow(cluster.T(), 20)));
  const Outcome reference = cluster.Request(plan);
  ASSERT_TRUE(reference.ok) << reference.what;
  ASSERT_EQ(reference.rows.size(), 20u);
  // The allocations up to the end of the selection vertex, and in all.
  std::uint64_t selection = 0, total = 0;
  using Arming = std::pair<std::uint64_t, std::size_t>;
  ASSERT_TRUE(cluster.Request(PlanTree(SelectBelow(cluster.T(), 20)), {}, Arming(0, 0)).ok);
  selection = FailingAllocations::Allocations();
  ASSERT_TRUE(cluster.Request(plan, {}, Arming(0, 0)).ok);
  total = FailingAllocations::Allocations();
  ASSERT_LT(selection, total);
  std::size_t failed = 0;
  for (std::uint64_t n = selection; n <= total; ++n) {
    const Figures before = cluster.Take();
    const Outcome outcome = cluster.Request(plan, {}, Arming(n, 0));
    if (!outcome.ok) {
      ++failed;
      EXPECT_TRUE(IsBadAllocation(outcome)) << n << ": " << outcome.what;
    }
    const Figures after = cluster.Take();
    EXPECT_EQ(before.relations, after.relations) << n << ":" << Describe(before, after);
    EXPECT_TRUE(before == after) << n << ":" << Describe(before, after);
  }
  EXPECT_GT(failed, 0u);
}

}  // namespace

// Every allocation of one operator's evaluation fails in turn (no data
// nodes, a few hundred rows): each call ends with its rows or with the
// allocation error, never by ending the process, and its pool's heaps take
// everything with them.
TEST(FailureCleanup, EveryAllocationOfAnOperatorFailsCleanly) {
  using Arming = std::pair<std::uint64_t, std::size_t>;
  const Definition definition = Named("t", {"k", "v", "g"});
  auto input = std::make_shared<NormalRelation>(definition);
  for (int r = 0; r < 300; ++r) input->Insert(Row({Int(r), Int((r * 37) % 101), Int(r % 7)}));
  const WindowAggParams windows{RowNumber({2}, {1, 0}), RowNumber({}, {0})};
  const AggregationParams sums{AggregationParam(0, agg_type::kSum, agg_kind::kPlain, 0),
                               AggregationParam(0, agg_type::kCount, agg_kind::kPlain, 0)};
  const AggregationParams distinct{AggregationParam(1, agg_type::kCount, agg_kind::kDistinct, 0)};
  // Doubles on no common grid, two far from the rest (1e150 and -1e-300):
  // the groups' integers, their squares' second integers and the far
  // values' side sums all allocate.
  qor::zo::engine::ColumnDefinitions real_columns;
  real_columns.emplace_back(qor::basic_string<char>("g"), 1, qor::basic_string<char>("r"));
  real_columns.emplace_back(qor::basic_string<char>("y"), 2, qor::basic_string<char>("r"));
  auto reals = std::make_shared<NormalRelation>(
      Definition(qor::basic_string<char>("r"), qor::basic_string<char>("r"), std::move(real_columns)));
  for (int r = 0; r < 300; ++r) {
    Object y;
    y.SetDouble(r == 7 ? 1e150 : r == 100 ? -1e-300 : 0.37 * r + 0.1);
    reals->Insert(Row({Int(r % 7), y}));
  }
  const AggregationParams variance{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 2),
                                   AggregationParam(1, agg_type::kSumsq, agg_kind::kPlain, 2),
                                   AggregationParam(1, agg_type::kCount, agg_kind::kPlain, 2)};
  struct Operator {
    const char* name;
    std::function<std::shared_ptr<const Relation>(const Context&)> run;
    std::uint32_t threads = 1;
  };
  const std::vector<Operator> operators = {
      {"window functions", [&](const Context& c) { return WindowOrder(c, input, windows); }},
      {"order by",
       [&](const Context& c) {
         return OrderBy(c, input, OrderParams{{1, 1, 0}, {0, 0, 0}});
       }},
      {"grouped sums", [&](const Context& c) { return Aggregation(c, *input, {1}, sums, 0); }},
      {"count distinct", [&](const Context& c) { return Aggregation(c, *input, {2}, distinct, 0); }},
      {"grouped double sums and squares, far values among them",
       [&](const Context& c) { return Aggregation(c, *reals, {0}, variance, 0); }},
      // The same on four workers that split the groups by key classes.
      {"grouped double sums and squares by key classes",
       [&](const Context& c) {
         agg::FastPaths paths;
         paths.key_classes = agg::KeyClasses::kEverywhere;
         return agg::AggregationWithGrain(c, *reals, {0}, variance, 0, 16, 0, paths);
       },
       4},
  };
  for (const Operator& op : operators) {
    SCOPED_TRACE(op.name);
    // Rows, or the error's code (-1 for a std::bad_alloc).
    const auto run = [&](std::optional<Arming> arming) -> std::int64_t {
      std::optional<ArmedAllocations> armed;
      const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
      ContextParam param;
      param.SetResourcePool(pool.get());
      param.SetNumThreads(op.threads);
      const Context request(param);
      if (arming) armed.emplace(arming->first, arming->second);
      try {
        return static_cast<std::int64_t>(CountRows(*op.run(request)));
      } catch (const qor::zo::Exception& e) {
        return e.GetErrorCode();
      } catch (const std::bad_alloc&) {
        return -1;
      }
    };
    const std::int64_t rows = run(Arming(0, 0));
    ASSERT_GT(rows, 0);
    const std::uint64_t total = FailingAllocations::Allocations();
    std::size_t failed = 0;
    for (std::uint64_t n = 1; n <= total; ++n) {
      const auto before = FailingAllocations::LiveHeaps();
      const std::int64_t outcome = run(Arming(n, 0));
      if (outcome != rows) {
        ++failed;
        EXPECT_TRUE(outcome == kBadAllocation || outcome == -1) << n << ": " << std::hex << outcome;
      }
      EXPECT_EQ(before, FailingAllocations::LiveHeaps()) << n;
    }
    std::printf("[ sweep    ] %s: %llu allocations, %zu failed\n", op.name, static_cast<unsigned long long>(total),
                failed);
    EXPECT_GT(failed, total / 2);
  }
}

// MODE over 2^17 + 4,000 rows in 1,000 partitions on 8 threads, so
// that runs of partitions go to several threads: an allocation failing in
// any of them ends the call with the allocation's own message, also where
// the failing run, run again to give its error, passes the second time.
TEST(FailureCleanup, AnAllocationFailingInARunOfPartitionsEndsWithItsOwnMessage) {
  using Arming = std::pair<std::uint64_t, std::size_t>;
  const Definition definition = Named("t", {"k", "v", "g"});
  auto input = std::make_shared<NormalRelation>(definition);
  constexpr int kWindowRows = (1 << 17) + 4000;
  for (int r = 0; r < kWindowRows; ++r) input->Insert(Row({Int(r), Int((r * 37) % 101), Int(r % 1000)}));
  // MODE(v) OVER (PARTITION BY g ORDER BY v), which allocates per partition.
  const WindowAggParams windows{WindowAggParam(ColumnDefinition(qor::basic_string<char>("m"), 1), 1, kNoArgument,
                                               kNoArgument, 11, 0, false, Object(), qor::vector<std::uint16_t>{2},
                                               OrderParams{{1, 0, 0}})};
  const auto run = [&](std::optional<Arming> arming) {
    return tv_test::Catch([&] {
      std::optional<ArmedAllocations> armed;
      const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
      ContextParam param;
      param.SetResourcePool(pool.get());
      param.SetNumThreads(8);
      const Context request(param);
      if (arming) armed.emplace(arming->first, arming->second);
      EXPECT_EQ(CountRows(*WindowOrder(request, input, windows)), static_cast<std::uint64_t>(kWindowRows));
    });
  };
  ASSERT_FALSE(run(Arming(0, 0)).raised);
  const std::uint64_t total = FailingAllocations::Allocations();
  std::size_t failed = 0;
  for (const std::uint64_t n : Points(total, 64)) {
    const tv_test::CaughtError error = run(Arming(n, 0));
    if (!error.raised) continue;
    ++failed;
    EXPECT_EQ(error.code, kBadAllocation) << n << ": " << error.text;
    EXPECT_EQ(error.text.rfind("bad allocation@", 0), 0u) << n << ": " << error.text;
  }
  std::printf("[ sweep    ] window runs: %llu allocations, %zu failed\n", static_cast<unsigned long long>(total),
              failed);
  EXPECT_GT(failed, 0u);
}

namespace {

// A connection to a data node that puts a hook into the request's pool
// before each query it begins, so that the hook is released between the
// coordinator's close action of the step's result and the node's drops of
// it, whichever of the two goes first. Every hook checks that no temporary
// id the node was asked to fill is free on the coordinator while the node
// still holds it; the hook registered last while hold is set holds the
// pool's release until let_go.
class ReleaseWindowConnection : public ForwardingConnection {
 public:
  struct Shared {
    Database* coordinator = nullptr;
    std::atomic<bool> hold{false};
    std::atomic<int> holding_hook{-1};
    std::atomic<int> next_hook{0};
    std::atomic<bool> held{false};
    std::atomic<bool> let_go{false};
    std::atomic<int> violations{0};
  };

  ReleaseWindowConnection(std::shared_ptr<tv::host::InProcessDataNode> node, Shared* shared)
      : ForwardingConnection(node->Connect()), node_(std::move(node)), shared_(shared) {}

  std::int64_t BeginQuery(const Context& ctx) override {
    if (qor::zo::ResourcePool* pool = ctx.GetResourcePool()) {
      const int hook = shared_->next_hook++;
      if (shared_->hold.load()) shared_->holding_hook = hook;
      pool->Make<ReleaseHook>([this, hook] { Released(hook); });
    }
    return ForwardingConnection::BeginQuery(ctx);
  }
  void EvaluatePlan(std::int64_t handle, const PlanNode& root, const qor::vector<std::uint32_t>& operands,
                    std::uint32_t result_id, void* out) override {
    if (IsTempRelationID(result_id)) {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_.insert(result_id);
    }
    ForwardingConnection::EvaluatePlan(handle, root, operands, result_id, out);
  }

 private:
  void Released(int hook) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const std::uint32_t id : filled_) {
        if (!shared_->coordinator->GetConstRelation(id) && node_->GetDatabase()->GetConstRelation(id))
          ++shared_->violations;
      }
    }
    if (hook != shared_->holding_hook.load()) return;
    shared_->held = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shared_->let_go.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::shared_ptr<tv::host::InProcessDataNode> node_;
  Shared* shared_;
  std::mutex mutex_;
  std::set<std::uint32_t> filled_;
};

void WaitUntil(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A request's pool is held as it ends, at the hook of its last query, while
// a second request runs the same plan; the first one's release then goes
// on between the second one's evaluation and its fetch. No temporary id is
// free on the coordinator while a data node still holds it, and the second
// request answers right, for every plan shape.
TEST(FailureCleanup, ARequestsIdsGoBackOnlyOnceEveryNodeHasDroppedThem) {
  std::vector<Plan> plans = Plans();
  plans.push_back({"top_over_selection", true, [](const Cluster& c) {
                     return PlanTree(Vertex(std::make_unique<TopNode>(25, Named("o", {"k", "v", "g"})),
                                            Kids(OrderByV(SelectBelow(c.T(), 700)))));
                   }});
  Cluster cluster(3, "release_window");
  ReleaseWindowConnection::Shared shared;
  shared.coordinator = &cluster.db;
  Connections windows;
  for (const auto& node : cluster.nodes) windows.push_back(std::make_unique<ReleaseWindowConnection>(node, &shared));
  for (const Plan& spec : plans) {
    SCOPED_TRACE(spec.name);
    const PlanTree plan = spec.make(cluster);
    cluster.connections = tv::host::Connect(cluster.nodes);
    const Outcome expected = cluster.Request(plan);
    ASSERT_TRUE(expected.ok) << expected.what;
    cluster.connections.swap(windows);
    shared.held = false;
    shared.let_go = false;
    shared.violations = 0;
    shared.hold = true;
    Outcome first;
    std::thread ending([&] {
      first = cluster.Request(plan);
      shared.let_go = true;  // had the hook not held
    });
    WaitUntil(shared.held);
    shared.hold = false;
    shared.holding_hook = -1;
    const Outcome second = cluster.Request(plan, {}, std::nullopt, [&] {
      shared.let_go = true;
      ending.join();
    });
    if (ending.joinable()) {
      shared.let_go = true;
      ending.join();
    }
    cluster.connections.swap(windows);
    EXPECT_TRUE(first.ok) << first.what;
    ASSERT_TRUE(second.ok) << second.what;
    EXPECT_EQ(Normal(second.rows, spec.ordered), Normal(expected.rows, spec.ordered));
    EXPECT_EQ(second.rows.size(), expected.rows.size());
    EXPECT_EQ(shared.violations.load(), 0);
  }
}

}  // namespace
