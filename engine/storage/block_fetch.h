#pragma once
// The block fetch: copies a window of a relation's visible rows into a
// columnar result set, 64 row ids at a time per column, turning each node
// id into its value through the column's dictionary.
//
// FetchRows skips `offset` visible rows and copies at most min(count,
// limit, visible rows) of the following ones, in row-id order. The result
// set type provides GetNumColumns, GetHeap, ClearRows, Reserve, ResizeRows
// (added rows null), Set(row, column, value) and a constructor from (column
// count, type codes, heap); a target with as many columns as the relation is
// cleared and reused (its column types are the caller's to match), any other
// is replaced by one on the target's heap. Offsets are skipped by counting the bits of whole bitmap words.
//
// For the relation access layer only: Fetch (relation_access.h) is the
// public entry.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "engine/base/containers.h"
#include "engine/base/trail.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine::impl {

// The row id of the (offset + 1)-th set bit of bitmap, or npos.
std::uint64_t NthSetBit(const BaseDynamicBitmap& bitmap, std::uint64_t offset) noexcept;

template <class R>
constexpr const char* FetchBlockName() {
  if constexpr (std::is_same_v<R, NormalRelation>) {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::NormalRelation>::operator()";
  } else if constexpr (std::is_same_v<R, NestedRelation>) {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::NestedRelation>::operator()";
  } else if constexpr (std::is_same_v<R, JoinedRelation>) {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::JoinedRelation>::operator()";
  } else {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::ExprRelation>::operator()";
  }
}

template <class Result>
struct FetchBlockRequest {
  const Relation& relation;
  std::uint16_t column;
  std::uint64_t num_rows;  // at most 64
  const std::uint64_t* row_ids;
  ScanType scan;
  std::uint64_t dest_row;
  Result* result;
};

// Copies one block of one column of a relation of class R, at value type T
// and node-id width W.
template <class R, class T, class W, class Result>
void FetchBlock(const FetchBlockRequest<Result>& request) {
  try {
    const auto* column = static_cast<const R&>(request.relation).GetColumn(request.column);
    W buffer[64];
    std::uint64_t null_word = 0;
    const auto block =
        column->template BlockReadNodeID<W>(request.num_rows, request.row_ids, request.scan, buffer, &null_word);
    const std::uint64_t nulls = block.second[0];
    for (std::uint64_t i = 0; i < request.num_rows; ++i) {
      if ((nulls >> i) & 1) continue;
      request.result->Set(request.dest_row + i, request.column,
                          column->template GetValueByNodeID<T>(static_cast<std::uint64_t>(block.first[i])));
    }
  } catch (...) {
    RethrowWithTrail(FetchBlockName<R>());
  }
}

template <class Result>
using FetchBlockEntry = void (*)(const FetchBlockRequest<Result>&);

// The instance for the column's value type and compress mode.
template <class R, class Result>
FetchBlockEntry<Result> ChooseFetchBlock(const Relation& relation, std::uint16_t column, std::int32_t data_type) {
  return detail::VisitDataType(data_type, [&]<class T>(std::type_identity<T>) {
    return GetCompressMode(relation, column,
                           []<class W>(W) -> FetchBlockEntry<Result> { return &FetchBlock<R, T, W, Result>; });
  });
}

template <class Result>
struct Fetch {
  const Relation& relation;
  std::uint64_t offset;
  std::uint64_t count;
  std::uint64_t limit;
  Result* result;

  template <class R>
  void operator()(const R&) const {
    try {
      Run<R>();
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::impl::Fetch::operator()");
    }
  }

 private:
  template <class R>
  void Run() const {
    std::uint64_t bound = count < limit ? count : limit;
    const std::uint64_t live = CountRows(relation);
    if (live < bound) bound = live;
    const std::uint64_t end = relation.GetNumAllocatedRows();
    const std::uint16_t columns = relation.GetNumColumns();
    qor::vector<std::int32_t> types;
    types.reserve(columns);
    for (std::uint16_t c = 0; c < columns; ++c) types.push_back(relation.GetDataType(c));

    if (result->GetNumColumns() == columns) {
      result->ClearRows();
    } else {
      // The new shape is made on the target's heap (the request's heap),
      // not on the process heap.
      *result = Result(columns, types.data(), qor::allocator<char>(result->GetHeap()));
    }
    result->Reserve(bound);

    qor::vector<FetchBlockEntry<Result>> blocks;
    blocks.reserve(columns);
    for (std::uint16_t c = 0; c < columns; ++c) blocks.push_back(ChooseFetchBlock<R, Result>(relation, c, types[c]));

    const ResultBitmap bitmap = relation.GetResultBitmap();
    std::uint64_t start = offset;
    if (bitmap) start = NthSetBit(*bitmap, offset);
    const ScanType scan = bitmap ? kRandom : kSequential;

    std::uint64_t copied = 0;
    std::uint64_t row_ids[64];
    for (std::uint64_t span = start; span < end && copied < bound;) {
      const std::uint64_t span_end = end - span > 64 ? span + 64 : end;
      std::uint64_t k = relation.BlockReadRowID(span, span_end, row_ids);
      if (k > bound - copied) k = bound - copied;
      if (k > 0) {
        result->ResizeRows(copied + k);
        for (std::uint16_t c = 0; c < columns; ++c) {
          blocks[c](FetchBlockRequest<Result>{relation, c, k, row_ids, scan, copied, result});
        }
        copied += k;
      }
      span = span_end;
    }
  }
};

// Fills result from the relation's visible rows (see the header comment).
template <class Result>
void FetchRows(const Relation& relation, std::uint64_t offset, std::uint64_t count, std::uint64_t limit,
               Result* result) {
  detail::VisitKind(relation, Fetch<Result>{relation, offset, count, limit, result});
}

}  // namespace qor::zo::engine::impl
