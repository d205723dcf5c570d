#include "engine/window/window_result.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <type_traits>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/plan/context.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_dispatch.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::window_agg {
namespace {

constexpr std::uint64_t kMinGrain = std::uint64_t{1} << 16;

// A refused row, as NormalRelation::Insert reports it.
[[noreturn]] void ThrowInsert(const char* message) {
  const Exception error(error::kFailure, message);
  error.Append("qor::zo::engine::NormalRelation::Insert");
  throw error;
}

// f(first, end) over [0, n) in ranges, on the context's threads.
template <class F>
void ForRanges(const Context& context, std::uint64_t n, const F& f) {
  const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
  const std::uint64_t grain = std::max(kMinGrain, (n + threads - 1) / threads);
  if (n <= grain) {
    f(std::uint64_t{0}, n);
    return;
  }
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) { f(range.begin(), range.end()); });
}

Definition OneColumn(const ColumnDefinition& definition) {
  ColumnDefinitions columns;
  columns.push_back(definition);
  return Definition(String(), String(), std::move(columns), 0);
}

// The node ids of every row at the narrowest width that holds the largest
// key, 0 for null rows, appended in one block.
template <class W>
void AppendNodeIds(const Context& context, const qor::vector<std::uint64_t>& keys, const std::uint64_t* nulls,
                   void* heap, Column* column) {
  const std::uint64_t n = keys.size();
  qor::vector<W> block(static_cast<std::size_t>(n), qor::allocator<W>(heap));
  ForRanges(context, n, [&](std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t r = first; r < end; ++r) {
      block[r] = (nulls != nullptr && TestBit(nulls, r)) ? W{0} : static_cast<W>(keys[r]);
    }
  });
  column->AppendBlock<W>(n, block.data(), nulls);
}

}  // namespace

ResultColumn::ResultColumn(const Context& context, const ColumnDefinition& definition, std::uint64_t rows)
    : definition_(definition),
      data_type_(definition.GetDataType()),
      not_null_(definition.HasNotNull()),
      rows_(rows),
      heap_(context.GetAllocator().heap()),
      slots_(qor::allocator<std::uint64_t>(heap_)),
      texts_(qor::allocator<String>(heap_)),
      decimals_(qor::allocator<Decimal>(heap_)),
      nulls_(qor::allocator<std::uint64_t>(heap_)) {
  if (definition.HasUnique() || data_type_ < 0 || data_type_ >= type_code::kNumTypes) {
    direct_ = std::make_unique<NormalRelation>(OneColumn(definition), context.GetHeap());
    return;
  }
  const auto n = static_cast<std::size_t>(rows);
  switch (data_type_) {
    case type_code::kString: texts_.resize(n, String(qor::allocator<char>(heap_))); break;
    case type_code::kDecimal: decimals_.resize(n); break;
    default: slots_.resize(n, 0); break;
  }
  nulls_.resize((n + 63) / 64, 0);
}

ResultColumn::~ResultColumn() = default;

std::unique_ptr<NormalRelation> ResultColumn::Finish(const Context& context) {
  if (direct_) return std::move(direct_);
  auto relation = std::make_unique<NormalRelation>(OneColumn(definition_), context.GetHeap());
  if (rows_ == 0) return relation;
  std::uint64_t null_rows = 0;
  for (const std::uint64_t word : nulls_) null_rows += static_cast<std::uint64_t>(std::popcount(word));
  Column* column = relation->GetColumn(0);
  if (null_rows == rows_) {
    const qor::vector<std::uint8_t> zeros(static_cast<std::size_t>(rows_), 0, qor::allocator<std::uint8_t>(heap_));
    column->AppendBlock<std::uint8_t>(rows_, zeros.data(), nulls_.data());
    return relation;
  }
  const std::uint64_t* nulls = null_rows == 0 ? nullptr : nulls_.data();
  qor::vector<std::uint64_t> keys(static_cast<std::size_t>(rows_), 0, qor::allocator<std::uint64_t>(heap_));
  const auto threads = static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads()));
  detail::VisitDataType(data_type_, [&](auto type) {
    using T = typename decltype(type)::type;
    if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
      // Texts and decimals go to the dictionary by address.
      qor::vector<std::uint64_t> addresses(static_cast<std::size_t>(rows_), 0, qor::allocator<std::uint64_t>(heap_));
      ForRanges(context, rows_, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t r = first; r < end; ++r) {
          if constexpr (std::is_same_v<T, String>) {
            addresses[r] = reinterpret_cast<std::uintptr_t>(&texts_[r]);
          } else {
            addresses[r] = reinterpret_cast<std::uintptr_t>(&decimals_[r]);
          }
        }
      });
      relation->BulkLoad<T>(0, rows_, addresses.data(), nulls, threads, keys.data());
    } else {
      relation->BulkLoad<T>(0, rows_, slots_.data(), nulls, threads, keys.data());
    }
  });
  const std::uint64_t largest = relation->GetNumKeys(0) - 1;
  if (largest <= 0xFFu) {
    AppendNodeIds<std::uint8_t>(context, keys, nulls, heap_, column);
  } else if (largest <= 0xFFFFu) {
    AppendNodeIds<std::uint16_t>(context, keys, nulls, heap_, column);
  } else if (largest <= 0xFFFFFFFFu) {
    AppendNodeIds<std::uint32_t>(context, keys, nulls, heap_, column);
  } else {
    AppendNodeIds<std::uint64_t>(context, keys, nulls, heap_, column);
  }
  return relation;
}

void ResultCursor::PutDirect(const Object& value, std::uint64_t count) {
  qor::vector<Object> row;
  row.push_back(value);
  for (std::uint64_t i = 0; i < count; ++i) column_->direct_->Insert(row);
  position_ += count;
}

void ResultCursor::PutNull(std::uint64_t count) {
  if (count == 0) return;
  if (column_->direct_) {
    PutDirect(Object(), count);
    return;
  }
  if (column_->not_null_) ThrowInsert("not null constraint has violated.");
  // Rows of two cursors may share a word at the edge of their ranges.
  std::uint64_t* words = column_->nulls_.data();
  for (std::uint64_t r = position_; r < position_ + count;) {
    const std::uint64_t word = r / 64;
    const std::uint64_t bit = r % 64;
    const std::uint64_t take = std::min<std::uint64_t>(64 - bit, position_ + count - r);
    const std::uint64_t mask = (take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1)) << bit;
    std::atomic_ref<std::uint64_t>(words[word]).fetch_or(mask, std::memory_order_relaxed);
    r += take;
  }
  position_ += count;
}

void ResultCursor::PutSlots(std::int32_t type, std::uint64_t slot, std::uint64_t count) {
  if (type != column_->data_type_) ThrowInsert("invalid data type.");
  std::fill_n(column_->slots_.begin() + static_cast<std::ptrdiff_t>(position_), count, slot);
  position_ += count;
}

void ResultCursor::PutInt64(std::int64_t value, std::uint64_t count) {
  if (count == 0) return;
  if (column_->direct_) {
    Object o;
    o.SetInt64(value);
    PutDirect(o, count);
    return;
  }
  PutSlots(type_code::kInt64, static_cast<std::uint64_t>(value), count);
}

void ResultCursor::PutDouble(double value, std::uint64_t count) {
  if (count == 0) return;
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
  if (column_->direct_) {
    Object o(column_->heap_);
    o.SetDecimal(value);
    PutDirect(o, count);
    return;
  }
  if (column_->data_type_ != type_code::kDecimal) ThrowInsert("invalid data type.");
  std::fill_n(column_->decimals_.begin() + static_cast<std::ptrdiff_t>(position_), count, value);
  position_ += count;
}

void ResultCursor::Put(const Object& value, std::uint64_t count) {
  if (count == 0) return;
  if (column_->direct_) {
    PutDirect(value, count);
    return;
  }
  if (value.IsNull()) {
    PutNull(count);
    return;
  }
  const int type = value.GetIndex();
  switch (type) {
    case type_code::kString:
      if (column_->data_type_ != type) ThrowInsert("invalid data type.");
      std::fill_n(column_->texts_.begin() + static_cast<std::ptrdiff_t>(position_), count, value.GetString());
      position_ += count;
      return;
    case type_code::kDecimal: PutDecimal(value.GetDecimal(), count); return;
    case type_code::kInt64: PutSlots(type, static_cast<std::uint64_t>(value.GetInt64()), count); return;
    case type_code::kDouble: PutSlots(type, std::bit_cast<std::uint64_t>(value.GetDouble()), count); return;
    case type_code::kDate: PutSlots(type, std::bit_cast<std::uint32_t>(value.GetDate()), count); return;
    case type_code::kTime: PutSlots(type, std::bit_cast<std::uint64_t>(value.GetTime()), count); return;
    case type_code::kTimestamp: PutSlots(type, std::bit_cast<std::uint64_t>(value.GetTimestamp()), count); return;
    case type_code::kInterval:
      PutSlots(type, static_cast<std::uint64_t>(value.GetInterval().GetValue()), count);
      return;
    default: ThrowInsert("invalid data type.");  // texts 8 and 9 fit no column of types 0 to 7
  }
}

}  // namespace qor::zo::engine::window_agg
