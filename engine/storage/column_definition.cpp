/*
 * Constructs, assigns, compares and serializes the schema value of a column, and assembles one
 * through a chained builder. The shorter constructors leave the remaining members to the defaults
 * in the class, so precision 0 and scale -1 stand for values not given. Save and Load share one
 * fixed field order with no tags between the fields, so a change to one needs the same change in
 * the other. Load and Build both end in the constructor that takes every field, which makes it the
 * place to extend when a field is added.
 */
#include "engine/storage/column_definition.h"

#include <utility>

namespace qor::zo::engine {
namespace {

// Value type codes of the dictionary and value layer: 0 string ... 7 interval.
constexpr std::int32_t kMaxDataType = 7;

}  // namespace

// Stores the values as given. The type code is checked against its range in Load, not here.
ColumnDefinition::ColumnDefinition(const String& name, const String& org_name, int data_type, int precision,
                                   int scale, bool not_null, bool unique, const String& extra1,
                                   const String& extra2, const String& table_name, const Names& compound_keys)
    : name_(name),
      org_name_(org_name),
      data_type_(data_type),
      precision_(precision),
      scale_(scale),
      not_null_(not_null),
      unique_(unique),
      extra1_(extra1),
      extra2_(extra2),
      table_name_(table_name),
      compound_keys_(compound_keys) {}

// Same as above with an empty list of compound keys.
ColumnDefinition::ColumnDefinition(const String& name, const String& org_name, int data_type, int precision,
                                   int scale, bool not_null, bool unique, const String& extra1,
                                   const String& extra2, const String& table_name)
    : name_(name),
      org_name_(org_name),
      data_type_(data_type),
      precision_(precision),
      scale_(scale),
      not_null_(not_null),
      unique_(unique),
      extra1_(extra1),
      extra2_(extra2),
      table_name_(table_name) {}

// Leaves the org name, the table name and the compound keys empty.
ColumnDefinition::ColumnDefinition(const String& name, int data_type, int precision, int scale, bool not_null,
                                   bool unique, const String& extra1, const String& extra2)
    : name_(name),
      data_type_(data_type),
      precision_(precision),
      scale_(scale),
      not_null_(not_null),
      unique_(unique),
      extra1_(extra1),
      extra2_(extra2) {}

ColumnDefinition::ColumnDefinition(const String& name, const String& org_name, int data_type,
                                   const String& table_name)
    : name_(name), org_name_(org_name), data_type_(data_type), table_name_(table_name) {}

// Differs from the next constructor only in where the integer stands: a second text after it is
// the table name, a second text before it is the org name.
ColumnDefinition::ColumnDefinition(const String& name, int data_type, const String& table_name)
    : name_(name), data_type_(data_type), table_name_(table_name) {}

ColumnDefinition::ColumnDefinition(const String& name, const String& org_name, int data_type)
    : name_(name), org_name_(org_name), data_type_(data_type) {}

ColumnDefinition::ColumnDefinition(const String& name, int data_type) : name_(name), data_type_(data_type) {}

// A delegating constructor cannot initialize members itself, so the flags are overwritten in the
// body once the copy is complete.
ColumnDefinition::ColumnDefinition(const ColumnDefinition& other, bool not_null, bool unique)
    : ColumnDefinition(other) {
  not_null_ = not_null;
  unique_ = unique;
}

// The members' own moves leave the source's texts and list empty.
ColumnDefinition::ColumnDefinition(ColumnDefinition&& other) noexcept
    : name_(std::move(other.name_)),
      org_name_(std::move(other.org_name_)),
      data_type_(other.data_type_),
      precision_(other.precision_),
      scale_(other.scale_),
      not_null_(other.not_null_),
      unique_(other.unique_),
      extra1_(std::move(other.extra1_)),
      extra2_(std::move(other.extra2_)),
      table_name_(std::move(other.table_name_)),
      compound_keys_(std::move(other.compound_keys_)) {
  other.compound_keys_.clear();
}

ColumnDefinition& ColumnDefinition::operator=(const ColumnDefinition& other) {
  try {
    // Self-assignment skips the copy, which could otherwise fail for no gain.
    if (this != &other) {
      // Copy first: a failure leaves this definition as it was.
      ColumnDefinition copy(other);
      *this = std::move(copy);
    }
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ColumnDefinition::operator=");
  }
}

ColumnDefinition& ColumnDefinition::operator=(ColumnDefinition&& other) noexcept {
  // Needed for correctness: on a self-move the clear at the end would empty this definition's own
  // list of keys.
  if (this == &other) return *this;
  name_ = std::move(other.name_);
  org_name_ = std::move(other.org_name_);
  data_type_ = other.data_type_;
  precision_ = other.precision_;
  scale_ = other.scale_;
  not_null_ = other.not_null_;
  unique_ = other.unique_;
  extra1_ = std::move(other.extra1_);
  extra2_ = std::move(other.extra2_);
  table_name_ = std::move(other.table_name_);
  compound_keys_ = std::move(other.compound_keys_);
  // Leaves the source without names, whichever way the list's move assignment took them over.
  other.compound_keys_.clear();
  return *this;
}

// Columns of two tables compare equal when their names and settings match, so equality cannot tell
// which table a definition belongs to.
bool operator==(const ColumnDefinition& a, const ColumnDefinition& b) {
  return a.name_ == b.name_ && a.data_type_ == b.data_type_ && a.precision_ == b.precision_ &&
         a.scale_ == b.scale_ && a.not_null_ == b.not_null_ && a.unique_ == b.unique_ &&
         a.extra1_ == b.extra1_ && a.extra2_ == b.extra2_ && a.compound_keys_ == b.compound_keys_;
}

// The fields go out one after another, so a failure midway leaves the earlier ones already written
// to the stream.
void ColumnDefinition::Save(Stream* stream) const {
  namespace ser = serialization;
  try {
    ser::Save(name_, stream);
    ser::Save(org_name_, stream);
    ser::Save(data_type_, stream);
    ser::Save(precision_, stream);
    ser::Save(scale_, stream);
    ser::Save(not_null_, stream);
    ser::Save(unique_, stream);
    ser::Save(extra1_, stream);
    ser::Save(extra2_, stream);
    ser::Save(table_name_, stream);
    // The list comes last and is read back by LoadTexts, its counterpart in Load.
    ser::detail::SaveTexts(compound_keys_, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ColumnDefinition::Save");
  }
}

// Reads into locals and constructs the definition only after the last field, so a bad stream never
// yields a half-filled one.
ColumnDefinition ColumnDefinition::Load(Stream* stream) {
  namespace ser = serialization;
  try {
    serialization::detail::CheckStream(stream);
    String name = ser::Load<String>(stream);
    String org_name = ser::Load<String>(stream);
    const auto data_type = ser::Load<std::int32_t>(stream);
    // The code selects the dictionary kind of the column made from it.
    if (data_type < 0 || data_type > kMaxDataType) ser::detail::ThrowBadStream("invalid column data type.");
    const auto precision = ser::Load<std::int32_t>(stream);
    const auto scale = ser::Load<std::int32_t>(stream);
    const bool not_null = ser::Load<bool>(stream);
    const bool unique = ser::Load<bool>(stream);
    String extra1 = ser::Load<String>(stream);
    String extra2 = ser::Load<String>(stream);
    String table_name = ser::Load<String>(stream);
    // The lambda lets keys be initialized from a try block. A failure in the list thus gets its
    // own trail entry before the one Load adds.
    Names keys = [&] {
      try {
        return ser::detail::LoadTexts(stream);
      } catch (...) {
        RethrowWithTrail(ser::detail::kLoadName);
      }
    }();
    return ColumnDefinition(name, org_name, data_type, precision, scale, not_null, unique, extra1, extra2,
                            table_name, keys);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ColumnDefinition::Load");
  }
}

ColumnDefinitionBuilder::ColumnDefinitionBuilder() = default;

// Like the other setters, returns the builder itself so that calls can be chained; a later call
// for the same field replaces the earlier value.
ColumnDefinitionBuilder& ColumnDefinitionBuilder::DataType(int data_type) {
  data_type_ = data_type;
  return *this;
}
ColumnDefinitionBuilder& ColumnDefinitionBuilder::Precision(int precision) {
  precision_ = precision;
  return *this;
}
ColumnDefinitionBuilder& ColumnDefinitionBuilder::Scale(int scale) {
  scale_ = scale;
  return *this;
}
ColumnDefinitionBuilder& ColumnDefinitionBuilder::NotNull(bool not_null) {
  not_null_ = not_null;
  return *this;
}
ColumnDefinitionBuilder& ColumnDefinitionBuilder::Unique(bool unique) {
  unique_ = unique;
  return *this;
}

ColumnDefinitionBuilder& ColumnDefinitionBuilder::CompoundKeys(const Names& names) {
  try {
    // If this copy throws, the names set by an earlier call are still in place.
    Names copy(names);
    compound_keys_ = std::move(copy);  // adopts the list's heap
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ColumnDefinitionBuilder::CompoundKeys");
  }
}

// Copies the fields and leaves the builder unchanged, so it can build again, for example after
// switching a single flag.
ColumnDefinition ColumnDefinitionBuilder::Build() const {
  try {
    return ColumnDefinition(name_, org_name_, data_type_, precision_, scale_, not_null_, unique_, extra1_, extra2_,
                            table_name_, compound_keys_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ColumnDefinitionBuilder::Build");
  }
}

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

// Lets generic code load a definition through the same Load template as the basic types. The
// member function already adds the trail, so none is added here.
template <>
engine::ColumnDefinition Load<engine::ColumnDefinition>(Stream* stream) {
  return engine::ColumnDefinition::Load(stream);
}

}  // namespace qor::zo::serialization
