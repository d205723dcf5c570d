#pragma once
// The star join: one fact relation with one or more dimension relations,
// each joined on its own condition (join type and key column pairs). The
// result is a JoinedRelation that copies no column data: per dimension it
// keeps, for every fact key, the list of matching dimension rows, and the
// bitmaps say which fact rows take part at which level combination.
//
// The conditions are normalised first: a condition without bit 0 ("Inner",
// "Right") clears bit 1 of every earlier one, so an earlier "Right" becomes
// "Inner" and an earlier "Full" becomes "Left".
//
// Errors: 0x80003215 "Join result exceeds max duplicates." when one fact key
// has more dimension rows than "NotUniqueJoinMaxRS" allows (1 to 50,000,
// else 1,000), or when the level combinations or the rows of the result
// would leave 64 bits; 0x80003207 for key values of types that cannot be
// joined; 0x9020FFFF for a call without dimensions, without a condition per
// dimension, with a condition without key pairs or with a key column
// outside its relation. The inputs are never changed.
//
// Analysis-log trace lines "{Join: {...}}" mark every phase.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/join/join_param.h"

namespace qor::zo::engine {

class Context;
class Relation;

using JoinInputs = qor::vector<std::shared_ptr<const Relation>>;

std::shared_ptr<const Relation> Join(const Context& context, std::shared_ptr<const Relation> fact,
                                     const JoinInputs& dimensions, const JoinParams& params);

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

// The same with row passes split down to min_grain rows (1,048,576 in
// Join), so that small inputs run on several threads too, and with the
// fast paths that paths allows.
std::shared_ptr<const Relation> JoinWithGrain(const Context& context, std::shared_ptr<const Relation> fact,
                                              const JoinInputs& dimensions, const JoinParams& params,
                                              std::uint64_t min_grain, const FastPaths& paths = FastPaths());
// The conditions as the join applies them.
JoinParams NormalizeJoinParams(const JoinParams& params);
}  // namespace join

}  // namespace qor::zo::engine
