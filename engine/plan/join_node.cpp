/*
 * Carries the star join's local work: building, running, comparing, costing and streaming a join
 * of one fact input with n dimension inputs. The constructor checks the parameters against the
 * definitions, and both Clone and LoadFields go through it, so Evaluate can pair operand i + 1,
 * right definition i and parameter i by position. Evaluate fetches the operands from the database,
 * works out whether rows are possible, and registers either the joined relation or an empty one.
 * SaveParams serves both the stream body and the hash, and SaveFields and LoadFields must keep the
 * same field order.
 */
#include "engine/plan/join_node.h"

#include <algorithm>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/join/star_join.h"
#include "engine/exec/context.h"
#include "engine/plan/node_support.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

namespace ser = serialization;

// A definition's least stream form: name and org name lengths, the style
// and kind bytes.
constexpr std::size_t kMinDefinitionBytes = 18;
// A join parameter's least form: the type byte and the pair count.
constexpr std::size_t kMinParamBytes = 9;

// The output definition as a join result has it: empty names, style 0,
// every column nullable.
Definition Normalized(const Definition& definition) {
  // Unmatched rows of an outer join carry nulls for the other side, so a column cannot promise to
  // be non-null. The join types are not known here, so inner joins lose that promise too.
  ColumnDefinitions columns{qor::allocator<ColumnDefinition>(qor::heap::SingletonHeap())};
  columns.reserve(definition.GetNumColumns());
  for (const ColumnDefinition& column : definition) columns.emplace_back(column, false, column.HasUnique());
  return Definition(Definition::String(), Definition::String(), std::move(columns), definition.GetCompoundKeys(), 0);
}

// "{table.column,...}" of one side of the pairs.
std::string PairNames(const Definition& definition, const JoinParam& param, bool left) {
  std::string text = "{";
  for (std::size_t i = 0; i < param.columns.size(); ++i) {
    const std::uint16_t id = left ? param.columns[i].left_column : param.columns[i].right_column;
    if (i != 0) text += ",";
    // An id outside the definition leaves its slot empty but keeps the comma, so the left and
    // right lists still line up by position. Two pairs on t.a and t.b give "{t.a,t.b}".
    if (id < definition.GetNumColumns()) {
      const ColumnDefinition& column = definition[id];
      text.append(column.GetTableName().data(), column.GetTableName().size());
      text += ".";
      text.append(column.GetName().data(), column.GetName().size());
    }
  }
  return text + "}";
}

// Operand i, which the node's definition of that input must describe.
std::shared_ptr<const Relation> Operand(Database* db, const BaseNode::Operands& operands, std::size_t i,
                                        const Definition& definition) {
  const std::uint32_t id = operands.at(i);
  std::shared_ptr<const Relation> relation = db->GetConstRelation(id);
  if (!relation) throw Exception(error::kBadState, ("invalid relation id." + std::to_string(id)).c_str());
  // Only the column count is compared, not names or types. It matters because the join parameters
  // address columns by position.
  if (relation->GetNumColumns() != definition.GetNumColumns()) {
    throw Exception(error::kBadState, ("join input of other columns than its definition: relation id." +
                                       std::to_string(id)).c_str());
  }
  return relation;
}

}  // namespace

// The function-level try also covers the member initialisers, so a failure while copying or
// normalising a definition gets the same trail entry as a failed check in the body.
JoinNode::JoinNode(Definition definition, Definition left_definition, qor::vector<Definition> right_definitions,
                   JoinParams join_params) try
    : TypedNode(Normalized(definition)),
      left_definition_(std::make_unique<Definition>(std::move(left_definition))),
      right_definitions_(std::move(right_definitions)),
      join_params_(std::move(join_params)) {
  // This has to come before the loop, which indexes right_definitions_ by parameter position.
  if (join_params_.size() != right_definitions_.size()) ser::detail::ThrowBadStream("invalid join parameter count.");
  std::size_t width = left_definition_->GetNumColumns();
  for (std::size_t i = 0; i < join_params_.size(); ++i) {
    const JoinParam& p = join_params_[i];
    if (p.join_type > kFullJoin) ser::detail::ThrowBadStream("invalid join type.");
    for (const JoinColumnPair& pair : p.columns) {
      if (pair.left_column >= left_definition_->GetNumColumns() ||
          pair.right_column >= right_definitions_[i].GetNumColumns()) {
        ser::detail::ThrowBadStream("invalid join column.");
      }
    }
    width += right_definitions_[i].GetNumColumns();
  }
  // The output is the fact's columns followed by those of each dimension in order. A fact of 3
  // columns with dimensions of 2 and 4 needs an output of exactly 9.
  if (definition_->GetNumColumns() != width) ser::detail::ThrowBadStream("invalid join definition.");
} catch (...) {
  RethrowWithTrail("qor::zo::engine::JoinNode::JoinNode");
}

JoinNode::JoinNode(const JoinNode& other)
    : TypedNode(other),
      left_definition_(other.left_definition_ ? std::make_unique<Definition>(*other.left_definition_) : nullptr),
      right_definitions_(other.right_definitions_),
      join_params_(other.join_params_) {}

JoinNode& JoinNode::operator=(const JoinNode& other) {
  try {
    if (this == &other) return *this;
    // All copying is done into a local node before the first member changes, so an exception while
    // copying leaves this node as it was.
    JoinNode copy(other);
    definition_ = std::move(copy.definition_);
    left_definition_ = std::move(copy.left_definition_);
    right_definitions_ = std::move(copy.right_definitions_);
    join_params_ = std::move(copy.join_params_);
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinNode::operator=");
  }
}

std::uint32_t JoinNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                 Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    std::shared_ptr<const Relation> fact = Operand(db, operands, 0, *left_definition_);
    // Operand 0 is the fact, so n equals the number of join parameters and dimension i comes from
    // operand i + 1.
    const std::size_t n = static_cast<std::size_t>(GetNumOperands()) - 1;
    JoinInputs dimensions{qor::allocator<std::shared_ptr<const Relation>>(ctx.GetAllocator())};
    dimensions.reserve(n);
    for (std::size_t i = 1; i <= n; ++i) dimensions.push_back(Operand(db, operands, i, right_definitions_[i - 1]));
    // The flag is folded in parameter order, since each condition applies to the result of those
    // before it. Right overwrites the flag: its dimension rows survive without partners, while
    // earlier rows without a partner are dropped. With an empty fact, a Right dimension with rows
    // and then an empty Inner one, the flag goes false, true, false.
    bool rows = HasRows(*fact);
    for (std::size_t i = 0; i < n; ++i) {
      const bool d = HasRows(*dimensions[i]);
      switch (join_params_[i].join_type) {
        case kInnerJoin: rows = rows && d; break;
        case kRightJoin: rows = d; break;
        case kFullJoin: rows = rows || d; break;
        // Only a Left join gets here, as the constructor refuses types above Full. It keeps the
        // earlier rows whatever the dimension holds, and adds none to an empty side.
        default: break;
      }
    }
    std::shared_ptr<Relation> result;
    if (rows) {
      result = std::const_pointer_cast<Relation>(Join(ctx, std::move(fact), dimensions, join_params_));
    } else {
      // An empty result is registered like any other, so the caller gets a relation id in both
      // cases.
      result = std::make_shared<NormalRelation>(*definition_, ctx.GetHeap());
    }
    return RegisterResult(db, target, *definition_, std::move(result));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> JoinNode::Clone() const {
  try {
    return std::make_unique<JoinNode>(CopyDefinition(), left_definition_ ? Definition(*left_definition_) : Definition(),
                                      right_definitions_, join_params_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinNode::Clone");
  }
}

picojson::value JoinNode::ToJson() const {
  picojson::array params;
  for (std::size_t i = 0; i < join_params_.size(); ++i) {
    const JoinParam& p = join_params_[i];
    picojson::object entry;
    entry["join_type"] = picojson::value(std::string(JoinTypeName(p.join_type)));
    entry["left_column"] = picojson::value(left_definition_ ? PairNames(*left_definition_, p, true) : "{}");
    entry["right_column"] =
        picojson::value(i < right_definitions_.size() ? PairNames(right_definitions_[i], p, false) : "{}");
    params.emplace_back(std::move(entry));
  }
  picojson::object param;
  param["join_params"] = picojson::value(std::move(params));
  return picojson::value(std::move(param));
}

// Definitions are left out, so joins over different tables are equal here when their types and
// column ids match in the same order. HashCode covers the same parameters; a field added to one
// comparison must be considered for the other.
bool JoinNode::Equals(const BaseNode& other, bool) const {
  return other.GetType() == kType && static_cast<const JoinNode&>(other).join_params_ == join_params_;
}

bool JoinNode::EqualsWithDefinition(const BaseNode& other) const {
  if (!TypedNode::EqualsWithDefinition(other)) return false;
  // The cast depends on the base comparison above having turned away other node types.
  const auto& o = static_cast<const JoinNode&>(other);
  return SameDefinition(left_definition_, o.left_definition_.get()) && o.right_definitions_ == right_definitions_;
}

std::uint64_t JoinNode::HashCode() const {
  try {
    return HashWritten([this](Stream* stream) { SaveParams(stream); });
  } catch (...) {
    RethrowWithTrail(ser::detail::kSaveName);
  }
}

void JoinNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                            CostRecord* output) const {
  if (operands.empty() || output == nullptr) return;
  const std::uint16_t c = definition_ ? definition_->GetNumColumns() : 0;
  std::uint64_t rows = 0;
  // Starting from the values already in the output means that a column missing from its operand's
  // record keeps its earlier value, or 0 if resize has just added it.
  qor::vector<std::uint64_t> columns = output->columns;
  columns.resize(c, 0);
  std::size_t p = 0;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const Definition* definition =
        i == 0 ? left_definition_.get() : (i - 1 < right_definitions_.size() ? &right_definitions_[i - 1] : nullptr);
    const std::size_t e = definition != nullptr ? definition->GetNumColumns() : 0;
    // p is where this operand's columns start in the output. After a fact of 3 columns, column 1
    // of the first dimension lands at 3 + 1 = 4. An operand without a definition adds no columns
    // but still counts towards the rows.
    for (std::size_t k = 0; k < e && p + k < c; ++k) {
      if (k < operands[i].columns.size()) columns[p + k] = operands[i].columns[k];
    }
    p += e;
    // The row estimate is the largest input, whatever the join types: inputs of 1000, 50 and 200
    // rows give 1000.
    rows = std::max(rows, operands[i].rows);
  }
  output->columns = std::move(columns);
  output->rows = rows;
}

// Changing this layout changes both the stream form and the hash values. Two parameters with one
// pair each take 8 + 2 * (1 + 8 + 4) = 34 bytes.
void JoinNode::SaveParams(Stream* stream) const {
  ser::Save(static_cast<std::uint64_t>(join_params_.size()), stream);
  for (const JoinParam& p : join_params_) {
    ser::Save(p.join_type, stream);
    ser::Save(p.columns, stream);
  }
}

void JoinNode::SaveFields(Stream* stream) const {
  ser::detail::CheckStream(stream);
  SaveOwnedDefinition(definition_, stream);
  SaveOwnedDefinition(left_definition_, stream);
  ser::Save(static_cast<std::uint64_t>(right_definitions_.size()), stream);
  for (const Definition& d : right_definitions_) d.Save(stream);
  SaveParams(stream);
}

JoinNode JoinNode::LoadFields(Stream* stream) {
  ser::detail::CheckStream(stream);
  const qor::allocator<char> heap(stream->GetAllocator());
  Definition definition = Definition::Load(stream);
  Definition left = Definition::Load(stream);
  qor::vector<Definition> rights{qor::allocator<Definition>(heap.heap())};
  // The least size per element bounds the count by the bytes left, so a corrupt count is refused
  // before the loop starts to allocate. With 100 bytes left, at most 5 definitions of 18 bytes
  // could follow.
  const std::uint64_t n = ser::detail::LoadElementCount(stream, kMinDefinitionBytes, rights.max_size());
  for (std::uint64_t i = 0; i < n; ++i) rights.push_back(Definition::Load(stream));
  JoinParams params{qor::allocator<JoinParam>(heap.heap())};
  const std::uint64_t m = ser::detail::LoadElementCount(stream, kMinParamBytes, params.max_size());
  for (std::uint64_t i = 0; i < m; ++i) {
    JoinParam p;
    p.join_type = ser::Load<std::uint8_t>(stream);
    p.columns = ser::Load<qor::vector<JoinColumnPair>>(stream);
    params.push_back(std::move(p));
  }
  // Join types, column ids and the match between the two counts are checked only here, by the
  // constructor, once every field has been read.
  return JoinNode(std::move(definition), std::move(left), std::move(rights), std::move(params));
}

}  // namespace qor::zo::engine
