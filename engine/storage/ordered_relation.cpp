/*
 * Turns row numbers of an ordered view into row ids of the base relation, through a State shared
 * by the relation and its references. Translate checks the highest row asked for, and RowsBelow
 * picks an array that covers it: the whole order, a ready prefix, or the whole order made on the
 * spot. Arrays are made under the state's mutex, while all_ready and first_ready let finished ones
 * be read without it. An array is filled before its flag is stored and does not change afterwards,
 * so pointers into it hold as long as the state does.
 */
#include "engine/storage/ordered_relation.h"

#include <algorithm>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {
// The row id that stands for no row: Translate passes it through unchanged and leaves it out of
// the bound check.
constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

// A row at or beyond the list is refused.
void CheckRowBound(std::uint64_t end, std::uint64_t rows) {
  // end is exclusive: with 10 rows an end of 10 passes and 11 throws.
  try {
    if (end > rows) throw Exception(error::kBadState, "invalid row id.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderedRelation::Translate");
  }
}
}

OrderProducer::~OrderProducer() = default;

// The defaults of the optional queries answer false and touch no output, which agrees with
// HoldsNodeIds being false by default.
bool OrderProducer::NodeIds(std::uint16_t, std::uint64_t, std::uint64_t, std::uint64_t*) const { return false; }

bool OrderProducer::Changes(const std::uint16_t*, std::size_t, std::uint64_t, std::uint64_t, std::uint64_t*) const {
  return false;
}

bool OrderProducer::OrdersBy(const std::uint16_t*, const std::int32_t*, std::size_t) const { return false; }

bool OrderProducer::FirstOfPartitions(std::size_t, std::uint64_t, Numbering, PartitionFirsts*) { return false; }

// A given order counts as made from the start: there is no producer, and all_ready is set so that
// reads go straight to the array.
OrderedRelation::OrderedRelation(std::shared_ptr<const Relation> base, OrderedRows row_order,
                                 std::shared_ptr<void> heap)
    : base_(std::move(base)), state_(std::make_shared<State>()) {
  state_->heap = std::move(heap);
  // The size has to be read before the next line moves the vector away.
  state_->rows = row_order.size();
  state_->all = std::move(row_order);
  state_->all_ready.store(true, std::memory_order_release);
}

OrderedRelation::OrderedRelation(std::shared_ptr<const Relation> base, const qor::vector<std::uint64_t>& row_order,
                                 std::shared_ptr<void> heap)
    : OrderedRelation(std::move(base), OrderedRows(row_order.begin(), row_order.end(), row_order.get_allocator()),
                      std::move(heap)) {}

// Nothing is produced here; all_ready stays false until a read or PrepareFirstRows needs rows. The
// row count must be given because bounds are checked before any order exists.
OrderedRelation::OrderedRelation(std::shared_ptr<const Relation> base, std::uint64_t rows,
                                 std::unique_ptr<OrderProducer> producer, std::shared_ptr<void> heap)
    : base_(std::move(base)), state_(std::make_shared<State>()) {
  state_->heap = std::move(heap);
  state_->rows = rows;
  state_->producer = std::move(producer);
}

// Used for references: sharing the state means that an order made through one relation is ready
// for the others.
OrderedRelation::OrderedRelation(std::shared_ptr<const Relation> base, std::shared_ptr<State> state)
    : base_(std::move(base)), state_(std::move(state)) {}

std::uint16_t OrderedRelation::GetNumColumns() const {
  try {
    return base_->GetNumColumns();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderedRelation::GetNumColumns");
  }
}

std::unique_ptr<NestedRelation> OrderedRelation::MakeReferenceImpl() const {
  try {
    return std::unique_ptr<NestedRelation>(new OrderedRelation(base_, state_));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderedRelation::MakeReferenceImpl");
  }
}

// Checks the flag once without the lock and again under it, so that of several threads arriving
// together one runs the producer and the rest wait for its result. If All throws, the flag stays
// false and the next call tries again.
const OrderedRows& OrderedRelation::RowOrder() const {
  State& s = *state_;
  if (!s.all_ready.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.all_ready.load(std::memory_order_relaxed)) {
      s.all = s.producer->All();
      // The producer must be dropped before the flag is published: readers that see all_ready use
      // the pointer without the lock, so it may not change after that.
      if (!s.producer->HoldsNodeIds()) s.producer.reset();
      s.all_ready.store(true, std::memory_order_release);
    }
  }
  return s.all;
}

bool OrderedRelation::ReadOrderedNodeIds(std::uint16_t column, std::uint64_t first, std::uint64_t count,
                                         std::uint64_t* out) const {
  try {
    CheckRowBound(first + count, state_->rows);
    RowOrder();
    // Read without the lock, which is sound because RowOrder has returned and the pointer is fixed
    // from then on. It is null for a given order or for a producer that holds no node ids.
    const OrderProducer* producer = state_->producer.get();
    return producer != nullptr && producer->NodeIds(column, first, count, out);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderedRelation::ReadOrderedNodeIds");
  }
}

bool OrderedRelation::ReadOrderChanges(const std::uint16_t* columns, std::size_t columns_count, std::uint64_t first,
                                       std::uint64_t count, std::uint64_t* bits) const {
  try {
    CheckRowBound(first + count, state_->rows);
    RowOrder();
    const OrderProducer* producer = state_->producer.get();
    return producer != nullptr && producer->Changes(columns, columns_count, first, count, bits);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderedRelation::ReadOrderChanges");
  }
}

// Returns at once when the rows are already readable. A prefix as long as the relation gains
// nothing over the whole order, so that case goes to RowOrder directly.
void OrderedRelation::PrepareFirstRows(std::uint64_t n) const {
  State& s = *state_;
  if (s.all_ready.load(std::memory_order_acquire) || n <= s.first_ready.load(std::memory_order_acquire)) return;
  if (n >= s.rows) {
    RowOrder();
    return;
  }
  {
    // The block ends the lock before the RowOrder call below, which takes the same mutex; calling
    // it from inside would lock a std::mutex twice in one thread.
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.all_ready.load(std::memory_order_relaxed)) return;
    // The first rows are made once; a longer prefix takes the whole order.
    if (s.first_ready.load(std::memory_order_relaxed) == 0) {
      // Making the prefix only once also keeps pointers from RowsBelow valid, since replacing
      // s.first would free the array under its readers. After a prefix of 100 rows, a request for
      // 50 returns early and one for 200 makes the whole order.
      qor::vector<std::uint64_t> first = s.producer->First(n);
      if (!first.empty()) {
        s.first = std::move(first);
        s.first_ready.store(s.first.size(), std::memory_order_release);
        return;
      }
    }
  }
  RowOrder();
}

// Takes the lock because the producer may be reset by a RowOrder running in another thread.
bool OrderedRelation::OrdersBy(const std::uint16_t* columns, const std::int32_t* order_types,
                               std::size_t count) const {
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  return !s.all_ready.load(std::memory_order_relaxed) && s.producer && s.producer->OrdersBy(columns, order_types, count);
}

// The lock is held while the producer works, so a thread that needs the whole order meanwhile
// waits for it.
bool OrderedRelation::PreparePartitionFirsts(std::size_t partition_items, std::uint64_t n, Numbering numbering,
                                             PartitionFirsts* out) const {
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (s.all_ready.load(std::memory_order_relaxed) || !s.producer) return false;
  return s.producer->FirstOfPartitions(partition_items, n, numbering, out);
}

// The acquire loads pair with the release stores made after the arrays were filled, so a reader
// that sees the flag or the length also sees the ids. The prefix serves an end up to its length; a
// longer one makes the whole order.
const std::uint64_t* OrderedRelation::RowsBelow(std::uint64_t end) const {
  const State& s = *state_;
  if (s.all_ready.load(std::memory_order_acquire)) return s.all.data();
  if (end <= s.first_ready.load(std::memory_order_acquire)) return s.first.data();
  return RowOrder().data();
}

std::pair<const std::uint64_t*, ScanType> OrderedRelation::Translate(std::uint16_t column, std::uint64_t count,
                                                                     const std::uint64_t* rows, ScanType scan,
                                                                     std::shared_ptr<const Relation>* out_relation,
                                                                     std::uint16_t* out_column,
                                                                     std::uint64_t* buffer) const {
  if (out_relation != nullptr) *out_relation = base_;
  if (out_column != nullptr) *out_column = column;
  if (scan == kSequential) {
    // The run rows[0], rows[0] + 1, ...: only its first id is read.
    if (count == 0) return {buffer, kRandom};
    // The run covers rows[0] up to but not including rows[0] + count: starting at 5 with count 3,
    // rows 5, 6 and 7 are read and the end is 8.
    CheckRowBound(rows[0] + count, state_->rows);
    const std::uint64_t* order = RowsBelow(rows[0] + count);
    for (std::uint64_t i = 0; i < count; ++i) buffer[i] = order[rows[0] + i];
    return {buffer, kRandom};
  }
  // end becomes one past the highest real row: rows 4, kNoRow and 2 give 5. A block of kNoRow
  // alone leaves it 0, which passes the check and makes no order, and the order pointer is then
  // never read through.
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (rows[i] != kNoRow) end = std::max(end, rows[i] + 1);
  }
  CheckRowBound(end, state_->rows);
  const std::uint64_t* order = RowsBelow(end);
  for (std::uint64_t i = 0; i < count; ++i) buffer[i] = rows[i] == kNoRow ? kNoRow : order[rows[i]];
  return {buffer, kRandom};
}

void OrderedRelation::Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                                std::uint16_t* out_column, std::uint64_t* out_row) const {
  if (out_relation != nullptr) *out_relation = base_;
  if (out_column != nullptr) *out_column = column;
  if (out_row == nullptr) return;
  if (row == kNoRow) {
    *out_row = kNoRow;
    return;
  }
  // kNoRow has been handled above, so row + 1 cannot wrap to 0 and slip past the check.
  CheckRowBound(row + 1, state_->rows);
  *out_row = RowsBelow(row + 1)[row];
}

}  // namespace qor::zo::engine
