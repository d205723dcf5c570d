/*
 * Keeps a schema's names and style byte beside an owned polymorphic body and sends column, plan
 * and key queries to that body. The constructors that take column lists all end in the one that
 * builds a TableDefinition, while Load hands over a body it has already read. Copying clones the
 * body; moving hands it over and leaves the source without one, so a moved-from handle must be
 * assigned or swapped before its columns are read again. Picking and concatenating columns go
 * through the public reads, so a view can serve as input, but the result is a table definition.
 */
#include "engine/storage/definition.h"

#include <utility>

#include "engine/base/error_codes.h"
#include "engine/storage/table_definition.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

// Even a default handle owns a body, which lets the forwarders below dereference definition_
// without a null check.
Definition::Definition() : definition_(std::make_unique<TableDefinition>()) {}

// Takes ownership of a ready body of either kind and leaves dist_style_ at its default of 0; Load
// sets the style afterwards.
Definition::Definition(const String& name, const String& org_name, std::unique_ptr<BaseDefinition> definition)
    : name_(name), org_name_(org_name), definition_(std::move(definition)) {
  try {
    // The test has to look at the member: the initializer list has already emptied the parameter.
    // Throwing inside the try gives this failure the same trail as others.
    if (!definition_) throw Exception(error::kBadState, "definition_ is null.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Definition::Definition");
  }
}

// The style is held in one signed byte, so dist_style must lie between -128 and 127 to survive the
// cast unchanged.
Definition::Definition(const String& name, const String& org_name, ColumnDefinitions columns, CompoundKeys keys,
                       int dist_style)
    : name_(name),
      org_name_(org_name),
      dist_style_(static_cast<std::int8_t>(dist_style)),
      definition_(std::make_unique<TableDefinition>(std::move(columns), std::move(keys))) {}

Definition::Definition(const String& name, const String& org_name, ColumnDefinitions columns, int dist_style)
    : Definition(name, org_name, std::move(columns), CompoundKeys(), dist_style) {}

Definition::Definition(const String& name, const String& org_name, ColumnDefinitions columns, CompoundKeys keys)
    : Definition(name, org_name, std::move(columns), std::move(keys), 0) {}

Definition::Definition(const String& name, const String& org_name, ColumnDefinitions columns)
    : Definition(name, org_name, std::move(columns), CompoundKeys(), 0) {}

namespace {

// Copies the columns in the order of positions: {2, 0, 2} gives three columns, the source's third,
// first and third again. A position the source refuses raises out of GetColumnDefinition, before
// the new Definition exists.
ColumnDefinitions PickColumns(const Definition& source, const qor::vector<std::uint16_t>& positions,
                              const qor::allocator<char>& allocator) {
  ColumnDefinitions columns{qor::allocator<ColumnDefinition>(allocator)};
  columns.reserve(positions.size());
  for (const std::uint16_t position : positions) columns.push_back(source.GetColumnDefinition(position));
  return columns;
}

}  // namespace

// The keys are copied whole, whichever columns are picked. Names and style come from the source
// too, so the result differs from it in columns and possibly in kind.
Definition::Definition(const Definition& source, const qor::vector<std::uint16_t>& positions,
                       const qor::allocator<char>& allocator)
    : Definition(source.name_, source.org_name_, PickColumns(source, positions, allocator),
                 CompoundKeys(source.GetCompoundKeys(), qor::allocator<CompoundKey>(allocator)), source.dist_style_) {}

// Clone goes through the base class, so the copy keeps the kind of the original. The other handle
// must still own a body.
Definition::Definition(const Definition& other)
    : name_(other.name_),
      org_name_(other.org_name_),
      dist_style_(other.dist_style_),
      definition_(other.definition_->Clone()) {}

Definition::Definition(Definition&& other) noexcept
    : name_(std::move(other.name_)),
      org_name_(std::move(other.org_name_)),
      dist_style_(other.dist_style_),
      definition_(std::move(other.definition_)) {}

Definition& Definition::operator=(const Definition& other) {
  try {
    if (this != &other) {
      // The copy is finished before anything here changes, so a failing clone leaves this handle
      // as it was. After the swap, copy carries the old contents and frees them at the end of the
      // block.
      Definition copy(other);
      swap(copy);
    }
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Definition::operator=");
  }
}

Definition& Definition::operator=(Definition&& other) noexcept {
  if (this != &other) {
    // Moving into a local first means the old body is freed here, at once, instead of being passed
    // to other, which ends up with a null body.
    Definition taken(std::move(other));
    swap(taken);
  }
  return *this;
}

Definition::~Definition() = default;

// Bodies change owner by pointer, with no clone, which is what lets both assignment operators
// finish without a failure.
void Definition::swap(Definition& other) noexcept {
  if (this == &other) return;
  name_.swap(other.name_);
  org_name_.swap(other.org_name_);
  std::swap(dist_style_, other.dist_style_);
  definition_.swap(other.definition_);
}

Definition& Definition::SetName(String name) {
  name_ = std::move(name);
  return *this;
}

Definition& Definition::SetOrgName(String org_name) {
  org_name_ = std::move(org_name);
  return *this;
}

std::int8_t Definition::GetTableType() const { return definition_->GetTableType(); }

// Each forwarder runs the owned definition's operation and adds its name to
// a failure.
#define TV_FORWARD(trail, call)                              \
  try {                                                      \
    return definition_->call;                                \
  } catch (...) {                                            \
    RethrowWithTrail("qor::zo::engine::Definition::" trail); \
  }

// These functions have no return after the catch block, so they rely on RethrowWithTrail never
// coming back. Overloads share one trail name, as both GetColumnID forms show.
std::uint16_t Definition::GetNumColumns() const {
    TV_FORWARD("GetNumColumns", GetNumColumns())} std::uint16_t Definition::GetColumnID(const String& name,
                                                                                        const String& org_name) const {
    TV_FORWARD("GetColumnID",
               GetColumnID(name, org_name))} std::uint16_t Definition::GetColumnID(const String& name) const {
    TV_FORWARD("GetColumnID",
               GetColumnID(name))} std::uint16_t Definition::GetColumnIDOrg(const String& org_name) const {
  TV_FORWARD("GetColumnIDOrg", GetColumnIDOrg(org_name))
}
const ColumnDefinition& Definition::GetColumnDefinition(std::uint16_t id) const {
    TV_FORWARD("GetColumnDefinition", GetColumnDefinition(id))} Definition::const_iterator Definition::begin() const {
    TV_FORWARD("begin", begin())} Definition::const_iterator Definition::end() const {
    TV_FORWARD("end", end())} Definition::const_iterator Definition::find(const String& name,
                                                                          const String& org_name) const {
    TV_FORWARD("find", find(name, org_name))} Definition::const_iterator Definition::find(const String& name) const {
    TV_FORWARD("find", find(name))} Definition::const_iterator Definition::findOrg(const String& org_name) const {
  TV_FORWARD("findOrg", findOrg(org_name))
}
const PlanTree& Definition::GetPlanTree() const { TV_FORWARD("GetPlanTree", GetPlanTree()) }
const CompoundKeys& Definition::GetCompoundKeys() const { TV_FORWARD("GetCompoundKeys", GetCompoundKeys()) }

#undef TV_FORWARD

// A failure here carries two trail entries, first GetColumnDefinition's and then this operator's.
const ColumnDefinition& Definition::operator[](std::uint16_t id) const {
  try {
    return GetColumnDefinition(id);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Definition::operator[]");
  }
}

void Definition::Save(Stream* stream) const {
  try {
    serialization::Save(name_, stream);
    serialization::Save(org_name_, stream);
    serialization::Save(dist_style_, stream);
    // Resolves to the unique_ptr overload at the end of the file, which refuses null and lets
    // BaseDefinition write the kind byte ahead of the record.
    serialization::Save(definition_, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Definition::Save");
  }
}

Definition Definition::Load(Stream* stream) {
  try {
    // Each field is read in its own statement because the stream must be consumed in exactly the
    // order Save wrote it, and the evaluation order of function arguments is not fixed.
    String name = serialization::Load<String>(stream);
    String org_name = serialization::Load<String>(stream);
    const auto dist_style = serialization::Load<std::int8_t>(stream);
    std::unique_ptr<BaseDefinition> body = BaseDefinition::Load(stream);
    Definition result(name, org_name, std::move(body));
    // The constructor taking a body has no style parameter, so the byte read earlier is put in
    // place here.
    result.dist_style_ = dist_style;
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Definition::Load");
  }
}

bool operator==(const Definition& a, const Definition& b) {
  if (a.GetName() != b.GetName() || a.GetOrgName() != b.GetOrgName()) return false;
  const std::uint16_t n = a.GetNumColumns();
  // Equal counts must be established before the loop, since it uses the same index on both sides.
  // The 16-bit counter is enough: with n at 65535 it stops on reaching 65535, before it could
  // wrap.
  if (n != b.GetNumColumns()) return false;
  for (std::uint16_t i = 0; i < n; ++i) {
    if (a.GetColumnDefinition(i) != b.GetColumnDefinition(i)) return false;
  }
  return a.GetCompoundKeys() == b.GetCompoundKeys();
}

namespace {

// Adds to the end of both lists, so calling it once per input keeps the inputs' order.
void Append(ColumnDefinitions& columns, CompoundKeys& keys, const Definition& d) {
  columns.insert(columns.end(), d.begin(), d.end());
  const CompoundKeys& source_keys = d.GetCompoundKeys();
  keys.insert(keys.end(), source_keys.begin(), source_keys.end());
}

}  // namespace

// Joining 3 columns with 2 gives 5, and column 0 of the second input becomes column 3.
Definition ConcatDefinitions(const Definition& first, const Definition& second, const qor::allocator<char>& allocator) {
  ColumnDefinitions columns{qor::allocator<ColumnDefinition>(allocator)};
  CompoundKeys keys{qor::allocator<CompoundKey>(allocator)};
  Append(columns, keys, first);
  Append(columns, keys, second);
  return Definition(Definition::String(), Definition::String(), std::move(columns), std::move(keys), 0);
}

// An empty vector yields a definition with no columns and no keys.
Definition ConcatDefinitions(const qor::vector<Definition>& definitions, const qor::allocator<char>& allocator) {
  ColumnDefinitions columns{qor::allocator<ColumnDefinition>(allocator)};
  CompoundKeys keys{qor::allocator<CompoundKey>(allocator)};
  for (const Definition& d : definitions) Append(columns, keys, d);
  return Definition(Definition::String(), Definition::String(), std::move(columns), std::move(keys), 0);
}

// Joins rest into a temporary and then appends that to first, so the columns in rest are copied
// twice. With an empty rest, the result still loses first's names and style.
Definition ConcatDefinitions(const Definition& first, const qor::vector<Definition>& rest,
                             const qor::allocator<char>& allocator) {
  return ConcatDefinitions(first, ConcatDefinitions(rest, allocator), allocator);
}

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

void Save(const std::unique_ptr<engine::BaseDefinition>& value, Stream* stream) {
  try {
    // Checked before the kind byte is written, as BaseDefinition::Save takes a reference and could
    // not detect null itself.
    if (!value) detail::ThrowNullPointer();
    engine::BaseDefinition::Save(*value, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

}  // namespace qor::zo::serialization
