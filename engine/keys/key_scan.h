#pragma once
// Packing the argument keys of a block of up to 64 rows, shared by the
// result cache's build and the expression column's reads: the source
// relation's argument columns per relation kind (stored table, view,
// expression relation, joined relation), the 64 keys of a block in a key-map kind's form and
// the packing of one argument into them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/exec/context.h"
#include "engine/keys/key_field.h"
#include "engine/keys/key_layout.h"
#include "engine/keys/scan_from_column.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::detail {

// The argument columns of each relation kind. kFirstRowNamesRun: a
// sequential block read of its columns reads only the run's first row id,
// so a caller may name the run by that id alone; every other reader gets
// the run's row ids listed in full.
struct NormalSource {
  using Relation = NormalRelation;
  static constexpr bool kFirstRowNamesRun = true;
  static const Column* GetColumn(const NormalRelation& r, std::uint16_t c) { return r.GetColumn(c); }
  static int GetCompressMode(const NormalRelation& r, std::uint16_t c) { return r.GetCompressMode(c); }
};

struct NestedSource {
  using Relation = NestedRelation;
  // A view that reorders rows (ORDER BY, TOP) translates every row id given.
  static constexpr bool kFirstRowNamesRun = false;
  static const NestedColumn* GetColumn(const NestedRelation& r, std::uint16_t c) { return r.GetColumn(c); }
  static int GetCompressMode(const NestedRelation& r, std::uint16_t c) { return r.GetCompressMode(c); }
};

struct ExprSource {
  using Relation = ExprRelationAccess;
  static constexpr bool kFirstRowNamesRun = true;
  static const ExprColumnAccess* GetColumn(const ExprRelationAccess& r, std::uint16_t c) { return r.GetColumn(c); }
  static int GetCompressMode(const ExprRelationAccess& r, std::uint16_t c) { return r.GetCompressMode(c); }
};

struct JoinedSource {
  using Relation = JoinedRelation;
  // A fact column maps each joined row to its fact row, a dimension column
  // reads through its join map: both read every row id given.
  static constexpr bool kFirstRowNamesRun = false;
  static const JoinedColumn* GetColumn(const JoinedRelation& r, std::uint16_t c) { return r.GetColumn(c); }
  static int GetCompressMode(const JoinedRelation& r, std::uint16_t c) { return r.GetCompressMode(c); }
};

// Calls f(tag) with the source traits of the relation's kind; another kind
// raises 0x9020FFFF "invalid relation kind.".
template <class F>
inline void WithSource(const Relation& relation, F&& f) {
  switch (relation.GetKind()) {
    case Relation::kNormal:
      f(NormalSource{});
      return;
    case Relation::kNested:
      f(NestedSource{});
      return;
    case Relation::kExpr:
      f(ExprSource{});
      return;
    case Relation::kJoined:
      f(JoinedSource{});
      return;
    default:
      throw Exception(error::kBadState, "invalid relation kind.");
  }
}

// The 64 keys of a block in a kind's key form.
template <int Kind>
struct KeyBlock {
  using Key = typename keys::KeyOf<Kind>::type;
  KeyBlock(const Context&, std::uint64_t) {}
  void Clear() noexcept { keys.fill(Key{}); }
  std::array<Key, kBlockRows> keys;
};
template <>
struct KeyBlock<keys::kMassive> {
  using Key = keys::MassiveKey;
  KeyBlock(const Context& context, std::uint64_t words) : keys(qor::allocator<Key>(context.GetAllocator())) {
    keys.reserve(kBlockRows);
    for (std::uint64_t i = 0; i < kBlockRows; ++i) keys.emplace_back(words, 0, qor::allocator<std::uint64_t>(context.GetAllocator()));
  }
  void Clear() noexcept {
    for (Key& key : keys) std::fill(key.begin(), key.end(), 0);
  }
  qor::vector<Key> keys;
};

// Packs the node ids of count rows of a column of compress mode mode (0 to
// 3: 1, 2, 4, 8 bytes) into the field at offset of keys, with its null bit
// (keys::kNoNullBit: none).
template <class Col, class Key>
void PackColumn(const Col& column, std::int32_t mode, std::uint64_t offset, std::uint64_t null_bit,
                const std::uint64_t* rows, std::uint64_t count, ScanType consecutive, Key* keys) {
  alignas(8) unsigned char scratch[kBlockRows * 8];
  std::uint64_t null_word = 0;
  std::memset(scratch, 0, sizeof(scratch));
  switch (mode) {
    case 0:
      keys::ScanFromColumn::Call(offset, null_bit, column, rows, count, consecutive,
                                reinterpret_cast<std::uint8_t*>(scratch), &null_word, keys);
      break;
    case 1:
      keys::ScanFromColumn::Call(offset, null_bit, column, rows, count, consecutive,
                                reinterpret_cast<std::uint16_t*>(scratch), &null_word, keys);
      break;
    case 2:
      keys::ScanFromColumn::Call(offset, null_bit, column, rows, count, consecutive,
                                reinterpret_cast<std::uint32_t*>(scratch), &null_word, keys);
      break;
    default:
      keys::ScanFromColumn::Call(offset, null_bit, column, rows, count, consecutive,
                                reinterpret_cast<std::uint64_t*>(scratch), &null_word, keys);
      break;
  }
}

// Packs argument i of count rows into keys.
template <class Source, class Key>
void PackArgument(const typename Source::Relation& source, std::uint16_t column, const KeyField& field,
                  const std::uint64_t* rows, std::uint64_t count, ScanType consecutive, Key* keys) {
  PackColumn(*Source::GetColumn(source, column), Source::GetCompressMode(source, column), field.offset,
             field.null_bit, rows, count, consecutive, keys);
}

}  // namespace qor::zo::engine::detail
