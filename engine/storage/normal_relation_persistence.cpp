// The stream record of a NormalRelation and its per-column persistent save.
//
// Record (little-endian, no header or padding): uint64 column count N, N
// column records as Column::Save writes them, a flag byte (1: a visible-row
// bitmap follows), then for the bitmap its size in bits, word count and words.
// A load refuses a bitmap of another length than the columns' rows.
#include <oneapi/tbb/blocked_range.h>

#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/serialization.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"
#include "engine/storage/normal_relation.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

void NormalRelation::PersistentSave(const qor::vector<std::shared_ptr<Stream>>& a,
                                    const qor::vector<std::shared_ptr<Stream>>& b,
                                    const qor::vector<std::shared_ptr<Stream>>& c, std::shared_ptr<Stream>) const {
  try {
    const Columns& columns = fields_->columns_;
    const std::size_t n = columns.size();
    if (a.size() < n || b.size() < n || c.size() < n) {
      throw Exception(error::kBadState, "too few persistent streams.");
    }
    const std::uint64_t first_row = fields_->persisted_rows_;
    qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
                      [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          columns[i]->PersistentSave(a[i], b[i], c[i], first_row);
                        }
                      });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::PersistentSave");
  }
}

}  // namespace qor::zo::engine

namespace qor::zo::serialization {
void Save(const engine::NormalRelation& relation, Stream* stream) {
  try {
    detail::CheckStream(stream);
    const std::uint16_t n = relation.GetNumColumns();
    Save(static_cast<std::uint64_t>(n), stream);
    for (std::uint16_t i = 0; i < n; ++i) {
      const engine::Column* column = relation.GetColumn(i);
      if (column == nullptr) detail::ThrowNullPointer();
      column->Save(stream);
    }
    const engine::ResultBitmap bitmap = relation.GetResultBitmap();
    const std::uint8_t flag = bitmap ? 1 : 0;
    Save(flag, stream);
    if (bitmap) Save(*bitmap, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
engine::NormalRelation Load<engine::NormalRelation>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    const auto n = Load<std::uint64_t>(stream);
    if (n > kMaxColumns) detail::ThrowBadStream("too many columns.");
    // Every column record takes more than one byte.
    if (n > detail::BytesLeft(stream)) detail::ThrowBadStream("column count exceeds the stream.");
    std::shared_ptr<void> heap = stream->GetHeap();
    void* raw_heap = heap ? heap.get() : qor::heap::SingletonHeap();
    engine::NormalRelation::Columns columns{qor::allocator<std::shared_ptr<engine::Column>>(raw_heap)};
    columns.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      columns.push_back(std::make_shared<engine::Column>(engine::Column::Load(stream)));
      if (columns[i]->GetNumRows() != columns[0]->GetNumRows()) {
        detail::ThrowBadStream("columns differ in row count.");
      }
    }
    std::uint8_t flag = 0;
    detail::ReadExact(stream, &flag, 1);
    std::unique_ptr<BaseDynamicBitmap> bitmap;
    if (flag != 0) {
      bitmap = std::make_unique<BaseDynamicBitmap>(Load<BaseDynamicBitmap>(stream));
      // A set bit past the rows would count as a row; a relation without
      // columns has no rows to check against.
      const std::uint64_t rows = n != 0 ? columns[0]->GetNumRows() : 0;
      if (n != 0 && bitmap->size() > rows && bitmap->CountSet(rows, bitmap->size()) != 0) {
        detail::ThrowBadStream("visible-row bitmap has bits beyond the rows.");
      }
    }
    return engine::NormalRelation(heap, std::move(columns), std::move(bitmap));
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

}  // namespace qor::zo::serialization
