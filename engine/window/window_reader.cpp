/*
 * Reads a column's node ids as 64-bit values whatever width the column is read at, and turns an
 * Object into one 64-bit word. The NodeIdReader constructor resolves the relation and column types
 * once and keeps a matching function pointer; Read calls it for one block, and ReadAll splits
 * longer ranges into such blocks.
 */
#include "engine/window/window_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"
#include "engine/window/window_convert.h"

namespace qor::zo::engine::window_agg {
namespace {

// object must point to a ColumnType, and count must not exceed kBlock, the size of the stack
// buffers.
template <class ColumnType, class W>
void ReadBlock(const void* object, std::uint64_t first, std::uint64_t count, std::uint64_t* out) {
  const auto* column = static_cast<const ColumnType*>(object);
  std::uint64_t rows[NodeIdReader::kBlock] = {};
  W ids[NodeIdReader::kBlock];
  std::uint64_t nulls[NodeIdReader::kBlock / 64] = {};
  for (std::uint64_t i = 0; i < count; ++i) rows[i] = first + i;
  const auto read = column->template BlockReadNodeID<W>(count, rows, kSequential, ids, nulls);
  const W* got = read.first;
  const std::uint64_t* null_words = read.second;
  // Ids and null bits come from the returned pointers, not straight from the local buffers.
  // Without a bitmap no row counts as null.
  for (std::uint64_t i = 0; i < count; ++i) {
    out[i] = (null_words != nullptr && TestBit(null_words, i)) ? kNullNodeID : static_cast<std::uint64_t>(got[i]);
  }
}

// The read of a column class at the width of its compress mode.
template <class ColumnType>
auto ReadFunctionFor(int mode) {
  using F = void (*)(const void*, std::uint64_t, std::uint64_t, std::uint64_t*);
  switch (mode) {
    case 0: return static_cast<F>(&ReadBlock<ColumnType, std::uint8_t>);
    case 1: return static_cast<F>(&ReadBlock<ColumnType, std::uint16_t>);
    case 2: return static_cast<F>(&ReadBlock<ColumnType, std::uint32_t>);
    default: return static_cast<F>(&ReadBlock<ColumnType, std::uint64_t>);
  }
}

}  // namespace

NodeIdReader::NodeIdReader(const Relation& relation, std::uint16_t column) {
  detail::VisitKind(relation, [&](const auto& r) {
    const auto* object = r.GetColumn(column);
    using ColumnType = std::remove_cv_t<std::remove_pointer_t<decltype(object)>>;
    // A plain pointer that keeps nothing alive: the relation's column must outlive the reader. It
    // must also stay paired with read_, which casts it back to ColumnType.
    column_ = object;
    read_ = ReadFunctionFor<ColumnType>(r.GetCompressMode(column));
  });
}

void NodeIdReader::Read(std::uint64_t first, std::uint64_t count, std::uint64_t* out) const {
  if (count != 0) read_(column_, first, count, out);
}

void NodeIdReader::ReadAll(std::uint64_t first, std::uint64_t count, std::uint64_t* out) const {
  // A count of 2 * kBlock + 5 makes two full reads and one of 5.
  for (std::uint64_t done = 0; done < count; done += kBlock) {
    Read(first + done, std::min(kBlock, count - done), out + done);
  }
}

// The word does not record its kind, so whoever reads it back must know which one was used.
std::uint64_t ConvertedWord(const Object& value, int kind) {
  switch (kind) {
    case 1: return WordOf(Convert<std::int64_t>(value));
    case 2: return WordOf(Convert<double>(value));
    default: return WordOf(Convert<Interval>(value));
  }
}

}  // namespace qor::zo::engine::window_agg
