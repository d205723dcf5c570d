/*
 * Resolves a cell in two steps, from position to node id and from node id to value, and keeps the
 * result of the second step. Shared tables are consulted first, then the reader's own caches,
 * which grow with the largest id met and stop at kMaxCachedNodeIds. Reads change the caches and
 * scratch_ without locking, so one reader serves one thread at a time.
 */
#include "engine/window/window_column_reader.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_convert.h"
#include "engine/window/window_inputs.h"

namespace qor::zo::engine::window_agg {
namespace {

// Node ids of up to this many distinct values are kept per reader.
constexpr std::uint64_t kMaxCachedNodeIds = std::uint64_t{1} << 18;

}  // namespace

// The block buffer keys_ stays empty when the caller passes all node ids, since Key then never
// calls Load.
ColumnReader::ColumnReader(const Relation& relation, std::uint16_t column, void* heap, const std::uint64_t* keys,
                           const SharedInputs* shared)
    : relation_(relation),
      column_(column),
      heap_(heap),
      reader_(relation, column),
      rows_(relation.GetNumAllocatedRows()),
      all_keys_(keys),
      keys_(keys != nullptr ? 0 : NodeIdReader::kBlock, 0, qor::allocator<std::uint64_t>(heap)),
      values_(qor::allocator<Object>(heap)),
      known_(qor::allocator<std::uint64_t>(heap)),
      converted_(qor::allocator<std::uint64_t>(heap)),
      converted_known_(qor::allocator<std::uint64_t>(heap)),
      shared_(shared),
      objects_(shared != nullptr && HoldsObjects(relation.GetDataType(column))
                   ? shared->FindValues(column, relation.GetDataType(column))
                   : nullptr),
      scratch_(heap) {}

// The kind is recorded even when no table is found, so that ReadAs does not repeat the search for
// each cell.
void ColumnReader::UseTable(int kind) {
  table_kind_ = kind;
  const ValueTable* table = shared_ != nullptr ? shared_->FindValues(column_, kind) : nullptr;
  table_words_ = table != nullptr ? table->words.data() : nullptr;
  table_known_ = table != nullptr ? table->known.data() : nullptr;
  table_size_ = table != nullptr ? table->words.size() : 0;
  copy_ = shared_ != nullptr && all_keys_ != nullptr ? shared_->FindRowCopy(column_, kind) : nullptr;
}

// Blocks start at multiples of kBlock: position kBlock + 5 loads from kBlock on. The last block is
// cut at rows_, and p has to be below rows_ or the subtraction wraps.
void ColumnReader::Load(std::uint64_t p) {
  block_first_ = p - p % NodeIdReader::kBlock;
  block_count_ = std::min(NodeIdReader::kBlock, rows_ - block_first_);
  reader_.Read(block_first_, block_count_, keys_.data());
}

bool ColumnReader::IsNull(std::uint64_t p) { return Key(p) == kNullNodeID; }

const Object& ColumnReader::ValueOf(std::uint64_t node_id) {
  if (objects_ != nullptr && node_id < objects_->objects.size() && TestBit(objects_->known.data(), node_id)) {
    return objects_->objects[static_cast<std::size_t>(node_id)];
  }
  // Ids past the cap are read anew each time into scratch_, so the next such read overwrites the
  // value returned here.
  if (node_id >= kMaxCachedNodeIds) {
    GetValueByNodeID(qor::allocator<void>(heap_), relation_, column_, node_id, &scratch_);
    return scratch_;
  }
  if (node_id >= values_.size()) {
    // Growth at least doubles, within the cap: id 10 on an empty cache gives 11 slots, then id 11
    // gives max(12, 22) = 22. This may move the slots and end earlier references.
    const std::size_t size = static_cast<std::size_t>(std::min(kMaxCachedNodeIds, std::max<std::uint64_t>(node_id + 1, 2 * values_.size())));
    values_.resize(size, Object(heap_));
    known_.resize((size + 63) / 64, 0);
  }
  Object& slot = values_[static_cast<std::size_t>(node_id)];
  // The bit is set after the read, so a read that throws leaves the slot unmarked and is tried
  // again next time.
  if (!TestBit(known_.data(), node_id)) {
    GetValueByNodeID(qor::allocator<void>(heap_), relation_, column_, node_id, &slot);
    SetBit(known_.data(), node_id);
  }
  return slot;
}

const Object& ColumnReader::Value(std::uint64_t p) {
  const std::uint64_t key = Key(p);
  if (key == kNullNodeID) {
    scratch_.SetNull();
    return scratch_;
  }
  return ValueOf(key);
}

template <class A>
bool ColumnReader::ReadConverted(std::uint64_t p, A* out) {
  const std::uint64_t key = Key(p);
  if (key == kNullNodeID) return false;
  // A Decimal is converted on each read, since converted_ holds only types that fit an 8-byte
  // word.
  if constexpr (std::is_same_v<A, Decimal>) {
    *out = Convert<A>(ValueOf(key));
    return true;
  } else {
    constexpr int kind = KindOf<A>();
    if (key >= kMaxCachedNodeIds) {
      *out = Convert<A>(ValueOf(key));
      return true;
    }
    // Both vectors are emptied together: a bit left from the former kind would pass its word off
    // as a value of the new one.
    if (converted_kind_ != kind) {
      converted_.clear();
      converted_known_.clear();
      converted_kind_ = kind;
    }
    if (key >= converted_.size()) {
      const std::size_t size = static_cast<std::size_t>(std::min(kMaxCachedNodeIds, std::max<std::uint64_t>(key + 1, 2 * converted_.size())));
      converted_.resize(size, 0);
      converted_known_.resize((size + 63) / 64, 0);
    }
    if (!TestBit(converted_known_.data(), key)) {
      converted_[static_cast<std::size_t>(key)] = WordOf(Convert<A>(ValueOf(key)));
      SetBit(converted_known_.data(), key);
    }
    *out = ValueOfWord<A>(converted_[static_cast<std::size_t>(key)]);
    return true;
  }
}

// ReadAs in the header calls this template, whose body is visible only here, so each type it is
// used with needs an instantiation.
template bool ColumnReader::ReadConverted<std::int64_t>(std::uint64_t, std::int64_t*);
template bool ColumnReader::ReadConverted<double>(std::uint64_t, double*);
template bool ColumnReader::ReadConverted<Decimal>(std::uint64_t, Decimal*);
template bool ColumnReader::ReadConverted<Interval>(std::uint64_t, Interval*);

}  // namespace qor::zo::engine::window_agg
