#pragma once
// The packed key shared by grouping, sorting, joins, full-scan filters and
// expression columns: the node ids of the key columns of one row as bit
// fields in 64-bit words, followed by one null bit per nullable column.
//
// Layout rules (GetCompressParams): width i is the bits needed for the key
// count of column i less one (at least 1); fields follow one another, and a
// field after the first whose end would reach the next word boundary
// (offset / 64 != (offset + width) / 64) starts at the next word, so no
// field straddles a word. Null bits follow the last field without gaps, in
// column order. The total bit count b decides the key-map kind
// (GetGroupingType).
//
// Key types per kind: "array" and "fixed64" one word, "fixed128" to
// "fixed320" an array of 2 to 5 words, "massive" a word vector of
// KeyWords(b) words. A kind forced above the key's word count leaves the
// words beyond the key at 0.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/containers.h"

namespace qor::zo::engine {
class Context;
class Relation;
}  // namespace qor::zo::engine

namespace qor::zo::engine::keys {

enum GroupingType : std::uint8_t {
  kArray = 0,
  kFixed64 = 1,
  kFixed128 = 2,
  kFixed192 = 3,
  kFixed256 = 4,
  kFixed320 = 5,
  kMassive = 6,
};
inline constexpr int kNumGroupingTypes = 7;

// "array", "fixed64", ... "massive"; kind must be 0 to 6.
const char* GetGroupingTypeName(int kind) noexcept;

using Fixed64Key = std::uint64_t;
using Fixed128Key = std::array<std::uint64_t, 2>;
using Fixed192Key = std::array<std::uint64_t, 3>;
using Fixed256Key = std::array<std::uint64_t, 4>;
using Fixed320Key = std::array<std::uint64_t, 5>;
using MassiveKey = qor::vector<std::uint64_t>;

// The key type of a kind, and the words it holds (0 for the vector).
template <int Kind>
struct KeyOf;
template <>
struct KeyOf<kArray> {
  using type = std::uint64_t;
  static constexpr std::size_t words = 1;
};
template <>
struct KeyOf<kFixed64> {
  using type = Fixed64Key;
  static constexpr std::size_t words = 1;
};
template <>
struct KeyOf<kFixed128> {
  using type = Fixed128Key;
  static constexpr std::size_t words = 2;
};
template <>
struct KeyOf<kFixed192> {
  using type = Fixed192Key;
  static constexpr std::size_t words = 3;
};
template <>
struct KeyOf<kFixed256> {
  using type = Fixed256Key;
  static constexpr std::size_t words = 4;
};
template <>
struct KeyOf<kFixed320> {
  using type = Fixed320Key;
  static constexpr std::size_t words = 5;
};
template <>
struct KeyOf<kMassive> {
  using type = MassiveKey;
  static constexpr std::size_t words = 0;
};

// max(1, ceil(bits / 64)).
inline std::uint64_t KeyWords(std::uint64_t bits) noexcept { return bits == 0 ? 1 : (bits + 63) / 64; }

// Bits needed to write key_count - 1, at least 1.
std::uint64_t BitWidthOfKeys(std::uint64_t key_count) noexcept;
// The width of key column index of a relation's columns.
std::uint64_t GetBitWidth(const Relation& relation, const qor::vector<std::uint16_t>& columns, std::size_t index);

using Layout = qor::vector<std::uint64_t>;

// General form over n key columns; returns b.
std::uint64_t GetCompressParams(std::size_t n, Layout& bit_widths, Layout& bit_offsets, Layout& null_bits,
                                const std::function<std::uint64_t(std::size_t)>& width,
                                const std::function<bool(std::size_t)>& nullable);
// Over the columns of a relation: widths from GetNumKeys, null bits from
// HasNullValue.
std::uint64_t GetCompressParams(const Relation& relation, const qor::vector<std::uint16_t>& columns,
                                Layout& bit_widths, Layout& bit_offsets, Layout& null_bits);

// The kind for b key bits: "array" up to "In-MemoryAggKeyBitsBoundary",
// else min(6, ceil(b / 64)), raised to "In-MemoryIntendAggMap" (its low
// byte as a signed number, clamped to 0..6). Writes
// {"<operation>":{"grouping_type":"<name>","num_key_bits":b}} to the
// analysis log when the session has a connection id (and log is set).
GroupingType GetGroupingType(const Context& context, std::uint64_t bits, const std::string& operation,
                             bool log = true);

// The floor that "In-MemoryIntendAggMap" sets, 0 to 6.
int GetIntendAggMap();

}  // namespace qor::zo::engine::keys
