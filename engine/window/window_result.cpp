/*
 * Takes the rows of a window function's result and keeps them in a form that suits the column:
 * 8-byte words, texts, Decimals, node ids, or rows inserted at once into a relation. The
 * constructor picks that form, and every cursor append follows it. A cursor first tries to extend
 * or add a run of equal rows and falls back to writing words, while null rows of a value column
 * are marked in a shared bitmap. A pass that knows its node ids beforehand skips the cursors: it
 * calls one of the Start methods, then the Store methods, which write straight into the started
 * column.
 */
#include "engine/window/window_result.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/base/canonical_total.h"
#include "engine/base/error_codes.h"
#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/definition.h"
#include "engine/storage/checked_bulk_load.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::window_agg {
namespace {

// A refused row, as NormalRelation::Insert reports it.
[[noreturn]] void ThrowInsert(const char* message) {
  const Exception error(error::kFailure, message);
  error.Append("qor::zo::engine::NormalRelation::Insert");
  throw error;
}

// A cursor keeps runs while they average at least this many rows, once it
// holds kFreeRuns.
constexpr std::uint64_t kRowsPerKeptRun = 4;
// With 256 runs held, a further run is kept only if the cursor has appended at least 1024 rows.
constexpr std::uint64_t kFreeRuns = 256;

// A value appended to a column of node ids: a fault of the caller.
[[noreturn]] void ThrowNodeIdsOnly() { throw Exception(error::kBadState, "a column of node ids takes node ids only."); }

}  // namespace

Definition ResultDefinition(const ColumnDefinition& definition) {
  ColumnDefinitions columns;
  columns.push_back(definition);
  return Definition(String(), String(), std::move(columns), 0);
}

// Works word by word: first = 60, count = 10 sets bits 60 to 63 of word 0, then bits 0 to 5 of
// word 1. The full mask is a case of its own because a shift by 64 is undefined. The atomic OR
// keeps the bits that a thread filling a neighbouring range sets in the same word.
void MarkNulls(std::uint64_t* words, std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t r = first; r < first + count;) {
    const std::uint64_t bit = r % 64;
    const std::uint64_t take = std::min<std::uint64_t>(64 - bit, first + count - r);
    const std::uint64_t mask = (take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1)) << bit;
    std::atomic_ref<std::uint64_t>(words[r / 64]).fetch_or(mask, std::memory_order_relaxed);
    r += take;
  }
}


ResultColumn::ResultColumn(const Context& context, const ColumnDefinition& definition, std::uint64_t rows,
                           SharedInputs* pool, std::shared_ptr<Dictionary> node_ids)
    : definition_(definition),
      data_type_(definition.GetDataType()),
      not_null_(definition.HasNotNull()),
      rows_(rows),
      context_(&context),
      table_heap_(context.GetHeap()),
      heap_(context.GetAllocator().heap()),
      pool_(pool),
      slot_buffer_(qor::default_init_allocator<unsigned char>(heap_)),
      texts_(qor::allocator<String>(heap_)),
      decimal_buffer_(qor::default_init_allocator<unsigned char>(heap_)),
      nulls_(qor::allocator<std::uint64_t>(heap_)) {
  // A direct column gets no row buffers, so slots_ stays null and appends must test direct_ before
  // they touch a slot.
  if (definition.HasUnique() || data_type_ < 0 || data_type_ >= type_code::kNumTypes) {
    direct_ = std::make_unique<NormalRelation>(ResultDefinition(definition), context.GetHeap());
    return;
  }
  const auto n = static_cast<std::size_t>(rows);
  const auto take_slots = [&] {
    // Every row is written before Finish.
    const std::uint64_t bytes = std::uint64_t{n} * sizeof(std::uint64_t);
    // The buffer is not cleared here. The slot of a null row in a value column is never written,
    // so the null bit has to be looked at before the slot.
    slot_buffer_ = TakeBuffer(bytes);
    slots_ = WordsOf<std::uint64_t>(slot_buffer_);
  };
  // A NOT NULL column passes over the dictionary and stores values, for which PutNull can refuse a
  // null. A node id column returns before nulls_ is sized: its nulls are kNullNodeID in the row
  // word itself.
  if (node_ids && !not_null_) {
    dictionary_ = std::move(node_ids);
    keeps_runs_ = true;
    take_slots();
    return;
  }
  switch (data_type_) {
    case type_code::kString: texts_.resize(n, String(qor::allocator<char>(heap_))); break;
    case type_code::kDecimal:
      decimal_buffer_ = NewRowBuffer(heap_, std::uint64_t{n} * sizeof(Decimal));
      ZeroInParallel(decimal_buffer_.data(), decimal_buffer_.size());
      decimals_ = reinterpret_cast<Decimal*>(decimal_buffer_.data());
      break;
    default: take_slots(); break;
  }
  // Stays false for direct and node id columns, which returned above, so the short path of
  // PutInt64 cannot write a value into them.
  int64_slots_ = data_type_ == type_code::kInt64;
  // A run holds its value in one 64-bit slot, which a text or a Decimal does not fit.
  keeps_runs_ = data_type_ != type_code::kString && data_type_ != type_code::kDecimal && WholeColumnPathsEnabled();
  // One bit per row, rounded up to whole words: 64 rows take one word, 65 take two.
  nulls_.resize((n + 63) / 64);
  ZeroInParallel(nulls_.data(), nulls_.size() * sizeof(std::uint64_t));
}

ResultColumn::~ResultColumn() { GiveBack(std::move(slot_buffer_)); }

RowBuffer ResultColumn::TakeBuffer(std::uint64_t bytes) {
  return pool_ != nullptr ? pool_->TakeBuffer(bytes) : NewRowBuffer(heap_, bytes);
}

// Without a pool the buffer is freed when the parameter goes out of scope.
void ResultColumn::GiveBack(RowBuffer buffer) noexcept {
  if (pool_ != nullptr) pool_->GiveBack(std::move(buffer));
}

// Cursors on several threads may close at once, hence the lock. They arrive in the order of
// closing, so each list is stored with the first row it covers.
void ResultColumn::AdoptRuns(std::uint64_t first, ResultRuns runs) {
  const std::lock_guard<std::mutex> lock(runs_mutex_);
  runs_.emplace_back(first, std::move(runs));
}

void ResultColumn::Start(std::uint64_t largest) {
  started_column_->BatchAppendStart(rows_, largest);
}

void ResultColumn::StartNodeIds() {
  started_ = std::make_unique<NormalRelation>(ResultDefinition(definition_), table_heap_);
  started_->ReferDictionary(0, dictionary_);
  started_column_ = started_->GetColumn(0);
  // KeyBound lies one past the largest key; the test for 0 keeps an empty dictionary from wrapping
  // to the largest 64-bit number.
  const std::uint64_t bound = dictionary_->KeyBound();
  Start(bound == 0 ? 0 : bound - 1);
}

void ResultColumn::StartValues(const Context& context, const std::uint64_t* values, std::uint64_t count,
                               std::uint64_t* keys, const std::function<void()>& write) {
  started_ = std::make_unique<NormalRelation>(ResultDefinition(definition_), table_heap_);
  started_column_ = started_->GetColumn(0);
  // The keys are expected to be 0 to count - 1, so the column can be started, and its rows
  // written, before the dictionary is loaded.
  Start(count == 0 ? 0 : count - 1);
  // The dictionary (whose index is built on one thread) and the rows, which
  // touch only the column's node ids, at once.
  qor::parallel_invoke(
      [&] {
        CheckedBulkLoad<std::int64_t>(*started_, 0, count, values, nullptr,
                                      static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads())),
                                      keys, CancelCheck(context));
      },
      write);
  // The load does not see the request's cancel: the check after it ends
  // a cancelled call with the cancel's error.
  context.ThrowIfCanceled();
  // write() has stored node ids on the assumption that values[i] has key i; any other key would
  // leave rows pointing at a wrong value. Relaxed order is enough, as the flag only ever turns
  // true and is read after the parallel pass.
  std::atomic<bool> moved{false};
  ForEachRange(RangesOf(context, count, heap_), [&](std::size_t, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t i = first; i < end; ++i) {
      if (keys[i] != i) moved.store(true, std::memory_order_relaxed);
    }
  });
  if (moved.load()) throw Exception(error::kBadState, "a value took another key than its place.");
}

// Needs StartNodeIds or StartValues first, which set started_column_; so do the Store methods
// below.
void ResultColumn::StoreNodeId(std::uint64_t row, std::uint64_t node_id) { started_column_->BatchAppend(row, node_id); }

void ResultColumn::StoreNodeIds(std::uint64_t row, std::uint64_t count, const std::uint64_t* node_ids) {
  started_column_->BatchAppend(row, count, node_ids);
}

void ResultColumn::StoreSequence(std::uint64_t row, std::uint64_t count, std::uint64_t first) {
  started_column_->BatchAppendSequence(row, count, first);
}

void ResultColumn::StoreRun(std::uint64_t row, std::uint64_t count, std::uint64_t node_id) {
  started_column_->BatchAppendFill(row, count, node_id);
}

void ResultColumn::StoreNull(std::uint64_t row) { started_column_->SetNull(row); }

// Insert is given no position: rows land in the order of the calls, and position_ merely counts
// them.
void ResultCursor::PutDirect(const Object& value, std::uint64_t count) {
  qor::vector<Object> row;
  row.push_back(value);
  for (std::uint64_t i = 0; i < count; ++i) column_->direct_->Insert(row);
  position_ += count;
}

// The cursor copies keeps_runs_, so one that gives up its runs does not affect the others on the
// same column.
ResultCursor::ResultCursor(ResultColumn& column, std::uint64_t position)
    : column_(&column),
      position_(position),
      next_check_(position),
      first_(position),
      keeping_(column.keeps_runs_),
      runs_(qor::allocator<ResultRun>(column.heap_)) {}

// Runs not handed over by Close are dropped here, and their rows with them.
ResultCursor::~ResultCursor() = default;

void ResultCursor::Check() {
  column_->context_->ThrowIfCanceled();
  // Counted from the present position, so a single long append moves the next check on by its
  // whole length.
  next_check_ = position_ + RowCheck::kCheckRows;
}

// Clearing keeping_ makes a second Close do nothing.
void ResultCursor::Close() {
  if (keeping_ && !runs_.empty()) column_->AdoptRuns(first_, std::move(runs_));
  keeping_ = false;
}

// With runs of 10, 5 and 8 rows from position 0, Rewind(12) drops the last run (it starts at 15)
// and cuts the second to 2 rows. Null bits already set are not cleared, so the rows must come back
// with the same null marks.
void ResultCursor::Rewind(std::uint64_t position) noexcept {
  // Kept runs past the position go.
  std::uint64_t end = position_;
  while (!runs_.empty() && end - runs_.back().count >= position) {
    end -= runs_.back().count;
    runs_.pop_back();
  }
  if (!runs_.empty() && end > position) runs_.back().count -= end - position;
  position_ = position;
}

// On true the rows are taken and position_ has moved; on false the caller must write the rows and
// move position_ itself.
bool ResultCursor::Keep(std::uint64_t slot, std::uint64_t count, bool null) {
  if (!keeping_) return false;
  // Null runs join whatever their slot.
  if (!runs_.empty() && runs_.back().null == null && (null || runs_.back().slot == slot)) {
    runs_.back().count += count;
    position_ += count;
    return true;
  }
  // Checked only when a new run is needed: 256 runs over 1000 rows are written out, as 1024 >
  // 1000, while over 1024 rows they stay.
  if (runs_.size() >= kFreeRuns && runs_.size() * kRowsPerKeptRun > position_ - first_) {
    WriteRuns();
    return false;
  }
  runs_.push_back(ResultRun{null ? 0 : slot, count, null});
  position_ += count;
  return true;
}

// Null runs are stepped over, since PutNull has already set their bits. Runs of kNullNodeID are
// not marked null, so their words are written.
void ResultCursor::WriteRuns() {
  std::uint64_t r = first_;
  for (const ResultRun& run : runs_) {
    if (!run.null) std::fill_n(column_->slots_ + r, run.count, run.slot);
    r += run.count;
  }
  runs_.clear();
  keeping_ = false;
}

void ResultCursor::PutNull(std::uint64_t count) {
  if (count == 0) return;
  Checkpoint();
  if (column_->direct_) {
    PutDirect(Object(), count);
    return;
  }
  if (column_->dictionary_) {
    PutNodeId(kNullNodeID, count);
    return;
  }
  if (column_->not_null_) ThrowInsert("not null constraint has violated.");
  // Marked before Keep, which moves position_; afterwards the bits would land on later rows.
  MarkNulls(column_->nulls_.data(), position_, count);
  if (!Keep(0, count, true)) position_ += count;
}

void ResultCursor::PutSlots(std::int32_t type, std::uint64_t slot, std::uint64_t count) {
  // A node id column carries the data type of its values, so the type check alone would let a
  // value's word pass as a node id.
  if (column_->dictionary_) ThrowNodeIdsOnly();
  if (type != column_->data_type_) ThrowInsert("invalid data type.");
  if (Keep(slot, count, false)) return;
  std::fill_n(column_->slots_ + position_, count, slot);
  position_ += count;
}

void ResultCursor::PutSequence(std::int64_t first, std::uint64_t count) {
  if (count == 0) return;
  Checkpoint();
  if (!column_->int64_slots_) {
    PutInt64(first, 1);
    for (std::uint64_t i = 1; i < count; ++i) PutInt64(first + static_cast<std::int64_t>(i), 1);
    return;
  }
  // A rising sequence makes no runs, and runs handed over later would not account for these rows,
  // so what is kept is written out first.
  if (keeping_) WriteRuns();
  std::uint64_t* out = column_->slots_ + position_;
  for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<std::uint64_t>(first) + i;
  position_ += count;
}

void ResultCursor::PutNodeId(std::uint64_t node_id, std::uint64_t count) {
  Checkpoint();
  if (Keep(node_id, count, false)) return;
  std::fill_n(column_->slots_ + position_, count, node_id);
  position_ += count;
}

// position_ moves before the words are filled, so the caller must fill all count of them. Kept
// runs are written first, as they could not cover these rows.
std::uint64_t* ResultCursor::TakeNodeIds(std::uint64_t count) {
  Checkpoint();
  if (keeping_) WriteRuns();
  std::uint64_t* words = column_->slots_ + position_;
  position_ += count;
  return words;
}


// PutInt64 has already run the cancellation check.
void ResultCursor::PutInt64Rows(std::int64_t value, std::uint64_t count) {
  if (count == 0) return;
  if (column_->direct_) {
    Object o;
    o.SetInt64(value);
    PutDirect(o, count);
    return;
  }
  PutSlots(type_code::kInt64, static_cast<std::uint64_t>(value), count);
}

void ResultCursor::PutDouble(double total, std::uint64_t count) {
  if (count == 0) return;
  Checkpoint();
  // Keep compares bits, so giving -0.0 and +0.0 one form lets equal totals share a run.
  const double value = CanonicalTotal(total);
  if (column_->direct_) {
    Object o;
    o.SetDouble(value);
    PutDirect(o, count);
    return;
  }
  PutSlots(type_code::kDouble, std::bit_cast<std::uint64_t>(value), count);
}

void ResultCursor::PutInterval(const Interval& value, std::uint64_t count) {
  if (count == 0) return;
  Checkpoint();
  if (column_->direct_) {
    Object o;
    o.SetInterval(value);
    PutDirect(o, count);
    return;
  }
  PutSlots(type_code::kInterval, static_cast<std::uint64_t>(value.GetValue()), count);
}

void ResultCursor::PutDecimal(const Decimal& value, std::uint64_t count) {
  if (count == 0) return;
  Checkpoint();
  if (column_->direct_) {
    Object o(column_->heap_);
    o.SetDecimal(value);
    PutDirect(o, count);
    return;
  }
  // Decimals bypass PutSlots, so its two checks are repeated here.
  if (column_->dictionary_) ThrowNodeIdsOnly();
  if (column_->data_type_ != type_code::kDecimal) ThrowInsert("invalid data type.");
  std::fill_n(column_->decimals_ + position_, count, value);
  position_ += count;
}

void ResultCursor::Put(const Object& value, std::uint64_t count) {
  if (count == 0) return;
  Checkpoint();
  if (column_->direct_) {
    PutDirect(value, count);
    return;
  }
  // Comes after the direct case, where Insert takes nulls as well, and before the type dispatch,
  // which handles values only.
  if (value.IsNull()) {
    PutNull(count);
    return;
  }
  if (column_->dictionary_) ThrowNodeIdsOnly();
  const int type = value.GetIndex();
  VisitValueType(type, [&]<class T>(std::type_identity<T>) {
    if constexpr (std::is_same_v<T, String>) {
      // Texts 8 and 9 fail the check: they fit no column of types 0 to 7.
      if (column_->data_type_ != type) ThrowInsert("invalid data type.");
      std::fill_n(column_->texts_.begin() + static_cast<std::ptrdiff_t>(position_), count, value.GetString());
      position_ += count;
    } else if constexpr (std::is_same_v<T, Decimal>) {
      PutDecimal(value.GetDecimal(), count);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      PutSlots(type, static_cast<std::uint64_t>(value.GetInt64()), count);
    } else if constexpr (std::is_same_v<T, Date>) {
      // Going through 32 unsigned bits leaves the upper half of the slot zero instead of extending
      // a sign.
      PutSlots(type, std::bit_cast<std::uint32_t>(value.GetDate()), count);
    } else if constexpr (std::is_same_v<T, Interval>) {
      PutSlots(type, static_cast<std::uint64_t>(value.GetInterval().GetValue()), count);
    } else {  // double, Time, Timestamp: their bits
      PutSlots(type, std::bit_cast<std::uint64_t>(GetTypedValue<T>(value)), count);
    }
  });
}

}  // namespace qor::zo::engine::window_agg
