/*
 * Implements three expression nodes that describe join keys, and turns them into stream bytes and
 * back. The nodes only carry data: evaluating, typing and filtering end in Refuse, while cloning,
 * comparing and JSON output work on the stored fields. Saving and loading go through the typed
 * Save and Load functions at the end, either directly or by way of JoinExprBodies, which selects
 * one by expression kind once InstallJoinExprs has handed it over. Load reads the fields in the
 * order Save writes them, so the two must change together.
 */
#include "engine/join/join_exprs.h"

#include <algorithm>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"
#include "engine/expr/expression_persistence.h"
#include "engine/expr/join_expr_access.h"
#include "engine/expr/operator_table.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// Throws inside its own try block so that RethrowWithTrail has a current exception to pass on.
// Being noreturn, it lets callers with a non-void result end without a return statement.
[[noreturn]] void Refuse(const char* message, const char* where) {
  try {
    throw Exception(message);
  } catch (...) {
    RethrowWithTrail(where);
  }
}

// The size test must come first: std::equal with three iterators takes as many characters from b
// as a has, and would run past a shorter b.
bool SameText(const qor::basic_string<char>& a, const qor::basic_string<char>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

picojson::value Text(const qor::basic_string<char>& s) { return picojson::value(std::string(s.data(), s.size())); }

}  // namespace

// --- JoinExpr -----------------------------------------------------------

JoinExpr::JoinExpr(std::int32_t op_type, ArgumentExpr left, ArgumentExpr right,
                   qor::basic_string<char> left_table_name, qor::basic_string<char> right_table_name)
    : op_type_(op_type), left_(std::make_unique<ArgumentExpr>(left)), right_(std::make_unique<ArgumentExpr>(right)),
      left_table_name_(std::move(left_table_name)), right_table_name_(std::move(right_table_name)) {}

JoinExpr::JoinExpr(const JoinExpr& other) : BaseExpr(other) { *this = other; }

// Takes over the argument pointers, so the source is left without arguments: it can still be
// destroyed or assigned to, but Save refuses it.
JoinExpr::JoinExpr(JoinExpr&& other) noexcept
    : BaseExpr(other), op_type_(other.op_type_), left_(std::move(other.left_)), right_(std::move(other.right_)),
      left_table_name_(std::move(other.left_table_name_)), right_table_name_(std::move(other.right_table_name_)) {
  other.left_table_name_.clear();
  other.right_table_name_.clear();
}

JoinExpr& JoinExpr::operator=(const JoinExpr& other) {
  try {
    op_type_ = other.op_type_;
    // New arguments first, so that assigning a node to itself keeps them.
    auto left = other.left_ ? std::make_unique<ArgumentExpr>(*other.left_) : nullptr;
    auto right = other.right_ ? std::make_unique<ArgumentExpr>(*other.right_) : nullptr;
    // Nothing that can throw stands between these two moves, so the node never ends up with one
    // new and one old argument.
    left_ = std::move(left);
    right_ = std::move(right);
    if (this != &other) {
      left_table_name_ = qor::basic_string<char>(other.left_table_name_);
      right_table_name_ = qor::basic_string<char>(other.right_table_name_);
    }
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinExpr::operator=");
  }
}

JoinExpr::~JoinExpr() = default;

// Only the argument ids and the operator go into the composite; the table names are dropped. A
// missing argument becomes id 0 and can then no longer be told from a real argument 0.
CompositeExpr JoinExpr::ToComposite(const ResultFormat& format) const {
  ExpressionList operands;
  operands.reserve(2);
  operands.push_back(ArgumentExpr(left_ ? left_->GetArgId() : 0));
  operands.push_back(ArgumentExpr(right_ ? right_->GetArgId() : 0));
  return CompositeExpr(op_type_, std::move(operands), format);
}

Object JoinExpr::Evaluate(const Context&, const ArgumentValues&) const {
  Refuse("cannot operator this expression.", "qor::zo::engine::JoinExpr::Evaluate");
}
int JoinExpr::GetResultType(const ArgumentTypes&) const {
  Refuse("cannot GetResultType this expression.", "qor::zo::engine::JoinExpr::GetResultType");
}
void JoinExpr::Filter(const Context&, RelationHandle, const ArgumentColumns&, const TriboolBitmap*,
                      TriboolBitmap*) const {
  Refuse("cannot filter this expression.", "qor::zo::engine::JoinExpr::Filter");
}

Expression JoinExpr::Clone() const {
  try {
    // make_unique cannot reach the private default constructor. The unique_ptr owns the empty node
    // at once, so it is freed if the assignment throws.
    std::unique_ptr<JoinExpr> copy(new JoinExpr());
    *copy = *this;
    return Expression(std::move(copy));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinExpr::Clone");
  }
}

bool JoinExpr::Equals(const BaseExpr& other) const {
  if (other.GetExprType() != ExprType::Join) return false;
  const auto& o = static_cast<const JoinExpr&>(other);
  if (o.op_type_ != op_type_) return false;
  // A missing argument equals nothing, not even another missing one, so a moved-from node is
  // unequal even to itself.
  if (!left_ || !o.left_ || !left_->Equals(*o.left_)) return false;
  if (!right_ || !o.right_ || !right_->Equals(*o.right_)) return false;
  return SameText(left_table_name_, o.left_table_name_) && SameText(right_table_name_, o.right_table_name_);
}

picojson::value JoinExpr::ToJson() const {
  picojson::object json = MakeJsonFrame(ExprType::Join);
  json["left"] = left_ ? left_->ToJson() : picojson::value();
  json["right"] = right_ ? right_->ToJson() : picojson::value();
  json["left_table_name"] = Text(left_table_name_);
  json["right_table_name"] = Text(right_table_name_);
  return picojson::value(std::move(json));
}

// --- CompoundKeyExpr -----------------------------------------------------

CompoundKeyExpr::CompoundKeyExpr(std::uint16_t arg_id, CompoundKey key, qor::vector<std::uint16_t> column_ids)
    : arg_id_(arg_id), key_(std::move(key)), column_ids_(std::move(column_ids)) {}

Object CompoundKeyExpr::Evaluate(const Context&, const ArgumentValues&) const {
  Refuse("cannot operator this expression.", "qor::zo::engine::CompoundKeyExpr::Evaluate");
}
int CompoundKeyExpr::GetResultType(const ArgumentTypes&) const {
  Refuse("cannot GetResultType this expression.", "qor::zo::engine::CompoundKeyExpr::GetResultType");
}
void CompoundKeyExpr::Filter(const Context&, RelationHandle, const ArgumentColumns&, const TriboolBitmap*,
                             TriboolBitmap*) const {
  Refuse("cannot filter this expression.", "qor::zo::engine::CompoundKeyExpr::Filter");
}

Expression CompoundKeyExpr::Clone() const {
  try {
    return Expression(std::make_unique<CompoundKeyExpr>(*this));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CompoundKeyExpr::Clone");
  }
}

// Column ids are compared in order, so the same key record with positions {1, 2} and {2, 1} gives
// two different expressions.
bool CompoundKeyExpr::Equals(const BaseExpr& other) const {
  if (other.GetExprType() != ExprType::CompoundKey) return false;
  const auto& o = static_cast<const CompoundKeyExpr&>(other);
  return o.arg_id_ == arg_id_ && o.key_ == key_ && o.column_ids_ == column_ids_;
}

// Argument id and column ids are left out, so this output describes the key but cannot rebuild the
// node; the stream format does that.
picojson::value CompoundKeyExpr::ToJson() const {
  picojson::object json = MakeJsonFrame(ExprType::CompoundKey);
  json["tablename"] = Text(key_.table_name);
  json["name"] = Text(key_.name);
  return picojson::value(std::move(json));
}

// --- CompoundJoinExpr ----------------------------------------------------

CompoundJoinExpr::CompoundJoinExpr(std::int32_t op_type, CompoundKeyExpr left, CompoundKeyExpr right)
    : op_type_(op_type), left_(std::move(left)), right_(std::move(right)) {}

Object CompoundJoinExpr::Evaluate(const Context&, const ArgumentValues&) const {
  Refuse("cannot operator this expression.", "qor::zo::engine::CompoundJoinExpr::Evaluate");
}
int CompoundJoinExpr::GetResultType(const ArgumentTypes&) const {
  Refuse("cannot GetResultType this expression.", "qor::zo::engine::CompoundJoinExpr::GetResultType");
}
void CompoundJoinExpr::Filter(const Context&, RelationHandle, const ArgumentColumns&, const TriboolBitmap*,
                              TriboolBitmap*) const {
  Refuse("cannot filter this expression.", "qor::zo::engine::CompoundJoinExpr::Filter");
}

Expression CompoundJoinExpr::Clone() const {
  try {
    return Expression(std::make_unique<CompoundJoinExpr>(*this));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CompoundJoinExpr::Clone");
  }
}

// Sides are matched left to left and right to right, so a < b and b > a are different expressions
// here.
bool CompoundJoinExpr::Equals(const BaseExpr& other) const {
  if (other.GetExprType() != ExprType::CompoundJoin) return false;
  const auto& o = static_cast<const CompoundJoinExpr&>(other);
  return o.op_type_ == op_type_ && left_.Equals(o.left_) && right_.Equals(o.right_);
}

picojson::value CompoundJoinExpr::ToJson() const {
  picojson::object json = MakeJsonFrame(ExprType::CompoundJoin);
  json["left"] = left_.ToJson();
  json["right"] = right_.ToJson();
  return picojson::value(std::move(json));
}

// --- the expression layer's entry ----------------------------------------

namespace {

class JoinExprBodies final : public JoinExprAccess {
 public:
  // The casts pick the Save overload and are valid because the switch has just matched the kind.
  // The kind itself is not written here.
  void SaveBody(const BaseExpr& expr, Stream* stream) const override {
    switch (expr.GetExprType()) {
      case ExprType::Join: return serialization::Save(static_cast<const JoinExpr&>(expr), stream);
      case ExprType::CompoundKey: return serialization::Save(static_cast<const CompoundKeyExpr&>(expr), stream);
      case ExprType::CompoundJoin: return serialization::Save(static_cast<const CompoundJoinExpr&>(expr), stream);
      default: throw Exception(error::kBadState, "not a join expression.");
    }
  }
  // The kind decides how the following bytes are read, so it must be the one the body was saved
  // under. A kind outside these three throws before anything is read.
  Expression LoadBody(ExprType kind, Stream* stream) const override {
    switch (kind) {
      case ExprType::Join: return serialization::Load<JoinExpr>(stream);
      case ExprType::CompoundKey: return serialization::Load<CompoundKeyExpr>(stream);
      case ExprType::CompoundJoin: return serialization::Load<CompoundJoinExpr>(stream);
      default: throw Exception(error::kBadState, "not a join expression.");
    }
  }
  std::size_t CompoundKeyNameCount(const BaseExpr& expr) const override {
    return Key(expr).GetCompoundKey().column_names.size();
  }
  const qor::vector<std::uint16_t>& CompoundKeyColumnIds(const BaseExpr& expr) const override {
    return Key(expr).GetColumnIds();
  }

 private:
  // Both compound-key queries pass through this check, because the static_cast would accept a node
  // of another kind without complaint.
  static const CompoundKeyExpr& Key(const BaseExpr& expr) {
    if (expr.GetExprType() != ExprType::CompoundKey) throw Exception(error::kBadState, "not a compound key.");
    return static_cast<const CompoundKeyExpr&>(expr);
  }
};

const JoinExprBodies kBodies;

}  // namespace

// Passes on only the address of kBodies, which has static storage duration and so stays valid
// after this call.
void InstallJoinExprs() noexcept { InstallJoinExprAccess(&kBodies); }

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

namespace {

constexpr const char kSave[] = "qor::zo::serialization::Save";
constexpr const char kLoad[] = "qor::zo::serialization::Load";

// Writes the in-memory bytes, so width and byte order are those of T on this machine. Callers name
// T explicitly to pin the width to the format, whatever the getter returns.
template <class T>
void Put(const T& value, Stream* stream) {
  detail::WriteChecked(stream, &value, sizeof(T));
}

template <class T>
T Get(Stream* stream) {
  T value;
  detail::ReadExact(stream, &value, sizeof(T));
  return value;
}

// Valid codes run from 0 to kNumOperators - 1. The value is signed, so -1 fails the first test and
// kNumOperators itself the second, before any node is built from the code.
std::int32_t GetOperator(Stream* stream) {
  const auto op_type = Get<std::int32_t>(stream);
  if (op_type < 0 || op_type >= engine::expr::kNumOperators) detail::ThrowBadStream("invalid operator type.");
  return op_type;
}

// Shared by kinds 6 and 7; the public Save functions around it add the trail entry. For three key
// columns the id list takes 8 bytes of count plus 3 * 2 bytes of ids, 14 in all.
void SaveKeyBody(const engine::CompoundKeyExpr& value, Stream* stream) {
  Put<std::uint16_t>(value.GetArgId(), stream);
  Save(value.GetCompoundKey(), stream);
  Save(value.GetColumnIds(), stream);
}

// Reads into named locals because C++ leaves the evaluation order of these constructor arguments
// unspecified; reading inside the call could mix up the fields.
engine::CompoundKeyExpr LoadKeyBody(Stream* stream) {
  const auto arg_id = Get<std::uint16_t>(stream);
  engine::CompoundKey key = Load<engine::CompoundKey>(stream);
  auto ids = Load<qor::vector<std::uint16_t>>(stream);
  return engine::CompoundKeyExpr(arg_id, std::move(key), std::move(ids));
}

}  // namespace

void Save(const engine::JoinExpr& value, Stream* stream) {
  try {
    detail::CheckStream(stream);
    Put<std::int32_t>(value.GetOpType(), stream);
    // Each argument is checked only when its turn comes, so a throw can follow bytes already
    // written. After an exception the stream may hold a partial body.
    if (value.GetLeft() == nullptr) detail::ThrowNullPointer();
    Save(*value.GetLeft(), stream);
    if (value.GetRight() == nullptr) detail::ThrowNullPointer();
    Save(*value.GetRight(), stream);
    Save(value.GetLeftTableName(), stream);
    Save(value.GetRightTableName(), stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

void Save(const engine::CompoundKeyExpr& value, Stream* stream) {
  try {
    detail::CheckStream(stream);
    SaveKeyBody(value, stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

void Save(const engine::CompoundJoinExpr& value, Stream* stream) {
  try {
    detail::CheckStream(stream);
    Put<std::int32_t>(value.GetOpType(), stream);
    SaveKeyBody(value.GetLeft(), stream);
    SaveKeyBody(value.GetRight(), stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

template <>
engine::JoinExpr Load<engine::JoinExpr>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    // The fixed part takes 8 bytes: 4 for the operator and 2 for each id. The ids are read as bare
    // u16 values, so saving an ArgumentExpr must write exactly that.
    const std::int32_t op_type = GetOperator(stream);
    const engine::ArgumentExpr left(Get<std::uint16_t>(stream));
    const engine::ArgumentExpr right(Get<std::uint16_t>(stream));
    qor::basic_string<char> left_name = Load<qor::basic_string<char>>(stream);
    qor::basic_string<char> right_name = Load<qor::basic_string<char>>(stream);
    return engine::JoinExpr(op_type, left, right, std::move(left_name), std::move(right_name));
  } catch (...) {
    RethrowWithTrail(kLoad);
  }
}

template <>
engine::CompoundKeyExpr Load<engine::CompoundKeyExpr>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    return LoadKeyBody(stream);
  } catch (...) {
    RethrowWithTrail(kLoad);
  }
}

template <>
engine::CompoundJoinExpr Load<engine::CompoundJoinExpr>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    const std::int32_t op_type = GetOperator(stream);
    // Separate statements keep left before right, the order in which Save wrote them.
    engine::CompoundKeyExpr left = LoadKeyBody(stream);
    engine::CompoundKeyExpr right = LoadKeyBody(stream);
    return engine::CompoundJoinExpr(op_type, std::move(left), std::move(right));
  } catch (...) {
    RethrowWithTrail(kLoad);
  }
}

}  // namespace qor::zo::serialization
