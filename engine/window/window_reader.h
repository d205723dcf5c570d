#pragma once
// Reading the node ids of one input column of the window functions by
// position (internal to the window functions).
//
// NodeIdReader reads the node ids of consecutive positions through the
// column's own block read, whatever the relation's kind: a null cell reads
// as kNullNodeID, as GetNodeIDCheckNull gives it. ColumnReader
// (window_column_reader.h) reads the cells' values through it.
#include <cstdint>

#include "engine/storage/object.h"

namespace qor::zo::engine {

class Relation;

namespace window_agg {

class NodeIdReader {
 public:
  static constexpr std::uint64_t kBlock = 1024;

  NodeIdReader(const Relation& relation, std::uint16_t column);
  // The node ids of positions [first, first + count), count at most kBlock.
  void Read(std::uint64_t first, std::uint64_t count, std::uint64_t* out) const;
  // The same for any count.
  void ReadAll(std::uint64_t first, std::uint64_t count, std::uint64_t* out) const;

 private:
  using ReadFunction = void (*)(const void* column, std::uint64_t first, std::uint64_t count, std::uint64_t* out);
  const void* column_;
  ReadFunction read_;
};

// The word of a value converted to kind (1 int64, 2 double, 7 Interval),
// as a value table holds it.
std::uint64_t ConvertedWord(const Object& value, int kind);

}  // namespace window_agg
}  // namespace qor::zo::engine
