/*
 * Builds stored tables and read-only references over shared columns, and passes column questions
 * on to the Column objects. Fields keeps two column lists: reads use columns_, while the non-const
 * GetColumn uses writable_columns_ and throws when it is empty. It also keeps two bitmap pointers,
 * the visible one and a private one; whenever the private one is set, both name the same object.
 * ResizeResultBitmap relies on that and is meant to run after the columns have grown.
 */
#include "engine/storage/normal_relation.h"

#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// An empty handle means the process heap, so the allocators never receive a null heap. The result
// is a raw pointer; the table's heap_ member keeps a given heap alive.
void* HeapOf(const std::shared_ptr<void>& heap) { return heap ? heap.get() : qor::heap::SingletonHeap(); }

NormalRelation::Columns EmptyColumns(const std::shared_ptr<void>& heap) {
  return NormalRelation::Columns(qor::allocator<std::shared_ptr<Column>>(HeapOf(heap)));
}

NormalRelation::MutableBitmap CopyBitmap(const BaseDynamicBitmap& bitmap) {
  return std::make_shared<BaseDynamicBitmap>(bitmap);
}

// Columns are created in definition order, which fixes their ids. If one fails, the list releases
// those already made.
NormalRelation::Columns MakeColumns(const Definition& definition, const std::shared_ptr<void>& heap) {
  try {
    auto columns = EmptyColumns(heap);
    columns.reserve(definition.GetNumColumns());
    for (const ColumnDefinition& column : definition) columns.push_back(Column::New(column, heap));
    return columns;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::Fields::Fields");
  }
}

// The process heap wrapped without ownership: releasing it never destroys it.
std::shared_ptr<void> SingletonHandle() {
  return std::shared_ptr<void>(qor::heap::SingletonHeap(), [](void*) {});
}

}  // namespace

NormalRelation::Fields::Fields(const std::shared_ptr<void>& heap, Columns columns,
                               std::unique_ptr<BaseDynamicBitmap> rows)
    : writable_columns_(std::move(columns)), columns_(EmptyColumns(heap)) {
  // This copies shared pointers, not columns: both lists name the same Column objects, so a change
  // made through the writable list is seen by every read.
  columns_ = writable_columns_;
  if (rows) {
    own_result_bitmap_ = MutableBitmap(std::move(rows));  // handed over: already private
    result_bitmap_ = own_result_bitmap_;
  }
}

// The unnamed bool is never read; it only selects this constructor, also where a plain nullptr is
// passed as the bitmap. The private bitmap stays null, so ResizeResultBitmap leaves a referred
// bitmap alone.
NormalRelation::Fields::Fields(const std::shared_ptr<void>& heap, Columns read_columns, ResultBitmap result_bitmap,
                               bool)
    : writable_columns_(EmptyColumns(heap)),
      columns_(std::move(read_columns)),
      result_bitmap_(std::move(result_bitmap)) {}

// Members are initialized in declaration order, heap_ before fields_. The parameter has been moved
// from by then, so the columns are made with the member.
NormalRelation::NormalRelation(const Definition& definition, std::shared_ptr<void> heap) try
    : heap_(std::move(heap)), fields_(std::make_unique<Fields>(heap_, MakeColumns(definition, heap_), nullptr)) {
} catch (...) {
  RethrowWithTrail("qor::zo::engine::NormalRelation::NormalRelation");
}

NormalRelation::NormalRelation(const Definition& definition) : NormalRelation(definition, SingletonHandle()) {}

NormalRelation::NormalRelation(const NormalRelation& source, const qor::vector<std::uint16_t>& column_ids) try
    : heap_(source.heap_) {
  auto columns = EmptyColumns(heap_);
  columns.reserve(column_ids.size());
  // Position in column_ids becomes the new column id: {3, 0, 3} gives three columns, of which 0
  // and 2 are the same Column object. Reading from columns_ lets a reference be projected again.
  // The ids have to exist in the source.
  for (std::uint16_t id : column_ids) columns.push_back(source.fields_->columns_[id]);
  fields_ = std::make_unique<Fields>(heap_, std::move(columns), source.GetResultBitmap(), true);
} catch (...) {
  RethrowWithTrail("qor::zo::engine::NormalRelation::NormalRelation");
}

NormalRelation::NormalRelation(const NormalRelation& source, std::unique_ptr<BaseDynamicBitmap> rows) try
    : heap_(source.heap_) {
  auto columns = EmptyColumns(heap_);
  columns = source.fields_->columns_;
  // The source's bitmap is not carried over or combined with rows; the rows handed in alone decide
  // what is visible.
  fields_ = std::make_unique<Fields>(heap_, std::move(columns), nullptr, true);
  if (rows) {
    fields_->own_result_bitmap_ = MutableBitmap(std::move(rows));  // handed over: already private
    fields_->result_bitmap_ = fields_->own_result_bitmap_;
  }
} catch (...) {
  RethrowWithTrail("qor::zo::engine::NormalRelation::NormalRelation");
}

NormalRelation::NormalRelation(std::shared_ptr<void> heap, Columns columns, std::unique_ptr<BaseDynamicBitmap> rows) try
    : heap_(std::move(heap)), fields_(std::make_unique<Fields>(heap_, std::move(columns), std::move(rows))) {
} catch (...) {
  RethrowWithTrail("qor::zo::engine::NormalRelation::NormalRelation");
}

// The fields go while heap_ is still held, because their column lists give memory back to that
// heap.
NormalRelation::~NormalRelation() { fields_.reset(); }

std::uint64_t NormalRelation::GetNumAllocatedRows() const {
  try {
    const Columns& columns = fields_->columns_;
    // The first column speaks for the whole table, so the count is meaningful only while all
    // columns have the same length. A table without columns has 0 rows.
    return columns.empty() ? 0 : columns.front()->GetNumRows();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::GetNumAllocatedRows");
  }
}

std::uint16_t NormalRelation::GetNumColumns() const { return static_cast<std::uint16_t>(fields_->columns_.size()); }

// In a const method GetColumn resolves to the const overload, so this and the other property reads
// also work on a reference.
std::int32_t NormalRelation::GetDataType(std::uint16_t column) const { return GetColumn(column)->GetDataType(); }

std::uint64_t NormalRelation::GetNumKeys(std::uint16_t column) const {
  try {
    return GetColumn(column)->GetNumKeys();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::GetNumKeys");
  }
}

bool NormalRelation::HasNotNull(std::uint16_t column) const { return GetColumn(column)->HasNotNull(); }
bool NormalRelation::HasUnique(std::uint16_t column) const { return GetColumn(column)->HasUnique(); }
std::int32_t NormalRelation::Precision(std::uint16_t column) const { return GetColumn(column)->Precision(); }
std::int32_t NormalRelation::Scale(std::uint16_t column) const { return GetColumn(column)->Scale(); }
bool NormalRelation::HasNullValue(std::uint16_t column) const { return GetColumn(column)->HasNullValue(); }

ResultBitmap NormalRelation::GetResultBitmap() const { return fields_->result_bitmap_; }

void NormalRelation::SetResultBitmap(ResultBitmap bitmap) {
  try {
    if (bitmap) {
      // The copy is complete before either pointer changes, so a failed copy leaves the old bitmap
      // in place. Being private, it can later be resized without touching the caller's bitmap.
      fields_->own_result_bitmap_ = CopyBitmap(*bitmap);
    } else {
      fields_->own_result_bitmap_.reset();
    }
    fields_->result_bitmap_ = fields_->own_result_bitmap_;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::SetResultBitmap");
  }
}

void NormalRelation::ReferResultBitmap(ResultBitmap bitmap) {
  fields_->result_bitmap_ = std::move(bitmap);
  // Without this reset a later ResizeResultBitmap would work on a bitmap that is no longer the
  // visible one.
  fields_->own_result_bitmap_.reset();
}

std::shared_ptr<Relation> NormalRelation::MakeReference() const {
  try {
    const std::uint16_t n = GetNumColumns();
    qor::vector<std::uint16_t> ids{qor::allocator<std::uint16_t>(HeapOf(heap_))};
    ids.reserve(n);
    // A reference is the projection onto all ids in order, {0, 1, 2} for three columns. It takes
    // the bitmap visible now; a later SetResultBitmap on the source does not reach it.
    for (std::uint16_t i = 0; i < n; ++i) ids.push_back(i);
    return std::make_shared<NormalRelation>(*this, ids);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::MakeReference");
  }
}

Column* NormalRelation::GetColumn(std::uint16_t column) {
  try {
    // An empty writable list is the mark of a reference, and a table defined without columns is
    // refused in the same way.
    if (fields_->writable_columns_.empty()) throw Exception(error::kBadState, "cannot update this table.");
    return fields_->writable_columns_[column].get();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::GetColumn");
  }
}

std::shared_ptr<Dictionary> NormalRelation::GetDictionary(std::uint16_t column) const {
  try {
    return GetColumn(column)->GetDictionary();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::GetDictionary");
  }
}

std::int32_t NormalRelation::GetCompressMode(std::uint16_t column) const {
  return GetColumn(column)->GetCompressMode();
}

// The row is a stored row number. The visible-row bitmap is not consulted, so hidden rows are
// answered too.
bool NormalRelation::IsNull(std::uint16_t column, std::uint64_t row) const { return GetColumn(column)->IsNull(row); }

std::uint64_t NormalRelation::GetNodeID(std::uint16_t column, std::uint64_t row) const {
  return GetColumn(column)->GetNodeID(row);
}

// Not const, so it goes through the writable list and throws on a reference.
DictionaryIterator NormalRelation::BeginIterator(std::uint16_t column) {
  try {
    return GetColumn(column)->BeginIterator();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::BeginIterator");
  }
}

void NormalRelation::ResizeResultBitmap(bool fill) {
  try {
    BaseDynamicBitmap* bitmap = fields_->own_result_bitmap_.get();
    // No private bitmap means either that every row is visible or that the bitmap is shared with
    // others; neither is to be resized here.
    if (bitmap == nullptr) return;
    // The bitmap's resize fills new words, sets the old last word's bits past
    // the old size when filling, and clears bits past the new size.
    bitmap->resize(GetNumAllocatedRows(), fill);
    // The visible pointer names the bitmap just resized, so a count taken earlier no longer holds.
    // Growing from 100 to 130 rows with fill set makes rows 100 to 129 visible.
    fields_->result_bitmap_.forget_count();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::ResizeResultBitmap");
  }
}

}  // namespace qor::zo::engine
