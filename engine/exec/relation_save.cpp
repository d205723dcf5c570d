// SaveRelation: the visible rows of a relation's columns written as column
// streams, one column per stream, in parallel.
#include <oneapi/tbb/blocked_range.h>

#include <type_traits>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/serialization.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"
#include "engine/exec/relation_scan.h"
#include "engine/exec/relation_stream.h"
#include "engine/storage/relation_dispatch.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {
namespace detail {
namespace {

constexpr const char kSaveColumnName[] = "qor::zo::engine::detail::<unnamed>::SaveRelation::SaveColumn";

// Column c touches only its own stream and bitmaps, so the parallel tasks share no written state
// and take no lock. This holds only while no two entries of streams_ are the same stream. The
// members are references, so the caller's vectors must outlive the object.
class SaveRelation {
 public:
  SaveRelation(const Context& ctx, const Relation& relation, const qor::vector<std::shared_ptr<Stream>>& streams,
               qor::vector<BaseDynamicBitmap>& null_flags, qor::vector<BaseDynamicBitmap>& used_ids)
      : ctx_(ctx), relation_(relation), streams_(streams), null_flags_(null_flags), used_ids_(used_ids) {}

  void Save() const {
    try {
      const auto n = static_cast<std::uint16_t>(streams_.size());
      if (n == 0) return;
      // Grain size 1 lets the range split down to single columns, as their costs can differ
      // widely.
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint16_t>(0, n, 1),
                        [this](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
                          for (std::uint16_t c = range.begin(); c != range.end(); ++c) {
                            ctx_.ThrowIfCanceled();
                            SaveColumn(c);
                          }
                        });
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::SaveRelation::Save");
    }
  }

  void SaveColumn(std::uint16_t c) const {
    try {
      Stream* s = streams_[c].get();
      serialization::detail::CheckStream(s);
      const std::int32_t mode = GetCompressMode(relation_, c);
      s->seek(0);
      // T, W and R are known only after the sections are written. Zeros hold their 24 bytes, so
      // the mode lands at offset 24 and the node ids start at 28.
      const std::uint64_t zeros[3] = {0, 0, 0};
      serialization::detail::WriteChecked(s, zeros, sizeof zeros);
      serialization::Save(mode, s);
      BaseDynamicBitmap& nulls = null_flags_[c];
      BaseDynamicBitmap& used = used_ids_[c];
      std::uint64_t largest = 0;
      WithNodeIdWidth(mode, [&]<class W>() {
        ScanVisibleBlocks<W>(ctx_, relation_, c, [&](std::uint64_t n, const W* ids, std::uint64_t null_word) {
          W out[64];
          // A block can hold fewer than 64 visible rows, so flags are placed by the running count
          // of saved rows, not by row id. After blocks of 10 and 64 rows, the next base is 74.
          // Only null bits are set below, so the added bits must start clear.
          const std::uint64_t base = nulls.size();
          nulls.resize(base + n);
          for (std::uint64_t j = 0; j < n; ++j) {
            if ((null_word >> j) & 1) {
              // The id under a null row is dropped: it neither marks a dictionary entry as used
              // nor raises largest. Only the null flag tells this 0 from a real node id 0.
              out[j] = 0;
              nulls.set(base + j);
              continue;
            }
            const std::uint64_t id = ids[j];
            out[j] = ids[j];
            if (id >= used.size()) used.resize(id + 1);
            used.set(id);
            if (id > largest) largest = id;
          }
          serialization::detail::WriteChecked(s, out, n * sizeof(W));
        });
      });
      const std::uint64_t rows = nulls.size();
      // For example, 3 rows in mode 1 give t = 28 + 3 * 2 = 34, and the 24-byte null section then
      // puts w at 58.
      const std::uint64_t t = s->tell();
      serialization::Save(nulls, s);
      const std::uint64_t w = s->tell();
      // The entry count is unknown until the dictionary walk ends, so a zero keeps its place.
      serialization::Save(std::uint64_t{0}, s);
      serialization::Save(largest, s);
      const std::shared_ptr<Dictionary> dictionary = GetDictionary(relation_, c);
      std::uint64_t entries = 0;
      VisitValueType(dictionary->GetValueType(), [&]<class T>(std::type_identity<T>) {
        for (auto it = dictionary->Begin(), end = dictionary->End(); it != end; ++it) {
          const std::uint64_t k = *it.GetKey();
          // The size test must come first: used ends at the largest saved id, while the dictionary
          // may hold higher ones.
          if (k >= used.size() || !used.test(k)) continue;
          serialization::Save(*static_cast<const T*>(it.GetValue()), s);
          serialization::Save(k, s);
          ++entries;
        }
      });
      s->seek(w);
      serialization::Save(entries, s);
      // The header is filled last, so a save that throws earlier leaves its offsets zero. On
      // success the stream stands at offset 24, not at its end.
      s->seek(0);
      serialization::Save(t, s);
      serialization::Save(w, s);
      serialization::Save(rows, s);
    } catch (...) {
      RethrowWithTrail(kSaveColumnName);
    }
  }

 private:
  const Context& ctx_;
  const Relation& relation_;
  const qor::vector<std::shared_ptr<Stream>>& streams_;
  qor::vector<BaseDynamicBitmap>& null_flags_;
  qor::vector<BaseDynamicBitmap>& used_ids_;
};

// n working bitmaps, empty, reusing the storage of those already there.
void PrepareBitmaps(const Context& ctx, qor::vector<BaseDynamicBitmap>& bitmaps, std::size_t n) {
  if (bitmaps.size() > n) bitmaps.erase(bitmaps.begin() + static_cast<std::ptrdiff_t>(n), bitmaps.end());
  while (bitmaps.size() < n) bitmaps.emplace_back(0, false, qor::allocator<void>(ctx.GetAllocator()));
  // SaveColumn appends from the current size, so bits left from an earlier save would count as
  // rows.
  for (BaseDynamicBitmap& b : bitmaps) b.resize(0);
}

}  // namespace
}  // namespace detail

void SaveRelation(const Context& ctx, const Relation& relation, const qor::vector<std::shared_ptr<Stream>>& streams,
                  qor::vector<BaseDynamicBitmap>& null_flags, qor::vector<BaseDynamicBitmap>& used_ids) {
  try {
    // Checked before the bitmaps are prepared, so a refused call leaves them as they were.
    if (streams.size() > relation.GetNumColumns()) {
      throw Exception(error::kBadState, "The number of columns mismatch.");
    }
    detail::PrepareBitmaps(ctx, null_flags, streams.size());
    detail::PrepareBitmaps(ctx, used_ids, streams.size());
    detail::SaveRelation(ctx, relation, streams, null_flags, used_ids).Save();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SaveRelation");
  }
}

}  // namespace qor::zo::engine
