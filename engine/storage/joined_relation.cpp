/*
 * Builds the row and column translation behind a star join's result and answers the relation-level
 * questions that rest on it. The first constructor does the real work: it fills one JoinedSides,
 * lays the columns out side after side and makes a JoinedColumn for each. The other two
 * constructors reuse those objects and change just the column selection or the bitmap. Row reads
 * go through JoinedSides::SideRow, which splits a joined row into iteration and fact row or looks
 * it up in a delta list. Errors leave the relation's constructors and most of its methods through
 * RethrowWithTrail, which is given the name of the place.
 */
#include "engine/storage/joined_relation.h"

#include <stdexcept>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/normal_relation.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

[[noreturn]] void ThrowNoDeltaList() { throw std::out_of_range("invalid vector<T> subscript"); }

}  // namespace

// All delta lists have the same length, so the first one gives the count: 8 rows with lists of 2
// put the first delta row at 6. An empty inner list is fine and yields num_rows; a missing list
// throws before element 0 is touched.
std::uint64_t JoinedSides::FirstDeltaRow() const {
  if (delta_row_ids.empty()) ThrowNoDeltaList();
  return num_rows - delta_row_ids[0].size();
}

std::uint64_t JoinedSides::SideRow(std::uint64_t side, std::uint64_t row) const {
  // Tested before FirstDeltaRow, so a caller without a row gets its answer even when there are no
  // delta lists and that call would throw.
  if (row == kNone) return kNone;
  const std::uint64_t first_delta = FirstDeltaRow();
  // This branch must come before the division below: with no fact rows every row is a delta row,
  // so num_fact_rows is not used as a zero divisor.
  if (row >= first_delta) {
    if (side == 0) return kNone;
    const qor::vector<std::uint64_t>& list = delta_row_ids[side - 1];
    const std::uint64_t d = row - first_delta;
    return d < list.size() ? list[d] : kNone;
  }
  // With 2 iterations of 3 fact rows, row 4 is fact row 1 of iteration 1, and the join map is
  // asked for exactly that pair.
  if (side == 0) return row % num_fact_rows;
  std::uint64_t dimension_row = kNone;
  if (!join_maps[side - 1]->Translate(*relations[0], row / num_fact_rows, row % num_fact_rows, &dimension_row)) {
    return kNone;
  }
  return dimension_row;
}

JoinedRelation::JoinedRelation(Relations relations, std::shared_ptr<const BaseDynamicBitmap> result_bitmap,
                               JoinMaps join_maps, DeltaRowIds delta_row_ids, std::uint64_t num_iterations,
                               std::uint64_t num_fact_rows, ShownRowsPerKey shown) try
    : result_bitmap_(std::move(result_bitmap)) {
  std::uint64_t total_columns = 0;
  for (const auto& side : relations) total_columns += side->GetNumColumns();
  // Column indexes are 16 bits wide, so a larger total would wrap in the casts and in
  // GetNumColumns. The sum is taken in 64 bits, before relations is moved from.
  if (total_columns > kMaxColumns) {
    throw Exception(error::kBadState, "a joined relation holds at most 65535 columns.");
  }
  auto sides = std::make_shared<JoinedSides>();
  sides->relations = std::move(relations);
  sides->join_maps = std::move(join_maps);
  sides->delta_row_ids = std::move(delta_row_ids);
  sides->num_iterations = num_iterations;
  sides->num_fact_rows = num_fact_rows;
  // Loaded once, so the row count and the bitmap remembered for the shown counts come from the
  // same object.
  const ResultBitmap bitmap = result_bitmap_.load();
  if (bitmap && !shown.per_key.empty()) {
    sides->shown = std::move(shown);
    sides->shown_bitmap = bitmap;
  }
  // Without a bitmap the count is computed: 2 iterations of 3 fact rows plus 2 delta rows give 8.
  sides->num_rows = bitmap ? bitmap->size()
                                   : num_iterations * num_fact_rows +
                                         (sides->delta_row_ids.empty() ? 0 : sides->delta_row_ids[0].size());
  sides->column_relations.reserve(total_columns);
  sides->column_ids.reserve(total_columns);
  for (std::uint64_t s = 0; s < sides->relations.size(); ++s) {
    const std::uint16_t n = sides->relations[s]->GetNumColumns();
    for (std::uint16_t c = 0; c < n; ++c) {
      sides->column_relations.push_back(s);
      sides->column_ids.push_back(c);
    }
  }
  // The relation keeps its own copies because a projection reorders them, while the tables in
  // sides stay in the layout that each JoinedColumn's index refers to.
  column_relations_ = sides->column_relations;
  column_ids_ = sides->column_ids;
  columns_.reserve(total_columns);
  for (std::uint64_t i = 0; i < total_columns; ++i) {
    try {
      const std::uint64_t s = sides->column_relations[i];
      const std::uint16_t id = sides->column_ids[i];
      const Relation& side = *sides->relations[s];
      const Column* direct = side.GetKind() == kNormal ? static_cast<const NormalRelation&>(side).GetColumn(id) : nullptr;
      FactKeys keys;
      // Side 0 has no join map, and testing it first keeps s - 1 from wrapping around.
      if (s != 0 && s - 1 < sides->join_maps.size() && sides->join_maps[s - 1]) {
        const JoinMap& map = *sides->join_maps[s - 1];
        const qor::vector<std::uint32_t>& unique = map.GetUniqueRows();
        if (!unique.empty() && map.FactKeyColumn(*sides->relations[0], &keys.column, &keys.mode)) {
          // The row table has one entry more than there are keys, so 5 entries mean 4 keys. The
          // raw pointer stays usable because sides owns the join map.
          keys.rows = unique.data();
          keys.keys = unique.size() - 1;
        }
      }
      // Columns hold a plain pointer to the sides and do not keep them alive; the relation does,
      // through sides_. Moving the shared_ptr at the end leaves the object where it is.
      columns_.push_back(std::make_shared<const JoinedColumn>(sides.get(), static_cast<std::uint16_t>(i), direct,
                                                              AnyColumn(side, id), keys));
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::JoinedColumn::JoinedColumn");
    }
  }
  sides_ = std::move(sides);
} catch (...) {
  RethrowWithTrail("qor::zo::engine::JoinedRelation::JoinedRelation");
}

JoinedRelation::JoinedRelation(const JoinedRelation& source, const qor::vector<std::uint16_t>& column_map) try
    : Relation(),
      sides_(source.sides_),
      result_bitmap_(source.result_bitmap_),
      column_relations_(source.column_relations_.get_allocator()),
      column_ids_(source.column_ids_.get_allocator()),
      columns_(source.columns_.get_allocator()) {
  // Positions index the source's columns, not those of the first relation, so projections can be
  // stacked: a map of 2, 0, 2 gives three columns, the first and last sharing one JoinedColumn.
  column_relations_.reserve(column_map.size());
  column_ids_.reserve(column_map.size());
  columns_.reserve(column_map.size());
  for (const std::uint16_t m : column_map) {
    column_relations_.push_back(source.column_relations_[m]);
    column_ids_.push_back(source.column_ids_[m]);
    columns_.push_back(source.columns_[m]);
  }
} catch (...) {
  RethrowWithTrail("qor::zo::engine::JoinedRelation::JoinedRelation");
}

// The shared row count is not recomputed from the new bitmap, so row numbers keep their meaning.
JoinedRelation::JoinedRelation(const JoinedRelation& source, std::unique_ptr<BaseDynamicBitmap> result_bitmap) try
    : Relation(),
      sides_(source.sides_),
      result_bitmap_(ResultBitmap(std::move(result_bitmap))),
      column_relations_(source.column_relations_),
      column_ids_(source.column_ids_),
      columns_(source.columns_) {
} catch (...) {
  RethrowWithTrail("qor::zo::engine::JoinedRelation::JoinedRelation");
}

JoinedRelation::~JoinedRelation() = default;

void JoinedRelation::Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* relation_out,
                               std::uint16_t* column_out, std::uint64_t* row_out) const {
  try {
    const std::uint64_t side = column_relations_[column];
    // Resolved before any output is written, so a failed row lookup leaves the caller's variables
    // untouched.
    const std::uint64_t side_row = sides_->SideRow(side, row);
    if (relation_out != nullptr) *relation_out = sides_->relations[side];
    if (column_out != nullptr) *column_out = column_ids_[column];
    if (row_out != nullptr) *row_out = side_row;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::Translate");
  }
}

// Column properties are the side column's.
#define TV_JOINED_FORWARD(Result, Name)                                               \
  Result JoinedRelation::Name(std::uint16_t column) const {                           \
    try {                                                                             \
      return sides_->relations[column_relations_[column]]->Name(column_ids_[column]); \
    } catch (...) {                                                                   \
      RethrowWithTrail("qor::zo::engine::JoinedRelation::" #Name);                    \
    }                                                                                 \
  }
TV_JOINED_FORWARD(std::int32_t, GetDataType)
TV_JOINED_FORWARD(std::uint64_t, GetNumKeys)
TV_JOINED_FORWARD(std::int32_t, Precision)
TV_JOINED_FORWARD(std::int32_t, Scale)
#undef TV_JOINED_FORWARD

bool JoinedRelation::HasNullValue(std::uint16_t column) const {
  try {
    const std::uint64_t side = column_relations_[column];
    if (side != 0) return sides_->join_maps[side - 1]->HasNullValue(column_ids_[column]);
    if (sides_->relations[0]->HasNullValue(column_ids_[column])) return true;
    if (sides_->delta_row_ids.empty()) ThrowNoDeltaList();
    // One delta row is enough, since fact columns read null there.
    return !sides_->delta_row_ids[0].empty();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::HasNullValue");
  }
}

const qor::vector<std::uint64_t>* JoinedRelation::ShownRowsPerKeyOf(std::uint64_t side) const {
  const JoinedSides& sides = *sides_;
  if (sides.shown.per_key.empty() || sides.shown.side != side) return nullptr;
  const ResultBitmap bitmap = result_bitmap_.load();
  // Compares bitmap objects, not their bits: the counts hold just for the bitmap they were made
  // with, and an equal copy gives null. Because the sides keep that bitmap alive, its address
  // cannot be reused by another one.
  return bitmap != nullptr && bitmap == sides.shown_bitmap ? &sides.shown.per_key : nullptr;
}

std::shared_ptr<Relation> JoinedRelation::MakeReference() const {
  try {
    const std::uint16_t n = GetNumColumns();
    // Declared before the vector so that it is destroyed after it, keeping the heap alive while
    // the vector's memory is in use.
    const std::shared_ptr<void> heap = Heap();
    qor::vector<std::uint16_t> all{qor::allocator<std::uint16_t>(heap ? heap.get() : qor::heap::SingletonHeap())};
    all.reserve(n);
    for (std::uint16_t c = 0; c < n; ++c) all.push_back(c);
    // An identity column map turns the projection constructor into a full reference to this
    // relation.
    return std::make_shared<JoinedRelation>(*this, all);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::MakeReference");
  }
}

std::uint64_t JoinedRelation::GetNumRows() const {
  try {
    // Leaves out the delta rows, unlike GetNumAllocatedRows: 6 against 8 for 2 iterations of 3
    // fact rows with 2 delta rows.
    return sides_->FirstDeltaRow();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::GetNumRows");
  }
}

}  // namespace qor::zo::engine
