/*
 * Answers a filter such as "number <= 3" on row number, rank or dense rank columns from the first
 * positions of each partition, without numbering every row. NumberedRelation::Make wraps an
 * ordered input and puts off the numbering; a plain read makes the whole result once, through
 * Whole. SelectFirstNumbers instead derives an upper bound from the predicate, has FirstRows find
 * and number the positions within it, and runs the predicate over those alone. A null pointer from
 * Make, FirstRows or SelectFirstNumbers means that this route does not apply.
 */
#include "engine/window/window_first_numbers.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_result.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

// Shared by a NumberedRelation, its references and the relations made by FirstRows, so the whole
// result is made once for all of them. The mutex guards the making of whole, and made tells
// readers that it is there. The descriptors are copied, since the numbering may run long after
// Make has returned.
struct NumberedRelation::State {
  State(const Context& from, std::shared_ptr<const OrderedRelation> ordered, const qor::vector<WindowAggParam>& list)
      : context(from.Deferred()), input(std::move(ordered)), params(list) {}
  Context context;
  std::shared_ptr<const OrderedRelation> input;
  qor::vector<WindowAggParam> params;
  std::uint16_t input_columns = 0;
  std::uint64_t rows = 0;
  std::mutex mutex;
  NumberedRelation::WholeResult make_whole = nullptr;
  std::shared_ptr<const Relation> whole;
  std::atomic<bool> made{false};
};

namespace {

constexpr std::uint64_t kNoRow = ~std::uint64_t{0};
constexpr std::uint8_t kRowNumber = 14;
constexpr std::uint8_t kDenseRank = 16;

std::atomic<bool> first_numbers_enabled{true};

// Make lets only codes 14 to 16 through, so the remaining case is 15.
Numbering NumberingOf(std::uint8_t func_type) {
  return func_type == kRowNumber ? Numbering::kRowNumber
         : func_type == kDenseRank ? Numbering::kDenseRank
                                   : Numbering::kRank;
}

// The first positions of every partition with their rows and every
// descriptor's numbers there, one table per descriptor.
struct FirstsData {
  // Entry k of positions and of rows and row k of each table in numbers describe the same cell
  // row; numbers[j] belongs to params[j]. Holding state keeps the input alive for as long as these
  // are read.
  std::shared_ptr<NumberedRelation::State> state;
  PartitionFirsts firsts;
  qor::vector<std::shared_ptr<const Relation>> numbers;
};

// The rows and columns of a NumberedRelation in which the first positions
// read their rows and numbers from what was found for them. Another
// position reads its row through the whole order (made then) and no
// number: a Selection over the first positions never shows it.
class FirstNumbersRelation final : public NestedRelation {
 public:
  explicit FirstNumbersRelation(std::shared_ptr<const FirstsData> data) : data_(std::move(data)) {}

  std::uint64_t GetNumAllocatedRows() const override { return data_->state->rows; }
  std::uint16_t GetNumColumns() const override {
    return static_cast<std::uint16_t>(data_->state->input_columns + data_->numbers.size());
  }
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override {
    return std::make_unique<FirstNumbersRelation>(data_);
  }
  // The mapped rows need not be consecutive even for a sequential scan, so they are written to
  // buffer, which needs room for count entries, and returned as kRandom. A sequential scan gives
  // only its start in rows[0].
  std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                      const std::uint64_t* rows, ScanType scan,
                                                      std::shared_ptr<const Relation>* out_relation,
                                                      std::uint16_t* out_column, std::uint64_t* buffer) const override {
    Target(column, out_relation, out_column);
    for (std::uint64_t i = 0; i < count; ++i) buffer[i] = Map(column, scan == kSequential ? rows[0] + i : rows[i]);
    return {buffer, kRandom};
  }
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override {
    Target(column, out_relation, out_column);
    if (out_row != nullptr) *out_row = Map(column, row);
  }

 private:
  void Target(std::uint16_t column, std::shared_ptr<const Relation>* out_relation, std::uint16_t* out_column) const {
    const NumberedRelation::State& s = *data_->state;
    try {
      if (column >= GetNumColumns()) CheckColumnId(*this, column);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::FirstNumbersRelation::Translate");
    }
    // An input column keeps its id in the input's base relation. A numbering column is column 0 of
    // its own table: with 5 input columns, column 7 reads numbers[2].
    const bool own = column < s.input_columns;
    if (out_relation != nullptr) *out_relation = own ? s.input->Base() : data_->numbers[column - s.input_columns];
    if (out_column != nullptr) *out_column = own ? column : 0;
  }

  std::uint64_t Map(std::uint16_t column, std::uint64_t row) const {
    const NumberedRelation::State& s = *data_->state;
    // Tested ahead of the range check, which this all-ones marker would fail.
    if (row == kNoRow) return kNoRow;
    try {
      if (row >= s.rows) throw Exception(error::kBadState, "invalid row id.");
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::FirstNumbersRelation::Translate");
    }
    const auto& positions = data_->firsts.positions;
    // The binary search needs positions in ascending order. With positions {0, 1, 5, 6}, row 5 is
    // found at index 2; row 3 also lands on index 2 but holds no equal entry, so it is not a first
    // position.
    const auto found = std::lower_bound(positions.begin(), positions.end(), row);
    const bool first = found != positions.end() && *found == row;
    const auto index = static_cast<std::uint64_t>(found - positions.begin());
    // The index doubles as the row in the number table, since the table has one row per first
    // position.
    if (column >= s.input_columns) return first ? index : kNoRow;
    // RowOrder is called only for a row outside the first positions, so reading the first ones
    // does not ask for the whole order.
    return first ? data_->firsts.rows[index] : s.input->RowOrder()[row];
  }

  std::shared_ptr<const FirstsData> data_;
};

// The number of each first position for one numbering, from where
// partitions and peer groups open among them.
std::int64_t NumberAt(Numbering numbering, std::uint64_t i, std::uint64_t partition, std::uint64_t peers,
                      std::int64_t dense) {
  // With a partition opening at index 4 and the current peer group at 6, index 7 has row number 7
  // - 4 + 1 = 4 and rank 6 - 4 + 1 = 3. The dense rank cannot be had from indexes and is passed in
  // as counted.
  switch (numbering) {
    case Numbering::kRowNumber: return static_cast<std::int64_t>(i - partition + 1);
    case Numbering::kRank: return static_cast<std::int64_t>(peers - partition + 1);
    default: return dense;
  }
}

// Numbers the first positions in one pass. Counting by index gives the true numbers only because
// the positions kept of a partition are its leading ones, without gaps. Three positions of one
// partition whose second ties with the first get row numbers 1, 2, 3, ranks 1, 1, 3 and dense
// ranks 1, 1, 2.
std::shared_ptr<const Relation> NumberTable(const Context& context, const WindowAggParam& param,
                                            const PartitionFirsts& firsts) {
  const Numbering numbering = NumberingOf(param.func_type);
  const std::uint64_t count = firsts.positions.size();
  window_agg::ResultColumn column(context, param.result_column, count);
  window_agg::ResultCursor cursor(column, 0);
  std::uint64_t partition = 0;
  std::uint64_t peers = 0;
  std::int64_t dense = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t mark = firsts.marks[i];
    // The partition test comes before the peer test, so a position carrying both marks resets
    // dense to 0 and then raises it to 1.
    if (mark & PartitionFirsts::kOpensPartition) {
      partition = i;
      dense = 0;
    }
    if (mark & PartitionFirsts::kOpensPeers) {
      peers = i;
      ++dense;
    }
    cursor.PutInt64(NumberAt(numbering, i, partition, peers, dense), 1);
  }
  cursor.Close();
  return std::shared_ptr<const Relation>(column.Finish(context));
}

// --- the predicate ---

std::optional<std::int64_t> IntegerOf(const Expression& e) {
  // Only a literal held as an int64 yields a bound; another literal type gives none, and the
  // comparison then does not limit the rows.
  if (e.GetExprType() != ExprType::Literal) return std::nullopt;
  const Object& value = e.As<LiteralExpr>().GetValue();
  if (value.GetIndex() != 1) return std::nullopt;
  return value.GetInt64();
}

// Whether operand i is an argument naming a numbering column.
bool IsNumbering(const CompositeExpr& c, std::size_t i, const qor::vector<std::uint16_t>& args, std::uint16_t first,
                 std::uint16_t end) {
  const Expression& e = c.GetExpr(i);
  if (e.GetExprType() != ExprType::Argument) return false;
  // args maps argument ids to column ids. The size check here is what lets BoundOf index args
  // without one of its own.
  const std::uint16_t id = e.As<ArgumentExpr>().GetArgId();
  return id < args.size() && args[id] >= first && args[id] < end;
}

struct Bound {
  std::uint16_t column = 0;
  std::int64_t n = 0;
};

// The smallest int64 is kept as it is, since subtracting 1 would overflow; the bound is then
// looser by one but still holds.
std::int64_t Below(std::int64_t n) { return n == std::numeric_limits<std::int64_t>::min() ? n : n - 1; }

// The bound a comparison puts on a numbering column: no row it passes is
// numbered above it.
std::optional<Bound> BoundOf(const CompositeExpr& c, const qor::vector<std::uint16_t>& args, std::uint16_t first,
                             std::uint16_t end) {
  const std::size_t n = c.GetNumExprs();
  // Call these only after IsNumbering has accepted the operand, as the cast and the index are not
  // checked again.
  const auto column = [&](std::size_t i) { return args[c.GetExpr(i).As<ArgumentExpr>().GetArgId()]; };
  const auto literal = [&](std::size_t i) { return IntegerOf(c.GetExpr(i)); };
  const std::int32_t op = c.GetOpType();
  // Column on the left, literal on the right. Code 13 excludes the literal itself, so a literal of
  // 10 gives the bound 9, while 7 and 16 give 10.
  if (n == 2 && (op == 7 || op == 13 || op == 16) && IsNumbering(c, 0, args, first, end)) {
    if (const auto v = literal(1)) return Bound{column(0), op == 13 ? Below(*v) : *v};
  }
  // The mirrored form with the literal on the left; here 19 is the code that excludes it.
  if (n == 2 && (op == 7 || op == 19 || op == 22) && IsNumbering(c, 1, args, first, end)) {
    if (const auto v = literal(0)) return Bound{column(1), op == 19 ? Below(*v) : *v};
  }
  // Only the last operand limits the number from above. The middle one is ignored here and takes
  // effect when the predicate itself is evaluated.
  if (n == 3 && op == 25 && IsNumbering(c, 0, args, first, end)) {
    if (const auto v = literal(2)) return Bound{column(0), *v};
  }
  // The bound is the largest list entry: {3, null, 8} gives 8. Nulls are skipped, while any other
  // entry that is not an int64 literal gives up the bound, since its size is unknown. A list of
  // nulls or negative numbers gives 0.
  if (n >= 1 && op == 28 && IsNumbering(c, 0, args, first, end)) {
    std::int64_t largest = 0;
    for (std::size_t i = 1; i < n; ++i) {
      const Expression& e = c.GetExpr(i);
      if (e.GetExprType() == ExprType::Literal && e.As<LiteralExpr>().GetValue().IsNull()) continue;
      const auto v = IntegerOf(e);
      if (!v) return std::nullopt;
      largest = std::max(largest, *v);
    }
    return Bound{column(0), largest};
  }
  return std::nullopt;
}

// The tightest bound of the predicate or of a conjunct of its AND.
std::optional<Bound> Tightest(const Expression& e, const qor::vector<std::uint16_t>& args, std::uint16_t first,
                              std::uint16_t end) {
  // Every conjunct of an AND must hold, so the bound of any one of them holds for the whole and
  // the smallest is taken: 10 on one column and 3 on another give the second column with 3. An OR
  // or NOT yields no bound, because a row may pass it whatever its number is. Conjuncts without a
  // bound are passed over.
  if (e.GetExprType() == ExprType::Composite) return BoundOf(e.As<CompositeExpr>(), args, first, end);
  if (e.GetExprType() != ExprType::Logical) return std::nullopt;
  const auto& logical = e.As<LogicalExpr>();
  if (logical.GetOpType() != LogicalOpType::And) return std::nullopt;
  std::optional<Bound> best;
  for (const Expression& part : logical.GetExprs()) {
    const auto bound = Tightest(part, args, first, end);
    if (bound && (!best || bound->n < best->n)) best = bound;
  }
  return best;
}

// Comparisons, BETWEEN, IS NULL and IN lists of arguments and literals,
// joined by AND, OR and NOT.
bool Plain(const Expression& e) {
  switch (e.GetExprType()) {
    case ExprType::Logical: {
      const auto& logical = e.As<LogicalExpr>();
      return std::all_of(logical.GetExprs().begin(), logical.GetExprs().end(), Plain);
    }
    case ExprType::Composite: {
      const auto& c = e.As<CompositeExpr>();
      // An operation outside this list, or an operand that is itself an expression, rules the
      // predicate out. The predicate will run on the first positions only, so it is kept to forms
      // that merely compare stored values and literals.
      switch (c.GetOpType()) {
        case 7: case 10: case 13: case 16: case 19: case 22: case 25: case 26: case 28: break;
        default: return false;
      }
      return std::all_of(c.GetExprs().begin(), c.GetExprs().end(), [](const Expression& operand) {
        return operand.GetExprType() == ExprType::Argument || operand.GetExprType() == ExprType::Literal;
      });
    }
    default: return false;
  }
}

}  // namespace

// Relaxed order is enough, as the flag guards no other data.
bool FirstNumbersEnabled() noexcept { return first_numbers_enabled.load(std::memory_order_relaxed); }
void EnableFirstNumbers(bool enabled) noexcept { first_numbers_enabled.store(enabled, std::memory_order_relaxed); }

NumberedRelation::NumberedRelation(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<const NumberedRelation> NumberedRelation::Make(const Context& context,
                                                               const std::shared_ptr<const OrderedRelation>& input,
                                                               const qor::vector<WindowAggParam>& params,
                                                               WholeResult whole) {
  // Turns away, besides missing arguments, an input that already filters its rows through a bitmap
  // and one whose whole order has been made.
  if (!FirstNumbersEnabled() || !input || whole == nullptr || params.empty() || input->GetResultBitmap() ||
      input->OrderMade()) {
    return nullptr;
  }
  const std::uint64_t rows = input->GetNumAllocatedRows();
  if (rows < 2) return nullptr;
  const std::size_t partition_items = params[0].partition_columns.size();
  for (const WindowAggParam& param : params) {
    // The range test relies on the three numbering functions having neighbouring codes.
    if (param.func_type < kRowNumber || param.func_type > kDenseRank) return nullptr;
    if (param.arg1_column != kNoArgument || param.arg2_column != kNoArgument || param.arg3_column != kNoArgument) {
      return nullptr;
    }
    // The numbers are int64 rows that may repeat across partitions.
    if (param.result_column.GetDataType() != 1 || param.result_column.HasUnique()) return nullptr;
    // One set of partition firsts serves all descriptors, so they must agree in the number of
    // partition columns.
    if (param.partition_columns.size() != partition_items) return nullptr;
    // Lists the partition columns and then the order items, as the input must already be sorted.
    // Partition column 2 with order column 5 of type t asks for columns {2, 5} with types {-1, t}.
    qor::vector<std::uint16_t> columns(param.partition_columns.begin(), param.partition_columns.end());
    qor::vector<std::int32_t> types(partition_items, -1);  // a partition item's direction is free
    for (const OrderParam& item : param.order_params) {
      columns.push_back(item.column);
      types.push_back(item.order_type);
    }
    if (!input->OrdersBy(columns.data(), types.data(), columns.size())) return nullptr;
  }
  auto state = std::make_shared<State>(context, input, params);
  state->input_columns = input->GetNumColumns();
  state->rows = rows;
  state->make_whole = whole;
  // Summed in more than 16 bits so that it cannot wrap: 65,530 input columns and 10 functions make
  // 65,540 and are refused. The casts to uint16 in both GetNumColumns depend on this.
  if (std::uint32_t{state->input_columns} + params.size() > 0xFFFFu) return nullptr;
  return std::make_shared<NumberedRelation>(std::move(state));
}

std::uint64_t NumberedRelation::GetNumAllocatedRows() const { return state_->rows; }

std::uint16_t NumberedRelation::GetNumColumns() const {
  return static_cast<std::uint16_t>(state_->input_columns + state_->params.size());
}

std::unique_ptr<NestedRelation> NumberedRelation::MakeReferenceImpl() const {
  return std::make_unique<NumberedRelation>(state_);
}

const std::shared_ptr<const Relation>& NumberedRelation::Base() const { return state_->input->Base(); }

std::uint16_t NumberedRelation::InputColumns() const { return state_->input_columns; }

const std::shared_ptr<const Relation>& NumberedRelation::Whole() const {
  State& s = *state_;
  // Double-checked making of the whole result. The acquire load pairs with the release store
  // below, so a thread that sees made also sees whole; the second load runs under the mutex and
  // can be relaxed. If make_whole throws, made stays false and the next caller tries again. Once
  // set, whole is not assigned again, which keeps the returned reference good for the life of the
  // state.
  if (!s.made.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.made.load(std::memory_order_relaxed)) {
      s.whole = s.make_whole(s.context, s.input, s.params);
      s.made.store(true, std::memory_order_release);
    }
  }
  return s.whole;
}

std::pair<const std::uint64_t*, ScanType> NumberedRelation::Translate(std::uint16_t column, std::uint64_t,
                                                                      const std::uint64_t* rows, ScanType scan,
                                                                      std::shared_ptr<const Relation>* out_relation,
                                                                      std::uint16_t* out_column,
                                                                      std::uint64_t*) const {
  // Positions are the same in the whole result, so rows and scan go back unchanged and the buffer
  // is not used.
  Translate(column, 0, out_relation, out_column, nullptr);
  return {rows, scan};
}

void NumberedRelation::Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                                 std::uint16_t* out_column, std::uint64_t* out_row) const {
  try {
    if (column >= GetNumColumns()) CheckColumnId(*this, column);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NumberedRelation::Translate");
  }
  // Only a request for the relation makes the whole result; asking for the column or row alone
  // costs nothing.
  if (out_relation != nullptr) *out_relation = Whole();
  if (out_column != nullptr) *out_column = column;
  if (out_row != nullptr) *out_row = row;
}

std::shared_ptr<const Relation> NumberedRelation::FirstRows(const Context& context, std::uint16_t column,
                                                            std::int64_t bound,
                                                            qor::vector<std::uint64_t>* positions) const {
  State& s = *state_;
  // Once the whole result exists there is nothing left to spare, and a column of the input has no
  // numbering to bound.
  if (s.made.load(std::memory_order_acquire) || column < s.input_columns || column >= GetNumColumns()) return nullptr;
  const WindowAggParam& param = s.params[column - s.input_columns];
  // Every partition's first row is kept, so that the predicate is
  // evaluated over some row even when no number can pass.
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(bound, 1));
  auto data = std::make_shared<FirstsData>();
  // The bounded column's numbering decides which positions are kept: a row number and a rank with
  // the same n can keep different ones where rows tie.
  if (!s.input->PreparePartitionFirsts(param.partition_columns.size(), n, NumberingOf(param.func_type),
                                       &data->firsts)) {
    return nullptr;
  }
  data->state = state_;
  // All numbering columns get a table, not just the bounded one, since the predicate or a later
  // reader may use any of them.
  for (const WindowAggParam& p : s.params) data->numbers.push_back(NumberTable(context, p, data->firsts));
  positions->assign(data->firsts.positions.begin(), data->firsts.positions.end());
  return std::make_shared<FirstNumbersRelation>(std::move(data));
}

std::shared_ptr<const Relation> SelectFirstNumbers(const Context& context, const std::shared_ptr<const Relation>& input,
                                                   const RelationList& subqueries, const Expression& predicate,
                                                   const qor::vector<std::uint16_t>& args) {
  try {
    // The cast also gives null for an empty input pointer, so that case leaves here too.
    const auto* numbered = dynamic_cast<const NumberedRelation*>(input.get());
    if (numbered == nullptr || !subqueries.empty() || predicate.IsEmpty() || !Plain(predicate)) return nullptr;
    const std::uint16_t first = numbered->InputColumns();
    const std::uint16_t end = numbered->GetNumColumns();
    const auto bound = Tightest(predicate, args, first, end);
    if (!bound) return nullptr;
    // Rows outside the first positions are not evaluated, so an error in reading one of them would
    // go unreported. Input columns whose reads might fail are therefore left to the full
    // evaluation.
    for (const std::uint16_t c : args) {
      if (c >= end || (c < first && !ReadsCannotFail(*numbered->Base(), c))) return nullptr;
    }
    qor::vector<std::uint64_t> positions(qor::allocator<std::uint64_t>(context.GetAllocator().heap()));
    const std::shared_ptr<const Relation> firsts = numbered->FirstRows(context, bound->column, bound->n, &positions);
    if (!firsts) return nullptr;
    // The predicate over the first positions alone, then its rows at their
    // positions.
    const auto view = std::make_shared<OrderedRelation>(firsts, positions);
    // The bound only narrows the candidates; the full predicate still runs on them, which applies
    // its other conditions, such as a lower limit on the number.
    const std::shared_ptr<const Relation> picked = Selection(context, view, subqueries, predicate, args);
    // Bit i refers to entry i of positions, not to a position of the input. No bitmap at all means
    // that every candidate passed.
    const ResultBitmap passed = picked->GetResultBitmap();
    const auto threads = static_cast<std::int32_t>(context.GetNumThreads());
    // Covers all rows and starts out all false, so positions that were not candidates stay hidden.
    auto shown = std::make_shared<BaseDynamicBitmap>(numbered->GetNumAllocatedRows(), false,
                                                     qor::allocator<void>(context.GetAllocator().heap()), threads);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // Turns view rows back into positions: with positions {0, 1, 5, 6} and bits 1 and 2 passed,
      // positions 1 and 5 are shown.
      if (!passed || passed->test(i)) shown->set(positions[i]);
    }
    std::shared_ptr<const Relation> out = std::make_shared<SelectedRelation>(firsts, ResultBitmap(std::move(shown)));
    CountRows(*out, threads);
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::detail::Selection");
  }
}

}  // namespace qor::zo::engine
