// LoadRelation: column streams checked and parsed in full, then appended to
// a stored table, the saved values merged into its dictionaries and the
// saved node ids renumbered.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <type_traits>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/serialization.h"
#include "engine/base/sparse_keys.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"
#include "engine/exec/relation_scan.h"
#include "engine/exec/relation_stream.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {
namespace detail {
namespace {

constexpr std::uint64_t kNoEntry = ~std::uint64_t{0};
// The largest node id a stream may name.
constexpr std::uint64_t kLargestNodeId = 0xFFFFFFFFull;
// Saved node ids map through a dense array of D + 1 entries while the keys
// are dense (KeysDense: so within a small multiple of the stream's bytes);
// sparser node ids map through the entries sorted by node id.

[[noreturn]] void Refuse(const char* message) { serialization::detail::ThrowBadStream(message); }

std::uint64_t ReadU64(Stream* s) { return serialization::Load<std::uint64_t>(s); }

// Saved node id -> key in the parsed values: dense (an array indexed by
// node id, kNoEntry for ids without an entry) or sparse (pairs sorted by
// node id).
class SavedIdMap {
 public:
  explicit SavedIdMap(const qor::allocator<char>& alloc)
      : dense_(qor::allocator<std::uint64_t>(alloc)), sparse_(alloc) {}

  void Prepare(std::uint64_t entries, std::uint64_t largest) {
    dense_mode_ = KeysDense(entries, largest + 1);
    if (dense_mode_) {
      dense_.assign(static_cast<std::size_t>(largest + 1), kNoEntry);
    } else {
      sparse_.Reserve(entries);
    }
  }
  // False when id already has an entry (dense form; the sparse form finds
  // repeats in Finish).
  bool Add(std::uint64_t id, std::uint64_t key) {
    if (!dense_mode_) {
      sparse_.Add(id, key);
      return true;
    }
    if (dense_[id] != kNoEntry) return false;
    dense_[id] = key;
    return true;
  }
  // Sorts the sparse form; false when an id repeats.
  bool Finish() { return dense_mode_ || sparse_.Finish(); }
  // The key of id, or kNoEntry.
  std::uint64_t Find(std::uint64_t id) const {
    if (dense_mode_) return id < dense_.size() ? dense_[id] : kNoEntry;
    const std::uint64_t* key = sparse_.Find(id);
    return key != nullptr ? *key : kNoEntry;
  }
  bool Dense() const noexcept { return dense_mode_; }
  const qor::vector<std::uint64_t>& DenseMap() const noexcept { return dense_; }

 private:
  bool dense_mode_ = true;
  qor::vector<std::uint64_t> dense_;
  SortedKeyMap<std::uint64_t> sparse_;
};

// One column stream, read and checked in full before anything changes.
struct ParsedColumn {
  explicit ParsedColumn(const qor::allocator<char>& alloc)
      : node_ids(qor::allocator<std::uint8_t>(alloc)), to_value(alloc) {}
  std::uint64_t rows = 0;
  std::int32_t mode = 0;
  qor::vector<std::uint8_t> node_ids;  // as saved, 1 << mode bytes each; 0 for null rows
  BaseDynamicBitmap nulls;
  Dictionary values;    // the saved entries, of the destination's type
  SavedIdMap to_value;  // saved node id -> key in values
};

// An entry's value. An Interval is its raw microseconds, unchecked, as
// the relation held it: a sum's total may lie beyond 36,500 days.
template <class T>
T ReadValue(Stream* s) {
  if constexpr (std::is_same_v<T, Interval>) {
    return std::bit_cast<Interval>(serialization::Load<std::int64_t>(s));
  } else {
    return serialization::Load<T>(s);
  }
}

template <class T>
void ReadEntries(Stream* s, std::uint64_t count, std::uint64_t largest, ParsedColumn& column) {
  column.to_value.Prepare(count, largest);
  DictionaryIterator hint = column.values.Begin();
  std::uint64_t top = 0;
  for (std::uint64_t e = 0; e < count; ++e) {
    T value = ReadValue<T>(s);
    const std::uint64_t k = ReadU64(s);
    if (k > largest) Refuse("dictionary entry beyond the largest node id.");
    top = std::max(top, k);
    const std::uint64_t before = column.values.Size();
    hint = column.values.Insert(std::move(hint), std::move(value));
    if (column.values.Size() == before) Refuse("dictionary entry repeated.");
    if (!column.to_value.Add(k, *hint.GetKey())) Refuse("dictionary entry repeated.");
  }
  if (!column.to_value.Finish()) Refuse("dictionary entry repeated.");
  // D names the largest node id that an entry carries.
  if (top != largest) Refuse("largest node id without a dictionary entry.");
}

// Bytes of the smallest entry of a value type: the value (a text's length
// field alone) and its node id.
std::uint64_t MinEntryBytes(std::int32_t type) {
  switch (type) {
    case 3: return 28 + 8;
    case 4: return 4 + 8;
    default: return 8 + 8;
  }
}

ParsedColumn ParseColumn(Stream* s, std::int32_t type, const qor::allocator<char>& alloc) {
  serialization::detail::CheckStream(s);
  const std::uint64_t size = s->size();
  if (size < 28) Refuse("column stream too short.");
  s->seek(0);
  const std::uint64_t t = ReadU64(s);
  const std::uint64_t w = ReadU64(s);
  ParsedColumn column(alloc);
  column.rows = ReadU64(s);
  const auto mode = serialization::Load<std::int32_t>(s);
  if (mode < 0 || mode > 3) Refuse("invalid compress mode.");
  const std::uint64_t width = std::uint64_t{1} << mode;
  const std::uint64_t rows = column.rows;
  if (rows > (size - 28) / width) Refuse("row count beyond the stream.");
  const std::uint64_t words = (rows + 63) / 64;
  if (t != 28 + rows * width) Refuse("misplaced null-flag section.");
  if (t > size || words > (size - t) / 8 || w != t + 16 + 8 * words || w > size || size - w < 16) {
    Refuse("misplaced dictionary section.");
  }
  // Dictionary section.
  s->seek(w);
  const std::uint64_t entries = ReadU64(s);
  const std::uint64_t largest = ReadU64(s);
  if (entries > (size - w - 16) / MinEntryBytes(type)) Refuse("entry count beyond the stream.");
  if (largest > kLargestNodeId) Refuse("node id too large.");
  if (entries == 0 && largest != 0) Refuse("largest node id without a dictionary entry.");
  column.values = Dictionary(type, nullptr);
  VisitValueType(type, [&]<class T>(std::type_identity<T>) { ReadEntries<T>(s, entries, largest, column); });
  // Null flags: exactly one per row.
  s->seek(t);
  column.nulls = serialization::Load<BaseDynamicBitmap>(s);
  if (column.nulls.size() != rows) Refuse("null flags do not cover the rows.");
  // Node ids: every non-null row's id must have an entry.
  s->seek(28);
  column.mode = mode;
  column.node_ids.resize(rows * width);
  serialization::detail::ReadExact(s, column.node_ids.data(), column.node_ids.size());
  WithNodeIdWidth(mode, [&]<class W>() {
    const W* ids = reinterpret_cast<const W*>(column.node_ids.data());
    const std::uint64_t* null_words = column.nulls.data();
    for (std::uint64_t r = 0; r < rows; ++r) {
      if ((null_words[r >> 6] >> (r & 63)) & 1) continue;
      if (column.to_value.Find(ids[r]) == kNoEntry) Refuse("row node id without a dictionary entry.");
    }
  });
  return column;
}

class LoadRelation {
 public:
  LoadRelation(const Context& ctx, const qor::vector<std::shared_ptr<Stream>>& streams, NormalRelation& relation,
               qor::vector<qor::vector<std::uint64_t>>& maps)
      : ctx_(ctx), streams_(streams), relation_(relation), maps_(maps) {}

  void Load() const {
    try {
      const auto n = static_cast<std::uint16_t>(streams_.size());
      if (n == 0) return;
      qor::vector<std::optional<ParsedColumn>> parsed(n);
      const oneapi::tbb::blocked_range<std::uint16_t> columns(0, n, 1);
      qor::parallel_for(columns, [&](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
        for (std::uint16_t c = range.begin(); c != range.end(); ++c) {
          ctx_.ThrowIfCanceled();
          parsed[c].emplace(ParseLoadedColumn(c));
        }
      });
      // Streams of different saves (a crash between two column files, two
      // interleaved saves) would leave a ragged table.
      for (std::uint16_t c = 1; c < n; ++c) {
        if (parsed[c]->rows != parsed[0]->rows) Refuse("columns differ in row count.");
      }
      qor::parallel_for(columns, [&](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
        for (std::uint16_t c = range.begin(); c != range.end(); ++c) LoadColumn(c, *parsed[c]);
      });
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::LoadRelation::Load");
    }
  }

 private:
  ParsedColumn ParseLoadedColumn(std::uint16_t c) const {
    try {
      return ParseColumn(streams_[c].get(), relation_.GetDataType(c), ctx_.GetAllocator());
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::LoadRelation::LoadColumn");
    }
  }

  // Merges the saved values, then appends the rows through the map.
  void LoadColumn(std::uint16_t c, ParsedColumn& column) const {
    try {
      qor::vector<std::uint64_t> to_dest(column.values.KeyBound(), 0,
                                         qor::allocator<std::uint64_t>(ctx_.GetAllocator()));
      if (!to_dest.empty()) relation_.MergeDictionary(c, column.values, nullptr, to_dest.data());
      // The caller's map: saved node id -> destination node id, when dense.
      qor::vector<std::uint64_t>& map = maps_[c];
      if (column.to_value.Dense()) {
        const qor::vector<std::uint64_t>& to_value = column.to_value.DenseMap();
        map.resize(to_value.size());
        for (std::size_t k = 0; k < map.size(); ++k) {
          map[k] = to_value[k] == kNoEntry ? kNoEntry : to_dest[to_value[k]];
        }
      } else {
        map.clear();
      }
      Column& target = *relation_.GetColumn(c);
      const std::uint64_t keys = relation_.GetNumKeys(c);
      const std::uint64_t first = target.BatchAppendStart(column.rows, keys == 0 ? 0 : keys - 1);
      const std::uint64_t* null_words = column.nulls.data();
      WithNodeIdWidth(column.mode, [&]<class W>() {
        const W* ids = reinterpret_cast<const W*>(column.node_ids.data());
        for (std::uint64_t r = 0; r < column.rows; ++r) {
          if ((null_words[r >> 6] >> (r & 63)) & 1) {
            target.SetNull(first + r);
          } else if (column.to_value.Dense()) {
            target.BatchAppend(first + r, map[ids[r]]);
          } else {
            target.BatchAppend(first + r, to_dest[column.to_value.Find(ids[r])]);
          }
        }
      });
      target.BatchAppendEnd(first + column.rows);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::LoadRelation::LoadColumn");
    }
  }

  const Context& ctx_;
  const qor::vector<std::shared_ptr<Stream>>& streams_;
  NormalRelation& relation_;
  qor::vector<qor::vector<std::uint64_t>>& maps_;
};

}  // namespace
}  // namespace detail

void LoadRelation(const Context& ctx, const qor::vector<std::shared_ptr<Stream>>& streams, NormalRelation& relation,
                  qor::vector<qor::vector<std::uint64_t>>& maps) {
  try {
    // One stream per column or none: loading only some columns would leave
    // a ragged table whose shorter columns readers index past.
    if (!streams.empty() && streams.size() != relation.GetNumColumns()) {
      throw Exception(error::kBadState, "The number of columns mismatch.");
    }
    if (!streams.empty() && !relation.IsWritable()) {
      throw Exception(error::kBadState, "cannot update this table.");
    }
    if (maps.size() > streams.size())
      maps.erase(maps.begin() + static_cast<std::ptrdiff_t>(streams.size()), maps.end());
    while (maps.size() < streams.size()) {
      maps.emplace_back(qor::allocator<std::uint64_t>(ctx.GetAllocator()));
    }
    for (auto& map : maps) map.clear();
    detail::LoadRelation(ctx, streams, relation, maps).Load();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LoadRelation");
  }
}

}  // namespace qor::zo::engine
