#pragma once
// The expression layer's entry to the join key expressions (kinds 5 Join,
// 6 CompoundKey, 7 CompoundJoin), which the join layer implements and
// installs (engine/plan/layer_installs.cpp): their stream bodies, written and
// read behind the kind byte, and what the argument remapping reads of a
// compound key. While nothing is installed (a program without the join
// layer) every call raises 0x9020FFFF "the join expressions are not
// installed.".
#include <cstddef>
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/expr/expression.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

class JoinExprAccess {
 public:
  virtual ~JoinExprAccess() = default;
  // The body of a node of kind 5 to 7 (no kind byte).
  virtual void SaveBody(const BaseExpr& expr, Stream* stream) const = 0;
  // A node of kind 5 to 7 read from its body.
  virtual Expression LoadBody(ExprType kind, Stream* stream) const = 0;
  // Of a kind 6 node: the number of its key's column names and its column
  // positions.
  virtual std::size_t CompoundKeyNameCount(const BaseExpr& expr) const = 0;
  virtual const qor::vector<std::uint16_t>& CompoundKeyColumnIds(const BaseExpr& expr) const = 0;
};

void InstallJoinExprAccess(const JoinExprAccess* access) noexcept;
const JoinExprAccess& GetJoinExprAccess();

}  // namespace qor::zo::engine
