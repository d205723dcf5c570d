#include <oneapi/tbb/blocked_range.h>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/serialization.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"
#include "engine/exec/relation_scan.h"
#include "engine/exec/relation_stream.h"

namespace qor::zo::engine {
namespace detail {
namespace {

constexpr std::uint64_t kNoEntry = ~std::uint64_t{0};
// The largest node id a stream may name: a bound on the map a stream makes
// the receiver allocate (8 bytes per id up to it).
constexpr std::uint64_t kLargestNodeId = 0xFFFFFFFFull;

[[noreturn]] void Refuse(const char* message) { serialization::detail::ThrowBadStream(message); }

std::uint64_t ReadU64(Stream* s) { return serialization::Load<std::uint64_t>(s); }

// One column stream, read and checked in full before anything changes.
struct ParsedColumn {
  std::uint64_t rows = 0;
  std::int32_t mode = 0;
  qor::vector<std::uint8_t> node_ids;  // as saved, 1 << mode bytes each; 0 for null rows
  BaseDynamicBitmap nulls;
  Dictionary values;                    // the saved entries, of the destination's type
  qor::vector<std::uint64_t> to_value;  // saved node id -> key in values, or kNoEntry
};

template <class T>
void ReadEntries(Stream* s, std::uint64_t count, std::uint64_t largest, ParsedColumn& column) {
  column.to_value.assign(largest + 1, kNoEntry);
  DictionaryIterator hint = column.values.Begin();
  for (std::uint64_t e = 0; e < count; ++e) {
    T value = serialization::Load<T>(s);
    const std::uint64_t k = ReadU64(s);
    if (k > largest) Refuse("dictionary entry beyond the largest node id.");
    if (column.to_value[k] != kNoEntry) Refuse("dictionary entry repeated.");
    hint = column.values.Insert(std::move(hint), std::move(value));
    column.to_value[k] = *hint.GetKey();
  }
}

ParsedColumn ParseColumn(Stream* s, std::int32_t type) {
  serialization::detail::CheckStream(s);
  const std::uint64_t size = s->size();
  if (size < 28) Refuse("column stream too short.");
  s->seek(0);
  const std::uint64_t t = ReadU64(s);
  const std::uint64_t w = ReadU64(s);
  ParsedColumn column;
  column.rows = ReadU64(s);
  const auto mode = serialization::Load<std::int32_t>(s);
  if (mode < 0 || mode > 3) Refuse("invalid compress mode.");
  const std::uint64_t width = std::uint64_t{1} << mode;
  const std::uint64_t rows = column.rows;
  if (rows > (size - 28) / width) Refuse("row count beyond the stream.");
  const std::uint64_t words = (rows + 63) / 64;
  if (t != 28 + rows * width) Refuse("misplaced null-flag section.");
  if (words > (size - t) / 8 || w != t + 16 + 8 * words || w > size || size - w < 16) {
    Refuse("misplaced dictionary section.");
  }
  // Dictionary section.
  s->seek(w);
  const std::uint64_t entries = ReadU64(s);
  const std::uint64_t largest = ReadU64(s);
  if (entries > (size - w - 16) / 12) Refuse("entry count beyond the stream.");
  if (largest > kLargestNodeId) Refuse("node id too large.");
  column.values = Dictionary(type, nullptr);
  switch (type) {
    case 1: ReadEntries<std::int64_t>(s, entries, largest, column); break;
    case 2: ReadEntries<double>(s, entries, largest, column); break;
    case 3: ReadEntries<Decimal>(s, entries, largest, column); break;
    case 4: ReadEntries<Date>(s, entries, largest, column); break;
    case 5: ReadEntries<Time>(s, entries, largest, column); break;
    case 6: ReadEntries<Timestamp>(s, entries, largest, column); break;
    case 7: ReadEntries<Interval>(s, entries, largest, column); break;
    default: ReadEntries<String>(s, entries, largest, column); break;
  }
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
      const std::uint64_t id = ids[r];
      if ((null_words[r >> 6] >> (r & 63)) & 1) continue;
      if (id > largest || column.to_value[id] == kNoEntry) Refuse("row node id without a dictionary entry.");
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
      qor::vector<ParsedColumn> parsed(n);
      const oneapi::tbb::blocked_range<std::uint16_t> columns(0, n, 1);
      qor::parallel_for(columns, [&](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
        for (std::uint16_t c = range.begin(); c != range.end(); ++c) {
          ctx_.ThrowIfCanceled();
          parsed[c] = ParseLoadedColumn(c);
        }
      });
      qor::parallel_for(columns, [&](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
        for (std::uint16_t c = range.begin(); c != range.end(); ++c) LoadColumn(c, parsed[c]);
      });
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::LoadRelation::Load");
    }
  }

 private:
  ParsedColumn ParseLoadedColumn(std::uint16_t c) const {
    try {
      return ParseColumn(streams_[c].get(), relation_.GetDataType(c));
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::LoadRelation::LoadColumn");
    }
  }

  // Merges the saved values, then appends the rows through the map.
  void LoadColumn(std::uint16_t c, ParsedColumn& column) const {
    try {
      qor::vector<std::uint64_t> to_dest(column.values.Size());
      if (!to_dest.empty()) relation_.MergeDictionary(c, column.values, nullptr, to_dest.data());
      qor::vector<std::uint64_t>& map = maps_[c];
      map.resize(column.to_value.size());
      for (std::size_t k = 0; k < map.size(); ++k) {
        map[k] = column.to_value[k] == kNoEntry ? kNoEntry : to_dest[column.to_value[k]];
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
          } else {
            target.BatchAppend(first + r, map[ids[r]]);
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
    if (streams.size() > relation.GetNumColumns()) {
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
