#include "engine/exec/fetch_result.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "engine/base/background_release.h"
#include "engine/base/error_codes.h"
#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "engine/exec/context.h"
#include "engine/exec/row_blocks.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// The rows from which ResizeRows grows the columns in parallel.
constexpr std::uint64_t kParallelResizeRows = std::uint64_t{1} << 16;

[[noreturn]] void ThrowInvalidType() { throw Exception(error::kBadState, "Invalid column type."); }

// An empty value vector of a type code on heap (8 and 9 as 0).
FetchResult::ValueVector MakeValues(std::int32_t code, void* heap) {
  if (code < 0 || code >= type_code::kNumCodes) ThrowInvalidType();
  return VisitValueType(code, [heap](auto tag) -> FetchResult::ValueVector {
    using T = typename decltype(tag)::type;
    return qor::vector<T>(qor::allocator<T>(heap));
  });
}

template <class T>
qor::vector<T>& Column(FetchResult::ValueVector& values) {
  auto* vector = std::get_if<qor::vector<T>>(&values);
  if (vector == nullptr) ThrowInvalidType();
  return *vector;
}

template <class T>
void SetCell(FetchResult::Private& record, std::uint64_t row, std::uint16_t column, const T& value) {
  Column<T>(record.values_[column])[row] = value;
  record.null_bitmaps_[column].reset(row);
}

}  // namespace

FetchResult::Private::Private(void* heap)
    : heap_(heap != nullptr ? heap : qor::heap::SingletonHeap()),
      null_bitmaps_(qor::allocator<BaseDynamicBitmap>(heap_)),
      values_(qor::allocator<ValueVector>(heap_)) {}

FetchResult::FetchResult() : private_(std::make_unique<Private>(nullptr)) {}

FetchResult::FetchResult(const qor::allocator<char>& heap) : private_(std::make_unique<Private>(heap.heap())) {}

FetchResult::FetchResult(std::uint16_t columns, const std::int32_t* types)
    : FetchResult(columns, types, qor::allocator<char>()) {}

FetchResult::FetchResult(std::uint16_t columns, const std::int32_t* types, const qor::allocator<char>& heap) {
  try {
    auto record = std::make_unique<Private>(heap.heap());
    record->null_bitmaps_.reserve(columns);
    record->values_.reserve(columns);
    for (std::uint16_t c = 0; c < columns; ++c) {
      record->values_.push_back(MakeValues(types[c], record->heap_));
      record->null_bitmaps_.emplace_back(0, false, qor::allocator<void>(record->heap_));
    }
    private_ = std::move(record);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::FetchResult");
  }
}

FetchResult::FetchResult(FetchResult&& other) noexcept : private_(std::move(other.private_)) {}

FetchResult& FetchResult::operator=(FetchResult&& other) noexcept {
  if (this != &other) private_ = std::move(other.private_);
  return *this;
}

FetchResult::~FetchResult() = default;

std::uint16_t FetchResult::GetNumColumns() const noexcept {
  return static_cast<std::uint16_t>(private_->null_bitmaps_.size());
}

std::uint64_t FetchResult::GetNumRows() const noexcept {
  return private_->null_bitmaps_.empty() ? 0 : private_->null_bitmaps_[0].size();
}

std::uint8_t FetchResult::GetType(std::uint16_t column) const noexcept {
  const std::size_t index = private_->values_[column].index();
  return index == 0 ? kNoValues : static_cast<std::uint8_t>(index - 1);
}

FetchResult& FetchResult::ClearRows() {
  try {
    for (std::size_t c = 0; c < private_->values_.size(); ++c) {
      private_->null_bitmaps_[c].resize(0);
      std::visit(
          [](auto& values) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) values.clear();
          },
          private_->values_[c]);
    }
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::ClearRows");
  }
}

FetchResult& FetchResult::Reserve(std::uint64_t rows) {
  try {
    for (ValueVector& column : private_->values_) {
      std::visit(
          [rows](auto& values) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
              values.reserve(static_cast<std::size_t>(rows));
            }
          },
          column);
    }
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::Reserve");
  }
}

FetchResult& FetchResult::ResizeRows(std::uint64_t rows) {
  try {
    // A column without a value type refuses before any column changes.
    for (const ValueVector& column : private_->values_) {
      if (!std::holds_alternative<std::monostate>(column)) continue;
      try {
        ThrowInvalidType();
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::FetchResult::Private::ResizeRows::operator()");
      }
    }
    const auto resize = [&](std::size_t c) {
      try {
        std::visit(
            [rows](auto& values) {
              using V = std::decay_t<decltype(values)>;
              if constexpr (!std::is_same_v<V, std::monostate>) {
                using T = typename V::value_type;
                const std::size_t old = values.size();
                // The added storage is first touched on several threads (its
                // page faults taken there); resize then constructs the
                // default elements over it (a text's empty string in place,
                // the others' bits written anew).
                if (rows > old && rows >= kParallelResizeRows) {
                  values.reserve(static_cast<std::size_t>(rows));
                  ZeroInParallel(static_cast<void*>(values.data() + old),
                                 (static_cast<std::size_t>(rows) - old) * sizeof(T));
                }
                values.resize(static_cast<std::size_t>(rows));
              }
            },
            private_->values_[c]);
        private_->null_bitmaps_[c].resize(rows, true);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::FetchResult::Private::ResizeRows::operator()");
      }
    };
    // Large columns grow one per thread: the new rows' pages are first
    // touched there.
    const std::size_t n = private_->values_.size();
    if (n < 2 || rows < kParallelResizeRows) {
      for (std::size_t c = 0; c < n; ++c) resize(c);
    } else {
      qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& range) {
        for (std::size_t c = range.begin(); c != range.end(); ++c) resize(c);
      });
    }
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::ResizeRows");
  }
}

FetchResult& FetchResult::Append(FetchResult&& other) {
  Private& target = *private_;
  const Private& source = *other.private_;
  if ((target.values_.empty() || GetNumRows() == 0) && !source.values_.empty() && other.GetNumRows() != 0 &&
      target.heap_ == source.heap_ && !target.retained_heap_ && !source.retained_heap_) {
    target.null_bitmaps_ = std::move(other.private_->null_bitmaps_);
    target.values_ = std::move(other.private_->values_);
    return *this;
  }
  return Append(static_cast<const FetchResult&>(other));
}

FetchResult& FetchResult::Append(const FetchResult& other) {
  try {
    const Private& source = *other.private_;
    if (source.values_.empty() || other.GetNumRows() == 0) return *this;
    Private& target = *private_;
    if (target.values_.empty() || GetNumRows() == 0) {
      qor::vector<BaseDynamicBitmap> bitmaps(source.null_bitmaps_, qor::allocator<BaseDynamicBitmap>(target.heap_));
      qor::vector<ValueVector> values(source.values_, qor::allocator<ValueVector>(target.heap_));
      target.null_bitmaps_ = std::move(bitmaps);
      target.values_ = std::move(values);
      return *this;
    }
    if (source.values_.size() != target.values_.size()) {
      throw Exception(error::kBadState, "Invalid column count.");
    }
    // Every type first, so that a mismatch changes nothing.
    for (std::size_t c = 0; c < target.values_.size(); ++c) {
      if (target.values_[c].index() != source.values_[c].index() || target.values_[c].index() == 0) {
        ThrowInvalidType();
      }
    }
    const std::uint64_t old_rows = GetNumRows();
    const std::uint64_t added = other.GetNumRows();
    for (std::size_t c = 0; c < target.values_.size(); ++c) {
      try {
        BaseDynamicBitmap& bits = target.null_bitmaps_[c];
        const BaseDynamicBitmap& from = source.null_bitmaps_[c];
        bits.resize(old_rows + added, false);
        for (std::uint64_t i = 0; i < added; ++i) {
          if (from.test(i)) bits.set(old_rows + i);
        }
        std::visit(
            [&source, c](auto& values) {
              using V = std::decay_t<decltype(values)>;
              if constexpr (!std::is_same_v<V, std::monostate>) {
                const V& more = std::get<V>(source.values_[c]);
                values.insert(values.end(), more.begin(), more.end());
              }
            },
            target.values_[c]);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::FetchResult::Private::Append::operator()");
      }
    }
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::Append");
  }
}

FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, const String& value) {
  try {
    SetCell(*private_, row, column, value);
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::Set");
  }
}

FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, const Decimal& value) {
  try {
    SetCell(*private_, row, column, value);
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::Set");
  }
}

FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, std::int64_t value) {
  SetCell(*private_, row, column, value);
  return *this;
}
FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, double value) {
  SetCell(*private_, row, column, value);
  return *this;
}
FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, Date value) {
  SetCell(*private_, row, column, value);
  return *this;
}
FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, Time value) {
  SetCell(*private_, row, column, value);
  return *this;
}
FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, Timestamp value) {
  SetCell(*private_, row, column, value);
  return *this;
}
FetchResult& FetchResult::Set(std::uint64_t row, std::uint16_t column, Interval value) {
  SetCell(*private_, row, column, value);
  return *this;
}

Object FetchResult::Get(std::uint64_t row, std::uint16_t column) const {
  try {
    if (private_->null_bitmaps_[column].test(row)) return Object();
    Object result(private_->heap_);
    std::visit(
        [&result, row](const auto& values) {
          using V = std::decay_t<decltype(values)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            ThrowInvalidType();
          } else {
            const auto& value = values[static_cast<std::size_t>(row)];
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, String>) result.SetString(value);
            if constexpr (std::is_same_v<T, std::int64_t>) result.SetInt64(value);
            if constexpr (std::is_same_v<T, double>) result.SetDouble(value);
            if constexpr (std::is_same_v<T, Decimal>) result.SetDecimal(value);
            if constexpr (std::is_same_v<T, Date>) result.SetDate(value);
            if constexpr (std::is_same_v<T, Time>) result.SetTime(value);
            if constexpr (std::is_same_v<T, Timestamp>) result.SetTimestamp(value);
            if constexpr (std::is_same_v<T, Interval>) result.SetInterval(value);
          }
        },
        private_->values_[column]);
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::Get");
  }
}

namespace {

using Rows = qor::vector<qor::vector<Object>>;

// Rows handed to the release thread with the handle of their heap, which
// outlives them.
struct HeldRows {
  std::shared_ptr<void> heap;
  std::optional<Rows> rows;
};

// A request's conversion of fewer rows runs on the calling thread; from
// here on the rows are cut into one piece per thread, whole chunks each.
constexpr std::uint64_t kParallelObjectRows = 4 * detail::kChunkRows;

std::uint64_t PieceRows(std::uint64_t rows, std::uint32_t threads) {
  const std::uint64_t t = std::max<std::uint32_t>(1, threads);
  const std::uint64_t per = (rows + t - 1) / t;
  return std::max<std::uint64_t>(1, (per + detail::kChunkRows - 1) / detail::kChunkRows) * detail::kChunkRows;
}

// What ForEachPiece does with rows too few to cut: hands them to f whole,
// on the calling thread, or leaves them to the caller.
enum class FewRows { kWhole, kSkip };

// Runs f(first, last) over rows [0, n): from kParallelObjectRows rows on
// (and more than one thread) once per piece of PieceRows rows on up to
// threads threads, else as few says. An f that returns a bool stops the
// pieces not yet begun at its first false; the result is whether none
// returned false.
template <class F>
bool ForEachPiece(std::uint64_t n, std::uint32_t threads, FewRows few, const F& f) {
  constexpr bool kStops = !std::is_void_v<decltype(f(std::uint64_t{}, std::uint64_t{}))>;
  if (threads <= 1 || n < kParallelObjectRows) {
    if (few == FewRows::kSkip) return true;
    if constexpr (kStops) {
      return f(0, n);
    } else {
      f(0, n);
      return true;
    }
  }
  std::atomic<bool> all{true};
  const std::uint64_t piece = PieceRows(n, threads);
  const std::uint64_t pieces = (n + piece - 1) / piece;
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, pieces, 1), [&](const auto& range) {
    for (std::uint64_t j = range.begin(); j != range.end(); ++j) {
      const std::uint64_t first = j * piece;
      const std::uint64_t last = std::min(n, (j + 1) * piece);
      if constexpr (kStops) {
        if (!all.load(std::memory_order_relaxed)) break;
        if (!f(first, last)) all.store(false, std::memory_order_relaxed);
      } else {
        f(first, last);
      }
    }
  });
  return all.load();
}

// Whether the characters of every text of rows lie on heap (a text copied
// from a dictionary keeps the dictionary's heap); a walk on up to threads
// threads.
bool TextsOnHeap(const Rows& rows, void* heap, std::uint32_t threads) {
  const auto on_heap = [&](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t r = first; r < last; ++r) {
      for (const Object& cell : rows[r]) {
        const int index = cell.GetIndex();
        const bool text = !cell.IsNull() && (index == 0 || index == 8 || index == 9);
        if (text && cell.GetString().get_allocator().heap() != heap) return false;
      }
    }
    return true;
  };
  return ForEachPiece(rows.size(), threads, FewRows::kWhole, on_heap);
}

// Sizes row r to the result's columns and fills it (step 3 of the
// conversion).
void FillRow(const FetchResult& result, std::uint64_t r, qor::vector<Object>& row) {
  const std::uint16_t columns = result.GetNumColumns();
  row.resize(columns);
  for (std::uint16_t c = 0; c < columns; ++c) {
    Object cell = result.Get(r, c);
    row[c].Swap(cell);
  }
}

// The rows of result as Objects, on one thread.
Rows ObjectRows(const FetchResult& result) {
  void* heap = result.GetHeap();
  const std::uint64_t rows = result.GetNumRows();
  Rows out(qor::allocator<qor::vector<Object>>{heap});
  out.reserve(static_cast<std::size_t>(rows));
  for (std::uint64_t r = 0; r < rows; ++r) {
    out.emplace_back(qor::allocator<Object>(heap));
    FillRow(result, r, out.back());
  }
  return out;
}

// The same for a request: every row first as an empty list on the heap,
// then pieces of rows filled on the request's threads, each checking the
// cancellation before each chunk (a cancel stops the pieces; the calling
// thread then raises it). Any failure, a cancel among them, releases the
// rows built so far as ReleaseRows does: left to the request's heap, or
// freed piece by piece as they were built, so that each thread frees
// mostly the blocks one thread allocated.
Rows ObjectRows(const FetchResult& result, const Context& context) {
  void* heap = result.GetHeap();
  const std::uint64_t rows = result.GetNumRows();
  const std::uint32_t threads = context.GetNumThreads();
  Rows out(qor::allocator<qor::vector<Object>>{heap});
  context.ThrowIfCanceled();
  try {
    out.reserve(static_cast<std::size_t>(rows));
    // The list's pages are first touched on several threads.
    if (rows > 0) {
      ZeroInParallel(static_cast<void*>(out.data()), static_cast<std::size_t>(rows) * sizeof(qor::vector<Object>));
    }
    // The empty rows, a chunk at a time within the capacity, the
    // cancellation checked before each.
    const qor::vector<Object> empty{qor::allocator<Object>(heap)};
    for (std::uint64_t made = 0; made < rows;) {
      context.ThrowIfCanceled();
      made = std::min(rows, made + detail::kChunkRows);
      out.resize(static_cast<std::size_t>(made), empty);
    }
    const auto fill = [&](std::uint64_t first, std::uint64_t last) {
      for (std::uint64_t r = first; r < last; ++r) {
        if ((r - first) % detail::kChunkRows == 0 && context.IsCanceled()) return;
        FillRow(result, r, out[r]);
      }
    };
    ForEachPiece(rows, threads, FewRows::kWhole, fill);
    context.ThrowIfCanceled();
  } catch (...) {
    FetchResultHelper::ReleaseRows(out, context, FetchResultHelper::HoldsTexts(result));
    throw;
  }
  return out;
}

}  // namespace

qor::vector<qor::vector<Object>> FetchResultHelper::ToObjectRows(const FetchResult& result, const Context& context) {
  try {
    return ObjectRows(result, context);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResultHelper::ToObjectRows");
  }
}

bool FetchResultHelper::HoldsTexts(const FetchResult& result) noexcept {
  for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
    if (result.GetType(c) == type_code::kString) return true;
  }
  return false;
}

void FetchResultHelper::ReleaseRows(qor::vector<qor::vector<Object>>& rows, const Context& context,
                                    bool holds_texts) noexcept {
  void* heap = rows.get_allocator().heap();
  // Rows on the request's own heap whose blocks all lie there are left to
  // it: the heap frees them with its other blocks when the request ends, at
  // no cost per row. (A text's characters may lie on the heap of the
  // dictionary the value came from, which outlives the request.)
  if (!holds_texts && context.GetResourcePool() != nullptr && heap == context.GetAllocator().heap()) {
    if (void* block = qor::heap::Allocate(heap, sizeof(Rows))) {
      new (block) Rows(std::move(rows));
      return;
    }
  }
  // A failure dropped here leaves the thread's trail as it was.
  std::string before;
  bool saved = false;
  try {
    before = CurrentTrail();
    saved = true;
    // Rows on the heap of a request without a pool (the process's), texts
    // included when their characters lie there too, are freed on the
    // release thread, which holds the heap's handle until then: the call
    // need not wait for millions of frees.
    if (context.GetResourcePool() == nullptr && heap == context.GetAllocator().heap() &&
        (!holds_texts || TextsOnHeap(rows, heap, context.GetNumThreads()))) {
      auto held = std::make_shared<HeldRows>();
      held->heap = context.GetHeap();
      held->rows.emplace(std::move(rows));
      HeldRows& kept = *held;
      std::shared_ptr<const void> reference = std::move(held);
      if (ReleaseInBackground(reference)) return;
      // Not taken (reference still holds them): freed here after all.
      rows = std::move(*kept.rows);
    }
    // Many rows are freed piece by piece on the threads first; fewer go
    // with the list.
    ForEachPiece(rows.size(), context.GetNumThreads(), FewRows::kSkip, [&](std::uint64_t first, std::uint64_t last) {
      for (std::uint64_t r = first; r < last; ++r) qor::vector<Object>(rows[r].get_allocator()).swap(rows[r]);
    });
    Rows(rows.get_allocator()).swap(rows);
  } catch (...) {
    if (saved) PutTrailBack(before);
  }
}

void FetchResultHelper::ReleaseTexts(FetchResult& result, const Context& context) noexcept {
  // A failure dropped here leaves the thread's trail as it was.
  std::string before;
  bool saved = false;
  try {
    before = CurrentTrail();
    saved = true;
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
      qor::vector<FetchResult::String>* texts = result.GetTexts(c);
      if (texts == nullptr) continue;
      const auto release = [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t r = first; r < last; ++r) {
          FetchResult::String& text = (*texts)[static_cast<std::size_t>(r)];
          FetchResult::String(text.get_allocator()).swap(text);
        }
      };
      ForEachPiece(texts->size(), context.GetNumThreads(), FewRows::kSkip, release);
    }
  } catch (...) {
    if (saved) PutTrailBack(before);
  }
}

qor::vector<qor::vector<Object>> FetchResultHelper::ToObjectRows(const FetchResult& result) {
  try {
    return ObjectRows(result);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResultHelper::ToObjectRows");
  }
}

}  // namespace qor::zo::engine
