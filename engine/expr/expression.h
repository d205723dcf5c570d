#pragma once
// Expression trees. BaseExpr is the abstract node of every kind; Expression
// is the value that owns exactly one node and is how nodes are held, passed,
// copied (deep, through Clone) and stored. Nodes are immutable once built,
// so one tree may be evaluated, typed, compared and explained from many
// threads at once.
//
// An expression never names a column: its argument references index the
// owning plan node's argument list (column positions). Evaluate receives one
// value per argument, GetResultType one type code per argument, Filter the
// positions themselves.
//
// The kind codes are persisted and written out by name, so they are fixed.
// A kind outside 0 to 7 has no name: GetExprTypeName refuses it
// (0x9020FFFF) instead of reading past the name table.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include <picojson.h>

#include "engine/base/containers.h"
#include "engine/storage/object.h"

namespace qor::zo {
class Stream;
class TriboolBitmap;
}

namespace qor::zo::engine {

class Context;
class Definition;
class Relation;
class Expression;

enum class ExprType : std::uint8_t {
  Argument = 0,
  Literal = 1,
  Composite = 2,
  Logical = 3,
  Subquery = 4,
  Join = 5,
  CompoundKey = 6,
  CompoundJoin = 7,
};
inline constexpr int kNumExprTypes = 8;

const char* GetExprTypeName(ExprType type);

using ArgumentValues = qor::vector<Object>;
using ArgumentTypes = qor::vector<int>;
using ArgumentColumns = qor::vector<std::uint16_t>;
using RelationHandle = std::shared_ptr<const Relation>;

class BaseExpr {
 public:
  BaseExpr() = default;
  BaseExpr(const BaseExpr&) = default;
  BaseExpr& operator=(const BaseExpr&) = delete;
  virtual ~BaseExpr() = default;

  virtual Object Evaluate(const Context& ctx, const ArgumentValues& args) const = 0;
  virtual int GetResultType(const ArgumentTypes& types) const = 0;
  virtual void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
                      const TriboolBitmap* selection, TriboolBitmap* result) const = 0;
  virtual ExprType GetExprType() const = 0;
  virtual Expression Clone() const = 0;
  virtual bool Equals(const BaseExpr& other) const = 0;
  virtual picojson::value ToJson() const = 0;

  // One tree from its stream form; with num_args, argument ids at or beyond
  // it are refused.
  static Expression Load(Stream* stream);
  static Expression Load(Stream* stream, std::size_t num_args);
};

class Expression {
 public:
  // Empty: only assignment and destruction are defined on it.
  Expression() noexcept = default;
  // Takes over a node already on the heap (the Clone implementations).
  explicit Expression(std::unique_ptr<BaseExpr> node) noexcept : expr_(std::move(node)) {}

  // A new node copied or moved from a node of a concrete kind.
  template <class Node, class = std::enable_if_t<std::is_base_of_v<BaseExpr, std::decay_t<Node>>>>
  Expression(Node&& node)  // NOLINT: an expression of that node
      : expr_(MakeNode(std::forward<Node>(node))) {}
  template <class Node, class = std::enable_if_t<std::is_base_of_v<BaseExpr, std::decay_t<Node>>>>
  Expression& operator=(Node&& node) {
    expr_ = MakeNode(std::forward<Node>(node));
    return *this;
  }

  Expression(const Expression& other);
  Expression& operator=(const Expression& other);
  Expression(Expression&& other) noexcept = default;
  Expression& operator=(Expression&& other) noexcept = default;
  ~Expression() = default;

  bool IsEmpty() const noexcept { return !expr_; }
  const BaseExpr& Get() const noexcept { return *expr_; }
  // The held node as its concrete kind; the caller has tested the kind.
  template <class Node>
  const Node& As() const noexcept {
    return static_cast<const Node&>(*expr_);
  }

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const { return expr_->Evaluate(ctx, args); }
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const;
  int GetResultType(ArgumentTypes types) const;
  // Over the argument columns of a definition, before any subquery ran:
  // each subquery is typed from the operand it is compared with.
  int GetResultType(const Definition& definition, const ArgumentColumns& columns) const;
  ExprType GetExprType() const { return expr_->GetExprType(); }
  bool Equals(const Expression& other) const { return expr_->Equals(*other.expr_); }
  picojson::value ToJson() const { return expr_->ToJson(); }

 private:
  template <class Node>
  static std::unique_ptr<BaseExpr> MakeNode(Node&& node);

  std::unique_ptr<BaseExpr> expr_;
};

// Copies report under the wrapper's assignment name.
[[noreturn]] void RethrowExpressionCopy();

template <class Node>
std::unique_ptr<BaseExpr> Expression::MakeNode(Node&& node) {
  using Kind = std::decay_t<Node>;
  if constexpr (std::is_rvalue_reference_v<Node&&>) {
    return std::make_unique<Kind>(std::move(node));
  } else {
    try {
      return std::make_unique<Kind>(node);
    } catch (...) {
      RethrowExpressionCopy();
    }
  }
}

// The explain object of a node: {"expr_type": <kind name>}.
picojson::object MakeJsonFrame(ExprType type);

}  // namespace qor::zo::engine
