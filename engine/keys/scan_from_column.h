#pragma once
// Packing of one key column into the keys of a block of rows: the column's
// node ids of the block are read through the column's own block read and
// each row's node id is ORed into its field (bit offset), or, for a null row
// of a column with a null bit, the null bit is set and the field stays 0.
// Keys must be zeroed by the caller before the first column; columns may be
// packed in any order and give the same keys. Nothing is checked: the
// layout rules keep fields inside their words and node ids inside their
// fields.
//
// Column is any column class with the block read template
// BlockReadNodeID<W>(count, rows, consecutive, node_ids, null_words); W is
// the column's node-id type. Key is a one-word key, an array of words or a
// word vector (whose words are neither grown nor shrunk).
#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/relation.h"

namespace qor::zo::engine::keys {

inline constexpr std::uint64_t kNoNullBit = ~std::uint64_t{0};

template <class Key>
struct KeyWordsOf;
template <>
struct KeyWordsOf<std::uint64_t> {
  static std::uint64_t& Word(std::uint64_t& key, std::uint64_t) noexcept { return key; }
  static std::uint64_t Read(const std::uint64_t& key, std::uint64_t) noexcept { return key; }
};
template <std::size_t N>
struct KeyWordsOf<std::array<std::uint64_t, N>> {
  static std::uint64_t& Word(std::array<std::uint64_t, N>& key, std::uint64_t w) noexcept { return key[w]; }
  static std::uint64_t Read(const std::array<std::uint64_t, N>& key, std::uint64_t w) noexcept { return key[w]; }
};
template <class Alloc>
struct KeyWordsOf<std::vector<std::uint64_t, Alloc>> {
  static std::uint64_t& Word(std::vector<std::uint64_t, Alloc>& key, std::uint64_t w) noexcept { return key[w]; }
  static std::uint64_t Read(const std::vector<std::uint64_t, Alloc>& key, std::uint64_t w) noexcept {
    return key[w];
  }
};

// Bit p of a key.
template <class Key>
bool KeyBit(const Key& key, std::uint64_t p) noexcept {
  return (KeyWordsOf<Key>::Read(key, p / 64) >> (p % 64)) & 1;
}
// The field at offset of width bits (width 1 to 64).
template <class Key>
std::uint64_t KeyField(const Key& key, std::uint64_t offset, std::uint64_t width) noexcept {
  return (KeyWordsOf<Key>::Read(key, offset / 64) >> (offset % 64)) & (~std::uint64_t{0} >> ((64 - width) % 64));
}

struct ScanFromColumn {
  // rows: count row ids (all ones: a null row); node_scratch: room for count
  // W values; null_scratch: ceil(count / 64) zeroed words.
  template <class W, class Column, class Key>
  static void Call(std::uint64_t offset, std::uint64_t null_bit, const Column& column, const std::uint64_t* rows,
                   std::uint64_t count, ScanType consecutive, W* node_scratch, std::uint64_t* null_scratch,
                   Key* keys) {
    const bool has_null = null_bit != kNoNullBit;
    const auto read = column.template BlockReadNodeID<W>(count, rows, consecutive, node_scratch,
                                                         has_null ? null_scratch : nullptr);
    const W* ids = read.first;
    const std::uint64_t* nulls = read.second;
    const std::uint64_t word = offset / 64;
    const std::uint64_t shift = offset % 64;
    if (has_null && nulls != nullptr) {
      const std::uint64_t null_word = null_bit / 64;
      const std::uint64_t null_mask = std::uint64_t{1} << (null_bit % 64);
      for (std::uint64_t r = 0; r < count; ++r) {
        if ((nulls[r / 64] >> (r % 64)) & 1) {
          KeyWordsOf<Key>::Word(keys[r], null_word) |= null_mask;
        } else {
          KeyWordsOf<Key>::Word(keys[r], word) |= static_cast<std::uint64_t>(ids[r]) << shift;
        }
      }
      return;
    }
    for (std::uint64_t r = 0; r < count; ++r) {
      KeyWordsOf<Key>::Word(keys[r], word) |= static_cast<std::uint64_t>(ids[r]) << shift;
    }
  }
};

}  // namespace qor::zo::engine::keys
