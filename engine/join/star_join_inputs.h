#pragma once
// What a star join takes besides its conditions: the dimension relations,
// and the switches of the fact phase's fast paths.
#include <memory>

#include "engine/base/containers.h"

namespace qor::zo::engine {

class Relation;

using JoinInputs = qor::vector<std::shared_ptr<const Relation>>;

namespace join {
// The fact phase's fast paths, each serving a class of inputs that the
// general path (one pass per dimension marking row by row, a result bitmap
// kept) serves too; Join takes each where it applies. Tests turn them off
// to hold each against the general path.
struct FastPaths {
  // One pass for all dimensions when every one is unique on its key and
  // the fact's visible rows are sparse.
  bool single_pass = true;
  // A dimension that every fact row meets exactly once ("Left" unique,
  // "Inner" with one dimension row per fact key) taken without a pass under
  // a restriction of the fact rows too, and for keys not declared unique.
  bool whole_fact = true;
  // Passes of one level that write a word of rows at a time: the key's
  // single-row bit probed per block, stored keys read in place.
  bool word_passes = true;
  // The last dimension's survivors counted per fact key (ShownRowsPerKey),
  // by its word pass.
  bool key_counts = true;
  // The compound ids of a pass over every fact row kept for the join map.
  bool compound_ids = true;
  // No bitmap where every row shows: a fact bitmap of every fact row, all
  // set, is dropped, and a result of every fact row once has none.
  bool no_bitmap = true;
};
}  // namespace join

}  // namespace qor::zo::engine
