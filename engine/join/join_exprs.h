#pragma once
// The join key expressions: nodes that describe join keys inside an
// expression tree and are copied, compared, explained and saved like any
// node, but never evaluated, typed or used as a filter (0x9005FFFF "cannot
// operator this expression.", "cannot GetResultType this expression.",
// "cannot filter this expression.").
//
//   JoinExpr (kind 5)          an operator code comparing a left and a right
//                              argument column, with the two table names
//   CompoundKeyExpr (kind 6)   an argument id, a table's CompoundKey record
//                              and the key's column positions
//   CompoundJoinExpr (kind 7)  an operator code comparing two compound keys
//
// Bodies in the stream (behind the kind byte the expression layer writes):
//   5: i32 operator | u16 left id | u16 right id | left name | right name
//   6: u16 argument id | CompoundKey record | u64 n | n u16 column ids
//   7: i32 operator | left kind 6 body | right kind 6 body
// Loading bounds the column-id count by the bytes left and refuses an
// operator code outside the operator table (0x9020FFFF); nothing half-built
// remains.
//
// InstallJoinExprs hands the expression layer its entry to these bodies
// and to a compound key's columns (engine/expr/join_expr_access.h).
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/expression.h"
#include "engine/expr/leaf_expr.h"
#include "engine/storage/compound_key.h"

namespace qor::zo::engine {

class JoinExpr final : public BaseExpr {
 public:
  JoinExpr(std::int32_t op_type, ArgumentExpr left, ArgumentExpr right, qor::basic_string<char> left_table_name,
           qor::basic_string<char> right_table_name);
  JoinExpr(const JoinExpr& other);
  JoinExpr(JoinExpr&& other) noexcept;
  JoinExpr& operator=(const JoinExpr& other);
  ~JoinExpr() override;

  std::int32_t GetOpType() const noexcept { return op_type_; }
  const ArgumentExpr* GetLeft() const noexcept { return left_.get(); }
  const ArgumentExpr* GetRight() const noexcept { return right_.get(); }
  const qor::basic_string<char>& GetLeftTableName() const noexcept { return left_table_name_; }
  const qor::basic_string<char>& GetRightTableName() const noexcept { return right_table_name_; }
  // The comparison as a composite of the two arguments (left, right).
  CompositeExpr ToComposite(const ResultFormat& format) const;

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes& types) const override;
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::Join; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  JoinExpr() = default;

  std::int32_t op_type_ = 0;
  std::unique_ptr<ArgumentExpr> left_;
  std::unique_ptr<ArgumentExpr> right_;
  qor::basic_string<char> left_table_name_;
  qor::basic_string<char> right_table_name_;
};

class CompoundKeyExpr final : public BaseExpr {
 public:
  CompoundKeyExpr(std::uint16_t arg_id, CompoundKey key, qor::vector<std::uint16_t> column_ids);
  CompoundKeyExpr(const CompoundKeyExpr&) = default;
  CompoundKeyExpr(CompoundKeyExpr&&) noexcept = default;

  std::uint16_t GetArgId() const noexcept { return arg_id_; }
  const CompoundKey& GetCompoundKey() const noexcept { return key_; }
  const qor::vector<std::uint16_t>& GetColumnIds() const noexcept { return column_ids_; }

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes& types) const override;
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::CompoundKey; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  std::uint16_t arg_id_;
  CompoundKey key_;
  qor::vector<std::uint16_t> column_ids_;
};

class CompoundJoinExpr final : public BaseExpr {
 public:
  CompoundJoinExpr(std::int32_t op_type, CompoundKeyExpr left, CompoundKeyExpr right);
  CompoundJoinExpr(const CompoundJoinExpr&) = default;

  std::int32_t GetOpType() const noexcept { return op_type_; }
  const CompoundKeyExpr& GetLeft() const noexcept { return left_; }
  const CompoundKeyExpr& GetRight() const noexcept { return right_; }

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes& types) const override;
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::CompoundJoin; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  std::int32_t op_type_;
  CompoundKeyExpr left_;
  CompoundKeyExpr right_;
};

// Installs the bodies and compound-key columns for the expression layer.
void InstallJoinExprs() noexcept;

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

void Save(const engine::JoinExpr& value, Stream* stream);
void Save(const engine::CompoundKeyExpr& value, Stream* stream);
void Save(const engine::CompoundJoinExpr& value, Stream* stream);
template <>
engine::JoinExpr Load<engine::JoinExpr>(Stream* stream);
template <>
engine::CompoundKeyExpr Load<engine::CompoundKeyExpr>(Stream* stream);
template <>
engine::CompoundJoinExpr Load<engine::CompoundJoinExpr>(Stream* stream);

}  // namespace qor::zo::serialization
