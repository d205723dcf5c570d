// Materialisation: per column, the source dictionary is merged into the
// destination's (only the keys visible non-null rows use, when the source
// is filtered), then the visible rows' node ids are appended through the
// merge's key map. Work is split by column, never by rows.
#include <oneapi/tbb/blocked_range.h>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/relation_scan.h"
#include "engine/exec/relation_stream.h"

namespace qor::zo::engine {
namespace detail {
namespace {

constexpr const char kColumnStepName[] = "lambda [](unsigned short)->auto::operator()";

// Marks the node ids that visible non-null rows of a column carry; count
// grows by one per newly set bit. The bitmap covers every key.
struct CheckNodeIdIsUsed {
  const Context& ctx;
  const Relation& relation;
  std::uint16_t column;
  BaseDynamicBitmap& used;
  std::uint64_t& count;

  void Execute() const {
    try {
      WithNodeIdWidth(GetCompressMode(relation, column), [&]<class W>() {
        ScanVisibleBlocks<W>(ctx, relation, column, [&](std::uint64_t n, const W* ids, std::uint64_t null_word) {
          for (std::uint64_t j = 0; j < n; ++j) {
            if ((null_word >> j) & 1) continue;
            const std::uint64_t k = ids[j];
            if (!used.test(k)) {
              used.set(k);
              ++count;
            }
          }
        });
      });
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::CheckNodeIdIsUsed::Execute");
    }
  }
};

// Appends the visible rows of one column to dest from first_row on, node
// ids through key_map, then ends the column's batch.
struct AppendNodeIdBlock {
  const Context& ctx;
  const Relation& source;
  std::uint16_t column;
  NormalRelation& dest;
  std::uint64_t first_row;
  const qor::vector<std::uint64_t>& key_map;

  void operator()() const {
    try {
      Column& target = *dest.GetColumn(column);
      std::uint64_t row = first_row;
      WithNodeIdWidth(GetCompressMode(source, column), [&]<class W>() {
        ScanVisibleBlocks<W>(ctx, source, column, [&](std::uint64_t n, const W* ids, std::uint64_t null_word) {
          for (std::uint64_t j = 0; j < n; ++j, ++row) {
            if ((null_word >> j) & 1) {
              target.SetNull(row);
            } else {
              target.BatchAppend(row, key_map[ids[j]]);
            }
          }
        });
      });
      target.BatchAppendEnd(row);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::AppendNodeIdBlock::operator()");
    }
  }
};

template <class Step>
void ForEachColumn(std::uint16_t n, const Step& step) {
  if (n == 0) return;
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint16_t>(0, n, 1),
                    [&](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
                      for (std::uint16_t c = range.begin(); c != range.end(); ++c) {
                        try {
                          step(c);
                        } catch (...) {
                          RethrowWithTrail(kColumnStepName);
                        }
                      }
                    });
}

}  // namespace
}  // namespace detail

void Materialize(const Context& ctx, const Relation& source, NormalRelation* dest) {
  try {
    if (dest == nullptr) throw Exception(error::kBadState, "dest relation is null.");
    const std::uint16_t n = source.GetNumColumns();
    if (dest->GetNumColumns() != n) throw Exception(error::kBadState, "The number of columns mismatch.");
    if (n == 0) return;
    const qor::allocator<void> alloc(ctx.GetAllocator());
    qor::vector<BaseDynamicBitmap> used(qor::allocator<BaseDynamicBitmap>(ctx.GetAllocator()));
    qor::vector<qor::vector<std::uint64_t>> maps(qor::allocator<qor::vector<std::uint64_t>>(ctx.GetAllocator()));
    for (std::uint16_t c = 0; c < n; ++c) {
      used.emplace_back(0, false, alloc);
      maps.emplace_back(qor::allocator<std::uint64_t>(ctx.GetAllocator()));
    }
    const bool filtered = source.GetKind() != Relation::kNormal || source.GetResultBitmap() != nullptr;
    // Dictionary phase.
    detail::ForEachColumn(n, [&](std::uint16_t c) {
      const std::shared_ptr<Dictionary> dictionary = GetDictionary(source, c);
      const std::uint64_t keys = dictionary->KeyBound();
      std::uint64_t count = keys;
      if (filtered) {
        used[c].resize(keys);
        count = 0;
        detail::CheckNodeIdIsUsed{ctx, source, c, used[c], count}.Execute();
      }
      const std::uint64_t* filter = count != keys ? used[c].data() : nullptr;
      maps[c].assign(keys, 0);
      if (keys != 0 && count != 0) dest->MergeDictionary(c, *dictionary, filter, maps[c].data());
    });
    // Start phase: every column starts its batch at the same row.
    const std::uint64_t rows = CountRows(source);
    std::uint64_t first_row = 0;
    for (std::uint16_t c = 0; c < n; ++c) {
      const std::uint64_t keys = dest->GetNumKeys(c);
      const std::uint64_t start = dest->BatchAppendStart(c, rows, keys == 0 ? 0 : keys - 1);
      if (c == 0) {
        first_row = start;
      } else if (start != first_row) {
        throw Exception(error::kBadState, "BatchAppendStart failed: invalid dest_row_id.");
      }
    }
    // Append phase.
    detail::ForEachColumn(
        n, [&](std::uint16_t c) { detail::AppendNodeIdBlock{ctx, source, c, *dest, first_row, maps[c]}(); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Materialize");
  }
}

}  // namespace qor::zo::engine
