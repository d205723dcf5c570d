// Column storage: construction, row accessors and mutators, block read.
#include "engine/storage/column.h"

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/column_definition.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// The deleter ties the heap's life to its shared owners: it is destroyed when the last reference
// goes.
std::shared_ptr<void> CreatePrivateHeap() {
  return std::shared_ptr<void>(qor::heap::Create(0, 65536, 0), [](void* heap) { qor::heap::Destroy(heap); });
}

}  // namespace

std::shared_ptr<Column> Column::New(const ColumnDefinition& definition, std::shared_ptr<void> heap) {
  try {
    return std::make_shared<Column>(definition.GetDataType(), definition.HasNotNull(), definition.HasUnique(),
                                    definition.Precision(), definition.Scale(), std::move(heap));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::New");
  }
}

Column::Column(std::int32_t data_type, bool not_null, bool unique, std::int32_t precision, std::int32_t scale,
               std::shared_ptr<void> heap) try
    : data_type_(data_type), not_null_(not_null), unique_(unique), precision_(precision), scale_(scale) {
  // The caller's heap is let go at once, even when the type is then refused. The type is tested
  // before the private heap is created, so a bad code costs no heap.
  heap.reset();
  if (data_type < 0 || data_type >= type_code::kNumTypes)
    throw Exception(error::kInvalidDataType, "invalid data type.");
  heap_ = CreatePrivateHeap();
  // The allocators get the bare heap pointer and do not keep the heap alive; heap_ must be set
  // before them and outlast both containers.
  node_ids_ = ByteCompressedArray(qor::allocator<char>(heap_.get()));
  null_bitmap_ = BaseDynamicBitmap(0, false, qor::allocator<void>(heap_.get()));
  own_dictionary_ = std::make_shared<Dictionary>(data_type_, heap_);
  dictionary_ = own_dictionary_;
} catch (...) {
  RethrowWithTrail("qor::zo::engine::Column::Column");
}

// The containers move with the heap they live on: a source that kept them
// without co-owning the heap would free into a destroyed heap if it outlived
// the new column.
Column::Column(Column&& other)
    : data_type_(other.data_type_),
      not_null_(other.not_null_),
      unique_(other.unique_),
      precision_(other.precision_),
      scale_(other.scale_),
      node_ids_(std::move(other.node_ids_)),
      null_bitmap_(std::move(other.null_bitmap_)),
      own_dictionary_(std::move(other.own_dictionary_)),
      dictionary_(std::move(other.dictionary_)),
      null_count_(other.null_count_),
      heap_(std::move(other.heap_)) {
  // The source's rows are gone, so its revision moves on and its row-order copy is dropped. The
  // new column starts at revision 0 with an empty slot of its own.
  other.Changed();
}

// Members are destroyed in reverse order of declaration, which would release heap_ before the
// containers and dictionaries declared ahead of it. Emptying them by hand turns that order round.
Column::~Column() {
  // Everything allocated on the private heap goes before the heap may.
  node_ids_ = ByteCompressedArray();
  null_bitmap_ = BaseDynamicBitmap();
  own_dictionary_.reset();
  dictionary_.reset();
  heap_.reset();
}

std::uint64_t Column::GetNumRows() const { return node_ids_.size(); }

std::uint64_t Column::GetNumKeys() const {
  try {
    return dictionary_->KeyBound();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::GetNumKeys");
  }
}

std::uint64_t Column::GetNodeID(std::uint64_t row) const { return node_ids_.get(row); }

void Column::GrowBitmap(std::uint64_t n) {
  if (null_bitmap_.size() < n) null_bitmap_.resize(n, false);
}

// On a column of 3 rows, SetNull(5) makes 6 rows: rows 3 and 4 are padding with node id 0 and not
// null, row 5 is null. A row that already exists keeps its node id under the null bit.
void Column::SetNull(std::uint64_t row) {
  try {
    Changed();
    if (row >= node_ids_.size()) node_ids_.resize(row + 1);
    GrowBitmap(row + 1);
    // The old bit is tested first so that making a row null twice counts it once. The bitmap has
    // to be grown by then, as the test does not check bounds.
    if (!null_bitmap_.test(row)) ++null_count_;
    null_bitmap_.set(row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::SetNull");
  }
}

void Column::AppendNull() {
  try {
    // The row count is the index one past the last row, so SetNull grows the column by exactly
    // one.
    SetNull(GetNumRows());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::AppendNull");
  }
}

void Column::SetNodeID(std::uint64_t row, std::uint64_t node_id) {
  try {
    Changed();
    if (row >= node_ids_.size()) node_ids_.resize(row + 1);
    // The bitmap grows with the rows even though no null is stored, because IsNull reads it
    // without a bounds check.
    GrowBitmap(row + 1);
    node_ids_[row] = node_id;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::SetNodeID");
  }
}

void Column::Clear() {
  try {
    Changed();
    node_ids_.clear();
    null_bitmap_.resize(0);
    try {
      // Only the owned dictionary is emptied. A referred one may serve other columns, so it is
      // merely let go when dictionary_ turns back to the owned one.
      if (own_dictionary_) {
        own_dictionary_->Clear();
      } else {
        own_dictionary_ = std::make_shared<Dictionary>(data_type_, heap_);
      }
      dictionary_ = own_dictionary_;
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::Column::Impl::ClearDictionary");
    }
    null_count_ = 0;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::Clear");
  }
}

std::uint64_t Column::BytesUsed() const {
  try {
    return dictionary_->BytesUsed() + node_ids_.bytes_used() + row_order_.Bytes(GetRowOrderStamp());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::BytesUsed");
  }
}

template <class W>
std::pair<const W*, const std::uint64_t*> Column::BlockReadNodeID(std::uint64_t count, const std::uint64_t* row_ids,
                                                                  std::int32_t contiguous, W* node_id_buffer,
                                                                  std::uint64_t* null_words) const {
  constexpr std::uint64_t kNullRow = ~std::uint64_t{0};
  // With no rows, row_ids[0] must not be read and the column may have no storage to point at.
  if (count == 0) return {node_id_buffer, null_words};
  // The cast does no conversion: W must match the compress mode, or the array is read at the wrong
  // stride.
  const W* ids = reinterpret_cast<const W*>(node_ids_.element_address(0));
  const std::uint64_t* bits = null_bitmap_.data();
  const bool any_null = null_count_ != 0;
  // Rows appended in batches may stand beyond the stored null words: they
  // are not null.
  const std::uint64_t null_rows = null_bitmap_.size();

  if (contiguous == 1) {
    const std::uint64_t first = row_ids[0];
    // Here the buffer only says whether node ids are wanted. Nothing is written to it; the result
    // points into the column's array, so callers must use the returned pointer.
    const W* id_result = node_id_buffer != nullptr ? ids + first : nullptr;
    if (null_words == nullptr) return {id_result, nullptr};
    // The stored null words serve in place; a column that never stored a
    // null word has none to point at.
    if (first % 64 == 0 && first + count <= null_rows) return {id_result, bits + first / 64};
    if (any_null) {
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t r = first + i;
        // Bits are only ever set, never cleared, which is why the caller must pass cleared words.
        if (r < null_rows && TestBit(bits, r)) SetBit(null_words, i);
      }
    }
    return {id_result, null_words};
  }

  // Arbitrary rows. A null bit is honoured whatever node id the row stores,
  // so this path and the contiguous one always agree. The node id of the
  // row kAhead places on is asked for early: rows spread over a large
  // column miss the cache one after the other.
  constexpr std::uint64_t kAhead = 32;
  const auto prefetch = [&](std::uint64_t i) {
    // The first test keeps the look-ahead inside row_ids: with 100 rows, i = 67 asks for entry 99
    // and i = 68 for none. The second avoids forming an address from the all-ones id.
    if (i + kAhead < count && row_ids[i + kAhead] != kNullRow) __builtin_prefetch(ids + row_ids[i + kAhead]);
  };
  if (node_id_buffer != nullptr && null_words != nullptr) {
    for (std::uint64_t i = 0; i < count; ++i) {
      prefetch(i);
      const std::uint64_t r = row_ids[i];
      // This test must come before ids[r], as the all-ones id names no stored row.
      if (r == kNullRow) {
        node_id_buffer[i] = 0;
        SetBit(null_words, i);
        continue;
      }
      // A stored null row still delivers its node id; only the null word tells it from a row with
      // a value.
      node_id_buffer[i] = ids[r];
      if (any_null && (r < null_rows && TestBit(bits, r))) SetBit(null_words, i);
    }
    return {node_id_buffer, null_words};
  }
  // Without null words, stored nulls are not reported: the caller gets their node ids like any
  // others.
  if (node_id_buffer != nullptr) {
    std::uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
      for (std::uint64_t k = 0; k < 16; ++k) {
        prefetch(i + k);
        const std::uint64_t r = row_ids[i + k];
        node_id_buffer[i + k] = r == kNullRow ? W{0} : ids[r];
      }
    }
    // With 40 rows, the blocks take 0 to 31 and this loop the last 8. Fewer than 16 rows remain,
    // so there is nothing 32 ahead to prefetch.
    for (; i < count; ++i) {
      const std::uint64_t r = row_ids[i];
      node_id_buffer[i] = r == kNullRow ? W{0} : ids[r];
    }
    return {node_id_buffer, nullptr};
  }
  // Node ids are not read at all here, so no prefetch is needed.
  if (null_words != nullptr) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t r = row_ids[i];
      if (r == kNullRow || (any_null && (r < null_rows && TestBit(bits, r)))) {
        SetBit(null_words, i);
      }
    }
    return {nullptr, null_words};
  }
  return {nullptr, nullptr};
}

#define TV_COLUMN_BLOCK_READ(W)                                                  \
  template std::pair<const W*, const std::uint64_t*> Column::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, std::int32_t, W*, std::uint64_t*) const;
// One instantiation for each element width of compress modes 0 to 3, matching the extern
// declarations in the header.
TV_COLUMN_BLOCK_READ(std::uint8_t)
TV_COLUMN_BLOCK_READ(std::uint16_t)
TV_COLUMN_BLOCK_READ(std::uint32_t)
TV_COLUMN_BLOCK_READ(std::uint64_t)
#undef TV_COLUMN_BLOCK_READ

}  // namespace qor::zo::engine
