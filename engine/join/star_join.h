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
#include "engine/join/star_join_inputs.h"

namespace qor::zo::engine {

class Context;
class Relation;

std::shared_ptr<const Relation> Join(const Context& context, std::shared_ptr<const Relation> fact,
                                     const JoinInputs& dimensions, const JoinParams& params);

namespace join {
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
