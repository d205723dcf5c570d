#include "engine/window/window_result.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/definition.h"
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

Definition OneColumn(const ColumnDefinition& definition) {
  ColumnDefinitions columns;
  columns.push_back(definition);
  return Definition(String(), String(), std::move(columns), 0);
}

// A value appended to a column of node ids: a fault of the caller.
[[noreturn]] void ThrowNodeIdsOnly() { throw Exception(error::kBadState, "a column of node ids takes node ids only."); }

bool IsNullRow(const std::uint64_t* nulls, std::uint64_t r) noexcept { return nulls != nullptr && TestBit(nulls, r); }

// Largest span of int64 results whose dictionary is built from a bitmap of
// the values present, without hashing; any span up to kMinDenseSpan is
// taken, a larger one when it is no more than the rows.
constexpr std::uint64_t kMaxDenseSpan = std::uint64_t{1} << 24;
constexpr std::uint64_t kMinDenseSpan = std::uint64_t{1} << 16;

}  // namespace

ResultColumn::ResultColumn(const Context& context, const ColumnDefinition& definition, std::uint64_t rows,
                           SharedInputs* pool, std::shared_ptr<Dictionary> node_ids)
    : definition_(definition),
      data_type_(definition.GetDataType()),
      not_null_(definition.HasNotNull()),
      rows_(rows),
      table_heap_(context.GetHeap()),
      heap_(context.GetAllocator().heap()),
      pool_(pool),
      slot_buffer_(qor::default_init_allocator<unsigned char>(heap_)),
      texts_(qor::allocator<String>(heap_)),
      decimals_(qor::allocator<Decimal>(heap_)),
      nulls_(qor::allocator<std::uint64_t>(heap_)) {
  if (definition.HasUnique() || data_type_ < 0 || data_type_ >= type_code::kNumTypes) {
    direct_ = std::make_unique<NormalRelation>(OneColumn(definition), context.GetHeap());
    return;
  }
  const auto n = static_cast<std::size_t>(rows);
  const auto take_slots = [&] {
    // Every row is written before Finish.
    const std::uint64_t bytes = std::uint64_t{n} * sizeof(std::uint64_t);
    slot_buffer_ = TakeBuffer(bytes);
    slots_ = WordsOf<std::uint64_t>(slot_buffer_);
  };
  if (node_ids && !not_null_) {
    dictionary_ = std::move(node_ids);
    take_slots();
    return;
  }
  switch (data_type_) {
    case type_code::kString: texts_.resize(n, String(qor::allocator<char>(heap_))); break;
    case type_code::kDecimal: decimals_.resize(n); break;
    default: take_slots(); break;
  }
  int64_slots_ = data_type_ == type_code::kInt64;
  nulls_.resize((n + 63) / 64);
  ZeroInParallel(nulls_.data(), nulls_.size() * sizeof(std::uint64_t));
}

ResultColumn::~ResultColumn() { GiveBack(std::move(slot_buffer_)); }

// f(W{}) for the narrowest node-id width W that holds largest.
template <class F>
void WithWidth(std::uint64_t largest, const F& f) {
  if (largest <= 0xFFu) {
    f(std::uint8_t{0});
  } else if (largest <= 0xFFFFu) {
    f(std::uint16_t{0});
  } else if (largest <= 0xFFFFFFFFu) {
    f(std::uint32_t{0});
  } else {
    f(std::uint64_t{0});
  }
}

RowBuffer ResultColumn::TakeBuffer(std::uint64_t bytes) {
  return pool_ != nullptr ? pool_->TakeBuffer(bytes) : NewRowBuffer(heap_, bytes);
}

void ResultColumn::GiveBack(RowBuffer buffer) {
  if (pool_ != nullptr) pool_->GiveBack(std::move(buffer));
}

template <class Fill>
void ResultColumn::AppendNodeIds(const Bounds& bounds, std::uint64_t largest, const std::uint64_t* nulls,
                                 Column* column, const Fill& fill) {
  const std::uint64_t n = bounds.back();
  WithWidth(largest, [&](auto width) {
    using W = decltype(width);
    RowBuffer buffer = TakeBuffer(n * sizeof(W));
    W* block = WordsOf<W>(buffer);
    ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) { fill(range, first, end, block); });
    column->AppendBlock<W>(n, block, nulls);
    GiveBack(std::move(buffer));
  });
}

void ResultColumn::LoadNodeIds(const Bounds& bounds, NormalRelation& relation) {
  relation.ReferDictionary(0, dictionary_);
  // One pass writes the node ids, at the width of the dictionary's key
  // bound, and the null rows' bits.
  const std::uint64_t bound = dictionary_->KeyBound();
  nulls_.assign(static_cast<std::size_t>((rows_ + 63) / 64), 0);
  std::atomic<bool> any_null{false};
  WithWidth(bound == 0 ? 0 : bound - 1, [&](auto width) {
    using W = decltype(width);
    RowBuffer buffer = TakeBuffer(rows_ * sizeof(W));
    W* block = WordsOf<W>(buffer);
    ForEachRange(bounds, [&](std::size_t, std::uint64_t first, std::uint64_t end) {
      std::uint64_t word = 0;
      bool null = false;
      for (std::uint64_t r = first; r < end; ++r) {
        const std::uint64_t id = slots_[r];
        const bool is_null = id == kNullNodeID;
        block[r] = is_null ? W{0} : static_cast<W>(id);
        word |= static_cast<std::uint64_t>(is_null) << (r % 64);
        if ((r % 64 == 63 || r + 1 == end) && word != 0) {
          // Two ranges may share the word at their edge.
          std::atomic_ref<std::uint64_t>(nulls_[static_cast<std::size_t>(r / 64)]).fetch_or(word, std::memory_order_relaxed);
          word = 0;
          null = true;
        }
      }
      if (null) any_null.store(true, std::memory_order_relaxed);
    });
    relation.GetColumn(0)->AppendBlock<W>(rows_, block, any_null.load() ? nulls_.data() : nullptr);
    GiveBack(std::move(buffer));
  });
}

void ResultColumn::Start(std::uint64_t largest) {
  started_column_->BatchAppendStart(rows_, largest);
}

void ResultColumn::StartNodeIds() {
  started_ = std::make_unique<NormalRelation>(OneColumn(definition_), table_heap_);
  started_->ReferDictionary(0, dictionary_);
  started_column_ = started_->GetColumn(0);
  const std::uint64_t bound = dictionary_->KeyBound();
  Start(bound == 0 ? 0 : bound - 1);
}

void ResultColumn::StartValues(const Context& context, const std::uint64_t* values, std::uint64_t count,
                               std::uint64_t* keys, const std::function<void()>& write) {
  started_ = std::make_unique<NormalRelation>(OneColumn(definition_), table_heap_);
  started_column_ = started_->GetColumn(0);
  Start(count == 0 ? 0 : count - 1);
  // The dictionary (whose index is built on one thread) and the rows, which
  // touch only the column's node ids, at once.
  qor::parallel_invoke(
      [&] {
        started_->BulkLoad<std::int64_t>(0, count, values, nullptr,
                                         static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads())),
                                         keys);
      },
      write);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (keys[i] != i) throw Exception(error::kBadState, "a value took another key than its place.");
  }
}

void ResultColumn::StoreNodeId(std::uint64_t row, std::uint64_t node_id) { started_column_->BatchAppend(row, node_id); }

void ResultColumn::StoreNull(std::uint64_t row) { started_column_->SetNull(row); }

std::unique_ptr<NormalRelation> ResultColumn::Finish(const Context& context) {
  if (direct_) return std::move(direct_);
  if (started_) {
    started_column_->BatchAppendEnd(rows_);
    return std::move(started_);
  }
  auto relation = std::make_unique<NormalRelation>(OneColumn(definition_), context.GetHeap());
  if (rows_ == 0) return relation;
  if (dictionary_) {
    LoadNodeIds(RangesOf(context, rows_, heap_), *relation);
    return relation;
  }
  std::uint64_t null_rows = 0;
  for (const std::uint64_t word : nulls_) null_rows += static_cast<std::uint64_t>(std::popcount(word));
  Column* column = relation->GetColumn(0);
  const Bounds bounds = RangesOf(context, rows_, heap_);
  if (null_rows == rows_) {
    AppendNodeIds(bounds, 0, nulls_.data(), column, [](std::size_t, std::uint64_t first, std::uint64_t end, auto* out) {
      std::fill(out + first, out + end, 0);
    });
    return relation;
  }
  const std::uint64_t* nulls = null_rows == 0 ? nullptr : nulls_.data();
  const auto threads = static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads()));
  if (data_type_ == type_code::kInt64 && LoadDense(context, bounds, nulls, *relation)) return relation;
  detail::VisitDataType(data_type_, [&](auto type) {
    using T = typename decltype(type)::type;
    if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
      // Texts and decimals go to the dictionary by address, every row.
      std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> addresses(
          static_cast<std::size_t>(rows_), qor::default_init_allocator<std::uint64_t>(heap_));
      ForEachRange(bounds, [&](std::size_t, std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t r = first; r < end; ++r) {
          if constexpr (std::is_same_v<T, String>) {
            addresses[r] = reinterpret_cast<std::uintptr_t>(&texts_[r]);
          } else {
            addresses[r] = reinterpret_cast<std::uintptr_t>(&decimals_[r]);
          }
        }
      });
      std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> keys(
          static_cast<std::size_t>(rows_), qor::default_init_allocator<std::uint64_t>(heap_));
      relation->BulkLoad<T>(0, rows_, addresses.data(), nulls, threads, keys.data());
      AppendNodeIds(bounds, relation->GetNumKeys(0) - 1, nulls, column,
                    [&](std::size_t, std::uint64_t first, std::uint64_t end, auto* out) {
                      using W = std::remove_pointer_t<decltype(out)>;
                      for (std::uint64_t r = first; r < end; ++r) out[r] = IsNullRow(nulls, r) ? W{0} : static_cast<W>(keys[r]);
                    });
    } else {
      LoadRuns<T>(context, bounds, nulls, *relation);
    }
  });
  return relation;
}

bool ResultColumn::LoadDense(const Context& context, const Bounds& bounds, const std::uint64_t* nulls,
                             NormalRelation& relation) {
  // The span of the values.
  const std::size_t count = bounds.size() - 1;
  qor::vector<std::int64_t> lows(count, std::numeric_limits<std::int64_t>::max(), qor::allocator<std::int64_t>(heap_));
  qor::vector<std::int64_t> highs(count, std::numeric_limits<std::int64_t>::min(), qor::allocator<std::int64_t>(heap_));
  ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
    std::int64_t low = lows[range], high = highs[range];
    for (std::uint64_t r = first; r < end; ++r) {
      if (IsNullRow(nulls, r)) continue;
      const auto v = static_cast<std::int64_t>(slots_[r]);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    lows[range] = low;
    highs[range] = high;
  });
  const std::int64_t low = *std::min_element(lows.begin(), lows.end());
  const std::int64_t high = *std::max_element(highs.begin(), highs.end());
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
  if (span == 0 || span > kMaxDenseSpan || span > std::max(rows_, kMinDenseSpan)) return false;
  const auto threads = static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads()));
  if (contiguous_) {
    // Every value of the span is present: the span's values are loaded in
    // ascending order, and each row takes the key at its value's place.
    std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> values(
        static_cast<std::size_t>(span), qor::default_init_allocator<std::uint64_t>(heap_));
    ForEachRange(RangesOf(context, span, heap_), [&](std::size_t, std::uint64_t first, std::uint64_t end) {
      for (std::uint64_t i = first; i < end; ++i) values[i] = static_cast<std::uint64_t>(low) + i;
    });
    std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> keys(
        static_cast<std::size_t>(span), qor::default_init_allocator<std::uint64_t>(heap_));
    relation.BulkLoad<std::int64_t>(0, span, values.data(), nullptr, threads, keys.data());
    AppendNodeIds(bounds, relation.GetNumKeys(0) - 1, nulls, relation.GetColumn(0),
                  [&](std::size_t, std::uint64_t first, std::uint64_t end, auto* out) {
                    using W = std::remove_pointer_t<decltype(out)>;
                    for (std::uint64_t r = first; r < end; ++r) {
                      out[r] = IsNullRow(nulls, r) ? W{0} : static_cast<W>(keys[slots_[r] - static_cast<std::uint64_t>(low)]);
                    }
                  });
    return true;
  }
  // The values present, as bits of value - low.
  const std::uint64_t words = (span + 63) / 64;
  qor::vector<std::uint64_t> present(static_cast<std::size_t>(words), 0, qor::allocator<std::uint64_t>(heap_));
  ForEachRange(bounds, [&](std::size_t, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t r = first; r < end; ++r) {
      // A row like the one before adds nothing.
      if (IsNullRow(nulls, r) || (r > first && slots_[r] == slots_[r - 1] && !IsNullRow(nulls, r - 1))) continue;
      const std::uint64_t x = slots_[r] - static_cast<std::uint64_t>(low);
      std::atomic_ref<std::uint64_t> word(present[x / 64]);
      const std::uint64_t bit = std::uint64_t{1} << (x % 64);
      if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
    }
  });
  // The distinct values in ascending order, their keys, and the key of
  // each value present by value - low.
  qor::vector<std::uint64_t> distinct{qor::allocator<std::uint64_t>(heap_)};
  for (std::uint64_t w = 0; w < words; ++w) {
    for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
      distinct.push_back(static_cast<std::uint64_t>(low) + w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
    }
  }
  qor::vector<std::uint64_t> keys(distinct.size(), 0, qor::allocator<std::uint64_t>(heap_));
  relation.BulkLoad<std::int64_t>(0, distinct.size(), distinct.data(), nullptr, threads, keys.data());
  std::vector<std::uint32_t, qor::default_init_allocator<std::uint32_t>> key_of(
      static_cast<std::size_t>(span), qor::default_init_allocator<std::uint32_t>(heap_));
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    key_of[distinct[i] - static_cast<std::uint64_t>(low)] = static_cast<std::uint32_t>(keys[i]);
  }
  AppendNodeIds(bounds, relation.GetNumKeys(0) - 1, nulls, relation.GetColumn(0),
                [&](std::size_t, std::uint64_t first, std::uint64_t end, auto* out) {
                  using W = std::remove_pointer_t<decltype(out)>;
                  for (std::uint64_t r = first; r < end; ++r) {
                    out[r] = IsNullRow(nulls, r) ? W{0} : static_cast<W>(key_of[slots_[r] - static_cast<std::uint64_t>(low)]);
                  }
                });
  return true;
}

template <class T>
void ResultColumn::LoadRuns(const Context& context, const Bounds& bounds, const std::uint64_t* nulls,
                            NormalRelation& relation) {
  // A run: non-null rows of one range holding the same slot one after the
  // other; its first row is its head. Only the heads go to the dictionary,
  // each range's gathered in one pass.
  const std::size_t count = bounds.size() - 1;
  const auto is_head = [&](std::uint64_t first, std::uint64_t r) {
    return !IsNullRow(nulls, r) && (r == first || IsNullRow(nulls, r - 1) || slots_[r] != slots_[r - 1]);
  };
  using Heads = qor::vector<std::uint64_t>;
  qor::vector<Heads> range_heads(count, Heads(qor::allocator<std::uint64_t>(heap_)), qor::allocator<Heads>(heap_));
  ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
    Heads& heads = range_heads[range];
    for (std::uint64_t r = first; r < end; ++r) {
      if (is_head(first, r)) heads.push_back(slots_[r]);
    }
  });
  qor::vector<std::uint64_t> offsets(count + 1, 0, qor::allocator<std::uint64_t>(heap_));
  for (std::size_t i = 0; i < count; ++i) offsets[i + 1] = offsets[i] + range_heads[i].size();
  const std::uint64_t heads = offsets[count];
  std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> values(
      static_cast<std::size_t>(heads), qor::default_init_allocator<std::uint64_t>(heap_));
  for (std::size_t i = 0; i < count; ++i) std::copy(range_heads[i].begin(), range_heads[i].end(), values.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> keys(
      static_cast<std::size_t>(heads), qor::default_init_allocator<std::uint64_t>(heap_));
  relation.BulkLoad<T>(0, heads, values.data(), nullptr,
                       static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads())), keys.data());
  AppendNodeIds(bounds, relation.GetNumKeys(0) - 1, nulls, relation.GetColumn(0),
                [&](std::size_t range, std::uint64_t first, std::uint64_t end, auto* out) {
                  using W = std::remove_pointer_t<decltype(out)>;
                  std::uint64_t h = offsets[range];
                  for (std::uint64_t r = first; r < end; ++r) {
                    if (IsNullRow(nulls, r)) {
                      out[r] = 0;
                      continue;
                    }
                    if (is_head(first, r)) ++h;
                    out[r] = static_cast<W>(keys[h - 1]);
                  }
                });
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
  if (column_->dictionary_) {
    PutNodeId(kNullNodeID, count);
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
  if (column_->dictionary_) ThrowNodeIdsOnly();
  if (type != column_->data_type_) ThrowInsert("invalid data type.");
  std::fill_n(column_->slots_ + position_, count, slot);
  position_ += count;
}

void ResultCursor::PutSequence(std::int64_t first, std::uint64_t count) {
  if (count == 0) return;
  if (!column_->int64_slots_) {
    PutInt64(first, 1);
    for (std::uint64_t i = 1; i < count; ++i) PutInt64(first + static_cast<std::int64_t>(i), 1);
    return;
  }
  std::uint64_t* out = column_->slots_ + position_;
  for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<std::uint64_t>(first) + i;
  position_ += count;
}

void ResultCursor::PutNodeId(std::uint64_t node_id, std::uint64_t count) {
  std::fill_n(column_->slots_ + position_, count, node_id);
  position_ += count;
}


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
  if (column_->dictionary_) ThrowNodeIdsOnly();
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
  if (column_->dictionary_) ThrowNodeIdsOnly();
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
