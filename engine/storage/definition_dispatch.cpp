// The persistence of an owned definition by its kind: the kind byte, then
// the record of the kind's class (table or view).
#include <memory>

#include "engine/base/error_codes.h"
#include "engine/storage/base_definition.h"
#include "engine/storage/table_definition.h"
#include "engine/storage/view_definition.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Writers and readers of the owned definition's record, indexed by kind.
using KindWriter = void (*)(const BaseDefinition&, Stream*);
using KindReader = std::unique_ptr<BaseDefinition> (*)(Stream*);

void WriteTable(const BaseDefinition& d, Stream* s) { static_cast<const TableDefinition&>(d).Save(s); }
void WriteView(const BaseDefinition& d, Stream* s) { static_cast<const ViewDefinition&>(d).Save(s); }
std::unique_ptr<BaseDefinition> ReadTable(Stream* s) { return TableDefinition::Load(s); }
std::unique_ptr<BaseDefinition> ReadView(Stream* s) { return ViewDefinition::Load(s); }

constexpr KindWriter kWriters[] = {WriteTable, WriteView};
constexpr KindReader kReaders[] = {ReadTable, ReadView};
constexpr int kNumKinds = 2;

}  // namespace

void BaseDefinition::Save(const BaseDefinition& value, Stream* stream) {
  try {
    const std::int8_t kind = value.GetTableType();
    serialization::Save(kind, stream);
    if (kind < 0 || kind >= kNumKinds) throw Exception(error::kBadState, "invalid definition kind.");
    kWriters[kind](value, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseDefinition::Save");
  }
}

std::unique_ptr<BaseDefinition> BaseDefinition::Load(Stream* stream) {
  try {
    const auto kind = serialization::Load<std::int8_t>(stream);
    if (kind < 0 || kind >= kNumKinds) serialization::detail::ThrowBadStream("invalid definition kind.");
    return kReaders[kind](stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseDefinition::Load");
  }
}

}  // namespace qor::zo::engine
