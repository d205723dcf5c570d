// Column block append and batch append.
#include <bit>
#include <limits>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/column.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {}  // namespace

// Runs before the node ids grow, because the current row count gives the position of the first new
// bit. Without null_words the new rows are all not null and null_count_ stays as it is.
void Column::AppendNullWords(std::uint64_t count, const std::uint64_t* null_words) {
  Changed();
  // The block's bits start at the row count. A bitmap longer than the rows
  // is cut back first so that no stale bit lands on a new row.
  const std::uint64_t b = node_ids_.size();
  if (null_bitmap_.size() != b) null_bitmap_.resize(b);
  null_bitmap_.resize(b + count, false);
  if (null_words != nullptr) {
    const std::uint64_t words = (count + 63) / 64;
    const std::uint64_t tail = count % 64;
    std::uint64_t added = 0;
    // Only a block that starts on a word boundary can be copied by words. With b 128 it starts at
    // word 2; with b 130 the bits are set one by one from 130.
    if (b % 64 == 0) {
      std::uint64_t* target = null_bitmap_.data() + b / 64;
      for (std::uint64_t w = 0; w < words; ++w) {
        std::uint64_t word = null_words[w];
        // For count 70 there are 2 words and a tail of 6, so the last word is masked with 63. A
        // stray bit above would be added to the null count.
        if (w + 1 == words && tail != 0) word &= (std::uint64_t{1} << tail) - 1;  // bits beyond count
        target[w] = word;
        added += static_cast<std::uint64_t>(std::popcount(word));
      }
    } else {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (TestBit(null_words, i)) {
          null_bitmap_.set(b + i);
          ++added;
        }
      }
    }
    null_count_ += added;
  }
}

template <class W>
void Column::AppendBlockUnchecked(std::uint64_t count, const W* node_id_block, const std::uint64_t* null_words) {
  AppendNullWords(count, null_words);
  node_ids_.append(static_cast<std::size_t>(count), node_id_block);
}

template <class W>
W* Column::AppendUnwritten(std::uint64_t count, const std::uint64_t* null_words) {
  try {
    // The caller fills the rows through a W pointer, so an element must be exactly as wide as W.
    // The maximum of W passed below covers narrower arrays.
    if (node_ids_.element_size() > sizeof(W)) throw Exception(error::kBadState, "the node ids are wider.");
    if (null_words != nullptr && not_null_) throw Exception(error::kBadState, "not null constraint has violated.");
    AppendNullWords(count, null_words);
    return reinterpret_cast<W*>(
        node_ids_.append_unwritten(static_cast<std::size_t>(count), std::numeric_limits<W>::max()));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::AppendUnwritten");
  }
}

template <class W>
void Column::AppendBlock(std::uint64_t count, const W* node_id_block, const std::uint64_t* null_words) {
  try {
    // An empty block returns before the pointer checks, so its node_id_block may be null.
    if (count == 0) return;
    if (node_id_block == nullptr) throw Exception(error::kBadState, "node_id_block is null.");
    // A not-null column refuses the bitmap itself, even one with no bit set.
    if (null_words != nullptr && not_null_) throw Exception(error::kBadState, "not null constraint has violated.");
    AppendBlockUnchecked(count, node_id_block, null_words);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::AppendBlock");
  }
}

std::uint64_t Column::BatchAppendStart(std::uint64_t count, std::uint64_t max_node_id) {
  try {
    Changed();
    const std::uint64_t first = GetNumRows();
    const std::uint64_t end = first + count;
    // The unsigned sum can wrap: first 5 and count 2^64 - 3 give end 2.
    if (end < first) throw Exception(error::kBadState, "too many rows.");
    // max_node_id sets the element width for the whole batch, so BatchAppend must not be given a
    // larger id.
    if (first < end) node_ids_.resize(static_cast<std::size_t>(end), max_node_id, 0);
    GrowBitmap(end);
    return first;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::BatchAppendStart");
  }
}

void Column::BatchAppend(std::uint64_t row, std::uint64_t node_id) { node_ids_[row].store(node_id); }

// Takes the column's total rows, not those added: 100 rows before and 30 filled means 130.
void Column::BatchAppendEnd(std::uint64_t rows) {
  try {
    Changed();
    node_ids_.resize(static_cast<std::size_t>(rows));
    null_bitmap_.resize(rows, false);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::BatchAppendEnd");
  }
}

// The template bodies are in this source file, so other files can link only to the widths
// instantiated here.
#define TV_COLUMN_APPEND_BLOCK(W)                                                               \
  template void Column::AppendBlockUnchecked<W>(std::uint64_t, const W*, const std::uint64_t*); \
  template void Column::AppendBlock<W>(std::uint64_t, const W*, const std::uint64_t*);   \
  template W* Column::AppendUnwritten<W>(std::uint64_t, const std::uint64_t*);
TV_COLUMN_APPEND_BLOCK(std::uint8_t)
TV_COLUMN_APPEND_BLOCK(std::uint16_t)
TV_COLUMN_APPEND_BLOCK(std::uint32_t)
TV_COLUMN_APPEND_BLOCK(std::uint64_t)
#undef TV_COLUMN_APPEND_BLOCK

}  // namespace qor::zo::engine
